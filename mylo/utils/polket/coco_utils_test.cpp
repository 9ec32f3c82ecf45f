/*
 * Google Test suite for CocoUtils, covering the record makers, run-length mask conversion, lookups
 * in a loaded file, save, instance drawing and the key-driven browser. Small helpers build masks
 * from literal pixels and integer lists. The CocoFile fixture writes a two-image, three-annotation
 * dataset into a temporary folder with the class's own makers and save, and the tests load it
 * back. CocoBrowser adds scripted windows that replay queued keys and record calls, plus an exit
 * trap that turns process exit into an exception. Output printed by the methods is captured and
 * compared line by line.
 */
#include "mylo/utils/polket/coco_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "mylo/testing/exit_trap.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/json.hpp"

namespace mylo::polket {
namespace {

namespace fs = std::filesystem;

using mylo::testing::capture_stdout;
using mylo::testing::read_file;

// Fills the mask row by row from values, which must hold rows * cols entries; mask_of(2, 3,
// {0,1,1,0,1,0}) gives rows 011 and 010.
cv::Mat mask_of(int rows, int cols, std::initializer_list<int> values) {
  cv::Mat m(rows, cols, CV_8U);
  auto it = values.begin();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(*it++);
  return m;
}

// Integer list Value, used for expected counts, sizes, boxes and keypoints.
Value ints(std::initializer_list<std::int64_t> v) {
  Value out = Value::list();
  for (auto i : v) out.items().emplace_back(i);
  return out;
}

using mylo::testing::same_pixels;

// ---- records -------------------------------------------------------------------------

TEST(CocoRecords, Categories) {
  const CocoUtils coco;  // the record makers need no file
  // Ids are positions plus one, and supercategory repeats the name.
  Value cats = coco.make_ann_categories(Value::list({"box", "can"}));
  EXPECT_EQ(json_dumps(cats), R"([{"supercategory": "box", "id": 1, "name": "box"}, )"
                              R"({"supercategory": "can", "id": 2, "name": "can"}])");
  Value labels = Value::list({Value::list({"a", "b"}), Value::list({"c"})});
  // The second class has an empty skeleton; it is still copied, so an empty list is not skipped.
  Value skeletons = Value::list({Value::list({ints({1, 2})}), Value::list()});
  cats = coco.make_ann_categories(Value::list({"box", "can"}), labels, skeletons);
  // keypoints and skeleton are appended after the three fixed keys.
  EXPECT_EQ(cats[1].as_dict().keys(),
            (std::vector<Value>{"supercategory", "id", "name", "keypoints", "skeleton"}));
  EXPECT_TRUE(cats[0]["keypoints"].is(labels[0]));  // the caller's values themselves
  EXPECT_TRUE(cats[1]["skeleton"].is(skeletons[1]));
  // No classes give an empty list rather than an error.
  EXPECT_EQ(coco.make_ann_categories(Value::list()), Value::list());
  // Two classes but one label list: index 1 is out of range.
  EXPECT_THROW(coco.make_ann_categories(Value::list({"box", "can"}), Value::list({Value::list()})),
               IndexError);
  // Labels omitted are skipped, but an empty skeleton list with one class fails at index 0.
  EXPECT_THROW(coco.make_ann_categories(Value::list({"box"}), Value(), Value::list()), IndexError);
}

TEST(CocoRecords, Images) {
  const CocoUtils coco;
  // A tuple is accepted because only sequence-ness is checked.
  Value list = coco.make_ann_images(7, "img/0007.png", Value::tuple({640, 480}));
  EXPECT_EQ(list.size(), 1u);
  const Value& rec = list[0];
  EXPECT_EQ(rec.as_dict().keys(), (std::vector<Value>{"id", "license", "coco_url", "flickr_url", "width",
                                                      "height", "file_name", "date_captured"}));
  EXPECT_EQ(rec["id"], Value(7));
  EXPECT_EQ(rec["license"], Value(1));
  EXPECT_EQ(rec["coco_url"], Value("img/0007.png"));
  EXPECT_EQ(rec["width"], Value(640));
  EXPECT_EQ(rec["height"], Value(480));
  EXPECT_EQ(rec["file_name"], Value("0007.png"));
  EXPECT_EQ(rec["date_captured"], Value("unknown"));
  // Only the type of flickr_url is checked here; SaveRoundTripWithDefaults compares it with the
  // info url.
  EXPECT_TRUE(rec["flickr_url"].is_str());

  EXPECT_EQ(coco.make_ann_images(1, "plain.png", ints({2, 3}))[0]["file_name"], Value("plain.png"));
  // A trailing separator leaves an empty basename.
  EXPECT_EQ(coco.make_ann_images(1, "dir/", ints({2, 3}))[0]["file_name"], Value(""));
  // Sizes and ids are taken as integers.
  Value converted = coco.make_ann_images(" 12 ", "a.png", Value::list({640.9, "480"}))[0];
  // Surrounding spaces around " 12 " are accepted, and 640.9 truncates to 640.
  EXPECT_EQ(converted["id"], Value(12));
  EXPECT_EQ(converted["width"], Value(640));
  EXPECT_EQ(converted["height"], Value(480));

  Value a = coco.make_ann_images(1, "a.png", ints({1, 1}));
  Value b = coco.make_ann_images(2, "b.png", ints({1, 1}));
  // The default list is fresh on each call, so separate calls never share records.
  EXPECT_FALSE(a.is(b));
  EXPECT_EQ(a.size(), 1u);
  Value shared = Value::list();
  // A passed list is appended to and returned itself.
  EXPECT_TRUE(coco.make_ann_images(1, "a.png", ints({1, 1}), shared).is(shared));
  coco.make_ann_images(2, "b.png", ints({1, 1}), shared);
  EXPECT_EQ(shared[1]["id"], Value(2));

  // A failing call leaves the list as it was.
  EXPECT_THROW(coco.make_ann_images(3, 5, ints({1, 1}), shared), TypeError);
  // A one-element size fails on im_size[1] with IndexError.
  EXPECT_THROW(coco.make_ann_images(3, "c.png", ints({1}), shared), IndexError);
  // "wide" is text but not a decimal integer, so it is ValueError rather than TypeError.
  EXPECT_THROW(coco.make_ann_images(3, "c.png", Value::list({1, "wide"}), shared), ValueError);
  // A list cannot be taken as an integer at all: TypeError.
  EXPECT_THROW(coco.make_ann_images(3, "c.png", Value::list({1, Value::list()}), shared), TypeError);
  // "3.5" is not an integer text even though it reads as a number.
  EXPECT_THROW(coco.make_ann_images("3.5", "c.png", ints({1, 1}), shared), ValueError);
  // None of the five failing calls added a record.
  EXPECT_EQ(shared.size(), 2u);
}

TEST(CocoRecords, Annotations) {
  const CocoUtils coco;
  // Column-major the pixels read 0,0 | 1,1 | 1,0, so the runs are 2 zeros, 3 ones, 1 zero: counts
  // [2, 3, 1] and area 3.
  const cv::Mat mask = mask_of(2, 3, {0, 1, 1, 0, 1, 0});
  Value bbox = Value::tuple({"any", "form"});
  // ann_id 0 becomes "id" 1.
  Value list = coco.make_annotations(mask, bbox, 0, 4, 2);
  const Value& rec = list[0];
  EXPECT_EQ(json_dumps(rec),
            R"({"segmentation": {"counts": [2, 3, 1], "size": [2, 3]}, "iscrowd": 0, "image_id": 4, )"
            R"("category_id": 2, "id": 1, "bbox": ["any", "form"], "area": 3})");
  // bbox is stored as given, in any form, and is the same object.
  EXPECT_TRUE(rec["bbox"].is(bbox));

  Value shared = Value::list();
  // "4" is read as 4, 2.9 truncates to 2, and each keypoint truncates (10.7 to 10).
  coco.make_annotations(mask, Value(), 2.7, "4", 2.9, Value::tuple({10.7, 20.2, 2}), shared);
  EXPECT_EQ(shared[0]["id"], Value(3));  // 2.7 + 1 = 3.7, then truncated
  EXPECT_EQ(shared[0]["image_id"], Value(4));
  EXPECT_EQ(shared[0]["category_id"], Value(2));
  EXPECT_EQ(shared[0]["keypoints"], ints({10, 20, 2}));
  // keypoints is the last key when present.
  EXPECT_EQ(shared[0].as_dict().keys().back(), Value("keypoints"));

  // An all-zero 4 x 5 mask is one run of 20 zeros, area 0.
  const Value zero = coco.make_annotations(cv::Mat::zeros(4, 5, CV_8U), Value(), 0, 1, 1)[0];
  EXPECT_EQ(zero["area"], Value(0));
  EXPECT_EQ(zero["segmentation"]["counts"], ints({20}));

  // Failures leave the list as it was.
  EXPECT_THROW(coco.make_annotations(cv::Mat(), Value(), 0, 1, 1, Value(), shared), ValueError);
  // make_annotations wants 8-bit masks, although binary_mask_to_rle itself accepts float masks.
  EXPECT_THROW(coco.make_annotations(cv::Mat::zeros(2, 2, CV_32F), Value(), 0, 1, 1, Value(), shared),
               ValueError);
  // Three channels are rejected.
  EXPECT_THROW(coco.make_annotations(cv::Mat::zeros(2, 2, CV_8UC3), Value(), 0, 1, 1, Value(), shared),
               ValueError);
  // TypeError, not ValueError: ann_id + 1 is computed on the Value before conversion, and text
  // plus a number fails.
  EXPECT_THROW(coco.make_annotations(mask, Value(), "x", 1, 1, Value(), shared), TypeError);
  // "one" is text that is not an integer: ValueError.
  EXPECT_THROW(coco.make_annotations(mask, Value(), 0, "one", 1, Value(), shared), ValueError);
  // A keypoint that is a list cannot become an integer.
  EXPECT_THROW(coco.make_annotations(mask, Value(), 0, 1, 1, Value::list({ints({1, 2, 2})}), shared),
               TypeError);
  // Only the record from the earlier successful call remains.
  EXPECT_EQ(shared.size(), 1u);
}

// ---- run-length masks -------------------------------------------------------------------

TEST(CocoMasks, BinaryMaskToRle) {
  const CocoUtils coco;
  // One mask with its expected counts and [rows, cols] size.
  struct Case {
    cv::Mat mask;
    Value counts;
    Value size;
  };
  // A 16-bit mask whose first value is 2: no leading 0, then runs of 1 and 13 over the 14 pixels.
  cv::Mat wide(2, 7, CV_16U, cv::Scalar(0));
  wide.at<std::uint16_t>(0, 0) = 2;
  // For mask_of(3, 2, {1,0,1,0,0,1}), columns read 1,1,0 then 0,0,1, giving leading 0 and runs 2,
  // 3, 1. An empty 0 x 4 mask gives no counts.
  const Case cases[] = {
      {cv::Mat::zeros(2, 3, CV_8U), ints({6}), ints({2, 3})},
      {cv::Mat::ones(2, 3, CV_8U), ints({0, 6}), ints({2, 3})},
      {mask_of(3, 2, {1, 0, 1, 0, 0, 1}), ints({0, 2, 3, 1}), ints({3, 2})},
      {mask_of(2, 2, {0, 1, 1, 1}), ints({1, 3}), ints({2, 2})},
      {cv::Mat(0, 4, CV_8U), ints({}), ints({0, 4})},
      {cv::Mat::ones(2, 3, CV_32F), ints({0, 6}), ints({2, 3})},
      {wide, ints({1, 13}), ints({2, 7})},  // a first value other than 1 gets no 0 in front
  };
  for (const auto& c : cases) {
    const Value rle = coco.binary_mask_to_rle(c.mask);
    EXPECT_EQ(rle.as_dict().keys(), (std::vector<Value>{"counts", "size"}));
    // The mask is printed on failure to show which case broke.
    EXPECT_EQ(rle["counts"], c.counts) << Value(c.mask).repr();
    EXPECT_EQ(rle["size"], c.size);
  }
  const cv::Mat m = mask_of(2, 2, {0, 1, 1, 1});
  const Value first = coco.binary_mask_to_rle(m), second = coco.binary_mask_to_rle(m);
  EXPECT_EQ(first, second);
  // Each call builds a new result, equal but not the same object.
  EXPECT_FALSE(first.is(second));
  EXPECT_THROW(coco.binary_mask_to_rle(cv::Mat::zeros(2, 2, CV_8UC3)), ValueError);
  EXPECT_THROW(coco.binary_mask_to_rle(cv::Mat()), ValueError);
}

TEST(CocoMasks, SegmToMaskRoundTripsRandomMasks) {
  const CocoUtils coco;
  // Fixed seed, so the hundred masks are the same on every run.
  std::mt19937 rng(5);
  for (int iter = 0; iter < 100; ++iter) {
    // Heights and widths from 1 to 30, including single-row and single-column masks.
    const int h = 1 + static_cast<int>(rng() % 30), w = 1 + static_cast<int>(rng() % 30);
    cv::Mat m(h, w, CV_8U);
    // The upper bound is exclusive, so pixels are 0 or 1.
    cv::randu(m, 0, 2);
    // Every third mask gets a filled disc, adding long runs to the noise.
    if (iter % 3 == 0) cv::circle(m, {w / 2, h / 2}, w / 3, cv::Scalar(1), cv::FILLED);
    // An uncompressed RLE decodes back to the same pixels.
    const cv::Mat back = coco.segmToMask(coco.binary_mask_to_rle(m), h, w);
    ASSERT_TRUE(same_pixels(back, m)) << iter;
    // The compressed record decodes to the same pixels.
    const Value compressed = coco.segmToRLE(coco.binary_mask_to_rle(m), h, w);
    // Compression turns the count list into text.
    EXPECT_TRUE(compressed["counts"].is_str());
    EXPECT_TRUE(same_pixels(coco.segmToMask(compressed, h, w), m));
  }
}

TEST(CocoMasks, SegmToRleForms) {
  const CocoUtils coco;
  // Two overlapping boxes: the union.
  Value polys = Value::list({Value::list({0, 0, 4, 0, 4, 3, 0, 3}), Value::list({2, 1, 6, 1, 6, 5, 2, 5})});
  cv::Mat expected = cv::Mat::zeros(6, 7, CV_8U);
  expected(cv::Rect(0, 0, 4, 3)).setTo(1);
  expected(cv::Rect(2, 1, 4, 4)).setTo(1);
  const Value merged = coco.segmToRLE(polys, 6, 7);
  // Size is [h, w] as passed.
  EXPECT_EQ(merged["size"], ints({6, 7}));
  EXPECT_TRUE(same_pixels(coco.segmToMask(polys, 6, 7), expected));
  // An empty polygon list gives an all-zero h x w mask.
  EXPECT_TRUE(same_pixels(coco.segmToMask(Value::list(), 3, 4), cv::Mat::zeros(3, 4, CV_8U)));

  // A compressed record comes back itself; an uncompressed one keeps its size.
  EXPECT_TRUE(coco.segmToRLE(merged, 1, 1).is(merged));
  const Value uncompressed = Value::dict({{"counts", ints({1, 2, 3})}, {"size", ints({2, 3})}});
  // An uncompressed record keeps its own size [2, 3]; the 50 x 50 is ignored.
  EXPECT_EQ(coco.segmToRLE(uncompressed, 50, 50)["size"], ints({2, 3}));
  // cv::Size is (width, height), so 2 rows by 3 columns reads (3, 2).
  EXPECT_EQ(coco.segmToMask(uncompressed, 50, 50).size(), cv::Size(3, 2));

  // A tuple is not treated as a polygon list.
  EXPECT_THROW(coco.segmToRLE(Value::tuple({Value::list({0, 0, 1, 0, 1, 1})}), 4, 4), TypeError);
  EXPECT_THROW(coco.segmToRLE(Value::dict({{"size", ints({2, 2})}}), 2, 2), KeyError);
  const Value odd = Value::dict({{"counts", 7}, {"size", ints({2, 2})}});
  // Counts that are neither a list nor text are passed through untouched; the failure only comes
  // when decoding.
  EXPECT_TRUE(coco.segmToRLE(odd, 2, 2).is(odd));
  EXPECT_THROW(coco.segmToMask(odd, 2, 2), TypeError);
  // Text that the codec rejects gives ValueError.
  EXPECT_THROW(coco.segmToMask(Value::dict({{"counts", "zz"}, {"size", ints({2, 2})}}), 2, 2), ValueError);
  // One run of 5 does not cover the 4 pixels of a 2 x 2 mask.
  EXPECT_THROW(coco.segmToMask(Value::dict({{"counts", ints({5})}, {"size", ints({2, 2})}}), 2, 2),
               ValueError);
}

// ---- loaded files --------------------------------------------------------------------------

class CocoFile : public ::testing::Test {
 protected:
  // Joins a relative name onto the temporary folder.
  std::string path(const std::string& rel) const { return scratch_ / rel; }

