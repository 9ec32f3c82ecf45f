// Remote detection as a deployment runs it: a server process whose
// ServerThread echoes every request (no pause) and a client process whose
// ClientThread sends a 1280 x 720 RGB-D frame dict (colour, 16-bit depth,
// boxes, texts), each process pinned to a core of its own. Beside it, in the
// same run, a raw echo of the same framed bytes: the server process echoes
// them untouched, the client sends the message and reads the reply whole.
// Each way is measured with a fresh connection every three exchanges and on
// one long-lived connection, in interleaved rounds; the figures are the
// medians over the rounds of the milliseconds per exchange, and the ratio
// of each to the raw echo of the same connection pattern; beside them, the
// processor time both processes spent per exchange (mean over all rounds),
// which other load on the cores disturbs less.
//
//   tcp_process_bench [rounds=21] [server core=2] [client core=3]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/wickam/client.hpp"
#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/basic/wickam/loopback_test.hpp"
#include "mylo/basic/wickam/server.hpp"
#include "quiet_stdout.hpp"

namespace {

using namespace mylo;
using namespace mylo::wickam;
using Clock = std::chrono::steady_clock;

constexpr int kExchangesPerConnection = 3;
constexpr int kConnectionsPerRound = 3;

Value frame() {
  cv::Mat rgb(720, 1280, CV_8UC3), depth(720, 1280, CV_16U);
  cv::theRNG().state = 7;
  cv::randu(rgb, 0, 256);
  cv::randu(depth, 300, 1200);
  std::vector<Value> boxes, texts;
  for (int i = 0; i < 20; ++i) {
    boxes.push_back(Value::tuple({Value(40 * i), Value(30 * i), Value(40 * i + 64), Value(30 * i + 48)}));
    texts.push_back(Value("object " + std::to_string(i)));
  }
  return Value::dict({{Value("rgb"), Value(rgb)},
                      {Value("depth"), Value(depth)},
                      {Value("boxes"), Value::list(std::move(boxes))},
                      {Value("texts"), Value::list(std::move(texts))}});
}

void pin(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

// Echoes framed messages byte for byte, one thread per connection; the
// buffers of an ended connection serve the next one, so no connection
// touches fresh memory: the ideal the exchanges are held to.
void raw_echo(int listener) {
  struct Buffers {
    ByteBuffer header, payload;
  };
  static std::mutex mu;
  static std::vector<std::unique_ptr<Buffers>> spare;
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::thread([fd] {
      std::unique_ptr<Buffers> b;
      {
        std::lock_guard lock(mu);
        if (!spare.empty()) b = std::move(spare.back()), spare.pop_back();
      }
      if (!b) b = std::make_unique<Buffers>();
      try {
        while (internal::recv_exact(fd, kHeaderSize, b->header)) {
          const auto n = parse_header(b->header.view());
          if (!n || !internal::recv_exact(fd, static_cast<std::size_t>(*n), b->payload)) break;
          send_all(fd, b->header.view());
          send_all(fd, b->payload.view());
        }
      } catch (...) {
      }
      ::close(fd);
      std::lock_guard lock(mu);
      spare.push_back(std::move(b));
    }).detach();  // the process is killed when the run ends
  }
}

// The server process: both servers on free loopback ports, which it writes
// to `out` before serving for ever.
[[noreturn]] void server_process(int core, int out) {
  pin(core);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ServerThread server("127.0.0.1", 0);
  server.reply_pause = 0.0;
  testing::Listener raw;
  const int ports[2] = {testing::port_of(server.sock), raw.port};
  if (::write(out, ports, sizeof ports) != sizeof ports) std::_Exit(1);
  std::thread([&] { raw_echo(raw.fd); }).detach();
  try {
    server.listen();
  } catch (...) {
  }
  std::_Exit(0);
}

// Processor time of this process and of the server process `pid` so far,
// in milliseconds (the server's in steps of its clock tick).
double cpu_ms(pid_t pid) {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  double ms = static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return ms;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields 14 and 15 (user and system time), counted after the ')' that
  // ends the program name.
  const char* p = std::strrchr(buf, ')');
  unsigned long long user = 0, sys = 0;
  if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &sys) == 2)
    ms += static_cast<double>(user + sys) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds per exchange of `connections` connections of `per`
