// Fuzzes the whole request pipeline with raw HTTP/1.1 bytes, in memory.
//
// Input: the bytes a client sends on one connection, possibly several
// pipelined requests. They go through Beast's request parser the way the
// HTTP/1.1 connections feed it (header checked first, then the body; 100
// Continue; Transfer-Encoding without chunked refused), each request is
// turned into a runtime::Request and served by the real handler chain made
// by configureAPI (cross-origin middleware, document endpoints, router,
// binders, handlers, error renderer), and the ResponseWriter is serialized
// as the connection would. The loop ends with the input, at a request whose
// answer closes the connection, or after kMaxRequests.
//
// Besides the sanitizers, the target checks for every answer of the handler
// chain that the status is a final one other than 500 and 501, that header
// names are tokens and values hold no CR, LF or NUL, that the cross-origin
// header is present, that a 405 names the allowed methods, that an error
// answer to HEAD has no body, that a JSON body parses as JSON, that an error
// body has exactly "code" and "message" with the status derived from the
// code, that serving the same request again with a fresh writer gives the
// same answer, and that the serialized answer reads back through Beast's
// response parser with the same status and body.
//
// With TAVRIX_FUZZ_PRINT set in the environment, the answers are written to
// standard output (fuzz_pipeline -runs=1 INPUT shows them for one input).
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "local/restapi/configure_tavrix.h"
#include "local/restapi/embedded_spec.h"
#include "local/restapi/operations/tavrix_api.h"
#include "pkg/runtime/document.h"
#include "pkg/runtime/http.h"

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

using tavrix::runtime::EqualsIgnoreCase;
using tavrix::runtime::HeaderField;
using tavrix::runtime::Request;
using tavrix::runtime::ResponseWriter;

// The token the service is configured with; the seeds and the dictionary use it.
constexpr char kToken[] = "fuzz-token";
// Small enough that inputs of a few kilobytes can exceed it.
constexpr std::uint32_t kHeaderLimit = 4096;
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;
constexpr int kMaxRequests = 64;

struct Service {
  tavrix::runtime::Document document;
  std::unique_ptr<tavrix::operations::TavrixAPI> api;
  tavrix::runtime::HandlerPtr handler;
};