  // Two images (ids 7 and 3, 8 x 6 pixels) and three annotations, saved
  // and loaded again.
  void write_dataset() {
    const CocoUtils maker;
    fs::create_directories(path("images"));
    // Written as BGR (10,20,30), so the loaded RGB pixel is (30,20,10).
    cv::Mat colour(6, 8, CV_8UC3, cv::Scalar(10, 20, 30));  // BGR on file
    cv::imwrite(path("images/a.png"), colour);
    // A single-channel image, read back as three equal channels.
    cv::imwrite(path("images/b.png"), cv::Mat(6, 8, CV_8U, cv::Scalar(90)));
    // Image ids 7 then 3, so an id differs from its position.
    Value images = maker.make_ann_images(7, "images/a.png", ints({8, 6}));
    maker.make_ann_images(3, "images/b.png", ints({8, 6}), images);
    // Only "box" has keypoint names and a skeleton linking keypoints 1 and 2.
    Value cats = maker.make_ann_categories(Value::list({"box", "can"}),
                                           Value::list({Value::list({"p", "q"}), Value::list()}),
                                           Value::list({Value::list({ints({1, 2})}), Value::list()}));
    cv::Mat m = cv::Mat::zeros(6, 8, CV_8U);
    m(cv::Rect(1, 1, 3, 2)).setTo(1);
    Value anns = Value::list();
    // Three annotations with ids 1 to 3, on images 7, 3 and 7, each with two keypoint triples.
    maker.make_annotations(m, ints({1, 1, 3, 2}), 0, 7, 1, ints({1, 1, 2, 3, 2, 1}), anns);
    maker.make_annotations(m, ints({0, 0, 2, 2}), 1, 3, 2, ints({4, 4, 2, 5, 5, 0}), anns);
    maker.make_annotations(m, ints({2, 2, 2, 2}), 2, 7, 1, ints({6, 2, 1, 7, 4, 1}), anns);
    // save prints a line; capturing keeps it out of the test output.
    capture_stdout([&] { maker.save(path("coco.json"), images, anns, cats); });
  }

