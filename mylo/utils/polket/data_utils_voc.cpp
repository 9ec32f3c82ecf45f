// DataUtils: Pascal VOC annotation files (writing, reading, editing,
// drawing) and the VOC split lists.
#include <dirent.h>
#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/polket/voc_annotation.hpp"
#include "mylo/utils/tramble/values/file_text.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::polket {

namespace {

// Position of the first entry of `seq` equal to `v`, or -1.
std::int64_t index_of(const Value& seq, const Value& v) {
  // Linear scan over a list or tuple; a name listed twice maps by its first position.
  const std::vector<Value>& items = seq.items();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == v) return static_cast<std::int64_t>(i);
  return -1;
}

// A drawing coordinate, which OpenCV takes as an int.
int pixel(std::int64_t v) {
  // Checked before narrowing, so an out-of-range coordinate throws instead of wrapping.
  if (v < INT_MIN || v > INT_MAX)
    throw ValueError(fmt::format("box coordinate {} is out of the drawing range", v));
  return static_cast<int>(v);
}

// Names of the entries of `dir` in the order the file system lists them,
// without those beginning with "."; none when `dir` cannot be listed.
std::vector<std::string> listed_names(const std::string& dir) {
  std::vector<std::string> names;
  // closedir runs as the deleter, so the folder is closed on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return names;
  // readdir gives the file system's own order, unsorted, and a first character of "." skips ".",
  // ".." and hidden names. Folders are listed like files.
  while (const dirent* e = ::readdir(d.get()))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  return names;
}

}  // namespace

// ---- Pascal VOC annotation files ----------------------------------------------

void DataUtils::save_VOC_annotation(const std::string& ann_path, const Value& im_info, const Value& classes,
                                    const Value& boxes) const {
  // The text is built first, so a bad argument throws before any folder is made or any file is
  // written.
  const std::string text = voc_annotation_text(im_info, classes, boxes);
  check_path_text(ann_path);
  // A bare file name has no folder part and is written into the working folder.
  if (std::string folder = path_dirname(ann_path); !folder.empty()) path_makedirs(folder, true);
  write_file_bytes(ann_path, text);
}

Value DataUtils::extract_VOC_annotation(const std::string& ann_path) const {
  // The path goes to the parser too, so its error messages name the file.
  return parse_voc_annotation(read_file_bytes(ann_path), ann_path);
}

void DataUtils::combine_VOC_annotation(const std::string& ann_path, const std::string& ann2_path,
                                       const std::string& out_path) const {
  // Both files are read before anything is written, so out_path may be one of the inputs.
  Value first = extract_VOC_annotation(ann_path);
  Value second = extract_VOC_annotation(ann2_path);
  Value boxes = first["boxes"], classes = first["classes"];
  // Objects of the second file follow those of the first; only the first file's image info is
  // kept.
  for (const Value& b : second["boxes"].items()) boxes.items().push_back(b);
  for (const Value& c : second["classes"].items()) classes.items().push_back(c);
  save_VOC_annotation(out_path, first["im_info"], classes, boxes);
}

void DataUtils::fix_VOC_annotation(const std::string& ann_path, const std::string& new_ann_path,
                                   const Value& classes, const Value& old_classes,
                                   const Value& new_classes) const {
  Value ann = extract_VOC_annotation(ann_path);
  const std::vector<Value>& boxes = ann["boxes"].items();
  const std::vector<Value>& names = ann["classes"].items();
  Value kept_boxes = Value::list(), kept_names = Value::list();
  // Boxes and names are paired up to the shorter list.
  for (std::size_t i = 0; i < std::min(boxes.size(), names.size()); ++i) {
    Value name = names[i];
    // Renaming uses the first matching old name and happens once: "car" mapped to "cat" is not
    // renamed again by a "cat" entry. An old name whose position lies past the end of new_classes
    // throws before anything is saved.
    if (std::int64_t k = index_of(old_classes, name); k >= 0) name = new_classes[k];
    // The filter tests the renamed name, and kept objects stay in file order.
    if (index_of(classes, name) >= 0) {
      kept_boxes.items().push_back(boxes[i]);
      kept_names.items().push_back(name);
    }
  }
  save_VOC_annotation(new_ann_path, ann["im_info"], kept_names, kept_boxes);
}

