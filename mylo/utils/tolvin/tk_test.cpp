/*
 * Tests of the Tk layer, run against the TkTest fixture's app or against TkApps made in the test
 * itself. They check that words reach Tcl unparsed and that callback, job and background errors
 * are printed rather than thrown or shown. They also check that photo images match cv::Mat pixels
 * and are deleted with their object, even from another thread, and that a gone app refuses work.
 * The last test reruns itself in a child process that lacks the Tk library.
 */
#include "mylo/utils/tolvin/tk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "mylo/testing/child_process.hpp"
#include "mylo/testing/mapped_libraries.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/testing/without_library.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"

namespace mylo::tolvin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TkTest;

// Photo images made by the test (Tk keeps icons of its own).
std::vector<std::string> photo_names(const TkRef& tk) {
  std::vector<std::string> out;
  // rfind at position 0 matches only a prefix, so names starting "::tk::" are skipped and Tk's own
  // icons never count as images left behind.
  for (auto& n : tk.call_list({"image", "names"}))
    if (n.rfind("::tk::", 0) != 0) out.push_back(n);
  return out;
}

// Holds brackets, braces, $, a backslash, quotes, a semicolon and newlines: if a word were parsed
// as script, set would run the bracket or fail on the unclosed brace instead of storing the text
// as is.
const std::string kAwkward = "[exec rm -rf /] {unclosed $env(HOME) \\n \"quoted\" ;set x 1\n\tnext";

TEST_F(TkTest, WordsArePassedUnparsed) {
  app().call({"set", "::v", kAwkward});
  EXPECT_EQ(app().call({"set", "::v"}), kAwkward);
  // The NUL is appended apart, since inside the literal it would end the const char* constructor;
  // the text with it and with multi-byte UTF-8 must come back unchanged.
  std::string wide = std::string("\u00e9\u20ac\U0001F600 nul:") + '\0' + "end";
  app().call({"set", "::w", wide});
  EXPECT_EQ(app().call({"set", "::w"}), wide);
}

TEST_F(TkTest, NumbersAndListsAreWords) {
  // Integers become number words, so expr gets 2 + 3 and returns "5".
  EXPECT_EQ(app().call({"expr", 2, "+", 3}), "5");
  // The list is a single word: llength counts three items, keeping "a b" and "[c]" whole.
  EXPECT_EQ(app().call({"llength", TclArg::list({"a b", "[c]", 1})}), "3");
  EXPECT_THAT(app().call_list({"list", "a b", "{", 1.5}), ElementsAre("a b", "{", "1.5"));
}

TEST_F(TkTest, FailingCommandThrowsTclError) {
  EXPECT_THROW(app().call({"no_such_command"}), TclError);
  try {
    app().call({"error", "bad [thing]"});
    FAIL();
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "bad [thing]");
  }
  // 0xff 0xfe is neither ASCII nor valid UTF-8, so check_text throws ValueError before Tcl sees
  // it.
  EXPECT_THROW(app().call({"set", "::v", std::string("\xff\xfe")}), ValueError);
}

TEST_F(TkTest, CallbackReceivesArgumentsAndReturnsItsResult) {
  std::vector<std::string> seen;
  std::string cmd = app().create_command([&](const std::vector<std::string>& args) {
    seen = args;
    return std::string("got ") + std::to_string(args.size());
  });
  // Only the words after the command name reach the callback, so args has two items and it returns
  // "got 2".
  EXPECT_EQ(app().call({cmd, kAwkward, "é"}), "got 2");
  EXPECT_THAT(seen, ElementsAre(kAwkward, "é"));
  app().delete_command(cmd);
  EXPECT_THROW(app().call({cmd}), TclError);
}

TEST_F(TkTest, CallbackExceptionIsCaughtAndPrinted) {
  std::string cmd =
      app().create_command([](const std::vector<std::string>&) -> std::string { throw ValueError("boom"); });
  ::testing::internal::CaptureStderr();
  // command_proc catches the ValueError and reports it without setting a result, so the command
  // returns empty text.
  EXPECT_EQ(app().call({cmd}), "");
  // The same from a widget: the button's command runs the callback.
  app().call({"button", ".b", "-command", cmd});
  app().call({".b", "invoke"});
  std::string err = ::testing::internal::GetCapturedStderr();
  // Each of the two runs prints one line in report's "what: detail" form.
  EXPECT_EQ(err, "Exception in Tk callback: boom\nException in Tk callback: boom\n");
}

TEST_F(TkTest, BackgroundErrorIsPrintedWithoutDialog) {
  ::testing::internal::CaptureStderr();
  // The error is raised by an after event, outside any call, so it reaches the ::mylo::bgerror
  // handler the TkApp constructor installs.
  app().call({"after", 0, TclArg::list({"error", "late [failure]"})});
  // done is never true, so this only turns the event loop for 100ms to let the after event fire.
  app().run_until([] { return false; }, 100ms);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Tk background error: late [failure]"));
  EXPECT_EQ(app().call({"winfo", "exists", ".bgerrorDialog"}), "0");
}

