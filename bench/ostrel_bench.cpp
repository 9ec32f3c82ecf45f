// Listing an image folder: 10,000 colour/depth pairs under "image/*" and
// "depth/*" (one directory read per folder, one existence check per pair).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mylo/basic/ostrel/seqim.hpp"

namespace {

using mylo::Value;

// A folder of `n` pairs of empty files, removed at the end.
class PairFolder {
 public:
  explicit PairFolder(int n) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it gets the string's writable buffer. On
    // failure the constructor throws before any folder exists to remove.
    std::string tmpl = (std::filesystem::temp_directory_path() / "mylo-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/image");
    std::filesystem::create_directories(root_ + "/depth");
    for (int i = 0; i < n; ++i) {
      char name[32];
      // %06d zero-pads the index, so i = 42 gives 000042.png. The same name is written under image
      // and depth, which forms one pair.
      std::snprintf(name, sizeof name, "%06d.png", i);
      // The temporary stream writes one byte and closes at the end of the statement, so 2 * n
      // files exist before timing starts.
      std::ofstream(root_ + "/image/" + name).put('x');
      std::ofstream(root_ + "/depth/" + name).put('x');
    }
  }
  ~PairFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void BM_ostrel_get_im_list(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PairFolder folder(n);
  mylo::ostrel::BasSeqIm seq;
  // args must be set before get_im_list reads root_dir and the two glob patterns.
  seq.args = std::make_shared<mylo::ostrel::CFG>();
  seq.args->set("root_dir", Value(folder.root()));
  seq.args->set("im_suffixes", Value("image/*"));
  seq.args->set("depth_suffixes", Value("depth/*"));
  for (auto _ : state) {
    seq.get_im_list();
    benchmark::DoNotOptimize(seq.paths.data());
  }
  // The count is checked once after timing, against the n pairs created.
  if (seq.num_im != n) state.SkipWithError("wrong number of pairs");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ostrel_get_im_list)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
