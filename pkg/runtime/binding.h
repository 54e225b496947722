// Conversions that parameter binders share.
#ifndef TAVRIX_PKG_RUNTIME_BINDING_H_
#define TAVRIX_PKG_RUNTIME_BINDING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/runtime/http.h"

namespace tavrix::runtime {

// The value of the last header called `name` (any letter case), or absent
// when there is none or that value is empty.
std::optional<std::string> BindLastHeader(const Request& r, std::string_view name);

// A base-10 signed 64-bit integer: an optional "+" or "-", then one or more
// decimal digits (leading zeros allowed) and nothing else. Absent when the
// text is not of that form or lies outside the 64-bit range.
std::optional<int64_t> ParseInt64(std::string_view text);

// Converts `raw`, the text of the parameter `name` found in `in` ("path"),
// with ParseInt64 into `*out`. Text of another form gives the 601 failure of
// type "int64" and leaves `*out` unchanged.
errors::MaybeError BindInt64(std::string_view name, std::string_view in, std::string_view raw,
                             int64_t* out);

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_BINDING_H_