TEST_F(TkTest, PhotoShowsTheArrayPixels) {
  cv::Mat rgb(2, 3, CV_8UC3);
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x) rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(10 * x + y, 100 + x, 200 + 10 * y);
  PhotoImage photo(app(), rgb);
  EXPECT_EQ(photo.width(), 3);
  EXPECT_EQ(photo.height(), 2);
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x) {
      auto px = rgb.at<cv::Vec3b>(y, x);
      EXPECT_THAT(app().call_list({photo.name(), "get", x, y}),
                  ElementsAre(std::to_string(px[0]), std::to_string(px[1]), std::to_string(px[2])))
          << x << "," << y;
      EXPECT_EQ(app().call({photo.name(), "transparency", "get", x, y}), "0");
    }
}

TEST_F(TkTest, PhotoOfGreyRoiAndAlphaArrays) {
  cv::Mat grey = (cv::Mat_<uchar>(2, 2) << 0, 50, 100, 255);
  PhotoImage g(app(), grey);
  // Grey pixel (1,1) is 255 and comes back in all three channels.
  EXPECT_THAT(app().call_list({g.name(), "get", 1, 1}), ElementsAre("255", "255", "255"));
  EXPECT_THAT(app().call_list({g.name(), "get", 1, 0}), ElementsAre("50", "50", "50"));

  // A view into a larger array (rows with padding).
  cv::Mat big(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  big.at<cv::Vec3b>(2, 1) = cv::Vec3b(7, 8, 9);
  // The ROI starts at row 1, column 1 of a 4x4 array, so rows are 12 bytes apart and put_photo
  // must pass step[0]; big's pixel at row 2, column 1 appears at ROI x=0, y=1.
  g.put(big(cv::Rect(1, 1, 2, 2)));
  EXPECT_EQ(g.width(), 2);
  EXPECT_THAT(app().call_list({g.name(), "get", 0, 1}), ElementsAre("7", "8", "9"));

  cv::Mat rgba(1, 2, CV_8UC4, cv::Scalar(5, 6, 7, 255));
  rgba.at<cv::Vec4b>(0, 1) = cv::Vec4b(5, 6, 7, 0);
  PhotoImage a(app(), rgba);
  EXPECT_EQ(app().call({a.name(), "transparency", "get", 0, 0}), "0");
  // Alpha 0 makes the second pixel transparent; alpha 255 keeps the first opaque.
  EXPECT_EQ(app().call({a.name(), "transparency", "get", 1, 0}), "1");
}

TEST_F(TkTest, PhotoRejectsArraysItCannotShow) {
  // The PhotoImage constructor releases the image it created before rethrowing, which the
  // photo_names check below relies on.
  EXPECT_THROW(PhotoImage(app(), cv::Mat()), ValueError);
  EXPECT_THROW(PhotoImage(app(), cv::Mat(2, 2, CV_16UC1, cv::Scalar(1))), TypeError);
  EXPECT_THROW(PhotoImage(app(), cv::Mat(2, 2, CV_32FC3)), TypeError);
  EXPECT_THROW(PhotoImage(app(), cv::Mat(2, 2, CV_8UC2)), TypeError);
  // No image is left behind by the failed attempts.
  EXPECT_THAT(photo_names(app()), ElementsAre());
  // put_photo maps kNoPhoto to a TclError naming the image.
  EXPECT_THROW(app().put_photo("nonesuch", cv::Mat(1, 1, CV_8UC1)), TclError);
}

TEST_F(TkTest, PhotoImageIsDeletedWithItsObject) {
  std::string name;
  {
    PhotoImage p(app(), cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)));
    name = p.name();
    // The move empties p's name, so p's release returns at once and only moved deletes the image.
    PhotoImage moved = std::move(p);
    EXPECT_THAT(photo_names(app()), ElementsAre(name));
  }
  EXPECT_THAT(photo_names(app()), ElementsAre());
}

TEST_F(TkTest, PhotoImageReleasedOnAnotherThreadIsDeletedByTheWindowThread) {
  auto photo = std::make_unique<PhotoImage>(app(), cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)));
  // The object dies on the worker thread, so release posts the deletion; it runs only once the
  // window thread turns its event loop below.
  std::thread([p = std::move(photo)]() mutable { p.reset(); }).join();
  EXPECT_TRUE(app().run_until([&] { return photo_names(app()).empty(); }, 5s));
}

TEST_F(TkTest, OtherThreadsHandWorkOver) {
  int count = 0;  // touched on the window thread only
  std::thread worker([tk = app().ref(), &count] {
    // The worker does not own the app, so state() throws.
    EXPECT_THROW(tk.call({"set", "x", 1}), TclError);  // not this thread's app
    // Jobs run on the window thread, which is why count needs no lock.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(tk.post([&count] { ++count; }));
    // The job carries its own TkRef and runs on the window thread, so its call passes the owner
    // check.
    tk.post([tk] { tk.call({"set", "::from_worker", "[done]"}); });
  });
  worker.join();
  EXPECT_TRUE(app().run_until(
      [&] {
        return count == 100 && app().call({"info", "exists", "::from_worker"}) == "1";
      },
      5s));
  EXPECT_EQ(app().call({"set", "::from_worker"}), "[done]");
}

