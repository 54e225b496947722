// The event loops, the listeners, accepting with the listen limit, and the
// graceful stop of a server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "pkg/httpserver/internal.h"

namespace tavrix::httpserver {

namespace {

// Time between two runs of the connection sweep. It bounds how late a passed deadline is noticed:
// one that expires just after a sweep waits about 100 ms for the next.
constexpr auto kSweepPeriod = std::chrono::milliseconds(100);
constexpr int kBacklog = 4096;
// Connections taken from the backlog in one turn of the loop: one while few
// are open, so that accepting interleaves with serving, more as a loop's
// turn grows with its open connections, so that a burst of new ones does
// not wait one long turn each.
int AcceptBatch(int64_t live) {
  // The share grows by one for each 32 open connections and is capped at 64: 0 to 31 give 1, 320
  // give 11, and 2016 or more give 64. A negative count is treated as zero, so the batch is at
  // least one.
  return static_cast<int>(std::min<int64_t>(1 + std::max<int64_t>(live, 0) / 32, 64));
}

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// Numeric text of an address and its port.
bool FormatAddress(const sockaddr* sa, std::string* host, int64_t* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return false;
    *port = ntohs(in->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    // The scope of a link-local address is not part of the text, since inet_ntop sees the 16
    // address bytes alone.
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return false;
    *port = ntohs(in6->sin6_port);
  } else {
    // Any other family, such as a Unix socket, has no numeric form. Both outputs are left
    // untouched, and PeerAddress turns this result into "@".
    return false;
  }
  *host = text;
  return true;
}

std::string JoinHostPort(const std::string& host, int64_t port) {
  // A colon can only come from an IPv6 address here, and the brackets keep its colons apart from
  // the one before the port: "::1" and 8080 give "[::1]:8080". An empty host gives ":8080", as in
  // the errors of ListenTCP.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// The CPUs this process may run on.
std::vector<int> AllowedCpus() {
  // Filled in ascending order, which Start relies on to pair worker i with entry i. The list stays
  // empty when the mask cannot be read; the engine then falls back to one loop and pins nothing.
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &set)) cpus.push_back(i);
    }
  }
  return cpus;
}

// Tells errors that may clear by themselves, such as running out of descriptors or a peer that
// gave up while queued, from those that end accepting. The callers retry the former after a
// growing pause.
bool IsTemporaryAcceptError(const ErrorCode& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
      // The numbers have their errno meaning in the system category alone; an equal value from
      // another category is a different error.
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

}  // namespace

// --------------------------------------------------------------------------
// Listeners

struct Listener::Socket {
  int fd = -1;
  bool is_unix = false;
  int family = 0;
  std::string addr;
  std::string host;
  int64_t port = 0;
  bool adopted = false;  // the acceptor owns `fd` now

  // Closes the descriptor unless an acceptor has taken it over; closing it twice could hit an
  // unrelated descriptor that got the same number meanwhile. This is also what cleans up after the
  // early returns of ListenTCP and ListenUnix.
  ~Socket() {
    if (fd >= 0 && !adopted) ::close(fd);
  }
};

Listener::~Listener() = default;
const std::string& Listener::Addr() const { return socket_->addr; }
const std::string& Listener::Host() const { return socket_->host; }
int64_t Listener::Port() const { return socket_->port; }
bool Listener::is_unix() const { return socket_->is_unix; }