  mylo::testing::TempDir scratch_;
};

TEST_F(CocoFile, GetImPath) {
  mylo::testing::TempDir d;
  // Duplicate id 7, a text id "9", an absolute file name and a record without file_name.
  const std::string ann =
      d.write("c.json", R"({"images": [{"id": 7, "file_name": "a.png"}, {"id": 7, "file_name": "b.png"},)"
                        R"( {"id": "9", "file_name": "s.png"}, {"id": 4, "file_name": "/abs/c.png"},)"
                        R"( {"id": 5}], "annotations": [], "categories": []})");
  const CocoUtils coco(ann);
  EXPECT_EQ(coco.get_im_path(7, "imgs"), "imgs/a.png");  // the first of two
  // A trailing separator in the folder does not double it.
  EXPECT_EQ(coco.get_im_path(7, "imgs/"), "imgs/a.png");
  // 7.0 equals the id 7, and an empty folder leaves the bare name.
  EXPECT_EQ(coco.get_im_path(7.0, ""), "a.png");
  EXPECT_EQ(coco.get_im_path("9", "x"), "x/s.png");
  // An absolute file name discards the folder.
  EXPECT_EQ(coco.get_im_path(4, "imgs"), "/abs/c.png");
  EXPECT_THROW(coco.get_im_path(9, "x"), ValueError);  // a string never equals a number
  // Id 5 is found, but its record has no file_name.
  EXPECT_THROW(coco.get_im_path(5, "x"), KeyError);
  // An object made without a file has no id list.
  EXPECT_THROW(CocoUtils().get_im_path(7, "x"), AttributeError);
}

TEST_F(CocoFile, GetImFromInd) {
  write_dataset();
  const CocoUtils coco(path("coco.json"));
  cv::Mat rgb;
  const std::string out = capture_stdout([&] { rgb = coco.get_im_from_ind(7, path("images")); });
  // get_im_from_ind prints the path as one line.
  EXPECT_EQ(out, path("images/a.png") + "\n");
  ASSERT_EQ(rgb.type(), CV_8UC3);
  EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));  // the file's red first
  cv::Mat g;
  capture_stdout([&] { g = coco.get_im_from_ind(3, path("images")); });
  // The grayscale file comes back with three equal channels.
  EXPECT_EQ(g.at<cv::Vec3b>(2, 2), cv::Vec3b(90, 90, 90));

