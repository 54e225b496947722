// Readers for the text forms of option values: durations, 64-bit integers,
// byte sizes and double-quoted strings.
//
// Each reader returns either the value or a short error text that the option
// parser puts after "invalid argument for flag ...". All are pure functions.
#ifndef TAVRIX_PKG_FLAGS_VALUES_H_
#define TAVRIX_PKG_FLAGS_VALUES_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::flags {

// A signed count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// The outcome of reading one value: the value, or why there is none.
template <typename T>
struct Converted {
  std::optional<T> value;  // set on success
  std::string error;       // the reason otherwise

  bool ok() const { return value.has_value(); }
  static Converted Ok(T v) { return {std::move(v), {}}; }
  static Converted Fail(std::string why) { return {std::nullopt, std::move(why)}; }
};

// A duration: an optional sign, then one or more decimal numbers, each with
// an optional fraction and a unit out of ns, us (or µs), ms, s, m, h; a lone
// "0" is accepted as well. "1.5h", "2h45m", "-1s", "300ms". The total must
// fit in a signed 64-bit count of nanoseconds.
Converted<Duration> ParseDuration(std::string_view text);

// A signed 64-bit integer: an optional "+" or "-", then decimal digits.
Converted<int64_t> ParseInt64(std::string_view text);

// A byte count with an optional unit: digits with optional "." groups, at
// most one blank, then optionally one of k m g t p (either case), an
// optional i and an optional b (either case). Units are powers of 1000 with
// or without the i ("1MiB" is 1,000,000); the product is truncated toward
// zero. Text of another shape fails with "invalid size: '<text>'".
Converted<int64_t> ParseByteSize(std::string_view text);

// Removes the double quotes around `text` and resolves its backslash
// escapes (\a \b \f \n \r \t \v \\ \" \xHH \ooo \uHHHH \UHHHHHHHH). Fails
// when `text` is not one well-formed double-quoted string.
Converted<std::string> Unquote(std::string_view text);

}  // namespace tavrix::flags

#endif  // TAVRIX_PKG_FLAGS_VALUES_H_
