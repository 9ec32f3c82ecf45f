// The file viewer's sources: the image list of a folder, frames loaded from
// files, the source buttons with their dialogs, stepping through the list
// and the detector over the file viewer's images.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::vistrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mylo::vistrel::testing;
using mylo::testing::capture_stdout;
using mylo::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using tolvin::TkRef;
using tramble::CFG;

using Entry = std::vector<std::string>;

// ---- files --------------------------------------------------------------------------------

// A w x h picture of one colour (blue, green, red).
cv::Mat plain(int w, int h, cv::Scalar bgr) { return cv::Mat(h, w, CV_8UC3, bgr); }

// Writes `im` as the image file `path` (folders made); returns the path.
std::string put(const std::string& path, const cv::Mat& im) {
  fs::create_directories(fs::path(path).parent_path());
  EXPECT_TRUE(cv::imwrite(path, im)) << path;
  return path;
}

// A file of the tree: names ending in ".png" get a small picture, the
// others a line of text.
void make_file(const std::string& path) {
  if (path.ends_with(".png")) {
    put(path, plain(4, 3, {1, 2, 3}));
  } else {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "text\n";
  }
}

std::shared_ptr<CFG> flat_args(const std::optional<Value>& im, const std::optional<Value>& depth) {
  auto c = std::make_shared<CFG>();
  c->set("depth_min", 400);
  c->set("depth_max", 600);
  c->set("root_dir", "");
  if (im) c->set("im_suffixes", *im);
  if (depth) c->set("depth_suffixes", *depth);
  return c;
}

// A viewer state without a window: enough to list folders and load frames.
std::shared_ptr<ViewerState> bare_state(std::shared_ptr<CFG> flat, const std::string& root) {
  auto st = std::make_shared<ViewerState>();
  st->config->set_args(std::move(flat));
  st->files->set_data_root(root);
  st->display->reset(1);
  return st;
}

std::vector<Entry> listed(ViewerState& st) {
  const FileBrowser::Snapshot shown = st.files->snapshot();
  EXPECT_EQ(shown.num_im, static_cast<std::int64_t>(shown.paths ? shown.paths->size() : 0));
  return shown.paths ? *shown.paths : std::vector<Entry>{};
}

Value texts(std::vector<std::string> v) {
  std::vector<Value> items;
  for (auto& s : v) items.emplace_back(s);
  return Value::list(std::move(items));
}

// ---- the listing rule ---------------------------------------------------------------------

