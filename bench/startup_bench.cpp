// Program start-up as a user meets it: from exec of the image-processing
// demo (trenvil) to its window mapped on the display. Each iteration starts
// the program afresh in an empty working folder, pinned to one core, waits
// for the first top-level window the X server maps and ends the program.
// Needs a display: run it under xvfb-run.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from exec of `program` to its first window mapped; < 0 when no
// window came within 10 s.
double time_to_window(Display* dpy, const char* program) {
  char tmpl[] = "/tmp/mylo-startup-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, True);  // drop older events

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  const auto t0 = Clock::now();
  const int err = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  double seconds = -1;
  if (err == 0) {
    const auto deadline = t0 + std::chrono::seconds(10);
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    while (seconds < 0 && Clock::now() < deadline) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && !ev.xmap.override_redirect) {
          seconds = std::chrono::duration<double>(Clock::now() - t0).count();
          break;
        }
      }
      if (seconds < 0) ::poll(&pfd, 1, 10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  return seconds;
}

void BM_trenvil_exec_to_window(benchmark::State& state) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  // The program inherits the core.
  cpu_set_t all, one;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);
  for (auto _ : state) {
    const double s = time_to_window(dpy, MYLO_TRENVIL);
    if (s < 0) {
      state.SkipWithError("no window within 10 s");
      break;
    }
    state.SetIterationTime(s);
  }
  sched_setaffinity(0, sizeof all, &all);
  XCloseDisplay(dpy);
}
BENCHMARK(BM_trenvil_exec_to_window)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
