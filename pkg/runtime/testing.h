// In-process requests for tests: builds a `Request` from owned strings, runs
// a handler on it and returns what the handler wrote. No sockets.
#ifndef TAVRIX_PKG_RUNTIME_TESTING_H_
#define TAVRIX_PKG_RUNTIME_TESTING_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/runtime/http.h"

namespace tavrix::runtime::testing {

struct TestRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = {};
  // A transfer coding or a Content-Length > 0; by default: the body is not empty.
  std::optional<bool> has_body = std::nullopt;
};

struct TestResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool abandoned = false;

  // The value of the only header of that name (case-insensitive), nullopt
  // when there is none; "<repeated>" when there are several.
  std::optional<std::string> Header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [n, v] : headers) {
      if (!EqualsIgnoreCase(n, name)) continue;
      if (found) return std::string("<repeated>");
      found = v;
    }
    return found;
  }
};

inline TestResponse Serve(const Handler& handler, const TestRequest& t) {
  std::vector<HeaderField> fields;
  fields.reserve(t.headers.size());
  for (const auto& [name, value] : t.headers) fields.push_back({name, value});
  Request r;
  r.method = t.method;
  r.target = t.target;
  r.headers = fields;
  r.has_body = t.has_body.value_or(!t.body.empty());
  r.body = t.body;
  ResponseWriter w;
  handler.ServeHTTP(w, r);
  TestResponse out;
  out.status = w.status();
  for (const ResponseWriter::Field& f : w.headers()) out.headers.emplace_back(f.name, f.value);
  out.body = std::string(w.body());
  out.abandoned = w.abandoned();
  return out;
}

}  // namespace tavrix::runtime::testing

#endif  // TAVRIX_PKG_RUNTIME_TESTING_H_