TEST(ImageList, ListingTable) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the temporary folder
    std::string root;                // below the temporary folder
    std::optional<Value> im, depth;
    std::vector<Entry> expected;  // below the temporary folder
  };
  const std::vector<Case> cases = {
      {"every file of one folder", {"a.png", "b.txt", "s/c.png", ".d.png"}, "", Value("*"), {}, {{"a.png"}}},
      {"colour paired with depth",
       {"image/x.png", "depth/x.png", "image/y.png"},
       "",
       Value("image/*"),
       Value("depth/*"),
       {{"image/x.png", "depth/x.png"}}},
      {"a root holding the colour piece",
       {"image/set/image/x.png", "image/set/depth/x.png", "depth/set/depth/x.png"},
       "image/set",
       Value("image/*"),
       Value("depth/*"),
       {{"image/set/image/x.png", "image/set/depth/x.png"}}},
      {"stars in front",
       {"x_rgb.png", "x_d.png", "y_rgb.png"},
       "",
       Value("*_rgb.png"),
       Value("*_d.png"),
       {{"x_rgb.png", "x_d.png"}}},
      {"pieces paired up to the shorter list",
       {"image/s/x_c.png", "depthsx_c.png"},
       "",
       Value("image/*/*_c.png"),
       Value("depth/*"),
       {{"image/s/x_c.png", "depthsx_c.png"}}},
      {"patterns paired up to the shorter list",
       {"image/x.png", "depth/x.png", "extra/x.png", "depth2/x.png"},
       "",
       texts({"image/*", "extra/*"}),
       texts({"depth/*"}),
       {{"image/x.png", "depth/x.png"}}},
      {"a star against depth/*", {"x.png", "depth/x.png"}, "", Value("*"), Value("depth/*"), {}},
      {"depth only", {"depth/x.png", "depth/n.txt"}, "", {}, Value("depth/*"), {{"depth/x.png"}}},
      {"pattern by pattern, twice when matched twice",
       {"b.png", "a.png"},
       "",
       texts({"*.png", "a*"}),
       {},
       {{"a.png"}, {"b.png"}, {"a.png"}}},
      {"folder levels",
       {"a.png", "s/b.png", "s/t/c.png"},
       "",
       Value("**/*.png"),
       {},
       {{"a.png"}, {"s/b.png"}, {"s/t/c.png"}}},
      {"no pattern", {"a.png"}, "", {}, {}, {}},
      {"a missing root", {"a.png"}, "nope", Value("*"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    for (const auto& f : c.files) make_file(tmp / f);
    const std::string root = c.root.empty() ? tmp.path() : tmp / c.root;
    auto st = bare_state(flat_args(c.im, c.depth), root);
    st->get_im_list();
    std::vector<Entry> expected;
    for (const auto& e : c.expected) {
      Entry full;
      for (const auto& p : e) full.push_back(tmp / p);
      expected.push_back(full);
    }
    EXPECT_EQ(listed(*st), expected);
    EXPECT_EQ(st->files->snapshot().use_rgb, c.im.has_value());
    EXPECT_EQ(st->files->snapshot().use_depth, c.depth.has_value());
  }
}

TEST(ImageList, EmptyRootListsTheWorkingFolder) {
  TempDir tmp;
  mylo::testing::ChangeDir cd(tmp.path());
  make_file(tmp / "a.png");
  make_file(tmp / "image/b.png");
  auto st = bare_state(flat_args(Value("*"), {}), "");
  st->get_im_list();
  EXPECT_EQ(listed(*st), std::vector<Entry>{{"a.png"}});
}

TEST(ImageList, OnePatternTextBecomesAListInTheFlatConfiguration) {
  TempDir tmp;
  make_file(tmp / "image/x.png");
  make_file(tmp / "depth/x.png");
  std::shared_ptr<CFG> before = flat_args(Value("image/*"), Value("depth/*"));
  auto st = bare_state(before, tmp.path());
  st->get_im_list();
  std::shared_ptr<CFG> after = st->config->args();
  // A new flat object: the one others may hold is not changed.
  EXPECT_NE(after, before);
  EXPECT_TRUE(before->get("im_suffixes").is_str());
  EXPECT_EQ(after->get("im_suffixes"), texts({"image/*"}));
  EXPECT_EQ(after->get("depth_suffixes"), texts({"depth/*"}));
  EXPECT_EQ(after->get<double>("depth_min"), 400);
  EXPECT_EQ(listed(*st).size(), 1u);
  // Lists stay as they are.
  st->get_im_list();
  EXPECT_EQ(st->config->args(), after);
}

TEST(ImageList, AFailedListingKeepsThePreviousList) {
  TempDir tmp;
  make_file(tmp / "a.png");
  make_file(tmp / "b.png");
  auto st = bare_state(flat_args(Value("*"), {}), tmp.path());
  st->get_im_list();
  ASSERT_EQ(listed(*st).size(), 2u);
  for (const Value& bad : {Value(3), Value::list({Value("*"), Value(1)})}) {
    SCOPED_TRACE(bad.type_name());
    st->config->set_args(flat_args(bad, Value("depth/*")));
    EXPECT_THROW(st->get_im_list(), TypeError);
    EXPECT_EQ(listed(*st).size(), 2u);
    EXPECT_EQ(st->files->snapshot().use_depth, false);
  }
}

// ---- frames from files --------------------------------------------------------------------

TEST(FrameLoading, ColourIsEightBitRgbWhateverTheFile) {
  TempDir tmp;
  const std::string colour = put(tmp / "c.png", plain(5, 4, {10, 20, 30}));
  const std::string grey = put(tmp / "g.png", cv::Mat(4, 5, CV_8UC1, cv::Scalar(77)));
  const std::string wide =
      put(tmp / "w.png", cv::Mat(4, 5, CV_16UC3, cv::Scalar(256 * 10, 256 * 20, 256 * 30)));
  auto st = bare_state(flat_args({}, {}), tmp.path());
  struct Case {
    std::string path;
    cv::Vec3b rgb;
  };
  for (const Case& c : {Case{colour, {30, 20, 10}}, Case{grey, {77, 77, 77}}, Case{wide, {30, 20, 10}}}) {
    SCOPED_TRACE(c.path);
    auto f = st->get_rgbd_from_path(Entry{c.path}, true, false);
    ASSERT_TRUE(f->rgb);
    EXPECT_EQ(f->rgb->type(), CV_8UC3);
    EXPECT_EQ(f->rgb->at<cv::Vec3b>(1, 1), c.rgb);
    EXPECT_FALSE(f->hasDepth);
    EXPECT_EQ(f->depth_min, 400);
    EXPECT_EQ(f->depth_max, 600);
  }
}

TEST(FrameLoading, QuarterTurnCounterClockwiseOfBothImages) {
  TempDir tmp;
  cv::Mat bgr(2, 3, CV_8UC3), depth(2, 3, CV_16UC1);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      bgr.at<cv::Vec3b>(i, j) = {static_cast<uchar>(10 * i + j), 0, 0};
      depth.at<std::uint16_t>(i, j) = static_cast<std::uint16_t>(1000 + 10 * i + j);
    }
  const Entry entry{put(tmp / "image/x.png", bgr), put(tmp / "depth/x.png", depth)};
  auto st = bare_state(flat_args({}, {}), tmp.path());
  auto straight = st->get_rgbd_from_path(entry, true, true);
  EXPECT_EQ(straight->width, 3);
  EXPECT_EQ(straight->height, 2);
  st->display->set_flag(&DisplayFlags::rot_90, true);
  auto turned = st->get_rgbd_from_path(entry, true, true);
  ASSERT_TRUE(turned->rgb && turned->depth);
  EXPECT_EQ(turned->width, 2);
  EXPECT_EQ(turned->height, 3);
  // Pixel (i, j) of the turned image is pixel (j, W - 1 - i) of the file.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(turned->rgb->at<cv::Vec3b>(i, j)[2], 10 * j + (2 - i));
      EXPECT_EQ(turned->depth->at<std::uint16_t>(i, j), 1000 + 10 * j + (2 - i));
    }
}

