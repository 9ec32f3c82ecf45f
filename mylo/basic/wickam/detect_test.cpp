/*
 * Exercises the detection server and client over loopback TCP. Served builds a DectectTcpServer
 * whose detector and reload callback both feed one Recorder, starts its accept loop through
 * RunningServer and hands out clients aimed at its port. The tests check the request form the
 * detector sees, the reply shapes that come back, when reload runs, how failures end a connection,
 * forwarding through a relay on a second address, and the option checks.
 */
#include "mylo/basic/wickam/detect.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mylo/basic/wickam/array_codec.hpp"
#include "mylo/basic/wickam/loopback_test.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::wickam {
namespace {

using testing::closed_by_peer;
using testing::connect_to;
using testing::RunningServer;
using testing::same_value;
using tramble::CFG;

// Builds a configuration with the pairs set in the given order; the reload test relies on that
// order showing in keys().
std::shared_ptr<CFG> cfg(std::vector<std::pair<std::string, Value>> options) {
  auto c = std::make_shared<CFG>();
  for (auto& [name, value] : options) c->set(name, std::move(value));
  return c;
}

// Copies the array into a shared NdArray object value, the form same_value compares by type, shape
// and bytes.
Value array(const NdArray& a) { return Value(std::make_shared<NdArray>(a)); }

// A 12x16 three-channel 8-bit image of random values; seeding OpenCV's global generator makes
// equal seeds give equal images, so image(7) in a reply can be compared with a fresh image(7).
NdArray image(int seed) {
  cv::Mat m(12, 16, CV_8UC3);
  cv::theRNG().state = static_cast<std::uint64_t>(seed);
  cv::randu(m, 0, 256);
  return NdArray::from_mat(m);
}

// A detector that records what it receives and answers by the request's
// "reply" entry.
struct Recorder {
  // Guards inputs and events, which the detector and the reload callback fill from server threads
  // while the test reads them.
  std::mutex mu;
  std::vector<Value> inputs;
  std::vector<std::string> events;

  Value operator()(const Value& in) {
    std::lock_guard lock(mu);
    inputs.push_back(in);
    events.push_back("detect");
    // A missing or non-string "reply" entry gives the plain dict answer.
    const Value* how = in.as_dict().find(Value("reply"));
    const std::string kind = how && how->is_str() ? how->as_str() : "dict";
    // first holds an array and an int; second holds a text, a cv::Mat and a tuple, covering values
    // the reply decoder rebuilds and values it keeps.
    const Value first = Value::dict({{Value("im"), array(image(7))}, {Value("n"), Value(1)}});
    const Value second = Value::dict({{Value("label"), Value("cup")},
                                      {Value("mask"), Value(cv::Mat(2, 3, CV_16U, cv::Scalar(513)))},
                                      {Value("box"), Value::tuple({Value(1), Value(2.5)})}});
    if (kind == "list") return Value::list({first, second});
    if (kind == "tuple") return Value::tuple({first});
    // Bytes that are not array bytes, which the client's reply decoding refuses.
    if (kind == "raw bytes") return Value::dict({{Value("raw"), Value::bytes("abc")}});
    return first;
  }
};

// A detection server on 127.0.0.1 and a free port, running; a client set up
// for it.
struct Served {
  Recorder recorder;
  // Each configuration the reload callback received, in order.
  std::vector<std::shared_ptr<CFG>> reloads;
  // Port 0 lets the system pick a free port, which RunningServer reads back; both lambdas capture
  // this.
  DectectTcpServer server{cfg({{"port", Value(0)}, {"bind_host", Value("127.0.0.1")}}), std::nullopt,
                          [this](const Value& in) { return recorder(in); },
                          [this](std::shared_ptr<CFG> a) {
                            std::lock_guard lock(recorder.mu);
                            reloads.push_back(a);
                            recorder.events.push_back("reload");
                          }};
  // Declared after server and recorder, so it is destroyed first and ends the accept loop before
  // the detector it calls goes away.
  RunningServer<DetectServerThread> running{server.make_server()};
  Served() { running.start(); }

