/*
 * Cleans request paths by text alone and decodes single segments. CleanPath asks IsClean first and
 * hands back the caller's view when nothing needs changing; otherwise it builds the result in the
 * caller's scratch string, which must stay alive and unchanged while the view is used. Escapes
 * pass through cleaning untouched, so UnescapePathSegment belongs after the path has been split,
 * or a decoded "/" would act as a separator.
 */
#include "pkg/runtime/path.h"

#include <cstddef>

namespace tavrix::runtime {
namespace {

// True when `path` is rooted and has no empty, "." or ".." segment and no
// trailing slash (apart from the root itself).
bool IsClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  std::size_t start = 1;  // first byte of the current segment
  // Runs one step past the last byte so that the final segment is checked too.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::size_t len = i - start;
    if (len == 0) return false;
    if (path[start] == '.' && (len == 1 || (len == 2 && path[start + 1] == '.'))) return false;
    start = i + 1;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view CleanPath(std::string_view path, std::string* scratch) {
  if (IsClean(path)) return path;
  std::string& out = *scratch;
  out.clear();
  out.reserve(path.size() + 1);
  out += '/';
  const std::size_t n = path.size();
  std::size_t r = 0;
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drop the last segment; never climb above the root.
      std::size_t slash = out.rfind('/');
      // With "/a/b" the slash is at 2 and "/a" remains; with "/a" it is at 0 and the root is kept.
      out.resize(slash == 0 ? 1 : slash);
    } else {
      if (out.size() > 1) out += '/';
      while (r < n && path[r] != '/') out += path[r++];
    }
  }
  return out;
}

bool UnescapePathSegment(std::string_view segment, std::string* out) {
  out->clear();
  out->reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c != '%') {
      *out += c;
      continue;
    }
    // Both digits must exist: "%3" fails here, "%31" just fits.
    if (i + 2 >= segment.size()) return false;
    int hi = HexValue(segment[i + 1]);
    int lo = HexValue(segment[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace tavrix::runtime
