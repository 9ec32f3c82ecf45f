// The viewer's display: the frame of each picture tab and the scale it is
// shown at, the display box, the pointer and the clicked points, the shown
// detection result, the overlay flags and display modes, the pointer text
// of the last rendering (viewer_info), the annotation controls as last
// seen, the "LM" view's helper and one newest-picture slot per tab.
//
// Pictures reach a tab through its slot: a thread other than the window
// thread renders and scales its picture, hands it over (replacing any
// picture not shown yet) and posts one drain job while none is pending; the
// window thread's drain puts the slot's picture into the tab's one photo
// image. Each hand-over is numbered, so a picture never replaces a newer
// one.
//
// Safe from any thread, except where an operation says "window thread":
// one mutex guards every shared field, is held only while fields are read
// or written and is never held while anything outside is called. The "LM"
// helper has a call lock of its own (see with_linemoder). What the
// accessors hand out are values or pointers to objects never changed
// afterwards; frames are stored whole and never changed once stored.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tolvin/tk.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::brindle {
class RGBD;
}

namespace mylo::vistrel {

class LineModHelper;

// Clicked points (x, y), oldest first.
using ClickLocs = std::vector<std::array<int, 2>>;
using Modes = std::vector<std::string>;

// The annotation controls (the "CT"/"VOC"/"LM" choice and its six tick
// boxes) and the selected tab, as last seen on the window thread.
struct AnnotationChoice {
  int tab = 0;
  std::string ann_format = "CT";
  bool mask = true;        // "msk"
  bool box = false;        // "box"
  bool add_im = true;      // "im"
  bool add_sym = false;    // "sym"
  bool add_key = false;    // "key"
  bool add_graph = false;  // "grh"
};

// A picture on its way to a tab, and the size it takes in the display box
// (it is fitted when it is shown: a picture replaced before it is shown
// costs no fitting).
struct PendingPicture {
  cv::Mat im;
  cv::Size fitted;
  std::string info;
  std::array<double, 2> scale{1.0, 1.0};
  std::uint64_t seq = 0;
};

// The shortest time between two pictures of one tab: a screen shows no more
// than about 60 a second. Pictures handed over faster replace each other; the
// newest is shown when the time is up.
inline constexpr std::chrono::microseconds kMinShowInterval{16667};

// A mask file of the annotation overlay as last decoded: its bytes, the
// mask and its instance colours (RGB order). Never changed once made.
struct DecodedMask {
  std::string path;
  std::string bytes;
  cv::Mat mask;
  cv::Mat colours;
};

// The overlay and mode flags of the key commands.
struct DisplayFlags {
  bool show_click_locs = false;  // flag_show_click_locs
  bool show_roi = false;         // flag_show_roi
  bool show_detected = false;    // flag_show_detected
  bool rot_90 = false;           // flag_90_rot
  bool show_annotation = false;  // flag_show_annotation
  bool measure = false;          // flag_measure
};

// What a rendering reads, taken at one moment.
struct MYLO_API DisplaySnapshot {
  std::shared_ptr<const Modes> flag_imshow_modes;  // element 0 is the current mode
  DisplayFlags flags;
  std::array<int, 2> im_disp_scale{1000, 600};
  std::array<int, 2> mouse_loc{0, 0};
  std::shared_ptr<const ClickLocs> click_locs;  // never null
  std::shared_ptr<const cv::Mat> detected;      // null: none
  std::shared_ptr<const cv::Mat> detected_disp;
  std::shared_ptr<const AnnotationChoice> choice;  // never null
  // The current display mode ("rgb" without any).
  std::string mode() const;
};

class MYLO_API Display {
 public:
  using Flag = bool DisplayFlags::*;

  Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // ---- set-up (window thread, before other threads use the display) --------
  // `num_tabs` picture tabs without frames, scales 1, no clicks, pointer at
  // (0, 0), no result, every flag cleared, the modes "rgb", "depth",
  // "depth_norm", "depth_jet". The display box stays.
  void reset(std::size_t num_tabs) MYLO_EXCLUDES(mu_);
  // The picture label of each picture tab; one slot each.
  void set_labels(std::vector<std::string> labels) MYLO_EXCLUDES(mu_);

  DisplaySnapshot snapshot() const MYLO_EXCLUDES(mu_);