  // A missing file: the path is printed, then the call fails.
  std::string printed;
  // The path is printed before the read fails; the exception passes through the capture.
  EXPECT_THROW(printed = capture_stdout([&] { coco.get_im_from_ind(3, path("nowhere")); }), TypeError);
  // An unknown id fails in the lookup, before any read.
  EXPECT_THROW(coco.get_im_from_ind(11, path("images")), ValueError);
}

// A derived class that keeps its images elsewhere.
class FlatCoco : public CocoUtils {
 public:
  using CocoUtils::CocoUtils;
  // Ignores the file names in the records and picks by id alone.
  std::string get_im_path(const Value& image_id, const std::string& im_dir) const override {
    return im_dir + "/images/" + (image_id == Value(7) ? "a.png" : "b.png");
  }
};

TEST_F(CocoFile, GetImFromIndUsesTheOverride) {
  write_dataset();
  const FlatCoco coco(path("coco.json"));
  cv::Mat rgb;
  // Id 3 resolves to b.png through the override, as the printed path shows.
  const std::string out = capture_stdout([&] { rgb = coco.get_im_from_ind(3, scratch_.path()); });
  EXPECT_EQ(out, scratch_.path() + "/images/b.png\n");
}

TEST_F(CocoFile, GetInstanceFromInd) {
  write_dataset();
  const CocoUtils coco(path("coco.json"));
  // -1 counts from the end, giving the third annotation.
  const Value last = coco.get_instance_from_ind(-1);
  EXPECT_EQ(last.as_dict().keys(),
            (std::vector<Value>{"image_id", "segmentation", "bbox", "keypoints", "category_id"}));
  EXPECT_EQ(last["bbox"], ints({2, 2, 2, 2}));
  // Values in the result are the very objects of the loaded annotation.
  EXPECT_TRUE(last["segmentation"].is(coco.annotation_dict_list()[2]["segmentation"]));
  // With three annotations, 3 and -4 are both out of range.
  EXPECT_THROW(coco.get_instance_from_ind(3), IndexError);
  EXPECT_THROW(coco.get_instance_from_ind(-4), IndexError);

  const CocoUtils empty;
  // A file path makes the lookup work on an object that read no file.
  EXPECT_EQ(empty.get_instance_from_ind(0, path("coco.json"))["image_id"], Value(7));
  EXPECT_THROW(empty.get_instance_from_ind(0), AttributeError);
  mylo::testing::TempDir d;
  // The file has no "annotations" list.
  EXPECT_THROW(empty.get_instance_from_ind(0, d.write("x.json", "{\"images\": []}")), KeyError);
  // A missing file fails inside the JSON reader.
  EXPECT_THROW(empty.get_instance_from_ind(0, d / "missing.json"), AssertionError);
  // Annotations written without keypoints cannot be looked up this way.
  const std::string no_kp = d.write(
      "k.json", R"({"annotations": [{"segmentation": [], "bbox": [], "image_id": 1, "category_id": 1}]})");
  // The record lacks "keypoints", even though the output could do without it.
  EXPECT_THROW(empty.get_instance_from_ind(0, no_kp), KeyError);
}

