#include "mylo/basic/wickam/server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/wickam/client.hpp"
#include "mylo/basic/wickam/loopback_test.hpp"

namespace mylo::wickam {
namespace {

using testing::closed_by_peer;
using testing::connect_to;
using testing::eventually;
using testing::read_reply;
using testing::RunningServer;
using testing::same_dict;
using testing::thread_count;

// Every element type, in shapes with no, one, several and empty dimensions.
Value all_element_types(std::mt19937& rng) {
  const char* names[] = {"bool",   "int8",   "int16",   "int32",   "int64",   "uint8",     "uint16",
                         "uint32", "uint64", "float16", "float32", "float64", "complex64", "complex128"};
  const NdArray::Shape shapes[] = {{}, {7}, {3, 4}, {2, 3, 2}, {2, 0, 5}};
  Value d = Value::dict();
  int i = 0;
  for (const char* name : names) {
    const NdArray::Shape& shape = shapes[i++ % 5];
    NdArray a(element_type(name), shape);
    for (std::size_t k = 0; k < a.nbytes(); ++k) a.data()[k] = static_cast<unsigned char>(rng());
    if (a.dtype().kind == ElementKind::Bool)
      for (std::size_t k = 0; k < a.nbytes(); ++k) a.data()[k] &= 1;
    d.as_dict().set(Value(name), Value(std::make_shared<NdArray>(a)));
  }
  return d;
}

TEST(ServerTest, EchoesEveryElementTypeAndPlainValues) {
  RunningServer<> server;
  server.start();
  std::mt19937 rng(11);
  Value req = all_element_types(rng);
  cv::Mat rgb(48, 64, CV_8UC3), depth(48, 64, CV_16U);
  cv::randu(rgb, 0, 256);
  cv::randu(depth, 0, 65536);
  Dict& d = req.as_dict();
  d.set(Value("rgb"), Value(rgb));
  d.set(Value("depth"), Value(depth));
  d.set(Value("workspace"), Value::tuple({Value(0), Value(0), Value(64), Value(48)}));
  d.set(Value("pts"), Value::list({Value::list({Value(1), Value(2)})}));
  d.set(Value("text"), Value("héllo \u00a0'\""));
  d.set(Value("none"), Value());
  d.set(Value("big"), Value(BigInt{true, "123456789012345678901234567890"}));
  d.set(Value("nested"), Value::dict({{Value::tuple({Value(1.5), Value(false)}), Value::bytes("\x7f'")}}));

  ClientThread client("127.0.0.1", server.port);
  ::testing::internal::CaptureStdout();
  auto reply = client.send_and_get_return(req);
  auto again = client.send_and_get_return(req);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply);
  ASSERT_TRUE(again);
  // Image arrays come back as arrays of their shape.
  EXPECT_TRUE((*reply)["rgb"].as<NdArray>()->equals(NdArray::from_mat(rgb)));
  EXPECT_EQ((*reply)["depth"].as<NdArray>()->shape(), (NdArray::Shape{48, 64}));
  d.set(Value("rgb"), Value(std::make_shared<NdArray>(NdArray::from_mat(rgb))));
  d.set(Value("depth"), Value(std::make_shared<NdArray>(NdArray::from_mat(depth))));
  EXPECT_TRUE(same_dict(*reply, req));
  EXPECT_TRUE(same_dict(*again, req));
}

// Messages of megabytes are written while they are sent and read while they
// arrive: an RGB-D frame comes back exact; one refused deep inside its byte
// string, or cut off there, closes its connection; the server goes on.
TEST(ServerTest, LargeMessages) {
  RunningServer<> server;
  server.start();
  const std::size_t threads_before = thread_count();
  cv::Mat rgb(720, 1280, CV_8UC3), depth(720, 1280, CV_16U);
  cv::randu(rgb, 0, 256);
  cv::randu(depth, 0, 65536);
  const Value req = Value::dict({{Value("rgb"), Value(rgb)}, {Value("depth"), Value(depth)}});
  const std::string valid = encode_message(req);
  for (int round = 0; round < 2; ++round) {
    const int fd = connect_to(server.port);
    send_message(fd, req);
    auto r = read_reply(fd);
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["rgb"].as<NdArray>()->equals(NdArray::from_mat(rgb)));
    EXPECT_TRUE((*r)["depth"].as<NdArray>()->equals(NdArray::from_mat(depth)));
    ::close(fd);
  }
  for (double at : {0.2, 0.9}) {
    const std::size_t i = valid.find("\\x", static_cast<std::size_t>(static_cast<double>(valid.size()) * at));
    std::string bad = valid;
    bad[i + 1] = 'a';  // \a: refused
    for (bool cut : {false, true}) {
      const int fd = connect_to(server.port);
      try {
        send_all(fd, cut ? std::string_view(valid).substr(0, i) : std::string_view(bad));
      } catch (const OSError&) {
      }
      if (cut) ::shutdown(fd, SHUT_WR);
      EXPECT_TRUE(closed_by_peer(fd)) << at << ' ' << cut;
      ::close(fd);
    }
  }
  const int fd = connect_to(server.port);
  send_message(fd, req);
  EXPECT_TRUE(read_reply(fd));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
}

