// Instance masks: boxes, colours, the colour codec, the overlay and the
// instance list.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "mylo/utils/tramble/geometry/internal/maskutils.hpp"
#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// The mask's values as 32-bit integers (exact for every accepted type).
cv::Mat instance_values(const cv::Mat& mask) {
  if (mask.dims != 2 || mask.channels() != 1)
    throw ValueError("an instance mask is a two-dimensional single-channel array");
  switch (mask.depth()) {
    case CV_8U:
    case CV_8S:
    case CV_16U:
    case CV_16S:
    case CV_32S:
      break;
    default:
      throw ValueError("an instance mask holds whole numbers (an integer element type)");
  }
  cv::Mat m;
  mask.convertTo(m, CV_32S);
  return m;
}

// Rounding split of a pixel value: class = v / 1000 rounded half to even,
// instance = v - 1000 x class.
struct Split {
  std::int64_t cls, inst;
};
Split round_split(std::int64_t v) {
  const auto cls = static_cast<std::int64_t>(round_half_even(static_cast<double>(v) / 1000.0));
  return {cls, v - 1000 * cls};
}

// One box per distinct non-zero value, in ascending order of value.
struct ValueBox {
  std::int32_t value;
  Box box;
};
std::vector<ValueBox> value_boxes(const cv::Mat& m32) {
  std::unordered_map<std::int32_t, std::size_t> index;
  std::vector<ValueBox> out;
  std::int32_t last = 0;
  std::size_t at = 0;
  for (int r = 0; r < m32.rows; ++r) {
    const std::int32_t* row = m32.ptr<std::int32_t>(r);
    for (int c = 0; c < m32.cols; ++c) {
      const std::int32_t v = row[c];
      if (v == 0) continue;
      if (v != last) {
        auto [it, fresh] = index.try_emplace(v, out.size());
        if (fresh) out.push_back({v, {c, r, c, r}});
        last = v;
        at = it->second;
      }
      Box& b = out[at].box;
      b[0] = std::min<std::int64_t>(b[0], c);
      b[2] = std::max<std::int64_t>(b[2], c);
      b[3] = r;  // rows come in ascending order; top was set by the first pixel
    }
  }
  std::sort(out.begin(), out.end(), [](const ValueBox& a, const ValueBox& b) { return a.value < b.value; });
  return out;
}

void need_pixels(const cv::Mat& mask) {
  if (mask.empty()) throw ValueError("the mask has no pixels: its largest value does not exist");
}

// A double stored into an element of type T: truncated toward zero and
// kept within T's range for integer types, as it is for floating types.
template <class T>
T store(double x) {
  if constexpr (std::is_integral_v<T>) {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (!(x > lo)) return std::numeric_limits<T>::min();  // NaN included
    if (x >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(x));
  } else {
    return static_cast<T>(x);
  }
}

// work = 0.7 x work + 0.3 x colour at every position where `labelled` is
// set, over the first work.channels() channels of `colours` (element type C).
template <class T, class C>
void tint_as(cv::Mat& work, const cv::Mat& colours, const cv::Mat& labelled) {
  const int n = work.channels(), nc = colours.channels();
  for (int r = 0; r < labelled.rows; ++r) {
    T* w = work.ptr<T>(r);
    const C* c = colours.ptr<C>(r);
    const std::uint8_t* l = labelled.ptr<std::uint8_t>(r);
    for (int x = 0; x < labelled.cols; ++x) {
      if (!l[x]) continue;
      for (int k = 0; k < n; ++k)
        w[n * x + k] =
            store<T>(0.7 * static_cast<double>(w[n * x + k]) + 0.3 * static_cast<double>(c[nc * x + k]));
    }
  }
}

// The 8-bit blend of every (pixel, colour) pair, made once with the same
// arithmetic as tint_as: index pixel * 256 + colour.
const std::array<std::uint8_t, 256 * 256>& blend_table() {
  static const std::array<std::uint8_t, 256 * 256> table = [] {
    std::array<std::uint8_t, 256 * 256> t{};
    for (int w = 0; w < 256; ++w)
      for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(w * 256 + c)] = store<std::uint8_t>(0.7 * w + 0.3 * c);
    return t;
  }();
  return table;
}