// ---- save ------------------------------------------------------------------------------------

TEST_F(CocoFile, SaveRoundTripWithDefaults) {
  write_dataset();
  // Runs from the scratch folder, so relative names land there.
  mylo::testing::ChangeDir cd(scratch_.path());
  const std::string before = read_file(path("coco.json"));
  // Loaded through a relative path.
  const CocoUtils coco("coco.json");
  // No lists given, so the loaded fields are written with default info and licences.
  const std::string out = capture_stdout([&] { coco.save("again.json"); });
  EXPECT_EQ(out, "++++++++++ again.json saved\n");
  const std::string text = read_file(path("again.json"));
  // The JSON is written without a final newline.
  EXPECT_NE(text.back(), '\n');
  const Value doc = json_parse(text);
  // Info and licence members come first, then the three lists.
  EXPECT_EQ(doc.as_dict().keys(),
            (std::vector<Value>{"info", "licenses", "images", "categories", "annotations"}));
  EXPECT_EQ(doc["images"], coco.image_dict_list());
  EXPECT_EQ(doc["categories"], coco.categories());
  EXPECT_EQ(doc["annotations"], coco.annotation_dict_list());
  const Value& info = doc["info"];
  EXPECT_EQ(info.as_dict().keys(),
            (std::vector<Value>{"description", "url", "version", "year", "contributor", "data_create"}));
  EXPECT_EQ(info["description"], Value("ARBO Dataset"));
  EXPECT_EQ(info["version"], Value("1.0"));
  const tramble::Tramble tr;
  EXPECT_TRUE(info["year"].is_int());
  EXPECT_EQ(info["year"], Value(std::stoll(tr.get_current_time_str("%Y"))));
  EXPECT_EQ(info["data_create"], Value(tr.get_current_time_str("%Y/%m/%d")));
  // The default licence shares the info url.
  EXPECT_EQ(json_dumps(doc["licenses"]),
            "[{\"url\": " + json_dumps(info["url"]) + ", \"id\": \"1\", \"name\": \"Atribution license\"}]");
  EXPECT_EQ(doc["images"][0]["license"], Value(1));
  EXPECT_EQ(doc["images"][0]["flickr_url"], info["url"]);
  // Everything from "images" on matches the first file, so the lists round-trip unchanged.
  EXPECT_EQ(text.substr(text.find("\"images\"")), before.substr(before.find("\"images\"")));
}

