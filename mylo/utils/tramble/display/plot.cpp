/*
 * Records figures as axes that hold 64-bit real copies of their data, then hands a finished figure
 * to one process-wide back-end chosen under a mutex. The gnuplot back-end turns the figure into a
 * script of inline datablocks, one per series. It starts gnuplot with a pipe as its standard input
 * and writes the script without blocking. It then waits for the process to end, with a deadline
 * only for unattended runs. The recording back-end keeps copies of the figures instead.
 */
#include "mylo/utils/tramble/display/plot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "mylo/utils/tramble/values/errors.hpp"

// environ is passed to posix_spawnp so gnuplot inherits this process's environment, including
// DISPLAY.
extern char** environ;

namespace mylo {

// ---- figure model ---------------------------------------------------------

namespace {

cv::Mat as_reals(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_64F);  // always a fresh buffer of our own
  return out;
}

// A 1-D array (one row or one column) as a 1 x N row of 64-bit reals.
cv::Mat as_real_row(const cv::Mat& m, const char* what) {
  // Any empty array, whatever its shape, becomes a 1 x 0 row, so empty x, y and z pass the length
  // check together and draw no points.
  if (m.empty()) return cv::Mat(1, 0, CV_64F);
  if (m.dims != 2 || m.channels() != 1 || (m.rows != 1 && m.cols != 1))
    throw ValueError(fmt::format("{} must be a one-dimensional array", what));
  // A column is transposed into a row so later code reads point i at (0, i) for either
  // orientation.
  cv::Mat row = m.rows == 1 ? m : m.t();
  return as_reals(row);
}

void require_axes(bool three_d, bool want_3d, const char* what) {
  if (three_d != want_3d) throw ValueError(fmt::format("{} needs {} axes", what, want_3d ? "3-D" : "2-D"));
}

// The three arrays must reach one length: a 1 x 5 x with a 5 x 1 y and z passes, while lengths 5,
// 4 and 5 throw with those numbers in the message.
PlotSeries points_series(PlotSeries::Kind kind, const cv::Mat& xs, const cv::Mat& ys, const cv::Mat& zs) {
  PlotSeries s;
  s.kind = kind;
  s.x = as_real_row(xs, "x");
  s.y = as_real_row(ys, "y");
  s.z = as_real_row(zs, "z");
  if (s.x.cols != s.y.cols || s.x.cols != s.z.cols)
    throw ValueError(fmt::format("x, y and z differ in length ({}, {}, {})", s.x.cols, s.y.cols, s.z.cols));
  return s;
}

}  // namespace

// Every check runs before the series is built, so a failing call leaves the axes unchanged; only
// shapes are compared, so X, Y and Z may differ in element type.
void PlotAxes::plot_surface(const cv::Mat& X, const cv::Mat& Y, const cv::Mat& Z) {
  require_axes(three_d, true, "a surface");
  for (const cv::Mat* m : {&X, &Y, &Z}) {
    if (m->dims != 2 || m->channels() != 1) throw ValueError("surface data must be two-dimensional arrays");
    if (m->empty()) throw ValueError("surface data must not be empty");
  }
  if (X.size() != Z.size() || Y.size() != Z.size())
    throw ValueError("surface grids and heights differ in shape");
  PlotSeries s;
  s.kind = PlotSeries::Kind::Surface;
  s.x = as_reals(X);
  s.y = as_reals(Y);
  s.z = as_reals(Z);
  series.push_back(std::move(s));
}

void PlotAxes::scatter(const cv::Mat& xs, const cv::Mat& ys, const cv::Mat& zs) {
  require_axes(three_d, true, "a 3-D scatter");
  series.push_back(points_series(PlotSeries::Kind::Scatter3D, xs, ys, zs));
}

void PlotAxes::plot(const cv::Mat& xs, const cv::Mat& ys, const cv::Mat& zs) {
  require_axes(three_d, true, "a 3-D line");
  series.push_back(points_series(PlotSeries::Kind::Line3D, xs, ys, zs));
}