// A server whose reply is built by a function of the connection.
class ScriptedServer : public ServerThread {
 public:
  using ServerThread::ServerThread;
  ~ScriptedServer() override { stop_connections(); }
  std::function<Value(ClientConnection&)> reply;
  Value process_received_data(ClientConnection& c) override { return reply ? reply(c) : c.data; }
};

TEST(ServerTest, OverrideSeesItsOwnConnection) {
  RunningServer<ScriptedServer> server;
  server->reply = [](ClientConnection& c) {
    return Value::dict({{Value("address"), Value(c.address.first)},
                        {Value("port_known"), Value(c.address.second > 0)},
                        {Value("length"), Value(c.length)},
                        {Value("keys"), Value(static_cast<std::int64_t>(c.data.size()))}});
  };
  server.start();
  const int fd = connect_to(server.port);
  ASSERT_GE(fd, 0);
  send_all(fd, encode_message(Value::dict()));
  auto r = read_reply(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["address"], Value("127.0.0.1"));
  EXPECT_EQ((*r)["port_known"], Value(true));
  EXPECT_EQ((*r)["length"], Value("0000000000000002"));
  EXPECT_EQ((*r)["keys"], Value(0));
  ::close(fd);
}

// Each request is refused: the connection closes without a reply, and the
// server goes on serving.
TEST(ServerTest, RefusedRequestsCloseTheConnection) {
  RunningServer<ScriptedServer> server;
  server->max_payload = 1000;
  server->reply = [](ClientConnection& c) {
    return c.data.as_dict().contains(Value("none")) ? Value() : c.data;
  };
  server.start();
  const Value none_reply = Value::dict({{Value("none"), Value(1)}});
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c :
       {Case{"empty payload", "0000000000000000"}, Case{"header not digits", "00000000000000x2{}"},
        Case{"above max_payload", make_header(1001) + std::string(1001, ' ')},
        Case{"non-finite value", encode_message(Value::dict({{Value("x"), Value(1e308 * 10)}}))},
        Case{"not literal", make_header(8) + "{'a': x}"},
        Case{"override returns nothing", encode_message(none_reply)}, Case{"nothing sent", ""}}) {
    const int fd = connect_to(server.port);
    ASSERT_GE(fd, 0) << c.name;
    send_all(fd, c.bytes);
    if (c.bytes.empty()) ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closed_by_peer(fd)) << c.name;
    ::close(fd);
  }
  ClientThread client("127.0.0.1", server.port);
  ::testing::internal::CaptureStdout();
  auto r = client.send_and_get_return(Value::dict({{Value("a"), Value(1)}}));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r);
}