// Works out an address in four ways (empty host, IPv4 literal, IPv6 literal, lookup), then shares
// one path of socket, bind and listen. On failure it returns null and puts the reason in error,
// which must not be null; on success error is not touched.
std::shared_ptr<Listener> Listener::ListenTCP(const std::string& host, int64_t port,
                                              std::string* error) {
  const std::string shown = JoinHostPort(host, port);
  // Checked before the casts to uint16_t below, which would silently turn 65536 into 0, the value
  // that lets the system choose.
  if (port < 0 || port > 65535) {
    *error = "cannot listen on " + shown + ": invalid port";
    return nullptr;
  }
  sockaddr_storage addr = {};
  socklen_t addr_len = 0;
  bool dual_stack = false;
  if (host.empty()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in6);
    dual_stack = true;
  } else if (inet_pton(AF_INET, host.c_str(), &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr) ==
             1) {
    // A numeric address needs no lookup (and no reading of the resolver's
    // configuration files at start-up).
    reinterpret_cast<sockaddr_in*>(&addr)->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in);
  } else if (host.find('%') == std::string::npos &&
             inet_pton(AF_INET6, host.c_str(),
                       &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr) == 1) {
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_family = AF_INET6;
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in6);
  } else {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
      *error = "cannot listen on " + shown + ": lookup " + host + ": " +
               (rc == EAI_SYSTEM ? ErrnoText(errno) : std::string(gai_strerror(rc)));
      return nullptr;
    }
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
      if (pick == nullptr && a->ai_family == AF_INET6) pick = a;
    }
    if (pick == nullptr) {
      ::freeaddrinfo(found);
      *error = "cannot listen on " + shown + ": no suitable address found";
      return nullptr;
    }
    // Copies the whole socket address, including the scope of an IPv6 one. It must happen before
    // the list is freed, as pick points into it.
    std::memcpy(&addr, pick->ai_addr, pick->ai_addrlen);
    addr_len = pick->ai_addrlen;
    ::freeaddrinfo(found);
    // The lookup was made without a service name, so the port still has to be filled in, at the
    // place its family prescribes.
    if (addr.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(port));
    } else {
      reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(port));
    }
  }

  auto sock = std::make_shared<Socket>();
  sock->family = addr.ss_family;
  sock->fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  // The fallback is for an empty host only; an IPv6 address the caller asked for by name fails
  // instead of being replaced by IPv4.
  if (sock->fd < 0 && dual_stack && errno == EAFNOSUPPORT) {
    // No IPv6 on this machine: all IPv4 addresses instead.
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    std::memset(&addr, 0, sizeof addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in);
    dual_stack = false;
    sock->family = AF_INET;
    sock->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  }
  if (sock->fd < 0) {
    *error = "cannot listen on " + shown + ": socket: " + ErrnoText(errno);
    return nullptr;
  }
  int one = 1, zero = 0;
  ::setsockopt(sock->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Accepted connections inherit it: answers go out at once, without a
  // system call per connection.
  ::setsockopt(sock->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set explicitly because the default is a system setting; with it off, the one IPv6 socket takes
  // IPv4 connections too. It has to precede bind.
  if (dual_stack) ::setsockopt(sock->fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(sock->fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) {
    *error = "cannot listen on " + shown + ": bind: " + ErrnoText(errno);
    return nullptr;
  }
  if (::listen(sock->fd, kBacklog) != 0) {
    *error = "cannot listen on " + shown + ": listen: " + ErrnoText(errno);
    return nullptr;
  }
  // Read back from the system because the requested port may have been 0 and the host a name;
  // Addr, Host and Port report what was actually bound.
  sockaddr_storage bound = {};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(sock->fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0 ||
      !FormatAddress(reinterpret_cast<sockaddr*>(&bound), &sock->host, &sock->port)) {
    *error = "cannot listen on " + shown + ": cannot read the bound address";
    return nullptr;
  }
  sock->addr = JoinHostPort(sock->host, sock->port);
  std::shared_ptr<Listener> l(new Listener());
  l->socket_ = std::move(sock);
  return l;
}

std::shared_ptr<Listener> Listener::ListenUnix(const std::string& path, std::string* error) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero in sun_path: with the 108 bytes Linux has
  // there, 107 is the longest accepted. The zero itself comes from the initialization of addr.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *error = "cannot listen on the unix socket " + path + ": bind: " + ErrnoText(EINVAL);
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  auto sock = std::make_shared<Socket>();
  sock->is_unix = true;
  sock->family = AF_UNIX;
  sock->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock->fd < 0) {
    *error = "cannot listen on the unix socket " + path + ": socket: " + ErrnoText(errno);
    return nullptr;
  }
  if (::bind(sock->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "cannot listen on the unix socket " + path + ": bind: " + ErrnoText(errno);
    return nullptr;
  }
  // From here on bind has created the socket file, so a failure has to remove it again. The
  // failure of bind above must not, because the file there may belong to someone else.
  if (::listen(sock->fd, kBacklog) != 0) {
    *error = "cannot listen on the unix socket " + path + ": listen: " + ErrnoText(errno);
    ::unlink(path.c_str());
    return nullptr;
  }
  sock->addr = path;
  sock->host = path;
  std::shared_ptr<Listener> l(new Listener());
  l->socket_ = std::move(sock);
  return l;
}

std::shared_ptr<Listener> Listener::Limit(std::shared_ptr<Listener> inner, int64_t limit) {
  std::shared_ptr<Listener> l(new Listener());
  // Both listeners share one Socket, so the wrapper opens nothing and the descriptor stays open as
  // long as either of them holds it. A limit of 0 or less means no limit.
  l->socket_ = inner->socket_;
  l->limit_ = limit > 0 ? limit : 0;
  return l;
}

// --------------------------------------------------------------------------
// Worker loops and the engine

Worker::Worker() {
  // The hint 1 tells Asio that a single thread runs this loop. Other threads may still post to it,
  // which is how loops hand work to each other.
  ioc.emplace(1);
  sweep.emplace(*ioc);
  RefreshDate();
}

void Worker::RefreshDate() {
  std::time_t now = std::time(nullptr);
  // The length check forces the first formatting, when date_second is still at its initial value.
  // Later calls within the same second return here, so nine of ten sweeps do no formatting.
  if (now == date_second && date_len != 0) return;
  date_second = now;
  std::tm tm = {};
  gmtime_r(&now, &tm);
  // The line takes 37 bytes, 6 for the name, 29 for the date and 2 for the line end, and so fits
  // the buffer of 48 with its terminating zero.
  date_len = std::strftime(date_line, sizeof date_line, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
}

// Runs one tick and then arms the timer again, so ticks never overlap and a slow one delays the
// next. A single timer per loop serves the deadlines of its connections, which then need none of
// their own for this.
void Worker::StartSweep() {
  sweep->expires_after(kSweepPeriod);
  sweep->async_wait([this](const ErrorCode& ec) {
    if (ec) return;
    RefreshDate();
    const Clock::time_point now = Clock::now();
    for (Connection* c = connections; c != nullptr;) {
      Connection* next = c->next;  // closing never unlinks synchronously
      if (c->deadline <= now) {
        // Cleared before the call so that the same deadline does not fire again on the next tick;
        // OnDeadline may set a new one.
        c->deadline = kNoDeadline;
        c->OnDeadline();
      }
      c = next;
    }
    if (home && engine != nullptr) engine->MaybeTrim();
    StartSweep();
  });
}

// Called once per tick on the first loop. If 500 connections end during one tick, that tick only
// records 500; when the next still reads 500, it trims, and later ticks do nothing until the count
// moves again.
void Engine::Impl::MaybeTrim() {
  // Trims when connections have ended since the last trim and none ended
  // during the last tick: after a burst, not in the middle of one.
  uint64_t now = ended.load(std::memory_order_relaxed);
  if (now == ended_seen && now != ended_trimmed) {
    ::malloc_trim(0);
    ended_trimmed = now;
  }
  ended_seen = now;
}

void Engine::Impl::UndoNextWorker() {
  // Adding the size before subtracting keeps the unsigned index from wrapping: with 4 workers, 0
  // goes back to (0 + 4 - 1) % 4 = 3.
  next_worker = (next_worker + workers.size() - 1) % workers.size();
}

Worker& Engine::Impl::NextWorker() {
  // Plain round robin. The index has no lock, so this must be called on the first loop, where the
  // single acceptor runs.
  Worker& w = *workers[next_worker];
  next_worker = (next_worker + 1) % workers.size();
  return w;
}

void Engine::Impl::WaitSignal() {
  // The next wait is armed after the callback has returned, which is what makes signals arrive one
  // at a time. Asio queues a signal that comes in between.
  signals->async_wait([this](const ErrorCode& ec, int signo) {
    if (ec) return;
    if (on_signal) on_signal(signo);
    WaitSignal();
  });
}

// Creates the loops without threads, so that servers and the signal watch can be set up before
// anything runs. Ignoring SIGPIPE affects the whole process: writing to a connection the peer has
// closed then gives an error instead of ending it.
Engine::Engine() : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);
  // Large buffers (bodies, TLS records) come from their own mappings, so
  // that freeing them gives the memory back at once.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  std::size_t n = AllowedCpus().size();
  if (n == 0) n = 1;
  for (std::size_t i = 0; i < n; ++i) {
    impl_->workers.push_back(std::make_unique<Worker>());
    impl_->workers.back()->engine = impl_.get();
  }
  impl_->workers.front()->home = true;
}

