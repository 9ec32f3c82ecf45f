// Text codecs as a user meets them: every measurement runs in a process of
// its own (this program started again with --child), so the first load of a
// file, a save onto fresh memory and the release of a loaded document are
// timed as a program that does them once sees them. The same inputs go to
// CPython's json and ast.literal_eval (python3, started the same way) as the
// reference; the end of the report gives each figure against it.
//
// Pin the whole run to one core: taskset -c 2 build/release/bench/fresh_bench
// One operation by hand (to profile it): fresh_bench --child make-inputs DIR,
// then fresh_bench --child coco-load DIR/instances.json REPORT (json-write
// DIR/doc.json, literal-read DIR/payload.txt).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coco_input.hpp"
#include "json_input.hpp"
#include "literal_input.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- the child: one operation, its figures written to a file ----------------

int child(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "make-inputs") {  // for profiling one operation by hand
    const std::string dir = argv[3];
    mylo::write_file_bytes(dir + "/doc.json", mylo::json_dumps(mylo::bench::make_coco()));
    std::filesystem::copy_file(mylo::bench::annotation_file(), dir + "/instances.json",
                               std::filesystem::copy_options::overwrite_existing);
    mylo::write_file_bytes(dir + "/payload.txt", mylo::to_literal(mylo::bench::payload()));
    return 0;
  }
  if (argc < 5) return 2;
  const std::string op = argv[2], input = argv[3], report = argv[4];
  std::string figures;
  if (op == "json-write") {
    const mylo::Value doc = mylo::json_read_file(input);
    const auto t0 = Clock::now();
    std::string text = mylo::json_dumps(doc);
    const double write = seconds_since(t0);
    benchmark::DoNotOptimize(text.data());
    figures = std::to_string(write) + " " + std::to_string(text.size());
  } else if (op == "coco-load") {
    const auto t0 = Clock::now();
    auto coco = std::make_unique<mylo::polket::CocoUtils>(input);
    const double load = seconds_since(t0);
    benchmark::DoNotOptimize(coco->annotation_dict_list().size());
    const auto t1 = Clock::now();
    coco.reset();
    figures = std::to_string(load) + " " + std::to_string(seconds_since(t1));
  } else if (op == "literal-read") {
    const std::string text = mylo::read_file_bytes(input);
    const auto t0 = Clock::now();
    auto v = mylo::parse_literal(text);
    const double read = seconds_since(t0);
    if (!v) return 3;
    figures = std::to_string(read) + " " + std::to_string(text.size());
  } else {
    return 2;
  }
  mylo::write_file_bytes(report, figures);
  return 0;
}

// ---- the parent ------------------------------------------------------------------

