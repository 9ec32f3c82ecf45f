/*
 * Tests ClientThread against scripted peers over real loopback sockets. Each Peer accepts one
 * connection on its own thread and runs a script on the raw descriptor, while the test drives the
 * client and compares captured stdout with the progress-line constants. Peer's destructor joins
 * that thread, so tests put the peer in a scope before reading values its script wrote.
 */
#include "mylo/basic/wickam/client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/basic/wickam/loopback_test.hpp"

namespace mylo::wickam {
namespace {

using testing::Listener;
using testing::read_reply;

const std::string kConnect = "++++++++++ Connecting to server: 127.0.0.1\n";
const std::string kConnected = "Connected ....\n";
// kSend is a completed send; kSending alone is what a send prints when it fails after its first
// line.
const std::string kSend = "++++++++++ Sending byte data\nByte data sent...\n";
const std::string kSending = "++++++++++ Sending byte data\n";
const std::string kWait = "++++++++++ Waiting for return\n";
const std::string kReceived = "Return received ...\n";
const std::string kClosed = "socket closed ...\n";

Value request() { return Value::dict({{Value("disp_mode"), Value("rgb")}, {Value("n"), Value(1)}}); }

// One exchange, with what it printed.
std::pair<std::optional<Value>, std::string> exchange(ClientThread& c, const Value& req = request()) {
  ::testing::internal::CaptureStdout();
  auto reply = c.send_and_get_return(req);
  return {reply, ::testing::internal::GetCapturedStdout()};
}

// A scripted peer: accepts one connection on a thread and runs `script` on it.
class Peer {
 public:
  explicit Peer(std::function<void(int)> script)
      : thread_([this, script] {
          const int fd = listener_.accept();
          if (fd < 0) return;
          try {
            script(fd);
          } catch (...) {  // the client went away: the test's checks tell
          }
          ::close(fd);
        }) {}
  // A script still blocked on its socket holds this join until the client closes that socket.
  ~Peer() { thread_.join(); }
  int port() const { return listener_.port; }

 private:
  // Must stay declared before thread_: members are built in order, and the thread calls accept on
  // this listener as soon as it starts.
  Listener listener_;
  std::thread thread_;
};

TEST(ClientTest, NoServerListening) {
  const Listener closed(false);  // nothing listens there
  ClientThread c("127.0.0.1", closed.port);
  EXPECT_EQ(c.sock(), -1);  // no socket before the first exchange
  EXPECT_FALSE(c.server_connected);
  // The second call prints the connecting line again, since server_connected stayed false, and
  // then stops at the spent_ check in connect_.
  for (int call = 0; call < 2; ++call) {
    auto [reply, out] = exchange(c);
    EXPECT_EQ(reply, std::nullopt);
    EXPECT_EQ(out, kConnect + kClosed) << call;
    EXPECT_EQ(c.sock(), -1);
    EXPECT_FALSE(c.server_connected);
  }
}

TEST(ClientTest, TwoCallsOneConnection) {
  int exchanges = 0;
  {
    // The peer accepts one connection only and serves it until it closes.
    Peer peer([&](int fd) {
      while (auto req = read_reply(fd)) {
        send_all(fd, encode_message(*req));
        ++exchanges;
      }
    });
    // Declared after peer, so it is destroyed first; its closed socket ends the peer's loop and
    // lets the join finish.
    ClientThread c;  // host and port set after construction
    c.port = peer.port();
    auto [r1, out1] = exchange(c);
    ASSERT_TRUE(r1);
    EXPECT_EQ(*r1, request());
    EXPECT_EQ(out1, kConnect + kConnected + kSend + kWait + kReceived);
    EXPECT_TRUE(c.server_connected);
    EXPECT_GE(c.sock(), 0);
    auto [r2, out2] = exchange(c, Value::dict({{Value("k"), Value::bytes(std::string("\x00\xff", 2))}}));
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)["k"], Value::bytes(std::string("\x00\xff", 2)));
    EXPECT_EQ(out2, kSend + kWait + kReceived);
  }
  EXPECT_EQ(exchanges, 2);
}

TEST(ClientTest, ServerClosesBeforeReply) {
  // Reads the request and closes without replying, so the client's header read fails.
  Peer peer([](int fd) { read_reply(fd); });
  ClientThread c("127.0.0.1", peer.port());
  auto [r1, out1] = exchange(c);
  EXPECT_EQ(r1, std::nullopt);
  EXPECT_EQ(out1, kConnect + kConnected + kSend + kWait + kClosed);
  EXPECT_TRUE(c.server_connected);
  EXPECT_EQ(c.sock(), -1);
  // server_connected stayed true, so these calls skip connecting and fail at the send.
  for (int call = 0; call < 2; ++call) {
    auto [r, out] = exchange(c);
    EXPECT_EQ(r, std::nullopt);
    EXPECT_EQ(out, kSending + kClosed);
  }
}

