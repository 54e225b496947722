// Helpers for the hostile-client tests: the server under attack with its
// memory baseline, many raw sockets at once, senders that flood a
// connection while the test reads the answer, and test certificates.
#ifndef TAVRIX_TESTS_HOSTILE_HOSTILE_SUPPORT_H_
#define TAVRIX_TESTS_HOSTILE_HOSTILE_SUPPORT_H_

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace tavrix::testing::hostile {

using Clock = std::chrono::steady_clock;

inline const std::string kToken = TAVRIX_EXAMPLE_TOKEN;
inline const std::string kPingBody = "{\"status\":\"OK\"}\n";
inline const std::string kActions =
    R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move"},{"agentID":3,"dx":0,"dy":0,"type":"stay"}]})";

// Long modes (fuzz counts, sizes) when TAVRIX_HOSTILE_SOAK is set in the
// environment or the build was configured with it.
inline bool SoakMode() {
  const char* v = std::getenv("TAVRIX_HOSTILE_SOAK");
  if (v != nullptr && *v != '\0' && std::string_view(v) != "0") return true;
#ifdef TAVRIX_HOSTILE_SOAK
  return true;
#else
  return false;
#endif
}

// Sanitizer builds keep freed memory in quarantine and shadow memory
// besides, so resident-memory bounds say nothing there; the tests then
// report the figures without judging them.
inline constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

inline std::string Request(std::string_view method, std::string_view target,
                           std::string_view body = "", std::string_view extra = "") {
  std::string r = std::string(method) + " " + std::string(target) +
                  " HTTP/1.1\r\nHost: hostile\r\nAuthorization: " + kToken + "\r\n";
  r += extra;
  if (!body.empty()) {
    r +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  r += "\r\n";
  r += body;
  return r;
}
inline std::string PingRequest() { return Request("GET", "/ping"); }

// Resident set size of a process in KiB, from /proc/<pid>/status; -1 if
// unreadable.
inline int64_t RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Samples a process's resident memory every 20 ms and keeps the peak.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid) : pid_(pid), start_(RssKiB(pid)) {
    peak_ = start_;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        int64_t now = RssKiB(pid_);
        if (now > peak_.load()) peak_.store(now);
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
  }
  ~RssSampler() { Stop(); }
  int64_t Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }
  int64_t peak() const { return peak_.load(); }
  int64_t start() const { return start_; }

 private:
  pid_t pid_;
  int64_t start_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> peak_{0};
  std::thread thread_;
};

// One GET /ping on a new connection; true when it got exactly the OK answer.
inline bool PingOk(const std::string& host, int port, milliseconds timeout = milliseconds(5000)) {
  std::unique_ptr<RawConnection> c = RawConnection::Tcp(host, port);
  if (!c || !c->Send(PingRequest())) return false;
  ParsedResponse r = ParseResponse(c->ReadResponse(timeout));
  return r.status == 200 && r.body == kPingBody;
}

// The server under attack. Started with `args` (and the environment
// `env`), warmed up on every worker, its resident memory then taken as the
// baseline. Stopped with SIGTERM at the end, which must succeed: under the
// address sanitizer that exit also runs the leak check.
class Target {
 public:
  explicit Target(const std::vector<std::string>& args,
                  const std::vector<std::string>& env = CleanEnvironment()) {
    s_ = ServerUnderTest::Start(args, env);
    // Touch every worker loop with every operation before the baseline.
    for (int i = 0; i < 64; ++i) {
      std::unique_ptr<RawConnection> c = RawConnection::Tcp(s_.host, s_.port);
      if (!c) break;
      c->Send(PingRequest() + Request("GET", "/matches") + Request("GET", "/matches/1") +
              Request("POST", "/matches/1/action", kActions));
      for (int k = 0; k < 4; ++k) c->ReadResponse(milliseconds(2000));
    }
    std::this_thread::sleep_for(milliseconds(100));
    baseline_kib_ = RssKiB(pid());
  }
  ~Target() { Stop(); }

  // Stops the server with SIGTERM; it must exit with status 0.
  void Stop() {
    if (!s_.process || !s_.process->running()) return;
    s_.process->Signal(SIGTERM);
    std::optional<int> status = s_.process->Wait(milliseconds(30000));
    EXPECT_EQ(status, std::optional<int>(0)) << "the server did not stop cleanly:\n" << Log();
  }

  const std::string& host() const { return s_.host; }
  int port() const { return s_.port; }
  pid_t pid() const { return s_.process->pid(); }
  Process& process() { return *s_.process; }
  std::string Log() const { return s_.process->Stderr(); }
  int64_t baseline_kib() const { return baseline_kib_; }

  // The server is still running and answers GET /ping.
  void ExpectServing(std::string_view after) {
    SCOPED_TRACE(std::string("after: ") + std::string(after));
    ASSERT_TRUE(s_.process->running()) << "the server died:\n" << Log();
    EXPECT_TRUE(PingOk(s_.host, s_.port)) << Log();
  }

