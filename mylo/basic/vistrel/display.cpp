/*
 * Implements Display: every shared field is read or written under mu_, the window-thread fields in
 * shown_ are touched without it, and the LM helper is read under lm_mu_. Lists, choices, masks and
 * results are never edited in place; a new object is built and its shared pointer swapped in, so a
 * pointer handed out earlier keeps seeing what it saw. Where an old value is replaced, it is moved
 * into a local declared before the lock, so it is destroyed after the lock is released. Picture
 * slots number each hand-over under the lock, and the window thread compares those numbers with
 * what each tab last showed.
 */
#include "mylo/basic/vistrel/display.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {

namespace {

// Element 0 is the mode shown, so a fresh or reset display shows "rgb" first.
std::shared_ptr<const Modes> start_modes() {
  return std::make_shared<const Modes>(Modes{"rgb", "depth", "depth_norm", "depth_jet"});
}

}  // namespace

std::string DisplaySnapshot::mode() const {
  // Falls back to "rgb" both for a null list and for an empty one, as after
  // set_flag_imshow_modes({}).
  return flag_imshow_modes && !flag_imshow_modes->empty() ? flag_imshow_modes->front() : std::string("rgb");
}

Display::Display()
    : click_locs_(std::make_shared<const ClickLocs>()),
      modes_(start_modes()),
      choice_(std::make_shared<const AnnotationChoice>()) {}

void Display::reset(std::size_t num_tabs) {
  // Declared before the lock, so the old frames are destroyed after the lock is released, not
  // while it is held.
  std::vector<std::shared_ptr<brindle::RGBD>> gone;
  MutexLock lock(mu_);
  gone.swap(rgbds_);
  rgbds_.assign(num_tabs, nullptr);
  // Only the per-tab scales are reset; im_disp_scale_ is not touched here, which is why the
  // display box survives a reset.
  view_scales_.assign(num_tabs, {1.0, 1.0});
  mouse_loc_ = {0, 0};
  click_locs_ = std::make_shared<const ClickLocs>();
  detected_.reset();
  detected_disp_.reset();
  flags_ = DisplayFlags{};
  modes_ = start_modes();
}

void Display::set_labels(std::vector<std::string> labels) {
  // shown_ is window-thread state and is rebuilt without the lock; its seq starts at 0 just as
  // each new slot's next_seq does, so numbering restarts together on both sides.
  shown_.clear();
  shown_.resize(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) shown_[i].label = std::move(labels[i]);
  MutexLock lock(mu_);
  slots_.clear();
  slots_.resize(shown_.size());
}

DisplaySnapshot Display::snapshot() const {
  MutexLock lock(mu_);
  return DisplaySnapshot{modes_,      flags_,    im_disp_scale_, mouse_loc_,
                         click_locs_, detected_, detected_disp_, choice_};
}

// ---- frames ----------------------------------------------------------------------

std::optional<std::size_t> Display::find_index(int viewer_ind) const {
  const auto n = static_cast<std::int64_t>(rgbds_.size());
  // With three tabs, -1 becomes 2 and -3 becomes 0, while -4 (giving -1) and 3 are rejected; the
  // 64-bit sum cannot overflow.
  const std::int64_t ind = viewer_ind < 0 ? viewer_ind + n : viewer_ind;
  if (ind < 0 || ind >= n) return std::nullopt;
  return static_cast<std::size_t>(ind);
}

std::size_t Display::index(int viewer_ind) const {
  const std::optional<std::size_t> i = find_index(viewer_ind);
  if (!i) throw IndexError(fmt::format("viewer tab index {} out of range", viewer_ind));
  return *i;
}

std::size_t Display::num_tabs() const {
  MutexLock lock(mu_);
  return rgbds_.size();
}

std::size_t Display::tab_index(int viewer_ind) const {
  MutexLock lock(mu_);
  return index(viewer_ind);
}

std::shared_ptr<brindle::RGBD> Display::rgbd(int viewer_ind) const {
  MutexLock lock(mu_);
  const std::optional<std::size_t> i = find_index(viewer_ind);
  return i ? rgbds_[*i] : nullptr;
}

std::vector<std::shared_ptr<brindle::RGBD>> Display::rgbds() const {
  MutexLock lock(mu_);
  return rgbds_;
}

void Display::set_rgbd(int viewer_ind, std::shared_ptr<brindle::RGBD> frame) {
  MutexLock lock(mu_);
  // The frame replaced is let go after the lock.
  frame.swap(rgbds_[index(viewer_ind)]);
}

bool Display::replace_rgbd(int viewer_ind, const std::shared_ptr<brindle::RGBD>& expected,
                           std::shared_ptr<brindle::RGBD> fresh) {
  MutexLock lock(mu_);
  // Frames are compared by pointer identity, not content; the displaced frame leaves in `fresh`
  // and is released after the lock.
  std::shared_ptr<brindle::RGBD>& slot = rgbds_[index(viewer_ind)];
  if (slot != expected) return false;
  slot.swap(fresh);
  return true;
}