TEST(ClientTest, RefusedRepliesCloseTheSocket) {
  const std::string big_header = make_header(1000);
  struct Case {
    const char* name;
    std::string reply;
  };
  // Each reply trips a different check: sixteen letters fail parse_header, 1000 bytes exceed the
  // limit of 999, then a payload that is not literal text and one that is not a dict, and last a
  // header of 100 followed by only two bytes before the peer closes.
  for (const Case& c :
       {Case{"header not digits", "abcdefghijklmnop{}"},
        Case{"above max_payload", big_header + std::string(1000, ' ')},
        Case{"not literal", make_header(3) + "{x}"}, Case{"not a dict", make_header(3) + "[1]"},
        Case{"cut short", make_header(100) + "{}"}}) {
    Peer peer([&](int fd) {
      read_reply(fd);
      send_all(fd, c.reply);
    });
    ClientThread client("127.0.0.1", peer.port());
    client.max_payload = 999;
    auto [r, out] = exchange(client);
    EXPECT_EQ(r, std::nullopt) << c.name;
    // Only the tail is fixed, since the earlier lines depend on which check failed.
    EXPECT_TRUE(out.ends_with(kClosed)) << c.name;
    EXPECT_EQ(client.sock(), -1) << c.name;
  }
}

TEST(ClientTest, LargeReplyInSmallPieces) {
  // 720 by 1280 by 3 random bytes, sent in 4093-byte pieces, so header and payload are split at
  // arbitrary points and must be reassembled.
  cv::Mat rgb(720, 1280, CV_8UC3);
  cv::randu(rgb, 0, 256);
  const std::string message = encode_message(Value::dict({{Value("im"), Value(rgb)}}));
  Peer peer([&](int fd) {
    read_reply(fd);
    for (std::size_t at = 0; at < message.size(); at += 4093)
      send_all(fd, std::string_view(message).substr(at, 4093));
  });
  ClientThread c("127.0.0.1", peer.port());
  auto [r, out] = exchange(c);
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["im"].as<NdArray>()->equals(NdArray::from_mat(rgb)));
}

TEST(ClientTest, TimeOutIsAFailureOfTheExchange) {
  // The peer blocks in recv after the request, so no reply ever comes; the client's close after
  // its timeout ends that recv and the script.
  Peer peer([](int fd) {
    read_reply(fd);
    char c;
    ::recv(fd, &c, 1, 0);  // holds the connection until the client gives up
  });
  ClientThread c("127.0.0.1", peer.port());
  c.timeout = 0.2;
  auto [r, out] = exchange(c);
  EXPECT_EQ(r, std::nullopt);
  EXPECT_TRUE(out.ends_with(kWait + kClosed));
}

TEST(ClientTest, DirectCallsLetFailuresThrough) {
  ClientThread c;
  ::testing::internal::CaptureStdout();
  // No exchange has connected, so the descriptor is -1 and both direct calls throw OSError after
  // their first progress line.
  EXPECT_THROW(c.send_dict(request()), OSError);
  EXPECT_THROW(c.get_return(), OSError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kSending + kWait);
  EXPECT_THROW(c.send_dict(Value::list()), TypeError);
}

// One framed payload read from `fd`, as raw bytes (nullopt when the peer closes).
std::optional<std::string> read_framed(int fd) {
  ByteBuffer buf;
  if (!internal::recv_exact(fd, kHeaderSize, buf)) return std::nullopt;
  const auto n = parse_header(buf.view());
  if (!n || !internal::recv_exact(fd, static_cast<std::size_t>(*n), buf)) return std::nullopt;
  return std::string(buf.view());
}

TEST(ClientTest, SendMessageFramesRawBytesBothWays) {
  std::vector<std::string> seen;
  {
    Peer peer([&](int fd) {
      while (auto req = read_framed(fd)) {
        seen.push_back(*req);
        // An empty request gets a hand-written header of 3 followed by text that is no literal,
        // which sendMessage returns unchanged.
        send_all(fd, req->empty() ? std::string("0000000000000003") + "bad"
                                  : make_header(req->size() + 1) + *req + "!");
      }
    });
    ClientThread c("127.0.0.1", peer.port());
    const std::string binary = std::string("{'a': b'\\x00'}") + std::string("\0\xff", 2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(c.sendMessage(binary), binary + "!");
    EXPECT_EQ(c.sendMessage("x"), "x!");  // the same connection
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              kConnect + kConnected + kSend + kWait + kReceived + kSend + kWait + kReceived);
    EXPECT_EQ(c.sendMessage(""), "bad");  // bytes are not read here
    // A reply above max_payload fails the exchange and spends the client.
    c.max_payload = 3;
    ::testing::internal::CaptureStdout();
    // The reply "abc!" is 4 bytes, one above max_payload 3; the second call fails at the send on
    // the closed socket, so the peer never sees it.
    EXPECT_EQ(c.sendMessage("abc"), std::nullopt);
    EXPECT_EQ(c.sendMessage("abc"), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kSend + kWait + kClosed + kSending + kClosed);
  }
  // Four requests reached the peer: the binary one, "x", "" and the first "abc".
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], "x");
}

}  // namespace
}  // namespace mylo::wickam
