// Media types: parsing a Content-Type value, checking it against a consumes
// list, and negotiating the response format from the Accept headers.
#ifndef TAVRIX_PKG_RUNTIME_MEDIA_H_
#define TAVRIX_PKG_RUNTIME_MEDIA_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/runtime/http.h"

namespace tavrix::runtime {

struct MediaType {
  std::string type;  // "type/subtype" lower-cased ("json" alone when there is no slash)
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased
};

// Parses a Content-Type value: type and subtype lower-cased, parameters split
// off, a trailing ";" allowed. Returns the reason text on failure (nothing
// before the first ";", no slash after the first token... see media.cc), or
// nullopt on success with `*out` filled.
std::optional<std::string> ParseMediaType(std::string_view value, MediaType* out);

// True when `media_type` (as ParseMediaType gives it) is admitted by an entry
// of `allowed`: equal without regard to case, or an entry "*/*", or an entry
// "type/*" with the same type.
bool MediaTypeAllowed(std::string_view media_type, std::span<const std::string> allowed);

// Picks the response format among `offers` from every Accept header of the
// request (ranges with q weights, "*/*" and "type/*"). Returns the chosen
// offer, or an empty view when nothing is acceptable (the caller then uses
// its default). With no Accept ranges at all, the first offer.
std::string_view NegotiateContentType(const Request& r, std::span<const std::string> offers);

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_MEDIA_H_
