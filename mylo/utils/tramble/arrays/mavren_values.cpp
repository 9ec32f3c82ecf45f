// Value mapping and element-type conversion.
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <variant>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"

namespace mylo::tramble {

namespace {

using detail::load;
using detail::store;
using detail::visit_depth;

// The linear map of reval and scale_val, with reval's clamp in front.
struct LinearMap {
  double in_min, in_max, out_min, out_max;
  bool clamp;
  // reval: an empty input window sends every element (but NaN) to out_min.
  bool empty_window_gives_out_min;
};

// One pass over `count` elements: load, clamp (bounds as stored in the
// source type), map in double in the fixed order of operations, store into
// the working type W (the type of the intermediate array), then into D.
template <class S, class W, class D>
void map_elements(const S* in, D* out, std::size_t count, const LinearMap& p) {
  const double lo = load(store<S>(p.in_min));
  const double hi = load(store<S>(p.in_max));
  // Locals, so that the loops below do not reload them after every store.
  const double in_min = p.in_min, in_max = p.in_max, den = p.in_max - p.in_min;
  const double range = p.out_max - p.out_min, out_min = p.out_min;
  if (den == 0 && p.empty_window_gives_out_min) {
    for (std::size_t i = 0; i < count; ++i) {
      const double v = load(in[i]);
      out[i] = store<D>(load(store<W>(std::isnan(v) ? v : out_min)));
    }
    return;
  }
  if (p.clamp) {
    for (std::size_t i = 0; i < count; ++i) {
      double v = load(in[i]);
      v = v < in_min ? lo : v;
      v = v > in_max ? hi : v;
      out[i] = store<D>(load(store<W>(((v - in_min) / den) * range + out_min)));
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const double v = load(in[i]);
      out[i] = store<D>(load(store<W>(((v - in_min) / den) * range + out_min)));
    }
  }
}

// Depth of the intermediate array: a float array keeps its type, integers
// are worked on in float64.
int working_depth(int depth) {
  return element_type_of_depth(depth).kind == ElementKind::Float ? depth : CV_64F;
}

cv::Mat new_like(const cv::Mat& m, int depth) {
  cv::Mat out;
  if (m.dims <= 2)
    out.create(m.rows, m.cols, CV_MAKETYPE(depth, m.channels()));
  else
    out.create(m.dims, m.size.p, CV_MAKETYPE(depth, m.channels()));
  return out;
}

cv::Mat map_array(const cv::Mat& src, int out_depth, const LinearMap& p) {
  cv::Mat out = new_like(src, out_depth);
  if (src.total() == 0) return out;
  const cv::Mat* arrays[] = {&src, &out};
  uchar* ptrs[2];
  cv::NAryMatIterator it(arrays, ptrs, 2);
  const std::size_t count = it.size * static_cast<std::size_t>(src.channels());
  const std::size_t total = src.total() * static_cast<std::size_t>(src.channels());
  visit_depth(src.depth(), [&]<class S>(S) {
    using W = std::conditional_t<std::is_integral_v<S>, double, S>;
    visit_depth(out_depth, [&]<class D>(D) {
      if constexpr (std::is_integral_v<S> && sizeof(S) <= 2) {
        // Every possible input value mapped once by the same loop, then
        // looked up: the same results for large arrays at a fraction of the
        // divisions.
        using U = std::make_unsigned_t<S>;
        constexpr std::size_t values = std::size_t{1} << (8 * sizeof(S));
        if (total >= 2 * values) {
          std::vector<S> all(values);
          for (std::size_t v = 0; v < values; ++v) all[v] = static_cast<S>(static_cast<U>(v));
          std::vector<D> table(values);
          map_elements<S, W, D>(all.data(), table.data(), values, p);
          for (std::size_t k = 0; k < it.nplanes; ++k, ++it) {
            const S* in = reinterpret_cast<const S*>(ptrs[0]);
            D* o = reinterpret_cast<D*>(ptrs[1]);
            for (std::size_t i = 0; i < count; ++i) o[i] = table[static_cast<U>(in[i])];
          }
          return;
        }
      }
      for (std::size_t k = 0; k < it.nplanes; ++k, ++it)
        map_elements<S, W, D>(reinterpret_cast<const S*>(ptrs[0]), reinterpret_cast<D*>(ptrs[1]), count, p);
    });
  });
  return out;
}

// Zeroes the elements of `out` (a new, continuous array) that `locs` selects.
void zero_locations(cv::Mat& out, const Mavren::InvalidLocs& locs) {
  const std::size_t esz = out.elemSize1();
  if (const cv::Mat* mask = std::get_if<cv::Mat>(&locs)) {
    if (mask->depth() != CV_8U) throw TypeError("invalid_locs mask must be of element type uint8");
    if (detail::array_shape(*mask) != detail::array_shape(out))
      throw IndexError("invalid_locs mask does not match the shape of the array");
    const cv::Mat m = mask->isContinuous() ? *mask : mask->clone();
    const std::size_t count = out.total() * static_cast<std::size_t>(out.channels());
    const uchar* sel = m.ptr();
    uchar* data = out.ptr();
    for (std::size_t i = 0; i < count; ++i)
      if (sel[i]) std::memset(data + i * esz, 0, esz);
    return;
  }
  const auto* positions = std::get_if<Mavren::Positions>(&locs);
  if (positions == nullptr || positions->empty()) return;
  const std::vector<int> shape = detail::array_shape(out);
  const std::size_t axes = positions->size();
  if (axes > shape.size())
    throw IndexError(fmt::format("too many index lists for an array of {} dimensions", shape.size()));
  const std::size_t n = (*positions)[0].size();
  for (const auto& list : *positions)
    if (list.size() != n) throw IndexError("index lists of different lengths");
  // Elements per step along each axis; a selected position zeroes one block
  // of the trailing axes it does not name.
  std::vector<std::size_t> stride(shape.size(), 1);
  for (std::size_t d = shape.size() - 1; d > 0; --d)
    stride[d - 1] = stride[d] * static_cast<std::size_t>(shape[d]);
  const std::size_t block = stride[axes - 1];
  // Every position is checked before anything is written.
  std::vector<std::size_t> offsets(n, 0);
  for (std::size_t d = 0; d < axes; ++d)
    for (std::size_t i = 0; i < n; ++i)
      offsets[i] += static_cast<std::size_t>(normalize_index((*positions)[d][i], shape[d])) * stride[d];
  uchar* data = out.ptr();
  for (std::size_t off : offsets) std::memset(data + off * esz, 0, block * esz);
}

LinearMap forward(const Mavren::ScaleParams& s, bool clamp) { return {s[0], s[1], s[2], s[3], clamp, clamp}; }
LinearMap inverse_of(const Mavren::ScaleParams& s) { return {s[2], s[3], s[0], s[1], false, false}; }

}  // namespace

cv::Mat Mavren::reval(const cv::Mat& mat, const ScaleParams& scale_params, const InvalidLocs& invalid_locs,
                      std::optional<std::string_view> data_type) const {
  const int out_depth = data_type ? dtype_cv_depth(*data_type) : working_depth(mat.depth());
  cv::Mat out = map_array(mat, out_depth, forward(scale_params, true));
  zero_locations(out, invalid_locs);
  return out;
}

cv::Mat Mavren::truncate(const cv::Mat& input, std::optional<double> vmin, std::optional<double> vmax) const {
  cv::Mat out = input.clone();
  if ((!vmin && !vmax) || (vmin && vmax && *vmin > *vmax) || out.total() == 0) return out;
  const std::size_t count = out.total() * static_cast<std::size_t>(out.channels());
  visit_depth(out.depth(), [&]<class T>(T) {
    const T lo = store<T>(vmin.value_or(0)), hi = store<T>(vmax.value_or(0));
    T* data = out.ptr<T>();
    for (std::size_t i = 0; i < count; ++i) {
      const double v = load(data[i]);
      if (vmin && v < *vmin)
        data[i] = lo;
      else if (vmax && v > *vmax)
        data[i] = hi;
    }
  });
  return out;
}

double Mavren::scale_val(double value, const ScaleParams& scale_params, bool inverse) const {
  const LinearMap p = inverse ? inverse_of(scale_params) : forward(scale_params, false);
  if (p.in_max - p.in_min == 0) throw ZeroDivisionError("float division by zero");
  return ((value - p.in_min) / (p.in_max - p.in_min)) * (p.out_max - p.out_min) + p.out_min;
}

cv::Mat Mavren::scale_val(const cv::Mat& value, const ScaleParams& scale_params, bool inverse) const {
  return map_array(value, working_depth(value.depth()),
                   inverse ? inverse_of(scale_params) : forward(scale_params, false));
}

cv::Mat Mavren::convert_dtype(const cv::Mat& im, std::string_view out_dtype) const {
  const std::string_view in_dtype = dtype_name(im);
  if (in_dtype == out_dtype) return im;
  const auto [in_min, in_max] = dtype_range(in_dtype);
  const auto [out_min, out_max] = dtype_range(out_dtype);
  // Converting every element at once equals converting channel by channel.
  return reval(im, {in_min, in_max, out_min, out_max}, {}, out_dtype);
}

}  // namespace mylo::tramble
