// Value types of the wire records: optional scalars and lists, absent or
// present. Present-but-empty lists differ from absent ones on the wire
// ("[]" against "null").
#ifndef TAVRIX_PKG_JSON_TYPES_H_
#define TAVRIX_PKG_JSON_TYPES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

namespace runtime {
class FormatRegistry;  // named string formats; records receive it and ignore it
}  // namespace runtime

using OptionalInt = std::optional<int64_t>;
using OptionalNumber = std::optional<double>;
using OptionalString = std::optional<std::string>;

// A list that may be absent, of entries that may be absent.
template <typename T>
using OptionalList = std::optional<std::vector<std::optional<T>>>;

// "points" and "tiled": a list that may be absent of rows that may be absent.
using NumberGrid = std::optional<std::vector<std::optional<std::vector<double>>>>;

}  // namespace tavrix

#endif  // TAVRIX_PKG_JSON_TYPES_H_
