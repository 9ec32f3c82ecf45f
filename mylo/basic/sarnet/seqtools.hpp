// Two more folder tools.
//
// BasSeqImDetectVideoWriter: the base of tools that run a detector over a
// folder and write the results to videos. run() brackets the folder loop
// with init_vid() and release_vid(); here both only print a line. A derived
// class opens its writers (Tramble::init_vid_writer) in init_vid, detects
// and writes one result frame per image in process_single, and releases its
// writers in release_vid.
//
// BasSeqImRename: moves every file of every image of the folder into the
// folder new_dir, under a name that records its sub-folder below root_dir
// (BasFileManage::move_file): with root_dir "/d", "/d/image/0001.png"
// becomes "<new_dir>/_image_0001.png".
#pragma once

#include "mylo/basic/ostrel/filemanage.hpp"
#include "mylo/basic/ostrel/seqim.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::sarnet {

class MYLO_API BasSeqImDetectVideoWriter : public ostrel::BasSeqImDetectObj {
 public:
  // Print "initializing videos ..." / "releasing videos ..."; `kwargs` is
  // ignored.
  virtual void init_vid(const Value& kwargs = Value());
  virtual void release_vid(const Value& kwargs = Value());
  // init_vid(), the folder loop, release_vid() (not reached when the loop
  // fails).
  void run() override;
};

class MYLO_API BasSeqImRename : public ostrel::BasSeqImObj, public ostrel::BasFileManage {
 public:
  // The base step ("processing single ... "), then for each file of the
  // current image, colour first: "moving <path> to <new_dir> ..." and the
  // move. The options root_dir and new_dir are read before the first move:
  // a missing one moves nothing.
  void process_single() override;
};

}  // namespace mylo::sarnet
