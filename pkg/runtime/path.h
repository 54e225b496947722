// Lexical path cleaning and percent-decoding of path segments, as routing
// needs them.
#ifndef TAVRIX_PKG_RUNTIME_PATH_H_
#define TAVRIX_PKG_RUNTIME_PATH_H_

#include <string>
#include <string_view>

namespace tavrix::runtime {

// Cleans a request path lexically: repeated slashes collapse, "." and ".."
// segments are resolved (never above the root), a trailing slash is dropped;
// the result always starts with "/". Percent escapes are left as they are.
// Returns `path` itself when it is already clean (no copy), otherwise a view
// of `*scratch`, which receives the cleaned text.
std::string_view CleanPath(std::string_view path, std::string* scratch);

// Percent-decodes one path segment into `*out` ("+" stays "+"). Returns false
// on a malformed escape ("%" not followed by two hex digits).
bool UnescapePathSegment(std::string_view segment, std::string* out);

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_PATH_H_
