/*
 * Implements the detection video writer's print-only hooks and its bracketed run, and the
 * renamer's per-image step, which moves every file of the current image into new_dir.
 */
#include "mylo/basic/sarnet/seqtools.hpp"

#include <iostream>

#include "mylo/basic/sarnet/internal/options.hpp"

namespace mylo::sarnet {

void BasSeqImDetectVideoWriter::init_vid(const Value&) { std::cout << "initializing videos ...\n"; }

void BasSeqImDetectVideoWriter::release_vid(const Value&) { std::cout << "releasing videos ...\n"; }

void BasSeqImDetectVideoWriter::run() {
  init_vid();
  BasSeqImDetectObj::run();
  release_vid();
}

void BasSeqImRename::process_single() {
  BasSeqImObj::process_single();
  // Both options are read before the loop, so a missing one throws before any file of this image
  // is moved.
  const std::string root = internal::text_option(args, "root_dir");
  const std::string new_dir = internal::text_option(args, "new_dir");
  for (const std::string& p : rgbd_path) {
    std::cout << "moving " << p << " to " << new_dir << " ..." << std::endl;
    move_file(p, root, new_dir);
  }
}

}  // namespace mylo::sarnet