// A valid request of the reliability test: small random arrays and values.
Value random_request(std::mt19937& rng) {
  NdArray a(element_type(rng() % 2 ? "uint8" : "float32"), {static_cast<std::int64_t>(rng() % 64), 3});
  for (std::size_t k = 0; k < a.nbytes(); ++k) a.data()[k] = static_cast<unsigned char>(rng());
  return Value::dict({{Value("a"), Value(std::make_shared<NdArray>(a))},
                      {Value("n"), Value(static_cast<std::int64_t>(rng()))},
                      {Value("s"), Value(std::string(rng() % 50, 'x'))}});
}

TEST(ServerTest, ConcurrentClientsValidAndHostile) {
  RunningServer<> server;
  server->max_payload = 1 << 20;
  server.start();
  const std::size_t threads_before = thread_count();
  constexpr int kClients = 32, kRounds = 8;
  std::atomic<int> echoed{0}, closed{0}, failures{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      std::mt19937 rng(static_cast<unsigned>(i));
      int fd = -1;  // a valid client keeps its connection between requests
      for (int round = 0; round < kRounds; ++round) try {
          const int kind = (i + round) % 5;
          if (kind <= 1) {  // valid
            if (fd < 0) fd = connect_to(server.port);
            const Value req = random_request(rng);
            send_all(fd, encode_message(req));
            auto r = read_reply(fd);
            if (r && same_dict(*r, req))
              ++echoed;
            else
              ++failures;
            continue;
          }
          const int bad = connect_to(server.port);
          const std::string valid = encode_message(random_request(rng));
          std::string bytes;
          if (kind == 2)
            bytes = valid.substr(0, valid.size() / 2);  // truncated
          else if (kind == 3)
            bytes = make_header((1 << 20) + 1) + valid.substr(16);  // oversized
          else
            bytes = make_header(valid.size() - 16) + "[" + valid.substr(17);  // malformed
          try {
            send_all(bad, bytes);
          } catch (const OSError&) {
          }
          if (kind == 2) ::shutdown(bad, SHUT_WR);
          if (closed_by_peer(bad))
            ++closed;
          else
            ++failures;
          ::close(bad);
        } catch (...) {
          ++failures;
        }
      if (fd >= 0) ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  int valid = 0;
  for (int i = 0; i < kClients; ++i)
    for (int round = 0; round < kRounds; ++round) valid += (i + round) % 5 <= 1;
  EXPECT_EQ(echoed.load(), valid);
  EXPECT_EQ(closed.load(), kClients * kRounds - valid);
  // Served afterwards; every connection thread ends.
  const int fd = connect_to(server.port);
  send_all(fd, encode_message(Value::dict()));
  EXPECT_TRUE(read_reply(fd));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
}

// True when `fd` shows no sign of being closed by the server right now.
bool still_open(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

// A full server closes the connection idle longest for a newcomer; one at
// work is never closed for it, and when all are at work the newcomer is.
TEST(ServerTest, FullServerClosesTheLongestIdleConnection) {
  RunningServer<ScriptedServer> server;
  server->max_connections = 4;
  std::atomic<bool> hold{false};
  server->reply = [&](ClientConnection& c) {
    eventually([&] { return !hold.load(); });
    return c.data;
  };
  server.start();
  const std::size_t threads_before = thread_count();
  std::vector<int> fds;
  // Connects and waits until the server has taken the connection: its
  // thread runs, or (server full) the connection `gives_way` is closed.
  auto join = [&](int gives_way = -1) {
    const std::size_t n = thread_count();
    fds.push_back(connect_to(server.port, 10));
    eventually([&] { return gives_way < 0 ? thread_count() > n : !still_open(fds[gives_way]); }, 10);
  };
  for (int i = 0; i < 4; ++i) join();
  ASSERT_EQ(thread_count(), threads_before + 4);
  join(0);  // the first is closed for it
  EXPECT_TRUE(closed_by_peer(fds[0]));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(still_open(fds[i])) << i;
  // An exchange makes the second the most recently active: the third goes.
  send_all(fds[1], encode_message(Value::dict()));
  ASSERT_TRUE(read_reply(fds[1]));
  join(2);
  EXPECT_TRUE(closed_by_peer(fds[2]));
  for (int i : {1, 3, 4, 5}) EXPECT_TRUE(still_open(fds[i])) << i;
  // All four at work: a newcomer is closed, and each gets its reply.
  hold = true;
  for (int i : {1, 3, 4, 5}) send_all(fds[i], encode_message(Value::dict({{Value("i"), Value(i)}})));
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before + 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the requests reach their override
  const int late = connect_to(server.port, 10);
  EXPECT_TRUE(closed_by_peer(late));
  hold = false;
  for (int i : {1, 3, 4, 5}) {
    auto r = read_reply(fds[i]);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ((*r)["i"], Value(i));
  }
  ::close(late);
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
}

// A connection closed to make room during its pause after a reply ends
// its thread at once rather than at the end of the pause.
TEST(ServerTest, ConnectionClosedInItsPauseEndsAtOnce) {
  RunningServer<> server;
  server->max_connections = 1;
  server->reply_pause = 1e9;
  server.start();
  const std::size_t threads_before = thread_count();
  const int first = connect_to(server.port);
  send_all(first, encode_message(Value::dict()));
  ASSERT_TRUE(read_reply(first));
  const int second = connect_to(server.port);
  EXPECT_TRUE(closed_by_peer(first));
  send_all(second, encode_message(Value::dict({{Value("b"), Value(2)}})));
  auto r = read_reply(second);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["b"], Value(2));
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before + 1; }, 5));
  ::close(first);
  ::close(second);
}