Engine::~Engine() { Stop(); }

void Engine::NotifySignals(std::function<void(int)> on_signal) {
  impl_->on_signal = std::move(on_signal);
  // Registering the set replaces the default action of both signals at once, even though the
  // callback cannot run before Start has given the first loop its thread.
  impl_->signals.emplace(*impl_->home().ioc, SIGINT, SIGTERM);
  impl_->WaitSignal();
}

void Engine::Start() {
  std::vector<int> cpus = AllowedCpus();
  for (std::size_t i = 0; i < impl_->workers.size(); ++i) {
    Worker* w = impl_->workers[i].get();
    // Armed before the loop's thread exists, so the worker is not yet shared and needs no lock.
    w->StartSweep();
    impl_->threads.emplace_back([w] {
      // Keeps run from returning while the loop has nothing pending.
      auto guard = asio::make_work_guard(*w->ioc);
      w->ioc->run();
    });
    // Pins only when the mask still has as many CPUs as there are loops, so that index i is valid
    // in both. With CPUs 2 and 5 allowed, worker 0 goes to CPU 2 and worker 1 to CPU 5.
    if (cpus.size() == impl_->workers.size() && cpus.size() > 1) {
      // One loop per CPU: keep each on its own.
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpus[i], &set);
      pthread_setaffinity_np(impl_->threads.back().native_handle(), sizeof set, &set);
    }
  }
}

