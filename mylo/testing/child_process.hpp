// A program run as a child process for tests: its standard input given as
// text, its standard output and error read together, ended by SIGTERM after
// a time limit when it has not ended by itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

extern char** environ;

namespace mylo::testing {

struct ChildResult {
  std::string output;       // standard output and error, as written
  int status = -1;          // exit status; -1 when the child was ended
  bool terminated = false;  // ended by SIGTERM after the time limit
};

// Runs `argv` with `input` on its standard input (closed after it), for at
// most `seconds`; then SIGTERM. `while_running` is called now and then
// while the child runs (a screenshot of its window, say); when it returns
// a bool, true ends the child at once (SIGTERM).
template <class F>
ChildResult run_child(const std::vector<std::string>& argv, const std::string& input, double seconds,
                      F while_running) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (err != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  if (!input.empty()) {
    ::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t w = ::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);

  ChildResult r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool open = true;
  while (open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) == 1) {
      char buf[4096];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0)
        open = false;
      else
        r.output.append(buf, static_cast<std::size_t>(n));
    }
    if constexpr (std::is_same_v<decltype(while_running()), bool>) {
      if (while_running()) break;
    } else {
      while_running();
    }
  }
  int status = 0;
  pid_t done = 0;
  if (!open) {
    done = ::waitpid(pid, &status, 0);  // its output ended: it is ending
  } else {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) {
      ::kill(pid, SIGTERM);
      r.terminated = true;
    }
  }
  // The rest of the output, then the child's end.
  for (;;) {
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (done == 0) ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline ChildResult run_child(const std::vector<std::string>& argv, const std::string& input, double seconds) {
  return run_child(argv, input, seconds, [] {});
}

}  // namespace mylo::testing
