/*
 * Tests for the plotting model and its gnuplot back-end. PlotFigure and PlotAxes must reject bad
 * input without storing anything, and must keep their own copies of the data. A scoped back-end
 * must receive each shown figure. gnuplot_quote and GnuplotBackend::script are checked piece by
 * piece in the text they produce, and show is run both with and without a display. Tests that need
 * the gnuplot program or a display skip themselves when on_path or DISPLAY says either is absent.
 */
#include "mylo/utils/tramble/display/plot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

// Passed to posix_spawnp so that gnuplot inherits this process's environment, PATH and DISPLAY
// included.
extern char** environ;

namespace mylo {
namespace {

using testing::EnvGuard;
using testing::index_grids;

// True when some non-empty entry of PATH holds an executable named `program`. An unset PATH is
// read as empty, so the answer is then false.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs gnuplot on a script file and returns what it printed on stdout.
std::string run_gnuplot_script(const std::string& script) {
  mylo::testing::TempDir dir;
  const std::string in = dir.write("in.gp", script), out = dir / "out.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Opens out.txt as the child's descriptor 1, so everything gnuplot prints on stdout lands in
  // that file.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string prog = "gnuplot";
  char* argv[] = {prog.data(), const_cast<char*>(in.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH for the program. The file actions are destroyed before the result
  // is checked, so they are released whether or not the spawn worked.
  int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return "<spawn failed>";
  int status = 0;
  waitpid(pid, &status, 0);
  return mylo::testing::read_file(out);
}

// Builds a 1×N CV_64F row: a cv::Mat made from a vector is an N×1 column, and t() turns it. For
// example, row({1, 2}) is [1 2].
cv::Mat row(std::initializer_list<double> v) { return cv::Mat(std::vector<double>(v)).t(); }

TEST(PlotAxes, RejectsDataOfTheWrongShapeOrAxes) {
  const cv::Mat grid(2, 3, CV_64F, cv::Scalar(1)), other(3, 2, CV_64F, cv::Scalar(1));
  const cv::Mat colour(2, 3, CV_64FC3, cv::Scalar::all(0.5));
  struct Case {
    const char* name;
    bool three_d;
    std::function<void(PlotAxes&)> call;
  };
  const Case cases[] = {
      {"surface on 2-D axes", false, [&](PlotAxes& a) { a.plot_surface(grid, grid, grid); }},
      {"surface grids differ", true, [&](PlotAxes& a) { a.plot_surface(grid, other, grid); }},
      {"surface of channels", true, [&](PlotAxes& a) { a.plot_surface(grid, grid, colour); }},
      {"empty surface", true, [&](PlotAxes& a) { a.plot_surface(cv::Mat(), cv::Mat(), cv::Mat()); }},
      {"scatter lengths differ", true,
       [&](PlotAxes& a) {
         a.scatter(row({1, 2}), row({1, 2}), row({1}));
       }},
      {"line of a 2-D array", true, [&](PlotAxes& a) { a.plot(grid, grid, grid); }},
      {"scatter on 2-D axes", false, [&](PlotAxes& a) { a.scatter(row({1}), row({1}), row({1})); }},
      {"image of one channel", false, [&](PlotAxes& a) { a.imshow(grid); }},
      {"image on 3-D axes", true, [&](PlotAxes& a) { a.imshow(colour); }},
      {"empty image", false, [&](PlotAxes& a) { a.imshow(cv::Mat(0, 0, CV_64FC3)); }},
  };
  for (const Case& c : cases) {
    PlotFigure fig;
    PlotAxes& ax = fig.add_subplot(1, 1, 1, c.three_d);
    EXPECT_THROW(c.call(ax), ValueError) << c.name;
    // A rejected call must leave the axes without a new series, so checks have to come before
    // anything is stored.
    EXPECT_TRUE(ax.series.empty()) << c.name;
  }
}

TEST(PlotFigure, SubplotsStayInTheirGrid) {
  PlotFigure fig(0.5);
  PlotAxes& first = fig.add_subplot(1, 2, 1, true);
  PlotAxes& second = fig.add_subplot(1, 2, 2, true);
  // Adding the second subplot must not invalidate `first`: the label set through it appears in the
  // figure's first axes.
  first.set_xlabel("a");  // references stay valid after later additions
  EXPECT_EQ(fig.axes().front().xlabel, "a");
  EXPECT_EQ(second.index, 2);
  EXPECT_THROW(fig.add_subplot(1, 2, 3), ValueError);
  EXPECT_THROW(fig.add_subplot(0, 2, 1), ValueError);
  EXPECT_THROW(fig.add_subplot(1, 2, 0), ValueError);
  EXPECT_THROW(PlotFigure(0.0), ValueError);
}

TEST(PlotFigure, DataIsCopiedIntoTheFigure) {
  cv::Mat z(2, 2, CV_8U, cv::Scalar(3)), g(2, 2, CV_32S, cv::Scalar(0));
  PlotFigure fig;
  fig.add_subplot(1, 1, 1, true).plot_surface(g, g, z);
  // Changing the caller's matrix after plotting must not reach the series. The CV_8U data is
  // stored as CV_64F, so 3 stays 3.0.
  z.setTo(9);
  const PlotSeries& s = fig.axes()[0].series[0];
  EXPECT_EQ(s.z.type(), CV_64F);
  EXPECT_EQ(s.z.at<double>(1, 1), 3.0);
}

TEST(PlotBackendSelection, RecordingBackendSeesShownFiguresAndIsRemoved) {
  auto rec = std::make_shared<RecordingPlotBackend>();
  {
    // The guard installs `rec` as the process-wide back-end for this block only; once the block
    // ends, plot_backend() no longer returns it.
    ScopedPlotBackend guard(rec);
    EXPECT_EQ(plot_backend(), rec);
    PlotFigure fig(0.25);
    fig.set_title("t");
    fig.add_subplot(1, 1, 1, true).scatter(row({1, 2}), row({3, 4}), row({5, 6}));
    fig.show();
  }
  EXPECT_NE(plot_backend(), rec);
  // The recorded copy outlives `fig`, which was destroyed with the block. It keeps the aspect,
  // title, series kind and data: y = row({3, 4}) gives 4.0 at column 1.
  const auto figs = rec->figures();
  ASSERT_EQ(figs.size(), 1u);
  const PlotFigure& f = figs[0];
  EXPECT_DOUBLE_EQ(f.aspect(), 0.25);
  EXPECT_EQ(f.title(), "t");
  ASSERT_EQ(f.axes().size(), 1u);
  EXPECT_EQ(f.axes()[0].series[0].kind, PlotSeries::Kind::Scatter3D);
  EXPECT_EQ(f.axes()[0].series[0].y.at<double>(0, 1), 4.0);
  rec->clear();
  EXPECT_TRUE(rec->figures().empty());

  // nullptr puts the gnuplot back-end back.
  auto old = set_plot_backend(nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<GnuplotBackend>(plot_backend()), nullptr);
  // set_plot_backend returned the previous back-end, and putting it back leaves the setting as
  // later tests expect.
  set_plot_backend(old);
}

TEST(GnuplotQuote, EscapesEverythingThatCouldChangeTheCommand) {
  const std::string q = gnuplot_quote("a \"b\" `rm -rf x` @m $v\n\\ é");
  ASSERT_GE(q.size(), 2u);
  EXPECT_EQ(q.front(), '"');
  EXPECT_EQ(q.back(), '"');
  const std::string inner = q.substr(1, q.size() - 2);
  for (char bad : {'"', '`', '@', '$', '\n', '\'', '&'})
    EXPECT_EQ(inner.find(bad), std::string::npos) << "raw " << bad;
  EXPECT_EQ(gnuplot_quote("Y"), "\"Y\"");
  EXPECT_EQ(gnuplot_quote("1`1"), "\"1\\1401\"");
}

TEST(GnuplotQuote, GnuplotReadsBackTheExactText) {
  if (!on_path("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
  const std::string text = "a \"b\" `echo injected` @m 'q' \\n\t\xc3\xa9 end";
  // `set print "-"` sends gnuplot's print output to stdout, which run_gnuplot_script captures. The
  // text must come back byte for byte, with one newline added by print.
  const std::string out = run_gnuplot_script("set print \"-\"\nprint " + gnuplot_quote(text) + "\n");
  EXPECT_EQ(out, text + "\n");
}

TEST(GnuplotScript, DrawsEveryAxesWithItsLabels) {
  PlotFigure fig(0.5);
  PlotAxes& a = fig.add_subplot(1, 2, 1, true);
  const auto [rows, cols] = index_grids(480, 640);
  a.plot_surface(rows, cols, cv::Mat(480, 640, CV_64F, cv::Scalar(1)));
  // The backquotes in the label must reach the script as \140 escapes, with noenhanced added.
  a.set_xlabel("Y`x`");
  PlotAxes& b = fig.add_subplot(1, 2, 2, true);
  b.scatter(row({1, 2}), row({3, 4}), row({5, std::nan("")}));
  b.plot(row({1, 2}), row({3, 4}), row({5, 6}));
  const std::string s = GnuplotBackend().script(fig);
  EXPECT_NE(s.find("set terminal qt size "), std::string::npos);
  EXPECT_NE(s.find("set multiplot"), std::string::npos);
  EXPECT_NE(s.find("set origin 0.5,0"), std::string::npos);
  EXPECT_NE(s.find("set xlabel \"Y\\140x\\140\" noenhanced"), std::string::npos);
  EXPECT_EQ(s.find('`'), std::string::npos);
  EXPECT_NE(s.find("2 4 NaN\n"), std::string::npos);
  EXPECT_NE(s.find("with points"), std::string::npos);
  EXPECT_NE(s.find("with lines"), std::string::npos);
  EXPECT_NE(s.find("unset multiplot"), std::string::npos);
  // A large surface is drawn on at most about 50 lines each way.
  const auto start = s.find("$d0_0 << EOD\n"), end = s.find("EOD\n", start + 12);
  // The header `$d0_0 << EOD\n` is 13 characters, and its own EOD starts at offset 9. Searching
  // for the closing EOD from offset 12 therefore skips the header.
  ASSERT_NE(start, std::string::npos);
  const std::string block = s.substr(start, end - start);
  const auto lines = std::count(block.begin(), block.end(), '\n');
  // Counting the header's newline, the block must stay within 52 × 52 lines, far below the 307200
  // points of the full 480×640 grid.
  EXPECT_LE(lines, 52 * 52);
  EXPECT_NE(block.find("\n479 639 1\n"), std::string::npos);
}

TEST(GnuplotScript, ImageRowsRunDownwards) {
  cv::Mat img(2, 3, CV_64FC3, cv::Scalar(0, 0.5, 1));
  img.at<cv::Vec3d>(1, 2) = cv::Vec3d(2.0, -1.0, 0.2);
  PlotFigure fig;
  fig.add_subplot(1, 1, 1).imshow(img);
  const std::string s = GnuplotBackend().script(fig);
  EXPECT_EQ(s.find("set multiplot"), std::string::npos);
  // The y range runs from 1.5 down to -0.5, half a pixel beyond rows 1 and 0, so row 0 is drawn at
  // the top.
  EXPECT_NE(s.find("set yrange [1.5:-0.5]"), std::string::npos);
  // Each data line is x, y, then the three channels scaled by 255 in stored order: 0, 0.5 and 1
  // give 0, 128 and 255.
  EXPECT_NE(s.find("\n0 0 0 128 255\n"), std::string::npos);
  // The pixel at row 1, column 2 has x 2 and y 1. Its values 2.0, -1.0 and 0.2 become 255, 0 and
  // 51.
  EXPECT_NE(s.find("\n2 1 255 0 51\n"), std::string::npos);  // clipped to 0..1
  EXPECT_NE(s.find("with rgbimage"), std::string::npos);
}

TEST(GnuplotBackend, WithoutADisplayFailsAtOnce) {
  EnvGuard d("DISPLAY"), w("WAYLAND_DISPLAY");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  PlotFigure fig;
  EXPECT_THROW(GnuplotBackend().show(fig), OSError);
}

TEST(GnuplotBackend, MissingProgramIsAnError) {
  EnvGuard d("DISPLAY");
  // A display name is set only when none exists, so that DISPLAY is present and only the program
  // name is wrong.
  if (!std::getenv("DISPLAY")) ::setenv("DISPLAY", ":999", 1);
  PlotFigure fig;
  GnuplotBackend be({.program = "mylo-no-such-gnuplot", .close_after_seconds = 1.0});
  EXPECT_THROW(be.show(fig), OSError);
}

// Opens real windows under the test display and closes them by itself.
TEST(GnuplotBackend, SmokeShowsAndClosesWindows) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!on_path("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
  GnuplotBackend be({.close_after_seconds = 0.3});

  PlotFigure surfaces(0.5);
  cv::Mat g(20, 30, CV_64F);
  cv::randu(g, 0, 1);
  const auto [Y, X] = index_grids(20, 30);
  PlotAxes& a = surfaces.add_subplot(1, 2, 1, true);
  a.plot_surface(Y, X, g);
  a.set_xlabel("Y");
  a.set_ylabel("X");
  a.set_zlabel("Z");
  PlotAxes& b = surfaces.add_subplot(1, 2, 2, true);
  b.scatter(row({0, 1, 2}), row({0, 1, 2}), row({0, 1, 2}));
  b.plot(row({-1, 3}), row({-1, 3}), row({-1, 3}));

  PlotFigure image;
  image.add_subplot(1, 1, 1).imshow(cv::Mat(32, 48, CV_64FC3, cv::Scalar::all(0.5)));

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(be.show(surfaces));
  EXPECT_NO_THROW(be.show(image));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(45));
}

}  // namespace
}  // namespace mylo
