/*
 * Turns each viewer frame into a detection request, sends it to a remote server and hands back the
 * picture from the reply. detection_request builds the request dict from the frame and its work
 * space. gui_process_single sends that dict through send_and_get_return while holding a mutex, so
 * two threads never interleave their exchanges. reply_picture then checks the reply's "im" before
 * it is returned. construct must run first, because it sets the host, port and timeout from the
 * configuration. cravel() registers the client entry ahead of the RealSense camera entries and
 * runs the viewer.
 */
#include "mylo/samples/cravel/cravel.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/sensor/brevant/brevant.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"

namespace mylo::cravel {
namespace {

// Writes the text and its newline in one call, then flushes so the line shows at once even when
// stdout is a pipe.
void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The picture of a reply's "im", or the reason it is refused.
std::pair<cv::Mat, std::string> reply_picture(const Value& im) {
  cv::Mat m;
  if (im.is_array()) {
    m = im.as_array();
  } else if (im.is_object()) {
    // An object is accepted only if it is an NdArray with uint8 elements and a shape of {rows,
    // cols} or {rows, cols, 3}; for example {4, 4, 2} is refused here before any conversion.
    auto arr = std::dynamic_pointer_cast<NdArray>(im.as_object());
    if (!arr) return {{}, fmt::format("an object of class {}, not an array", im.type_name())};
    if (arr->dtype().name != "uint8")
      return {{}, fmt::format("elements of type {}, not uint8", arr->dtype().name)};
    const auto& shape = arr->shape();
    if (!(shape.size() == 2 || (shape.size() == 3 && shape[2] == 3)))
      return {{}, "not an image of two dimensions or of three channels"};
    m = arr->mat();
  } else {
    return {{}, fmt::format("a value of type {}, not an array", im.type_name())};
  }
  // These checks apply to both branches, and for a plain array value they are the only checks:
  // CV_32FC1 fails on depth, CV_8UC2 fails on channels.
  if (m.depth() != CV_8U) return {{}, "elements that are not 8-bit"};
  if (m.dims != 2 || !(m.channels() == 1 || m.channels() == 3))
    return {{}, "not an image of two dimensions or of three channels"};
  // The caller treats an empty picture as a refusal, so an accepted result must never be empty.
  if (m.empty()) return {{}, "an empty image"};
  return {m, ""};
}

// The detection request for `rgbd`: five keys, in order (cravel.hpp).
Value detection_request(const brindle::RGBD& rgbd, const std::string& disp_mode) {
  // "bbox" and "ws_pts" both come from the work space, so a frame without one throws instead of
  // sending a partial request.
  if (!rgbd.workspace) throw ValueError("the frame has no work space");
  // Keys go in the documented order; "rgb" or "depth" becomes none when its flag is false or its
  // pointer is null.
  return Value::dict({
      {Value("rgb"), rgbd.hasRgb && rgbd.rgb ? Value(*rgbd.rgb) : Value()},
      {Value("depth"), rgbd.hasDepth && rgbd.depth ? Value(*rgbd.depth) : Value()},
      {Value("bbox"), tramble::box_to_value(rgbd.workspace->bbox)},
      {Value("ws_pts"), tramble::poly_to_value(rgbd.workspace->pts)},
      {Value("disp_mode"), Value(disp_mode)},
  });
}

}  // namespace

void ClientGui::construct(const ostrel::ObjArgs& a) {
  DetGuiObj::construct(a);
  // A worker made without a configuration has no args, so host and port cannot be read.
  if (!args) throw AttributeError("'NoneType' object has no attribute 'host'");
  const Value h = args->get("host");
  const Value p = args->get("port");
  if (!h.is_str()) throw TypeError(fmt::format("the option host must be a text, not {}", h.type_name()));
  if (!p.is_int()) throw TypeError(fmt::format("the option port must be an integer, not {}", p.type_name()));
  // Only 0 to 65535 passes, so 65536 or -1 raises ValueError.
  if (p.as_int() < 0 || p.as_int() > 65535) throw ValueError(fmt::format("port {} out of range", p.as_int()));
  double seconds = kDefaultTimeout;
  if (args->has("timeout")) {
    const Value t = args->get("timeout");
    if (!t.is_int() && !t.is_float())
      throw TypeError(fmt::format("the option timeout must be a number, not {}", t.type_name()));
    // An integer timeout is read as a float too; the negated test also rejects NaN, so 0 or NaN
    // raises ValueError.
    seconds = t.as_float();
    if (!(seconds > 0))
      throw ValueError(fmt::format("timeout {} is not a positive number of seconds", seconds));
  }
  // The fields are set only after every check has passed, so a throw leaves them as they were.
  host = h.as_str();
  port = static_cast<int>(p.as_int());
  timeout = seconds;
}

std::optional<cv::Mat> ClientGui::gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd, int,
                                                     const std::string&, const std::string& disp_mode) {
  if (!rgbd) throw ValueError("no frame to send");
  const Value req = detection_request(*rgbd, disp_mode);
  std::optional<Value> reply;
  {
    // The lock covers only the exchange, so checking the reply happens outside it and another
    // thread's request can go out meanwhile.
    std::lock_guard lk(exchange_mu_);
    reply = send_and_get_return(req);
  }
  // A failed exchange or a non-dict reply gives none with no line from here; a dict without "im"
  // also gives none silently.
  if (!reply || !reply->is_dict()) return std::nullopt;
  const Value* im = reply->as_dict().find(Value("im"));
  if (!im) return std::nullopt;
  auto [picture, why] = reply_picture(*im);
  // An empty picture means it was refused; the reason from reply_picture is printed on one line.
  if (picture.empty()) {
    print_line(fmt::format("{} the reply's im was refused: {}", ostrel::tag, why));
    return std::nullopt;
  }
  return picture;
}

void cravel(const std::string& host, int port) {
  // No "timeout" is set here, so the worker uses kDefaultTimeout.
  auto cfg = std::make_shared<tramble::CFG>();
  cfg->set("host", Value(host));
  cfg->set("port", Value(port));
  std::vector<std::shared_ptr<vistrel::GuiModule>> modules = {std::make_shared<vistrel::GuiModule>(
      ostrel::worker_class<ClientGui>(), vistrel::GuiModuleArgs{.type = "client_gui",
                                                                .name = "Client GUI",
                                                                .category = "detector",
                                                                .args = cfg,
                                                                .run_thread = true})};
  // Cameras are appended after the client entry, so the client row comes first.
  for (auto& camera : brevant::get_realsense_modules()) modules.push_back(std::move(camera));
  // Constructing the viewer runs it; cravel returns only after its window has closed.
  vistrel::BasGUI gui({.title = "Client Gui", .modules = modules});
}

}  // namespace mylo::cravel

const mylo::tramble::ProgramEntry* mylo_cravel_entry() {
  // A static constexpr entry, so the returned pointer stays valid for the whole program.
  static constexpr mylo::tramble::ProgramEntry entry{
      mylo::tramble::internal_table_header<mylo::tramble::ProgramEntry>(), [] { mylo::cravel::cravel(); }};
  return &entry;
}
