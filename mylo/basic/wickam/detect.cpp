/*
 * Implements the older detection form on top of the shared TCP framing. DetectServerThread decodes
 * each request, reloads the detector when the request's "args" text changes, runs the detector and
 * writes the encoded reply behind a length header. DectectTcpServer and DetectTcpClient build such
 * a server from their configuration, handing it a lambda that calls back their own predict; the
 * client's predict sends one request through a fresh ClientThread's sendMessage, which is also how
 * the relay forwards.
 */
#include "mylo/basic/wickam/detect.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

#include "mylo/basic/wickam/array_codec.hpp"
#include "mylo/basic/wickam/client.hpp"
#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/basic/wickam/internal/detect_form.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::wickam {

namespace {

using tramble::CFG;

// Address that stands for every interface.
constexpr const char* kEveryInterface = "0.0.0.0";

const CFG& need_args(const std::shared_ptr<CFG>& args) {
  if (!args) throw AttributeError("no configuration: 'host' and 'port' cannot be read");
  return *args;
}

int port_option(const CFG& cfg) {
  const Value v = cfg.get("port");
  // Bigints and values outside the range are refused: a port of 70000 or -1 gives ValueError.
  if (!v.is_int() || v.is_bigint() || v.as_int() < 0 || v.as_int() > 65535)
    throw ValueError("option 'port' must be an integer from 0 to 65535, not " + v.repr());
  return static_cast<int>(v.as_int());
}

std::string text_option(const CFG& cfg, std::string_view name) {
  const Value v = cfg.get(name);
  if (!v.is_str()) throw TypeError("option '" + std::string(name) + "' must be a text, not " + v.type_name());
  return v.as_str();
}

// The address the run servers listen on: the option bind_host when it is
// set, else every interface.
std::string listen_host(const CFG& cfg) {
  if (cfg.has("bind_host") && !cfg.get("bind_host").is_none()) return text_option(cfg, "bind_host");
  return kEveryInterface;
}

// IPv4 addresses of `host` (network byte order); none when it does not resolve.
std::vector<in_addr_t> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<in_addr_t> out;
  // A host that does not resolve yields an empty list, and the relay's self-forwarding check then
  // finds nothing to refuse.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* p = found; p; p = p->ai_next)
    out.push_back(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return out;
}

// True when a connection to `a` reaches this machine: the loopback network,
// the any-address, or an address of one of its interfaces.
bool is_local(in_addr_t a) {
  if (a == htonl(INADDR_ANY) || (ntohl(a) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool local = false;
  for (ifaddrs* p = list; p && !local; p = p->ifa_next)
    if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET)
      local = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr == a;
  ::freeifaddrs(list);
  return local;
}

// True when a server listening on `listen` (same port) would accept a
// connection made to `target`.
bool reaches(in_addr_t listen, in_addr_t target) {
  // A listener on every interface accepts a connection to any local address.
  if (listen == htonl(INADDR_ANY)) return is_local(target);
  // A specific listener accepts its own address, or a connection to the any-address when its own
  // address is local to this machine.
  return target == listen || (target == htonl(INADDR_ANY) && is_local(listen));
}

// The configuration a request's "args" text holds.
std::shared_ptr<CFG> decode_args(const std::string& text) {
  std::optional<Value> parsed = parse_literal(text, internal::peer_profile());
  if (!parsed || !parsed->is_dict()) throw ValueError("request 'args' is not the literal text of a dict");
  auto cfg = std::make_shared<CFG>();
  cfg->fromdict(*parsed);
  return cfg;
}

}  // namespace

// ---- DetectServerThread ------------------------------------------------------

DetectServerThread::DetectServerThread(const std::string& host, int port, Detector detector_,
                                       DetectorReload detector_reload_)
    : ServerThread(host, port),
      detector(std::move(detector_)),
      detector_reload(std::move(detector_reload_)) {}

DetectServerThread::~DetectServerThread() { stop_connections(); }

Value DetectServerThread::process_received_data(ClientConnection& connection) {
  const Value& inputs = connection.data;
  if (detector_reload) {
    if (const Value* a = inputs.as_dict().find(Value("args"))) {
      if (!a->is_str()) throw ValueError("request 'args' is not a text");
      // Comparing and reloading under one lock keeps two connections from reloading at once for
      // the same new args; the detector below runs outside the lock.
      MutexLock lock(reload_mu_);
      if (!last_args_ || *last_args_ != a->as_str()) {
        detector_reload(decode_args(a->as_str()));
        // Recorded only after detector_reload returns, so a reload that throws is tried again on
        // the next request with the same args.
        last_args_ = a->as_str();
      }
    }
  }
  if (!detector) throw TypeError("the server has no detector");
  return detector(inputs);
}

std::optional<Value> DetectServerThread::read_request(ClientConnection& connection, ByteBuffer& buffer) {
  if (!receive_data(connection, buffer)) return std::nullopt;
  return internal::decode_detect_request(buffer.view());
}

void DetectServerThread::write_reply(int fd, const Value& rets) {
  std::string payload = internal::encode_detect_reply(rets);
  std::string message = make_header(payload.size());
  message.reserve(kHeaderSize + payload.size());
  message += payload;
  send_all(fd, message);
}

// ---- DectectTcpServer --------------------------------------------------------

DectectTcpServer::DectectTcpServer(std::shared_ptr<tramble::CFG> args_, std::optional<std::string> cfg_path,
                                   Detector detector_, DetectorReload detector_reload_)
    : args(cfg_path ? std::make_shared<CFG>(cfg_path) : std::move(args_)),
      detector(std::move(detector_)),
      detector_reload(std::move(detector_reload_)) {}

Value DectectTcpServer::predict(const Value& inputs) {
  if (!detector) throw TypeError("no detector to predict with");
  return detector(inputs);
}

std::unique_ptr<DetectServerThread> DectectTcpServer::make_server() {
  if (!args) throw AttributeError("no configuration: 'port' cannot be read");
  const int port = port_option(*args);
  // The lambda captures this and calls predict, which reads the detector field at each request, so
  // assigning detector later changes what the running server calls.
  return std::make_unique<DetectServerThread>(
      listen_host(*args), port, [this](const Value& inputs) { return predict(inputs); }, detector_reload);
}

void DectectTcpServer::run() { make_server()->listen(); }

// ---- DetectTcpClient ---------------------------------------------------------

std::optional<Value> DetectTcpClient::predict(Value inputs, const std::string& /*filename*/) {
  const CFG& cfg = need_args(args);
  const std::string host = text_option(cfg, "host");
  const int port = port_option(cfg);
  if (!inputs.is_dict()) throw TypeError("the inputs must be a dict, not " + inputs.type_name());
  // Only top-level values are converted: each array becomes fixed-header array bytes in place, and
  // other values stay as they are.
  for (auto& [key, value] : inputs.as_dict())
    if (std::optional<NdArray> a = internal::array_of(value)) value = Value::bytes(ndarray2bytes(*a));
  // The whole configuration travels as literal text, which the server turns back into a CFG with
  // decode_args.
  inputs.as_dict().set(Value("args"), Value(to_literal(cfg.todict())));
  const std::string request = to_literal(inputs);
  // A new connection per call with no timeout set, so a silent server holds this call
  // indefinitely; every failure of the exchange surfaces only as nullopt.
  std::optional<std::string> reply = ClientThread(host, port).sendMessage(request);
  if (!reply) return std::nullopt;
  return internal::decode_detect_reply(*reply);
}

std::unique_ptr<DetectServerThread> DetectTcpClient::make_server() {
  const CFG& cfg = need_args(args);
  const int port = port_option(cfg);
  const std::string target = text_option(cfg, "host");
  const std::string host = listen_host(cfg);
  const std::vector<in_addr_t> listen = resolve(host);
  if (!listen.empty())
    for (in_addr_t t : resolve(target))
      if (reaches(listen.front(), t))
        throw ValueError("the relay would forward to itself: '" + target + "' reaches its own address '" +
                         host + "' at port " + std::to_string(port));
  // Requests reach the relay with their own "args", which predict replaces with the relay's
  // configuration before forwarding; the relay takes no detector_reload.
  return std::make_unique<DetectServerThread>(host, port, [this](const Value& inputs) {
    std::optional<Value> reply = predict(inputs);
    // A missing reply becomes an exception, so the relay closes the client's connection without a
    // reply.
    if (!reply) throw OSError("no reply from the detection server");
    return *reply;
  });
}

void DetectTcpClient::run() { make_server()->listen(); }

}  // namespace mylo::wickam