TEST(FrameLoading, MissingFiles) {
  TempDir tmp;
  const std::string colour = put(tmp / "c.png", plain(3, 2, {1, 2, 3}));
  const std::string grey = put(tmp / "g.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)));
  auto st = bare_state(flat_args({}, {}), tmp.path());
  // No depth file: a frame without depth, unless it is to be turned.
  auto f = st->get_rgbd_from_path(Entry{colour, tmp / "none.png"}, true, true);
  EXPECT_TRUE(f->hasRgb);
  EXPECT_FALSE(f->hasDepth);
  EXPECT_THROW(st->get_rgbd_from_path(Entry{tmp / "none.png"}, true, false), ValueError);
  // A folder is no file to read.
  EXPECT_THROW(st->get_rgbd_from_path(Entry{tmp.path()}, true, false), ValueError);
  st->display->set_flag(&DisplayFlags::rot_90, true);
  EXPECT_THROW(st->get_rgbd_from_path(Entry{colour, tmp / "none.png"}, true, true), ValueError);
  // One path and both flags: colour and depth from the same file.
  st->display->set_flag(&DisplayFlags::rot_90, false);
  auto same = st->get_rgbd_from_path(Entry{grey}, true, true);
  ASSERT_TRUE(same->depth);
  EXPECT_EQ(same->depth->type(), CV_8UC1);
  EXPECT_EQ(same->rgb->at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
  // The fields stand in for arguments not given.
  EXPECT_THROW(st->get_rgbd_from_path(), AttributeError);
  st->files->set_rgbd_path(Entry{colour});
  st->files->set_list(std::nullopt, true, false);
  EXPECT_EQ(st->get_rgbd_from_path()->width, 3);
}

// ---- viewers ------------------------------------------------------------------------------

// Presses a source button and runs the event loop until the thread it
// started has let go of the viewer (at most 20 s).
void press_and_settle(BasGUI& gui, const std::string& text) {
  const long before = gui.state_lifetime().use_count();
  gui.tk().call({panel_button(gui, text), "invoke"});
  EXPECT_TRUE(gui.tk().run_until([&] { return gui.state_lifetime().use_count() <= before; }, 20s)) << text;
}

int tab(BasGUI& gui) { return gui.get_current_tab_ind(); }
void select(BasGUI& gui, int i) { gui.tk().call({gui.viewer_parent->path(), "select", i}); }

std::shared_ptr<CFG> path_section(BasGUI& gui) {
  return state_of(gui)->config->sections()->get("path").as<CFG>();
}

std::optional<Entry> shown_entry(BasGUI& gui) { return state_of(gui)->files->rgbd_path(); }

// Removes an option of the viewer's "path" section (the built-in
// configuration lists colour and depth).
void drop_path_option(BasGUI& gui, const std::string& name) {
  state_of(gui)->config->edit([&](CFG& args_) {
    auto path = args_.get("path").as<CFG>();
    auto fresh = std::make_shared<CFG>();
    for (const auto& [k, v] : path->attrs())
      if (k != name) fresh->set(k, v);
    args_.set("path", Value(fresh));
  });
}

std::string conf_text(BasGUI& gui) { return tolvin::Tolvin().textbox2text(*gui.default_conf_viewer); }

// Pictures shown by the file viewer's tab so far.
std::uint64_t shown_count(BasGUI& gui) {
  return state_of(gui)->display->shown(state_of(gui)->display->num_slots() - 1);
}

// The pixel (r, g, b) in the middle of the file viewer's picture.
cv::Vec3b shown_pixel(BasGUI& gui) {
  const Display& d = *state_of(gui)->display;
  const tolvin::PhotoImage* photo = d.photo(d.num_slots() - 1);
  if (!photo) return {};
  auto v = gui.tk().call_list({photo->name(), "get", photo->width() / 2, photo->height() / 2});
  return {static_cast<uchar>(std::stoi(v[0])), static_cast<uchar>(std::stoi(v[1])),
          static_cast<uchar>(std::stoi(v[2]))};
}

// `n` images im<k>.png of colour (k, 2k, 3k) under root/image, with depth
// under root/depth when `depth`; returns the colour paths.
std::vector<std::string> folder(const std::string& root, int n, bool depth = false,
                                const char* sub = "image") {
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) {
    const std::string name = fmt::format("im{:03d}.png", k);
    out.push_back(put(root + "/" + sub + "/" + name, plain(8, 6, {k * 1.0, k * 2.0, k * 3.0})));
    if (depth) put(root + "/depth/" + name, cv::Mat(6, 8, CV_16UC1, cv::Scalar(1000 + k)));
  }
  return out;
}

TEST_F(ViewerTest, DirButtonAsksForTheFolderAndShowsItsImage) {
  fs::create_directories("data");
  const std::string root = fs::canonical(tmp_.path()).string() + "/set";
  put(root + "/a.png", plain(8, 6, {0, 0, 200}));
  make_file(root + "/b.txt");
  make_file(root + "/s/c.png");
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ViewerState& st = *state_of(gui);
    select(gui, 1);
    auto d = answer_dialog(tk, root, ".__tk_choosedir");
    std::string out = capture_stdout([&] { press_and_settle(gui, "dir"); });
    EXPECT_TRUE(d->answered);
    EXPECT_EQ(d->title, "Select root directory");
    EXPECT_EQ(d->folder, fs::canonical("data").string());
    EXPECT_EQ(out, "Root " + root + " selected ...\n1 images ...\n");
    EXPECT_EQ(tab(gui), 0);  // the file viewer (no camera)
    EXPECT_EQ(listed(st), std::vector<Entry>{{root + "/a.png"}});
    EXPECT_EQ(st.files->im_ind(), 0);
    EXPECT_EQ(shown_entry(gui), Entry{root + "/a.png"});
    ASSERT_TRUE(st.display->rgbd(-1));
    EXPECT_EQ(st.display->rgbd(-1)->rgb->at<cv::Vec3b>(0, 0), cv::Vec3b(200, 0, 0));
    EXPECT_TRUE(tk.run_until([&] { return shown_pixel(gui) == cv::Vec3b(200, 0, 0); }, 10s));
    // The options: "*" as a text in the sectioned configuration and its
    // text tab, a one-element list in the flat one; no depth.
    std::shared_ptr<CFG> path = path_section(gui);
    EXPECT_EQ(path->get("im_suffixes"), Value("*"));
    EXPECT_FALSE(path->has("depth_suffixes"));
    EXPECT_EQ(path->get("root_dir"), Value(root));
    EXPECT_EQ(st.config->args()->get("im_suffixes"), texts({"*"}));
    EXPECT_FALSE(st.config->args()->has("depth_suffixes"));
    EXPECT_TRUE(
        tk.run_until([&] { return conf_text(gui).find("im_suffixes = *") != std::string::npos; }, 10s))
        << conf_text(gui);
  });
  BasGUI gui({.title = "dir"});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, RootThenDirAndCancelledDialog) {
  const std::string root = fs::canonical(tmp_.path()).string() + "/d";
  folder(root, 2, true);
  put(root + "/image/lone.png", plain(8, 6, {5, 5, 5}));
  folder(tmp_.path(), 1, false, "image");  // relative to the working folder
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ViewerState& st = *state_of(gui);
    answer_dialog(tk, root, ".__tk_choosedir");
    press_and_settle(gui, "root>");
    EXPECT_EQ(listed(st), (std::vector<Entry>{{root + "/image/im000.png", root + "/depth/im000.png"},
                                              {root + "/image/im001.png", root + "/depth/im001.png"}}));
    EXPECT_TRUE(st.files->snapshot().use_depth.value_or(false));
    ASSERT_TRUE(st.display->rgbd(-1));
    EXPECT_TRUE(st.display->rgbd(-1)->hasDepth);
    // "dir" on the same folder's image folder: colour only now.
    answer_dialog(tk, root + "/image", ".__tk_choosedir");
    press_and_settle(gui, "dir");
    EXPECT_EQ(listed(st).size(), 3u);
    EXPECT_EQ(listed(st)[0].size(), 1u);
    EXPECT_FALSE(path_section(gui)->has("depth_suffixes"));
    // Cancelled: the empty root lists relative to the working folder.
    answer_dialog(tk, "", ".__tk_choosedir");
    std::string out = capture_stdout([&] { press_and_settle(gui, "root>"); });
    EXPECT_THAT(out, ::testing::StartsWith("Root  selected ...\n"));
    EXPECT_EQ(path_section(gui)->get("root_dir"), Value(""));
    EXPECT_EQ(st.files->data_root(), "");
    EXPECT_EQ(listed(st), std::vector<Entry>{});  // image/im000.png has no depth here
  });
  BasGUI gui({.title = "root"});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, EmptyFolderAndIndicesCarriedBetweenFolders) {
  const std::string big = tmp_ / "big", small = tmp_ / "small", empty = tmp_ / "empty",
                    three = tmp_ / "three";
  const auto big_files = folder(big, 58);
  const auto small_files = folder(small, 10);
  fs::create_directories(empty);
  const auto three_files = folder(three, 3);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    drop_path_option(gui, "depth_suffixes");
    gui.open_dir_(big, "image/*");
    st.files->set_im_ind(57);
    gui.next_im(false);
    gui.next_im(true);
    EXPECT_EQ(shown_entry(gui), Entry{big_files[57]});
    auto frame57 = st.display->rgbd(-1);

    // A folder of 10: counted and listed, nothing shown.
    std::string out = capture_stdout([&] { gui.open_dir_(small, "image/*"); });
    EXPECT_EQ(out, "Root " + small + " selected ...\n10 images ...\n");
    EXPECT_EQ(st.files->num_im(), 10);
    EXPECT_EQ(st.files->im_ind(), 57);
    EXPECT_EQ(shown_entry(gui), Entry{big_files[57]});
    EXPECT_EQ(st.display->rgbd(-1), frame57);
    out = capture_stdout([&] { gui.next_im(true); });
    EXPECT_EQ(out, "[9/10] " + small_files[9] + "\n");
    EXPECT_EQ(shown_entry(gui), Entry{small_files[9]});

    // A listing that fails (a pattern that is no text) keeps the list and
    // count it had, and says nothing more.
    {
      st.config->edit([](CFG& args_) { args_.get("path").as<CFG>()->set("depth_suffixes", Value(7)); });
    }
    out = capture_stdout([&] { gui.open_dir_(big, "image/*"); });
    EXPECT_EQ(out, "Root " + big + " selected ...\n");
    EXPECT_EQ(st.files->num_im(), 10);
    EXPECT_EQ(listed(st)[9], Entry{small_files[9]});
    EXPECT_EQ(st.files->data_root(), big);
    drop_path_option(gui, "depth_suffixes");
    // An empty folder: reported, the picture and position kept.
    auto frame9 = st.display->rgbd(-1);
    out = capture_stdout([&] { gui.open_dir_(empty, "*"); });
    EXPECT_EQ(out, "Root " + empty + " selected ...\nNo image in " + empty + " ...\n");
    EXPECT_EQ(st.files->num_im(), 0);
    EXPECT_EQ(st.files->im_ind(), 9);
    EXPECT_EQ(st.display->rgbd(-1), frame9);
    // Down on the empty list leaves -1 and does nothing else.
    out = capture_stdout([&] { gui.next_im(true); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(st.files->im_ind(), -1);
    EXPECT_EQ(shown_entry(gui), Entry{small_files[9]});
    // Then a folder of images: its last entry, and Down gives the first.
    gui.open_dir_(three, "image/*");
    EXPECT_EQ(shown_entry(gui), Entry{three_files[2]});
    gui.next_im(true);
    EXPECT_EQ(st.files->im_ind(), 0);
    EXPECT_EQ(shown_entry(gui), Entry{three_files[0]});
  });
  BasGUI gui({.title = "carry"});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, QuickOpenButtonsAfterRootKeepTheDepthPattern) {
  const std::string root = fs::canonical(tmp_.path()).string() + "/r";
  folder(root, 2, true, "set");
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    // The viewer starts with "image/*" and "depth/*" (the built-in
    // configuration); "dir0" sets "set/*" and keeps "depth/*".
    std::string out = capture_stdout([&] { gui.tk().call({panel_button(gui, "dir0"), "invoke"}); });
    EXPECT_EQ(out, "Root " + root + " selected ...\n2 images ...\n");
    EXPECT_EQ(listed(st)[1], (Entry{root + "/set/im001.png", root + "/depth/im001.png"}));
    EXPECT_EQ(path_section(gui)->get("im_suffixes"), Value("set/*"));
    EXPECT_EQ(path_section(gui)->get("depth_suffixes"), Value("depth/*"));
    // A quick-open folder that does not exist: stored, nothing listed.
    out = capture_stdout([&] { gui.tk().call({panel_button(gui, "dir1"), "invoke"}); });
    EXPECT_EQ(out, "Root " + tmp_ / "gone" + " selected ...\nNo image in " + tmp_ / "gone" + " ...\n");
    EXPECT_EQ(path_section(gui)->get("root_dir"), Value(tmp_ / "gone"));
  });
  BasGUI gui({.title = "quick", .test_dirs = {root + "/set", tmp_ / "gone/x"}});
  EXPECT_EQ(drive.runs(), 1);
}