struct Inputs {
  mylo::testing::TempDir dir;
  std::string json_doc, coco, literal;
  Inputs() {
    json_doc = dir / "doc.json";
    mylo::write_file_bytes(json_doc, mylo::json_dumps(mylo::bench::make_coco()));
    coco = mylo::bench::annotation_file();
    literal = dir / "payload.txt";
    mylo::write_file_bytes(literal, mylo::to_literal(mylo::bench::payload()));
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs argv, returns its wall time and the numbers it wrote to its report.
std::vector<double> run(std::vector<std::string> argv, double& wall) {
  const std::string report = inputs().dir / "report.txt";
  std::filesystem::remove(report);
  argv.push_back(report);
  const auto t0 = Clock::now();
  const int status = mylo::run_program(argv);
  wall = seconds_since(t0);
  if (status != 0) throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
  std::vector<double> out;
  std::ifstream in(report);
  for (double x; in >> x;) out.push_back(x);
  return out;
}

// Mean seconds of each measurement, by name, for the closing comparison.
std::map<std::string, double>& means() {
  static std::map<std::string, double> m;
  return m;
}

// The operation measured in a child process of `argv` (the figure at `pick`
// of its report, or the wall time of the whole process for pick < 0), also
// recorded under `name`.
void measure(benchmark::State& state, const std::string& name, std::vector<std::string> argv, int pick,
             std::int64_t bytes, const std::vector<std::string>& extra = {}) {
  double total = 0;
  std::vector<double> extra_total(extra.size(), 0.0);
  for (auto _ : state) {
    double wall = 0;
    const auto fig = run(argv, wall);
    const double t = pick < 0 ? wall : fig.at(static_cast<std::size_t>(pick));
    state.SetIterationTime(t);
    total += t;
    for (std::size_t k = 0; k < extra.size(); ++k) extra_total[k] += k < fig.size() ? fig[k] : wall;
  }
  const auto n = static_cast<double>(state.iterations());
  means()[name] = total / n;
  for (std::size_t k = 0; k < extra.size(); ++k)
    state.counters[extra[k]] = 1e3 * extra_total[k] / n;  // milliseconds
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

std::int64_t file_bytes(const std::string& p) {
  return static_cast<std::int64_t>(std::filesystem::file_size(p));
}

const char* kPyDumps =
    "import json,sys,time\n"
    "d=json.load(open(sys.argv[1]))\n"
    "t=time.perf_counter(); s=json.dumps(d); t=time.perf_counter()-t\n"
    "open(sys.argv[2],'w').write('%r %d'%(t,len(s)))\n";
const char* kPyLoad =
    "import json,sys,time\n"
    "t=time.perf_counter(); d=json.load(open(sys.argv[1])); t=time.perf_counter()-t\n"
    "u=time.perf_counter(); del d; u=time.perf_counter()-u\n"
    "open(sys.argv[2],'w').write('%r %r'%(t,u))\n";
const char* kPyLiteral =
    "import ast,sys,time\n"
    "s=open(sys.argv[1]).read()\n"
    "t=time.perf_counter(); v=ast.literal_eval(s); t=time.perf_counter()-t\n"
    "open(sys.argv[2],'w').write('%r %d'%(t,len(s)))\n";

// JSON write of the 20 MB document in a fresh process: the dumps alone.
void BM_tramble_json_write_fresh(benchmark::State& state) {
  const auto& in = inputs();
  measure(state, "json_write", {self_path(), "--child", "json-write", in.json_doc}, 0,
          file_bytes(in.json_doc));
}
void BM_reference_json_dumps_fresh(benchmark::State& state) {
  const auto& in = inputs();
  measure(state, "ref_json_write", {"python3", "-c", kPyDumps, in.json_doc}, 0, file_bytes(in.json_doc));
}

// First load of the 50 MB COCO file: the whole process (start, load, free,
// exit), with the load and the free inside it as counters.
void BM_polket_coco_first_load_fresh(benchmark::State& state) {
  const auto& in = inputs();
  measure(state, "coco_process", {self_path(), "--child", "coco-load", in.coco}, -1, file_bytes(in.coco),
          {"load_ms", "free_ms", "process_ms"});
}
void BM_reference_coco_load_fresh(benchmark::State& state) {
  const auto& in = inputs();
  measure(state, "ref_coco_process", {"python3", "-c", kPyLoad, in.coco}, -1, file_bytes(in.coco),
          {"load_ms", "free_ms", "process_ms"});
}

// Literal read of the RGB-D payload text in a fresh process.
void BM_tramble_literal_read_fresh(benchmark::State& state) {
  const auto& in = inputs();
  measure(state, "literal_read", {self_path(), "--child", "literal-read", in.literal}, 0,
          file_bytes(in.literal));
}
void BM_reference_literal_eval_fresh(benchmark::State& state) {
  const auto& in = inputs();
  measure(state, "ref_literal_read", {"python3", "-c", kPyLiteral, in.literal}, 0, file_bytes(in.literal));
}

BENCHMARK(BM_reference_json_dumps_fresh)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tramble_json_write_fresh)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_coco_load_fresh)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_polket_coco_first_load_fresh)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_literal_eval_fresh)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tramble_literal_read_fresh)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void compare(const char* what, const char* ours, const char* ref) {
  auto& m = means();
  if (!m.count(ours) || !m.count(ref)) return;
  std::printf("%-34s %9.1f ms  reference %9.1f ms  %5.2fx\n", what, 1e3 * m[ours], 1e3 * m[ref],
              m[ref] / m[ours]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nagainst CPython (mean of the runs above):\n");
  compare("JSON write, fresh process", "json_write", "ref_json_write");
  compare("COCO first load, whole process", "coco_process", "ref_coco_process");
  compare("literal read, fresh process", "literal_read", "ref_literal_read");
  return 0;
}