// tint_as for 8-bit pictures and colours, by table (the viewer tints every
// labelled pixel of a camera-sized picture on each pointer motion).
template <>
void tint_as<std::uint8_t, std::uint8_t>(cv::Mat& work, const cv::Mat& colours, const cv::Mat& labelled) {
  const std::array<std::uint8_t, 256 * 256>& t = blend_table();
  const int n = work.channels(), nc = colours.channels();
  for (int r = 0; r < labelled.rows; ++r) {
    std::uint8_t* w = work.ptr<std::uint8_t>(r);
    const std::uint8_t* c = colours.ptr<std::uint8_t>(r);
    const std::uint8_t* l = labelled.ptr<std::uint8_t>(r);
    for (int x = 0; x < labelled.cols; ++x) {
      if (!l[x]) continue;
      for (int k = 0; k < n; ++k) {
        std::uint8_t& v = w[n * x + k];
        v = t[static_cast<std::size_t>(v) * 256 + c[nc * x + k]];
      }
    }
  }
}

template <class T>
void tint(cv::Mat& work, const cv::Mat& colours, const cv::Mat& labelled) {
  if (colours.depth() == CV_8U) {
    tint_as<T, std::uint8_t>(work, colours, labelled);
  } else {
    cv::Mat c64;
    colours.convertTo(c64, CV_64F);
    tint_as<T, double>(work, c64, labelled);
  }
}

int to_int(std::int64_t v) {
  if (v < INT_MIN || v > INT_MAX) throw ValueError("box coordinate out of range");
  return static_cast<int>(v);
}

}  // namespace

MaskUtils::InstBoxes MaskUtils::inst2boxes(const cv::Mat& mask) const {
  const cv::Mat m = instance_values(mask);
  need_pixels(m);
  InstBoxes out;
  // Ascending values are ascending (class, instance) pairs for every pair
  // reported: reported instances lie in 0..500.
  for (const auto& vb : value_boxes(m)) {
    const Split s = round_split(vb.value);
    if (s.cls < 1 || s.inst < 0) continue;
    out.boxes.push_back(vb.box);
    out.cls_ids.push_back(s.cls);
    out.inst_ids.push_back(s.inst);
  }
  return out;
}

std::array<double, 4> MaskUtils::inst2color(double cls_ind, double inst_ind, double step) const {
  return {step, cls_ind * step, inst_ind * step, 1.0};
}

cv::Mat MaskUtils::inst2rgb(const cv::Mat& mask) const {
  const cv::Mat m = instance_values(mask);
  need_pixels(m);
  // The largest class and instance over all pixels, background included
  // (a background pixel splits into (0, 0)).
  std::unordered_set<std::int32_t> values;
  for (int r = 0; r < m.rows; ++r) {
    const std::int32_t* row = m.ptr<std::int32_t>(r);
    std::int32_t last = row[0];
    values.insert(last);
    for (int c = 1; c < m.cols; ++c) {
      if (row[c] == last) continue;
      last = row[c];
      values.insert(last);
    }
  }
  std::int64_t max_cls = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_inst = max_cls;
  for (const std::int32_t v : values) {
    const Split s = round_split(v);
    max_cls = std::max(max_cls, s.cls);
    max_inst = std::max(max_inst, s.inst);
  }
  const std::int64_t M = std::max(max_cls, max_inst);
  // Without a labelled pixel there is no step: the image stays all 0.
  const double step = M > 0 ? std::floor(255.0 / static_cast<double>(M)) : 0.0;

  // The colour of one value, worked out once per run of equal pixels.
  auto colour = [step](std::int32_t v) {
    const Split s = round_split(v);
    return std::array<std::uint8_t, 3>{store<std::uint8_t>(step),
                                       store<std::uint8_t>(static_cast<double>(s.cls) * step),
                                       store<std::uint8_t>(static_cast<double>(s.inst) * step)};
  };
  cv::Mat rgb(m.rows, m.cols, CV_8UC3);
  std::int32_t last = 0;
  std::array<std::uint8_t, 3> px = colour(0);
  for (int r = 0; r < m.rows; ++r) {
    const std::int32_t* row = m.ptr<std::int32_t>(r);
    std::uint8_t* out = rgb.ptr<std::uint8_t>(r);
    for (int c = 0; c < m.cols; ++c) {
      if (row[c] != last) {
        last = row[c];
        px = colour(last);
      }
      out[3 * c] = px[0];
      out[3 * c + 1] = px[1];
      out[3 * c + 2] = px[2];
    }
  }
  return rgb;
}