// Must not be called on a loop thread, for instance from the signal callback, as a thread cannot
// join itself. Once the threads are joined, the rest runs without concurrency and takes things
// down in order: first what is bound to a loop, then the loops.
void Engine::Stop() {
  // A second call, such as the destructor's after an explicit stop, does nothing. The flag also
  // tells slots destroyed below not to post to a loop that is going away.
  if (impl_->stopped.exchange(true)) return;
  for (auto& w : impl_->workers) w->ioc->stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  for (auto& core : impl_->cores) {
    // Acceptors and timers refer to their loop and must be gone before it. The cores live as long
    // as the engine, so they would otherwise outlast the loops with these members still set.
    core->acceptor.reset();
    core->retry_timer.reset();
    core->spread.clear();
    core->stop_timer.reset();
  }
  impl_->signals.reset();
  for (auto& w : impl_->workers) w->sweep.reset();
  // Destroying a loop destroys its pending handlers and with them the
  // connections they kept alive.
  for (auto& w : impl_->workers) w->ioc.reset();
}

// --------------------------------------------------------------------------
// Connections

Slot::~Slot() {
  // A slot that was moved from has no core and gives nothing back, so one connection is counted
  // down once however often its slot moved on.
  if (!core_ || core_->engine.stopped.load(std::memory_order_relaxed)) return;
  // Looked up before core_ is moved into a handler below; a reference to the loop stays valid
  // after that.
  asio::io_context& home = *core_->engine.home().ioc;
  if (core_->limit > 0) {
    // The slot count belongs to the first loop, so the return is posted there. ConnectionEnded
    // then lowers both counts and may resume accepting.
    asio::post(home, [core = std::move(core_)] { core->ConnectionEnded(); });
    return;
  }
  // No slot to give back: only a stop waits for the count to reach zero.
  if (core_->live.fetch_sub(1) == 1 && core_->stopping.load()) {
    asio::post(home, [core = std::move(core_)] { core->CheckStopped(); });
  }
}

// Registers the connection at the head of its worker's list, without a lock, so it must run on
// that worker's thread. core_ is declared before slot_ and so is read from the slot before the
// move empties it.
Connection::Connection(Worker& worker, Slot slot)
    : worker_(worker), core_(&slot.core()), slot_(std::move(slot)) {
  next = worker_.connections;
  if (next != nullptr) next->prev = this;
  worker_.connections = this;
}

// Unlinks in constant time; without a predecessor this is the head, so the list start moves on.
// The slot is a member and is destroyed after this body, so the server's count drops once the
// connection has left the list.
Connection::~Connection() {
  core_->engine.ended.fetch_add(1, std::memory_order_relaxed);
  if (prev != nullptr)
    prev->next = next;
  else
    worker_.connections = next;
  if (next != nullptr) next->prev = prev;
}

std::string PeerAddress(const Socket& socket) {
  ErrorCode ec;
  auto ep = socket.remote_endpoint(ec);
  // The peer may already have gone, in which case the system no longer knows its address.
  if (ec) return "unknown";
  std::string host;
  int64_t port = 0;
  if (!FormatAddress(ep.data(), &host, &port)) return "@";
  return JoinHostPort(host, port);
}

// --------------------------------------------------------------------------
// Servers

HttpServer::Core::Core(Engine::Impl& e, ServerSettings s) : engine(e), settings(std::move(s)) {
  // Brings the header limit into 1 to 2147483647 so that the cast to 32 bits keeps its value: 0
  // becomes 1000000, and 3000000000 becomes 2147483647.
  int64_t h = settings.max_header_bytes;
  if (h <= 0) h = 1000000;
  if (h > int64_t{0x7fffffff}) h = 0x7fffffff;
  header_limit = static_cast<uint32_t>(h);
  idle_timeout = settings.idle_timeout;
  // Falls through in two steps: an idle timeout of 0 with a read timeout of 5 s gives 5 s, and
  // with both at 0 it gives three minutes.
  if (idle_timeout.count() <= 0) idle_timeout = settings.read_timeout;
  if (idle_timeout.count() <= 0) idle_timeout = std::chrono::minutes(3);
}

