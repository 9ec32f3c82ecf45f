// Time-of-flight frames over the loopback GigE Vision path: Aravis's camera
// simulator (a child on 127.0.0.1) streams 512 x 512 Mono16; each iteration
// takes the newest complete buffer through the device layer (no copy of
// Aravis's buffer), decodes it and hands it back.
//
//   frames/s     frames decoded per second, against sim_fps, the rate the
//                simulator was set to (AcquisitionFrameRate)
//   latency_us   mean time from the host receiving a buffer to its images
//                being decoded
//   decode_us    mean time spent decoding (part of the latency)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "mylo/sensor/lumbra/arena.hpp"
#include "mylo/sensor/lumbra/tof_decode.hpp"

namespace {

using namespace std::chrono_literals;
namespace arena = mylo::lumbra::arena;

pid_t g_sim = -1;

bool start_simulator() {
  char* argv[] = {const_cast<char*>(MYLO_ARV_FAKE_CAMERA), const_cast<char*>("-i"),
                  const_cast<char*>("127.0.0.1"), nullptr};
  const pid_t parent = ::getpid();
  g_sim = ::fork();
  if (g_sim == 0) {
    // Ended with this process, even when it dies early.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  return g_sim > 0;
}

void stop_simulator() {
  if (g_sim > 0) {
    ::kill(g_sim, SIGKILL);
    ::waitpid(g_sim, nullptr, 0);
  }
  g_sim = -1;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BM_lumbra_gige_mono16(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  auto backend = std::make_shared<arena::AravisBackend>(arena::AravisOptions{.addresses = "127.0.0.1"});
  std::vector<std::shared_ptr<arena::Device>> devices;
  for (int i = 0; i < 100 && devices.empty(); ++i) {
    devices = backend->create_device();
    if (devices.empty()) std::this_thread::sleep_for(100ms);
  }
  if (devices.empty()) {
    state.SkipWithError("the camera simulator does not answer");
    return;
  }
  arena::Device& dev = *devices.front();
  const auto nodes = dev.nodemap().get_node({"Width", "Height", "PixelFormat", "AcquisitionFrameRate"});
  nodes.at("PixelFormat").set_value(mylo::Value(std::string("Mono16")));
  nodes.at("AcquisitionFrameRate").set_value(mylo::Value(rate));
  const std::int64_t w = nodes.at("Width").value().as_int(), h = nodes.at("Height").value().as_int();
  dev.start_stream(1);
  const mylo::lumbra::TofLayout layout{.height = h,
                                       .width = w,
                                       .num_ch = 1,
                                       .byte_per_ch = 2,
                                       .byte_per_pixel = 2,
                                       .buffer_size = w * h * 2,
                                       .dtype = "uint16"};
  double latency_ns = 0, decode_ns = 0;
  for (auto _ : state) {
    const auto buffer = dev.get_buffer();
    const std::int64_t t0 = now_ns();
    auto images = mylo::lumbra::decode_tof_buffer(layout, buffer->data(), "Coord3D_C16");
    const std::int64_t t1 = now_ns();
    dev.requeue_buffer(buffer);
    benchmark::DoNotOptimize(images);
    decode_ns += static_cast<double>(t1 - t0);
    if (buffer->received_ns() > 0) latency_ns += static_cast<double>(t1 - buffer->received_ns());
  }
  backend->destroy_device();
  const auto n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * w * h * 2);
  state.counters["frames/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["sim_fps"] = rate;
  state.counters["latency_us"] = latency_ns / n / 1e3;
  state.counters["decode_us"] = decode_ns / n / 1e3;
}
// The simulator's default rate, and rates it can barely keep.
BENCHMARK(BM_lumbra_gige_mono16)
    ->Arg(25)
    ->Arg(200)
    ->Arg(1000)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!start_simulator()) {
    std::fprintf(stderr, "cannot start %s\n", MYLO_ARV_FAKE_CAMERA);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_simulator();
  return 0;
}