cv::Mat MaskUtils::rgb2inst(const cv::Mat& rgb) const {
  if (rgb.dims != 2 || rgb.channels() < 3)
    throw ValueError("rgb2inst needs an image with at least three channels");
  cv::Mat f;
  rgb.convertTo(f, CV_64F);
  const int n = rgb.channels();
  cv::Mat out(rgb.rows, rgb.cols, CV_16UC1);
  for (int r = 0; r < f.rows; ++r) {
    const double* p = f.ptr<double>(r);
    std::uint16_t* o = out.ptr<std::uint16_t>(r);
    for (int c = 0; c < f.cols; ++c, p += n) {
      if (p[0] == 0) {
        o[c] = 0;  // no step to decode by
        continue;
      }
      const double cls = round_half_even(p[1] / p[0]);
      const double inst = round_half_even(p[2] / p[0]);
      o[c] = store<std::uint16_t>(cls * 1000 + inst);
    }
  }
  return out;
}

void MaskUtils::tint_labelled(cv::Mat& im, const cv::Mat& colours, const cv::Mat& mask) const {
  if (im.dims != 2 || mask.dims != 2 || colours.dims != 2)
    throw ValueError("tint_labelled works on two-dimensional images");
  if (mask.channels() != 1) throw ValueError("tint_labelled needs a single-channel mask");
  if (colours.rows != mask.rows || colours.cols != mask.cols || colours.channels() < im.channels())
    throw ValueError("the colours must have the mask's size and at least the image's channels");
  // Labelled pixels beyond the image: refused before anything changes.
  const int rows = std::min(mask.rows, im.rows), cols = std::min(mask.cols, im.cols);
  if ((mask.rows > rows && cv::countNonZero(mask.rowRange(rows, mask.rows)) > 0) ||
      (mask.cols > cols && cv::countNonZero(mask.rowRange(0, rows).colRange(cols, mask.cols)) > 0))
    throw ValueError(fmt::format("a labelled pixel of the {}x{} mask lies outside the {}x{} image", mask.cols,
                                 mask.rows, im.cols, im.rows));
  if (rows == 0 || cols == 0) return;
  const cv::Mat labelled = mask(cv::Rect(0, 0, cols, rows)) != 0;
  const cv::Mat c = colours(cv::Rect(0, 0, cols, rows));
  cv::Mat w = im(cv::Rect(0, 0, cols, rows));
  switch (im.depth()) {
    case CV_8U:
      tint<std::uint8_t>(w, c, labelled);
      break;
    case CV_8S:
      tint<std::int8_t>(w, c, labelled);
      break;
    case CV_16U:
      tint<std::uint16_t>(w, c, labelled);
      break;
    case CV_16S:
      tint<std::int16_t>(w, c, labelled);
      break;
    case CV_32S:
      tint<std::int32_t>(w, c, labelled);
      break;
    case CV_32F:
      tint<float>(w, c, labelled);
      break;
    case CV_64F:
      tint<double>(w, c, labelled);
      break;
    default:
      throw ValueError("tint_labelled: unsupported image element type");
  }
}