void HttpServer::Core::AcceptNext() {
  // At most one wait or queued batch exists at a time, so calling this again, as ConnectionEnded
  // does for each slot given back, is harmless.
  if (accept_ended || accept_pending) return;
  if (stop_started) return EndAccept({true, {}});
  // Nothing is armed here; the connection that gives a slot back starts accepting again through
  // ConnectionEnded. Until then new clients wait in the backlog.
  if (limit > 0 && slots_taken >= limit) return;  // paused until a slot is free
  accept_pending = true;
  acceptor->async_wait(Acceptor::wait_read, [self = shared_from_this()](const ErrorCode& ec) {
    self->accept_pending = false;
    if (ec) return self->AcceptFailed(ec);
    self->AcceptReady();
  });
}

void HttpServer::Core::AcceptReady() {
  // Takes what is waiting in the backlog, up to a batch, so that a burst of
  // connections does not wait one loop turn per connection; then lets the
  // loop serve the others before it goes on.
  const int batch = AcceptBatch(live.load(std::memory_order_relaxed));
  for (int i = 0; i < batch; ++i) {
    if (stop_started) return EndAccept({true, {}});
    if (limit > 0 && slots_taken >= limit) return;  // paused until a slot is free
    Worker& w = engine.NextWorker();
    // A socket is tied to the loop it is created on, so the worker has to be chosen before it is
    // known whether a connection is waiting.
    Socket socket(w.ioc->get_executor());
    ErrorCode ec;
    acceptor->accept(socket, ec);
    if (ec) {
      // No connection went to that worker, so its turn is given back; otherwise each emptied
      // backlog would skip a worker and skew the distribution.
      engine.UndoNextWorker();
      if (ec == asio::error::would_block || ec == asio::error::try_again) return AcceptNext();
      return AcceptFailed(ec);
    }
    if (limit > 0) ++slots_taken;
    accept_backoff = Duration(0);
    Deliver(w, std::move(socket));
  }
  // Marks the queued batch as pending, so that ConnectionEnded does not start a second wait beside
  // it and BeginStop leaves the ending to it.
  accept_pending = true;
  asio::post(*engine.home().ioc, [self = shared_from_this()] {
    self->accept_pending = false;
    if (self->accept_ended) return;
    self->AcceptReady();
  });
}

void HttpServer::Core::AcceptFailed(const ErrorCode& ec) {
  if (stop_started) return EndAccept({true, {}});
  if (IsTemporaryAcceptError(ec)) {
    // Doubles from 5 ms: 5, 10, 20 and so on to 640, then 1000 ms for good. An accepted connection
    // sets it back to zero. Without the pause a lasting shortage of descriptors would spin the
    // loop, as the listener stays readable.
    accept_backoff = accept_backoff.count() == 0
                         ? Duration(std::chrono::milliseconds(5))
                         : std::min<Duration>(accept_backoff * 2, std::chrono::seconds(1));
    if (settings.error_log) {
      settings.error_log("accepting a connection failed: " + ec.message() + "; retrying in " +
                         std::to_string(accept_backoff.count() / 1000000) + "ms");
    }
    // While this timer is set, ConnectionEnded does not resume accepting, so an ending connection
    // does not cut the pause short. It is reset before AcceptNext to lift that block.
    retry_timer.emplace(*engine.home().ioc);
    retry_timer->expires_after(accept_backoff);
    retry_timer->async_wait([self = shared_from_this()](const ErrorCode& tec) {
      if (tec) return;
      self->retry_timer.reset();
      self->AcceptNext();
    });
    return;
  }
  EndAccept({false, ec.message()});
}

void HttpServer::Core::Deliver(Worker& w, Socket socket) {
  // Counted before the hand-over, so that a stop does not see zero while the socket is still on
  // its way to the other loop. The Slot made in the handler counts it down again.
  live.fetch_add(1);
  asio::post(*w.ioc, [self = shared_from_this(), &w, s = std::move(socket)]() mutable {
    Slot slot(self);
    // Returning destroys both the slot and the socket, which closes the connection and gives its
    // count back.
    if (self->stopping.load(std::memory_order_acquire)) return;  // dropped at once
    if (self->settings.tls) {
      StartTlsConnection(w, std::move(slot), std::move(s));
    } else {
      StartPlainConnection(w, std::move(slot), std::move(s));
    }
  });
}