// Each request has a deadline from its first byte: the header within
// message_timeout, the payload at min_payload_rate after that. Peers that
// trickle slower are closed near their deadline; one at the rate is served.
TEST(ServerTest, RequestsLateForTheirDeadlineCloseTheConnection) {
  RunningServer<> server;
  server->idle_timeout = 1.0;
  server->message_timeout = 1.0;
  server->min_payload_rate = 1000.0;
  server.start();
  const Value req = Value::dict({{Value("s"), Value(std::string(2900, 'x'))}});
  const std::string message = encode_message(req);
  ASSERT_GT(message.size(), 2900u);
  struct Case {
    const char* name;
    std::size_t sent_at_once;  // bytes sent at first
    std::size_t step;          // then this many every 100 ms
    bool served;
    double earliest, latest;  // seconds from the first byte to the close
  };
  const Case cases[] = {
      {"silent", 0, 0, false, 0.9, 8},
      {"header byte by byte", 0, 1, false, 0.9, 8},
      {"payload at half the rate", 16, 50, false, 1.5, 10},
      {"payload at three times the rate", 16, 300, true, 0, 0},
  };
  std::vector<std::thread> peers;
  std::vector<std::string> faults(std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    peers.emplace_back([&, k] {
      const Case& c = cases[k];
      const int fd = connect_to(server.port, 20);
      const auto start = std::chrono::steady_clock::now();
      std::size_t at = std::min(c.sent_at_once, message.size());
      std::string& fault = faults[k];
      try {
        send_all(fd, std::string_view(message).substr(0, at));
        for (int i = 0; i < 200 && at < message.size() && still_open(fd); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (c.step == 0) continue;
          const std::size_t n = std::min(c.step, message.size() - at);
          send_all(fd, std::string_view(message).substr(at, n));
          at += n;
        }
        if (c.served) {
          auto r = read_reply(fd);
          if (!r || !same_dict(*r, req)) fault = "not served";
        } else if (!closed_by_peer(fd)) {
          fault = "not closed";
        }
      } catch (const std::exception& e) {  // a send after the close
        if (c.served) fault = e.what();
      }
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!c.served && (took < c.earliest || took > c.latest))
        fault = "closed after " + std::to_string(took) + " s";
      ::close(fd);
    });
  }
  for (auto& t : peers) t.join();
  for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(faults[k], "") << cases[k].name;
}

