// The time-of-flight decoder: one 640 x 480 Coord3D_ABCY16 buffer (four
// 16-bit channels per pixel) to a three-channel grey image and a depth map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mylo/sensor/lumbra/tof_decode.hpp"

namespace {

// The buffer holds 640 * 480 * 8 = 2,457,600 bytes, four 16-bit channels per pixel.
void BM_lumbra_decode(benchmark::State& state) {
  constexpr int kW = 640, kH = 480, kBpp = 8;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kW) * kH * kBpp);
  // Truncating i * 7 + 3 to a byte gives a fixed, varying pattern, so the decoder sees the same
  // non-constant data on each run without a random generator.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // byte_per_pixel matches num_ch * byte_per_ch (4 * 2 = 8), and buffer_size matches the vector's
  // length.
  const mylo::lumbra::TofLayout layout{.height = kH,
                                       .width = kW,
                                       .num_ch = 4,
                                       .byte_per_ch = 2,
                                       .byte_per_pixel = kBpp,
                                       .buffer_size = static_cast<std::int64_t>(bytes.size()),
                                       .dtype = "uint16"};
  for (auto _ : state) {
    auto images = mylo::lumbra::decode_tof_buffer(layout, bytes, "Coord3D_ABCY16");
    benchmark::DoNotOptimize(images);
  }
  // Throughput counts the whole input buffer per iteration, and items count one decoded frame per
  // iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lumbra_decode)->Unit(benchmark::kMicrosecond);

}  // namespace
