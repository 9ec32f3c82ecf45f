/*
 * Tests RevAndSaveServer end to end over loopback. Each test starts a server on a port chosen by
 * the system, with root_dir pointing into a temporary folder, sends frame dictionaries through
 * ClientThread and then inspects the files written below root_dir. Helpers build seeded random 24
 * x 32 colour and 16-bit depth images and wrap them as NdArray values. Saved paths are listed with
 * the day folder written as MMDD, so the expectations do not depend on the date. The cases cover
 * saving colour, depth or both; failures that close without a reply; a configuration file
 * replacing the given one; and concurrent clients whose frames all keep distinct names.
 */
#include "mylo/basic/wickam/rev_and_save.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/wickam/client.hpp"
#include "mylo/basic/wickam/loopback_test.hpp"
#include "mylo/testing/test_util.hpp"

namespace mylo::wickam {
namespace {

namespace fs = std::filesystem;
using mylo::testing::TempDir;
using testing::RunningServer;
using testing::same_dict;

// A flat configuration whose only key is root_dir, the folder the server saves under.
std::shared_ptr<tramble::CFG> root_cfg(const std::string& root) {
  auto cfg = std::make_shared<tramble::CFG>();
  cfg->set("root_dir", Value(root));
  return cfg;
}

// Port 0 lets the system pick a free port, which the tests read back as server.port.
std::unique_ptr<RevAndSaveServer> server_with(std::shared_ptr<tramble::CFG> cfg) {
  return std::make_unique<RevAndSaveServer>(
      RevAndSaveArgs{.args = std::move(cfg), .host = "127.0.0.1", .port = 0});
}

// Wraps a Mat as an NdArray value, the form a client sends; frame_dict turns it back into a Mat
// view on the server.
Value array(const cv::Mat& m) { return Value(std::make_shared<NdArray>(NdArray::from_mat(m))); }

cv::Mat colour(int seed) {
  cv::Mat m(24, 32, CV_8UC3);
  // Setting the RNG state makes each seed give the same image on every run; depth16 adds 1000 to
  // its seed, so colour(s) and depth16(s) draw different numbers.
  cv::theRNG().state = static_cast<std::uint64_t>(seed);
  cv::randu(m, 0, 256);
  return m;
}

cv::Mat depth16(int seed) {
  cv::Mat m(24, 32, CV_16U);
  cv::theRNG().state = static_cast<std::uint64_t>(seed) + 1000;
  // The upper bound is exclusive, so the values span the full 16-bit range; the later exact
  // comparison then shows depth is not narrowed when written.
  cv::randu(m, 0, 65536);
  return m;
}

// Files below `root`, relative, with their day folder replaced by "MMDD".
std::multiset<std::string> files_below(const std::string& root) {
  std::multiset<std::string> out;
  if (!fs::exists(root)) return out;
  // Each four-digit path component is replaced, so cam_data/1234/image/a.png becomes
  // cam_data/MMDD/image/a.png.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.insert(
          std::regex_replace(fs::relative(e.path(), root).string(), std::regex("/[0-9]{4}/"), "/MMDD/"));
  return out;
}

// Names of the files in the one capture folder's sub-folder `sub`.
std::set<std::string> names_in(const std::string& root, const std::string& sub) {
  std::set<std::string> out;
  // Merges the names from every day folder under cam_data; a day folder without `sub` is skipped.
  for (const auto& day : fs::directory_iterator(root + "/cam_data"))
    if (fs::exists(day.path() / sub))
      for (const auto& f : fs::directory_iterator(day.path() / sub)) out.insert(f.path().filename().string());
  return out;
}

// The first file in `sub` of the first day folder, for tests that expect exactly one such file;
// empty when cam_data holds no entry at all.
std::string only_file(const std::string& root, const std::string& sub) {
  for (const auto& day : fs::directory_iterator(root + "/cam_data"))
    for (const auto& f : fs::directory_iterator(day.path() / sub)) return f.path().string();
  return "";
}

TEST(RevAndSaveServerTest, SavesColourDepthOrBothAndEchoes) {
  struct Case {
    std::string name;
    bool rgb, depth;
  };
  for (const Case& c :
       {Case{"both", true, true}, Case{"colour only", true, false}, Case{"depth only", false, true}}) {
    TempDir tmp;
    // root is a nested path that does not exist yet, so the save has to create every missing
    // folder.
    const std::string root = tmp / "not/yet/there";
    RunningServer<RevAndSaveServer> server(server_with(root_cfg(root)));
    server.start();
    const cv::Mat rgb = colour(1), depth = depth16(2);
    Value request = Value::dict();
    if (c.rgb) request.as_dict().set(Value("rgb"), array(rgb));
    if (c.depth) request.as_dict().set(Value("depth"), array(depth));
    // Extra keys are not saved, yet they must come back in the reply.
    request.as_dict().set(Value("disp_mode"), Value("rgb"));
    request.as_dict().set(Value("workspace"), Value::tuple({Value(0), Value(0), Value(32), Value(24)}));

    ClientThread client("127.0.0.1", server.port);
    const std::optional<Value> reply = client.send_and_get_return(request);
    ASSERT_TRUE(reply) << c.name;
    // The reply is the request itself, arrays and extra keys included.
    EXPECT_TRUE(same_dict(*reply, request)) << c.name;

    std::multiset<std::string> kinds;
    // Cutting each path back to its folder counts one entry per saved file, so exactly one image
    // file and/or one depth file is expected.
    for (const std::string& f : files_below(root)) kinds.insert(f.substr(0, f.rfind('/')));
    std::multiset<std::string> expect;
    if (c.rgb) expect.insert("cam_data/MMDD/image");
    if (c.depth) expect.insert("cam_data/MMDD/depth");
    EXPECT_EQ(kinds, expect) << c.name;
    if (c.rgb && c.depth) {
      // The colour and depth files of one frame share one time-string name.
      EXPECT_EQ(names_in(root, "image"), names_in(root, "depth")) << "one name";
    }
    for (const char* sub : {"image", "depth"})
      for (const std::string& n : names_in(root, sub))
        EXPECT_TRUE(std::regex_match(n, std::regex("[0-9]{20}\\.png"))) << n;
    if (c.rgb) {
      cv::Mat back = cv::imread(only_file(root, "image"), cv::IMREAD_UNCHANGED), bgr;
      // The PNG holds blue-green-red, so the sent red-green-blue image is converted before the
      // exact comparison.
      cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
      ASSERT_EQ(back.type(), CV_8UC3);
      EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0) << "colour is written blue-green-red";
    }
    if (c.depth) {
      cv::Mat back = cv::imread(only_file(root, "depth"), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(back.type(), CV_16U) << "16-bit depth stays 16-bit";
      EXPECT_EQ(cv::norm(back, depth, cv::NORM_INF), 0);
    }
  }
}

TEST(RevAndSaveServerTest, FailuresCloseWithoutReplyAndTheServerGoesOn) {
  TempDir tmp;
  const std::string file_root = tmp.write("a-file", "not a folder");
  const Value frame = Value::dict({{Value("rgb"), array(colour(3))}, {Value("depth"), array(depth16(3))}});
  struct Case {
    std::string name;
    std::shared_ptr<tramble::CFG> cfg;
    Value request;
  };
  // Each case must end with no reply and no file under its root_dir. "root folder is a file" puts
  // root_dir below a regular file, so its folders cannot be created. A one-channel image and an
  // int64 array cannot be colour frames; the int64 array stays an NdArray because frame_dict
  // cannot make a Mat view of it.
  const std::vector<Case> cases = {
      {"neither image", root_cfg(tmp / "r1"), Value::dict({{Value("disp_mode"), Value("rgb")}})},
      {"no configuration", nullptr, frame},
      {"no root_dir", std::make_shared<tramble::CFG>(), frame},
      {"root folder is a file", root_cfg(file_root + "/below"), frame},
      {"colour of one channel", root_cfg(tmp / "r2"), Value::dict({{Value("rgb"), array(depth16(4))}})},
      {"colour of 64-bit integers", root_cfg(tmp / "r3"),
       Value::dict({{Value("rgb"),
                     Value(std::make_shared<NdArray>(element_type("int64"), NdArray::Shape{2, 2, 3}))}})},
  };
  for (const Case& c : cases) {
    RunningServer<RevAndSaveServer> server(server_with(c.cfg));
    server.start();
    EXPECT_EQ(ClientThread("127.0.0.1", server.port).send_and_get_return(c.request), std::nullopt) << c.name;
    // A case without root_dir has no folder to inspect.
    if (c.cfg && c.cfg->has("root_dir")) {
      const std::string root = c.cfg->get("root_dir").as_str();
      EXPECT_TRUE(files_below(root).empty()) << c.name;
    }
    // The server goes on: a valid frame on a new connection is saved when
    // the configuration allows it, and answered or refused as before.
    if (c.name == "neither image") {
      // After the refused request, a new connection with a valid frame is answered and writes two
      // files: one image and one depth.
      EXPECT_TRUE(ClientThread("127.0.0.1", server.port).send_and_get_return(frame)) << c.name;
      EXPECT_EQ(files_below(tmp / "r1").size(), 2u);
    }
  }
}

TEST(RevAndSaveServerTest, ConfigurationFileReplacesTheGivenOne) {
  TempDir tmp;
  // The file's [cfg] section sets root_dir to from_file; it is passed along with `args`, and its
  // values must win.
  const std::string path = tmp.write("save.cfg", "[cfg]\nroot_dir = " + (tmp / "from_file") + "\n");
  RunningServer<RevAndSaveServer> server(std::make_unique<RevAndSaveServer>(
      RevAndSaveArgs{.args = root_cfg(tmp / "given"), .cfg_path = path, .host = "127.0.0.1", .port = 0}));
  server.start();
  ASSERT_TRUE(ClientThread("127.0.0.1", server.port)
                  .send_and_get_return(Value::dict({{Value("depth"), array(depth16(5))}})));
  EXPECT_EQ(files_below(tmp / "from_file").size(), 1u);
  // The given configuration was replaced, so its root folder is never created.
  EXPECT_FALSE(fs::exists(tmp / "given"));

  // A path naming no file gives an empty configuration: nothing can be saved.
  RevAndSaveServer none({.args = root_cfg(tmp / "given"), .cfg_path = tmp / "missing.cfg", .port = 0});
  // The server is built but never started: args already comes from the missing file, and it is
  // non-null but has no keys.
  ASSERT_TRUE(none.args);
  EXPECT_TRUE(none.args->keys().empty());
}

TEST(RevAndSaveServerTest, ConcurrentClientsKeepEveryFrame) {
  TempDir tmp;
  RunningServer<RevAndSaveServer> server(server_with(root_cfg(tmp.path())));
  server.start();
  // 8 clients x 3 frames = 24 frames, each of which must be answered and saved under its own name.
  constexpr int kClients = 8, kFrames = 3;
  std::atomic<int> replies{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      ClientThread client("127.0.0.1", server.port);
      for (int k = 0; k < kFrames; ++k) {
        const Value frame = Value::dict(
            {{Value("rgb"), array(colour(10 * i + k))}, {Value("depth"), array(depth16(10 * i + k))}});
        if (client.send_and_get_return(frame)) ++replies;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(replies.load(), kClients * kFrames);
  const std::set<std::string> images = names_in(tmp.path(), "image");
  EXPECT_EQ(images.size(), static_cast<std::size_t>(kClients * kFrames));
  // 24 distinct image names, each with a depth file of the same name, show that no save at the
  // same moment overwrote another.
  EXPECT_EQ(names_in(tmp.path(), "depth"), images);
}

}  // namespace
}  // namespace mylo::wickam
