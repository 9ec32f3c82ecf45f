// Loading a library in a fresh process: what a program pays at start-up
// before it runs a line of its own. Each iteration forks a child that has not
// loaded the library yet, times dlopen there and reports the time back.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Mapped shared objects of the calling process.
int mapped_objects() {
  std::ifstream maps("/proc/self/maps");
  std::string line, last;
  int n = 0;
  while (std::getline(maps, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos && path != last) {
      ++n;
      last = path;
    }
  }
  return n;
}

struct LoadResult {
  double seconds = -1;
  int objects_added = 0;
};

// Loads `lib` in a forked child; seconds < 0 when the load failed.
LoadResult load_in_child(const char* lib) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    LoadResult r;
    int before = mapped_objects();
    auto t0 = std::chrono::steady_clock::now();
    void* h = ::dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    auto t1 = std::chrono::steady_clock::now();
    if (h) {
      r.seconds = std::chrono::duration<double>(t1 - t0).count();
      r.objects_added = mapped_objects() - before;
    }
    ssize_t w = ::write(fds[1], &r, sizeof r);
    ::_exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  ::close(fds[1]);
  LoadResult r;
  if (pid < 0 || ::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return r;
}

void load(benchmark::State& state, const char* lib) {
  int objects = 0;
  for (auto _ : state) {
    LoadResult r = load_in_child(lib);
    if (r.seconds < 0) {
      state.SkipWithError((std::string("cannot load ") + lib).c_str());
      return;
    }
    state.SetIterationTime(r.seconds);
    objects = r.objects_added;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["objects"] = objects;  // shared objects the load mapped
}

void BM_tramble_load(benchmark::State& state) { load(state, MYLO_TRAMBLE_LIB); }
void BM_hapsel_load(benchmark::State& state) { load(state, MYLO_HAPSEL_LIB); }

BENCHMARK(BM_tramble_load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_hapsel_load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