class NullWorker : public ModuleWorker, public DetectorWorker {
 public:
  explicit NullWorker(std::shared_ptr<CFG> a) { args = std::move(a); }
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>&, int, const std::string&,
                                            const std::string&) override {
    return std::nullopt;
  }
  void init_acc() override {}
  void finalize_acc() override {}
};

std::shared_ptr<GuiModule> null_entry(GuiModuleArgs a) {
  WorkerFactory f = [](std::shared_ptr<CFG> args) -> std::shared_ptr<ModuleWorker> {
    return std::make_shared<NullWorker>(std::move(args));
  };
  return std::make_shared<GuiModule>(f, std::move(a));
}

TEST_F(ViewerTest, CfgAndEntryDirOpenTheConfiguredRoot) {
  const std::string viewer_root = tmp_ / "v", entry_root = tmp_ / "e";
  const auto vfiles = folder(viewer_root, 1);
  const auto efiles = folder(entry_root, 2, false, "rgb");
  tmp_.write("configs/default.cfg", "[preprocess]\ndepth_min = 400\ndepth_max = 600\n[path]\nroot_dir = " +
                                        viewer_root + "\nim_suffixes = image/*\n");
  tmp_.write("configs/e.cfg", "[path]\nroot_dir = " + entry_root + "\nim_suffixes = rgb/*\n");
  auto with_path =
      null_entry({.type = "det", .name = "WithPath", .category = "detector", .cfg_path = "configs/e.cfg"});
  auto without = null_entry({.type = "det", .name = "Without", .category = "detector"});
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    press_and_settle(gui, "cfg>");
    EXPECT_EQ(listed(st), std::vector<Entry>{{vfiles[0]}});
    // An entry without a "path" section opens the viewer's own.
    const long before = st.tk ? gui.state_lifetime().use_count() : 0;
    gui.open_dir_from_args(without);
    EXPECT_TRUE(st.tk->run_until([&] { return gui.state_lifetime().use_count() <= before; }, 20s));
    EXPECT_EQ(listed(st), std::vector<Entry>{{vfiles[0]}});
    // An entry with one: its options are copied in and its root opened.
    gui.open_dir_from_args(with_path);
    EXPECT_TRUE(st.tk->run_until([&] { return gui.state_lifetime().use_count() <= before; }, 20s));
    EXPECT_EQ(listed(st), (std::vector<Entry>{{efiles[0]}, {efiles[1]}}));
    EXPECT_EQ(path_section(gui)->get("root_dir"), Value(entry_root));
  });
  BasGUI gui({.title = "cfg", .modules = {with_path, without}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, NoPathSectionFailsTheButtonAndStartsNothing) {
  tmp_.write("configs/default.cfg", "[preprocess]\ndepth_min = 400\ndepth_max = 600\n");
  DriveViewer drive([&](BasGUI& gui) {
    const long before = gui.state_lifetime().use_count();
    EXPECT_THROW(gui.open_dir(), AttributeError);
    EXPECT_THROW(gui.open_rgbd_dir(), AttributeError);
    EXPECT_THROW(gui.open_dir_from_args(), AttributeError);
    // The message says what to add.
    try {
      gui.open_dir_from_args();
    } catch (const AttributeError& e) {
      EXPECT_THAT(e.what(), HasSubstr("has no [path] section: add a [path] section with root_dir"));
    }
    EXPECT_EQ(gui.state_lifetime().use_count(), before);
    // Called itself, the open selects the tab and stops silently.
    EXPECT_EQ(capture_stdout([&] { gui.open_dir_(tmp_.path(), "*"); }), "");
  });
  BasGUI gui({.title = "nopath"});
  EXPECT_EQ(drive.runs(), 1);
}

// The annotation view of a single image, with no folder open, says to open
// one (key 1 after "img").
TEST_F(ViewerTest, AnnotationWithoutAnOpenFolderSaysToOpenOne) {
  const std::string im = put(tmp_ / "one.png", cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    st.display->set_rgbd(-1, gui.get_rgbd_from_path(Entry{im}, true, false));
    gui.tk().call({gui.viewer_parent->path(), "select", st.num_viewer - 1});
    try {
      gui.show_annotation(cv::Mat(6, 8, CV_8UC3, cv::Scalar(0)));
      ADD_FAILURE() << "no error";
    } catch (const AttributeError& e) {
      EXPECT_THAT(e.what(), HasSubstr("open a folder first"));
    }
  });
  BasGUI gui({.title = "annotation"});
  EXPECT_EQ(drive.runs(), 1);
}

