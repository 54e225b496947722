#include "pkg/runtime/router.h"

#include <algorithm>

#include "pkg/runtime/path.h"

namespace tavrix::runtime {
namespace {

char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// `upper` is already upper case; `method` is compared as if upper-cased.
bool MethodIs(std::string_view upper, std::string_view method) {
  if (upper.size() != method.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (ToUpperAscii(method[i]) != upper[i]) return false;
  }
  return true;
}

bool IsParam(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Splits off the next segment of a cleaned path; `rest` starts after a "/".
std::string_view NextSegment(std::string_view* rest) {
  std::size_t slash = rest->find('/');
  std::string_view segment = rest->substr(0, slash);
  rest->remove_prefix(slash == std::string_view::npos ? rest->size() : slash + 1);
  return segment;
}

// `path` is cleaned: rooted, without empty segments. The root has none.
bool Matches(const std::vector<std::string>& segments, std::string_view path) {
  std::string_view rest = path.substr(1);
  for (const std::string& want : segments) {
    if (rest.empty()) return false;
    std::string_view got = NextSegment(&rest);
    if (!IsParam(want) && got != want) return false;
  }
  return rest.empty();
}

// A literal segment beats a parameter at the first position where two
// matching templates differ in kind.
bool MoreSpecific(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool pa = IsParam(a[i]), pb = IsParam(b[i]);
    if (pa != pb) return pb;
  }
  return false;
}

}  // namespace

void Router::Add(std::string_view method, std::string_view path_template, std::size_t route_index) {
  Entry e;
  e.method.reserve(method.size());
  for (char c : method) e.method += ToUpperAscii(c);
  while (!path_template.empty()) {
    std::size_t slash = path_template.find('/');
    std::string_view segment = path_template.substr(0, slash);
    if (!segment.empty()) e.segments.emplace_back(segment);
    path_template.remove_prefix(slash == std::string_view::npos ? path_template.size() : slash + 1);
  }
  e.route_index = route_index;
  entries_.push_back(std::move(e));
}

Router::Outcome Router::Lookup(std::string_view method, std::string_view path,
                               std::size_t* route_index, std::vector<Param>* params,
                               std::vector<std::string>* allowed) const {
  params->clear();
  allowed->clear();
  std::string scratch;
  const std::string_view clean = CleanPath(path, &scratch);

  const Entry* best = nullptr;
  for (const Entry& e : entries_) {
    if (!MethodIs(e.method, method) || !Matches(e.segments, clean)) continue;
    if (best == nullptr || MoreSpecific(e.segments, best->segments)) best = &e;
  }

  if (best != nullptr) {
    *route_index = best->route_index;
    std::string_view rest = clean.substr(1);
    for (const std::string& want : best->segments) {
      std::string_view got = NextSegment(&rest);
      if (!IsParam(want)) continue;
      Param& p = params->emplace_back();
      p.name = std::string_view(want).substr(1, want.size() - 2);
      // A malformed escape leaves the text as received; the parameter's own
      // type check then reports it.
      if (!UnescapePathSegment(got, &p.value)) p.value.assign(got);
    }
    return Outcome::kMatched;
  }

  for (const Entry& e : entries_) {
    if (MethodIs(e.method, method) || !Matches(e.segments, clean)) continue;
    if (std::find(allowed->begin(), allowed->end(), e.method) == allowed->end()) {
      allowed->push_back(e.method);
    }
  }
  return allowed->empty() ? Outcome::kNotFound : Outcome::kMethodNotAllowed;
}

}  // namespace tavrix::runtime
