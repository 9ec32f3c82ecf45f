/*
 * Starts a program by name through posix_spawnp, with the caller's environment and no shell, then
 * waits for it and turns how it ended into a shell-style status.
 */
#include "mylo/utils/tramble/values/process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "mylo/utils/tramble/values/errors.hpp"

extern char** environ;

namespace mylo {

int run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ValueError("no program to run");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) throw ValueError("embedded null byte in argument");
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    std::string why = std::error_code(rc, std::generic_category()).message();
    // Buffered standard output is flushed first so that it appears before this error line.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), why.c_str());
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal that ends the child adds 128, so signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace mylo
