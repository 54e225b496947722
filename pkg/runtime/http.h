// The transport-neutral request and response that every protocol (HTTP/1.1
// over TCP, TLS or a Unix socket, and HTTP/2) hands to the request pipeline.
//
// Nothing here knows about sockets, Beast or Asio. A `Request` only views
// bytes that the connection owns; they stay valid until `ServeHTTP` returns.
// A `ResponseWriter` belongs to one connection (or stream) and is reused for
// its requests; it is touched by one thread at a time.
#ifndef TAVRIX_PKG_RUNTIME_HTTP_H_
#define TAVRIX_PKG_RUNTIME_HTTP_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::runtime {

struct RouteMatch;

// ASCII case-insensitive comparison, as header names compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

struct HeaderField {
  std::string_view name;   // as sent (HTTP/2 names arrive in lower case)
  std::string_view value;  // surrounding white space already removed
};

struct Request {
  std::string_view method;              // exactly as sent: "get" stays "get"
  std::string_view target;              // raw request-target: "/matches/%31?x=%2F"
  std::span<const HeaderField> headers;  // in arrival order
  bool has_body = false;                 // a transfer coding, or a Content-Length > 0
  std::string_view body;                 // the whole body, transfer coding removed
  RouteMatch* route = nullptr;           // attached by the router for this request

  bool IsHead() const { return method == "HEAD"; }

  // The path of the target, still percent-encoded, without query or fragment.
  // For the absolute form ("http://host/p?q") the path part, "/" when empty.
  std::string_view Path() const;

  // First and last header of that name (case-insensitive), or nullptr.
  const HeaderField* FirstHeader(std::string_view name) const;
  const HeaderField* LastHeader(std::string_view name) const;
};

// Collects one response: status, header fields in order, body bytes.
//
// As on the wire, the status line is fixed by the first `WriteHeader` (or the
// first `Write`, which implies 200); header changes after that are ignored.
class ResponseWriter {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // Replaces every field of that name (case-insensitive) by one field.
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  // The value of the first field of that name, or nullptr.
  const std::string* GetHeader(std::string_view name) const;

  // Fixes the status; later calls are ignored.
  void WriteHeader(int status);
  // Appends body bytes; fixes status 200 first if none was written.
  void Write(std::string_view data);
  // The body buffer itself, for writers that serialize in place. Fixes
  // status 200 first if none was written.
  std::string& Body();

  // Gives up on a response whose status is already fixed (for example when
  // the body writer failed): the transport drops the connection (HTTP/1.1)
  // or resets the stream (HTTP/2) instead of sending it.
  void Abandon() { abandoned_ = true; }

  // --- For the transport. ---
  bool header_written() const { return status_ != 0; }
  // The status to send: 200 when the handler wrote nothing at all.
  int status() const { return status_ == 0 ? 200 : status_; }
  bool abandoned() const { return abandoned_; }
  std::span<const Field> headers() const { return {fields_.data(), used_}; }
  std::string_view body() const { return body_; }

  // Empties the writer for the next request, keeping its buffers.
  void Reset();

 private:
  Field& NextField();

  std::vector<Field> fields_;  // the first `used_` entries are live
  std::size_t used_ = 0;
  std::string body_;
  int status_ = 0;
  bool abandoned_ = false;
};

// Anything that answers requests: the middleware chain, the router, the
// operation wrappers. Handlers are built before serving and only read
// afterwards, so `ServeHTTP` is const and may run on many threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, Request& r) const = 0;
};

using HandlerPtr = std::shared_ptr<const Handler>;

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_HTTP_H_
