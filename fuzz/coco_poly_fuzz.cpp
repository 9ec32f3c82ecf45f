// Fuzzes the COCO polygon rasteriser: the first two bytes give the mask
// size, each following byte one coordinate (a signed half-pixel count). The
// mask must have the requested size and encode back to the same record.
// Polygons are bounded at kMaxPoints points: tracing cost grows with the
// outline's length, and longer outlines exercise nothing new. Longer inputs
// are cut there too; scripts/run-fuzz.sh is given the matching length bound
// (FUZZ_MAXLEN_coco_poly_fuzz = 2 + 2 * kMaxPoints), so no run is spent on
// bytes that are never read.
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <vector>

#include "mylo/utils/polket/coco_rle.hpp"

using mylo::polket::Rle;

namespace {
constexpr std::size_t kMaxPoints = 16;
}

// A smaller quarantine than ASan's 256 MiB: freed blocks are still held back
// long enough to catch a use after free within a run, and the process no
// longer walks through a quarter gigabyte of cold memory on every few runs.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t h = data[0] % 48, w = data[1] % 48;
  std::vector<double> xy;
  for (std::size_t i = 2; i < size && xy.size() < 2 * kMaxPoints; ++i)
    xy.push_back(static_cast<signed char>(data[i]) / 2.0);
  if (xy.size() % 2) xy.pop_back();
  const Rle rle = mylo::polket::rle_from_polygon(xy, h, w);
  const cv::Mat mask = mylo::polket::rle_decode(rle);
  if (mask.rows != static_cast<int>(h) || mask.cols != static_cast<int>(w)) std::abort();
  if (!(mylo::polket::rle_encode(mask) == rle)) std::abort();
  return 0;
}
