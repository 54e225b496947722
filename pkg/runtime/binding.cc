/*
 * Turns header and parameter text into typed values; BindInt64 adds the error value to what
 * ParseInt64 decides.
 */
#include "pkg/runtime/binding.h"

#include <charconv>

namespace tavrix::runtime {

std::optional<std::string> BindLastHeader(const Request& r, std::string_view name) {
  const HeaderField* h = r.LastHeader(name);
  if (h == nullptr || h->value.empty()) return std::nullopt;
  return std::string(h->value);
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  // from_chars takes "-" but not "+", and must not see a second sign.
  std::string_view digits = text;
  // Only one sign is dropped, so "+-5" leaves "-5" and fails the digit check, while a lone "-"
  // leaves nothing.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // `text` is not empty here, because `digits` is not. "+7" is read as "7", "-7" as it stands.
  std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The form is already checked, so what fails here is the range, as with 9223372036854775808.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

errors::MaybeError BindInt64(std::string_view name, std::string_view in, std::string_view raw,
                             int64_t* out) {
  std::optional<int64_t> value = ParseInt64(raw);
  if (!value) return errors::InvalidType(name, in, "int64", raw);
  *out = *value;
  return std::nullopt;
}

}  // namespace tavrix::runtime