cv::Mat DataUtils::visualize_VOC_annotation(const std::string& ann_path, const std::optional<cv::Mat>& im,
                                            const std::optional<std::string>& im_path) const {
  // At least one image source must be given.
  MYLO_ASSERT(im || im_path);
  cv::Mat image;
  // An image path takes precedence over `im`.
  if (im_path) {
    check_path_text(*im_path);
    // A missing file is reported as ENOENT before any read is tried.
    if (!path_exists(*im_path)) throw_os_error(ENOENT, *im_path);
    image = read_image_file_on_demand(*im_path);
    if (image.empty()) throw ValueError(fmt::format("cannot read an image from '{}'", *im_path));
  } else {
    image = *im;
  }
  // The annotation is read only after the image source is settled.
  Value ann = extract_VOC_annotation(ann_path);
  if (image.empty()) throw ValueError("no image to draw on: the image is empty");
  // Boxes are drawn on a copy, so the caller's image is unchanged.
  cv::Mat out = image.clone();

  const std::vector<Value>& boxes = ann["boxes"].items();
  const std::vector<Value>& classes = ann["classes"].items();
  for (std::size_t i = 0; i < std::min(boxes.size(), classes.size()); ++i) {
    const Value& box = boxes[i];
    if (box.size() != 4) throw ValueError(fmt::format("a box must hold four values, not {}", box.size()));
    const int xmin = pixel(box[0].as_int()), ymin = pixel(box[1].as_int());
    const int xmax = pixel(box[2].as_int()), ymax = pixel(box[3].as_int());
    // Green in blue-green-red order, two pixels thick.
    cv::rectangle(out, cv::Point(xmin, ymin), cv::Point(xmax, ymax), cv::Scalar(0, 255, 0), 2, cv::LINE_8);
    // An object without a name keeps its box and gets no label.
    if (classes[i].is_str())
      cv::putText(out, classes[i].as_str(), cv::Point(xmin, pixel(std::int64_t{ymin} - 5)),
                  cv::FONT_HERSHEY_COMPLEX, 0.8, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
  }
  return out;
}

// ---- VOC split lists -------------------------------------------------------------

void DataUtils::get_VOC_train_layout(const std::string& voc_root) const {
  // Of every `total` consecutive images, `train_part` go to training,
  // `val_part` to validation and the rest to test.
  constexpr std::size_t train_part = 3, val_part = 1, test_part = 1;
  // total = 5: 3 of every 5 names go to training, 1 to validation, 1 to test.
  constexpr std::size_t total = train_part + val_part + test_part;

  check_path_text(voc_root);
  const std::vector<std::string> names = listed_names(path_join(voc_root, "JPEGImages"));
  std::string train, test, trainval, val;
  for (std::size_t j = 0; j < names.size(); ++j) {
    // Only the last extension is dropped: "c.tar.gz" gives "c.tar"; a name without one stays
    // whole.
    const std::string line = path_splitext(names[j]).first + "\n";
    // For 8 names, positions 0-2 and 5-7 train, 3 validates and 4 tests.
    const std::size_t k = j % total;
    if (k < train_part) {
      train += line;
      trainval += line;
    } else if (k < train_part + val_part) {
      val += line;
      trainval += line;
    } else {
      test += line;
    }
  }

  // All four lists are written whole, each checked before the first is replaced.
  write_files_whole({{path_join(voc_root, "train.txt"), train},
                     {path_join(voc_root, "test.txt"), test},
                     {path_join(voc_root, "trainval.txt"), trainval},
                     {path_join(voc_root, "val.txt"), val}});
}

}  // namespace mylo::polket
