// The `Server` record: every setting of the server shell, its listeners, the
// handler it serves and the state of the orderly stop.
//
// One instance exists per process. The option fields are written by the
// command-line parser before `Serve` starts and only read afterwards.
#ifndef TAVRIX_LOCAL_RESTAPI_SERVER_H_
#define TAVRIX_LOCAL_RESTAPI_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/runtime/http.h"

namespace tavrix::httpserver {
class Listener;
}  // namespace tavrix::httpserver

namespace tavrix::operations {
class TavrixAPI;
}  // namespace tavrix::operations

namespace tavrix::restapi {

class Server;
std::unique_ptr<Server> NewServer(operations::TavrixAPI* api);

// The scheme names served when `EnabledListeners` is empty: "http".
extern const std::vector<std::string> defaultSchemes;

// A signed count of nanoseconds, as durations on the command line are read.
using Duration = std::chrono::nanoseconds;

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // --- Options, in the order the help text lists them. ---
  std::vector<std::string> EnabledListeners;  // empty: the default schemes
  Duration CleanupTimeout{0};
  Duration GracefulTimeout{0};
  int64_t MaxHeaderSize = 0;  // bytes of request line plus headers
  std::string SocketPath;
  std::shared_ptr<httpserver::Listener> domainSocketL;

  std::string Host;
  int64_t Port = 0;
  int64_t ListenLimit = 0;
  Duration KeepAlive{0};
  Duration ReadTimeout{0};
  Duration WriteTimeout{0};
  std::shared_ptr<httpserver::Listener> httpServerL;

  std::string TLSHost;
  int64_t TLSPort = 0;
  std::string TLSCertificate;
  std::string TLSCertificateKey;
  std::string TLSCACertificate;
  int64_t TLSListenLimit = 0;
  Duration TLSKeepAlive{0};
  Duration TLSReadTimeout{0};
  Duration TLSWriteTimeout{0};
  std::shared_ptr<httpserver::Listener> httpsServerL;

  // --- The handler and the state of serving. ---
  operations::TavrixAPI* api = nullptr;  // not owned
  runtime::HandlerPtr handler;
  bool hasListeners = false;
  std::atomic<int32_t> shuttingDown{0};  // 0 or 1, changed by compare-and-swap only
  bool interrupted = false;              // the interrupt handling's own

  // A hook with no effect, called before extra option groups are added.
  void ConfigureFlags();
  // With an API object: `handler` = configureAPI(*api).
  void ConfigureAPI();
  // Null clears `api` and `handler`; otherwise stores the object, points its
  // Logger at the standard logger and configures it.
  void SetAPI(operations::TavrixAPI* new_api);
  runtime::HandlerPtr GetHandler() const { return handler; }
  void SetHandler(runtime::HandlerPtr h) { handler = std::move(h); }

  // One log line through the API object's Logger when it has one, else
  // through the standard logger. Any thread.
  void Logf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  // As Logf, then ends the process with exit status 1.
  [[noreturn]] void Fatalf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

  // Whether `scheme` is enabled (exact comparison).
  bool hasScheme(std::string_view scheme) const;

  // Opens the listeners of the enabled schemes (unix, http, https) once,
  // rewriting Host/Port and TLSHost/TLSPort to what was bound. Returns the
  // error text of the first failure.
  std::optional<std::string> Listen();
  // Serves every enabled scheme until the orderly stop has finished.
  // Returns an error only for a failed start-up.
  std::optional<std::string> Serve();
  // The listeners; each calls Listen first when there are none yet.
  std::shared_ptr<httpserver::Listener> UnixListener(std::optional<std::string>* error);
  std::shared_ptr<httpserver::Listener> HTTPListener(std::optional<std::string>* error);
  std::shared_ptr<httpserver::Listener> TLSListener(std::optional<std::string>* error);

  // Requests the orderly stop; only the first call has an effect. Any
  // thread. Always returns no error.
  std::optional<std::string> Shutdown();

 private:
  friend std::unique_ptr<Server> NewServer(operations::TavrixAPI* api);
  struct Shell;  // event loops, servers list, task counter, stop event
  Shell& shell();

  void signalNotify();
  void handleInterrupt(int signo);
  void handleShutdown();

  // Shared only so that the record stays default-constructible and
  // destructible where Shell is incomplete; it has this one owner.
  std::shared_ptr<Shell> shell_;
};

// A new record serving `api` (may be null), every option at its zero value.
std::unique_ptr<Server> NewServer(operations::TavrixAPI* api);

}  // namespace tavrix::restapi

#endif  // TAVRIX_LOCAL_RESTAPI_SERVER_H_