void PlotAxes::imshow(const cv::Mat& img) {
  require_axes(three_d, false, "an image");
  // Only 3 or 4 channels are accepted; a single-channel grayscale image is refused, not expanded.
  if (img.dims != 2 || (img.channels() != 3 && img.channels() != 4))
    throw ValueError(
        fmt::format("invalid shape for image data: need rows x columns x 3 or 4, "
                    "got {} dimensions with {} channels",
                    img.dims, img.channels()));
  if (img.empty()) throw ValueError("image data must not be empty");
  PlotSeries s;
  s.kind = PlotSeries::Kind::Image;
  s.image = as_reals(img);
  series.push_back(std::move(s));
}

PlotFigure::PlotFigure(double aspect) : aspect_(aspect) {
  // The negated comparison also rejects NaN, for which aspect > 0 is false.
  if (!(aspect > 0) || !std::isfinite(aspect)) throw ValueError("figure aspect must be a positive number");
}

PlotAxes& PlotFigure::add_subplot(int nrows, int ncols, int index, bool three_d) {
  if (nrows < 1 || ncols < 1) throw ValueError(fmt::format("subplot grid {} x {} is empty", nrows, ncols));
  // The product is taken in long long so a huge grid cannot overflow int; a 2 x 3 grid accepts
  // indices 1 to 6.
  if (index < 1 || index > static_cast<long long>(nrows) * ncols)
    throw ValueError(fmt::format("subplot index {} is outside a {} x {} grid", index, nrows, ncols));
  PlotAxes ax;
  ax.nrows = nrows;
  ax.ncols = ncols;
  ax.index = index;
  ax.three_d = three_d;
  // axes_ is a deque, so push_back keeps references returned by earlier calls valid.
  axes_.push_back(std::move(ax));
  return axes_.back();
}

// The shared_ptr copy is held for the whole call, so replacing the active back-end meanwhile does
// not destroy the one drawing.
void PlotFigure::show() const { plot_backend()->show(*this); }

// ---- back-end selection ---------------------------------------------------

namespace {
std::mutex g_backend_mu;
std::shared_ptr<PlotBackend> g_backend;  // guarded by g_backend_mu
}  // namespace

std::shared_ptr<PlotBackend> plot_backend() {
  std::lock_guard lock(g_backend_mu);
  // The default is made on first use, under the mutex, so concurrent first calls share one
  // instance.
  if (!g_backend) g_backend = std::make_shared<GnuplotBackend>();
  return g_backend;
}

std::shared_ptr<PlotBackend> set_plot_backend(std::shared_ptr<PlotBackend> backend) {
  std::lock_guard lock(g_backend_mu);
  std::shared_ptr<PlotBackend> old = std::move(g_backend);
  g_backend = std::move(backend);
  // When no back-end was ever made, a fresh gnuplot one is returned, so a guard restoring the
  // previous back-end restores a real one; passing nullptr leaves g_backend empty until
  // plot_backend makes a new default.
  if (!old) old = std::make_shared<GnuplotBackend>();
  return old;
}

// ---- recording back-end ---------------------------------------------------

void RecordingPlotBackend::show(const PlotFigure& fig) {
  std::lock_guard lock(mu_);
  // The figure is copied; its cv::Mat members share their data buffers with the caller's figure
  // through reference counting.
  figures_.push_back(fig);
}

std::vector<PlotFigure> RecordingPlotBackend::figures() const {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // showing figures.
  return figures_;
}

void RecordingPlotBackend::clear() {
  std::lock_guard lock(mu_);
  figures_.clear();
}

// ---- gnuplot script -------------------------------------------------------

std::string gnuplot_quote(const std::string& text) {
  // For example, a line break becomes \012, so the text a, line break, b is written as "a\012b".
  std::string out = "\"";
  for (unsigned char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (c != '\0' && std::strchr(" .,:;-_+=()/[]", c) != nullptr);
    if (safe) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", static_cast<unsigned>(c));
    }
  }
  out += '"';
  return out;
}