  // Extra options are set after host and port, so they come last in the client's keys.
  DetectTcpClient client(std::vector<std::pair<std::string, Value>> extra = {}) {
    DetectTcpClient c;
    c.args = cfg({{"host", Value("127.0.0.1")}, {"port", Value(running.port)}});
    for (auto& [name, value] : extra) c.args->set(name, value);
    return c;
  }
};

TEST(DetectTcpTest, RequestFormAndReplies) {
  Served s;
  DetectTcpClient client = s.client({{"score", Value(0.5)}});
  const NdArray rgb = image(1);
  cv::Mat rgb_mat = rgb.mat();
  // rgb goes in as a cv::Mat; the client replaces it with array bytes in this very dict, as
  // checked below.
  Value inputs = Value::dict({{Value("rgb"), Value(rgb_mat)}, {Value("disp_mode"), Value("rgb")}});

  // A single dict comes back as a list of one, its arrays rebuilt.
  std::optional<Value> reply = client.predict(inputs);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->is_list());
  ASSERT_EQ(reply->size(), 1u);
  EXPECT_TRUE(same_value((*reply)[0]["im"], array(image(7))));
  EXPECT_EQ((*reply)[0]["n"], Value(1));

  // What the server's detector saw: the caller's keys in order, then "args".
  const std::string args_text = to_literal(client.args->todict());
  ASSERT_EQ(s.recorder.inputs.size(), 1u);
  const Value& seen = s.recorder.inputs[0];
  EXPECT_EQ(seen.as_dict().keys(), (std::vector<Value>{Value("rgb"), Value("disp_mode"), Value("args")}));
  EXPECT_TRUE(same_value(seen["rgb"], array(rgb)));
  EXPECT_EQ(seen["disp_mode"], Value("rgb"));
  EXPECT_EQ(seen["args"], Value(args_text));
  // The caller's dict was changed in place.
  EXPECT_EQ(inputs["rgb"], Value::bytes(ndarray2bytes(rgb)));
  EXPECT_EQ(inputs["args"], Value(args_text));

  // "args" given first keeps its place; byte strings that are not array
  // bytes reach the detector unchanged.
  const std::string not_array(40, 'x');
  Value second = Value::dict({{Value("args"), Value("mine")},
                              {Value("raw"), Value::bytes(not_array)},
                              {Value("reply"), Value("list")}});
  reply = client.predict(second);
  ASSERT_TRUE(reply);
  const Value& seen2 = s.recorder.inputs.back();
  EXPECT_EQ(seen2.as_dict().keys(), (std::vector<Value>{Value("args"), Value("raw"), Value("reply")}));
  // The caller's "mine" is overwritten with the client's option text.
  EXPECT_EQ(seen2["args"], Value(args_text));
  EXPECT_EQ(seen2["raw"], Value::bytes(not_array));

  // A list of two dicts: arrays rebuilt in each, other values unchanged.
  ASSERT_TRUE(reply->is_list());
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_TRUE(same_value((*reply)[0]["im"], array(image(7))));
  const Value& other = (*reply)[1];
  EXPECT_EQ(other.as_dict().keys(), (std::vector<Value>{Value("label"), Value("mask"), Value("box")}));
  EXPECT_EQ(other["label"], Value("cup"));
  EXPECT_EQ(other["box"], Value::tuple({Value(1), Value(2.5)}));
  // Each 16-bit element holds 513; the mask leaves as a cv::Mat and returns as an NdArray object
  // equal to one built from the same Mat.
  EXPECT_TRUE(same_value(other["mask"], array(NdArray::from_mat(cv::Mat(2, 3, CV_16U, cv::Scalar(513))))));

  // A tuple stays a tuple.
  reply = client.predict(Value::dict({{Value("reply"), Value("tuple")}}));
  ASSERT_TRUE(reply);
  // The reply text is "(d,)", so the one-element tuple is not read back as a lone dict and wrapped
  // in a list.
  EXPECT_TRUE(reply->is_tuple());
  EXPECT_EQ(reply->size(), 1u);

  // A byte string in the reply that is not array bytes is refused.
  EXPECT_THROW(client.predict(Value::dict({{Value("reply"), Value("raw bytes")}})), ValueError);
}

TEST(DetectTcpTest, ReloadRunsBeforeTheDetectorWhenArgsChange) {
  Served s;
  DetectTcpClient a = s.client({{"score", Value(0.5)}});
  DetectTcpClient b = s.client({{"score", Value(0.7)}});
  // Requests go a, a, b, b, a; the expected events show a reload before the first request and
  // before each one whose args differ from the request before it, giving three reloads.
  for (DetectTcpClient* c : {&a, &a, &b, &b, &a}) ASSERT_TRUE(c->predict(Value::dict()));
  EXPECT_EQ(s.recorder.events, (std::vector<std::string>{"reload", "detect", "detect", "reload", "detect",
                                                         "detect", "reload", "detect"}));
  ASSERT_EQ(s.reloads.size(), 3u);
  EXPECT_EQ(s.reloads[0]->get("score"), Value(0.5));
  EXPECT_EQ(s.reloads[1]->get("score"), Value(0.7));
  // The reloaded configuration is the client's own, so its port is the one the client connects to.
  EXPECT_EQ(s.reloads[1]->get("port"), Value(s.running.port));
  // Keys keep the client's order: host and port from Served::client, then the extra score.
  EXPECT_EQ(s.reloads[1]->keys(), (std::vector<std::string>{"host", "port", "score"}));
}

