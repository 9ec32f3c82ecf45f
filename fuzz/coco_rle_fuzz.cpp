// Fuzzes the COCO run-length reader: the first two bytes give the mask size,
// the rest is a counts string, which must fail with ValueError or decode to
// a mask that encodes back to the same record. (Polygons have their own
// target, coco_poly_fuzz.)
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string_view>

#include "mylo/utils/polket/coco_rle.hpp"

using mylo::polket::Rle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t h = data[0] % 48, w = data[1] % 48;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  Rle rle;
  try {
    rle = mylo::polket::rle_from_string(rest, h, w);
  } catch (const mylo::ValueError&) {
    return 0;
  }
  const cv::Mat mask = mylo::polket::rle_decode(rle);
  const Rle again = mylo::polket::rle_encode(mask);
  if (mylo::polket::rle_area(again) != mylo::polket::rle_area(rle)) std::abort();
  if (!(mylo::polket::rle_from_string(mylo::polket::rle_to_string(rle), h, w) == rle)) std::abort();
  const cv::Mat back = mylo::polket::rle_decode(again);
  if (!back.empty() && cv::countNonZero(back != mask) != 0) std::abort();
  return 0;
}
