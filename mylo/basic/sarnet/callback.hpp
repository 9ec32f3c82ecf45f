// Image-folder loops steered with keys.
//
// BasSeqImCallBack walks the folder like BasSeqImObj, but after each image
// it asks what to do next (option wait_key true):
//
//   ESC         close every image window and end the process (status 0)
//   SPACE       next image
//   BACKSPACE   reload the configuration and start the folder again
//   ENTER       reload the configuration and redo this image
//   other keys  redo this image
//
// and after the last image it offers to start the folder again (escape ends
// the loop: run() returns). With wait_key false every image is visited once
// and run() returns at the end of the folder.
//
// Derived loops fill the per-image step:
//   BasSeqImDetectCallback        + the detection model of BasDetectObj
//   SeqLoopSingleImDetectCallBack hands each frame to a looper (looper.hpp)
//   BasSeqImShower                shows each frame in the window "viewer"
//
//   auto shower = ostrel::make<BasSeqImShower>({.cfg_path = "configs/show.cfg"});
//   shower->run();
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/seqim.hpp"
#include "mylo/basic/sarnet/looper.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::sarnet {

class MYLO_API BasSeqImCallBack : public ostrel::BasSeqImObj {
 public:
  // Key code read by the last per-image menu; -1 at the start of every pass.
  int kk = -1;
  // Set by backspace: the pass ends before the next image.
  bool force_runfrombegin = false;

  // Passes over the folder until stop_outOfIm() answers true. In a pass,
  // each image i (0 .. the image count at the start of the pass) prints
  // "Image <i> out of <num_im>" and its colour path; an image that
  // process_this() rejects gets no menu; otherwise the frame is read and,
  // when it has a colour image, processed and the menu asked until it
  // answers true (each redo reads the files again). A reload that shortens
  // the listing ends the pass at the first index beyond it.
  void run() override;
  // The per-image menu: true for the next image, false or none to redo this
  // one (false after a reload). True at once when wait_key is false.
  virtual std::optional<bool> stop_repeat_this();
  // The end of a pass: true ends the loop, false starts a new pass. A pass
  // left early (backspace) answers false; otherwise "Out of test images ..."
  // and, with wait_key, a key decides: escape ends the loop.
  virtual bool stop_outOfIm();
};

// The key-driven loop with a detection model: built by both bases' steps
// (the configuration loaded twice, the model built once) and reloaded by
// both (the configuration twice, then the model's own settings).
class MYLO_API BasSeqImDetectCallback : public BasSeqImCallBack, public ostrel::BasDetectObj {
 public:
  void construct(const ostrel::ObjArgs& a) override;
  void reload_params() override;
};

// Hands each frame to the looper. Every load builds a new looper (so
// construction and a reload, which load twice, build two and keep the
// second) and sets params_to_show to none. Each frame sets the option
// wait_key to false first, so no menu waits: every frame goes to the looper
// once and run() returns after the last image.
class MYLO_API SeqLoopSingleImDetectCallBack : public BasSeqImDetectCallback {
 public:
  std::shared_ptr<Looper> looper;
  Value params_to_show;

  void load_params(std::shared_ptr<CFG> args) override;
  void process_single() override;
  // Builds the looper; the default is a SensorLooper. Override to use
  // another component.
  virtual std::shared_ptr<Looper> make_looper(std::shared_ptr<CFG> args, std::optional<std::string> cfg_path,
                                              std::string tag);
};

// Shows each frame ("rgb") in the image window "viewer"; the menu's key wait
// paints it.
class MYLO_API BasSeqImShower : public BasSeqImCallBack {
 public:
  void process_single() override;
};

}  // namespace mylo::sarnet
