// Folder tools that gather over every image and write once the folder is
// done.
//
// SeqAccumulator keeps named accumulators in `acc` and writes the dataset
// summary: the text file "about_this_db" in root_dir, one line
// "<name>:\t<value>\n" per written accumulator in the order the names were
// first inserted into `acc`, and one NPY file "<name>.npy" per written
// accumulator in the folder traindb_dir below root_dir (npy.hpp). Only the
// names in `list_to_write` are written. Values may be integers (decimal;
// NPY "<i8", zero-dimensional), floats (shortest text that reads back, at
// least one fractional digit: "0.0"; NPY "<f8"), booleans (True / False;
// "|b1") and arrays, cv::Mat or NdArray (nested list text "[[1, 2], [3,
// 4]]"; NPY with the array's own element type and shape).
//
// A derived class fills the accumulators in process_single() (the frame is
// in `rgbd`) and adds its own in init_acc(), after the base's
// (acc.as_dict().set("name", value), and the name in list_to_write):
//
//   class Stats : public sarnet::SeqAccumulator {
//     void process_single() override { acc["total"] = acc["total"].as_int() + 1; }
//   };
//
// Seq2VidObj keeps every frame and writes them as one video.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/seqim.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::sarnet {

using omnivel::CFG;
using omnivel::RGBD;

class MYLO_API SeqAccumulator : public ostrel::BasSeqImObj {
 public:
  // Name -> value, in insertion order.
  Value acc = Value::dict();
  // The names written by acc_sum().
  std::vector<std::string> list_to_write;

  // acc = {"mean": 0.0, "std": 0.0, "num_train": 0, "num_test": 0,
  // "total": 0}; list_to_write = those five names.
  virtual void init_acc();
  // Writes the dataset summary (options root_dir and traindb_dir; the
  // folder traindb_dir is created with its parents when missing). Every
  // value is turned into its text and file first: an option that is
  // missing or a value of another kind (TypeError) writes nothing, and the
  // text file and the array files are then written together, each whole.
  virtual void acc_sum();
  // init_acc(), the folder loop, acc_sum().
  void run() override;
};

// Keeps the frame of every image and writes them, when the folder is done,
// as one XVID video "<time string>.avi" in root_dir at vid_fps frames per
// second, of the size of the first frame's colour image.
class MYLO_API Seq2VidObj : public SeqAccumulator {
 public:
  // The frames kept since the last video was written.
  std::vector<std::shared_ptr<RGBD>> rgbds;

  // Keeps the current frame. Prints nothing.
  void process_single() override;
  // Writes the kept frames in blue-green-red order; a frame of another size
  // than the first is resized to it. AttributeError when no frame was kept
  // (or for a missing option), ValueError for a frame without a colour
  // image, OSError naming the path when the video cannot be opened or
  // written whole (a full disk, a file-size limit): then no file is written
  // or changed and the frames stay kept. After writing, the frame list is
  // emptied, so a second run writes only its own frames.
  void acc_sum() override;
};

}  // namespace mylo::sarnet