TEST(DetectTcpTest, FailuresCloseTheConnectionWithoutReply) {
  struct Case {
    std::string name;
    Detector detector;
  };
  // In each case the server fails after reading the request, and predict returns nullopt instead
  // of throwing.
  const std::vector<Case> cases = {
      {"no detector", nullptr},
      {"detector raises", [](const Value&) -> Value { throw ValueError("no"); }},
      {"reply not a dict", [](const Value&) { return Value(3); }},
      {"list holding a text",
       [](const Value&) {
         return Value::list({Value::dict(), Value("x")});
       }},
      {"array nested in a list",
       [](const Value&) {
         // The cv::Mat sits inside a list rather than being a top-level value, so writing the
         // reply fails.
         return Value::dict({{Value("a"), Value::list({Value(cv::Mat(1, 1, CV_8U))})}});
       }},
  };
  for (const Case& c : cases) {
    // A fresh server on a free port for each case, so only that case's detector answers.
    DectectTcpServer server(cfg({{"port", Value(0)}, {"bind_host", Value("127.0.0.1")}}), std::nullopt,
                            c.detector);
    RunningServer<DetectServerThread> running(server.make_server());
    running.start();
    DetectTcpClient client;
    client.args = cfg({{"host", Value("127.0.0.1")}, {"port", Value(running.port)}});
    EXPECT_EQ(client.predict(Value::dict()), std::nullopt) << c.name;
  }

  // Requests the server refuses: each connection is closed, and the server
  // goes on answering.
  Served s;
  // With payloads capped at 1000 bytes, make_header(1001) is refused from its header alone, before
  // any payload is sent.
  s.running->max_payload = 1000;
  // Prefixes the text with a header giving its length.
  auto framed = [](const std::string& text) { return make_header(text.size()) + text; };
  for (const std::string& bad :
       {framed("{'a':"), framed("[1]"), make_header(1001), framed("{'args': 5}"), framed("{'args': '[1]'}"),
        framed("{'args': '{1: 2}'}"), std::string("abc")}) {
    const int fd = connect_to(s.running.port);
    ASSERT_GE(fd, 0);
    send_all(fd, bad);
    // Shutting down the write side ends the stream after "abc", so the server sees end of input
    // and gets no further bytes.
    if (bad == "abc") ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closed_by_peer(fd)) << bad;
    ::close(fd);
  }
  // A normal request after all the refused ones shows the server still answers.
  EXPECT_TRUE(s.client().predict(Value::dict()));

  // No server: no reply.
  const testing::Listener closed(false);
  DetectTcpClient nobody;
  nobody.args = cfg({{"host", Value("127.0.0.1")}, {"port", Value(closed.port)}});
  EXPECT_EQ(nobody.predict(Value::dict()), std::nullopt);
}

