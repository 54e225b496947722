// Starting the real server binary (or any program) from a test, reading what
// it logs, signalling it and collecting its exit status; plus a raw-socket
// HTTP client for checking exact bytes on the wire.
#ifndef TAVRIX_TESTS_SUPPORT_PROCESS_H_
#define TAVRIX_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrix::testing {

using std::chrono::milliseconds;

// The environment the server is started with: the test's own environment
// without the variables the server reads (HOST, PORT, TLS_*, TAVRIX30_TOKEN),
// plus `extra` entries of the form "NAME=value".
std::vector<std::string> CleanEnvironment(const std::vector<std::string>& extra = {});

// Path of the built server binary.
std::string ServerPath();

struct RunResult {
  int exit_code = -1;  // -1: killed after the timeout
  std::string out;
  std::string err;
};

// Runs `program` with `args` to completion, standard input closed.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, milliseconds timeout = milliseconds(20000));

// Runs the server binary to completion.
RunResult RunServer(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = CleanEnvironment(),
                    milliseconds timeout = milliseconds(20000));

// A running child process whose standard error is collected in the
// background. Killed (SIGKILL) on destruction if still running.
class Process {
 public:
  static std::unique_ptr<Process> Start(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env);
  ~Process();

  pid_t pid() const { return pid_; }

  // Everything written to standard error so far.
  std::string Stderr() const;
  // Waits until standard error contains `needle`; true if it did in time.
  bool WaitForStderr(std::string_view needle, milliseconds timeout = milliseconds(10000)) const;

  void Signal(int signo) const;
  // Waits for the exit; returns the exit status, or nullopt after the
  // timeout (the process is left running). A death by signal gives 128+N.
  std::optional<int> Wait(milliseconds timeout = milliseconds(20000));
  bool running() const { return !exit_status_.has_value(); }

 private:
  Process() = default;
  void ReadLoop(int fd);

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string stderr_;
  bool stderr_closed_ = false;
  std::thread reader_;
};

// The server binary started with `args`, waited for until it logs its
// "Serving tavrix at http://HOST:PORT" line (when `wait_http` is set).
struct ServerUnderTest {
  std::unique_ptr<Process> process;
  std::string host;  // numeric host of the http listener
  int port = 0;      // its port

  static ServerUnderTest Start(const std::vector<std::string>& args = {"--port=0"},
                               const std::vector<std::string>& env = CleanEnvironment(),
                               bool wait_http = true);
  // Parses "Serving tavrix at <scheme>://HOST:PORT" out of the log.
  static bool FindAddress(const std::string& log, std::string_view scheme, std::string* host,
                          int* port);
};

// --- Raw sockets. ---

// A connected stream socket; closed on destruction.
class RawConnection {
 public:
  static std::unique_ptr<RawConnection> Tcp(const std::string& host, int port);
  static std::unique_ptr<RawConnection> Unix(const std::string& path);
  ~RawConnection();

  int fd() const { return fd_; }
  bool Send(std::string_view bytes);
  // Reads until the peer closes or `timeout` passes without data.
  std::string ReadUntilClose(milliseconds timeout = milliseconds(5000));
  // Reads one HTTP/1.1 response (header plus Content-Length body); empty on
  // timeout or close before a whole response arrived.
  std::string ReadResponse(milliseconds timeout = milliseconds(5000), bool head = false);
  // True if the peer has closed the connection (reads EOF or a reset within
  // `timeout`).
  bool PeerClosed(milliseconds timeout = milliseconds(2000));
  void ShutdownWrite();

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  int fd_;
  std::string pending_;  // bytes read past the last response
};

// One parsed HTTP/1.1 response.
struct ParsedResponse {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of a header (case-insensitive name), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  int HeaderCount(std::string_view name) const;
};
// Parses raw response bytes; status 0 when they do not hold a response.
ParsedResponse ParseResponse(std::string_view raw);

// Sends `request` on a new TCP connection and reads one response.
ParsedResponse Exchange(const std::string& host, int port, std::string_view request);

}  // namespace tavrix::testing

#endif  // TAVRIX_TESTS_SUPPORT_PROCESS_H_