TEST_F(CocoFile, SaveFragmentsAndFolders) {
  mylo::testing::ChangeDir cd(scratch_.path());
  const CocoUtils coco;
  capture_stdout([&] {
    // The empty licence dict adds nothing, and the info dict's member goes straight to the top
    // level.
    coco.save("bare.json", Value::list(), Value::list(), Value::list(), Value::dict({{"note", 1}}),
              Value::dict());
  });
  EXPECT_EQ(read_file(path("bare.json")),
            R"({"note": 1, "images": [], "categories": [], "annotations": []})");
  // Fragments that name a list are overwritten in place.
  capture_stdout([&] {
    // "annotations" from ann_info keeps first place but takes the annotation list, because later
    // sets replace values in place.
    coco.save("a/b/c.json", ints({1}), ints({2}), ints({3}), Value::dict({{"annotations", 0}, {"info", 0}}),
              Value::dict({{"licenses", Value::list()}}));
  });
  EXPECT_EQ(read_file(path("a/b/c.json")),
            R"({"annotations": [2], "info": 0, "licenses": [], "images": [1], "categories": [3]})");
  const std::string out =
      capture_stdout([&] { coco.save(path("a/d.json"), Value::list(), Value::list(), Value::list()); });
  EXPECT_EQ(out, "++++++++++ " + path("a/d.json") + " saved\n");

  // Nothing is touched when a list is missing or a value has no JSON form.
  EXPECT_THROW(coco.save("x/y.json", Value(), Value::list(), Value::list()), AttributeError);
  EXPECT_FALSE(fs::exists(path("x")));
  const std::string kept = read_file(path("bare.json"));
  std::string printed;
  EXPECT_THROW(printed = capture_stdout([&] {
                 // A Mat in a list has no JSON form; the existing file stays as it was because the
                 // text is built first.
                 coco.save("bare.json", Value::list({cv::Mat(cv::Mat::zeros(2, 2, CV_8U))}), Value::list(),
                           Value::list());
               }),
               TypeError);
  EXPECT_EQ(read_file(path("bare.json")), kept);
  // The parent "bare.json" is a file, so the folder cannot be made.
  EXPECT_THROW(coco.save("bare.json/z.json", Value::list(), Value::list(), Value::list()), OSError);
}

// ---- instance view ----------------------------------------------------------------------------

class CocoView : public ::testing::Test {
 protected:
  // A flat grey 40 x 30 image, so any drawing shows up.
  CocoView() : rgb_(30, 40, CV_8UC3, cv::Scalar(100, 100, 100)) {}
  // Also checks that the input is never changed and that a new buffer is returned.
  cv::Mat draw(const Value& instance, const Value& categories) const {
    const cv::Mat before = rgb_.clone();
    cv::Mat out = coco_.visualize_instance(rgb_, instance, categories);
    EXPECT_TRUE(same_pixels(rgb_, before));  // the input is never changed
    EXPECT_NE(out.data, rgb_.data);
    return out;
  }
  // Only the first category's skeleton is used; the second category is there to show it is
  // ignored.
  Value skeleton_cats(Value links) const {
    return Value::list({Value::dict({{"skeleton", links}}), Value::dict({{"skeleton", Value::list()}})});
  }
  const CocoUtils coco_;
  cv::Mat rgb_;
};