namespace {

// Surfaces are drawn on at most this many grid lines in each direction
// (evenly spaced, always including the last row and column), so that large
// depth maps stay quick to turn in the window.
constexpr int kMaxSurfaceLines = 50;

std::vector<int> grid_lines(int n) {
  // For n = 120 the stride is (120 + 49) / 50 = 3, giving indices 0, 3, ..., 117 and then 119,
  // that is 41 lines; any n up to 50 keeps every line.
  const int stride = std::max(1, (n + kMaxSurfaceLines - 1) / kMaxSurfaceLines);
  std::vector<int> idx;
  for (int i = 0; i < n - 1; i += stride) idx.push_back(i);
  // The last index is added after the stepped ones, so n = 1 yields just {0} and the far edge is
  // kept.
  idx.push_back(n - 1);
  return idx;
}

void put_number(fmt::memory_buffer& buf, double v) {
  if (std::isfinite(v)) {
    // fmt's default formatting gives the shortest text that reads back to the same double.
    fmt::format_to(std::back_inserter(buf), "{}", v);
  } else {
    fmt::format_to(std::back_inserter(buf), "NaN");  // gnuplot leaves the point out
  }
}

void put_datablock_end(fmt::memory_buffer& buf) { fmt::format_to(std::back_inserter(buf), "EOD\n"); }

// Writes series `s` as datablock `name` and returns its plot element.
std::string put_series(fmt::memory_buffer& buf, const std::string& name, const PlotSeries& s) {
  auto out = std::back_inserter(buf);
  // Data goes inline as a datablock closed by an EOD line, so no temporary files are written.
  fmt::format_to(out, "{} << EOD\n", name);
  switch (s.kind) {
    case PlotSeries::Kind::Surface: {
      const std::vector<int> rows = grid_lines(s.z.rows), cols = grid_lines(s.z.cols);
      for (int r : rows) {
        for (int c : cols) {
          put_number(buf, s.x.at<double>(r, c));
          buf.push_back(' ');
          put_number(buf, s.y.at<double>(r, c));
          buf.push_back(' ');
          put_number(buf, s.z.at<double>(r, c));
          buf.push_back('\n');
        }
        // The blank line after each grid row separates scan lines, which lets pm3d treat the
        // points as a grid.
        buf.push_back('\n');
      }
      put_datablock_end(buf);
      return name + " using 1:2:3 with pm3d notitle";
    }
    case PlotSeries::Kind::Scatter3D:
    case PlotSeries::Kind::Line3D: {
      for (int i = 0; i < s.x.cols; ++i) {
        put_number(buf, s.x.at<double>(0, i));
        buf.push_back(' ');
        put_number(buf, s.y.at<double>(0, i));
        buf.push_back(' ');
        put_number(buf, s.z.at<double>(0, i));
        buf.push_back('\n');
      }
      put_datablock_end(buf);
      return name + (s.kind == PlotSeries::Kind::Scatter3D ? " using 1:2:3 with points pointtype 7 notitle"
                                                           : " using 1:2:3 with lines linewidth 2 notitle");
    }
    case PlotSeries::Kind::Image: {
      const int ch = s.image.channels();
      for (int r = 0; r < s.image.rows; ++r) {
        const double* px = s.image.ptr<double>(r);
        for (int c = 0; c < s.image.cols; ++c) {
          // Each pixel is written as column, row and then its channel bytes, matching the
          // 1:2:3:4:5 (or 1:2:3:4:5:6 with alpha) columns returned below.
          fmt::format_to(out, "{} {}", c, r);
          for (int k = 0; k < ch; ++k) {
            double v = px[c * ch + k];
            // NaN becomes 0 and other values are clipped to 0..1 before scaling: 0.5 gives
            // lround(127.5) = 128, and 1.7 gives 255.
            v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
            fmt::format_to(out, " {}", static_cast<int>(std::lround(v * 255.0)));
          }
          buf.push_back('\n');
        }
        buf.push_back('\n');
      }
      put_datablock_end(buf);
      return name + (ch == 4 ? " using 1:2:3:4:5:6 with rgbalpha notitle"
                             : " using 1:2:3:4:5 with rgbimage notitle");
    }
  }
  return name;
}

void put_label(fmt::memory_buffer& buf, const char* which, const std::string& text, const char* extra = "") {
  // Empty text sets nothing; noenhanced keeps gnuplot from reading characters such as _ and ^ as
  // formatting.
  if (!text.empty())
    fmt::format_to(std::back_inserter(buf), "set {} {} noenhanced{}\n", which, gnuplot_quote(text), extra);
}

// Window size in pixels for a height / width ratio.
std::pair<int, int> window_size(double aspect) {
  // aspect 0.75 gives 640 x 480; aspect 1 gives h 640, capped to 480, so w = 480; aspect 0.1 gives
  // h 64, raised to the 150 minimum below.
  double w = 640.0, h = 640.0 * aspect;
  if (h > 480.0) {
    h = 480.0;
    w = h / aspect;
  }
  if (w > 1920.0) {
    w = 1920.0;
    h = w * aspect;
  }
  return {std::max(200, static_cast<int>(w)), std::max(150, static_cast<int>(h))};
}

}  // namespace

