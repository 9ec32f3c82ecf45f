// The older detection server and client: a detector behind TCP with a
// request form of its own.
//
// Both directions use the TCP message's framing (a 16-digit length header,
// then the payload) and its caps, but not its payload: a request is the
// UTF-8 literal text of one dict whose arrays are fixed-header array bytes
// (array_codec.hpp) and whose entry "args" is the text of the client's
// configuration; a reply is a dict, or a list or tuple of dicts, written the
// same way. The two forms never share a connection.
//
//   DectectTcpServer server(nullptr, "configs/detect.cfg", my_detector);
//   server.run();                       // serves for ever on args.port
//
//   DetectTcpClient client;
//   client.args = cfg;                  // host, port
//   auto results = client.predict(Value::dict({{Value("rgb"), Value(im)}}));
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mylo/basic/wickam/server.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::wickam {

// Turns a dict of inputs into a reply: a dict, or a list or tuple of dicts.
using Detector = std::function<Value(const Value& inputs)>;
// Applies a client's configuration before the detector runs.
using DetectorReload = std::function<void(std::shared_ptr<tramble::CFG> args)>;

// The server of the older form. Each request is read with the strict literal
// reader; its top-level byte strings that read as fixed-header array bytes
// become NdArray objects (others stay byte strings). When the request's
// "args" text differs from the last one this server saw (the first request
// included), detector_reload runs with it (decoded into a configuration)
// before the detector, under a lock. The detector's reply is sent with its
// arrays as fixed-header array bytes. A refused request, a failing hook or a
// reply of another kind closes the connection without a reply. The
// detector runs on the connection threads, for several connections at once.
class MYLO_API DetectServerThread : public ServerThread {
 public:
  explicit DetectServerThread(const std::string& host = "127.0.0.1", int port = 8888,
                              Detector detector = nullptr, DetectorReload detector_reload = nullptr);
  // Ends the connections still served before the hooks go.
  ~DetectServerThread() override;

  // The detector's reply to connection.data. TypeError without a detector.
  Value process_received_data(ClientConnection& connection) override;

  const Detector detector;
  const DetectorReload detector_reload;

 protected:
  std::optional<Value> read_request(ClientConnection& connection, ByteBuffer& buffer) override;
  void write_reply(int fd, const Value& rets) override;

 private:
  Mutex reload_mu_;
  std::optional<std::string> last_args_ MYLO_GUARDED_BY(reload_mu_);
};

// A detector served on the port of its configuration.
//
// Options: port; bind_host (optional) the one address to listen on, every
// interface when absent.
class MYLO_API DectectTcpServer {
 public:
  // `cfg_path` given: the configuration read from that file (empty when it
  // names no file) replaces `args`. Opens no socket.
  explicit DectectTcpServer(std::shared_ptr<tramble::CFG> args = nullptr,
                            std::optional<std::string> cfg_path = std::nullopt, Detector detector = nullptr,
                            DetectorReload detector_reload = nullptr);

  // detector(inputs). TypeError without a detector.
  Value predict(const Value& inputs);
  // Serves for ever with make_server(); returns only by the error of a
  // failed listen or accept.
  void run();
  // The server run() listens with, bound and not yet listening; its
  // detector is this object's predict, so it must not outlive this object.
  // AttributeError without a configuration or port, ValueError for a port
  // outside 0..65535, OSError when the address cannot be bound.
  std::unique_ptr<DetectServerThread> make_server();

  std::shared_ptr<tramble::CFG> args;
  Detector detector;
  DetectorReload detector_reload;
};

// The client of the older form, and (run) a relay that serves requests by
// forwarding each one to args.host.
//
// Options: host, port; bind_host (optional, relay) the one address to listen
// on, every interface when absent.
class MYLO_API DetectTcpClient {
 public:
  // Sends `inputs` (a dict of arrays and plain values) with the text of
  // args.todict() as its entry "args" (last, or in its place when present)
  // over a fresh ClientThread, and returns the reply: a list (a single dict
  // is wrapped into one) or a tuple of dicts whose byte strings are read
  // back into NdArray objects; nullopt when no reply came. `inputs` is
  // changed in place: its arrays become fixed-header array bytes and it
  // holds "args". AttributeError when args, host or port is missing (before
  // anything is changed or sent); ValueError for a reply that is not the
  // older form; TypeError for a value with no literal text. `filename` is
  // not used.
  std::optional<Value> predict(Value inputs, const std::string& filename = "unnamed");
  // The relay: serves for ever with make_server(); returns only by the
  // error of a failed listen or accept.
  void run();
  // The relay's server, bound and not yet listening, its detector this
  // client's predict (it must not outlive this object). Listening on
  // args.port, it forwards to args.host at the same port, so it refuses
  // (ValueError) to be made when args.host is an address it would listen
  // on. Other failures as DectectTcpServer::make_server.
  std::unique_ptr<DetectServerThread> make_server();

  std::shared_ptr<tramble::CFG> args;
};

}  // namespace mylo::wickam
