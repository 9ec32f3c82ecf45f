// Loading a library in a fresh process: what a program pays at start-up
// before it runs a line of its own. Each iteration forks a child that has not
// loaded the library yet, pins it to one core, times dlopen there and reports
// the time back, with the shared objects the load mapped and how many of them
// are heavy frameworks no module may bring in at load (image codecs, GDAL,
// Poppler, window toolkits, video frameworks, glib).
//
// Every libmylo_*.so beside libmylo_tramble.so is measured, except the
// internal libraries the modules open on first use (libmylo_<module>_*.so).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "mylo/testing/mapped_libraries.hpp"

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
  int heavy = 0;
};

// Loads `lib` in a forked child; seconds < 0 when the load failed.
LoadResult load_in_child(const char* lib) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // One core: the first of those the process may run on (so `taskset -c 7`
    // chooses it).
    cpu_set_t allowed, one;
    CPU_ZERO(&one);
    int core = 0;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
      while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &allowed)) ++core;
    CPU_SET(core, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    LoadResult r;
    int before = mapped_objects();
    auto t0 = std::chrono::steady_clock::now();
    void* h = ::dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    auto t1 = std::chrono::steady_clock::now();
    if (h) {
      r.seconds = std::chrono::duration<double>(t1 - t0).count();
      r.objects_added = mapped_objects() - before;
      r.heavy = static_cast<int>(mylo::testing::heavy_libraries(mylo::testing::mapped_libraries()).size());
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
  int objects = 0, heavy = 0;
  for (auto _ : state) {
    LoadResult r = load_in_child(lib);
    if (r.seconds < 0) {
      state.SkipWithError((std::string("cannot load ") + lib).c_str());
      return;
    }
    state.SetIterationTime(r.seconds);
    objects = r.objects_added;
    heavy = r.heavy;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["objects"] = objects;  // shared objects the load mapped
  state.counters["heavy"] = heavy;      // of them, heavy frameworks (should be 0)
}

// The modules' libraries: libmylo_<name>.so beside libmylo_tramble.so,
// without the internal libraries libmylo_<module>_<name>.so.
std::vector<std::string> module_libraries() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(MYLO_TRAMBLE_LIB).parent_path();
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.starts_with("libmylo_") && f.ends_with(".so")) names.insert(f.substr(8, f.size() - 11));
  }
  std::vector<std::string> out;
  for (const std::string& n : names) {
    const auto cut = n.find('_');
    if (cut != std::string::npos && names.count(n.substr(0, cut))) continue;  // internal
    out.push_back((dir / ("libmylo_" + n + ".so")).string());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<std::string> libs = module_libraries();
  for (const std::string& lib : libs) {
    const std::string name = lib.substr(lib.rfind("libmylo_") + 8);
    benchmark::RegisterBenchmark(("BM_" + name.substr(0, name.size() - 3) + "_load").c_str(),
                                 [&lib](benchmark::State& s) { load(s, lib.c_str()); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