TEST_F(CocoView, NothingToDraw) {
  // A record with no segmentation, box or keypoints leaves the pixels untouched.
  EXPECT_TRUE(same_pixels(draw(Value::dict({{"image_id", 1}}), Value::list()), rgb_));
}

TEST_F(CocoView, SegmentationTint) {
  cv::Mat m = cv::Mat::zeros(30, 40, CV_8U);
  m(cv::Rect(5, 5, 10, 10)).setTo(1);
  // A white pixel inside the mask shows the tint's cap near the top of the range.
  rgb_.at<cv::Vec3b>(6, 6) = cv::Vec3b(255, 255, 255);
  const Value rec = Value::dict({{"segmentation", coco_.binary_mask_to_rle(m)}});
  const cv::Mat out = draw(rec, Value::list());
  // 100 x 0.7 = 70 in each channel, and the second channel gets 70 + 75 = 145.
  EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b(70, 145, 70));
  // 255 x 0.7 = 178.5 becomes 178, and 178 + 75 = 253.
  EXPECT_EQ(out.at<cv::Vec3b>(6, 6), cv::Vec3b(178, 253, 178));
  EXPECT_EQ(out.at<cv::Vec3b>(4, 5), cv::Vec3b(100, 100, 100));
  // A mask of another size than the image cannot be laid on it.
  const Value small = Value::dict({{"segmentation", coco_.binary_mask_to_rle(cv::Mat::ones(3, 3, CV_8U))}});
  EXPECT_THROW(draw(small, Value::list()), IndexError);
}

TEST_F(CocoView, BoxCornersTruncatedOneByOne) {
  // Each value is truncated before the corner sum: (10, 20) and (10 + 30, 20 + 40) = (40, 60).
  // Truncating 10.7 + 30.9 instead would give 41.
  const cv::Mat out = draw(Value::dict({{"bbox", Value::list({10.7, 20.2, 30.9, 40.5})}}), Value::list());
  cv::Mat expected = rgb_.clone();
  // Green in RGB order, thickness 2.
  cv::rectangle(expected, {10, 20}, {40, 60}, cv::Scalar(0, 255, 0), 2);
  EXPECT_TRUE(same_pixels(out, expected));
  EXPECT_THROW(draw(Value::dict({{"bbox", ints({1, 2, 3})}}), Value::list()), ValueError);
}

TEST_F(CocoView, KeypointsAndSkeleton) {
  // Seven numbers: two triples; the third keypoint is invisible; the record's
  // category is ignored, the first category's skeleton is drawn.
  const Value rec = Value::dict({{"keypoints", ints({5, 5, 2, 25, 15, 1, 9})}, {"category_id", 2}});
  cv::Mat expected = rgb_.clone();
  // Red in RGB order, tilted crosses of size 5.
  cv::drawMarker(expected, {5, 5}, cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS, 5, 2);
  cv::drawMarker(expected, {25, 15}, cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS, 5, 2);
  cv::line(expected, {5, 5}, {25, 15}, cv::Scalar(0, 0, 255), 2);
  EXPECT_TRUE(same_pixels(draw(rec, skeleton_cats(Value::list({ints({1, 2})}))), expected));

  // The second keypoint has visibility 0: it gets no cross, and both links through it are skipped.
  const Value hidden = Value::dict({{"keypoints", ints({5, 5, 2, 25, 15, 0, 9, 9, 1})}});
  cv::Mat markers_only = rgb_.clone();
  cv::drawMarker(markers_only, {5, 5}, cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS, 5, 2);
  cv::drawMarker(markers_only, {9, 9}, cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS, 5, 2);
  EXPECT_TRUE(
      same_pixels(draw(hidden, skeleton_cats(Value::list({ints({1, 2}), ints({2, 3})}))), markers_only));

  EXPECT_THROW(draw(rec, skeleton_cats(Value::list({ints({1, 3})}))), IndexError);  // only two keypoints
  EXPECT_THROW(draw(rec, skeleton_cats(Value::list({ints({0, 1})}))), IndexError);  // numbers count from 1
  // A negative keypoint number is rejected rather than counted from the end.
  EXPECT_THROW(draw(rec, skeleton_cats(Value::list({ints({-1, 1})}))), IndexError);
  // No categories at all: there is no first category.
  EXPECT_THROW(draw(rec, Value::list()), IndexError);
  // The first category has no "skeleton".
  EXPECT_THROW(draw(rec, Value::list({Value::dict()})), KeyError);
  EXPECT_THROW(coco_.visualize_instance(rgb_, rec), AttributeError);  // no categories of its own
}

// ---- browser --------------------------------------------------------------------------------