void HttpServer::Core::LoopAcceptNext(LoopAcceptor& a) {
  // Reads stopping as well as closing, since the stop sets stopping before its close request
  // reaches this loop.
  if (a.closing || stopping.load(std::memory_order_acquire)) return LoopAcceptEnded(a);
  a.pending = true;
  // The raw reference to the entry holds because spread keeps its entries until the engine has
  // joined the threads, and self keeps the core.
  a.acceptor->async_wait(Acceptor::wait_read, [self = shared_from_this(), &a](const ErrorCode& ec) {
    a.pending = false;
    if (a.closing) return self->LoopAcceptEnded(a);
    if (ec) return self->LoopAcceptFailed(a, ec);
    self->LoopAcceptReady(a);
  });
}

void HttpServer::Core::LoopAcceptReady(LoopAcceptor& a) {
  Worker& w = *a.worker;
  const int batch = AcceptBatch(live.load(std::memory_order_relaxed));
  for (int i = 0; i < batch; ++i) {
    // Checked before each accept, as a stop can begin on the first loop in the middle of a batch
    // here.
    if (a.closing || stopping.load(std::memory_order_acquire)) return LoopAcceptEnded(a);
    Socket socket(w.ioc->get_executor());
    ErrorCode ec;
    a.acceptor->accept(socket, ec);
    if (ec) {
      // Would block: another loop took it, or the backlog is empty.
      if (ec == asio::error::would_block || ec == asio::error::try_again) return LoopAcceptNext(a);
      return LoopAcceptFailed(a, ec);
    }
    a.backoff = Duration(0);
    // The connection stays on the loop that accepted it, so there is no hand-over as in Deliver.
    // The count goes up first, because the Slot takes one off when it is destroyed.
    live.fetch_add(1);
    Slot slot(shared_from_this());
    if (settings.tls) {
      StartTlsConnection(w, std::move(slot), std::move(socket));
    } else {
      StartPlainConnection(w, std::move(slot), std::move(socket));
    }
  }
  // Tells the close request that a handler is still to come, which will see closing and end this
  // entry.
  a.pending = true;
  asio::post(*w.ioc, [self = shared_from_this(), &a] {
    a.pending = false;
    self->LoopAcceptReady(a);
  });
}

void HttpServer::Core::LoopAcceptFailed(LoopAcceptor& a, const ErrorCode& ec) {
  if (a.closing || stopping.load(std::memory_order_acquire)) return LoopAcceptEnded(a);
  if (IsTemporaryAcceptError(ec)) {
    a.backoff = a.backoff.count() == 0 ? Duration(std::chrono::milliseconds(5))
                                       : std::min<Duration>(a.backoff * 2, std::chrono::seconds(1));
    if (settings.error_log) {
      settings.error_log("accepting a connection failed: " + ec.message() + "; retrying in " +
                         std::to_string(a.backoff.count() / 1000000) + "ms");
    }
    // The pause works as in AcceptFailed, but for this loop alone; the others go on accepting. The
    // handler ignores its error code, since a cancelled pause must also reach LoopAcceptNext to
    // end the entry.
    a.retry_timer.emplace(*a.worker->ioc);
    a.retry_timer->expires_after(a.backoff);
    a.pending = true;
    a.retry_timer->async_wait([self = shared_from_this(), &a](const ErrorCode&) {
      a.pending = false;
      self->LoopAcceptNext(a);  // ends it when closing
    });
    return;
  }
  // A lasting error on one loop ends accepting on the others too. This is posted before
  // LoopAcceptEnded posts its countdown, and the first loop runs them in that order, so the error
  // is recorded before the count can reach zero. The first error is the one reported.
  asio::post(*engine.home().ioc, [self = shared_from_this(), why = ec.message()] {
    if (!self->spread_error) self->spread_error = why;
    self->CloseLoopAcceptors();
  });
  LoopAcceptEnded(a);
}

void HttpServer::Core::LoopAcceptEnded(LoopAcceptor& a) {
  // Several paths can lead here for one entry, but it must be counted down once, or accepting
  // would be reported as ended too early.
  if (a.ended) return;
  a.ended = true;
  a.closing = true;
  ErrorCode ignored;
  a.acceptor->close(ignored);
  asio::post(*engine.home().ioc, [self = shared_from_this()] {
    // Runs on the first loop, so the counter needs no lock. With 8 loops the first seven ends
    // return here and the eighth reports the result.
    if (--self->spread_running != 0) return;
    if (self->spread_error) {
      self->EndAccept({false, *self->spread_error});
    } else {
      self->EndAccept({true, {}});
    }
  });
}

