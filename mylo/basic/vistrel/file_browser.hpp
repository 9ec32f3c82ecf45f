// The file browser: the folder open in the file viewer, its image list and
// the entry the file viewer shows. Each field stays "not set yet" until
// first set (errors name it then).
//
// Safe from any thread: one mutex, held only while fields are read or
// written; every operation hands out copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::vistrel {

// The paths of one image entry: [colour], [depth] or [colour, depth].
using Entry = std::vector<std::string>;
using ImageList = std::vector<Entry>;

class MYLO_API FileBrowser {
 public:
  // The fields at one moment.
  struct Snapshot {
    std::optional<std::string> data_root;    // the open folder
    std::shared_ptr<const ImageList> paths;  // the image list; null: none
    std::optional<bool> use_rgb, use_depth;  // what the list was made for
    std::optional<std::int64_t> im_ind;      // the file viewer's entry in the list
    std::optional<std::int64_t> num_im;      // entries in the list
    std::optional<Entry> rgbd_path;          // paths of the file viewer's frame
  };
  // One step through the list (see step()).
  struct Step {
    Entry entry;
    bool use_rgb = false;
    bool use_depth = false;
    std::int64_t im_ind = 0;
    std::int64_t num_im = 0;
  };

  Snapshot snapshot() const MYLO_EXCLUDES(mu_);
  std::optional<std::string> data_root() const MYLO_EXCLUDES(mu_);
  std::shared_ptr<const ImageList> paths() const MYLO_EXCLUDES(mu_);
  std::optional<std::int64_t> im_ind() const MYLO_EXCLUDES(mu_);
  std::optional<std::int64_t> num_im() const MYLO_EXCLUDES(mu_);
  std::optional<Entry> rgbd_path() const MYLO_EXCLUDES(mu_);

  void set_data_root(std::optional<std::string> root) MYLO_EXCLUDES(mu_);
  void set_im_ind(std::optional<std::int64_t> ind) MYLO_EXCLUDES(mu_);
  void set_rgbd_path(std::optional<Entry> entry) MYLO_EXCLUDES(mu_);
  // Publishes an image list with what it was made for; num_im follows the
  // list (none without one).
  void set_list(std::optional<ImageList> paths, std::optional<bool> use_rgb, std::optional<bool> use_depth)
      MYLO_EXCLUDES(mu_);
  // Publishes a fresh listing and, when it holds entries, makes the entry
  // at im_ind (0 when not set yet) the file viewer's and returns it; none
  // when the list is empty or im_ind lies past its end. Both in one step:
  // another listing published meanwhile cannot mix in.
  std::optional<Entry> open_list(ImageList paths, bool use_rgb, bool use_depth) MYLO_EXCLUDES(mu_);
  // One entry back (forward false) or on, clamped at both ends; the entry
  // becomes the file viewer's. None before any list; AttributeError when
  // im_ind, use_rgb or use_depth is not set yet; IndexError on an empty list.
  std::optional<Step> step(bool forward) MYLO_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::optional<std::string> data_root_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const ImageList> paths_ MYLO_GUARDED_BY(mu_);
  std::optional<bool> use_rgb_ MYLO_GUARDED_BY(mu_), use_depth_ MYLO_GUARDED_BY(mu_);
  std::optional<std::int64_t> im_ind_ MYLO_GUARDED_BY(mu_), num_im_ MYLO_GUARDED_BY(mu_);
  std::optional<Entry> rgbd_path_ MYLO_GUARDED_BY(mu_);
};

}  // namespace mylo::vistrel