  // ---- frames (rgbds) -------------------------------------------------------
  std::size_t num_tabs() const MYLO_EXCLUDES(mu_);
  // The position of tab `viewer_ind` (negative: from the end); IndexError
  // when there is no such tab.
  std::size_t tab_index(int viewer_ind) const MYLO_EXCLUDES(mu_);
  // The frame of tab `viewer_ind` (negative: from the end); null when the
  // tab has none or there is no such tab.
  std::shared_ptr<brindle::RGBD> rgbd(int viewer_ind) const MYLO_EXCLUDES(mu_);
  std::vector<std::shared_ptr<brindle::RGBD>> rgbds() const MYLO_EXCLUDES(mu_);
  // IndexError when there is no such tab.
  void set_rgbd(int viewer_ind, std::shared_ptr<brindle::RGBD> frame) MYLO_EXCLUDES(mu_);
  // Replaces the tab's frame with `fresh` if it is still `expected`.
  bool replace_rgbd(int viewer_ind, const std::shared_ptr<brindle::RGBD>& expected,
                    std::shared_ptr<brindle::RGBD> fresh) MYLO_EXCLUDES(mu_);
  // A camera's new frame: stored only while `flag_get_data` is true, tested
  // together with the store. A frame fetched while a run froze the tab is
  // dropped (false).
  bool store_live_frame(int viewer_ind, std::shared_ptr<brindle::RGBD> frame,
                        const std::atomic<std::optional<bool>>& flag_get_data) MYLO_EXCLUDES(mu_);
  // A detector run on a camera tab: clears `flag_get_data` and takes the
  // tab's frame together, so the frame it processes is the one the tab
  // stays on. Null (and the flag unchanged) when the tab has no frame.
  std::shared_ptr<brindle::RGBD> freeze_frame(int viewer_ind, std::atomic<std::optional<bool>>& flag_get_data)
      MYLO_EXCLUDES(mu_);

  // ---- scales, box, pointer, clicks ----------------------------------------
  // Shown size / picture size of tab `i`'s picture ({1, 1} without a tab).
  std::array<double, 2> view_scale(std::size_t i) const MYLO_EXCLUDES(mu_);
  void set_view_scale(std::size_t i, std::array<double, 2> scale) MYLO_EXCLUDES(mu_);
  std::array<int, 2> im_disp_scale() const MYLO_EXCLUDES(mu_);
  void set_im_disp_scale(std::array<int, 2> box) MYLO_EXCLUDES(mu_);
  std::array<int, 2> mouse_loc() const MYLO_EXCLUDES(mu_);
  void set_mouse_loc(std::array<int, 2> loc) MYLO_EXCLUDES(mu_);
  std::shared_ptr<const ClickLocs> click_locs() const MYLO_EXCLUDES(mu_);
  void set_click_locs(ClickLocs locs) MYLO_EXCLUDES(mu_);
  // Appends the pointer's position to the clicked points.
  void add_click() MYLO_EXCLUDES(mu_);

  // ---- the detection result --------------------------------------------------
  std::shared_ptr<const cv::Mat> detected() const MYLO_EXCLUDES(mu_);
  std::shared_ptr<const cv::Mat> detected_disp() const MYLO_EXCLUDES(mu_);
  void set_detected(std::shared_ptr<const cv::Mat> result) MYLO_EXCLUDES(mu_);
  // detected_disp = a copy of detected (none when there is none).
  void show_detected() MYLO_EXCLUDES(mu_);

  // ---- flags and modes --------------------------------------------------------
  // e.g. flag(&DisplayFlags::show_detected).
  bool flag(Flag which) const MYLO_EXCLUDES(mu_);
  void set_flag(Flag which, bool on) MYLO_EXCLUDES(mu_);
  std::shared_ptr<const Modes> flag_imshow_modes() const MYLO_EXCLUDES(mu_);
  void set_flag_imshow_modes(Modes modes) MYLO_EXCLUDES(mu_);
  // The next mode becomes element 0 (the first moves to the end).
  void rotate_imshow_modes() MYLO_EXCLUDES(mu_);

  // ---- what renderings leave and read -----------------------------------------
  // The pointer text of the last rendering; none before one.
  std::optional<std::string> viewer_info() const MYLO_EXCLUDES(mu_);
  void set_viewer_info(std::string info) MYLO_EXCLUDES(mu_);
  std::shared_ptr<const AnnotationChoice> choice() const MYLO_EXCLUDES(mu_);
  void set_choice(AnnotationChoice choice) MYLO_EXCLUDES(mu_);
  // The mask decoded last if it was decoded from `path` with these
  // `bytes`; null otherwise.
  std::shared_ptr<const DecodedMask> cached_mask(const std::string& path, const std::string& bytes) const
      MYLO_EXCLUDES(mu_);
  void set_cached_mask(std::shared_ptr<const DecodedMask> mask) MYLO_EXCLUDES(mu_);

