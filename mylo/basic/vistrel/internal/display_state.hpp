// What the viewer's display keeps of its own (ViewerState::display).
//
// Pictures reach a tab through one newest-picture slot per tab: a thread
// other than the window thread renders and scales its picture, stores it in
// the slot (replacing any picture not shown yet) and posts one drain job
// while none is pending; the window thread's drain puts the slot's picture
// into the tab's one photo image. Each hand-over is numbered, so a picture
// never replaces a newer one.
//
// The annotation choices (the seven toolkit variables of the "CT"/"VOC"/"LM"
// controls) and the selected tab are copied into one snapshot by variable
// traces and <<NotebookTabChanged>> on the window thread, so a rendering on
// another thread reads them without calling Tcl.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tolvin/tk.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::vistrel {

class LineModHelper;
struct ViewerState;

// The annotation controls and the selected tab, as last seen.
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

// A picture on its way to a tab: already fitted into the display box.
struct PendingPicture {
  cv::Mat im;
  std::string info;
  std::array<double, 2> scale{1.0, 1.0};
  std::uint64_t seq = 0;
};

struct PictureSlot {
  Mutex mu;
  std::optional<PendingPicture> pending MYLO_GUARDED_BY(mu);  // newest picture not shown yet
  bool drain_posted MYLO_GUARDED_BY(mu) = false;              // a drain job is queued
  std::uint64_t next_seq MYLO_GUARDED_BY(mu) = 0;             // number of the next hand-over
  // ---- window thread only -------------------------------------------------
  std::uint64_t shown_seq = 0;              // number of the picture shown
  std::atomic<std::uint64_t> shown{0};      // pictures shown so far (window thread writes)
  std::optional<tolvin::PhotoImage> photo;  // the tab's one photo image
};

// A mask file of the annotation overlay as last decoded: its bytes, the
// mask and its instance colours (RGB order). Never changed once made.
struct DecodedMask {
  std::string path;
  std::string bytes;
  cv::Mat mask;
  cv::Mat colours;
};

struct DisplayState {
  std::weak_ptr<ViewerState> owner;
  std::vector<std::string> labels;                  // picture label of each picture tab
  std::vector<std::unique_ptr<PictureSlot>> slots;  // one per picture tab
  std::atomic<std::shared_ptr<const AnnotationChoice>> choice{std::make_shared<const AnnotationChoice>()};
  // What the renderings leave behind: the pointer text of the last one and
  // the last mask file decoded by the "CT" overlay.
  Mutex mu;
  std::optional<std::string> viewer_info MYLO_GUARDED_BY(mu);
  std::shared_ptr<const DecodedMask> last_mask MYLO_GUARDED_BY(mu);
  // Held while the "LM" view makes or uses its helper (helpers are called
  // from one thread at a time); made on first use.
  Mutex linemod_mu;
  std::shared_ptr<LineModHelper> linemoder MYLO_GUARDED_BY(linemod_mu);
  // Pictures put into photo images so far (window thread writes).
  std::atomic<std::uint64_t> puts{0};
};

}  // namespace mylo::vistrel
