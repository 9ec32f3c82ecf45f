/*
 * Implements FileBrowser by taking mu_ around every read or write of its fields, so each getter
 * and snapshot() copies values out under the lock. set_list and open_list build the shared list
 * before locking, then replace paths_, num_im_ and both flags under one lock, so a reader never
 * sees a list paired with another list's count or flags. open_list and step also choose the file
 * viewer's entry through element(), which accepts negative indices counting from the end.
 */
#include "mylo/basic/vistrel/file_browser.hpp"

#include <algorithm>
#include <utility>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {
namespace {

// Element `i` of `v`, a negative index counting from the end.
const Entry& element(const ImageList& v, std::int64_t i) {
  const auto n = static_cast<std::int64_t>(v.size());
  // Example: with n = 3, i = -1 gives k = 2, while i = -4 gives k = -1 and throws IndexError.
  const std::int64_t k = i < 0 ? i + n : i;
  if (k < 0 || k >= n) throw IndexError("list index out of range");
  return v[static_cast<std::size_t>(k)];
}

}  // namespace

FileBrowser::Snapshot FileBrowser::snapshot() const {
  MutexLock lock(mu_);
  // paths_ is handed out as the shared const list, not copied; set_list and open_list replace the
  // pointer and never change a published list in place.
  return Snapshot{data_root_, paths_, use_rgb_, use_depth_, im_ind_, num_im_, rgbd_path_};
}

std::optional<std::string> FileBrowser::data_root() const {
  MutexLock lock(mu_);
  return data_root_;
}

std::shared_ptr<const ImageList> FileBrowser::paths() const {
  MutexLock lock(mu_);
  return paths_;
}

std::optional<std::int64_t> FileBrowser::im_ind() const {
  MutexLock lock(mu_);
  return im_ind_;
}

std::optional<std::int64_t> FileBrowser::num_im() const {
  MutexLock lock(mu_);
  return num_im_;
}

std::optional<Entry> FileBrowser::rgbd_path() const {
  MutexLock lock(mu_);
  return rgbd_path_;
}

void FileBrowser::set_data_root(std::optional<std::string> root) {
  MutexLock lock(mu_);
  data_root_ = std::move(root);
}

void FileBrowser::set_im_ind(std::optional<std::int64_t> ind) {
  MutexLock lock(mu_);
  im_ind_ = ind;
}

void FileBrowser::set_rgbd_path(std::optional<Entry> entry) {
  MutexLock lock(mu_);
  rgbd_path_ = std::move(entry);
}

void FileBrowser::set_list(std::optional<ImageList> paths, std::optional<bool> use_rgb,
                           std::optional<bool> use_depth) {
  std::shared_ptr<const ImageList> list;
  // The list is built before mu_ is taken, so moving the entries into the heap list does not hold
  // the lock.
  if (paths) list = std::make_shared<const ImageList>(std::move(*paths));
  MutexLock lock(mu_);
  // num_im_ is derived from the list being published: none without a list, otherwise its size.
  num_im_ = list ? std::optional<std::int64_t>(static_cast<std::int64_t>(list->size())) : std::nullopt;
  paths_ = std::move(list);
  use_rgb_ = use_rgb;
  use_depth_ = use_depth;
}

std::optional<Entry> FileBrowser::open_list(ImageList paths, bool use_rgb, bool use_depth) {
  auto list = std::make_shared<const ImageList>(std::move(paths));
  const auto n = static_cast<std::int64_t>(list->size());
  MutexLock lock(mu_);
  num_im_ = n;
  paths_ = list;
  use_rgb_ = use_rgb;
  use_depth_ = use_depth;
  // An empty list returns before im_ind_ is read, so an unset index stays unset and rgbd_path_
  // keeps its old value.
  if (n == 0) return std::nullopt;
  if (!im_ind_) im_ind_ = 0;
  // Only the upper end is checked here: 5 on 3 entries returns none and leaves rgbd_path_
  // unchanged; -1 passes and element maps it to 2, while -4 passes and element throws IndexError.
  if (*im_ind_ >= n) return std::nullopt;
  rgbd_path_ = element(*list, *im_ind_);
  return rgbd_path_;
}

std::optional<FileBrowser::Step> FileBrowser::step(bool forward) {
  MutexLock lock(mu_);
  // With no list, step returns none before the index is checked.
  if (!paths_) return std::nullopt;
  if (!im_ind_) throw AttributeError("'BasGUI' object has no attribute 'im_ind'");
  const std::int64_t n = num_im_.value_or(0);
  // Clamped to [0, n - 1]: from 3 forward on 4 entries stays 3, and from 57 back gives 3. With n =
  // 0 the result is -1, and element then throws IndexError.
  im_ind_ = std::min(std::max(*im_ind_ + (forward ? 1 : -1), std::int64_t{0}), n - 1);
  rgbd_path_ = element(*paths_, *im_ind_);
  // im_ind_ and rgbd_path_ are already updated when this check runs, so a missing flag throws
  // after the step has been taken.
  if (!use_rgb_ || !use_depth_) throw AttributeError("'BasGUI' object has no attribute 'use_rgb'");
  return Step{*rgbd_path_, *use_rgb_, *use_depth_, *im_ind_, n};
}

}  // namespace mylo::vistrel
