// The JSON benchmarks' input: a COCO-like document of about 20 MB.
#pragma once

#include <random>
#include <string>

#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::bench {

// A COCO-like document of about 20 MB: image, category and annotation
// records with run-length segmentations, float boxes and keypoints.
inline mylo::Value make_coco() {
  using mylo::Value;
  // The fixed seed 7 makes the document the same on every run, so timings from different runs
  // compare.
  std::mt19937 rng(7);
  // Run lengths and areas are drawn from 1 to 400, and box and keypoint coordinates from 0 to 640.
  std::uniform_int_distribution<int> run(1, 400);
  std::uniform_real_distribution<double> coord(0.0, 640.0);
  const int n_images = 2000, n_annotations = 36000;

  // Each image record gets id i and a file name built from i, so ids run 0 to 1999 with no gaps.
  Value images = Value::list();
  for (int i = 0; i < n_images; ++i) {
    std::string name = "im_" + std::to_string(i) + ".png";
    images.items().push_back(Value::dict({{"id", i},
                                          {"license", 1},
                                          {"coco_url", "data/images/" + name},
                                          {"flickr_url", "https://example.org/mylo"},
                                          {"width", 640},
                                          {"height", 480},
                                          {"file_name", name},
                                          {"date_captured", "unknown"}}));
  }
  Value categories = Value::list();
  for (int j = 0; j < 20; ++j) {
    std::string name = "class_" + std::to_string(j);
    categories.items().push_back(Value::dict({{"supercategory", name}, {"id", j + 1}, {"name", name}}));
  }
  Value annotations = Value::list();
  // Each annotation holds 60 run lengths and 9 keypoints. image_id cycles through the images by k
  // % n_images (k = 2005 gives image 5), and category_id cycles through 1 to 20.
  for (int k = 0; k < n_annotations; ++k) {
    Value counts = Value::list();
    for (int c = 0; c < 60; ++c) counts.items().push_back(run(rng));
    Value keypoints = Value::list();
    // The cast truncates keypoints to integers while bbox keeps doubles, so the document mixes
    // integer and floating-point numbers.
    for (int c = 0; c < 9; ++c) keypoints.items().push_back(static_cast<int>(coord(rng)));
    annotations.items().push_back(
        Value::dict({{"segmentation", Value::dict({{"counts", counts}, {"size", Value::list({480, 640})}})},
                     {"iscrowd", 0},
                     {"image_id", k % n_images},
                     {"category_id", k % 20 + 1},
                     {"id", k + 1},
                     {"bbox", Value::list({coord(rng), coord(rng), coord(rng) / 4, coord(rng) / 4})},
                     {"area", run(rng) * 10},
                     {"keypoints", keypoints}}));
  }
  // licenses is an empty list, so the writer and reader also meet an empty array inside the large
  // document.
  return Value::dict({{"info", Value::dict({{"description", "caf\xc3\xa9 dataset"}, {"year", 2020}})},
                      {"licenses", Value::list()},
                      {"images", images},
                      {"categories", categories},
                      {"annotations", annotations}});
}

}  // namespace mylo::bench
