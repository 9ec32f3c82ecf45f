// The COCO run-length mask codec.
//
// A mask of h rows and w columns is read in column-major order (down column
// 0, then down column 1, ...) and cut into alternating runs of 0 and 1; the
// first run is the run of zeros, 0 long when the top-left pixel is set. The
// compressed form writes these counts as the COCO character string: each
// count (from the fourth on, as its difference to the count two places
// before) in groups of 5 bits, lowest first, one character per group
// ('0' + group, with 0x20 set while more groups follow), the last group
// carrying the sign in its 0x10 bit. Strings made here decode with other
// COCO tools and theirs with these functions.
//
// Every function checks its input: a record whose counts do not add up to
// h × w, a malformed counts string, a size that is not two non-negative
// integers, or a mask too large for 32-bit counts fails with ValueError
// (TypeError for values of the wrong kind); nothing reads or writes outside
// the mask.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::polket {

// A run-length mask: the lengths of the alternating runs of 0 and 1 in
// column-major order, starting with a run of 0, adding up to h × w.
struct MYLO_API Rle {
  std::uint32_t h = 0;
  std::uint32_t w = 0;
  std::vector<std::uint32_t> counts;

  bool operator==(const Rle&) const = default;
};

// A record from counts and a size, after checking that they agree.
MYLO_API Rle rle_make(std::uint32_t h, std::uint32_t w, std::vector<std::uint32_t> counts);

// Encodes h × w bytes given in column-major order. A run ends wherever the
// byte value changes, as in the COCO tools; masks hold 0 and 1.
MYLO_API Rle rle_encode(const std::uint8_t* column_major, std::uint32_t h, std::uint32_t w);
// Encodes a two-dimensional one-channel 8-bit mask (any memory layout)
// through its column-major copy. ValueError for other arrays.
MYLO_API Rle rle_encode(const cv::Mat& mask);
// The h × w mask (row-major, CV_8U) with 1 on the pixels of odd runs.
MYLO_API cv::Mat rle_decode(const Rle& rle);
// Number of set pixels.
MYLO_API std::uint64_t rle_area(const Rle& rle);
// The union of records of one size; one record is returned as it is.
// ValueError for records of different sizes or an empty list.
MYLO_API Rle rle_merge(const std::vector<Rle>& rles);

// Rasterises one polygon (x1, y1, x2, y2, ... in pixels, closed from the
// last point back to the first) on an h × w image the way the COCO tools
// do: the outline is traced at five times the resolution and a pixel is
// inside when its centre lies between two crossings of its column. Fewer
// than three points give an empty mask.
MYLO_API Rle rle_from_polygon(const std::vector<double>& xy, std::uint32_t h, std::uint32_t w);

// The COCO counts string and back.
MYLO_API std::string rle_to_string(const Rle& rle);
MYLO_API Rle rle_from_string(std::string_view counts, std::uint32_t h, std::uint32_t w);

// ---- records as values --------------------------------------------------------
// A compressed record: {"size": [h, w], "counts": "<COCO string>"}.
MYLO_API Value rle_to_value(const Rle& rle);
// Reads a compressed record: "size" and a "counts" string (text or bytes).
// KeyError when either is missing.
MYLO_API Rle rle_from_compressed(const Value& record);
// Reads an uncompressed record: "size" and a "counts" list of integers.
MYLO_API Rle rle_from_uncompressed(const Value& record);
// One record per polygon of a polygon list (each a flat sequence of
// numbers), rasterised on an h × w image.
MYLO_API std::vector<Rle> rle_from_polygons(const Value& polygons, std::int64_t h, std::int64_t w);

// Checks an image size for the codec: h and w non-negative, each within
// the int range, h × w below 2^32.
MYLO_API void rle_check_size(std::int64_t h, std::int64_t w);

}  // namespace mylo::polket