  // ---- the "LM" view's helper ------------------------------------------------
  // Runs `fn(helper)` with the helper slot (null before the first helper;
  // `fn` may make or replace it), one call at a time. A helper need not be
  // thread-safe and its calls draw for a while, so they hold a call lock of
  // their own instead of the display's mutex: renderings on other threads
  // go on meanwhile, and no user code runs under the display's mutex.
  template <class F>
  auto with_linemoder(F&& fn) MYLO_EXCLUDES(lm_mu_, mu_) {
    MutexLock lock(lm_mu_);
    return fn(linemoder_);
  }
  std::shared_ptr<LineModHelper> linemoder() const MYLO_EXCLUDES(lm_mu_);

  // ---- picture slots ------------------------------------------------------------
  // The number of the next hand-over of tab `i` (a picture shown at once on
  // the window thread takes one too).
  std::uint64_t next_seq(std::size_t i) MYLO_EXCLUDES(mu_);
  // Puts `p` (numbered here) into tab `i`'s slot, replacing a picture not
  // shown yet. True when the caller must post a drain job (none is queued).
  bool hand_over(std::size_t i, PendingPicture p) MYLO_EXCLUDES(mu_);
  // The drain: takes the slot's picture (none when there is none); a later
  // hand-over posts a new drain.
  std::optional<PendingPicture> take(std::size_t i) MYLO_EXCLUDES(mu_);
  // A drain job that could not be posted: the slot's picture is dropped.
  void drop(std::size_t i) MYLO_EXCLUDES(mu_);

  // ---- window thread only ---------------------------------------------------------
  // The picture label of tab `i`.
  const std::string& label(std::size_t i) const;
  std::size_t num_slots() const;
  // True (and `seq` counts as shown) when `seq` is newer than the picture
  // tab `i` shows.
  bool newer_than_shown(std::size_t i, std::uint64_t seq);
  // Puts `im` into tab `i`'s one photo image (made on first use) and
  // returns the image's name.
  std::string put_photo(std::size_t i, tolvin::TkRef tk, const cv::Mat& im);
  // How long tab `i` waits before it shows its next picture (zero when it
  // may show one now; see kMinShowInterval).
  std::chrono::microseconds time_to_next_show(std::size_t i) const;
  // Tab `i`'s photo image (null before its first picture) and the pictures
  // it has shown so far.
  const tolvin::PhotoImage* photo(std::size_t i) const;
  std::uint64_t shown(std::size_t i) const;

  // Pictures put into photo images so far (any thread).
  std::uint64_t pictures_shown() const { return puts_.load(); }

 private:
  struct Slot {
    std::optional<PendingPicture> pending;  // newest picture not shown yet
    bool drain_posted = false;              // a drain job is queued
    std::uint64_t next_seq = 0;             // number of the next hand-over
  };
  // What only the window thread touches.
  struct Shown {
    std::string label;                               // the tab's picture label
    std::uint64_t seq = 0;                           // number of the picture shown
    std::uint64_t count = 0;                         // pictures shown
    std::optional<tolvin::PhotoImage> photo;         // the tab's one photo image
    std::chrono::steady_clock::time_point last_put;  // when it last got a picture
  };
  // Tab `viewer_ind`'s position (negative: from the end); none when there is
  // no such tab, IndexError from index().
  std::optional<std::size_t> find_index(int viewer_ind) const MYLO_REQUIRES(mu_);
  std::size_t index(int viewer_ind) const MYLO_REQUIRES(mu_);

  mutable Mutex mu_;
  std::vector<std::shared_ptr<brindle::RGBD>> rgbds_ MYLO_GUARDED_BY(mu_);
  std::vector<std::array<double, 2>> view_scales_ MYLO_GUARDED_BY(mu_);
  std::array<int, 2> im_disp_scale_ MYLO_GUARDED_BY(mu_){1000, 600};
  std::array<int, 2> mouse_loc_ MYLO_GUARDED_BY(mu_){0, 0};
  std::shared_ptr<const ClickLocs> click_locs_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const cv::Mat> detected_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const cv::Mat> detected_disp_ MYLO_GUARDED_BY(mu_);
  DisplayFlags flags_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const Modes> modes_ MYLO_GUARDED_BY(mu_);
  std::optional<std::string> viewer_info_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const AnnotationChoice> choice_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const DecodedMask> last_mask_ MYLO_GUARDED_BY(mu_);
  std::vector<Slot> slots_ MYLO_GUARDED_BY(mu_);

  mutable Mutex lm_mu_;
  std::shared_ptr<LineModHelper> linemoder_ MYLO_GUARDED_BY(lm_mu_);

  std::vector<Shown> shown_;  // window thread only
  std::atomic<std::uint64_t> puts_{0};
};

}  // namespace mylo::vistrel
