// Matching of a request method and path against path templates such as
// "/matches/{id}/action". Built once before serving; lookups are read-only
// and may run on many threads at once.
#ifndef TAVRIX_PKG_RUNTIME_ROUTER_H_
#define TAVRIX_PKG_RUNTIME_ROUTER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::runtime {

class Router {
 public:
  // One path parameter of a match: its template name and decoded text.
  struct Param {
    std::string_view name;  // points into the router's own template storage
    std::string value;      // percent-decoded
  };

  enum class Outcome { kMatched, kMethodNotAllowed, kNotFound };

  // Adds a route: `method` (upper case), `path_template` and the caller's
  // index for it. Literal segments must match exactly (case included); a
  // segment "{name}" matches one non-empty segment.
  void Add(std::string_view method, std::string_view path_template, std::size_t route_index);

  // Looks up `method` (upper-cased here, so "get" routes like "GET") and
  // `path` (the raw, percent-encoded request path, cleaned here).
  //  - kMatched: `*route_index` and `*params` (in template order) are set.
  //  - kMethodNotAllowed: `*allowed` holds the other methods whose routes
  //    match the path, in the order they were added.
  //  - kNotFound: nothing matches under any method.
  // `params` and `allowed` are cleared first.
  Outcome Lookup(std::string_view method, std::string_view path, std::size_t* route_index,
                 std::vector<Param>* params, std::vector<std::string>* allowed) const;

 private:
  struct Entry {
    std::string method;
    std::vector<std::string> segments;  // "{id}" kept with braces
    std::size_t route_index;
  };
  std::vector<Entry> entries_;
};

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_ROUTER_H_
