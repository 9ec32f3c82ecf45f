// CocoUtils: drawing one annotation and browsing them all with keys.
#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/polket/int_value.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/exit_hook.hpp"

namespace mylo::polket {

namespace {

// Key codes matched against what wait_key returns in show: Escape ends the process and Backspace
// steps back one annotation.
constexpr int kEscape = 27;
constexpr int kBackspace = 8;

// The int bounds are held as int64 so that a sum of two int-sized values can be tested against
// them without overflow.
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// Asks int_value_in for a value within int's range, so the cast to int below cannot narrow it.
int pixel_int(const Value& v) { return static_cast<int>(int_value_in(v, kIntMin, kIntMax)); }

// Each masked pixel: every channel x 0.7, then 75 added to the second, the
// fraction dropped.
template <class T>
void tint(cv::Mat& im, const cv::Mat& mask) {
  for (int y = 0; y < im.rows; ++y) {
    T* row = im.ptr<T>(y);
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < im.cols; ++x) {
      if (m[x] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // Example: a uint8 pixel with 200 in every channel becomes 140 in channels 0 and 2 and 0.7
        // * 200 + 75 = 215 in channel 1. A 255 in channel 1 gives 253.5, which is cut to 253.
        double v = 0.7 * static_cast<double>(row[3 * x + c]) + (c == 1 ? 75.0 : 0.0);
        // Integer types drop the fraction before saturate_cast, which would otherwise round to the
        // nearest value. Float and double keep the fraction.
        if constexpr (std::is_integral_v<T>) v = std::trunc(v);
        row[3 * x + c] = cv::saturate_cast<T>(v);
      }
    }
  }
}

void tint_masked(cv::Mat& im, const cv::Mat& mask) {
  // Both checks run before any pixel is written, so a refused image stays as it was.
  if (im.channels() != 3)
    throw ValueError(
        fmt::format("the segmentation tint needs a three-channel image, not {}", Value(im).repr()));
  if (mask.size() != im.size())
    throw IndexError(fmt::format("segmentation of {} x {} does not match the image of {} x {}", mask.rows,
                                 mask.cols, im.rows, im.cols));
  // The depth picks the element type for the channel arithmetic. Any other depth raises TypeError.
  switch (im.depth()) {
    case CV_8U:
      tint<std::uint8_t>(im, mask);
      break;
    case CV_8S:
      tint<std::int8_t>(im, mask);
      break;
    case CV_16U:
      tint<std::uint16_t>(im, mask);
      break;
    case CV_16S:
      tint<std::int16_t>(im, mask);
      break;
    case CV_32S:
      tint<std::int32_t>(im, mask);
      break;
    case CV_32F:
      tint<float>(im, mask);
      break;
    case CV_64F:
      tint<double>(im, mask);
      break;
    default:
      throw TypeError("unsupported image element type for the segmentation tint");
  }
}

}  // namespace

