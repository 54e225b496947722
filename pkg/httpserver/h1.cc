// HTTP/1.1 connections over plain sockets (TCP and Unix) and over TLS, and
// the TLS stage that picks HTTP/1.1 or HTTP/2 by ALPN.
//
// A connection reads into its own buffer and feeds Beast's request parser;
// it answers every complete request in the buffer before it writes, so a
// batch of pipelined requests goes out in one write. Deadlines are values
// in the connection that the worker's sweep enforces.
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <type_traits>

#include "pkg/httpserver/internal.h"

namespace tavrix::httpserver {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;

constexpr std::size_t kReadChunk = 256;         // first read buffer; grows on demand
constexpr std::size_t kMaxBatch = 64 * 1024;    // bytes of responses per write
constexpr std::size_t kKeepBuffer = 16 * 1024;  // larger buffers are freed when idle
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr auto kHandshakeTime = std::chrono::seconds(10);
// Most header lines one request may carry. Each field costs the parser and
// the request record memory beyond its own bytes, so without this bound a
// header of many tiny fields, still within the byte limit, would make the
// server hold many times what it received.
constexpr std::size_t kMaxHeaderLines = 1000;

void AppendNumber(std::string& out, std::size_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// The status line and the fields every response shares.
void AppendStatusLine(std::string& out, int status) {
  out.append("HTTP/1.1 ");
  AppendNumber(out, static_cast<std::size_t>(status));
  out.push_back(' ');
  std::string_view text = StatusText(status);
  out.append(text.empty() ? std::string_view("status code") : text);
  out.append("\r\n");
}

// Memory for one request's parsed header: fields, method and target are
// carved from a few growing blocks instead of one heap allocation each, and
// all of it is given back at once when the request is done.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { Reset(); }

  void* Allocate(std::size_t n, std::size_t align) {
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (head_ == nullptr || at + n > head_->size) {
      Grow(n + align);
      at = (used_ + align - 1) & ~(align - 1);
    }
    used_ = at + n;
    return reinterpret_cast<char*>(head_ + 1) + at;
  }

  // Frees every block; nothing allocated before may be used after.
  void Reset() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      ::operator delete(head_);
      head_ = next;
    }
    used_ = 0;
    next_size_ = kFirstBlock;
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* next;
    std::size_t size;  // usable bytes after the header
  };
  static constexpr std::size_t kFirstBlock = 1024 - sizeof(Block);
  static constexpr std::size_t kMaxBlock = 64 * 1024 - sizeof(Block);

  void Grow(std::size_t at_least) {
    std::size_t size = std::max(next_size_, at_least);
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + size));
    b->next = head_;
    b->size = size;
    head_ = b;
    used_ = 0;
    next_size_ = std::min(kMaxBlock, next_size_ * 2 + sizeof(Block));
  }

  Block* head_ = nullptr;
  std::size_t used_ = 0;
  std::size_t next_size_ = kFirstBlock;
};

// An allocator over an Arena; deallocation waits for the arena's reset.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  explicit ArenaAllocator(Arena& arena) noexcept : arena_(&arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, std::size_t) noexcept {}
  Arena* arena() const noexcept { return arena_; }

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  Arena* arena_;
};

using RequestParser = http::request_parser<http::string_body, ArenaAllocator<char>>;