// ---- single images -------------------------------------------------------------------------

// Runs the thread body of "img" on a thread of the test's, with the event
// loop turning until it ends.
void open_image_and_wait(BasGUI& gui) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    state_of(gui)->open_image_();
    done = true;
  });
  EXPECT_TRUE(gui.tk().run_until([&] { return done.load(); }, 20s));
  t.join();
}

TEST_F(ViewerTest, ImgShowsOneImageInColourOnly) {
  fs::create_directories("data");
  const auto files = folder(tmp_ / "f", 3, true);
  const std::string grey = put(tmp_ / "grey.png", cv::Mat(6, 8, CV_8UC1, cv::Scalar(90)));
  const std::string wide = put(tmp_ / "wide.png", cv::Mat(6, 8, CV_16UC3, cv::Scalar(0, 256 * 40, 0)));
  const std::string text = tmp_.write("notes.png", "not an image\n");
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ViewerState& st = *state_of(gui);
    gui.open_dir_(tmp_ / "f");
    ASSERT_EQ(st.files->num_im(), 3);

    // A cancelled dialog and a path naming nothing: nothing at all.
    auto before = st.display->rgbd(-1);
    for (const std::string& a : {std::string(), tmp_ / "missing.png"}) {
      auto d = answer_dialog(tk, a);
      EXPECT_EQ(capture_stdout([&] { open_image_and_wait(gui); }), "");
      EXPECT_TRUE(d->answered);
      EXPECT_EQ(d->folder, fs::canonical("data").string());
      EXPECT_EQ(st.display->rgbd(-1), before);
    }
    // A file that is not an image by its first bytes.
    answer_dialog(tk, text);
    EXPECT_EQ(capture_stdout([&] { open_image_and_wait(gui); }), text + " is not an image ...\n");
    EXPECT_EQ(shown_entry(gui), (Entry{files[0], tmp_ / "f/depth/im000.png"}));

    // An image by its first bytes that cannot be decoded: the entry names
    // it, the frame stays.
    const std::string broken = tmp_.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "cut short");
    answer_dialog(tk, broken);
    EXPECT_EQ(capture_stdout([&] { open_image_and_wait(gui); }), "");
    EXPECT_EQ(shown_entry(gui), Entry{broken});
    EXPECT_EQ(st.display->rgbd(-1), before);

    // Grey and 16-bit colour files: 8-bit, three channels, no depth.
    struct Case {
      std::string path;
      cv::Vec3b rgb;
    };
    for (const Case& c : {Case{grey, {90, 90, 90}}, Case{wide, {0, 40, 0}}}) {
      select(gui, 1);
      answer_dialog(tk, c.path);
      EXPECT_EQ(capture_stdout([&] { open_image_and_wait(gui); }), "");
      EXPECT_EQ(shown_entry(gui), Entry{c.path});
      auto f = st.display->rgbd(-1);
      ASSERT_TRUE(f && f->rgb);
      EXPECT_EQ(f->rgb->type(), CV_8UC3);
      EXPECT_EQ(f->rgb->at<cv::Vec3b>(0, 0), c.rgb);
      EXPECT_FALSE(f->hasDepth);
      EXPECT_TRUE(tk.run_until([&] { return tab(gui) == 0 && shown_pixel(gui) == c.rgb; }, 10s));
    }
    // The list is the folder's still: Down goes on from its position.
    EXPECT_EQ(st.files->num_im(), 3);
    gui.next_im(true);
    EXPECT_EQ(shown_entry(gui), (Entry{files[1], tmp_ / "f/depth/im001.png"}));

    // The quarter turn applies to loads after it is switched on.
    auto shown = st.display->rgbd(-1);
    st.display->set_flag(&DisplayFlags::rot_90, true);
    EXPECT_EQ(st.display->rgbd(-1), shown);
    EXPECT_EQ(shown->width, 8);
    answer_dialog(tk, grey);
    open_image_and_wait(gui);
    EXPECT_EQ(st.display->rgbd(-1)->width, 6);
    EXPECT_EQ(st.display->rgbd(-1)->height, 8);
    gui.next_im(true);
    EXPECT_EQ(st.display->rgbd(-1)->width, 6);
    EXPECT_EQ(st.display->rgbd(-1)->depth->cols, 6);
  });
  BasGUI gui({.title = "img"});
  EXPECT_EQ(drive.runs(), 1);
}