const Service& TheService() {
  static const Service* service = [] {
    auto* s = new Service();
    std::optional<std::string> err = tavrix::runtime::LoadDocument(
        tavrix::restapi::SwaggerJSON, tavrix::restapi::FlatSwaggerJSON, &s->document);
    if (err) {
      std::fprintf(stderr, "cannot load the API document: %s\n", err->c_str());
      std::abort();
    }
    setenv("TAVRIX30_TOKEN", kToken, 1);
    s->api = tavrix::operations::NewTavrixAPI(s->document);
    s->handler = tavrix::restapi::configureAPI(*s->api);
    unsetenv("TAVRIX30_TOKEN");
    return s;
  }();
  return *service;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool StatusAllowsBody(int status) { return !(status < 200 || status == 204 || status == 304); }

// The checks on one answer of the handler chain.
void CheckAnswer(const ResponseWriter& w, const Request& r) {
  FUZZ_CHECK(!w.abandoned());
  const int status = w.status();
  FUZZ_CHECK(status >= 200 && status <= 599);
  FUZZ_CHECK(status != 500 && status != 501);
  bool cors = false, allow = false;
  const std::string* content_type = nullptr;
  for (const ResponseWriter::Field& f : w.headers()) {
    FUZZ_CHECK(IsToken(f.name));
    FUZZ_CHECK(f.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    if (EqualsIgnoreCase(f.name, "Access-Control-Allow-Origin")) cors = f.value == "*";
    if (EqualsIgnoreCase(f.name, "Allow")) allow = !f.value.empty();
    if (EqualsIgnoreCase(f.name, "Content-Type") && content_type == nullptr) {
      content_type = &f.value;
    }
  }
  FUZZ_CHECK(cors);
  if (status == 405) FUZZ_CHECK(allow);
  // Error answers to HEAD carry no body. (The document endpoints answer
  // every method with their body; the transport leaves it out for HEAD.)
  if (r.IsHead() && status >= 400) FUZZ_CHECK(w.body().empty());
  const bool json = content_type != nullptr && content_type->starts_with("application/json");
  if (!json || w.body().empty()) return;
  boost::system::error_code ec;
  const boost::json::value body =
      boost::json::parse(boost::json::string_view(w.body().data(), w.body().size()), ec);
  FUZZ_CHECK(!ec);
  // An error body: {"code":...,"message":...}, compact, HTML characters
  // escaped, the status derived from the code.
  const boost::json::object* object = body.if_object();
  if (status >= 400 && object != nullptr && object->contains("code")) {
    FUZZ_CHECK(object->size() == 2);
    FUZZ_CHECK(w.body().starts_with("{\"code\":"));
    FUZZ_CHECK(object->at("code").is_int64() && object->at("message").is_string());
    const int64_t code = object->at("code").as_int64();
    FUZZ_CHECK(code < 600 ? code == status : status == 422);
    FUZZ_CHECK(w.body().find_first_of("<>&\n") == std::string_view::npos);
  }
}

bool SameAnswer(const ResponseWriter& a, const ResponseWriter& b) {
  if (a.status() != b.status() || a.body() != b.body()) return false;
  if (a.headers().size() != b.headers().size()) return false;
  for (std::size_t i = 0; i < a.headers().size(); ++i) {
    if (a.headers()[i].name != b.headers()[i].name) return false;
    if (a.headers()[i].value != b.headers()[i].value) return false;
  }
  return true;
}

void AppendStatusLine(std::string& out, int status) {
  out += "HTTP/1.1 " + std::to_string(status) + " ";
  beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
}

// The answer as the connection writes it: framing fields are its own.
std::string Serialize(const ResponseWriter& w, bool head, bool keep, bool http10) {
  std::string out;
  const int status = w.status();
  AppendStatusLine(out, status);
  for (const ResponseWriter::Field& f : w.headers()) {
    if (EqualsIgnoreCase(f.name, "Content-Length") || EqualsIgnoreCase(f.name, "Connection") ||
        EqualsIgnoreCase(f.name, "Transfer-Encoding")) {
      continue;
    }
    out += f.name + ": " + f.value + "\r\n";
  }
  const bool body = StatusAllowsBody(status);
  if (body) out += "Content-Length: " + std::to_string(w.body().size()) + "\r\n";
  if (!keep) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  if (body && !head) out += w.body();
  return out;
}

// Reads a serialized answer back; it must be exactly one whole response.
void CheckWire(std::string_view wire, const ResponseWriter& w, bool head) {
  http::response_parser<http::string_body> p;
  p.skip(head);
  p.body_limit(kBodyLimit);
  beast::error_code ec;
  std::size_t used = 0;
  while (used < wire.size() && !p.is_done()) {
    std::size_t n = p.put(net::const_buffer(wire.data() + used, wire.size() - used), ec);
    FUZZ_CHECK(!ec);
    if (n == 0) break;
    used += n;
  }
  FUZZ_CHECK(p.is_done());
  FUZZ_CHECK(used == wire.size());
  FUZZ_CHECK(p.get().result_int() == static_cast<unsigned>(w.status()));
  FUZZ_CHECK(p.get().version() == 11);
  if (!head && StatusAllowsBody(w.status())) FUZZ_CHECK(p.get().body() == w.body());
}

// One connection's worth of input; returns the bytes written back.
class Connection {
 public:
  explicit Connection(const Service& service) : service_(service) {}

  std::string Serve(std::string_view in) {
    for (int n = 0; n < kMaxRequests && !closed_ && !in.empty(); ++n) {
      if (!ServeOne(&in)) break;
    }
    return std::move(out_);
  }

 private:
  // Serves the request at the start of `*in`; false when the input ends
  // inside it or the connection closes.
  bool ServeOne(std::string_view* in) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    parser.eager(false);
    bool header_done = false;
    std::size_t header_bytes = 0;
    for (;;) {
      beast::error_code ec;
      const std::size_t used = parser.put(net::const_buffer(in->data(), in->size()), ec);
      in->remove_prefix(used);
      if (!header_done) header_bytes += used;
      if (ec == http::error::need_more) {
        if (!header_done && header_bytes + in->size() > kHeaderLimit) return Refuse(431);
        return false;  // the client has sent no more
      }
      if (ec) {
        return Refuse(ec == http::error::header_limit ? 431
                      : ec == http::error::body_limit ? 413
                                                      : 400);
      }
      if (!header_done) {
        if (!parser.is_header_done()) return false;
        header_done = true;
        if (header_bytes > kHeaderLimit) return Refuse(431);
        auto& req = parser.get();
        if (req.count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
          return Refuse(501);
        }
        parser.eager(true);
        if (!parser.is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
          out_ += "HTTP/1.1 100 Continue\r\n\r\n";
        }
      }
      if (parser.is_done()) return Respond(parser);
      if (used == 0 && in->empty()) return false;
    }
  }

  bool Respond(http::request_parser<http::string_body>& parser) {
    auto& req = parser.get();
    std::vector<HeaderField> fields;
    for (const auto& f : req) fields.push_back({f.name_string(), f.value()});
    Request r;
    r.method = req.method_string();
    r.target = req.target();
    r.headers = fields;
    const auto length = parser.content_length();
    r.has_body = req.count(http::field::transfer_encoding) > 0 || (length && *length > 0);
    r.body = req.body();
    const bool head = req.method() == http::verb::head;
    const bool keep = req.keep_alive();
    const bool http10 = req.version() < 11;

    Request again = r;  // before the router attaches its match to `r`

    // The writer is reused across requests, as a connection does.
    writer_.Reset();
    service_.handler->ServeHTTP(writer_, r);
    CheckAnswer(writer_, r);
    ResponseWriter fresh;
    service_.handler->ServeHTTP(fresh, again);
    FUZZ_CHECK(SameAnswer(writer_, fresh));

    const std::string wire = Serialize(writer_, head, keep, http10);
    CheckWire(wire, writer_, head);
    out_ += wire;
    if (!keep) closed_ = true;
    return !closed_;
  }

  bool Refuse(int status) {
    AppendStatusLine(out_, status);
    out_ += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    closed_ = true;
    return false;
  }

  const Service& service_;
  ResponseWriter writer_;
  std::string out_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)TheService();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Connection connection(TheService());
  const std::string out = connection.Serve(input);
  // Every answer starts with a status line.
  FUZZ_CHECK(out.empty() || out.starts_with("HTTP/1.1 "));
  // For looking at what the server answered to one input.
  static const bool print = std::getenv("TAVRIX_FUZZ_PRINT") != nullptr;
  if (print) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
