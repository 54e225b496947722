/*
 * Runs programs for the tests and talks to the server over raw sockets. Run collects both outputs
 * of a program until they close, while Process keeps one running and gathers its standard error on
 * a reader thread. That text is shared under a mutex, and a condition variable wakes those who
 * wait for a log line. ServerUnderTest builds on Process and takes host and port from the
 * announcement in the log. RawConnection keeps bytes that were read but not yet handed out, so its
 * reading methods can be mixed on one connection.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tavrix::testing {
namespace {

// The names include the equals sign, so "HOST=" does not catch HOSTNAME. As only the start of an
// entry is compared, the TLS_ variants need entries of their own.
bool IsServerVariable(std::string_view entry) {
  static const char* const kNames[] = {"HOST=",        "PORT=",           "TLS_HOST=",
                                       "TLS_PORT=",    "TLS_CERTIFICATE=", "TLS_PRIVATE_KEY=",
                                       "TLS_CA_CERTIFICATE=", "TAVRIX30_TOKEN="};
  for (const char* name : kNames) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

// The pointers refer to the strings in `items`, which must stay alive and unchanged until the
// spawn call is over. The null at the end is how the called program finds the end of the list.
std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

int Millis(milliseconds d) { return static_cast<int>(d.count()); }

}  // namespace

// Leaves out the server's settings from the caller's shell, so that results do not depend on who
// runs the tests. `extra` is added after the filter and may therefore set those very variables.
std::vector<std::string> CleanEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsServerVariable(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string ServerPath() {
  // An empty variable counts as unset. The last fallback below is a relative path and depends on
  // the working directory.
  if (const char* p = std::getenv("TAVRIX_SERVER"); p != nullptr && *p != '\0') return p;
#ifdef TAVRIX_SERVER_PATH
  return TAVRIX_SERVER_PATH;
#else
  return "build/tavrix-server";
#endif
}

// The timeout covers the whole run. If it passes or the spawn fails, exit_code keeps its initial
// value; after a timeout the output read so far is still returned.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, milliseconds timeout) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of every child. The copies made by dup2 as 1 and 2
  // lose the flag and stay open in the program.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(env);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and it takes the program as a path without
  // searching PATH.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or the reads below would never see the end of the
  // output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // Leaving with pipes still open is what marks the timeout further down.
    if (left.count() <= 0) break;
    // A timeout or an interrupted call goes back to the top, where the remaining time is worked
    // out anew.
    if (poll(fds, 2, Millis(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  if (open_fds > 0) {
    // The program is killed before waitpid, so this wait cannot last.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  waitpid(pid, &status, 0);
  // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunServer(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    milliseconds timeout) {
  return Run(ServerPath(), args, env, timeout);
}

// Starts a program in the background with its standard output discarded and its standard error
// captured. Throws if the pipe or the spawn fails.
std::unique_ptr<Process> Process::Start(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env) {
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(env);
  std::unique_ptr<Process> p(new Process());
  int rc = posix_spawn(&p->pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  if (rc != 0) {
    close(err_pipe[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  // The thread owns the read end and closes it when done. It uses the Process through a plain
  // pointer, so the destructor must join it before the object goes away.
  p->reader_ = std::thread([raw = p.get(), fd = err_pipe[0]] { raw->ReadLoop(fd); });
  return p;
}

void Process::ReadLoop(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Locked only after read has returned, so a quiet program does not block those who look at the
    // text.
    std::lock_guard<std::mutex> lock(mu_);
    if (n <= 0) {
      // Lets WaitForStderr give up at once when the program has ended, instead of sitting out its
      // timeout.
      stderr_closed_ = true;
      cv_.notify_all();
      break;
    }
    stderr_.append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  close(fd);
}

Process::~Process() {
  if (running()) {
    // A test that fails early must not leave its program behind. Killing it also closes the pipe,
    // which lets the reader thread finish.
    kill(pid_, SIGKILL);
    Wait(milliseconds(5000));
  }
  if (reader_.joinable()) reader_.join();
}

std::string Process::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

bool Process::WaitForStderr(std::string_view needle, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The wait also ends when the stream closes, so the text is searched once more, still under the
  // lock, to tell success from the end of the output. Text that arrived before the call counts
  // too.
  return cv_.wait_for(lock, timeout, [&] {
    return stderr_.find(needle) != std::string::npos || stderr_closed_;
  }) && stderr_.find(needle) != std::string::npos;
}

void Process::Signal(int signo) const {
  // Once the process has been reaped its number may belong to another one, so no signal may be
  // sent.
  if (exit_status_.has_value()) return;
  kill(pid_, signo);
}

// Returns nothing if the process is still running at the deadline. The status is kept, because a
// process can be reaped only once and later calls must get the same answer.
std::optional<int> Process::Wait(milliseconds timeout) {
  if (exit_status_.has_value()) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Asks without blocking and sleeps between tries. The deadline is checked afterwards, so even
    // a zero timeout asks once.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Let the reader see the end of standard error.
      if (reader_.joinable()) reader_.join();
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// Reads the first announcement for `scheme`. On false, `host` and `port` are left as they were.
bool ServerUnderTest::FindAddress(const std::string& log, std::string_view scheme,
                                  std::string* host, int* port) {
  std::string marker = "Serving tavrix at " + std::string(scheme) + "://";
  std::size_t at = log.find(marker);
  if (at == std::string::npos) return false;
  std::size_t start = at + marker.size();
  std::size_t end = log.find('\n', start);
  std::string addr = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last colon is the one before the port: "[::1]:8080" splits into "[::1]" and 8080, and the
  // brackets are then removed.
  std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = addr.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = h;
  *port = std::atoi(addr.c_str() + colon + 1);
  return true;
}

// With `wait_http` it returns only once the address is known, and throws if the log closes or
// stays silent. Without it, host and port are not filled in.
ServerUnderTest ServerUnderTest::Start(const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, bool wait_http) {
  ServerUnderTest s;
  s.process = Process::Start(ServerPath(), args, env);
  if (wait_http) {
    if (!s.process->WaitForStderr("Serving tavrix at http://") ||
        !s.process->WaitForStderr("\n")) {
      throw std::runtime_error("server did not start: " + s.process->Stderr());
    }
    // The line may still be arriving; wait for its end.
    for (int i = 0; i < 200; ++i) {
      std::string log = s.process->Stderr();
      std::size_t at = log.find("Serving tavrix at http://");
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
        FindAddress(log, "http", &s.host, &s.port);
        break;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  return s;
}

std::unique_ptr<RawConnection> RawConnection::Tcp(const std::string& host, int port) {
  // A zeroed family allows both IPv4 and IPv6 addresses.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return nullptr;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    close(fd);
    // Marks the failed attempt, so that null is returned if no later address works.
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return nullptr;
  int one = 1;
  // Sends small writes at once, which matters when a test sends a request in pieces.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::unique_ptr<RawConnection>(new RawConnection(fd));
}

std::unique_ptr<RawConnection> RawConnection::Unix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure is zeroed and its last byte is never written, so the path stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<RawConnection>(new RawConnection(fd));
}

RawConnection::~RawConnection() { close(fd_); }

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
    // test program. A partial send is continued with the rest.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

// Begins with what earlier reads left over. The timeout applies to each wait for data, not to the
// whole call.
std::string RawConnection::ReadUntilClose(milliseconds timeout) {
  std::string out = std::move(pending_);
  pending_.clear();
  char buf[16384];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, Millis(timeout)) <= 0) break;
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// Length of one whole response at the start of `data`, or 0 if incomplete.
std::size_t CompleteResponseLength(std::string_view data, bool head) {
  std::size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  std::size_t header_len = end + 4;
  // The answer to HEAD may state a Content-Length but carries no body, so waiting for one would
  // never end.
  if (head) return header_len;
  ParsedResponse r = ParseResponse(data.substr(0, header_len));
  if (r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200)) return header_len;
  std::optional<std::string> cl = r.Header("Content-Length");
  std::size_t body = cl ? static_cast<std::size_t>(std::stoull(*cl)) : 0;
  // With 120 bytes of header and a Content-Length of 16, nothing counts as complete before 136
  // bytes are there.
  if (data.size() < header_len + body) return 0;
  return header_len + body;
}

}  // namespace

// Returns exactly one response and keeps any bytes after it for the next call. Timeout, close and
// error give an empty string, and a partial response then stays in `pending_`.
std::string RawConnection::ReadResponse(milliseconds timeout, bool head) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  for (;;) {
    // The buffer is checked before the socket, since one recv may have brought several responses.
    if (std::size_t len = CompleteResponseLength(pending_, head); len > 0) {
      std::string out = pending_.substr(0, len);
      pending_.erase(0, len);
      return out;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, Millis(left)) <= 0) return {};
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

// True once the stream ends or fails, false if it is still open at the deadline. Data that arrives
// meanwhile is kept for later reads.
bool RawConnection::PeerClosed(milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, Millis(left)) <= 0) return false;
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ParsedResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes are compared first, because strncasecmp alone would also accept a longer name that
    // starts with `name`. The first match wins.
    if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0) return v;
  }
  return std::nullopt;
}

// Shows repeated fields, which Header hides by returning the first.
int ParsedResponse::HeaderCount(std::string_view name) const {
  int n = 0;
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0) ++n;
  }
  return n;
}

// Without a complete header or an HTTP/1.x status line the remaining fields keep their initial
// values, so callers notice the failure by the status.
ParsedResponse ParseResponse(std::string_view raw) {
  ParsedResponse r;
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return r;
  std::string_view head = raw.substr(0, end);
  std::size_t line_end = head.find("\r\n");
  r.status_line = std::string(head.substr(0, line_end));
  // "HTTP/1.1 200" is 12 characters long and its code starts at offset 9.
  if (r.status_line.size() < 12 || !r.status_line.starts_with("HTTP/1.")) return r;
  r.status = std::atoi(r.status_line.c_str() + 9);
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, next == std::string_view::npos ? head.size() - pos : next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (next == std::string_view::npos) break;
    pos = next + 2;
  }
  // Takes everything after the blank line without checking it against Content-Length.
  r.body = std::string(raw.substr(end + 4));
  return r;
}

// One request on a connection of its own, closed on return. A failed connect or send gives an
// empty response rather than an exception.
ParsedResponse Exchange(const std::string& host, int port, std::string_view request) {
  std::unique_ptr<RawConnection> c = RawConnection::Tcp(host, port);
  if (!c || !c->Send(request)) return {};
  bool head = request.starts_with("HEAD ");
  return ParseResponse(c->ReadResponse(milliseconds(5000), head));
}

}  // namespace tavrix::testing