// Asks each loop to close its own acceptor, since an entry may be touched on its own loop only. It
// returns before any of them has ended; the results arrive through LoopAcceptEnded.
void HttpServer::Core::CloseLoopAcceptors() {
  for (auto& ap : spread) {
    LoopAcceptor* a = ap.get();
    asio::post(*a->worker->ioc, [self = shared_from_this(), a] {
      if (a->ended) return;
      a->closing = true;
      ErrorCode ignored;
      a->acceptor->close(ignored);  // aborts a pending wait
      if (a->retry_timer) a->retry_timer->cancel();
      // With a wait, a retry or a batch queued, its handler ends the entry; otherwise no handler
      // would, so it is done here.
      if (!a->pending) self->LoopAcceptEnded(*a);
    });
  }
}

// The single end of accepting, by stop or by failure. The acceptor is closed before the callback
// runs, so the callback finds the listener no longer accepting here.
void HttpServer::Core::EndAccept(ServeResult result) {
  if (accept_ended) return;
  accept_ended = true;
  if (acceptor) {
    ErrorCode ignored;
    acceptor->close(ignored);
    acceptor.reset();
  }
  retry_timer.reset();
  if (serve_done) {
    // Taken out before the call, so that the callback runs once and may itself call into the
    // server.
    auto done = std::move(serve_done);
    serve_done = nullptr;
    done(std::move(result));
  }
  // The stop also waits for accepting to end, and this may have been the last thing missing.
  CheckStopped();
}

void HttpServer::Core::ConnectionEnded() {
  live.fetch_sub(1);
  if (limit > 0) {
    --slots_taken;
    if (serving && !retry_timer) AcceptNext();
  }
  CheckStopped();
}

// Stops new connections first, then asks the loops about existing ones. Runs on the first loop.
// The result comes through done from FinishStop, except for a second stop, which is refused at
// once and leaves the first one running.
void HttpServer::Core::BeginStop(Clock::time_point d, std::function<void(MaybeError)> done) {
  if (stop_started) {
    done(MaybeError("server already stopping"));
    return;
  }
  stop_started = true;
  stop_done = std::move(done);
  deadline = d;
  stopping.store(true, std::memory_order_release);
  MaybeError close_error;
  if (listener && listener->is_unix() && serving) {
    // A file that is already gone counts as removed.
    if (::unlink(listener->Addr().c_str()) != 0 && errno != ENOENT) {
      close_error = "remove " + listener->Addr() + ": " + ErrnoText(errno);
    }
  }
  if (acceptor) {
    ErrorCode ec;
    acceptor->close(ec);
    if (ec && !close_error) close_error = ec.message();
  }
  // With one acceptor per loop, accepting ends once the loops have answered. With a single
  // acceptor, a pending wait or batch ends it in its own handler; if nothing is pending, as when
  // paused at the limit or between retries, it is ended directly.
  if (spread_running > 0) {
    CloseLoopAcceptors();
  } else if (!accept_pending) {
    EndAccept({true, {}});
  }
  if (close_error) {
    FinishStop(close_error);
    return;
  }
  // One answer is expected per loop, even from loops without a connection. Set before the posts,
  // and CheckStopped does not report success while answers are outstanding.
  acks_pending = engine.workers.size();
  for (auto& wp : engine.workers) {
    Worker* w = wp.get();
    asio::post(*w->ioc, [self = shared_from_this(), w] {
      std::size_t active = 0;
      for (Connection* c = w->connections; c != nullptr;) {
        Connection* next = c->next;
        // The loops are shared by the servers of the engine, so connections of other servers are
        // skipped. The list may be walked only by the loop that owns it, hence the post to each
        // worker.
        if (&c->core() == self.get() && c->OnServerStop()) ++active;
        c = next;
      }
      asio::post(*self->engine.home().ioc, [self, active] { self->StopAcked(active); });
    });
  }
}

// Adds up the answers and acts on the last one: loops answering 0, 2, 0 and 1 leave active_seen at
// 3, and the deadline is armed then. If no connection was active, no timer is needed and the
// closing connections bring the count to zero.
void HttpServer::Core::StopAcked(std::size_t active) {
  active_seen += active;
  if (--acks_pending != 0) return;
  if (active_seen > 0 && !stop_finished) {
    if (deadline <= Clock::now()) {
      FinishStop(MaybeError("deadline exceeded"));
      return;
    }
    stop_timer.emplace(*engine.home().ioc);
    stop_timer->expires_at(deadline);
    stop_timer->async_wait([self = shared_from_this()](const ErrorCode& ec) {
      if (ec) return;
      self->FinishStop(MaybeError("deadline exceeded"));
    });
  }
  CheckStopped();
}

void HttpServer::Core::CheckStopped() {
  // Called whenever one of these conditions may have changed: a loop answered, accepting ended, or
  // a connection went away. Whichever comes last completes the stop.
  if (stop_started && !stop_finished && acks_pending == 0 && accept_ended && live.load() == 0) {
    FinishStop(std::nullopt);
  }
}