template <class Stream>
class H1Connection final : public Connection,
                           public std::enable_shared_from_this<H1Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, Socket>;

  H1Connection(Worker& worker, Slot slot, Stream stream)
      : Connection(worker, std::move(slot)), stream_(std::move(stream)) {}

  // Serves from the first request on; its read time counts from now.
  void Start() {
    rd_ = DeadlineAfter(core().settings.read_timeout);
    // Until its first byte a new connection is idle: without a read timeout
    // the idle limit keeps silent clients from holding it for ever.
    deadline = std::min(rd_, DeadlineAfter(core().idle_timeout));
    Advance();
  }

  bool OnServerStop() override {
    stop_requested_ = true;
    if (closing_) {
      Close();
      return false;
    }
    if (writing_) return true;
    if (!parser_ && in_.size() == 0) {
      Close();
      return false;
    }
    return true;  // mid-request: its response carries Connection: close
  }

  void OnDeadline() override { Close(); }

 private:
  Socket& lowest() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  void Close() {
    ErrorCode ignored;
    lowest().close(ignored);
  }

  // Reads more bytes; between requests this is the idle wait.
  void DoRead() {
    if (!parser_ && in_.size() == 0 && requests_ > 0) {
      deadline = DeadlineAfter(core().idle_timeout);
      if (in_.capacity() > kKeepBuffer) in_ = beast::flat_buffer();
      if (out_.capacity() > kKeepBuffer) std::string().swap(out_);
      if (writer_.body().size() > kKeepBuffer) writer_ = runtime::ResponseWriter();
    }
    std::size_t room = in_.capacity() - in_.size();
    std::size_t want = room >= kReadChunk / 2 ? room : std::max(kReadChunk, in_.size());
    stream_.async_read_some(in_.prepare(want),
                            [self = this->shared_from_this()](const ErrorCode& ec, std::size_t n) {
                              self->OnRead(ec, n);
                            });
  }

  void OnRead(const ErrorCode& ec, std::size_t n) {
    if (ec) return Close();
    in_.commit(n);
    Advance();
  }

  void EndRequest() {
    parser_.reset();
    arena_.Reset();
  }

  void BeginRequest() {
    parser_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(ArenaAllocator<char>(arena_)));
    parser_->header_limit(core().header_limit);
    parser_->body_limit(static_cast<std::uint64_t>(kMaxBodyBytes));
    parser_->eager(false);
    header_done_ = false;
    header_bytes_ = 0;
    header_scan_ = 0;
    header_lines_ = 0;
    header_end_seen_ = false;
    if (requests_ > 0) rd_ = DeadlineAfter(core().settings.read_timeout);
    deadline = rd_;
  }

  // Answers every complete request in the buffer, then writes or reads.
  void Advance() {
    while (!close_after_write_ && out_.size() < kMaxBatch) {
      if (!parser_) {
        if (in_.size() == 0) break;
        BeginRequest();
      }
      if (!header_done_ && TooManyHeaderLines()) {
        Refuse(431);
        break;
      }
      ErrorCode ec;
      std::size_t used = parser_->put(in_.data(), ec);
      in_.consume(used);
      if (!header_done_) {
        header_bytes_ += used;
        header_scan_ -= std::min(header_scan_, used);
      }
      if (ec == http::error::need_more) {
        if (!header_done_ && header_bytes_ + in_.size() > core().header_limit) {
          Refuse(431);
        }
        break;
      }
      if (ec) {
        Refuse(ec == http::error::header_limit ? 431 : ec == http::error::body_limit ? 413 : 400);
        break;
      }
      if (!header_done_) {
        if (!parser_->is_header_done()) break;
        if (!OnHeader()) break;
      }
      if (parser_->is_done()) {
        Respond();
        continue;
      }
      if (used == 0 && in_.size() == 0) break;  // the body needs more bytes
    }
    if (!out_.empty()) return StartWrite();
    if (close_after_write_) return Close();
    DoRead();
  }

  // Counts the complete lines of the header that has arrived so far, up to
  // its end (an empty line); true when there are more than the parser should
  // be given. `header_scan_` stays at the start of the first incomplete line.
  bool TooManyHeaderLines() {
    if (header_end_seen_) return false;
    const auto* data = static_cast<const char*>(in_.data().data());
    const std::size_t size = in_.size();
    while (header_scan_ < size) {
      const void* nl = std::memchr(data + header_scan_, '\n', size - header_scan_);
      if (nl == nullptr) break;  // the line is not complete; look at it again later
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
      const std::size_t length = end - header_scan_;
      header_scan_ = end + 1;
      if (length == 0 || (length == 1 && data[end - 1] == '\r')) {
        header_end_seen_ = true;
        break;
      }
      if (++header_lines_ > kMaxHeaderLines) return true;
    }
    return false;
  }

  // Checks a complete header; false when the request was refused.
  bool OnHeader() {
    header_done_ = true;
    if (header_bytes_ > core().header_limit) {
      Refuse(431);
      return false;
    }
    auto& req = parser_->get();
    if (req.count(http::field::transfer_encoding) > 0 && !parser_->chunked()) {
      Refuse(501);
      return false;
    }
    wr_ = DeadlineAfter(core().settings.write_timeout);
    deadline = std::min(rd_, wr_);
    parser_->eager(true);
    if (!parser_->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
      out_.append("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
  }

  void Respond() {
    auto& req = parser_->get();
    ++requests_;
    fields_.clear();
    for (const auto& f : req) fields_.push_back({f.name_string(), f.value()});
    runtime::Request r;
    r.method = req.method_string();
    r.target = req.target();
    r.headers = fields_;
    auto length = parser_->content_length();
    r.has_body = req.count(http::field::transfer_encoding) > 0 || (length && *length > 0);
    r.body = req.body();
    const bool head = req.method() == http::verb::head;
    const bool req_keep = req.keep_alive();
    const bool keep = core().settings.keep_alive && req_keep && !stop_requested_ &&
                      !core().stopping.load(std::memory_order_relaxed);
    const bool http10 = req.version() < 11;

    writer_.Reset();
    core().settings.handler->ServeHTTP(writer_, r);
    EndRequest();
    if (writer_.abandoned()) {
      abandoned_ = true;
      close_after_write_ = true;
      return;
    }
    Serialize(head, keep, http10);
    if (!keep) {
      close_after_write_ = true;
      client_closes_ = !req_keep;
    }
  }

  void Serialize(bool head, bool keep, bool http10) {
    const int status = writer_.status();
    AppendStatusLine(out_, status);
    bool has_date = false;
    for (const auto& f : writer_.headers()) {
      if (runtime::EqualsIgnoreCase(f.name, "Content-Length") ||
          runtime::EqualsIgnoreCase(f.name, "Connection") ||
          runtime::EqualsIgnoreCase(f.name, "Transfer-Encoding")) {
        continue;  // framing is ours
      }
      if (runtime::EqualsIgnoreCase(f.name, "Date")) has_date = true;
      out_.append(f.name).append(": ").append(f.value).append("\r\n");
    }
    if (!has_date) out_.append(worker().date_line, worker().date_len);
    const bool body = StatusAllowsBody(status);
    if (body) {
      out_.append("Content-Length: ");
      AppendNumber(out_, writer_.body().size());
      out_.append("\r\n");
    }
    if (!keep) {
      out_.append("Connection: close\r\n");
    } else if (http10) {
      out_.append("Connection: keep-alive\r\n");
    }
    out_.append("\r\n");
    if (body && !head) out_.append(writer_.body());
  }

  // Answers a request the server will not serve, then closes.
  void Refuse(int status) {
    std::string_view text = StatusText(status);
    AppendStatusLine(out_, status);
    out_.append("Content-Type: text/plain; charset=utf-8\r\nContent-Length: ");
    AppendNumber(out_, 4 + text.size());
    out_.append("\r\nConnection: close\r\n\r\n");
    AppendNumber(out_, static_cast<std::size_t>(status));
    out_.push_back(' ');
    out_.append(text);
    EndRequest();
    in_.consume(in_.size());
    close_after_write_ = true;
  }

  void StartWrite() {
    writing_ = true;
    Clock::time_point w = wr_ != kNoDeadline ? wr_ : DeadlineAfter(core().idle_timeout);
    deadline = w;
    asio::async_write(
        stream_, asio::buffer(out_),
        [self = this->shared_from_this()](const ErrorCode& ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(const ErrorCode& ec) {
    writing_ = false;
    out_.clear();
    if (ec || abandoned_) return Close();
    if (close_after_write_ && client_closes_ && !parser_ && in_.size() == 0 && !kTls) {
      // The client asked to close after this answer and has sent nothing
      // more: no data of its can be in flight to turn the close into a reset.
      return Close();
    }
    if (close_after_write_ || (stop_requested_ && !parser_ && in_.size() == 0)) return Linger();
    if (parser_ && header_done_) {
      deadline = std::min(rd_, wr_);
    } else if (parser_) {
      deadline = rd_;
    }
    Advance();
  }

  // Closes after a last response without destroying it with a reset: ends
  // our sending side, then reads and drops what the client still sends,
  // for a short while.
  void Linger() {
    closing_ = true;
    deadline = Clock::now() + kLingerTime;
    if (stop_requested_ && core().stopping.load(std::memory_order_relaxed)) {
      // Not worth holding up the stop.
      return Close();
    }
    if constexpr (kTls) {
      stream_.async_shutdown(
          [self = this->shared_from_this()](const ErrorCode&) { self->Close(); });
    } else {
      ErrorCode ignored;
      stream_.shutdown(asio::socket_base::shutdown_send, ignored);
      Drain();
    }
  }

  void Drain() {
    in_.consume(in_.size());
    stream_.async_read_some(in_.prepare(kReadChunk),
                            [self = this->shared_from_this()](const ErrorCode& ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  Stream stream_;
  beast::flat_buffer in_;
  Arena arena_;  // before the parser, which must go first
  std::optional<RequestParser> parser_;
  std::vector<runtime::HeaderField> fields_;
  runtime::ResponseWriter writer_;
  std::string out_;
  Clock::time_point rd_ = kNoDeadline;
  Clock::time_point wr_ = kNoDeadline;
  std::size_t header_bytes_ = 0;
  std::size_t header_scan_ = 0;   // start of the first header line not yet counted
  std::size_t header_lines_ = 0;  // lines of the current header counted so far
  bool header_end_seen_ = false;  // the empty line ending the header was found
  std::uint64_t requests_ = 0;
  bool header_done_ = false;
  bool writing_ = false;
  bool close_after_write_ = false;
  bool client_closes_ = false;  // the last request asked for the close
  bool abandoned_ = false;
  bool stop_requested_ = false;
  bool closing_ = false;
};

// Runs the TLS handshake, then hands the stream to HTTP/1.1 or HTTP/2.
class TlsHandshake final : public Connection, public std::enable_shared_from_this<TlsHandshake> {
 public:
  TlsHandshake(Worker& worker, Slot slot, Socket socket, asio::ssl::context& ctx)
      : Connection(worker, std::move(slot)), stream_(std::move(socket), ctx) {}

  void Start() {
    peer_ = PeerAddress(stream_.next_layer());
    Duration limit = core().settings.read_timeout;
    deadline = DeadlineAfter(limit.count() > 0 ? limit : Duration(kHandshakeTime));
    stream_.async_handshake(
        asio::ssl::stream_base::server,
        [self = shared_from_this()](const ErrorCode& ec) { self->OnHandshake(ec); });
  }

  bool OnServerStop() override {
    stopped_ = true;
    Close();
    return false;
  }

  void OnDeadline() override {
    timed_out_ = true;
    Close();
  }

 private:
  void Close() {
    ErrorCode ignored;
    stream_.next_layer().close(ignored);
  }

  void OnHandshake(const ErrorCode& ec) {
    if (ec) {
      if (!stopped_ && core().settings.error_log) {
        std::string why = timed_out_ ? std::string("handshake timed out") : ec.message();
        core().settings.error_log("TLS handshake with " + peer_ + " failed: " + why);
      }
      return Close();
    }
    if (stopped_) return Close();
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &proto, &len);
    const bool h2 = len == 2 && proto[0] == 'h' && proto[1] == '2';
    if (h2) {
      StartH2Connection(worker(), std::move(slot()), std::move(stream_));
      return;
    }
    auto c =
        std::make_shared<H1Connection<TlsStream>>(worker(), std::move(slot()), std::move(stream_));
    c->Start();
  }

  TlsStream stream_;
  std::string peer_;
  bool stopped_ = false;
  bool timed_out_ = false;
};

}  // namespace

void StartPlainConnection(Worker& worker, Slot slot, Socket socket) {
  auto c = std::make_shared<H1Connection<Socket>>(worker, std::move(slot), std::move(socket));
  c->Start();
}

void StartTlsConnection(Worker& worker, Slot slot, Socket socket) {
  auto& ctx = slot.core().settings.tls->context().ssl;
  auto c = std::make_shared<TlsHandshake>(worker, std::move(slot), std::move(socket), ctx);
  c->Start();
}

}  // namespace tavrix::httpserver
