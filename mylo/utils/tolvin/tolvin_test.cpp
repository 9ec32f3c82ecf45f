/*
 * Tests Tolvin against a real Tk, skipping cases that need a window when no display is set. Text
 * boxes are checked by a parameterised round trip and by class checks. The imshow tests install an
 * open hook that schedules an after_ready poll in the application imshow creates. Once the label
 * is mapped, the poll records what the window shows and then destroys it, so the blocking event
 * loop returns. The askopenimage tests answer Tk's file dialog from inside its own wait by setting
 * the variable it waits on.
 */
#include "mylo/utils/tolvin/tolvin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"

namespace mylo::tolvin {
namespace {

using testing::after_ready;
using ::testing::ElementsAre;
using testing::TkTest;

// ---- text boxes -------------------------------------------------------------

struct TextCase {
  // `read_back` is `text` plus the one newline a Text widget keeps at its end.
  std::string text, read_back;
};

class TextboxRoundTrip : public TkTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextboxRoundTrip, ReadGivesTheTextAndOneNewline) {
  // This creates the widget; the Widget object below only wraps its path.
  app().call({"text", ".t"});
  Widget box(app(), ".t");
  // The box is filled first so that the check covers replacement, not only insertion into an empty
  // box.
  Tolvin().update_textbox(box, "something to be replaced\nentirely\n");
  Tolvin().update_textbox(box, GetParam().text);
  EXPECT_EQ(Tolvin().textbox2text(box), GetParam().read_back);
}

// The cases cover a trailing newline (giving two), the empty string (giving just "\n"), and
// Tcl-special characters such as $, brackets, braces, backslash, quotes and ";exec". The last case
// has non-BMP Unicode. Each must come back verbatim, so the text reaches Tk as one unsubstituted
// argument.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextboxRoundTrip,
    ::testing::Values(TextCase{"a = 1", "a = 1\n"}, TextCase{"a = 1\n", "a = 1\n\n"}, TextCase{"", "\n"},
                      TextCase{"[flag]\ncrop_rect = {'a': [1, 2]}\n$x = \\n \"q\" ;exec ls",
                               "[flag]\ncrop_rect = {'a': [1, 2]}\n$x = \\n \"q\" ;exec ls\n"},
                      TextCase{"name = 'caf\u00e9 \u4e2d \U0001F600'",
                               "name = 'caf\u00e9 \u4e2d \U0001F600'\n"}));

TEST_F(TkTest, TextboxOperationsNeedATextWidget) {
  app().call({"label", ".l"});
  Widget label(app(), ".l");
  EXPECT_THROW(Tolvin().update_textbox(label, "x"), TypeError);
  EXPECT_THROW(Tolvin().textbox2text(label), TypeError);
  // A path with no widget behind it gives TclError, not TypeError.
  EXPECT_THROW(Tolvin().textbox2text(Widget(app(), ".missing")), TclError);
}

// ---- photo images -----------------------------------------------------------

