/*
 * Runs an image folder under keyboard control. run() repeats passes over the listed images, and
 * after each processed frame stop_repeat_this() reads a key that picks the next image, a redo or a
 * restart. stop_outOfIm() then decides at the end of a pass whether to loop again. Both menus
 * depend on the wait_key option through wait_key_on(). The other classes join this loop with a
 * detection model, a looper or a viewer window.
 */
#include "mylo/basic/sarnet/callback.hpp"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <utility>

#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/exit_hook.hpp"

namespace mylo::sarnet {

namespace {

bool wait_key_on(const std::shared_ptr<CFG>& args) {
  // Without a configuration there is no wait_key to read, so this throws instead of assuming a
  // default.
  if (!args) throw AttributeError("no configuration: cannot read 'wait_key'");
  return args->get("wait_key").truthy();
}

}  // namespace

// ---- BasSeqImCallBack -------------------------------------------------------------

void BasSeqImCallBack::run() {
  while (true) {
    // Resetting kk gives the first frame of each pass -1, and clearing the flag keeps an earlier
    // backspace from cutting the new pass short.
    kk = -1;
    force_runfrombegin = false;
    if (!paths_exist()) continue;
    // The count is fixed for the pass, but a reload inside it can shorten paths, hence the size
    // check below.
    const std::int64_t n = num_im.value();
    for (std::int64_t i = 0; i < n; ++i) {
      if (force_runfrombegin) break;
      // A reload may have listed fewer images than the pass started with.
      if (static_cast<std::size_t>(i) >= paths.size()) break;
      rgbd_path = paths[static_cast<std::size_t>(i)];
      ind = i;
      std::cout << "Image " << i << " out of " << num_im.value() << '\n' << rgbd_path.front() << '\n';
      if (!process_this()) continue;
      // Each redo reads the stored path again, so a reload takes effect on the same image; a frame
      // without colour leaves with no menu.
      while (true) {
        get_rgbd_from_path(rgbd_path);
        if (!rgbd || !rgbd->hasRgb) break;
        process_single();
        // No answer (another key) counts as false, so the image is redone.
        if (stop_repeat_this().value_or(false)) break;
      }
    }
    if (stop_outOfIm()) return;
  }
}

std::optional<bool> BasSeqImCallBack::stop_repeat_this() {
  if (!wait_key_on(args)) return true;
  std::cout << "ESC: \t\tto exit \nSPACE: \t\tnext image \nBACKSPACE: \treload configs and run from begin "
               "\nENTER: \t\treload configs and re-do \nOTHER KEYS: \tre-do  ...\n";
  std::cout.flush();
  const auto windows = tramble::image_windows();
  kk = windows->wait_key(0);
  // Clears the menu text after the key is read.
  omnivel::Tramble().clscr();
  if (kk == omnivel::ESC_KEY) {
    windows->destroy_all_windows();
    std::cout.flush();
    exit_process(0);
  }
  if (kk == omnivel::SPACE_KEY) return true;
  if (kk == omnivel::BACKSPACE_KEY) {
    // The flag makes run() leave the pass before the next image, and stop_outOfIm() then sees an
    // index below the last.
    reload_params();
    force_runfrombegin = true;
    return true;
  }
  if (kk == omnivel::ENTER_KEY) {
    reload_params();
    return false;
  }
  return std::nullopt;
}

bool BasSeqImCallBack::stop_outOfIm() {
  // A pass left early, e.g. backspace at index 2 of 10 (2 < 9), answers false at once: a new pass
  // starts with no end menu.
  if (ind.value() < num_im.value() - 1) return false;
  std::cout << "Out of test images ...\n";
  if (!wait_key_on(args)) return true;
  std::cout << "ESC: to exit, \tANY KEY: re-do\n";
  std::cout.flush();
  return tramble::image_windows()->wait_key(0) == omnivel::ESC_KEY;
}

// ---- BasSeqImDetectCallback -------------------------------------------------------

void BasSeqImDetectCallback::construct(const ostrel::ObjArgs& a) {
  BasSeqImCallBack::construct(a);
  BasDetectObj::construct(a);
}

void BasSeqImDetectCallback::reload_params() {
  BasSeqImCallBack::reload_params();
  BasDetectObj::reload_params();
}

// ---- SeqLoopSingleImDetectCallBack ------------------------------------------------

void SeqLoopSingleImDetectCallBack::load_params(std::shared_ptr<CFG> a) {
  // Each load builds a new looper from the freshly stored args and resets params_to_show, so a
  // reload replaces both.
  BasSeqImObj::load_params(std::move(a));
  looper = make_looper(args, cfg_path, "looper");
  params_to_show = Value();
}

void SeqLoopSingleImDetectCallBack::process_single() {
  MYLO_ASSERT(args != nullptr && looper != nullptr);
  // With wait_key false, stop_repeat_this() answers true before waiting, so every frame reaches
  // the looper once with no menu.
  args->set("wait_key", Value(false));
  looper->run(rgbd, params_to_show);
}

std::shared_ptr<Looper> SeqLoopSingleImDetectCallBack::make_looper(std::shared_ptr<CFG> a,
                                                                   std::optional<std::string> path,
                                                                   std::string tag) {
  return std::make_shared<SensorLooper>(std::move(a), std::move(path), std::move(tag));
}

// ---- BasSeqImShower ---------------------------------------------------------------

void BasSeqImShower::process_single() {
  // The base step prints "processing single ... " before the frame is shown.
  BasSeqImObj::process_single();
  MYLO_ASSERT(rgbd != nullptr);
  rgbd->show("viewer");
}

}  // namespace mylo::sarnet