// exchanges each, made by `run(per)`; the processor time both processes
// spent on them is added to `cpu`.
double per_exchange(int connections, int per, const std::function<void(int)>& run, pid_t server,
                    double& cpu) {
  const double c0 = cpu_ms(server);
  const auto t0 = Clock::now();
  for (int c = 0; c < connections; ++c) run(per);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  cpu += cpu_ms(server) - c0;
  return ms / (connections * per);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const int server_core = argc > 2 ? std::atoi(argv[2]) : 2;
  const int client_core = argc > 3 ? std::atoi(argv[3]) : 3;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) server_process(server_core, pipe_fds[1]);
  int ports[2];
  if (::read(pipe_fds[0], ports, sizeof ports) != sizeof ports) return 1;
  pin(client_core);

  const Value request = frame();
  const std::string message = encode_message(request);
  std::printf("frame message: %zu bytes; server on core %d, client on core %d; %d rounds\n", message.size(),
              server_core, client_core, rounds);

  bool failed = false;
  ClientThread* kept_client = nullptr;
  int kept_raw = -1;
  ByteBuffer raw_reply;
  auto wickam_exchanges = [&](ClientThread& client, int n) {
    for (int i = 0; i < n; ++i)
      if (!client.send_and_get_return(request)) failed = true;
  };
  auto raw_exchanges = [&](int fd, int n) {
    for (int i = 0; i < n; ++i) {
      send_all(fd, message);
      if (!internal::recv_exact(fd, message.size(), raw_reply)) failed = true;
    }
  };
  const auto fresh_wickam = [&](int n) {
    ClientThread client("127.0.0.1", ports[0]);
    client.timeout = 60.0;
    wickam_exchanges(client, n);
  };
  const auto fresh_raw = [&](int n) {
    const int fd = testing::connect_to(ports[1], 60);
    raw_exchanges(fd, n);
    ::close(fd);
  };
  const int per_round = kConnectionsPerRound * kExchangesPerConnection;
  std::vector<double> wf, rf, wl, rl;
  double cwf = 0, crf = 0, cwl = 0, crl = 0;  // processor time, both processes
  {
    Quiet quiet;
    ClientThread long_lived("127.0.0.1", ports[0]);
    long_lived.timeout = 60.0;
    kept_client = &long_lived;
    kept_raw = testing::connect_to(ports[1], 60);
    // One untimed round to connect the long-lived pair and warm up.
    wickam_exchanges(*kept_client, 1);
    raw_exchanges(kept_raw, 1);
    for (int r = 0; r < rounds && !failed; ++r) {
      wf.push_back(per_exchange(kConnectionsPerRound, kExchangesPerConnection, fresh_wickam, child, cwf));
      rf.push_back(per_exchange(kConnectionsPerRound, kExchangesPerConnection, fresh_raw, child, crf));
      wl.push_back(per_exchange(
          1, per_round, [&](int n) { wickam_exchanges(*kept_client, n); }, child, cwl));
      rl.push_back(per_exchange(
          1, per_round, [&](int n) { raw_exchanges(kept_raw, n); }, child, crl));
    }
    ::close(kept_raw);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (failed) {
    std::fprintf(stderr, "an exchange failed\n");
    return 1;
  }
  const double mwf = median(wf), mrf = median(rf), mwl = median(wl), mrl = median(rl);
  const double n = static_cast<double>(rounds * per_round);
  std::printf("%-34s %8s %8s %7s %9s %9s\n", "", "ms/exch", "raw ms", "ratio", "cpu ms", "raw cpu");
  std::printf("%-34s %8.2f %8.2f %6.2fx %9.2f %9.2f\n", "BM_wickam_process_fresh (3/conn)", mwf, mrf,
              mwf / mrf, cwf / n, crf / n);
  std::printf("%-34s %8.2f %8.2f %6.2fx %9.2f %9.2f\n", "BM_wickam_process_long_lived", mwl, mrl, mwl / mrl,
              cwl / n, crl / n);
  return 0;
}
