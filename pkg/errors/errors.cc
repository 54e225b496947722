/*
 * Builds the error values of the API together with their message texts, and reads code and message
 * back from an Error whatever kind it holds. The constructor functions compose the message with
 * Concat and copy the name, place and value into the result, so the caller's views may end
 * afterwards. Input that is echoed through Quote is decoded as UTF-8, and bytes that are malformed
 * or not printable are escaped. Where a list of allowed values is both printed and stored, the
 * text is made first, because storing moves the list.
 */
#include "pkg/errors/errors.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace tavrix::errors {
namespace {

// Both ends are inclusive. The table included below uses this type, so the definition must come
// before the include.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "pkg/errors/non_printable_ranges.inc"

constexpr char kLowerHex[] = "0123456789abcdef";

// Printable means a letter, mark, number, punctuation mark, symbol or the
// ASCII blank; every other character is escaped when quoted.
bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const CodePointRange* end = std::end(kNonPrintableRanges);
  // Finds the first range that starts after `c`, which makes the range before it the only one that
  // can contain `c`. This needs the table sorted by `first` and free of overlaps.
  const CodePointRange* it =
      std::upper_bound(std::begin(kNonPrintableRanges), end, c,
                       [](char32_t value, const CodePointRange& r) { return value < r.first; });
  // `c` lies before the first range, and stepping back from here would leave the table.
  if (it == std::begin(kNonPrintableRanges)) return true;
  --it;
  return c > it->last;
}

// Decodes one well-formed UTF-8 sequence at the start of `s` (not empty).
// Returns its length, or 0 when the first byte does not start one: a stray
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF or
// a truncated sequence.
std::size_t DecodeUtf8(std::string_view s, char32_t* out) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // miss every range below.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t c;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    // After 0xE0 a smaller second byte would encode a value below U+0800, an overlong form; after
    // 0xED one above 0x9F would give a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    // The same limits for four bytes: below 0x90 the value would fit in three bytes, and after
    // 0xF4 anything above 0x8F would exceed U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    // Each continuation byte adds six bits. For C3 A9, `c` starts as 3 and becomes (3 << 6) | 0x29
    // = 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  *out = c;
  return len;
}

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kLowerHex[b >> 4];
  out += kLowerHex[b & 0xF];
}

// The items between brackets, `separator` between each two.
std::string Bracketed(const std::vector<std::string>& items, char separator) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  out += ']';
  return out;
}

// Concatenates any number of text pieces with one allocation.
template <typename... Pieces>
std::string Concat(const Pieces&... pieces) {
  std::string out;
  // Sums the sizes first so that the appends need no further growth. The fold has no start value,
  // so at least one piece must be passed.
  out.reserve((std::string_view(pieces).size() + ...));
  (out.append(std::string_view(pieces)), ...);
  return out;
}

// A FieldError; the message that prints `allowed` must be made before the list is moved in.
FieldError MakeFieldError(int32_t code, std::string message, std::string_view name,
                          std::string_view in, std::string_view value = {},
                          std::vector<std::string> allowed = {}) {
  FieldError e;
  e.code = code;
  e.message = std::move(message);
  e.name.assign(name);
  e.in.assign(in);
  e.value.assign(value);
  e.allowed = std::move(allowed);
  return e;
}

}  // namespace

// Completes an error that was made without a name. Required("", "query") has the message " in
// query is required", and Rename("limit") turns it into "limit in query is required". An error
// that already has a name is left alone, so a second call changes nothing.
void FieldError::Rename(std::string_view new_name) {
  if (!name.empty() || new_name.empty()) return;
  name.assign(new_name);
  message.insert(0, new_name);
}

std::optional<int32_t> Error::code() const {
  return std::visit(
      [](const auto& e) -> std::optional<int32_t> {
        // Chosen at compile time, so `e.code` is compiled only for the other kinds. A new kind
        // needs a `code` member or a branch of its own.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, PlainError>) {
          return std::nullopt;
        } else {
          return e.code;
        }
      },
      kind_);
}

const std::string& Error::message() const {
  // The explicit reference return type is needed: without it the lambda would return a copy and
  // the caller a dangling reference. The result is valid only as long as this Error keeps its
  // value.
  return std::visit([](const auto& e) -> const std::string& { return e.message; }, kind_);
}

StatusError NotFound(std::string_view path) {
  return StatusError{404, Concat("path ", path, " was not found")};
}

// The methods are joined by commas, as in "method PUT is not allowed, but [GET,HEAD] are".
MethodError MethodNotAllowed(std::string_view method, std::vector<std::string> allowed) {
  MethodError e;
  e.message = Concat("method ", method, " is not allowed, but ", Bracketed(allowed, ','), " are");
  e.allowed = std::move(allowed);
  return e;
}

FieldError InvalidContentType(std::string_view media_type, std::vector<std::string> allowed) {
  // Built in its own statement because the order in which arguments are initialised is not fixed;
  // inside the call below, the list might already have been moved away.
  std::string message = Concat("unsupported media type ", Quote(media_type), ", only ",
                               FormatList(allowed), " are allowed");
  return MakeFieldError(kUnsupportedMediaTypeCode, std::move(message), "Content-Type", "header",
                        media_type, std::move(allowed));
}

FieldError InvalidType(std::string_view name, std::string_view in, std::string_view type_name,
                       std::string_view value) {
  return MakeFieldError(
      kInvalidTypeCode,
      Concat(name, " in ", in, " must be of type ", type_name, ": ", Quote(value)), name, in,
      value);
}

FieldError Required(std::string_view name, std::string_view in) {
  return MakeFieldError(kRequiredFailCode, Concat(name, " in ", in, " is required"), name, in);
}

// The rejected value is stored in the error but not printed; the message lists only the allowed
// ones.
FieldError EnumFail(std::string_view name, std::string_view in, std::string_view value,
                    std::vector<std::string> allowed) {
  std::string message = Concat(name, " in ", in, " should be one of ", FormatList(allowed));
  return MakeFieldError(kEnumFailCode, std::move(message), name, in, value, std::move(allowed));
}

ParseFailure NewParseError(std::string_view name, std::string_view in, std::string_view text,
                           std::string_view reason) {
  ParseFailure e;
  e.message = Concat("parsing ", name, " ", in, " from ", Quote(text), " failed, because ", reason);
  e.name.assign(name);
  e.in.assign(in);
  e.value.assign(text);
  e.reason.assign(reason);
  return e;
}

ErrorList CompositeValidationError(std::vector<Error> errors) {
  ErrorList e;
  e.errors = std::move(errors);
  return e;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t c;
    std::size_t width = DecodeUtf8(text, &c);
    // Escapes a single byte and tries again at the next one, so one bad byte does not swallow the
    // valid text after it: E2 28 becomes \xe2 followed by an open parenthesis.
    if (width == 0) {
      AppendHexByte(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    std::string_view bytes = text.substr(0, width);
    text.remove_prefix(width);
    // Must come before the printable check, which would let both characters through without a
    // backslash.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (IsPrintable(c)) {
      out.append(bytes);
      continue;
    }
    switch (c) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHexByte(out, static_cast<unsigned char>(c));
        } else {
          const bool wide = c > 0xFFFF;
          out += wide ? "\\U" : "\\u";
          for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) {
            out += kLowerHex[(c >> shift) & 0xF];
          }
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatList(const std::vector<std::string>& items) { return Bracketed(items, ' '); }

}  // namespace tavrix::errors