class CocoBrowser : public CocoFile {
 protected:
  // Installs the scripted window backend for the test, and TearDown puts back the previous one.
  void SetUp() override { previous_windows_ = tramble::set_image_windows(windows_); }
  void TearDown() override { tramble::set_image_windows(previous_windows_); }
  // Each step prints "ann_ind: i" and then the image path; annotation 1 belongs to image 3
  // (b.png), the others to image 7 (a.png).
  std::string lines_for(std::initializer_list<int> indexes) const {
    std::string s;
    for (int i : indexes)
      s += "ann_ind: " + std::to_string(i) + "\n" + scratch_.path() + "/images/" + (i == 1 ? "b" : "a") +
           ".png\n";
    return s;
  }
  std::shared_ptr<tramble::ScriptedWindows> windows_ = std::make_shared<tramble::ScriptedWindows>();
  std::shared_ptr<tramble::ImageWindows> previous_windows_;
  mylo::testing::ExitTrap exit_trap_;  // ending the process throws ExitCalled
};

TEST_F(CocoBrowser, ForwardPastTheEnd) {
  write_dataset();
  const CocoUtils coco(path("coco.json"));
  // 'n', space and 'x' are all ordinary keys, so each moves forward.
  for (int key : {int{'n'}, 32, int{'x'}}) windows_->push_key(key);
  const std::string out = capture_stdout([&] { coco.show(path("images")); });
  // After the third annotation the index reaches 3; it is printed, then the lookup fails and the
  // loop ends with "out of range".
  EXPECT_EQ(out, lines_for({0, 1, 2}) + "ann_ind: 3\nout of range\n");
  const auto windows = windows_->windows();
  ASSERT_EQ(windows.count("coco_viewer"), 1u);
  const auto& w = windows.at("coco_viewer");
  EXPECT_EQ(w.flags, cv::WINDOW_NORMAL);
  EXPECT_EQ(w.width, 1080);
  EXPECT_EQ(w.height, 720);
  // Three pictures were shown before the failing fourth step.
  EXPECT_EQ(w.shows, 3);
  // The last picture: annotation 2 drawn on image a, shown in BGR order.
  cv::Mat rgb;
  capture_stdout([&] { rgb = coco.get_im_from_ind(7, path("images")); });
  cv::Mat bgr;
  // The window receives BGR, so the expected RGB drawing is converted.
  cv::cvtColor(coco.visualize_instance(rgb, coco.annotation_dict_list()[2]), bgr, cv::COLOR_RGB2BGR);
  EXPECT_TRUE(same_pixels(w.image, bgr));
  const auto calls = windows_->calls();
  EXPECT_EQ(calls.front(), "named_window coco_viewer " + std::to_string(cv::WINDOW_NORMAL));
  EXPECT_EQ(calls[1], "resize_window coco_viewer 1080 720");
  // The last call is the wait after the third picture; the failing step shows nothing.
  EXPECT_EQ(calls.back(), "wait_key 0");
}

TEST_F(CocoBrowser, BackspaceStopsAtTheFirst) {
  write_dataset();
  const CocoUtils coco(path("coco.json"));
  // Backspace at the first annotation stays there: the order is 0, 0, 1, 0, 1, 2, then 3 fails.
  for (int key : {8, int{'n'}, 8, int{'n'}, int{'n'}, int{'n'}}) windows_->push_key(key);
  const std::string out = capture_stdout([&] { coco.show(path("images"), "view", {300, 200}); });
  EXPECT_EQ(out, lines_for({0, 0, 1, 0, 1, 2}) + "ann_ind: 3\nout of range\n");
  // The first member of im_size is the width.
  EXPECT_EQ(windows_->windows().at("view").width, 300);
}

TEST_F(CocoBrowser, EscapeEndsTheProcess) {
  write_dataset();
  const CocoUtils coco(path("coco.json"));
  // One step forward, then Escape (27).
  for (int key : {int{'n'}, 27}) windows_->push_key(key);
  ::testing::internal::CaptureStdout();
  try {
    coco.show(path("images"));
    ADD_FAILURE() << "show returned";
  } catch (const mylo::testing::ExitCalled& e) {
    // The browser ends the process with code 0.
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), lines_for({0, 1}));  // no "out of range"
  // Both pictures were shown before Escape.
  EXPECT_EQ(windows_->windows().at("coco_viewer").shows, 2);
}

TEST_F(CocoBrowser, ErrorsEndTheBrowsing) {
  write_dataset();
  // Without b.png the second step cannot read its image.
  fs::remove(path("images/b.png"));
  const CocoUtils coco(path("coco.json"));
  windows_->push_key('n');
  // A read error ends the browsing with the same "out of range" message.
  EXPECT_EQ(capture_stdout([&] { coco.show(path("images")); }),
            lines_for({0, 1}) + "out of range\n");  // image b is missing
  // An object without a file fails on its annotation list inside the loop and reports it the same
  // way.
  EXPECT_EQ(capture_stdout([] { CocoUtils().show("."); }), "ann_ind: 0\nout of range\n");
}

}  // namespace
}  // namespace mylo::polket