cv::Mat MaskUtils::showCTmask(const cv::Mat& im, const cv::Mat& mask) const {
  if (im.dims != 2 || im.channels() != 3) throw ValueError("showCTmask draws on a three-channel image");
  if (mask.dims != 2 || mask.rows != im.rows || mask.cols != im.cols || mask.channels() != 1)
    throw ValueError("the mask must have the image's rows and columns");
  const cv::Mat rgb = inst2rgb(mask);
  if (rgb.dims != 2 || rgb.rows != im.rows || rgb.cols != im.cols || rgb.channels() != 3)
    throw ValueError("the instance colour image must have the image's size and three channels");
  cv::Mat work = im.clone();
  tint_labelled(work, rgb, mask);

  const InstBoxes found = inst2boxes(mask);
  const cv::Scalar blue(255, 0, 0);
  const std::size_t n = std::min({found.boxes.size(), found.cls_ids.size(), found.inst_ids.size()});
  for (std::size_t k = 0; k < n; ++k) {
    const auto& [left, top, right, bottom] = found.boxes[k];
    const std::string label = fmt::format("cls:{}_id:{}", found.cls_ids[k], found.inst_ids[k]);
    cv::putText(work, label, cv::Point(to_int(left), to_int(checked_sub(top, 5))), cv::FONT_HERSHEY_COMPLEX,
                0.8, blue, 2);
    cv::rectangle(work, cv::Point(to_int(left), to_int(top)), cv::Point(to_int(right), to_int(bottom)), blue,
                  2);
  }
  return work;
}

MaskUtils::InstanceList MaskUtils::extract_ints_mask(const cv::Mat& inst_mask,
                                                     const std::optional<std::vector<std::string>>& classes,
                                                     std::int64_t small_size,
                                                     std::array<std::int64_t, 2> denoise_kernel) const {
  const auto [kh, kw] = denoise_kernel;
  if (kh < 1 || kw < 1) throw ValueError("denoise_kernel sides must be at least 1");
  const cv::Mat m = instance_values(inst_mask);
  // A side longer than twice the mask reaches across it from every pixel,
  // just as one of 2n + 1 anchored at its centre does.
  auto fit = [](std::int64_t k, int n) {
    if (k > 2 * std::int64_t{n} + 1) return std::pair{2 * n + 1, n};
    return std::pair{static_cast<int>(k), static_cast<int>(k / 2)};
  };
  const auto [kr, ay] = fit(kh, m.rows);
  const auto [kc, ax] = fit(kw, m.cols);
  const cv::Mat kernel = cv::Mat::ones(kr, kc, CV_8U);

  InstanceList out;
  for (const auto& vb : value_boxes(m)) {
    // The opening of one value only reaches a kernel's size beyond its box;
    // work on that window (the rest of the mask is 0 for this value).
    const auto& b = vb.box;
    const auto x0 = static_cast<int>(std::max<std::int64_t>(0, b[0] - 2 * std::int64_t{kc}));
    const auto y0 = static_cast<int>(std::max<std::int64_t>(0, b[1] - 2 * std::int64_t{kr}));
    const auto x1 = static_cast<int>(std::min<std::int64_t>(m.cols, b[2] + 2 * std::int64_t{kc} + 1));
    const auto y1 = static_cast<int>(std::min<std::int64_t>(m.rows, b[3] + 2 * std::int64_t{kr} + 1));
    const cv::Rect window(x0, y0, x1 - x0, y1 - y0);
    cv::Mat bin = m(window) == vb.value;
    cv::Mat opened;
    cv::morphologyEx(bin, opened, cv::MORPH_OPEN, kernel, cv::Point(ax, ay));
    MaskLocs locs = nonzero_locs(opened, y0, x0);
    // An instance the opening removed has no box (also when small_size <= 0).
    if (locs.rows.empty() || static_cast<std::int64_t>(locs.rows.size()) < small_size) continue;
    const auto [left, right] = std::minmax_element(locs.cols.begin(), locs.cols.end());
    const Box box{*left, locs.rows.front(), *right, locs.rows.back()};

    const std::int64_t cls_idx = floor_div(std::int64_t{vb.value}, std::int64_t{1000});
    std::string name;
    if (classes) {
      // Class k is named by entry k - 1; class 0 has no entry.
      if (cls_idx < 1 || cls_idx > static_cast<std::int64_t>(classes->size())) continue;
      name = (*classes)[static_cast<std::size_t>(cls_idx - 1)];
    } else {
      name = std::to_string(cls_idx);
    }
    out.boxes.push_back(box);
    out.classes.push_back(std::move(name));
    out.inst_idxs.push_back(vb.value - 1000 * cls_idx);
    out.locs.push_back(std::move(locs));
    out.cls_idxs.push_back(cls_idx);
  }
  return out;
}

}  // namespace mylo::tramble
