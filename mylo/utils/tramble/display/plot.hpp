// A small plotting interface: figures with 2-D or 3-D axes in a grid,
// surfaces, 3-D scatters and lines, images with values in 0..1, labels and
// titles, and a show step that blocks until the window is closed.
//
// Building a figure only records what to draw; show() hands the finished
// figure to the active back-end. The default back-end drives gnuplot through
// a pipe; tests install a recording back-end with set_plot_backend().
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// One drawn element of an axes.
struct MYLO_API PlotSeries {
  enum class Kind { Surface, Scatter3D, Line3D, Image };
  Kind kind = Kind::Line3D;
  // Surface: three grids of equal size (CV_64F), z over the (x, y) grid.
  // Scatter3D / Line3D: three 1 x N rows (CV_64F), point i is (x[i], y[i], z[i]).
  cv::Mat x, y, z;
  // Image: rows x cols with 3 (RGB) or 4 (RGBA) channels, CV_64F, values
  // meant to lie in 0..1 (values outside are shown clipped).
  cv::Mat image;
};

// Axes at place `index` (1-based, row by row) of a grid of nrows x ncols.
struct MYLO_API PlotAxes {
  int nrows = 1, ncols = 1, index = 1;
  bool three_d = false;
  std::string title, xlabel, ylabel, zlabel;
  std::vector<PlotSeries> series;

  // Every drawing call keeps its own 64-bit real copy of the data.
  // Surface over a grid (3-D axes): X, Y and Z are non-empty 2-D
  // single-channel arrays of one size, any numeric element type.
  void plot_surface(const cv::Mat& X, const cv::Mat& Y, const cv::Mat& Z);
  // Points, and a polyline through points (3-D axes): xs, ys, zs are 1-D
  // arrays (a row or a column) of one length.
  void scatter(const cv::Mat& xs, const cv::Mat& ys, const cv::Mat& zs);
  void plot(const cv::Mat& xs, const cv::Mat& ys, const cv::Mat& zs);
  // Image (2-D axes) of rows x cols with 3 (RGB) or 4 (RGBA) channels,
  // values in 0..1.
  // Each call throws ValueError for data of another shape or for axes of
  // the wrong kind, and then draws nothing.
  void imshow(const cv::Mat& img);

  void set_title(std::string t) { title = std::move(t); }
  void set_xlabel(std::string t) { xlabel = std::move(t); }
  void set_ylabel(std::string t) { ylabel = std::move(t); }
  void set_zlabel(std::string t) { zlabel = std::move(t); }
};

class MYLO_API PlotFigure {
 public:
  // aspect: height / width of the figure; the back-end picks the size.
  explicit PlotFigure(double aspect = 0.75);

  double aspect() const { return aspect_; }
  const std::string& title() const { return title_; }
  void set_title(std::string t) { title_ = std::move(t); }

  // Adds axes at `index` (1-based) of an nrows x ncols grid and returns them;
  // the reference stays valid while the figure lives. ValueError for a grid
  // or index out of range.
  PlotAxes& add_subplot(int nrows, int ncols, int index, bool three_d = false);
  const std::deque<PlotAxes>& axes() const { return axes_; }

  // Shows the figure with the active back-end; returns when its window is
  // closed.
  void show() const;

 private:
  double aspect_;
  std::string title_;
  std::deque<PlotAxes> axes_;
};

// Draws figures. show() returns once the figure's window has been closed.
class MYLO_API PlotBackend {
 public:
  virtual ~PlotBackend() = default;
  virtual void show(const PlotFigure& fig) = 0;
};

// gnuplot through a pipe, one gnuplot process per shown figure, started
// with an argument vector (no shell). Needs a display; OSError when there is
// none or gnuplot cannot be started or fails.
class MYLO_API GnuplotBackend : public PlotBackend {
 public:
  struct Options {
    std::string program = "gnuplot";
    // Unset: wait until the user closes the window. Set: close the window
    // after this many seconds (unattended runs); gnuplot is ended if it has
    // not finished a few seconds after that.
    std::optional<double> close_after_seconds;
  };
  GnuplotBackend() = default;
  explicit GnuplotBackend(Options opts) : opts_(std::move(opts)) {}

  void show(const PlotFigure& fig) override;

  // The gnuplot commands that draw `fig` (without the final wait and exit).
  std::string script(const PlotFigure& fig) const;

 private:
  Options opts_;
};

// Keeps a copy of every figure shown and returns at once.
class MYLO_API RecordingPlotBackend : public PlotBackend {
 public:
  void show(const PlotFigure& fig) override;
  std::vector<PlotFigure> figures() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<PlotFigure> figures_;
};

// The active back-end (a GnuplotBackend until another is set).
MYLO_API std::shared_ptr<PlotBackend> plot_backend();
// Replaces the active back-end and returns the previous one; nullptr
// restores the default gnuplot back-end.
MYLO_API std::shared_ptr<PlotBackend> set_plot_backend(std::shared_ptr<PlotBackend> backend);

// Installs a back-end for the life of the guard and puts the previous one
// back afterwards (tests use it with a RecordingPlotBackend).
class MYLO_API ScopedPlotBackend {
 public:
  explicit ScopedPlotBackend(std::shared_ptr<PlotBackend> backend)
      : previous_(set_plot_backend(std::move(backend))) {}
  ~ScopedPlotBackend() { set_plot_backend(std::move(previous_)); }
  ScopedPlotBackend(const ScopedPlotBackend&) = delete;
  ScopedPlotBackend& operator=(const ScopedPlotBackend&) = delete;

 private:
  std::shared_ptr<PlotBackend> previous_;
};

// Text as a gnuplot double-quoted string literal whose content is exactly
// `text`: every byte outside a small safe set becomes an octal escape, so no
// quote, backslash, back-quote (command substitution) or line break reaches
// the command line.
MYLO_API std::string gnuplot_quote(const std::string& text);

}  // namespace mylo
