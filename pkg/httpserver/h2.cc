// HTTP/2 connections over TLS: nghttp2 frames the streams, and each complete
// request goes through the same handler as HTTP/1.1.
#include <nghttp2/nghttp2.h>

#include <boost/asio/write.hpp>
#include <charconv>
#include <map>

#include "pkg/httpserver/internal.h"

namespace tavrix::httpserver {

namespace {

// Size of the one input buffer a connection keeps. OnRead hands a whole read to nghttp2 before the
// next read starts, so it never has to grow.
constexpr std::size_t kReadBuffer = 8 * 1024;
// A soft limit: Flush tests it after appending, so a batch can exceed it by the last piece nghttp2
// returned.
constexpr std::size_t kMaxWriteBatch = 64 * 1024;
constexpr uint32_t kMaxConcurrentStreams = 100;
// The receive window of each stream and of the connection. The request,
// body included, must arrive within the read timeout, and the 64 KB default
// would hold an upload to one window per round trip. Received DATA is taken
// at once and bounded by kMaxBodyBytes, so a wider window costs no memory.
constexpr int32_t kWindow = 1 << 20;
// How long a stream reset for missing its deadline may take to go out
// before the whole connection is closed: a peer that reads nothing keeps
// the reset from being sent.
constexpr auto kResetGrace = std::chrono::seconds(1);

// HTTP/2 does not allow the connection-level fields in a response. Content-Length is dropped as
// well because Submit adds its own from the real body size.
bool IsConnectionSpecific(std::string_view name) {
  return runtime::EqualsIgnoreCase(name, "Connection") ||
         runtime::EqualsIgnoreCase(name, "Keep-Alive") ||
         runtime::EqualsIgnoreCase(name, "Transfer-Encoding") ||
         runtime::EqualsIgnoreCase(name, "Upgrade") ||
         runtime::EqualsIgnoreCase(name, "Proxy-Connection") ||
         runtime::EqualsIgnoreCase(name, "Content-Length");
}

// Only borrows the bytes. Without the no-copy flags nghttp2 copies them when the response is
// submitted, so they must live until that call returns.
nghttp2_nv MakeNv(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

// Wraps one nghttp2 session. Bytes from OnRead go into the session, whose callbacks build up
// Stream objects and run the handler; responses are only queued there, and Flush turns the queue
// into socket writes. At most one read and one write are outstanding, and their handlers hold a
// shared pointer that keeps the connection alive.
class H2Connection final : public Connection, public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(Worker& worker, Slot slot, TlsStream stream)
      : Connection(worker, std::move(slot)), stream_(std::move(stream)) {}

  // The body runs before the members are destroyed, so the Stream objects the session points to
  // still exist while it is deleted.
  ~H2Connection() override {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  // Needs an object already owned by a shared_ptr, since Flush and DoRead call shared_from_this;
  // the constructor could not do this work.
  void Start() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, OnDataChunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, OnFrameRecv);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, OnStreamClose);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // These options bound what a peer can make the session hold or do: settings entries per frame,
    // queued acknowledgements, CONTINUATION frames, and resets, which get a burst of 1000 refilled
    // at 33 a second.
    nghttp2_option_set_max_settings(opt, 32);
    nghttp2_option_set_max_outbound_ack(opt, 1000);
    nghttp2_option_set_stream_reset_rate_limit(opt, 1000, 33);
    nghttp2_option_set_max_continuations(opt, 8);
    nghttp2_option_set_no_closed_streams(opt, 1);
    // Passing this as user data is what lets Self recover the connection in the static callbacks.
    // The session keeps its own copy of the callbacks and options, so both are deleted right
    // after.
    int rv = nghttp2_session_server_new2(&session_, cbs, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) return Close();

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, core().header_limit},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // Stream 0 stands for the connection. The initial window setting covers streams only, so the
    // shared window has to be raised separately.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kWindow);
    read_buffer_ = std::make_unique<uint8_t[]>(kReadBuffer);
    BecomeIdle();
    Flush();
    DoRead();
  }

  // GOAWAY lets the open streams finish. The result says whether there are any left to wait for.
  bool OnServerStop() override {
    if (session_ == nullptr || closed_) return false;
    SendGoaway(NGHTTP2_NO_ERROR);
    Flush();
    return !streams_.empty();
  }

  // Some deadline may have passed: the idle limit when no stream is open,
  // else those of the streams. `deadline` can be earlier than any of them
  // (it is only ever lowered between sweeps), so this also recomputes it.
  void OnDeadline() override {
    if (session_ == nullptr || closed_) return;
    const Clock::time_point now = Clock::now();
    if (streams_.empty()) {
      if (idle_by_ <= now) return Close();
      deadline = idle_by_;
      return;
    }
    Clock::time_point next = kNoDeadline;
    bool reset = false;
    for (auto& [id, s] : streams_) {
      const Clock::time_point due = s->Due();
      if (due > now) {
        next = std::min(next, due);
        continue;
      }
      // A second miss. The first one queues a reset and grants a second: a stream found late at
      // 10.2 s gets until 11.2 s. If the reset goes out, OnStreamClose removes the stream; if not,
      // the next sweep after that ends the connection.
      if (s->reset) return Close();
      s->reset = true;
      s->reset_by = now + kResetGrace;
      next = std::min(next, s->reset_by);
      // Only queues the frame. The stream leaves streams_ when Flush sends it, so the loop's
      // iterator stays valid.
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      reset = true;
    }
    // Stored before Flush, which may close the last stream and have BecomeIdle set a deadline of
    // its own.
    deadline = next;
    if (reset) Flush();
  }

 private:
  // One request with its response. Owned by streams_ through a unique_ptr, so its address is
  // fixed: nghttp2 holds a raw pointer to it, and views and pending point into its strings and
  // writer.
  struct Stream {
    int32_t id = 0;
    std::string method, path, authority;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<runtime::HeaderField> views;
    std::string body;
    std::size_t header_bytes = 0;
    // Stays -1 when the field is absent or is not entirely a number.
    int64_t content_length = -1;
    bool headers_too_large = false;
    bool body_too_large = false;
    bool responded = false;
    runtime::ResponseWriter writer;
    std::string_view pending;  // response body bytes not yet framed
    // The request must be read by `read_by` (set at its first HEADERS) and
    // the stream done by `write_by` (set at the end of its headers); frames
    // that belong to no request never move either.
    Clock::time_point read_by = kNoDeadline;
    Clock::time_point write_by = kNoDeadline;
    Clock::time_point reset_by = kNoDeadline;
    bool request_done = false;  // END_STREAM received
    bool reset = false;         // reset for missing its deadline

    // Once the request is complete its read deadline no longer counts, only the write deadline.
    // After a reset both give way to the grace period.
    Clock::time_point Due() const {
      if (reset) return reset_by;
      return std::min(request_done ? kNoDeadline : read_by, write_by);
    }
  };

  static H2Connection& Self(void* user_data) { return *static_cast<H2Connection*>(user_data); }

  Stream* Find(int32_t id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, id));
  }

  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* ud) {
    // Trailers also come as HEADERS but in another category; they belong to the Stream that
    // already exists.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    H2Connection& c = Self(ud);
    auto s = std::make_unique<Stream>();
    s->id = frame->hd.stream_id;
    s->read_by = DeadlineAfter(c.core().settings.read_timeout);
    c.deadline = std::min(c.deadline, s->read_by);
    // Moving the unique_ptr into the map does not move the object, so this pointer holds until
    // OnStreamClose erases the entry.
    nghttp2_session_set_stream_user_data(session, s->id, s.get());
    c.streams_.emplace(s->id, std::move(s));
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* ud) {
    H2Connection& c = Self(ud);
    Stream* s = c.Find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    // The 32 is the per-field overhead HTTP/2 uses when measuring a header list, matching the
    // limit announced in Start. ":method" with "GET" counts 7 + 3 + 32 = 42.
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > c.core().header_limit) {
      s->headers_too_large = true;
      return 0;  // keep decoding so the compression state stays in step
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      s->method = v;
    } else if (n == ":path") {
      s->path = v;
    } else if (n == ":authority") {
      s->authority = v;
    } else if (!n.empty() && n.front() == ':') {
      // :scheme and the like carry nothing the handler needs
    } else {
      if (n == "content-length") {
        int64_t len = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), len);
        if (ec == std::errc() && end == v.data() + v.size()) s->content_length = len;
      }
      s->fields.emplace_back(n, v);
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                         size_t len, void* ud) {
    H2Connection& c = Self(ud);
    Stream* s = c.Find(stream_id);
    if (s == nullptr || s->responded) return 0;
    // The bound holds for all the streams of a connection together.
    const auto limit = static_cast<std::size_t>(kMaxBodyBytes);
    if (s->body.size() + len > limit || c.buffered_ + len > limit) {
      s->body_too_large = true;
      // Must come before the body is emptied, while its size is still known. OnStreamClose later
      // subtracts the size again, which is then zero.
      c.buffered_ -= s->body.size();
      std::string().swap(s->body);
      c.Refuse(*s, 413);
      return 0;
    }
    s->body.append(reinterpret_cast<const char*>(data), len);
    c.buffered_ += len;
    return 0;
  }

  // Runs once a frame is complete. An oversized header is refused here, without waiting for the
  // body; otherwise the request is dispatched at END_STREAM.
  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* ud) {
    H2Connection& c = Self(ud);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream* s = c.Find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      s->write_by = DeadlineAfter(c.core().settings.write_timeout);
      c.deadline = std::min(c.deadline, s->write_by);
    }
    const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    // Recorded even for a stream already answered, so that Due stops applying the read deadline to
    // it.
    if (end) s->request_done = true;
    if (s->responded) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && s->headers_too_large) {
      c.Refuse(*s, 431);
      return 0;
    }
    if (end) c.Dispatch(*s);
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t, void* ud) {
    H2Connection& c = Self(ud);
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    // A served request's body stays counted until its stream closes, so slow responses also use up
    // the connection's shared body limit.
    c.buffered_ -= it->second->body.size();
    c.streams_.erase(it);
    if (c.streams_.empty()) c.BecomeIdle();
    return 0;
  }

  // Called while Flush collects output, as flow control permits. With 16384 bytes offered each
  // time, a 40000-byte body goes out as 16384, 16384 and 7232, the last one carrying the end flag.
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                          uint32_t* data_flags, nghttp2_data_source* source, void*) {
    auto* s = static_cast<Stream*>(source->ptr);
    std::size_t n = std::min(length, s->pending.size());
    std::memcpy(buf, s->pending.data(), n);
    s->pending.remove_prefix(n);
    if (s->pending.empty()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // Runs the handler synchronously inside the session's receive call, so the other streams of the
  // connection wait for it.
  void Dispatch(Stream& s) {
    s.responded = true;
    s.views.clear();
    bool has_host = false;
    // A plain comparison is enough because HTTP/2 field names arrive in lower case. The authority
    // fills in for a missing host field.
    for (const auto& f : s.fields) has_host = has_host || f.first == "host";
    if (!has_host && !s.authority.empty()) s.views.push_back({"Host", s.authority});
    for (const auto& f : s.fields) s.views.push_back({f.first, f.second});
    runtime::Request r;
    r.method = s.method;
    r.target = s.path;
    r.headers = s.views;
    r.has_body = s.content_length > 0;
    r.body = s.body;
    core().settings.handler->ServeHTTP(s.writer, r);
    // Nothing has been submitted yet, so the client sees a reset stream instead of a partial
    // answer, and the other streams carry on.
    if (s.writer.abandoned()) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    Submit(s, r.IsHead());
    if (!core().settings.keep_alive) SendGoaway(NGHTTP2_NO_ERROR);
  }

  // Builds the answer with the stream's own writer and sends it through Submit like any other.
  // Setting responded makes OnDataChunk drop whatever body data still arrives.
  void Refuse(Stream& s, int status) {
    s.responded = true;
    s.writer.Reset();
    s.writer.SetHeader("Content-Type", "text/plain; charset=utf-8");
    s.writer.WriteHeader(status);
    s.writer.Write(std::to_string(status));
    s.writer.Write(" ");
    s.writer.Write(StatusText(status));
    Submit(s, false);
  }

  void Submit(Stream& s, bool head) {
    const int status = s.writer.status();
    // Relies on a three-digit status: to_chars gets room for exactly three characters and writes
    // no terminator.
    char status_text[4];
    std::to_chars(status_text, status_text + 3, status);
    nva_.clear();
    names_.clear();
    nva_.push_back(MakeNv(":status", std::string_view(status_text, 3)));
    bool has_date = false;
    const auto headers = s.writer.headers();
    // Required, not just faster: nva_ points into these strings, and a reallocation would move
    // short ones, whose characters lie inside the string object.
    names_.reserve(headers.size());
    for (const auto& f : headers) {
      if (IsConnectionSpecific(f.name)) continue;
      std::string lower(f.name);
      for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      has_date = has_date || lower == "date";
      names_.push_back(std::move(lower));
      nva_.push_back(MakeNv(names_.back(), f.value));
    }
    // "Date: <value>\r\n" from the worker's cache.
    std::string_view date(worker().date_line, worker().date_len);
    // Strips the 6 characters of "Date: " and the final 2, so a 37-byte line gives 29 characters.
    // The size test also keeps the subtraction from wrapping when the cache is empty.
    if (!has_date && date.size() > 8)
      nva_.push_back(MakeNv("date", date.substr(6, date.size() - 8)));
    const bool body = StatusAllowsBody(status);
    // Declared outside the if because nva_ points into it until the submit call. A HEAD response
    // still announces the length, though no body follows.
    std::string length = std::to_string(s.writer.body().size());
    if (body) nva_.push_back(MakeNv("content-length", length));
    nghttp2_data_provider provider;
    provider.source.ptr = &s;
    provider.read_callback = ReadBody;
    const bool send_body = body && !head && !s.writer.body().empty();
    s.pending = send_body ? s.writer.body() : std::string_view();
    // Without a provider nghttp2 ends the stream on the response headers. With one, pending refers
    // to the writer's body, which must stay unchanged until the stream closes.
    int rv = nghttp2_submit_response(session_, s.id, nva_.data(), nva_.size(),
                                     send_body ? &provider : nullptr);
    if (rv != 0) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
    }
  }

  void SendGoaway(uint32_t code) {
    if (goaway_sent_) return;
    goaway_sent_ = true;
    // Naming the last stream processed tells the client which later requests it may send again
    // elsewhere.
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_), code, nullptr, 0);
  }

  // No stream is open: the idle limit runs from now.
  void BecomeIdle() {
    idle_by_ = DeadlineAfter(core().idle_timeout);
    deadline = idle_by_;
  }

  void DoRead() {
    reading_ = true;
    stream_.async_read_some(
        asio::buffer(read_buffer_.get(), kReadBuffer),
        [self = shared_from_this()](const ErrorCode& ec, std::size_t n) { self->OnRead(ec, n); });
  }

  // The receive call runs the callbacks, and with them the handler, before it returns; Flush then
  // sends what they queued. Either step can close the connection, hence the check before reading
  // on.
  void OnRead(const ErrorCode& ec, std::size_t n) {
    reading_ = false;
    if (ec || closed_) return Close();
    ssize_t rv = nghttp2_session_mem_recv(session_, read_buffer_.get(), n);
    if (rv < 0) return Close();
    Flush();
    if (closed_) return;
    if (nghttp2_session_want_read(session_) != 0) DoRead();
  }

  // Returns at once during a write, because out_ must not change under it; the write's completion
  // calls Flush again, so queued frames are not lost. Collecting output can close streams and so
  // shrink streams_.
  void Flush() {
    if (writing_ || closed_) return;
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t len = nghttp2_session_mem_send(session_, &data);
      if (len < 0) return Close();
      if (len == 0) break;
      // Copied because the pointer is valid only until the next call on the session.
      out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
      if (out_.size() >= kMaxWriteBatch) break;
    }
    if (out_.empty()) {
      // Neither side has anything left to do, as after a GOAWAY once the last stream is gone, so
      // the connection ends here.
      if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
        Close();
      }
      return;
    }
    writing_ = true;
    asio::async_write(stream_, asio::buffer(out_),
                      [self = shared_from_this()](const ErrorCode& ec, std::size_t) {
                        self->writing_ = false;
                        self->out_.clear();
                        if (ec) return self->Close();
                        self->Flush();
                      });
  }

  // Closing the socket makes pending operations complete with an error, and their handlers then
  // release the connection. Repeated calls do nothing.
  void Close() {
    if (closed_) return;
    closed_ = true;
    ErrorCode ignored;
    stream_.next_layer().close(ignored);
  }

  TlsStream stream_;
  nghttp2_session* session_ = nullptr;
  std::unique_ptr<uint8_t[]> read_buffer_;
  std::string out_;
  std::map<int32_t, std::unique_ptr<Stream>> streams_;
  std::size_t buffered_ = 0;  // request body bytes held by all streams
  // Kept apart from deadline, which streams may lower; it has meaning only while no stream is
  // open.
  Clock::time_point idle_by_ = kNoDeadline;
  // Scratch space that Submit refills for each response, kept here to reuse its memory. Its
  // pointers mean nothing after that call.
  std::vector<nghttp2_nv> nva_;
  std::vector<std::string> names_;
  bool reading_ = false;
  bool writing_ = false;
  bool goaway_sent_ = false;
  bool closed_ = false;
};

}  // namespace

void StartH2Connection(Worker& worker, Slot slot, TlsStream stream) {
  auto c = std::make_shared<H2Connection>(worker, std::move(slot), std::move(stream));
  // From here the pending read and write handlers hold the references that keep the connection
  // alive.
  c->Start();
}

}  // namespace tavrix::httpserver