// ---- navigation -----------------------------------------------------------------------------

// A detector that records what it is given.
struct DetLog {
  std::mutex mu;
  std::vector<std::string> files;
  std::vector<std::uint8_t> reds;  // red of the frame's first pixel
  int init = 0, finalize = 0;
  std::string fail_on;
  bool grey = false;  // a one-channel result
  bool none = false;  // no result
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(files, {});
  }
};

class LogWorker : public ModuleWorker, public DetectorWorker {
 public:
  LogWorker(std::shared_ptr<CFG> a, std::shared_ptr<DetLog> log) : log_(std::move(log)) {
    args = std::move(a);
  }
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd, int,
                                            const std::string& filename, const std::string&) override {
    std::lock_guard lk(log_->mu);
    log_->files.push_back(filename);
    log_->reds.push_back(rgbd->rgb ? rgbd->rgb->at<cv::Vec3b>(0, 0)[0] : 0);
    if (filename == log_->fail_on) throw ValueError("the test detector failed");
    if (log_->none) return std::nullopt;
    if (log_->grey) return cv::Mat(4, 4, CV_8UC1, cv::Scalar(77));
    return cv::Mat(4, 4, CV_8UC3, cv::Scalar(250, 20, 10));  // red-green-blue
  }
  void init_acc() override {
    std::lock_guard lk(log_->mu);
    ++log_->init;
  }
  void finalize_acc() override {
    std::lock_guard lk(log_->mu);
    ++log_->finalize;
  }

 private:
  std::shared_ptr<DetLog> log_;
};

std::shared_ptr<GuiModule> det_entry(const std::shared_ptr<DetLog>& log, bool run_thread = true,
                                     const std::string& category = "detector") {
  WorkerFactory f = [log](std::shared_ptr<CFG> args) -> std::shared_ptr<ModuleWorker> {
    return std::make_shared<LogWorker>(std::move(args), log);
  };
  return std::make_shared<GuiModule>(
      f,
      GuiModuleArgs{
          .type = "det", .name = "Det", .category = category, .short_name = "dt", .run_thread = run_thread});
}

TEST_F(ViewerTest, StepsThroughTheListAndReloadsAtBothEnds) {
  const auto files = folder(tmp_ / "f", 120);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    // Nothing opened yet: nothing happens.
    EXPECT_EQ(capture_stdout([&] { gui.next_im(true); }), "");
    EXPECT_FALSE(st.files->im_ind());
    drop_path_option(gui, "depth_suffixes");
    gui.open_dir_(tmp_ / "f", "image/*");
    auto first = st.display->rgbd(-1);
    // Up on the first image reloads it and prints its line again.
    EXPECT_EQ(capture_stdout([&] { gui.do_upKey({}); }), "[0/120] " + files[0] + "\n");
    EXPECT_NE(st.display->rgbd(-1), first);
    EXPECT_EQ(st.display->rgbd(-1)->rgb->at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    std::string out = capture_stdout([&] {
      for (int k = 0; k < 3; ++k) gui.do_downKey({});
    });
    EXPECT_EQ(out, "[1/120] " + files[1] + "\n[2/120] " + files[2] + "\n[3/120] " + files[3] + "\n");
    EXPECT_EQ(st.display->rgbd(-1)->rgb->at<cv::Vec3b>(0, 0), cv::Vec3b(9, 6, 3));
    st.files->set_im_ind(119);
    out = capture_stdout([&] {
      gui.next_im(true);
      gui.next_im(true);
    });
    EXPECT_EQ(out, "[119/120] " + files[119] + "\n[119/120] " + files[119] + "\n");
    EXPECT_TRUE(gui.tk().run_until([&] { return shown_pixel(gui) == cv::Vec3b(255, 238, 119); }, 10s));

    // A listed file that went away: position and line move, the frame stays.
    fs::remove(files[118]);
    auto kept = st.display->rgbd(-1);
    EXPECT_EQ(capture_stdout([&] { gui.next_im(false); }), "[118/120] " + files[118] + "\n");
    EXPECT_EQ(st.files->im_ind(), 118);
    EXPECT_EQ(shown_entry(gui), Entry{files[118]});
    EXPECT_EQ(st.display->rgbd(-1), kept);

    // The text tab: nothing.
    select(gui, 1);
    EXPECT_EQ(capture_stdout([&] { gui.next_im(true); }), "");
    EXPECT_EQ(st.files->im_ind(), 118);
  });
  BasGUI gui({.title = "steps"});
  EXPECT_EQ(drive.runs(), 1);
}