cv::Mat CocoUtils::visualize_instance(const cv::Mat& rgb, const Value& instance,
                                      const Value& categories) const {
  // A none `categories` falls back to the object's own categories.
  const Value& cats = categories.is_none() ? this->categories() : categories;
  // The drawing goes onto a clone, so the caller's image is not changed.
  cv::Mat out = rgb.clone();
  const Dict& record = instance.as_dict();

  if (const Value* segm = record.find("segmentation"))
    tint_masked(out, segmToMask(*segm, out.rows, out.cols));

  if (const Value* bbox = record.find("bbox")) {
    if (!bbox->is_sequence() || bbox->size() != 4)
      throw ValueError("a bbox needs exactly four values (left, top, width, height)");
    const auto& b = bbox->items();
    const std::int64_t left = pixel_int(b[0]), top = pixel_int(b[1]);
    // Right and bottom are sums of two ints kept in int64. Example: left INT_MAX with width 1
    // gives INT_MAX + 1, which the next check refuses.
    const std::int64_t right = left + pixel_int(b[2]), bottom = top + pixel_int(b[3]);
    if (right < kIntMin || right > kIntMax || bottom < kIntMin || bottom > kIntMax)
      throw ValueError("bbox corner out of range");
    cv::rectangle(out, cv::Point(static_cast<int>(left), static_cast<int>(top)),
                  cv::Point(static_cast<int>(right), static_cast<int>(bottom)), cv::Scalar(0, 255, 0), 2);
  }

  if (const Value* keypoints = record.find("keypoints")) {
    // The skeleton always comes from the first category, whatever category the instance has.
    const Value& skeleton = cats[0]["skeleton"];
    const auto& kp = keypoints->items();
    const std::size_t count = kp.size() / 3;  // a trailing incomplete triple is ignored
    std::vector<cv::Point> pts(count);
    std::vector<bool> visible(count);
    for (std::size_t i = 0; i < count; ++i) {
      pts[i] = cv::Point(pixel_int(kp[3 * i]), pixel_int(kp[3 * i + 1]));
      // A third value equal to 0 hides the keypoint. Any other value shows it.
      visible[i] = !(kp[3 * i + 2] == Value(0));
    }
    for (std::size_t i = 0; i < count; ++i)
      if (visible[i]) cv::drawMarker(out, pts[i], cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS, 5, 2);
    for (const Value& link : skeleton.items()) {
      if (!link.is_sequence() || link.size() != 2)
        throw ValueError("a skeleton link needs exactly two keypoint numbers");
      // Keypoint numbers count from 1; anything outside 1..count is refused.
      std::size_t ends[2];
      for (int e = 0; e < 2; ++e) {
        const Value number = int_value(link[e]);
        // Example: with 17 keypoints, the link (0, 5) is refused because 0 is below 1. Number 17
        // maps to index 16.
        if (number.is_bigint() || number.as_int() < 1 || static_cast<std::uint64_t>(number.as_int()) > count)
          throw IndexError(fmt::format("skeleton keypoint number {} is outside 1..{}", number.repr(), count));
        ends[e] = static_cast<std::size_t>(number.as_int() - 1);
      }
      // Both ends are checked before this test, so a link with a hidden end is still refused if it
      // is out of range.
      if (!visible[ends[0]] || !visible[ends[1]]) continue;
      cv::line(out, pts[ends[0]], pts[ends[1]], cv::Scalar(0, 0, 255), 2);
    }
  }
  return out;
}

void CocoUtils::show(const std::string& im_dir, const std::string& title, std::pair<int, int> im_size) const {
  auto windows = tramble::image_windows();
  windows->named_window(title, cv::WINDOW_NORMAL);
  windows->resize_window(title, im_size.first, im_size.second);
  std::int64_t ind = 0;
  for (;;) {
    int key = -1;
    try {
      std::cout << "ann_ind: " << ind << std::endl;
      // Any exception in this block ends the browsing with "out of range". That includes an index
      // past the last annotation and a failure to read the image.
      const Value& record = annotation_dict_list()[ind];
      const cv::Mat im = get_im_from_ind(record["image_id"], im_dir);
      const cv::Mat drawn = visualize_instance(im, record);
      cv::Mat bgr;
      // The drawing is in RGB order, and the window is given BGR.
      cv::cvtColor(drawn, bgr, cv::COLOR_RGB2BGR);
      windows->show(title, bgr);
      key = windows->wait_key(0);
    } catch (const std::exception&) {
      std::cout << "out of range" << std::endl;
      return;
    }
    if (key == kEscape) exit_process(0);  // outside the handler: never turned into "out of range"
    // Backspace at index 0 stays at 0. Every key other than Escape and Backspace moves to the next
    // annotation.
    ind = key == kBackspace ? std::max<std::int64_t>(ind - 1, 0) : ind + 1;
  }
}

}  // namespace mylo::polket