TEST_F(TkTest, Im2tkImKeepsSizeAndChannelOrder) {
  // The image is 640 wide by 480 high; rows come first in the cv::Mat constructor.
  cv::Mat im(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  PhotoImage photo = Tolvin().im2tkIm(im);
  EXPECT_EQ(photo.width(), 640);
  EXPECT_EQ(photo.height(), 480);
  // Array order is taken as red, green, blue: nothing is swapped.
  EXPECT_THAT(app().call_list({photo.name(), "get", 639, 479}), ElementsAre("1", "2", "3"));
}

// A plain TEST has no fixture, so the thread has no Tk application. The call throws without
// needing a display.
TEST(Tolvin, Im2tkImNeedsATkApplication) { EXPECT_THROW(Tolvin().im2tkIm(cv::Mat(1, 1, CV_8UC3)), TclError); }

// ---- imshow -------------------------------------------------------------------

struct ShownWindow {
  // These are read back from Tk as strings. `font` is the label's -font value.
  std::string title, geometry, text, compound, font;
  int width = 0, height = 0, image_width = 0, image_height = 0;
  // This holds the bottom-right pixel of the label's image, as Tk lists its channel values.
  std::vector<std::string> corner_pixel;
};

// Runs imshow and records what its window shows, then closes the window.
ShownWindow run_imshow(const std::function<void()>& show) {
  ShownWindow seen;
  // The hook is given the application imshow opens, before imshow blocks in its event loop.
  testing::OpenHook hook([&](TkApp& app) {
    TkRef tk = app.ref();
    after_ready(
        tk,
        [tk] {
          // The poll waits until the label is mapped, so winfo width and height report the applied
          // geometry rather than a pre-layout size.
          return tk.call({"winfo", "ismapped", ".label"}) == "1";
        },
        [tk, &seen] {
          seen.title = tk.call({"wm", "title", "."});
          seen.width = std::stoi(tk.call({"winfo", "width", "."}));
          seen.height = std::stoi(tk.call({"winfo", "height", "."}));
          seen.text = tk.call({".label", "cget", "-text"});
          seen.compound = tk.call({".label", "cget", "-compound"});
          seen.font = tk.call({".label", "cget", "-font"});
          std::string image = tk.call({".label", "cget", "-image"});
          seen.image_width = std::stoi(tk.call({"image", "width", image}));
          seen.image_height = std::stoi(tk.call({"image", "height", image}));
          // The pixel is read at (width - 1, height - 1), the last one, so it checks that the
          // stretch filled the whole image.
          seen.corner_pixel = tk.call_list({image, "get", seen.image_width - 1, seen.image_height - 1});
          // Destroying "." ends imshow's event loop. If the label never maps, after_ready still
          // runs this after 250 checks of 20 ms each.
          tk.call({"destroy", "."});
        });
  });
  // This blocks until the hook's action destroys the window.
  show();
  return seen;
}

// With the defaults, 640x480 is stretched to 1080x720. The pixel comes back as 30, 60, 90 because
// no channels are swapped.
TEST(Tolvin, ImshowStretchesTheImageAndReturnsWhenClosed) {
  if (!testing::have_display()) GTEST_SKIP() << "no display";
  cv::Mat im(480, 640, CV_8UC3, cv::Scalar(30, 60, 90));
  ShownWindow seen = run_imshow([&] { Tolvin().imshow(im); });
  EXPECT_EQ(seen.title, "viewer");
  EXPECT_EQ(seen.width, 1080);
  EXPECT_EQ(seen.height, 720);
  EXPECT_EQ(seen.image_width, 1080);
  EXPECT_EQ(seen.image_height, 720);
  EXPECT_EQ(seen.text, "something");
  EXPECT_EQ(seen.compound, "top");
  EXPECT_EQ(seen.font, "Courier 18");
  EXPECT_THAT(seen.corner_pixel, ElementsAre("30", "60", "90"));
  // The application made by imshow is destroyed on return, so the thread has none left.
  EXPECT_FALSE(TkRef::current().has_value());  // its application is gone
}

TEST(Tolvin, ImshowTakesTitleAndSize) {
  if (!testing::have_display()) GTEST_SKIP() << "no display";
  // A one-channel 8-bit image shows as grey, giving the pixel 7, 7, 7.
  cv::Mat im(10, 20, CV_8UC1, cv::Scalar(7));
  // A title with brackets and braces must come back unchanged.
  ShownWindow seen = run_imshow([&] { Tolvin().imshow(im, "a [title] {x}", {640, 480}); });
  EXPECT_EQ(seen.title, "a [title] {x}");
  EXPECT_EQ(seen.width, 640);
  EXPECT_EQ(seen.height, 480);
  EXPECT_EQ(seen.image_width, 640);
  EXPECT_EQ(seen.image_height, 480);
  EXPECT_THAT(seen.corner_pixel, ElementsAre("7", "7", "7"));
}

// No display check is needed because validation throws before any application exists.
TEST(Tolvin, ImshowRejectsBadArguments) {
  cv::Mat im(4, 4, CV_8UC3);
  EXPECT_THROW(Tolvin().imshow(im, "viewer", {0, 10}), ValueError);
  EXPECT_THROW(Tolvin().imshow(im, "viewer", {10, -1}), ValueError);
  EXPECT_THROW(Tolvin().imshow(cv::Mat()), ValueError);
}

TEST(Tolvin, ImshowOfAnArrayTkCannotShowFailsAndClosesItsWindow) {
  if (!testing::have_display()) GTEST_SKIP() << "no display";
  // A float image is not a type PhotoImage accepts, so it throws TypeError after the window is
  // made. The next line checks that the window is gone.
  EXPECT_THROW(Tolvin().imshow(cv::Mat(4, 4, CV_32FC3, cv::Scalar(0.5))), TypeError);
  EXPECT_FALSE(TkRef::current().has_value());
}

// ---- askopenimage -------------------------------------------------------------

// Answers the open-file dialog of `tk` with `path` ("" cancels) once it shows.
void answer_dialog(const TkRef& tk, const std::string& path) {
  // The dialog is ready when its toplevel exists and is mapped. Setting the variable before then
  // would not end its wait.
  after_ready(
      tk,
      [tk] {
        return tk.call({"winfo", "exists", ".__tk_filedialog"}) == "1" &&
               tk.call({"winfo", "ismapped", ".__tk_filedialog"}) == "1";
      },
      [tk, path] {
        // Setting the variable the dialog waits on ends the dialog with `path` as the answer. ""
        // is how it reports a cancel.
        tk.call({"set", "::tk::Priv(selectFilePath)", path});
      });
}

class AskOpenImage : public TkTest {
 protected:
  // This is a fresh directory for each test; it is used as the dialog's initial directory.
  mylo::testing::TempDir dir_;
  cv::Mat pick(const std::string& path, std::string* out = nullptr) {
    // The answer is scheduled before the dialog opens because askopenimage blocks inside it.
    answer_dialog(app(), path);
    cv::Mat im;
    // Stdout is captured so that tests can check the "is not an image" message, or its absence.
    std::string printed = mylo::testing::capture_stdout([&] { im = Tolvin().askopenimage(dir_.path()); });
    if (out) *out = printed;
    return im;
  }
};

// Three PNGs are written here: 4-channel, 1-channel and 16-bit. Each must come back as 8-bit,
// 3-channel.
TEST_F(AskOpenImage, ReadsTheChosenImageAsThreeChannels) {
  cv::Mat bgra(3, 4, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  cv::Mat grey(3, 4, CV_8UC1, cv::Scalar(77));
  cv::Mat deep(3, 4, CV_16UC1, cv::Scalar(1000));
  // Joining the TempDir with a file name gives a full path string.
  std::string p1 = dir_ / "alpha.png", p2 = dir_ / "grey.png", p3 = dir_ / "deep.png";
  ASSERT_TRUE(cv::imwrite(p1, bgra) && cv::imwrite(p2, grey) && cv::imwrite(p3, deep));

  std::string printed;
  cv::Mat a = pick(p1, &printed);
  EXPECT_EQ(printed, "");
  ASSERT_EQ(a.type(), CV_8UC3);
  EXPECT_EQ(a.at<cv::Vec3b>(2, 3), cv::Vec3b(10, 20, 30));  // blue-green-red, alpha dropped

  cv::Mat g = pick(p2);
  ASSERT_EQ(g.type(), CV_8UC3);
  // A grey value is copied into all three channels.
  EXPECT_EQ(g.at<cv::Vec3b>(0, 0), cv::Vec3b(77, 77, 77));

  cv::Mat d = pick(p3);
  // A 16-bit image is reduced to 8 bits; only its type is checked.
  EXPECT_EQ(d.type(), CV_8UC3);
}

TEST_F(AskOpenImage, CancelGivesNoImageSilently) {
  std::string printed;
  EXPECT_TRUE(pick("", &printed).empty());
  EXPECT_EQ(printed, "");
}

TEST_F(AskOpenImage, PlainFileIsReportedAndGivesNoImage) {
  // The file name has brackets and a space. The path must be printed verbatim, followed by the
  // newline from std::endl.
  std::string path = dir_.write("notes [1].txt", "just text");
  std::string printed;
  EXPECT_TRUE(pick(path, &printed).empty());
  EXPECT_EQ(printed, path + " is not an image ...\n");
}

TEST_F(AskOpenImage, UndecodableImageGivesNoImageSilently) {
  // A PNG signature followed by garbage passes the signature test only.
  std::string path = dir_.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
  std::string printed;
  EXPECT_TRUE(pick(path, &printed).empty());
  EXPECT_EQ(printed, "");
}

// This uses a plain TEST, so there is no application on the thread and askopenimage has to make
// its own hidden one.
TEST(Tolvin, AskOpenImageWithoutApplicationUsesAHiddenOne) {
  if (!testing::have_display()) GTEST_SKIP() << "no display";
  mylo::testing::TempDir dir;
  std::string path = dir / "x.png";
  ASSERT_TRUE(cv::imwrite(path, cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3))));
  std::string root_state;
  cv::Mat im;
  {
    testing::OpenHook hook([&](TkApp& app) {
      // The hook sees the new application, which must already be withdrawn.
      root_state = app.call({"wm", "state", "."});
      answer_dialog(app, path);
    });
    im = Tolvin().askopenimage(dir.path());
  }
  EXPECT_EQ(root_state, "withdrawn");
  ASSERT_EQ(im.type(), CV_8UC3);
  EXPECT_EQ(im.at<cv::Vec3b>(1, 1), cv::Vec3b(1, 2, 3));
  // The hidden application is gone once askopenimage returns.
  EXPECT_FALSE(TkRef::current().has_value());
}

}  // namespace
}  // namespace mylo::tolvin