class IdleCamera : public SensorWorker {
 public:
  void start(const std::optional<std::string>&, std::array<int, 2>) override {}
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                          double) override {
    throw OSError("not streaming");
  }
  void stop() override {}
};

TEST_F(ViewerTest, UpOrDownOnACameraTabMakesItLive) {
  const auto files = folder(tmp_ / "f", 3);
  auto cam = std::make_shared<GuiModule>(
      SensorFactory([] { return std::make_shared<IdleCamera>(); }),
      GuiModuleArgs{
          .type = "cam", .name = "Cam", .category = "vision_sensor", .extra = {{"serial", Value()}}});
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    drop_path_option(gui, "depth_suffixes");
    gui.open_dir_(tmp_ / "f", "image/*");
    EXPECT_EQ(tab(gui), 1);
    select(gui, 0);
    for (bool forward : {true, false}) {
      cam->flag_get_data = false;
      st.display->set_flag(&DisplayFlags::show_detected, true);
      EXPECT_EQ(capture_stdout([&] { gui.next_im(forward); }), "");
      EXPECT_EQ(cam->flag_get_data.load(), true);
      EXPECT_FALSE(st.display->flag(&DisplayFlags::show_detected));
      EXPECT_EQ(st.files->im_ind(), 0);  // the file viewer's list does not move
    }
  });
  BasGUI gui({.title = "camtab", .modules = {cam}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, HoldRunsTheDetectorOnEachStep) {
  const auto files = folder(tmp_ / "f", 3);
  auto log = std::make_shared<DetLog>();
  auto det = det_entry(log);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    drop_path_option(gui, "depth_suffixes");
    gui.open_dir_(tmp_ / "f", "image/*");
    st.runs->set_just_executed(det, 1);
    // Without Hold: the frame, and the result no longer shown.
    st.display->set_flag(&DisplayFlags::show_detected, true);
    gui.next_im(true);
    EXPECT_TRUE(log->take().empty());
    EXPECT_FALSE(st.display->flag(&DisplayFlags::show_detected));

    st.flag_hold_var->set(true);
    std::string out = capture_stdout([&] { gui.next_im(true); });
    EXPECT_THAT(out, MatchesRegex("\\[2/3\\] [^\n]*im002.png\npredict_time:[0-9]+ms-Total:[0-9]+ms\n"
                                  "image saved at [^\n]*/dt_run2/im002.png\n"));
    EXPECT_THAT(log->take(), ElementsAre("im002.png"));
    EXPECT_TRUE(st.display->flag(&DisplayFlags::show_detected));
    EXPECT_TRUE(fs::exists(tmp_ / "f/dt_run2/im002.png"));
    EXPECT_TRUE(gui.tk().run_until([&] { return shown_pixel(gui) == cv::Vec3b(250, 20, 10); }, 10s));
    // At the end: the same image and the detector again.
    gui.next_im(true);
    EXPECT_THAT(log->take(), ElementsAre("im002.png"));
    // A failing detector: the new frame is stored, the flag and tab stay.
    log->fail_on = "im001.png";
    st.display->set_flag(&DisplayFlags::show_detected, false);
    const std::uint64_t shown = shown_count(gui);
    gui.next_im(false);
    EXPECT_EQ(st.display->rgbd(-1)->rgb->at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
    EXPECT_FALSE(st.display->flag(&DisplayFlags::show_detected));
    EXPECT_EQ(shown_count(gui), shown);
    log->take();
    log->fail_on.clear();
    // With "All" as well: the held detector walks the whole range; the
    // stored frame is the one stepped to.
    st.flag_run_all_var->set(true);
    gui.next_im(false);
    EXPECT_THAT(log->take(), ElementsAre("im000.png", "im001.png", "im002.png"));
    EXPECT_EQ(st.display->rgbd(-1)->rgb->at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_TRUE(st.display->flag(&DisplayFlags::show_detected));
    st.flag_run_all_var->set(false);
    // A dataset entry's run is not held.
    auto ds = det_entry(log, true, "dataset");
    st.runs->set_just_executed(ds, st.runs->just_executed_method_ind());
    gui.next_im(true);
    EXPECT_TRUE(log->take().empty());
  });
  BasGUI gui({.title = "hold", .modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

// ---- the detector over the file viewer's images -------------------------------------------

TEST_F(ViewerTest, FolderRunRanges) {
  const auto files = folder(tmp_ / "f", 10);
  auto log = std::make_shared<DetLog>();
  auto det = det_entry(log);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    // Range mode before any folder is opened: an error, no accumulation.
    st.flag_run_acc_var->set(true);
    EXPECT_THROW(st.run_detect_dir_(det, 0), AttributeError);
    EXPECT_EQ(log->init, 0);
    st.flag_run_acc_var->set(false);
    // Nothing shown, not in range mode.
    EXPECT_EQ(capture_stdout([&] { st.run_detect_dir_(det, 0); }), "++++++++++ No image loaded...\n");

    drop_path_option(gui, "depth_suffixes");
    gui.open_dir_(tmp_ / "f", "image/*");
    st.flag_run_all_var->set(true);
    struct Case {
      std::string lo, hi;
      std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"", "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"3", "1", {3}},
        {"-5", "2", {0, 1, 2}},
        {"7", "999", {7, 8, 9}},
        {"2", "x", {2, 3, 4, 5, 6, 7, 8, 9}},
        {" +4 ", "\t5 ", {4, 5}},
        {"99999999999999999999999", "", {9}},
        {"1_0", "2", {0, 1, 2}},
        {"0x2", "1.5", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"- 3", "3", {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("'" + c.lo + "' '" + c.hi + "'");
      st.str_range_min->set(c.lo);
      st.str_range_max->set(c.hi);
      std::string out = capture_stdout([&] { st.run_detect_dir_(det, 0); });
      std::vector<std::string> expected;
      std::string lines;
      for (int k : c.expected) expected.push_back(fmt::format("im{:03d}.png", k));
      EXPECT_EQ(log->take(), expected);
      EXPECT_THAT(out,
                  HasSubstr(fmt::format("[{}/10] {}\npredict_time:", c.expected[0], files[c.expected[0]])));
    }
    EXPECT_EQ(log->init, 0);
    EXPECT_EQ(log->finalize, 0);
  });
  BasGUI gui({.title = "ranges", .modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, FolderRunAccumulatesAndWritesResults) {
  const std::string root = tmp_ / "f";
  folder(root, 3, true);
  fs::create_directories(tmp_ / "empty");
  auto log = std::make_shared<DetLog>();
  auto det = det_entry(log, /*run_thread=*/false);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    gui.open_dir_(root, "image/*", "depth/*");
    // "Acc" alone walks the range, between one init_acc and one finalize_acc.
    st.flag_run_acc_var->set(true);
    const std::uint64_t shown = shown_count(gui);
    std::string out = capture_stdout([&] { st.run_detect_dir_(det, 0); });
    EXPECT_EQ(log->take().size(), 3u);
    EXPECT_EQ(log->init, 1);
    EXPECT_EQ(log->finalize, 1);
    EXPECT_THAT(out, HasSubstr("image saved at " + root + "/dt_run1/im002.png\n"));
    // Colour results are written in blue-green-red order; not shown, as the
    // entry runs on the window thread.
    cv::Mat back = cv::imread(root + "/dt_run1/im001.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(back.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 250));
    EXPECT_EQ(shown_count(gui), shown);
    // Grey results are written as they are.
    log->grey = true;
    st.run_detect_dir_(det, 1);
    back = cv::imread(root + "/dt_run2/im000.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC1);
    EXPECT_EQ(back.at<std::uint8_t>(0, 0), 77);
    log->take();

    // A failing image ends the walk: no finalize_acc.
    log->fail_on = "im001.png";
    EXPECT_THROW(st.run_detect_dir_(det, 0), ValueError);
    EXPECT_THAT(log->take(), ElementsAre("im000.png", "im001.png"));
    EXPECT_EQ(log->init, 3);
    EXPECT_EQ(log->finalize, 2);
    log->fail_on.clear();

    // No result: a timer line, nothing written.
    log->none = true;
    fs::remove_all(root + "/dt_run1");
    out = capture_stdout([&] { st.run_detect_dir_(det, 0); });
    EXPECT_EQ(out.find("image saved"), std::string::npos);
    EXPECT_FALSE(fs::exists(root + "/dt_run1"));
    EXPECT_FALSE(st.display->detected());
    log->none = false;
    log->take();

    // An empty list: init_acc and finalize_acc one after the other.
    gui.open_dir_(tmp_ / "empty");
    st.run_detect_dir_(det, 0);
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(log->init, 5);
    EXPECT_EQ(log->finalize, 4);
  });
  BasGUI gui({.title = "acc", .modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

// Result files are written in the background while the next frames run: a
// file that cannot be written ends the run with its error, a few frames
// later at most, and the error is not lost.
TEST_F(ViewerTest, FolderRunEndsOnAResultItCannotWrite) {
  const std::string root = tmp_ / "f";
  folder(root, 8, true);
  auto log = std::make_shared<DetLog>();
  auto det = det_entry(log, /*run_thread=*/true);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    gui.open_dir_(root, "image/*", "depth/*");
    st.flag_run_all_var->set(true);
    write_file_bytes(root + "/dt_run1", "a file where the results' folder goes");
    EXPECT_THROW(capture_stdout([&] { st.run_detect_dir_(det, 0); }), OSError);
    EXPECT_LT(log->take().size(), 8u);
  });
  BasGUI gui({.title = "unwritable", .modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, FolderRunOnTheShownFrameAndDepthOnlyEntries) {
  const std::string root = tmp_ / "f";
  folder(root, 2, true);
  auto log = std::make_shared<DetLog>();
  auto det = det_entry(log, /*run_thread=*/true);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    // Depth only: the result takes the depth file's name.
    drop_path_option(gui, "im_suffixes");
    gui.open_dir_(root, std::nullopt, "depth/*");
    ASSERT_EQ(listed(st), (std::vector<Entry>{{root + "/depth/im000.png"}, {root + "/depth/im001.png"}}));
    st.flag_run_all_var->set(true);
    const std::uint64_t shown = shown_count(gui);
    st.run_detect_dir_(det, 0);
    EXPECT_THAT(log->take(), ElementsAre("im000.png", "im001.png"));
    EXPECT_TRUE(fs::exists(root + "/dt_run1/im001.png"));
    // Run on its own thread: each result is shown as it comes.
    EXPECT_EQ(shown_count(gui), shown + 2);
    EXPECT_EQ(shown_pixel(gui), cv::Vec3b(250, 20, 10));

    // Without All or Acc: the frame shown, as it was loaded, unread again.
    st.flag_run_all_var->set(false);
    gui.next_im(true);
    auto frame = st.display->rgbd(-1);
    std::string out = capture_stdout([&] { st.run_detect_dir_(det, 0); });
    EXPECT_THAT(out, MatchesRegex("predict_time:[0-9]+ms-Total:[0-9]+ms\nimage saved at [^\n]*im001.png\n"));
    EXPECT_THAT(log->take(), ElementsAre("im001.png"));
    EXPECT_EQ(st.display->rgbd(-1), frame);
  });
  BasGUI gui({.title = "shown", .modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

// A result shown by a folder run is captioned with its frame and the mode
// the detector was asked for, not with the text of the last rendering.
TEST_F(ViewerTest, FolderRunResultNamesItsMode) {
  const std::string root = tmp_ / "f";
  folder(root, 1, true);
  auto log = std::make_shared<DetLog>();
  auto det = det_entry(log, /*run_thread=*/true);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    gui.open_dir_(root);
    auto frame = st.display->rgbd(-1);
    ASSERT_TRUE(frame);
    gui.update_im_viewer();  // rendered in "rgb"
    // The mode switched (key 2) with no rendering since.
    st.display->rotate_imshow_modes();
    ASSERT_EQ(st.display->flag_imshow_modes()->front(), "depth");
    st.run_detect_dir_(det, 0);
    EXPECT_EQ(gui.viewers.back().call({"cget", "-text"}),
              fmt::format("Size: {}x{}, Mode: depth\n", *frame->width, *frame->height));
  });
  BasGUI gui({.title = "caption", .modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

}  // namespace
}  // namespace mylo::vistrel
