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

#include "mylo/utils/polket/coco_rle.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/testing/test_util.hpp"

namespace {

using mylo::Value;
using mylo::polket::CocoUtils;
using mylo::polket::Rle;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kInstances = 20;

// One instance mask: a filled polygon of 3 to 12 corners around a random
// centre, 20 to 250 pixels across.
cv::Mat instance_mask(std::mt19937& rng) {
  std::uniform_int_distribution<int> cx(0, kWidth - 1), cy(0, kHeight - 1), radius(10, 125), corners(3, 12);
  std::uniform_real_distribution<double> jitter(0.5, 1.0);
  const int x = cx(rng), y = cy(rng), r = radius(rng), n = corners(rng);
  std::vector<cv::Point> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * CV_PI * i / n;
    pts.emplace_back(x + static_cast<int>(r * jitter(rng) * std::cos(a)),
                     y + static_cast<int>(r * jitter(rng) * std::sin(a)));
  }
  cv::Mat mask = cv::Mat::zeros(kHeight, kWidth, CV_8U);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(1));
  return mask;
}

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
    for (const cv::Mat& cm : set.column_major) benchmark::DoNotOptimize(mylo::polket::rle_encode(cm.data, kHeight, kWidth));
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

// ---- annotation file ---------------------------------------------------------------

// A COCO annotation file of about 50 MB, as the record makers write it:
// image records, and per image 20 instances with uncompressed run-length
// segmentations, boxes and keypoints.
const std::string& annotation_file() {
  static mylo::testing::TempDir dir;  // removed at exit
  static const std::string path = [] {
    const CocoUtils coco;
    std::mt19937 rng(3);
    // 200 distinct instances through the record maker; the file repeats
    // their segmentations with ids, boxes and keypoints of its own.
    Value made = Value::list();
    for (int i = 0; i < 200; ++i) {
      const cv::Mat mask = instance_mask(rng);
      const cv::Rect box = cv::boundingRect(mask);
      coco.make_annotations(mask, Value::list({box.x, box.y, box.width, box.height}), i, 0, 1, Value(), made);
    }
    Value images = Value::list(), annotations = Value::list();
    const Value categories = coco.make_ann_categories(Value::list({"box", "can", "cup", "bottle"}));
    const std::string file = dir.path() + "/instances.json";
    std::uniform_int_distribution<int> coord(0, 1000);
    std::size_t text_bytes = 0;  // the records' JSON text so far
    for (int image = 0; text_bytes < 50u * 1000 * 1000; ++image) {
      coco.make_ann_images(image, "images/" + std::to_string(image) + ".png", Value::list({kWidth, kHeight}), images);
      text_bytes += mylo::json_dumps(images.items().back()).size();
      for (int k = 0; k < kInstances; ++k) {
        const Value& like = made[(image * kInstances + k) % 200];
        Value keypoints = Value::list();
        for (int j = 0; j < 5; ++j) keypoints.items().insert(keypoints.items().end(), {coord(rng), coord(rng), 2});
        annotations.items().push_back(Value::dict({{"segmentation", like["segmentation"]},
                                                   {"iscrowd", 0},
                                                   {"image_id", image},
                                                   {"category_id", k % 4 + 1},
                                                   {"id", static_cast<std::int64_t>(annotations.size() + 1)},
                                                   {"bbox", like["bbox"]},
                                                   {"area", like["area"]},
                                                   {"keypoints", keypoints}}));
        text_bytes += mylo::json_dumps(annotations.items().back()).size();
      }
    }
    std::cout.setstate(std::ios::failbit);  // keeps the "saved" line out of the report
    coco.save(file, images, annotations, categories);
    std::cout.clear();
    return file;
  }();
  return path;
}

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

}  // namespace
