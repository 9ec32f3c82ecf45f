// CocoUtils: masks in the run-length forms and the annotation record.
#include <fmt/format.h>

#include <opencv2/core.hpp>

#include "mylo/utils/polket/coco_rle.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/polket/int_value.hpp"

namespace mylo::polket {

namespace {

// ann_id + 1, the sum taken before it is made an integer.
Value plus_one(const Value& v) {
  // A float id gets 1.0 added while still a float, so int_value converts the sum and not the
  // original id.
  if (v.is_float()) return int_value(Value(v.as_float() + 1.0));
  if (v.is_int() || v.is_bool()) {
    // The bigint and INT64_MAX checks come before the + 1, so the addition can never overflow a
    // signed 64-bit value.
    if (v.is_bigint() || v.as_int() == INT64_MAX)
      throw ValueError("annotation id " + v.repr() + " is too large");
    return Value(v.as_int() + 1);
  }
  throw TypeError("annotation id must be a number, not '" + v.type_name() + "'");
}

void check_mask_shape(const cv::Mat& mask) {
  // The mask must have exactly two dimensions and one channel. A 3-D or multi-channel mask is
  // rejected, and its repr goes into the message.
  if (mask.dims != 2 || mask.channels() != 1)
    throw ValueError(
        fmt::format("a mask must be a two-dimensional array with one channel, not {}", Value(mask).repr()));
}

}  // namespace

// ---- run-length masks ----------------------------------------------------------

Value CocoUtils::segmToRLE(const Value& segm, int h, int w) const {
  // A list is taken as polygons, and each polygon is turned into runs and merged. An empty list
  // gives a single run of h * w, computed in 64 bits before the cast, which is an all-zero mask
  // because runs start with zeros.
  if (segm.is_list()) {
    std::vector<Rle> parts = rle_from_polygons(segm, h, w);
    if (parts.empty())
      return rle_to_value(rle_make(h, w, {static_cast<std::uint32_t>(h * static_cast<std::int64_t>(w))}));
    return rle_to_value(rle_merge(parts));
  }
  const Value& counts = segm["counts"];
  // Uncompressed counts, given as a list, are converted. A record with any other counts is
  // returned as it is.
  if (counts.is_list()) return rle_to_value(rle_from_uncompressed(segm));
  return segm;
}

cv::Mat CocoUtils::segmToMask(const Value& segm, int h, int w) const {
  // Every segmentation form goes through segmToRLE and the compressed form before it is decoded.
  return rle_decode(rle_from_compressed(segmToRLE(segm, h, w)));
}

Value CocoUtils::binary_mask_to_rle(const cv::Mat& binary_mask) const {
  check_mask_shape(binary_mask);
  const int rows = binary_mask.rows, cols = binary_mask.cols;
  Value counts = Value::list();
  auto& out = counts.items();
  if (rows > 0 && cols > 0) {
    // The size check runs only for non-empty masks. A mask with zero rows or columns gives empty
    // counts but still records its size.
    rle_check_size(rows, cols);
    if (binary_mask.depth() == CV_8U) {
      const Rle rle = rle_encode(binary_mask);
      // The codec starts with a run of zeros; here only a first value of 1
      // gets the 0 in front.
      const std::uint8_t top_left = binary_mask.at<std::uint8_t>(0, 0);
      // When the top-left value is 1, the codec's leading 0 is kept: counts [0, 3, 5] are written
      // as they are. When the top-left value is 2, it is nonzero but not 1, so the leading 0 is
      // dropped and [0, 3, 5] becomes [3, 5].
      const std::size_t first = rle.counts[0] == 0 && top_left != 1 ? 1 : 0;
      out.reserve(rle.counts.size() - first);
      for (std::size_t i = first; i < rle.counts.size(); ++i)
        out.emplace_back(static_cast<std::int64_t>(rle.counts[i]));
    } else {
      cv::Mat values;
      // The transpose makes the flat walk below run down columns, which is the order the runs are
      // counted in. convertTo writes a new continuous buffer, so p can index every element.
      cv::Mat(binary_mask.t()).convertTo(values, CV_64F);  // exact for every element type
      const double* p = values.ptr<double>();
      const std::size_t n = values.total();
      // A leading 0 is written only when the first value is exactly 1. After that, runs split at
      // any change of value, so column-major values [1, 1, 0, 0, 0] give [0, 2, 3].
      if (p[0] == 1) out.emplace_back(0);
      std::int64_t run = 1;
      for (std::size_t i = 1; i < n; ++i, ++run) {
        // The negated == also splits on NaN, since NaN never compares equal, so each NaN starts a
        // new run.
        if (!(p[i] == p[i - 1])) {
          out.emplace_back(run);
          run = 0;
        }
      }
      out.emplace_back(run);
    }
  }
  return Value::dict({{"counts", counts}, {"size", Value::list({rows, cols})}});
}

// ---- records -----------------------------------------------------------------------

Value CocoUtils::make_annotations(const cv::Mat& mask, const Value& bbox, const Value& ann_id,
                                  const Value& image_id, const Value& cls_id, const Value& keypoints,
                                  Value annotations) const {
  if (!annotations.is_list()) throw TypeError("annotations must be a list, not " + annotations.type_name());
  // The area comes from the codec's encoding of the mask, not from the counts written into the
  // segmentation.
  const std::uint64_t area = rle_area(rle_encode(mask));
  Value record = Value::dict({{"segmentation", binary_mask_to_rle(mask)},
                              {"iscrowd", 0},
                              {"image_id", int_value(image_id)},
                              {"category_id", int_value(cls_id)},
                              {"id", plus_one(ann_id)},
                              {"bbox", bbox},
                              {"area", static_cast<std::int64_t>(area)}});
  if (!keypoints.is_none()) {
    // Keypoints are optional. When present they must be a sequence, and each one goes through
    // int_value.
    if (!keypoints.is_sequence())
      throw TypeError("keypoints must be a sequence, not " + keypoints.type_name());
    Value kps = Value::list();
    for (const Value& k : keypoints.items()) kps.items().push_back(int_value(k));
    record.as_dict().set("keypoints", kps);
  }
  // The finished record is appended to the annotations parameter, and that list is returned.
  annotations.items().push_back(std::move(record));
  return annotations;
}

}  // namespace mylo::polket
