// The client viewer's worker against a loopback server, and the client
// viewer itself with a fake camera (skipped without a display).
#include "mylo/samples/cravel/cravel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/basic/wickam/loopback_test.hpp"
#include "mylo/sensor/brevant/brevant.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"

namespace {

using mylo::NdArray;
using mylo::Value;
using mylo::cravel::ClientGui;
using mylo::testing::capture_stdout;
using mylo::wickam::ClientConnection;
using mylo::wickam::ServerThread;
using mylo::wickam::testing::Listener;
using mylo::wickam::testing::RunningServer;

// A detection server: records each request, notes whether the next request
// had already arrived while this one was served, and replies with `reply`
// (by default a grey "im") after `delay`.
class DetectionServer : public ServerThread {
 public:
  DetectionServer() : ServerThread("127.0.0.1", 0) {}
  ~DetectionServer() override { stop_connections(); }

  Value process_received_data(ClientConnection& c) override {
    std::this_thread::sleep_for(delay);
    char byte;
    const bool early = ::recv(c.client.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    std::lock_guard lk(mu);
    requests.push_back(c.data);
    overlapped = overlapped || early;
    return reply;
  }

  std::chrono::milliseconds delay{0};
  std::mutex mu;
  std::vector<Value> requests;  // (mu)
  bool overlapped = false;      // (mu)
  Value reply = Value::dict({{"im", Value(cv::Mat(30, 40, CV_8UC1, cv::Scalar(77)))}});
};

std::shared_ptr<ClientGui> make_client(int port, std::optional<double> timeout = std::nullopt) {
  auto cfg = std::make_shared<mylo::tramble::CFG>();
  cfg->set("host", Value("127.0.0.1"));
  cfg->set("port", Value(port));
  if (timeout) cfg->set("timeout", Value(*timeout));
  std::shared_ptr<ClientGui> client;
  capture_stdout([&] { client = mylo::ostrel::make<ClientGui>({.args = cfg}); });
  return client;
}

std::shared_ptr<mylo::brindle::RGBD> frame(bool with_depth) {
  cv::Mat rgb(40, 60, CV_8UC3);
  cv::randu(rgb, 0, 256);
  mylo::brindle::RGBDArgs a{.rgb = rgb};
  if (with_depth) a.depth = cv::Mat(40, 60, CV_16UC1, cv::Scalar(700));
  return std::make_shared<mylo::brindle::RGBD>(a);
}

std::vector<std::string> keys_of(const Value& d) {
  std::vector<std::string> out;
  for (const Value& k : d.as_dict().keys()) out.push_back(k.as_str());
  return out;
}

bool same_array(const Value& v, const cv::Mat& m) {
  return v.is_object() && v.as<NdArray>()->equals(NdArray::from_mat(m));
}

// The request: five keys in order, the arrays as the frame holds them, the
// whole image as work space when none is set, the caller's display mode; a
// colour-only frame sends none for "depth". The reply's grey "im" comes
// back as it was sent.
TEST(ClientGui, RequestAndReply) {
  RunningServer<DetectionServer> server(std::make_unique<DetectionServer>());
  server.start();
  auto client = make_client(server.port);
  struct Case {
    bool depth;
    std::string mode;
  };
  for (const Case& c : {Case{true, "depth"}, Case{false, "rgb"}}) {
    auto f = frame(c.depth);
    std::optional<cv::Mat> im;
    capture_stdout([&] { im = client->gui_process_single(f, 1, "a.png", c.mode); });
    ASSERT_TRUE(im);
    EXPECT_EQ(im->size(), cv::Size(40, 30));
    EXPECT_EQ(im->type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(*im != 77), 0);
  }
  std::lock_guard lk(server->mu);
  ASSERT_EQ(server->requests.size(), 2u);
  for (const Value& r : server->requests) {
    EXPECT_THAT(keys_of(r), ::testing::ElementsAre("rgb", "depth", "bbox", "ws_pts", "disp_mode"));
    EXPECT_EQ(r["rgb"].as<NdArray>()->shape(), (NdArray::Shape{40, 60, 3}));
    EXPECT_EQ(r["rgb"].as<NdArray>()->dtype().name, "uint8");
    EXPECT_EQ(mylo::to_literal(r["bbox"]), "(0, 0, 60, 40)");
    EXPECT_EQ(mylo::to_literal(r["ws_pts"]), "[(0, 0), (60, 0), (60, 40), (0, 40)]");
  }
  const Value& first = server->requests[0];
  EXPECT_EQ(first["depth"].as<NdArray>()->dtype().name, "uint16");
  EXPECT_TRUE(same_array(first["depth"], cv::Mat(40, 60, CV_16UC1, cv::Scalar(700))));
  EXPECT_EQ(first["disp_mode"], Value("depth"));
  EXPECT_TRUE(server->requests[1]["depth"].is_none());
  EXPECT_EQ(server->requests[1]["disp_mode"], Value("rgb"));
}

// Replies whose "im" is no 8-bit picture are refused with one line; a reply
// without "im" gives nothing, silently. Either way the connection serves
// the next request.
TEST(ClientGui, RepliesWithoutAPicture) {
  RunningServer<DetectionServer> server(std::make_unique<DetectionServer>());
  server.start();
  auto client = make_client(server.port);
  struct Case {
    Value reply;
    bool refused;
  };
  const std::vector<Case> cases = {
      {Value::dict({{"im", Value(cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)))}}), true},
      {Value::dict({{"im", Value(cv::Mat(4, 4, CV_8UC2, cv::Scalar(1)))}}), true},
      {Value::dict({{"im", Value("a picture")}}), true},
      {Value::dict({{"other", Value(1)}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.repr());
    {
      std::lock_guard lk(server->mu);
      server->reply = c.reply;
    }
    std::optional<cv::Mat> im;
    const std::string out = capture_stdout([&] { im = client->gui_process_single(frame(true)); });
    EXPECT_FALSE(im);
    EXPECT_EQ(out.find("socket closed"), std::string::npos) << out;
    EXPECT_EQ(out.find("++++++++++ the reply's im was refused: ") != std::string::npos, c.refused) << out;
  }
  {
    std::lock_guard lk(server->mu);
    server->reply = Value::dict({{"im", Value(cv::Mat(2, 3, CV_8UC3, cv::Scalar(1, 2, 3)))}});
  }
  std::optional<cv::Mat> im;
  capture_stdout([&] { im = client->gui_process_single(frame(true)); });
  ASSERT_TRUE(im);
  EXPECT_EQ(im->type(), CV_8UC3);
}

// No server: the connecting line, "socket closed ..." and nothing; the
// client stays closed for the next request. A server that never answers
// ends the wait after `timeout` seconds the same way.
TEST(ClientGui, FailedExchanges) {
  const Listener closed(false);  // nothing listens there
  auto refused = make_client(closed.port);
  std::optional<cv::Mat> im;
  std::string out = capture_stdout([&] { im = refused->gui_process_single(frame(true)); });
  EXPECT_FALSE(im);
  EXPECT_THAT(out, ::testing::HasSubstr("++++++++++ Connecting to server: 127.0.0.1\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("socket closed ...\n"));
  out = capture_stdout([&] { im = refused->gui_process_single(frame(true)); });
  EXPECT_FALSE(im);
  EXPECT_THAT(out, ::testing::HasSubstr("socket closed ...\n"));

  Listener silent;
  auto waiting = make_client(silent.port, 0.3);
  out = capture_stdout([&] { im = waiting->gui_process_single(frame(true)); });
  EXPECT_FALSE(im);
  EXPECT_THAT(out, ::testing::HasSubstr("++++++++++ Waiting for return\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("socket closed ...\n"));
}

// Two threads on one worker: each request is sent only after the previous
// reply was read, so the server never finds the next request waiting while
// it serves one.
TEST(ClientGui, OneRequestAtATime) {
  RunningServer<DetectionServer> server(std::make_unique<DetectionServer>());
  server->delay = std::chrono::milliseconds(150);
  server.start();
  auto client = make_client(server.port);
  std::optional<cv::Mat> a, b;
  capture_stdout([&] {
    std::thread t([&] { a = client->gui_process_single(frame(true)); });
    b = client->gui_process_single(frame(true));
    t.join();
  });
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  std::lock_guard lk(server->mu);
  EXPECT_EQ(server->requests.size(), 2u);
  EXPECT_FALSE(server->overlapped);
}

TEST(ClientGui, ConfigurationNeedsHostAndPort) {
  auto only_host = std::make_shared<mylo::tramble::CFG>();
  only_host->set("host", Value("127.0.0.1"));
  capture_stdout([&] {
    EXPECT_THROW(mylo::ostrel::make<ClientGui>({.args = only_host}), mylo::AttributeError);
    EXPECT_THROW(mylo::ostrel::make<ClientGui>(), mylo::AttributeError);
  });
}

// ---- the client viewer ----------------------------------------------------------------

namespace rs = mylo::brevant::rs;
using mylo::vistrel::BasGUI;
using mylo::vistrel::testing::DriveViewer;
using mylo::vistrel::testing::tab_captions;

// The result pictures written under data/realsense/<MMDD>/Cli_run1.
std::vector<std::string> run_results() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("data/realsense", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().parent_path().filename() == "Cli_run1") out.push_back(it->path());
  return out;
}

class ClientViewer : public mylo::vistrel::testing::ViewerTest {};

// cravel() with one fake camera: the window "Client Gui" holds the client
// row first and the camera after it; a Run of the client on the streaming
// camera's tab shows the server's picture and writes it under Cli_run1.
TEST_F(ClientViewer, RemoteDetectionOnACameraFrame) {
  RunningServer<DetectionServer> server(std::make_unique<DetectionServer>());
  server.start();
  rs::set_backend(rs::FakeBackend::from_text("1"));
  std::string title;
  std::vector<std::string> captions;
  std::shared_ptr<const cv::Mat> detected;
  std::weak_ptr<const void> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = gui.state_lifetime();
    auto tk = gui.tk();
    BasGUI& st = gui;
    title = tk.call({"wm", "title", "."});
    captions = tab_captions(tk, gui.viewer_parent->path());
    ASSERT_EQ(st.modules().size(), 2u);
    const auto& client = st.modules()[0];
    const auto& camera = st.modules()[1];
    EXPECT_EQ(client->name, "Client GUI");
    EXPECT_EQ(client->short_name, "Cli");
    EXPECT_EQ(client->type, "client_gui");
    ASSERT_TRUE(mylo::vistrel::testing::wait_workers(gui));
    tk.call({camera->btn_run->path(), "invoke"});
    ASSERT_TRUE(tk.run_until([&] { return st.display().rgbd(0) != nullptr; }, std::chrono::seconds(20)));
    tk.call({gui.viewer_parent->path(), "select", "0"});
    gui.run_module(client, 0);
    ASSERT_TRUE(tk.run_until([&] { return st.display().detected() != nullptr; }, std::chrono::seconds(20)));
    detected = st.display().detected();
    EXPECT_TRUE(tk.run_until([] { return !run_results().empty(); }, std::chrono::seconds(20)));
    tk.call({camera->btn_run->path(), "invoke"});  // Stop
  });
  const std::string out = capture_stdout([&] { mylo::cravel::cravel("127.0.0.1", server.port); });
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_EQ(title, "Client Gui");
  EXPECT_THAT(captions, ::testing::ElementsAre("Realsense0", "viewer", "dovrents"));
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->size(), cv::Size(40, 30));
  EXPECT_EQ(run_results().size(), 1u);
  // The run and camera threads let go of the viewer's state.
  for (int i = 0; i < 1000 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(weak.expired());
  EXPECT_THAT(out, ::testing::HasSubstr("++++++++++ Client GUI initialized ...\n"));
}

}  // namespace
