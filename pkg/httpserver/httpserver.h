// HTTP serving for the server shell: event loops, listeners, HTTP/1.1 over
// TCP, Unix sockets and TLS, HTTP/2 over TLS chosen by ALPN, and the graceful
// stop.
//
// Nothing in this header pulls in the networking libraries; they stay inside
// this folder's .cc files.
//
// Threads: an `Engine` runs one event loop per CPU of the process's affinity
// mask, each on its own thread. A connection lives on one loop for its whole
// life and is touched by that loop's thread only. Every server's acceptor and
// stop state live on the first loop. `Listener`, `TlsConfig` and
// `HttpServer` are set up on the caller's thread before serving starts; their
// callbacks run on a loop thread and must not block.
#ifndef TAVRIX_PKG_HTTPSERVER_HTTPSERVER_H_
#define TAVRIX_PKG_HTTPSERVER_HTTPSERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/runtime/http.h"

namespace tavrix::httpserver {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// No value: success. Otherwise the error's text.
using MaybeError = std::optional<std::string>;

// The largest request body any server accepts; larger ones get 413.
inline constexpr int64_t kMaxBodyBytes = 16 * 1024 * 1024;

class Engine;
class HttpServer;

// An open listening socket (TCP or Unix), or a wrapper around one that limits
// how many accepted connections are open at once.
class Listener {
 public:
  struct Socket;  // the shared descriptor

  // Listens on TCP. An empty host means every local address (IPv6 and IPv4
  // through one dual-stack socket); a host name is resolved and its first
  // IPv4 address preferred. Port 0 lets the system choose.
  static std::shared_ptr<Listener> ListenTCP(const std::string& host, int64_t port,
                                             std::string* error);
  // Listens on a Unix domain stream socket at `path`; fails if any file
  // exists there.
  static std::shared_ptr<Listener> ListenUnix(const std::string& path, std::string* error);
  // At most `limit` (> 0) connections accepted through the result are open
  // at once; address and closing pass through to `inner`.
  static std::shared_ptr<Listener> Limit(std::shared_ptr<Listener> inner, int64_t limit);

  ~Listener();

  // "127.0.0.1:8080", "[::1]:8080"; the path for a Unix socket.
  const std::string& Addr() const;
  // The numeric host (without brackets) and the port actually bound.
  const std::string& Host() const;
  int64_t Port() const;
  bool is_unix() const;
  // 0: no limit.
  int64_t limit() const { return limit_; }

 private:
  friend class HttpServer;
  Listener() = default;

  std::shared_ptr<Socket> socket_;
  int64_t limit_ = 0;
};

// The TLS set-up of a server: TLS 1.2 at least, six ECDHE AEAD suites in
// the server's order, the P-256 group only, ALPN "http/1.1" before "h2".
class TlsConfig {
 public:
  struct Context;

  static std::shared_ptr<TlsConfig> New();
  ~TlsConfig();

  // Loads the certificate chain and the private key (PEM files) and checks
  // that they belong together.
  MaybeError LoadKeyPair(const std::string& certificate_file, const std::string& key_file);
  // Requires every client to present a certificate that verifies against
  // the authorities in `ca_file` (PEM). Fails with "cannot parse CA
  // certificate" when the file holds no usable certificate.
  MaybeError RequireClientCertificates(const std::string& ca_file);
  bool has_certificate() const { return has_certificate_; }

  Context& context() { return *context_; }

 private:
  TlsConfig() = default;
  std::unique_ptr<Context> context_;
  bool has_certificate_ = false;
};

// The settings of one HTTP server.
struct ServerSettings {
  runtime::HandlerPtr handler;
  // Most bytes of request line plus headers; 0 or less: 1,000,000.
  int64_t max_header_bytes = 0;
  // Time to read one whole request; 0: no limit.
  Duration read_timeout{0};
  // Time from the end of the request headers until the response is
  // written; 0: no limit.
  Duration write_timeout{0};
  // Idle limit of a persistent connection; 0 or less: the read timeout, or
  // three minutes when that is 0 too.
  Duration idle_timeout{0};
  bool keep_alive = true;
  std::shared_ptr<TlsConfig> tls;  // null: plain HTTP
  // Where the server reports its own errors (failed TLS handshakes).
  std::function<void(std::string_view)> error_log;
};

// How serving a listener ended.
struct ServeResult {
  bool server_closed = false;  // ended by `Shutdown`
  std::string error;           // otherwise the failure
};

// One HTTP server: serves one listener with one handler.
class HttpServer {
 public:
  struct Core;

  HttpServer(Engine& engine, ServerSettings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts accepting on `listener`; `done` runs once, on a loop thread, when
  // accepting has ended for good. Call at most once.
  void Serve(std::shared_ptr<Listener> listener, std::function<void(ServeResult)> done);

  // Graceful stop: closes the listener at once (a Unix socket file is
  // removed), closes idle connections, lets active ones finish their current
  // request, and calls `done` once, on a loop thread: success when no
  // connection is left, the deadline error when `deadline` passes first.
  void Shutdown(Clock::time_point deadline, std::function<void(MaybeError)> done);

 private:
  std::shared_ptr<Core> core_;
};

// The event loops and the signal watch.
class Engine {
 public:
  struct Impl;

  // One loop per CPU of the affinity mask; threads are started by `Start`.
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // From now on SIGINT and SIGTERM no longer end the process: each one is
  // handed to `on_signal`, one at a time, on a loop thread. Call before
  // `Start`.
  void NotifySignals(std::function<void(int)> on_signal);
  void Start();
  // Stops every loop and joins their threads; pending work is dropped.
  void Stop();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix::httpserver

#endif  // TAVRIX_PKG_HTTPSERVER_HTTPSERVER_H_