TEST_F(TkTest, FailingJobIsPrinted) {
  bool later = false;
  ::testing::internal::CaptureStderr();
  app().post([] { throw ValueError("job failed"); });
  app().post([&] { later = true; });
  app().run_until([&] { return later; }, 5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Exception in Tk job: job failed\n");
  EXPECT_TRUE(later);
}

TEST(TkApp, JobsForAGoneAppAreDropped) {
  if (!testing::have_display()) GTEST_SKIP() << "no display";
  std::optional<TkRef> ref;
  bool ran = false;
  {
    TkApp app;
    ref = app.ref();
    // Queued but never run: no event loop turns before destroy_state drops the jobs.
    EXPECT_TRUE(ref->post([&] { ran = true; }));
    EXPECT_EQ(TkRef::current(), ref);
  }
  EXPECT_FALSE(ref->alive());
  EXPECT_FALSE(ref->post([&] { ran = true; }));
  EXPECT_THROW(ref->call({"set", "x"}), TclError);
  EXPECT_FALSE(TkRef::current().has_value());
  // A second app on the same thread; its event loop must not carry the first app's job.
  TkApp next;  // its event loop must not run the dropped job
  next.run_until([] { return false; }, 50ms);
  EXPECT_FALSE(ran);
}

TEST(TkApp, MainloopEndsWhenTheWindowIsClosed) {
  if (!testing::have_display()) GTEST_SKIP() << "no display";
  TkApp app;
  bool mapped = false;
  testing::after_ready(
      app,
      [&] {
        return app.call({"winfo", "ismapped", "."}) == "1";
      },
      [&] {
        mapped = app.call({"winfo", "ismapped", "."}) == "1";
        app.call({"destroy", "."});
      });
  app.mainloop();
  EXPECT_TRUE(mapped);
  EXPECT_FALSE(app.exists());
  // Destroying "." removes the main window but not the interpreter, so alive stays true.
  EXPECT_TRUE(app.alive());
}

TEST(TkApp, WithdrawnAppShowsNoWindow) {
  if (!testing::have_display()) GTEST_SKIP() << "no display";
  TkApp app({.withdrawn = true});
  app.update();
  EXPECT_EQ(app.call({"wm", "state", "."}), "withdrawn");
}

TEST(TkApp, NoDisplayIsATclError) {
  mylo::testing::EnvGuard display("DISPLAY");
  ::unsetenv("DISPLAY");
  // Two attempts: a failed start must leave no state behind, and the second must fail the same
  // way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      TkApp app;
      ADD_FAILURE() << "no error";
    } catch (const TclError& e) {
      EXPECT_THAT(e.what(), HasSubstr("DISPLAY"));
    }
  }
  // A constructor that throws never reaches t_apps.push_back, so no current app remains.
  EXPECT_FALSE(TkRef::current().has_value());
}

// Without libmylo_tolvin_tk.so beside libmylo_tramble.so, making an app
// fails with an OSError naming the library, every time it is tried, and
// neither Tcl nor Tk is mapped; the operations that make an app fail the
// same way. The test runs itself again in a child whose mylo libraries come
// from a folder of links lacking the Tk library.
constexpr char kMissingMark[] = "MYLO_TEST_TK_LIBRARY_MISSING";

TEST(TkApp, TkLibraryThatCannotBeOpenedIsAnOSError) {
  namespace fs = std::filesystem;
  if (::getenv(kMissingMark)) {
    // tk_library retries after a failed open, so both attempts must throw OSError.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        TkApp app;
        ADD_FAILURE() << "no error";
      } catch (const OSError& e) {
        EXPECT_THAT(e.what(), HasSubstr("libmylo_tolvin_tk.so"));
        EXPECT_THAT(e.what(), HasSubstr("cannot open shared object file"));
      }
    }
    EXPECT_FALSE(TkRef::current().has_value());
    EXPECT_THROW(Tolvin().imshow(cv::Mat(2, 2, CV_8UC3)), OSError);
    EXPECT_THROW(Tolvin().askopenimage(), OSError);
    // Without an app, im2tkIm throws TclError rather than OSError.
    EXPECT_THROW(Tolvin().im2tkIm(cv::Mat(2, 2, CV_8UC3)), TclError);  // no app to make it in
    const auto libs = mylo::testing::mapped_libraries();
    // The failed opens must not have mapped Tcl or Tk into the process.
    for (const char* lib : {"libtcl8", "libtk8"}) EXPECT_EQ(mylo::testing::mapped(libs, lib), "");
    return;
  }
  mylo::testing::TempDir tmp;
  // The child runs only this test with the marker set; it must exit 0 and report one passed test.
  const auto r = mylo::testing::run_without_library(
      "libmylo_tolvin_tk.so", kMissingMark, "TkApp.TkLibraryThatCannotBeOpenedIsAnOSError", tmp / "libs");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("[  PASSED  ] 1 test")) << r.output;
}

}  // namespace
}  // namespace mylo::tolvin
