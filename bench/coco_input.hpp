// Inputs shared by the COCO benchmarks: random instance masks of a
// 1280 x 720 image and a COCO annotation file of about 50 MB written by the
// record makers.
#pragma once

#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/tramble/values/json.hpp"

namespace mylo::bench {

inline constexpr int kWidth = 1280, kHeight = 720;
inline constexpr int kInstances = 20;

// One instance mask: a filled polygon of 3 to 12 corners around a random
// centre, 20 to 250 pixels across.
inline cv::Mat instance_mask(std::mt19937& rng) {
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

// A COCO annotation file of about 50 MB, as the record makers write it:
// image records, and per image 20 instances with uncompressed run-length
// segmentations, boxes and keypoints.
inline const std::string& annotation_file() {
  static mylo::testing::TempDir dir;  // removed at exit
  static const std::string path = [] {
    const mylo::polket::CocoUtils coco;
    std::mt19937 rng(3);
    // 200 distinct instances through the record maker; the file repeats
    // their segmentations with ids, boxes and keypoints of its own.
    mylo::Value made = mylo::Value::list();
    for (int i = 0; i < 200; ++i) {
      const cv::Mat mask = instance_mask(rng);
      const cv::Rect box = cv::boundingRect(mask);
      coco.make_annotations(mask, mylo::Value::list({box.x, box.y, box.width, box.height}), i, 0, 1,
                            mylo::Value(), made);
    }
    mylo::Value images = mylo::Value::list(), annotations = mylo::Value::list();
    const mylo::Value categories =
        coco.make_ann_categories(mylo::Value::list({"box", "can", "cup", "bottle"}));
    const std::string file = dir.path() + "/instances.json";
    std::uniform_int_distribution<int> coord(0, 1000);
    std::size_t text_bytes = 0;  // the records' JSON text so far
    for (int image = 0; text_bytes < 50u * 1000 * 1000; ++image) {
      coco.make_ann_images(image, "images/" + std::to_string(image) + ".png",
                           mylo::Value::list({kWidth, kHeight}), images);
      text_bytes += mylo::json_dumps(images.items().back()).size();
      for (int k = 0; k < kInstances; ++k) {
        const mylo::Value& like = made[(image * kInstances + k) % 200];
        mylo::Value keypoints = mylo::Value::list();
        for (int j = 0; j < 5; ++j)
          keypoints.items().insert(keypoints.items().end(), {coord(rng), coord(rng), 2});
        annotations.items().push_back(
            mylo::Value::dict({{"segmentation", like["segmentation"]},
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

}  // namespace mylo::bench
