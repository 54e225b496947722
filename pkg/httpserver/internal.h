// Internals shared by this folder's network code: the worker loops, the
// server core with its acceptor and stop state, and the connection base.
// Only the .cc files of this folder include this header.
#ifndef TAVRIX_PKG_HTTPSERVER_INTERNAL_H_
#define TAVRIX_PKG_HTTPSERVER_INTERNAL_H_

#include <atomic>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/httpserver/httpserver.h"

namespace tavrix::httpserver {

namespace asio = boost::asio;
using Socket =
    asio::basic_stream_socket<asio::generic::stream_protocol, asio::io_context::executor_type>;
using Acceptor =
    asio::basic_socket_acceptor<asio::generic::stream_protocol, asio::io_context::executor_type>;
using TlsStream = asio::ssl::stream<Socket>;
using ErrorCode = boost::system::error_code;

inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// A deadline `d` from now, or none when `d` is not positive.
inline Clock::time_point DeadlineAfter(Duration d) {
  return d.count() > 0 ? Clock::now() + d : kNoDeadline;
}

class Connection;

// One event loop with its thread and the connections living on it.
struct Worker {
  std::optional<asio::io_context> ioc;
  std::optional<asio::steady_timer> sweep;
  Connection* connections = nullptr;  // intrusive list, this loop's only
  // "Date: ...\r\n", refreshed by the sweep once per second.
  char date_line[48] = {};
  std::size_t date_len = 0;
  std::time_t date_second = 0;

  Worker();
  void RefreshDate();
  void StartSweep();
  Engine::Impl* engine = nullptr;
  bool home = false;
};

struct Engine::Impl {
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
  std::optional<asio::signal_set> signals;
  std::function<void(int)> on_signal;
  std::atomic<bool> stopped{false};
  // Connections ended so far; the first loop hands freed memory back to the
  // system once a burst of them is over.
  std::atomic<uint64_t> ended{0};
  uint64_t ended_seen = 0;
  uint64_t ended_trimmed = 0;
  void MaybeTrim();
  std::size_t next_worker = 0;  // used on the first loop only
  std::vector<std::shared_ptr<HttpServer::Core>> cores;

  Worker& home() { return *workers.front(); }
  Worker& NextWorker();
  void UndoNextWorker();  // takes back the last NextWorker
  void WaitSignal();
};

struct TlsConfig::Context {
  asio::ssl::context ssl{asio::ssl::context::tls_server};
};

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  Core(Engine::Impl& engine, ServerSettings settings);

  Engine::Impl& engine;
  ServerSettings settings;
  uint32_t header_limit = 0;
  Duration idle_timeout{0};
  std::atomic<bool> stopping{false};  // read by every loop

  // --- The rest belongs to the first loop. ---
  std::shared_ptr<Listener> listener;
  std::optional<Acceptor> acceptor;
  std::optional<asio::steady_timer> retry_timer;
  std::function<void(ServeResult)> serve_done;
  int64_t limit = 0;
  int64_t slots_taken = 0;
  // Accepted connections not yet ended; every loop counts them.
  std::atomic<int64_t> live{0};
  // Without a listen limit every loop accepts from the listener itself (its
  // own descriptor of the same socket), so that accepting spreads over the
  // cores. `spread` is set up on the first loop; each entry then belongs
  // to its worker's loop.
  struct LoopAcceptor {
    Worker* worker = nullptr;
    std::optional<Acceptor> acceptor;
    std::optional<asio::steady_timer> retry_timer;
    Duration backoff{0};
    bool pending = false;  // a wait, a retry or the next batch is queued
    bool closing = false;
    bool ended = false;
  };
  std::vector<std::unique_ptr<LoopAcceptor>> spread;
  std::size_t spread_running = 0;           // first loop: entries not yet ended
  std::optional<std::string> spread_error;  // first loop

  bool accept_pending = false;
  bool accept_ended = false;
  bool serving = false;
  Duration accept_backoff{0};

  bool stop_started = false;
  bool stop_finished = false;
  std::size_t acks_pending = 0;
  std::size_t active_seen = 0;
  Clock::time_point deadline;
  std::optional<asio::steady_timer> stop_timer;
  std::function<void(MaybeError)> stop_done;

  void AcceptNext();   // waits until the listener has a connection
  void AcceptReady();  // accepts a batch of waiting connections
  void AcceptFailed(const ErrorCode& ec);
  // The same, on each loop's own acceptor.
  void LoopAcceptNext(LoopAcceptor& a);
  void LoopAcceptReady(LoopAcceptor& a);
  void LoopAcceptFailed(LoopAcceptor& a, const ErrorCode& ec);
  void LoopAcceptEnded(LoopAcceptor& a);
  void CloseLoopAcceptors();
  // Starts serving an accepted socket on `w`.
  void Deliver(Worker& w, Socket socket);
  void EndAccept(ServeResult result);
  void ConnectionEnded();
  void BeginStop(Clock::time_point deadline, std::function<void(MaybeError)> done);
  void StopAcked(std::size_t active);
  void CheckStopped();
  void FinishStop(MaybeError result);
};

// Ties an accepted connection to its server: given back (on the first loop)
// when the connection has ended, however it ended. Moves from the TLS stage
// to the protocol's connection.
class Slot {
 public:
  explicit Slot(std::shared_ptr<HttpServer::Core> core) : core_(std::move(core)) {}
  Slot(Slot&&) = default;
  Slot& operator=(Slot&&) = delete;
  ~Slot();
  HttpServer::Core& core() const { return *core_; }

 private:
  std::shared_ptr<HttpServer::Core> core_;
};

// A connection registered on its worker, so that the sweep can enforce its
// deadline and the graceful stop can reach it.
class Connection {
 public:
  Connection(Worker& worker, Slot slot);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The server is stopping: close when idle, else finish the current
  // request and close. Returns true if the connection was still active.
  virtual bool OnServerStop() = 0;
  // The deadline has passed.
  virtual void OnDeadline() = 0;

  HttpServer::Core& core() const { return *core_; }
  Worker& worker() const { return worker_; }
  Clock::time_point deadline = kNoDeadline;
  Connection* prev = nullptr;
  Connection* next = nullptr;

 protected:
  Slot& slot() { return slot_; }

 private:
  Worker& worker_;
  HttpServer::Core* core_;  // kept beyond a move of the slot
  Slot slot_;
};

// Starts serving an accepted socket on the current (worker) loop.
void StartPlainConnection(Worker& worker, Slot slot, Socket socket);
void StartTlsConnection(Worker& worker, Slot slot, Socket socket);
// Serves HTTP/2 over an established TLS stream.
void StartH2Connection(Worker& worker, Slot slot, TlsStream stream);

// "127.0.0.1:5000", "[::1]:5000", or "@" for a Unix peer.
std::string PeerAddress(const Socket& socket);
// The reason phrase of a status code ("Not Found"); empty when unknown.
std::string_view StatusText(int status);
// Whether a response with this status carries a body.
inline bool StatusAllowsBody(int status) {
  return !(status < 200 || status == 204 || status == 304);
}

}  // namespace tavrix::httpserver

#endif  // TAVRIX_PKG_HTTPSERVER_INTERNAL_H_