std::string GnuplotBackend::script(const PlotFigure& fig) const {
  fmt::memory_buffer buf;
  auto out = std::back_inserter(buf);
  const auto [w, h] = window_size(fig.aspect());
  fmt::format_to(out, "set terminal qt size {},{}\n", w, h);

  const auto& axes = fig.axes();
  // Multiplot is used for several axes, a grid larger than 1 x 1, or a figure title, which only
  // multiplot carries; an empty figure also counts as multi, since its size is not 1.
  const bool multi =
      axes.size() != 1 || axes.front().nrows != 1 || axes.front().ncols != 1 || !fig.title().empty();
  if (multi) {
    fmt::format_to(out, "set multiplot");
    if (!fig.title().empty()) fmt::format_to(out, " title {} noenhanced", gnuplot_quote(fig.title()));
    buf.push_back('\n');
  }
  for (std::size_t a = 0; a < axes.size(); ++a) {
    const PlotAxes& ax = axes[a];
    // reset clears settings left by the previous axes, such as an image's ranges, before this one
    // is set up.
    fmt::format_to(out, "reset\n");
    if (multi) {
      // In a 2 x 2 grid with a title, index 3 is row 1, column 0, with sx = 0.5 and sy = 0.47, so
      // origin (0, 0.94 - 2 * 0.47 = 0) and size 0.5, 0.47.
      const int row = (ax.index - 1) / ax.ncols, col = (ax.index - 1) % ax.ncols;
      // A figure title takes the top 6% of the window.
      const double top = fig.title().empty() ? 1.0 : 0.94;
      const double sx = 1.0 / ax.ncols, sy = top / ax.nrows;
      fmt::format_to(out, "set origin {},{}\nset size {},{}\n", col * sx, top - (row + 1) * sy, sx, sy);
    }
    put_label(buf, "title", ax.title);
    put_label(buf, "xlabel", ax.xlabel);
    put_label(buf, "ylabel", ax.ylabel);
    if (ax.three_d) {
      put_label(buf, "zlabel", ax.zlabel, " rotate parallel");
      // depthorder draws surface facets back to front, and xyplane relative 0 puts the base plane
      // level with the bottom of the z range.
      fmt::format_to(out, "set pm3d depthorder\nunset colorbox\nset xyplane relative 0\n");
    }
    std::vector<std::string> elements;
    for (std::size_t i = 0; i < ax.series.size(); ++i) {
      const PlotSeries& s = ax.series[i];
      if (s.kind == PlotSeries::Kind::Image) {
        // Image axes keep square pixels and reverse the y range so row 0 is drawn at the top; each
        // range reaches half a pixel past the outer pixel centres.
        fmt::format_to(out, "set size ratio -1\nset xrange [-0.5:{}]\nset yrange [{}:-0.5]\n",
                       s.image.cols - 0.5, s.image.rows - 0.5);
      }
      // Datablock names join the axes and series numbers, as in $d1_0, so every block in one
      // script has its own name.
      elements.push_back(put_series(buf, fmt::format("$d{}_{}", a, i), s));
    }
    // Axes without series get their settings but no plot command, so nothing is drawn in their
    // place.
    if (elements.empty()) continue;
    fmt::format_to(out, "{} ", ax.three_d ? "splot" : "plot");
    for (std::size_t i = 0; i < elements.size(); ++i) fmt::format_to(out, "{}{}", i ? ", " : "", elements[i]);
    buf.push_back('\n');
  }
  if (multi) fmt::format_to(out, "unset multiplot\n");
  return fmt::to_string(buf);
}

