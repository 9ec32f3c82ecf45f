// One remote-detection exchange on loopback: a 1280x720 RGB-D request sent by
// the client, echoed by the server (no pause), read back by the client,
// against the same message bytes echoed over a plain socket. Throughput is
// the length of the request message. Also the older array codec's writer
// and reader.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "mylo/basic/wickam/array_codec.hpp"
#include "mylo/basic/wickam/client.hpp"
#include "mylo/basic/wickam/loopback_test.hpp"
#include "mylo/basic/wickam/server.hpp"
#include "quiet_stdout.hpp"

namespace {

using namespace mylo;
using namespace mylo::wickam;

// Seeding the global generator with state 7 makes every call return the same pixels, so the raw
// benchmark's own call to request() encodes a message of the same bytes. Colour values fall in
// 0..255 and depth in 300..1199, since randu's upper bound is exclusive.
Value request() {
  cv::Mat rgb(720, 1280, CV_8UC3), depth(720, 1280, CV_16U);
  cv::theRNG().state = 7;
  cv::randu(rgb, 0, 256);
  cv::randu(depth, 300, 1200);
  return Value::dict({{Value("rgb"), Value(rgb)},
                      {Value("depth"), Value(depth)},
                      {Value("workspace"), Value::tuple({Value(0), Value(0), Value(1280), Value(720)})},
                      {Value("disp_mode"), Value("rgb")}});
}

void BM_wickam_exchange(benchmark::State& state) {
  const Value req = request();
  // Encoded once, outside the timed loop; only the request's length counts, not the reply's.
  const std::size_t bytes = encode_message(req).size();
  Quiet quiet;
  // The server is started before the client is built, because the client connects to server.port.
  testing::RunningServer<> server;
  server.start();
  ClientThread client("127.0.0.1", server.port);
  for (auto _ : state) {
    auto reply = client.send_and_get_return(req);
    // A failed exchange marks the run as an error and stops it, so no throughput is reported for
    // it.
    if (!reply) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  // For example, 10 iterations of an N-byte message report 10 * N bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_wickam_exchange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_wickam_raw_exchange(benchmark::State& state) {
  const std::string message = encode_message(request());
  testing::Listener listener;
  // The echo thread serves one connection: it reads a header, reads the payload length the header
  // gives, and sends both back, until a read fails. Exceptions are swallowed so the socket is
  // still closed and the thread can be joined.
  std::thread echo([&] {
    const int fd = listener.accept();
    try {
      ByteBuffer buf;
      while (internal::recv_exact(fd, kHeaderSize, buf)) {
        // The header is copied out because the same buffer is reused for the payload read next,
        // which would overwrite it.
        const std::string header(buf.view());
        if (!internal::recv_exact(fd, *parse_header(header), buf)) break;
        send_all(fd, header);
        send_all(fd, buf.view());
      }
    } catch (...) {
    }
    ::close(fd);
  });
  const int fd = testing::connect_to(listener.port);
  ByteBuffer reply;
  for (auto _ : state) {
    send_all(fd, message);
    // The reply is the echoed header and payload, which together are exactly the message's length.
    if (!internal::recv_exact(fd, message.size(), reply)) {
      state.SkipWithError("echo failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  ::close(fd);
  // The client socket is closed first so the echo thread's next read fails and its loop ends;
  // otherwise join would wait for ever.
  echo.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_wickam_raw_exchange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The older array codec on a 1280x720 colour image, one core; throughput is
// the image's element bytes.
cv::Mat colour_image() {
  cv::Mat rgb(720, 1280, CV_8UC3);
  cv::theRNG().state = 9;
  cv::randu(rgb, 0, 256);
  return rgb;
}

void BM_wickam_ndarray2bytes(benchmark::State& state) {
  const NdArray rgb = NdArray::from_mat(colour_image());
  for (auto _ : state) {
    std::string bytes = ndarray2bytes(rgb);
    benchmark::DoNotOptimize(bytes.data());
  }
  // nbytes counts only the image's elements, 1280 * 720 * 3 = 2,764,800 per iteration, not the
  // codec's framing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgb.nbytes()));
}
BENCHMARK(BM_wickam_ndarray2bytes)->Unit(benchmark::kMicrosecond);

void BM_wickam_bytes2ndarray(benchmark::State& state) {
  const NdArray rgb = NdArray::from_mat(colour_image());
  // Encoded once before the loop so only the reader is timed.
  const std::string bytes = ndarray2bytes(rgb);
  for (auto _ : state) {
    NdArray back = bytes2ndarray(bytes);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgb.nbytes()));
}
BENCHMARK(BM_wickam_bytes2ndarray)->Unit(benchmark::kMicrosecond);

}  // namespace