void HttpServer::Core::FinishStop(MaybeError result) {
  // The first result wins. A deadline handler that was already queued when the last connection
  // ended comes here too and must not report again.
  if (stop_finished) return;
  stop_finished = true;
  if (stop_timer) {
    stop_timer->cancel();
  }
  if (stop_done) {
    auto done = std::move(stop_done);
    stop_done = nullptr;
    done(std::move(result));
  }
}

HttpServer::HttpServer(Engine& engine, ServerSettings settings)
    : core_(std::make_shared<Core>(engine.impl(), std::move(settings))) {
  // The engine shares ownership of the core, so destroying the HttpServer does not end serving,
  // and connections can keep a plain pointer to the core. The engine must outlive the server, as
  // the core holds a reference to it. The list has no lock.
  engine.impl().cores.push_back(core_);
}

HttpServer::~HttpServer() = default;

void HttpServer::Serve(std::shared_ptr<Listener> listener, std::function<void(ServeResult)> done) {
  // Posted to the first loop, which owns the accept state. A call before Start is allowed; it
  // takes effect when the loop runs.
  asio::post(*core_->engine.home().ioc, [core = core_, listener = std::move(listener),
                                         done = std::move(done)]() mutable {
    core->listener = listener;
    core->limit = listener->limit();
    core->serve_done = std::move(done);
    core->serving = true;
    if (core->stop_started) return core->EndAccept({true, {}});
    Listener::Socket& sock = *listener->socket_;
    ErrorCode ec;
    int protocol = sock.is_unix ? 0 : IPPROTO_TCP;
    // A listen limit needs one count of taken slots, kept on the first loop without a lock, so a
    // limited listener uses the single acceptor. With one worker there is nothing to spread.
    if (core->limit == 0 && core->engine.workers.size() > 1) {
      std::vector<int> fds{sock.fd};
      for (std::size_t i = 1; i < core->engine.workers.size(); ++i) {
        // Each loop registers and closes a descriptor of its own; the duplicates refer to the same
        // socket and so share one backlog.
        int fd = ::fcntl(sock.fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
          std::string why = "dup: " + ErrnoText(errno);
          // Starts at 1 because entry 0 is the listener's own descriptor, which its Socket still
          // closes.
          for (std::size_t j = 1; j < fds.size(); ++j) ::close(fds[j]);
          return core->EndAccept({false, why});
        }
        fds.push_back(fd);
      }
      sock.adopted = true;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        auto a = std::make_unique<Core::LoopAcceptor>();
        a->worker = core->engine.workers[i].get();
        a->acceptor.emplace(*a->worker->ioc);
        a->acceptor->assign(asio::generic::stream_protocol(sock.family, protocol), fds[i], ec);
        if (!ec) a->acceptor->non_blocking(true, ec);
        if (ec) {
          for (std::size_t j = i + 1; j < fds.size(); ++j) ::close(fds[j]);
          core->spread.clear();
          return core->EndAccept({false, ec.message()});
        }
        core->spread.push_back(std::move(a));
      }
      // BeginStop uses this count to tell which way of accepting is in use, and LoopAcceptEnded
      // counts it down.
      core->spread_running = core->spread.size();
      for (auto& a : core->spread) {
        asio::post(*a->worker->ioc, [core, a = a.get()] { core->LoopAcceptNext(*a); });
      }
      return;
    }
    core->acceptor.emplace(*core->engine.home().ioc);
    core->acceptor->assign(asio::generic::stream_protocol(sock.family, protocol), sock.fd, ec);
    if (ec) return core->EndAccept({false, ec.message()});
    // Set after assign has succeeded; until then the Socket remains the owner and closes the
    // descriptor.
    sock.adopted = true;
    // The batch after each accept takes more connections without waiting.
    core->acceptor->non_blocking(true, ec);
    core->AcceptNext();
  });
}

void HttpServer::Shutdown(Clock::time_point deadline, std::function<void(MaybeError)> done) {
  // The deadline is a point in time, so any wait before the first loop gets to this counts against
  // it.
  asio::post(*core_->engine.home().ioc, [core = core_, deadline, done = std::move(done)]() mutable {
    core->BeginStop(deadline, std::move(done));
  });
}

// --------------------------------------------------------------------------

std::string_view StatusText(int status) {
  // The results refer to string literals, so they stay valid after the call and need no copy.
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // An empty view, for which the caller has to choose what to send.
      return {};
  }
}

}  // namespace tavrix::httpserver
