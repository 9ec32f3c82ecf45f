// Writes the bundled sample: six 640 x 480 RGB-D frames of a synthetic
// table-top scene in the image-folder layout the viewer and the object
// framework read:
//
//   <out>/image/00000k.png      colour (written blue-green-red)
//   <out>/depth/00000k.png      16-bit depth in millimetres, 0 = no data
//   <out>/instances/00000k.png  16-bit instance mask, 1000 x class + instance
//
// Usage: make_sample_data [out]   (default: data/sample)
//
// The scene is computed from integer pixel coordinates and fixed formulas,
// with no random source: every run writes the same pixels. Classes: 1 box,
// 2 can, 3 ball.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/file_text.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 6;
constexpr int kHorizon = 170;  // the table's far edge, in rows

// Depth of the bare table at row y (millimetres): 600 at the far edge, 440
// at the bottom row, so the scene fills the viewer's default depth window
// (400 to 600); the wall behind lies beyond it.
int table_depth(int y) { return 600 - (y - kHorizon) * 16 / 31; }

struct Frame {
  cv::Mat bgr = cv::Mat(kH, kW, CV_8UC3);
  cv::Mat depth = cv::Mat(kH, kW, CV_16UC1);
  cv::Mat inst = cv::Mat(kH, kW, CV_16UC1, cv::Scalar(0));
};

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void background(Frame& f) {
  for (int y = 0; y < kH; ++y) {
    auto* c = f.bgr.ptr<cv::Vec3b>(y);
    auto* d = f.depth.ptr<std::uint16_t>(y);
    for (int x = 0; x < kW; ++x) {
      if (y < kHorizon) {  // the wall, lit from above
        const int v = 215 - y / 5;
        c[x] = {clamp8(v + 8), clamp8(v), clamp8(v - 10)};
        d[x] = 700;
      } else {  // the table top, brighter towards the camera
        const int v = 110 + (y - kHorizon) / 4;
        c[x] = {clamp8(v * 55 / 100), clamp8(v * 80 / 100), clamp8(v)};
        d[x] = static_cast<std::uint16_t>(table_depth(y));
      }
    }
  }
}

// `colour` at `shade` percent of its brightness.
cv::Vec3b shaded(cv::Vec3b colour, int shade) {
  return {clamp8(colour[0] * shade / 100), clamp8(colour[1] * shade / 100), clamp8(colour[2] * shade / 100)};
}

// A box standing on the table: front face [x0, x1) x [top, base), its top
// face a band `lid` rows high above it.
void box(Frame& f, int x0, int x1, int base, int height, int lid, cv::Vec3b colour, int label) {
  const int top = base - height, near = table_depth(base) - 10;
  for (int y = std::max(0, top - lid); y < base; ++y)
    for (int x = x0; x < x1; ++x) {
      const bool face = y >= top;
      const int shade = face ? 85 : 100;
      f.bgr.at<cv::Vec3b>(y, x) = shaded(colour, shade);
      f.depth.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(face ? near : near + (top - y));
      f.inst.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(label);
    }
}

// An upright can: a body shaded across its width and an elliptic lid.
void can(Frame& f, int cx, int r, int base, int height, cv::Vec3b colour, int label) {
  const int top = base - height, near = table_depth(base) - r;
  const int ry = std::max(1, r / 3);
  for (int y = top - ry; y < base; ++y)
    for (int x = cx - r; x < cx + r; ++x) {
      const int dx = x - cx;
      const bool in_ellipse = (y - top) * (y - top) * r * r + dx * dx * ry * ry < r * r * ry * ry;
      if (y < top && !in_ellipse) continue;
      const bool lid = y < top || in_ellipse;
      const int shade = lid ? 105 : 100 - std::abs(dx) * 40 / r;
      f.bgr.at<cv::Vec3b>(y, x) = shaded(colour, shade);
      const int bulge = static_cast<int>(std::lround(std::sqrt(static_cast<double>(r * r - dx * dx))));
      f.depth.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(near + r - bulge);
      f.inst.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(label);
    }
}

// A ball resting on the table, lit from the upper left.
void ball(Frame& f, int cx, int cy, int r, cv::Vec3b colour, int label) {
  const int near = table_depth(cy + r) - r;
  for (int y = cy - r; y <= cy + r; ++y)
    for (int x = cx - r; x <= cx + r; ++x) {
      const int dx = x - cx, dy = y - cy, rr = dx * dx + dy * dy;
      if (rr > r * r) continue;
      const double dz = std::sqrt(static_cast<double>(r * r - rr));
      const int shade = 45 + static_cast<int>(std::lround(60.0 * (dz - 0.4 * dx - 0.5 * dy) / r));
      f.bgr.at<cv::Vec3b>(y, x) = shaded(colour, shade);
      f.depth.at<std::uint16_t>(y, x) =
          static_cast<std::uint16_t>(near + r - static_cast<int>(std::lround(dz)));
      f.inst.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(label);
    }
}

// Holes the sensor leaves: a strip beside an object's right edge and a few
// small spots, placed by the frame number.
void holes(Frame& f, int k, int strip_x, int strip_top, int strip_base) {
  f.depth(cv::Rect(strip_x, strip_top, 5, strip_base - strip_top)).setTo(0);
  for (int j = 0; j < 3; ++j)
    cv::circle(f.depth, {60 + 190 * j + 7 * k, 420 - 30 * j}, 5, cv::Scalar(0), cv::FILLED);
}

Frame make_frame(int k) {
  Frame f;
  background(f);
  // Far objects first, so nearer ones cover them.
  can(f, 330 - 12 * k, 38, 300, 110, {60, 150, 40}, 2001);
  box(f, 110 + 18 * k, 230 + 18 * k, 380, 90, 30, {50, 60, 200}, 1001);
  box(f, 430, 500, 280 + 4 * k, 45, 15, {40, 200, 220}, 1002);
  ball(f, 520 - 6 * k, 370, 45, {200, 90, 40}, 3001);
  holes(f, k, 230 + 18 * k, 290, 380);
  return f;
}

std::string png(const cv::Mat& m) {
  std::vector<unsigned char> buf;
  if (!cv::imencode(".png", m, buf, {cv::IMWRITE_PNG_COMPRESSION, 9}))
    throw std::runtime_error("PNG encoding failed");
  return std::string(buf.begin(), buf.end());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string out = argc > 1 ? argv[1] : "data/sample";
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* sub : {"image", "depth", "instances"})
      mylo::path_makedirs(mylo::path_join(out, sub), true);
    for (int k = 0; k < kFrames; ++k) {
      const Frame f = make_frame(k);
      const std::string name = fmt::format("{:06d}.png", k);
      files.emplace_back(mylo::path_join(out, "image", name), png(f.bgr));
      files.emplace_back(mylo::path_join(out, "depth", name), png(f.depth));
      files.emplace_back(mylo::path_join(out, "instances", name), png(f.inst));
    }
    mylo::write_files_whole(files);
    std::printf("%d frames written to %s\n", kFrames, out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_data: %s\n", e.what());
    return 1;
  }
  return 0;
}