// ---- gnuplot process ------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Ends the child we started: politely first, then for certain.
void stop_child(pid_t pid) {
  ::kill(pid, SIGTERM);
  // After SIGTERM the child gets up to 3 seconds, checked every 20 ms, before SIGKILL.
  const auto until = Clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (Clock::now() < until) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Waiting stops once the child is reaped, or when waitpid fails for a reason other than an
    // interrupt, as when there is no such child to reap.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait returns once the child is gone and reaps it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Milliseconds left until `deadline` for poll(); -1 without a deadline.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  // Capped at one second so the caller checks the deadline at least that often; a passed deadline
  // gives 0 and poll returns at once.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

// Writes all of `text` to the non-blocking pipe `fd`. Returns false when the
// reader went away (EPIPE) or the deadline passed. SIGPIPE is held back in
// this thread while writing, so a closed pipe cannot end the process.
bool write_all(int fd, const std::string& text, const std::optional<Clock::time_point>& deadline) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true, broken = false;
  std::size_t done = 0;
  while (done < text.size()) {
    if (deadline && Clock::now() >= *deadline) {
      ok = false;
      break;
    }
    // The pipe is non-blocking, so a full pipe gives EAGAIN and poll waits for room instead of the
    // write stalling past the deadline.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, poll_timeout(deadline));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ok = false;
      broken = (n < 0 && errno == EPIPE);
      break;
    }
  }
  if (broken) {
    const timespec zero{0, 0};
    // A failed write raises SIGPIPE while it is blocked, leaving it pending; taking it here with a
    // zero timeout keeps it from arriving when the old mask returns.
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

}  // namespace

void GnuplotBackend::show(const PlotFigure& fig) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Either an X11 or a Wayland display is enough for gnuplot's qt window.
  if ((!display || !*display) && (!wayland || !*wayland))
    throw OSError("cannot open a plot window: no display (DISPLAY is not set)");

  std::string text = script(fig);
  if (opts_.close_after_seconds)
    text += fmt::format("pause {}\n", std::max(0.0, *opts_.close_after_seconds));
  else
    text += "pause mouse close\n";
  text += "exit\n";

  std::optional<Clock::time_point> deadline;
  if (opts_.close_after_seconds) {
    // With close_after_seconds = 5, gnuplot pauses 5 s and has until 25 s from now before it is
    // stopped; a negative value counts as 0.
    const double grace = std::max(0.0, *opts_.close_after_seconds) + 20.0;
    deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(grace * 1000));
  }

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of gnuplot; the dup2 action hands it the read end as stdin,
  // and the copy dup2 makes does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw OSError(fmt::format("cannot open a pipe to gnuplot: {}", std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  // posix_spawnp takes non-const argv strings, so the program name is copied into a writable
  // buffer; a bare name is searched on PATH.
  std::vector<char> prog(opts_.program.begin(), opts_.program.end());
  prog.push_back('\0');
  char* argv[] = {prog.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, prog.data(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // With the parent's read end closed, a gnuplot that has exited leaves the pipe without a reader,
  // so writes fail with EPIPE instead of waiting forever.
  if (rc != 0) {
    ::close(fds[1]);
    throw OSError(fmt::format("cannot start {}: {}", opts_.program, std::strerror(rc)));
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // The write end is closed right after, so gnuplot sees end of input even when writing stopped
  // early.
  const bool written = write_all(fds[1], text, deadline);
  ::close(fds[1]);

  // Wait for gnuplot: it exits once the window is closed (or after the
  // pause of an unattended run).
  int status = 0;
  for (;;) {
    // Without a deadline the wait blocks until the window is closed; with one, it polls every 20
    // ms so the deadline can be enforced.
    pid_t r = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // the child is gone already (SIGCHLD ignored by the host)
      status = 0;
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      stop_child(pid);
      throw OSError("gnuplot did not finish in time and was stopped");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A signal or a nonzero exit is reported before an incomplete write, since a gnuplot that ended
  // early is what breaks the pipe.
  if (WIFSIGNALED(status)) throw OSError(fmt::format("gnuplot ended by signal {}", WTERMSIG(status)));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    throw OSError(fmt::format("gnuplot failed with exit status {}", WEXITSTATUS(status)));
  if (!written) throw OSError("gnuplot stopped reading the plot commands");
}

}  // namespace mylo
