// Image folders: BasSeqIm lists a folder and builds the frames of its
// entries; BasSeqImObj walks it image by image; BasSeqImDetectObj adds a
// detection model.
//
// Image-folder layout: a root folder (option root_dir; empty: the working
// directory), colour patterns (im_suffixes) and depth patterns
// (depth_suffixes), each a text or a list of texts relative to the root; the
// presence of an option decides what is listed. With both, the colour
// pattern i pairs with the depth pattern i, and a colour file's depth file is
// found by the pairing rule (path_pair); a colour file without its depth file
// is no frame. The default patterns "image/*" and "depth/*" read the capture
// folder layout. An optional background folder (bg_dir, below the root)
// holds "rgb.*" and "depth.*".
//
// The search (path_glob, with "**") lists each folder's names in byte order,
// so a folder is walked in the same order on every run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basim.hpp"
#include "mylo/basic/ostrel/detect.hpp"

namespace mylo::ostrel {

// One frame of a folder: [colour], [depth] or [colour, depth].
using ImEntry = std::vector<std::string>;

class MYLO_API BasSeqIm : public BasIm {
 public:
  bool use_rgb = false;    // the configuration has im_suffixes
  bool use_depth = false;  // the configuration has depth_suffixes
  bool has_bg = false;     // the configuration has bg_dir
  std::vector<ImEntry> paths;
  // Number of entries of `paths`; none until the folder was listed.
  std::optional<std::int64_t> num_im;
  // The frame built from the last entry read.
  std::shared_ptr<RGBD> rgbd;

  // Lists the folder into `paths` (see above). A pattern option holding one
  // text is rewritten in `args` as a list holding that text. TypeError for a
  // pattern option that is neither a text nor a list of texts,
  // AttributeError for a missing root_dir when a pattern is searched.
  virtual void get_im_list();
  // Builds the frame of `entry` into `rgbd` through BasIm::get_rgbd (never
  // an override): the colour image (first path) in red-green-blue order, the
  // depth map (last path) unchanged, and the folder's backgrounds searched
  // and read again for this frame. A colour file that cannot be read fails
  // (ValueError) and leaves `rgbd` as it was; a depth file that cannot be
  // read gives no depth.
  virtual void get_rgbd_from_path(const ImEntry& entry);
};

class MYLO_API BasSeqImObj : public virtual BasObj, public BasSeqIm {
 public:
  // The current image of run(): its index (none before the first image), its
  // entry, and the stem and extension (".png"; "" when none) of the entry's
  // first file.
  std::optional<std::int64_t> ind;
  ImEntry rgbd_path;
  std::string filename;
  std::string fileext;

  // BasObj's load step, BasIm's, the folder listing; with the option
  // wait_key true, the image window "viewer" is opened resizable and sized
  // by window_size (height, width). AttributeError without wait_key (after
  // the listing) or, with wait_key true, without window_size.
  void load_params(std::shared_ptr<CFG> args) override;
  // True when the listing holds an image. Otherwise prints
  // "No images in <root_dir>" and, with wait_key false, ends the process
  // with status 1; with wait_key true shows a grey picture, prints the
  // prompt and waits for a key: escape ends the process (status 0), any
  // other key reloads the configuration (so the folder is listed again) and
  // false is returned.
  virtual bool paths_exist();
  // Sets filename and fileext from rgbd_path; false (with a message and the
  // console cleared) when the stem is not in the option `images` or is in
  // the option `ignores`. A list holds a stem equal to one of its entries; a
  // text holds every stem that occurs in it.
  virtual bool process_this();
  // The per-image step: prints "processing single ... ".
  virtual void process_single();
  // Waits until the folder has images, then for each entry: progress lines,
  // process_this(), the frame, process_single().
  virtual void run();
  // Moves each file of the current entry into the folder beside its own
  // whose name ends in "_processed" (created when missing). A file already
  // there is never replaced: OSError naming both paths, and nothing of the
  // entry is moved.
  virtual void move_processed_rgbd();
};

class MYLO_API BasSeqImDetectObj : public BasSeqImObj, public BasDetectObj {
 public:
  // Both bases' steps: the configuration is loaded twice (the folder listed
  // twice), then the model built once.
  void construct(const ObjArgs& a) override;
  // Both bases' reloads: the configuration twice, then the model once.
  void reload_params() override;
};

}  // namespace mylo::ostrel