  // Resident memory returns to within `margin_kib` of the baseline within a
  // few seconds (connections still closing, buffers being released).
  void ExpectMemoryBack(std::string_view after, int64_t margin_kib = 16 * 1024) {
    int64_t now = RssKiB(pid());
    for (int i = 0; i < 50 && now > baseline_kib_ + margin_kib; ++i) {
      std::this_thread::sleep_for(milliseconds(100));
      now = RssKiB(pid());
    }
    std::printf("[memory] %s: baseline %lld KiB, now %lld KiB\n", std::string(after).c_str(),
                static_cast<long long>(baseline_kib_), static_cast<long long>(now));
    if (kSanitized) return;
    EXPECT_LE(now, baseline_kib_ + margin_kib)
        << "resident memory did not come back after: " << after;
  }

  // The peak seen by `sampler` during an attack stayed within `margin_kib`
  // of the memory at its start: the server did not buffer what the
  // attacker sent.
  void ExpectPeakBounded(std::string_view during, const RssSampler& sampler, int64_t margin_kib) {
    std::printf("[memory] %s: baseline %lld KiB, before %lld KiB, peak %lld KiB\n",
                std::string(during).c_str(), static_cast<long long>(baseline_kib_),
                static_cast<long long>(sampler.start()), static_cast<long long>(sampler.peak()));
    if (kSanitized) return;
    EXPECT_LE(sampler.peak(), sampler.start() + margin_kib)
        << "the server's memory grew without bound during: " << during;
  }

 private:
  ServerUnderTest s_;
  int64_t baseline_kib_ = 0;
};

// --- Sockets. ---

// A TCP connection to 127.0.0.1 made without blocking; -1 on failure.
// `wait` bounds the wait for the handshake (it completes as soon as the
// kernel queues the connection, even when the server has not accepted it).
inline int ConnectNonBlocking(int port, milliseconds wait = milliseconds(3000)) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if (poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `bytes` on a non-blocking socket within `timeout`.
inline bool SendAll(int fd, std::string_view bytes, milliseconds timeout = milliseconds(3000)) {
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    return false;
  }
  return true;
}

// True once the peer has closed the connection (end of stream or reset);
// reads and drops whatever arrived before, without blocking. `received`
// collects those bytes when given.
inline bool PeerGone(int fd, std::string* received = nullptr) {
  char buf[16384];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      if (received != nullptr) received->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Closing with SO_LINGER 0 sends a reset instead of an orderly end.
inline void ResetAndClose(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

// Many raw sockets, all closed on destruction.
class SocketSet {
 public:
  SocketSet() = default;
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;
  ~SocketSet() { CloseAll(); }
  void Add(int fd) { fds_.push_back(fd); }
  void CloseAll() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }
  std::vector<int>& fds() { return fds_; }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

// Result of `Flood`.
struct FloodResult {
  ParsedResponse response;  // the answer read while sending (status 0: none)
  bool closed = false;      // the server closed the connection afterwards
  uint64_t sent = 0;        // bytes the server took before it stopped reading
};

// Sends `head`, then `chunk` over and over until `max_bytes` are sent or the
// server stops taking them, while reading the answer on the test's thread.
// Bounded: the sender gives up after a second without progress, and the
// whole exchange after `timeout`.
inline FloodResult Flood(int port, const std::string& head, const std::string& chunk,
                         uint64_t max_bytes, milliseconds timeout = milliseconds(20000)) {
  FloodResult result;
  std::unique_ptr<RawConnection> c = RawConnection::Tcp("127.0.0.1", port);
  if (!c) return result;
  timeval tv{1, 0};
  setsockopt(c->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::thread sender([&] {
    if (!c->Send(head)) return;
    sent += head.size();
    while (!stop.load() && sent.load() < max_bytes) {
      ssize_t n = send(c->fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<uint64_t>(n);
    }
  });
  result.response = ParseResponse(c->ReadResponse(timeout));
  result.closed = c->PeerClosed(milliseconds(5000));
  stop.store(true);
  shutdown(c->fd(), SHUT_RDWR);  // wakes a sender blocked in send()
  sender.join();
  result.sent = sent.load();
  return result;
}

// --- Certificates. ---

// A folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tavrix-hostile-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A self-signed P-256 certificate for "localhost", made with openssl.
struct TestCertificate {
  TempDir dir;
  std::string crt = dir.File("server.crt");
  std::string key = dir.File("server.key");
  bool ok = false;
  TestCertificate() {
    RunResult r =
        Run("/usr/bin/openssl",
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", crt},
            CleanEnvironment());
    ok = r.exit_code == 0;
    if (!ok) ADD_FAILURE() << "openssl failed: " << r.err;
  }
};

// The https address from the server's log; 0 if none appeared.
inline int HttpsPort(const Process& p) {
  if (!p.WaitForStderr("Serving tavrix at https://")) return 0;
  for (int i = 0; i < 200; ++i) {
    std::string log = p.Stderr();
    std::size_t at = log.find("Serving tavrix at https://");
    if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
      std::string host;
      int port = 0;
      ServerUnderTest::FindAddress(log, "https", &host, &port);
      return port;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return 0;
}

}  // namespace tavrix::testing::hostile

#endif  // TAVRIX_TESTS_HOSTILE_HOSTILE_SUPPORT_H_
