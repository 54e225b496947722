// Listening, serving and the orderly stop of the server shell.
#include "local/restapi/server.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "local/restapi/configure_tavrix.h"
#include "local/restapi/operations/tavrix_api.h"
#include "pkg/httpserver/httpserver.h"
#include "pkg/logger/logger.h"

namespace tavrix::restapi {

// A const object at namespace scope would normally be local to this file; the extern declaration
// in the header gives it external linkage.
const std::vector<std::string> defaultSchemes = {"http"};

namespace {

// Formats in up to two passes: first into a stack buffer, which also yields the full length, then
// into a string of exactly that length if the buffer was too small. If formatting fails, the raw
// format string is returned, so a log line is not lost.
std::string VFormat(const char* fmt, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and `args` stays
  // usable for the second.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;
  // `n` leaves out the terminating null. A message of 255 characters still fits the 256-byte
  // buffer, while one of 256 takes the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

// Counts running tasks; `Wait` returns once the count is back at zero.
class TaskCounter {
 public:
  // Call it before starting the task it counts. If the task could call Done first, or Wait could
  // run in between, the count would reach zero too early.
  void Add() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// now + d, without overflowing for huge durations.
httpserver::Clock::time_point DeadlineAfter(Duration d) {
  auto now = httpserver::Clock::now();
  // Comparing `d` with the room left avoids the addition that could overflow. A longer duration
  // yields the latest time point, in effect no deadline.
  auto room = httpserver::Clock::time_point::max() - now;
  if (d > room) return httpserver::Clock::time_point::max();
  return now + std::chrono::duration_cast<httpserver::Clock::duration>(d);
}

}  // namespace

// Everything of the running shell that the header keeps out of sight.
struct Server::Shell {
  std::unique_ptr<httpserver::Engine> engine;
  TaskCounter tasks;
  std::thread shutdown_task;

  // The stop event and the servers list, shared with the shutdown task.
  std::mutex mu;
  std::condition_variable cv;
  bool shutdown = false;       // the one-shot stop event
  bool servers_ready = false;  // Serve has started every server it will
  std::vector<std::shared_ptr<httpserver::HttpServer>> servers;

  // The flag stays set, so a stop requested before the shutdown task starts waiting is still seen
  // when it checks its condition.
  void SetShutdown() {
    std::lock_guard<std::mutex> lock(mu);
    shutdown = true;
    cv.notify_all();
  }
  void SetServersReady() {
    std::lock_guard<std::mutex> lock(mu);
    servers_ready = true;
    cv.notify_all();
  }

  ~Shell() {
    // Only reached without an orderly stop when Serve failed half-way.
    if (shutdown_task.joinable()) {
      // The shutdown task waits for both flags, so both must be set or the join would block.
      // Destroying a thread that is still joinable would end the process.
      SetShutdown();
      SetServersReady();
      shutdown_task.join();
    }
    if (engine) engine->Stop();
  }
};

Server::Shell& Server::shell() {
  if (!shell_) shell_ = std::make_shared<Shell>();
  return *shell_;
}

std::unique_ptr<Server> NewServer(operations::TavrixAPI* api) {
  auto s = std::make_unique<Server>();
  s->api = api;
  // Creates the Shell before another thread can hold the record, because shell() creates it on
  // demand without a lock.
  s->shell();
  return s;
}

void Server::ConfigureFlags() {}

void Server::ConfigureAPI() {
  if (api != nullptr) handler = configureAPI(*api);
}

void Server::SetAPI(operations::TavrixAPI* new_api) {
  if (new_api == nullptr) {
    api = nullptr;
    handler = nullptr;
    return;
  }
  api = new_api;
  // Set before configureAPI runs, so the configuration finds a Logger in place and can replace it.
  api->Logger = [](const std::string& message) { logger::Print(message); };
  handler = configureAPI(*api);
}

void Server::Logf(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  std::string message = VFormat(fmt, args);
  va_end(args);
  if (api != nullptr && api->Logger) {
    api->Logger(message);
  } else {
    logger::Print(message);
  }
}

void Server::Fatalf(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  std::string message = VFormat(fmt, args);
  va_end(args);
  if (api != nullptr && api->Logger) {
    api->Logger(message);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  logger::Fatal(message);
}

bool Server::hasScheme(std::string_view scheme) const {
  // A non-empty list replaces the default instead of adding to it: with {"https"} the scheme
  // "http" is off.
  const std::vector<std::string>& schemes =
      EnabledListeners.empty() ? defaultSchemes : EnabledListeners;
  for (const std::string& s : schemes) {
    if (s == scheme) return true;
  }
  return false;
}

std::optional<std::string> Server::Listen() {
  if (hasListeners) return std::nullopt;
  if (hasScheme("https")) {
    // Zero or empty means "not set" here and takes the plain HTTP value: a ReadTimeout of 30 s
    // with a TLSReadTimeout of 0 gives 30 s for both. This runs before the http block rewrites
    // Host, so TLS starts from the configured host. TLSPort has no such fallback.
    if (TLSHost.empty()) TLSHost = Host;
    if (TLSListenLimit == 0) TLSListenLimit = ListenLimit;
    if (TLSKeepAlive.count() == 0) TLSKeepAlive = KeepAlive;
    if (TLSReadTimeout.count() == 0) TLSReadTimeout = ReadTimeout;
    if (TLSWriteTimeout.count() == 0) TLSWriteTimeout = WriteTimeout;
  }
  std::string error;
  if (hasScheme("unix")) {
    domainSocketL = httpserver::Listener::ListenUnix(SocketPath, &error);
    if (!domainSocketL) return error;
  }
  if (hasScheme("http")) {
    auto l = httpserver::Listener::ListenTCP(Host, Port, &error);
    if (!l) return error;
    Host = l->Host();
    Port = l->Port();
    httpServerL = std::move(l);
  }
  if (hasScheme("https")) {
    auto l = httpserver::Listener::ListenTCP(TLSHost, TLSPort, &error);
    if (!l) return error;
    TLSHost = l->Host();
    TLSPort = l->Port();
    httpsServerL = std::move(l);
  }
  hasListeners = true;
  return std::nullopt;
}

// A null result without an error means that the scheme is not enabled. `*error` is written only
// when Listen is called here, so pass in an empty optional.
std::shared_ptr<httpserver::Listener> Server::UnixListener(std::optional<std::string>* error) {
  if (!hasListeners) {
    *error = Listen();
    if (*error) return nullptr;
  }
  return domainSocketL;
}

std::shared_ptr<httpserver::Listener> Server::HTTPListener(std::optional<std::string>* error) {
  if (!hasListeners) {
    *error = Listen();
    if (*error) return nullptr;
  }
  return httpServerL;
}

std::shared_ptr<httpserver::Listener> Server::TLSListener(std::optional<std::string>* error) {
  if (!hasListeners) {
    *error = Listen();
    if (*error) return nullptr;
  }
  return httpsServerL;
}

std::optional<std::string> Server::Shutdown() {
  int32_t expected = 0;
  // Only the caller that changes 0 to 1 sets the stop event. The call does not wait; the stop has
  // finished when Serve returns.
  if (shuttingDown.compare_exchange_strong(expected, 1)) shell().SetShutdown();
  return std::nullopt;
}

void Server::signalNotify() {
  shell().engine->NotifySignals([this](int signo) { handleInterrupt(signo); });
}

void Server::handleInterrupt(int) {
  // `interrupted` is separate from `shuttingDown`: the first signal after a direct Shutdown call
  // still logs its line, and the Shutdown below then has no effect.
  if (interrupted) {
    Logf("Server already shutting down");
    return;
  }
  interrupted = true;
  Logf("Shutting down... ");
  Shutdown();
}

void Server::handleShutdown() {
  Shell& sh = shell();
  std::vector<std::shared_ptr<httpserver::HttpServer>> servers;
  {
    std::unique_lock<std::mutex> lock(sh.mu);
    // Waiting for `servers_ready` as well keeps an early stop from missing a server that Serve has
    // yet to start; such a server would never be told to close and Serve would not return.
    sh.cv.wait(lock, [&sh] { return sh.shutdown && sh.servers_ready; });
    servers = sh.servers;
  }
  // Computed once, after the stop was requested, so all servers share one GracefulTimeout instead
  // of each getting its own.
  const httpserver::Clock::time_point deadline = DeadlineAfter(GracefulTimeout);

  struct Reports {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t received = 0;
    bool all_ok = true;
  };
  // Shared with the callbacks, so the mutex outlives the last callback's unlock even if this
  // function has already moved on.
  auto reports = std::make_shared<Reports>();
  for (const auto& server : servers) {
    server->Shutdown(deadline, [this, reports](httpserver::MaybeError err) {
      if (err) Logf("HTTP server Shutdown: %s", err->c_str());
      std::lock_guard<std::mutex> lock(reports->mu);
      ++reports->received;
      if (err) reports->all_ok = false;
      reports->cv.notify_all();
    });
  }
  bool all_ok = false;
  {
    std::unique_lock<std::mutex> lock(reports->mu);
    reports->cv.wait(lock, [&] { return reports->received == servers.size(); });
    all_ok = reports->all_ok;
  }
  // The hook runs only if every server stopped without an error, and before Done, so Serve does
  // not return while it is still running.
  if (all_ok && api != nullptr && api->ServerShutdown) api->ServerShutdown();
  sh.tasks.Done();
}

std::optional<std::string> Server::Serve() {
  if (!hasListeners) {
    if (auto err = Listen()) return err;
  }
  // A handler set earlier, by SetHandler or the API configuration, is kept; the API's own is built
  // only when there is none.
  if (!handler) {
    if (api == nullptr) return "can't create the default handler, as no api is set";
    handler = api->Serve(nullptr);
  }
  Shell& sh = shell();
  sh.engine = std::make_unique<httpserver::Engine>();
  signalNotify();
  sh.engine->Start();

  sh.tasks.Add();
  sh.shutdown_task = std::thread([this] { handleShutdown(); });

  auto serve = [this, &sh](httpserver::ServerSettings settings,
                           std::shared_ptr<httpserver::Listener> listener, std::string where) {
    auto server = std::make_shared<httpserver::HttpServer>(*sh.engine, std::move(settings));
    {
      // The server is listed and counted before it starts, so the shutdown task can find it and
      // its completion callback has a count to take back. A server that ends for any reason but an
      // orderly close ends the process.
      std::lock_guard<std::mutex> lock(sh.mu);
      sh.servers.push_back(server);
    }
    sh.tasks.Add();
    Logf("Serving tavrix at %s", where.c_str());
    server->Serve(std::move(listener), [this, &sh, where](httpserver::ServeResult result) {
      if (!result.server_closed) Fatalf("%s", result.error.c_str());
      Logf("Stopped serving tavrix at %s", where.c_str());
      sh.tasks.Done();
    });
  };
  // What every server shares; each scheme adds its own settings below.
  auto settings_for_every_scheme = [this] {
    httpserver::ServerSettings s;
    s.handler = handler;
    s.max_header_bytes = MaxHeaderSize;
    s.idle_timeout = CleanupTimeout;
    s.error_log = [](std::string_view message) { logger::Print(message); };
    return s;
  };

  if (hasScheme("unix")) {
    // No timeouts or keep-alive are set for the unix socket, so the defaults of ServerSettings
    // apply there.
    httpserver::ServerSettings s = settings_for_every_scheme();
    serve(std::move(s), domainSocketL, "unix://" + SocketPath);
  }
  if (hasScheme("http")) {
    httpserver::ServerSettings s = settings_for_every_scheme();
    s.read_timeout = ReadTimeout;
    s.write_timeout = WriteTimeout;
    s.keep_alive = KeepAlive.count() > 0;
    // Zero or less means no limit. The wrapped listener replaces the field, so the server accepts
    // through the limit.
    if (ListenLimit > 0) httpServerL = httpserver::Listener::Limit(httpServerL, ListenLimit);
    serve(std::move(s), httpServerL, "http://" + httpServerL->Addr());
  }
  if (hasScheme("https")) {
    httpserver::ServerSettings s = settings_for_every_scheme();
    s.read_timeout = TLSReadTimeout;
    s.write_timeout = TLSWriteTimeout;
    s.keep_alive = TLSKeepAlive.count() > 0;
    if (TLSListenLimit > 0) {
      httpsServerL = httpserver::Listener::Limit(httpsServerL, TLSListenLimit);
    }
    auto tls = httpserver::TlsConfig::New();
    // The pair is loaded only when both names are given. With just one, nothing is loaded here and
    // the check below names the flag that is absent: a key alone leads to the message about
    // `--tls-certificate`.
    if (!TLSCertificate.empty() && !TLSCertificateKey.empty()) {
      if (auto err = tls->LoadKeyPair(TLSCertificate, TLSCertificateKey)) return err;
    }
    if (!TLSCACertificate.empty()) {
      if (auto err = tls->RequireClientCertificates(TLSCACertificate)) return err;
    }
    if (!tls->has_certificate()) {
      if (TLSCertificate.empty()) {
        if (TLSCertificateKey.empty()) {
          Fatalf("the required flags `--tls-certificate` and `--tls-key` were not specified");
        }
        Fatalf("the required flag `--tls-certificate` was not specified");
      }
      Fatalf("the required flag `--tls-key` was not specified");
    }
    s.tls = std::move(tls);
    serve(std::move(s), httpsServerL, "https://" + httpsServerL->Addr());
  }
  // Releases the shutdown task, so it must come after the last server has been added to the list.
  sh.SetServersReady();

  // Waits for every server's completion callback and for the shutdown task. The engine is stopped
  // last, because the servers run on it until then.
  sh.tasks.Wait();
  sh.shutdown_task.join();
  sh.engine->Stop();
  return std::nullopt;
}

}  // namespace tavrix::restapi