// The older server keeps the request deadlines and the room-making of the
// server it builds on: a peer that starts a header and stalls is closed by
// its deadline, and a full server closes its longest-idle connection for a
// client.
TEST(DetectTcpTest, StalledAndIdlePeersGiveWay) {
  Served s;
  // Room for two connections, and one second for a request once its first byte has come.
  s.running->max_connections = 2;
  s.running->message_timeout = 1.0;
  const int idle = connect_to(s.running.port);
  const int stalled = connect_to(s.running.port);
  // Four bytes start a header that is never finished, so the message deadline closes this
  // connection after about a second.
  send_all(stalled, "0000");
  EXPECT_TRUE(closed_by_peer(stalled));
  // Once stalled is closed, idle and newer fill both places; idle has waited longest, so it is the
  // one closed when the client needs room.
  const int newer = connect_to(s.running.port);
  EXPECT_TRUE(s.client().predict(Value::dict()));
  EXPECT_TRUE(closed_by_peer(idle));
  // A zero-timeout poll that reports nothing means newer has neither data nor a hang-up pending.
  pollfd p{newer, POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // still served
  for (int fd : {idle, stalled, newer}) ::close(fd);
}

TEST(DetectTcpTest, RelayForwardsToAnotherAddress) {
  // The server on 127.0.0.3, the relay on 127.0.0.2 at the same port.
  DectectTcpServer server(cfg({{"port", Value(0)}, {"bind_host", Value("127.0.0.3")}}));
  Recorder recorder;
  // The detector is set after construction, before the server is made.
  server.detector = [&](const Value& in) { return recorder(in); };
  RunningServer<DetectServerThread> running(server.make_server());
  running.start();
  const int port = running.port;

  DetectTcpClient relay;
  relay.args = cfg({{"host", Value("127.0.0.3")}, {"port", Value(port)}, {"bind_host", Value("127.0.0.2")}});
  // Built from the client's options, this server listens on bind_host and forwards each request to
  // host:port.
  RunningServer<DetectServerThread> relaying(relay.make_server());
  relaying.start();

  DetectTcpClient client;
  client.args = cfg({{"host", Value("127.0.0.2")}, {"port", Value(port)}});
  const NdArray rgb = image(3);
  std::optional<Value> reply =
      client.predict(Value::dict({{Value("rgb"), array(rgb)}, {Value("reply"), Value("list")}}));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_TRUE(same_value((*reply)[0]["im"], array(image(7))));
  EXPECT_EQ((*reply)[1]["label"], Value("cup"));

  // The detector ran once, behind the relay, and saw the client's request fields unchanged.
  ASSERT_EQ(recorder.inputs.size(), 1u);
  const Value& seen = recorder.inputs[0];
  EXPECT_TRUE(same_value(seen["rgb"], array(rgb)));
  EXPECT_EQ(seen["reply"], Value("list"));
  EXPECT_EQ(seen["args"], Value(to_literal(relay.args->todict())));  // the relay's own configuration
}

TEST(DetectTcpTest, RelayRefusesToForwardToItself) {
  struct Case {
    std::string host;
    std::optional<std::string> bind_host;
  };
  // Every case but the last is expected to make make_server throw ValueError; where bind_host is
  // absent, the relay's listening address is left to its default.
  for (const Case& c : {Case{"127.0.0.2", "127.0.0.2"}, Case{"0.0.0.0", "127.0.0.2"},
                        Case{"127.0.0.1", std::nullopt}, Case{"127.0.0.5", std::nullopt},
                        Case{"localhost", std::nullopt}, Case{"127.0.0.2", std::string("localhost")}}) {
    DetectTcpClient relay;
    relay.args = cfg({{"host", Value(c.host)}, {"port", Value(1)}});
    if (c.bind_host) relay.args->set("bind_host", Value(*c.bind_host));
    if (c.host == "127.0.0.2" && c.bind_host == "localhost") {
      // Listening on 127.0.0.1, forwarding to 127.0.0.2: allowed (port 0 here, so nothing is taken).
      relay.args->set("port", Value(0));
      EXPECT_NO_THROW(relay.make_server());
      continue;
    }
    EXPECT_THROW(relay.make_server(), ValueError) << c.host;
  }
}

TEST(DetectTcpTest, ConfigurationAndMissingOptions) {
  mylo::testing::TempDir tmp;
  // The file's value wins over the one passed in: port 1 becomes 9123.
  const std::string path = tmp.write("detect.cfg", "[net]\nport = 9123\n");
  DectectTcpServer from_file(cfg({{"port", Value(1)}}), path);
  EXPECT_EQ(from_file.args->get("port"), Value(9123));
  // A missing file still leaves an args object; with no port, make_server throws AttributeError,
  // and with no detector, predict throws TypeError.
  DectectTcpServer missing(nullptr, tmp / "missing.cfg");
  ASSERT_TRUE(missing.args);
  EXPECT_THROW(missing.make_server(), AttributeError);
  EXPECT_THROW(missing.predict(Value::dict()), TypeError);
  EXPECT_THROW(DectectTcpServer().make_server(), AttributeError);
  // 70000 is past the 16-bit port range, so make_server refuses it with ValueError.
  EXPECT_THROW(DectectTcpServer(cfg({{"port", Value(70000)}})).make_server(), ValueError);
  // predict calls the detector directly; this one echoes its input, 4.
  EXPECT_EQ(DectectTcpServer(nullptr, std::nullopt, [](const Value& v) { return v; }).predict(Value(4)),
            Value(4));

  // The client checks its options before it changes or sends anything.
  const cv::Mat m(2, 2, CV_8U, cv::Scalar(1));
  Value inputs = Value::dict({{Value("m"), Value(m)}});
  DetectTcpClient client;
  EXPECT_THROW(client.predict(inputs), AttributeError);
  client.args = cfg({{"port", Value(1)}});
  EXPECT_THROW(client.predict(inputs), AttributeError);
  client.args = cfg({{"host", Value("127.0.0.1")}});
  EXPECT_THROW(client.predict(inputs), AttributeError);
  EXPECT_TRUE(inputs["m"].is_array());
  EXPECT_EQ(inputs.size(), 1u);
}

}  // namespace
}  // namespace mylo::wickam