bool Display::store_live_frame(int viewer_ind, std::shared_ptr<brindle::RGBD> frame,
                               const std::atomic<std::optional<bool>>& flag_get_data) {
  MutexLock lock(mu_);
  std::shared_ptr<brindle::RGBD>& slot = rgbds_[index(viewer_ind)];
  // The slot is looked up before the test, so a bad index throws even while the flag is off. The
  // flag is tested under the same lock freeze_frame uses to clear it, so no frame slips in
  // between; an empty optional counts as false.
  if (!flag_get_data.load().value_or(false)) return false;
  slot.swap(frame);
  return true;
}

std::shared_ptr<brindle::RGBD> Display::freeze_frame(int viewer_ind,
                                                     std::atomic<std::optional<bool>>& flag_get_data) {
  MutexLock lock(mu_);
  std::shared_ptr<brindle::RGBD> frame = rgbds_[index(viewer_ind)];
  // The flag is cleared only when there is a frame to hold the tab on.
  if (frame) flag_get_data = false;
  return frame;
}

// ---- scales, box, pointer, clicks ---------------------------------------------------

std::array<double, 2> Display::view_scale(std::size_t i) const {
  MutexLock lock(mu_);
  // Out-of-range indices read as {1, 1} instead of throwing; set_view_scale ignores them.
  return i < view_scales_.size() ? view_scales_[i] : std::array<double, 2>{1.0, 1.0};
}

void Display::set_view_scale(std::size_t i, std::array<double, 2> scale) {
  MutexLock lock(mu_);
  if (i < view_scales_.size()) view_scales_[i] = scale;
}

std::array<int, 2> Display::im_disp_scale() const {
  MutexLock lock(mu_);
  return im_disp_scale_;
}

void Display::set_im_disp_scale(std::array<int, 2> box) {
  MutexLock lock(mu_);
  im_disp_scale_ = box;
}

std::array<int, 2> Display::mouse_loc() const {
  MutexLock lock(mu_);
  return mouse_loc_;
}

void Display::set_mouse_loc(std::array<int, 2> loc) {
  MutexLock lock(mu_);
  mouse_loc_ = loc;
}

std::shared_ptr<const ClickLocs> Display::click_locs() const {
  MutexLock lock(mu_);
  return click_locs_;
}

void Display::set_click_locs(ClickLocs locs) {
  // The list is allocated before locking, keeping the copy out of the mutex; the old list leaves
  // in `fresh`.
  auto fresh = std::make_shared<const ClickLocs>(std::move(locs));
  MutexLock lock(mu_);
  click_locs_.swap(fresh);
}

void Display::add_click() {
  MutexLock lock(mu_);
  // Copies instead of appending in place, so a list handed out earlier still shows only the clicks
  // it had, e.g. {1, 2} after {3, 4} is added.
  auto locs = std::make_shared<ClickLocs>(*click_locs_);
  locs->push_back(mouse_loc_);
  click_locs_ = std::move(locs);
}

// ---- the detection result --------------------------------------------------------------

std::shared_ptr<const cv::Mat> Display::detected() const {
  MutexLock lock(mu_);
  return detected_;
}

std::shared_ptr<const cv::Mat> Display::detected_disp() const {
  MutexLock lock(mu_);
  return detected_disp_;
}

void Display::set_detected(std::shared_ptr<const cv::Mat> result) {
  MutexLock lock(mu_);
  detected_.swap(result);
}

void Display::show_detected() {
  // Three phases: under the lock the old copy is cleared and the result taken; the clone, which
  // may be large, is made without the lock; then the copy is stored only if the same result object
  // is still current.
  std::shared_ptr<const cv::Mat> result;
  {
    MutexLock lock(mu_);
    detected_disp_.reset();
    result = detected_;
  }
  if (!result) return;
  auto copy = std::make_shared<const cv::Mat>(result->clone());  // copied without the lock
  MutexLock lock(mu_);
  // A result set meanwhile is not shown as this one's copy.
  if (detected_ == result) detected_disp_ = std::move(copy);
}

// ---- flags and modes ------------------------------------------------------------------

bool Display::flag(Flag which) const {
  MutexLock lock(mu_);
  // A member pointer picks the field, e.g. &DisplayFlags::rot_90 reads flags_.rot_90.
  return flags_.*which;
}

void Display::set_flag(Flag which, bool on) {
  MutexLock lock(mu_);
  flags_.*which = on;
}

std::shared_ptr<const Modes> Display::flag_imshow_modes() const {
  MutexLock lock(mu_);
  return modes_;
}

void Display::set_flag_imshow_modes(Modes modes) {
  auto fresh = std::make_shared<const Modes>(std::move(modes));
  MutexLock lock(mu_);
  modes_.swap(fresh);
}

void Display::rotate_imshow_modes() {
  MutexLock lock(mu_);
  Modes next = *modes_;
  // {"rgb","depth","depth_norm","depth_jet"} becomes {"depth","depth_norm","depth_jet","rgb"}; an
  // empty list is skipped because begin() + 1 would pass its end.
  if (!next.empty()) std::rotate(next.begin(), next.begin() + 1, next.end());
  modes_ = std::make_shared<const Modes>(std::move(next));
}

