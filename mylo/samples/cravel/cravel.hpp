// cravel: the viewer as the client of a remote detector.
//
//   mylo::cravel::cravel();                  // server on 127.0.0.1:8888
//   mylo::cravel::cravel("10.0.0.5", 9000);
//
// The viewer hosts one detector entry, "Client GUI", whose worker ClientGui
// detects nothing itself: each run sends the frame to a detection server
// (any server speaking wickam's TCP message, a ServerThread for instance)
// and shows the picture of the reply. The RealSense cameras follow it as
// camera entries.
//
// Detection request, one TCP message whose dict holds, in this order:
//   "rgb"        the frame's colour image (H x W x 3, 8-bit, RGB), or none
//   "depth"      the frame's depth map as the frame holds it, or none
//   "bbox"       the work space's box (left, top, right, bottom)
//   "ws_pts"     the work space's polygon, a list of (x, y)
//   "disp_mode"  the viewer's display mode ("rgb", "depth", ...)
// Detection reply: a dict holding "im", an 8-bit picture of two dimensions
// or of three channels (RGB); other keys are ignored.
#pragma once

#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/detect.hpp"
#include "mylo/basic/wickam/client.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::cravel {

// Seconds the client waits for a connection, a send or a reply when the
// configuration has no option `timeout`.
inline constexpr double kDefaultTimeout = 30.0;

// The client entry's worker. Built by the viewer with
// ostrel::worker_class<ClientGui>() from the entry's flat configuration,
// which must hold `host` and `port` (and may hold `timeout`, seconds).
// The connection is made by the first request and serves the later ones;
// after a failed exchange the client stays closed (every later request
// fails the same way) until the entry's "Int"/"Int_" builds a new worker.
//
// Threads: the viewer may call gui_process_single from several threads at
// once (a Run while "Hold" streams a camera); the calls are served one at a
// time, each request waiting until the previous reply has been read.
class MYLO_API ClientGui : public ostrel::DetGuiObj, public wickam::ClientThread {
 public:
  // The DetGuiObj steps, then the client's host, port and timeout from the
  // configuration. AttributeError when `host` or `port` is missing,
  // TypeError / ValueError when one has the wrong kind of value.
  void construct(const ostrel::ObjArgs& a) override;

  // Sends the detection request for `rgbd` with `disp_mode` and returns the
  // reply's "im", or none when the exchange failed, the reply has no "im"
  // or its "im" is refused (one line says so). `method_ind` and `filename`
  // are not sent.
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd, int method_ind = 0,
                                            const std::string& filename = "unnamed",
                                            const std::string& disp_mode = "rgb") override;

 private:
  std::mutex exchange_mu_;  // one request and its reply at a time
};

// The viewer "Client Gui" with the client entry (server `host`, `port`)
// followed by one camera entry per connected RealSense camera; returns when
// its window has been closed.
MYLO_API void cravel(const std::string& host = "127.0.0.1", int port = 8888);

}  // namespace mylo::cravel

// cravel() with its defaults, for programs that load this library on demand.
extern "C" MYLO_API const mylo::tramble::ProgramEntry* mylo_cravel_entry();
