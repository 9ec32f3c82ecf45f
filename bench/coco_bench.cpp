// COCO instance masks and annotation files: run-length encoding and decoding
// of 1280 x 720 instance masks, and loading a large COCO annotation file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "coco_input.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/polket/coco_rle.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/tramble/values/json.hpp"

namespace {

using mylo::Value;
using mylo::polket::CocoUtils;
using mylo::polket::Rle;

using mylo::bench::annotation_file;
using mylo::bench::instance_mask;
using mylo::bench::kHeight;
using mylo::bench::kInstances;
using mylo::bench::kWidth;

// The instances of one image, each as the encoder takes it (column-major,
// that is the transposed mask) and encoded.
struct Instances {
  std::vector<cv::Mat> column_major;
  std::vector<Rle> rles;
  std::int64_t bytes = 0;
};

const Instances& instances() {
  static const Instances set = [] {
    Instances s;
    std::mt19937 rng(11);
    for (int i = 0; i < kInstances; ++i) {
      cv::Mat cm;
      cv::transpose(instance_mask(rng), cm);
      s.rles.push_back(mylo::polket::rle_encode(cm.data, kHeight, kWidth));
      s.column_major.push_back(cm);
      s.bytes += static_cast<std::int64_t>(cm.total());
    }
    return s;
  }();
  return set;
}

void BM_polket_rle_encode(benchmark::State& state) {
  const Instances& set = instances();
  for (auto _ : state)
    for (const cv::Mat& cm : set.column_major)
      benchmark::DoNotOptimize(mylo::polket::rle_encode(cm.data, kHeight, kWidth));
  state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_polket_rle_encode)->Unit(benchmark::kMicrosecond);

void BM_polket_rle_decode(benchmark::State& state) {
  const Instances& set = instances();
  for (auto _ : state)
    for (const Rle& rle : set.rles) benchmark::DoNotOptimize(mylo::polket::rle_decode(rle));
  state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_polket_rle_decode)->Unit(benchmark::kMicrosecond);

// Both directions per mask: the figure to hold against the mask-bytes target.
void BM_polket_rle_encode_decode(benchmark::State& state) {
  const Instances& set = instances();
  for (auto _ : state)
    for (const cv::Mat& cm : set.column_major)
      benchmark::DoNotOptimize(mylo::polket::rle_decode(mylo::polket::rle_encode(cm.data, kHeight, kWidth)));
  state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_polket_rle_encode_decode)->Unit(benchmark::kMicrosecond);

void BM_polket_coco_load(benchmark::State& state) {
  const std::string& path = annotation_file();
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::size_t annotations = 0;
  for (auto _ : state) {
    auto coco = std::make_unique<CocoUtils>(path);
    annotations = coco->annotation_dict_list().size();
    benchmark::DoNotOptimize(coco);
    state.PauseTiming();  // freeing the loaded records is not part of loading them
    coco.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["annotations"] = static_cast<double>(annotations);
}
BENCHMARK(BM_polket_coco_load)->Unit(benchmark::kMillisecond);

// The same with the loaded records freed inside the timing.
void BM_polket_coco_load_and_free(benchmark::State& state) {
  const std::string& path = annotation_file();
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    CocoUtils coco(path);
    benchmark::DoNotOptimize(coco);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_polket_coco_load_and_free)->Unit(benchmark::kMillisecond);

// Freeing the loaded records alone.
void BM_polket_coco_free(benchmark::State& state) {
  const std::string& path = annotation_file();
  for (auto _ : state) {
    state.PauseTiming();
    auto coco = std::make_unique<CocoUtils>(path);
    state.ResumeTiming();
    coco.reset();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_polket_coco_free)->Unit(benchmark::kMillisecond);

}  // namespace