// 200 peers that send nothing and 20 that send a byte every 100 ms, then 32
// clients, each with a 1280 x 720 RGB-D frame: every client is served with
// its exact reply, the slow peers are closed by their deadline, and the
// server never runs more than max_connections connections.
TEST(ServerTest, IdleAndSlowPeersLockNoClientOut) {
  RunningServer<> server;
  server->message_timeout = 2.0;
  server.start();
  const std::size_t threads_before = thread_count();
  const std::size_t cap = server->max_connections.load();
  std::atomic<std::size_t> most_threads{0};
  std::atomic<bool> watching{true};
  std::thread watch([&] {
    for (int i = 0; i < 6000 && watching; ++i) {  // at most 60 s
      const std::size_t n = thread_count();
      if (n > most_threads) most_threads = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<int> idle, slow;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_to(server.port, 20));
  for (int i = 0; i < 20; ++i) slow.push_back(connect_to(server.port, 20));
  // A valid start of a request, one byte at a time.
  const std::string trickled = make_header(100000) + "{" + std::string(400, ' ');
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    for (std::size_t i = 0; i < trickled.size() && trickling; ++i) {  // at most 42 s
      for (int fd : slow) ::send(fd, &trickled[i], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int fd : idle) ASSERT_GE(fd, 0);
  for (int fd : slow) ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the peers are taken

  cv::Mat rgb(720, 1280, CV_8UC3), depth(720, 1280, CV_16U);
  cv::randu(rgb, 0, 256);
  cv::randu(depth, 0, 65536);
  std::vector<int> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(connect_to(server.port, 60));
  std::atomic<int> served{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {  // four at a time, each client once
    senders.emplace_back([&, t] {
      for (int i = t; i < 32; i += 4) {
        cv::Mat mine = rgb.clone();
        mine.at<cv::Vec3b>(0, 0) = cv::Vec3b(static_cast<uchar>(i), 1, 2);
        const Value req = Value::dict({{Value("rgb"), Value(mine)},
                                       {Value("depth"), Value(depth)},
                                       {Value("boxes"), Value::list({Value::tuple({Value(i), Value(2)})})},
                                       {Value("text"), Value("client " + std::to_string(i))}});
        try {
          send_message(clients[i], req);
          auto r = read_reply(clients[i]);
          if (r && (*r)["rgb"].as<NdArray>()->equals(NdArray::from_mat(mine)) &&
              (*r)["depth"].as<NdArray>()->equals(NdArray::from_mat(depth)) &&
              (*r)["boxes"] == req["boxes"] && (*r)["text"] == req["text"])
            ++served;
        } catch (const std::exception&) {
        }
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(served.load(), 32);
  // The slow peers do not get to hold their connections.
  EXPECT_TRUE(eventually([&] {
    for (int fd : slow)
      if (still_open(fd)) return false;
    return true;
  }));
  trickling = false;
  trickle.join();
  watching = false;
  watch.join();
  // Beside the connections: the watcher, the trickler, the four senders,
  // and connections just closed for a newcomer, still ending (on a loaded
  // machine under the sanitizers a few dozen of those may linger; without
  // the cap the 252 peers would each hold a thread).
  EXPECT_LE(most_threads.load(), threads_before + cap + 6 + 32);
  for (int fd : idle) ::close(fd);
  for (int fd : slow) ::close(fd);
  for (int fd : clients) ::close(fd);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
}

TEST(ServerTest, DestructorEndsConnectionsInTheirPause) {
  const std::size_t threads_before = thread_count();
  {
    RunningServer<> server;
    server->reply_pause = 1e9;  // a reply, then a pause without end
    server.start();
    const int fd = connect_to(server.port);
    send_all(fd, encode_message(Value::dict()));
    EXPECT_TRUE(read_reply(fd));
    ::close(fd);
  }
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(ServerTest, BindFailureReachesTheCaller) {
  ServerThread first("127.0.0.1", 0);
  ::listen(first.sock, 1);
  EXPECT_THROW(ServerThread("127.0.0.1", testing::port_of(first.sock)), OSError);
}

}  // namespace
}  // namespace mylo::wickam