// ---- what renderings leave and read ---------------------------------------------------

std::optional<std::string> Display::viewer_info() const {
  MutexLock lock(mu_);
  return viewer_info_;
}

void Display::set_viewer_info(std::string info) {
  MutexLock lock(mu_);
  viewer_info_ = std::move(info);
}

std::shared_ptr<const AnnotationChoice> Display::choice() const {
  MutexLock lock(mu_);
  return choice_;
}

void Display::set_choice(AnnotationChoice choice) {
  auto fresh = std::make_shared<const AnnotationChoice>(std::move(choice));
  MutexLock lock(mu_);
  choice_.swap(fresh);
}

std::shared_ptr<const DecodedMask> Display::cached_mask(const std::string& path,
                                                        const std::string& bytes) const {
  std::shared_ptr<const DecodedMask> last;
  {
    MutexLock lock(mu_);
    last = last_mask_;
  }
  // Compared without the lock: the decoding is never changed once made.
  if (last && last->path == path && last->bytes == bytes) return last;
  return nullptr;
}

void Display::set_cached_mask(std::shared_ptr<const DecodedMask> mask) {
  MutexLock lock(mu_);
  last_mask_.swap(mask);
}

std::shared_ptr<LineModHelper> Display::linemoder() const {
  // Waits while a with_linemoder call holds lm_mu_.
  MutexLock lock(lm_mu_);
  return linemoder_;
}

// ---- picture slots ------------------------------------------------------------------------

std::uint64_t Display::next_seq(std::size_t i) {
  MutexLock lock(mu_);
  // Pre-increment: a slot's first number is 1, leaving 0 for "none" and for a missing tab; calling
  // it uses up a number.
  return i < slots_.size() ? ++slots_[i].next_seq : 0;
}

bool Display::hand_over(std::size_t i, PendingPicture p) {
  // Declared before the lock so the replaced picture is freed after it is released.
  std::optional<PendingPicture> replaced;
  MutexLock lock(mu_);
  if (i >= slots_.size()) return false;
  Slot& slot = slots_[i];
  // Numbered under the lock, so numbers rise in hand-over order however many threads hand over.
  p.seq = ++slot.next_seq;
  replaced = std::exchange(slot.pending, std::move(p));
  // True only for the first hand-over since the last take or drop; later ones just replace the
  // pending picture.
  return !std::exchange(slot.drain_posted, true);
}

std::optional<PendingPicture> Display::take(std::size_t i) {
  MutexLock lock(mu_);
  if (i >= slots_.size()) return std::nullopt;
  // Cleared together with the take, so any later hand-over posts a fresh drain job.
  slots_[i].drain_posted = false;
  return std::exchange(slots_[i].pending, std::nullopt);
}

void Display::drop(std::size_t i) {
  std::optional<PendingPicture> gone;
  MutexLock lock(mu_);
  if (i >= slots_.size()) return;
  gone = std::exchange(slots_[i].pending, std::nullopt);
  slots_[i].drain_posted = false;
}

// ---- window thread only -----------------------------------------------------------------

const std::string& Display::label(std::size_t i) const { return shown_.at(i).label; }

std::size_t Display::num_slots() const { return shown_.size(); }

bool Display::newer_than_shown(std::size_t i, std::uint64_t seq) {
  Shown& s = shown_.at(i);
  // Numbers start at 1 and s.seq at 0; with 5 shown, 4 or 5 is refused and 6 accepted.
  if (seq <= s.seq) return false;
  s.seq = seq;
  return true;
}

std::string Display::put_photo(std::size_t i, tolvin::TkRef tk, const cv::Mat& im) {
  Shown& s = shown_.at(i);
  // The first picture makes the image with `tk`; later ones reuse it, so the returned name stays
  // the same.
  if (s.photo) {
    s.photo->put(im);
  } else {
    s.photo.emplace(tk, im);
  }
  ++s.count;
  // puts_ is atomic so pictures_shown may read it from any thread.
  ++puts_;
  s.last_put = std::chrono::steady_clock::now();
  return s.photo->name();
}

std::chrono::microseconds Display::time_to_next_show(std::size_t i) const {
  const Shown& s = shown_.at(i);
  // A tab that has shown nothing may show at once.
  if (s.count == 0) return std::chrono::microseconds::zero();
  const auto since = std::chrono::steady_clock::now() - s.last_put;
  // Put 10 ms ago: 16667 - 10000 = 6667 µs to wait; put 20 ms ago: negative, clamped to zero.
  return std::max(std::chrono::microseconds::zero(),
                  kMinShowInterval - std::chrono::duration_cast<std::chrono::microseconds>(since));
}

const tolvin::PhotoImage* Display::photo(std::size_t i) const {
  const Shown& s = shown_.at(i);
  // Null until put_photo has made the tab's image.
  return s.photo ? &*s.photo : nullptr;
}

std::uint64_t Display::shown(std::size_t i) const { return shown_.at(i).count; }

}  // namespace mylo::vistrel
