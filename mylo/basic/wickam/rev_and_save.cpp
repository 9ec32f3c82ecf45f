#include "mylo/basic/wickam/rev_and_save.hpp"

#include "mylo/omnivel.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::wickam {

namespace {

std::shared_ptr<tramble::CFG> configuration(const RevAndSaveArgs& a) {
  if (a.cfg_path) return std::make_shared<tramble::CFG>(a.cfg_path);
  return a.args;
}

// The frame dictionary RGBD::fromdict reads: the request's entries, arrays
// as cv::Mat views of their elements (an element type an image cannot hold
// stays as it is, and the frame refuses it if it reads it).
Value frame_dict(const Value& request) {
  if (!request.is_dict()) throw TypeError("a frame request must be a dict, not " + request.type_name());
  Value out = Value::dict();
  for (const auto& [key, value] : request.as_dict()) {
    Value entry = value;
    if (value.is_object()) {
      if (auto a = std::dynamic_pointer_cast<NdArray>(value.as_object())) {
        try {
          entry = Value(a->mat());
        } catch (const ValueError&) {
        }
      }
    }
    out.as_dict().set(key, std::move(entry));
  }
  return out;
}

}  // namespace

RevAndSaveServer::RevAndSaveServer(const RevAndSaveArgs& a) : ServerThread(a.host, a.port) {
  args = configuration(a);
}

RevAndSaveServer::~RevAndSaveServer() { stop_connections(); }

Value RevAndSaveServer::process_received_data(ClientConnection& connection) {
  Value reply = ServerThread::process_received_data(connection);
  omnivel::RGBD rgbd;
  rgbd.fromdict(frame_dict(reply));
  save_rgbd(rgbd);
  return reply;
}

}  // namespace mylo::wickam
