#include "pkg/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "pkg/json/utf8.h"

namespace tavrix::json {

namespace {

// What a byte needs inside a string: 0 copied as is, 1 escaped, 2 the start
// of a multi-byte sequence (checked), 3 escaped only in HTML mode.
struct ByteClasses {
  unsigned char cls[256];
  constexpr ByteClasses() : cls() {
    for (int i = 0; i < 0x20; ++i) cls[i] = 1;
    cls[static_cast<unsigned char>('"')] = 1;
    cls[static_cast<unsigned char>('\\')] = 1;
    cls[static_cast<unsigned char>('<')] = 3;
    cls[static_cast<unsigned char>('>')] = 3;
    cls[static_cast<unsigned char>('&')] = 3;
    for (int i = 0x80; i < 0x100; ++i) cls[i] = 2;
  }
};
constexpr ByteClasses kClasses;
constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  char buf[6] = {'\\',
                 'u',
                 kHex[(code >> 12) & 0xF],
                 kHex[(code >> 8) & 0xF],
                 kHex[(code >> 4) & 0xF],
                 kHex[code & 0xF]};
  out.append(buf, sizeof buf);
}

}  // namespace

Writer::Writer(std::string& out, bool escape_html) : out_(out), escape_html_(escape_html) {}

void Writer::Null() {
  Separate();
  out_.append("null", 4);
  need_comma_ = true;
}

void Writer::Bool(bool value) {
  Separate();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  need_comma_ = true;
}

void Writer::Int(int64_t value) {
  // The separator and the digits in one append.
  char buf[24];
  char* p = buf;
  if (need_comma_) *p++ = ',';
  auto [end, ec] = std::to_chars(p, buf + sizeof buf, value);
  (void)ec;  // a comma and 20 characters always fit
  out_.append(buf, static_cast<std::size_t>(end - buf));
  need_comma_ = true;
}

namespace {

// Writes `value` with its separator in one append when it is a whole number
// of moderate size (most grid cells are), the form AppendDouble would give;
// false when the general formatting is needed.
bool AppendWholeDouble(std::string& out, bool comma, double value) {
  if (!(value > -1e15 && value < 1e15)) return false;  // also NaN
  const auto whole = static_cast<int64_t>(value);
  if (static_cast<double>(whole) != value || (whole == 0 && std::signbit(value))) return false;
  if (whole >= 0 && whole < 100) {
    // One or two digits (cell points, owners, coordinates): no call at all.
    if (comma) out.push_back(',');
    if (whole >= 10) out.push_back(static_cast<char>('0' + whole / 10));
    out.push_back(static_cast<char>('0' + whole % 10));
    return true;
  }
  char buf[24];
  char* p = buf;
  if (comma) *p++ = ',';
  p = std::to_chars(p, buf + sizeof buf, whole).ptr;
  out.append(buf, static_cast<std::size_t>(p - buf));
  return true;
}

}  // namespace

void Writer::Double(double value) {
  if (AppendWholeDouble(out_, need_comma_, value)) {
    need_comma_ = true;
    return;
  }
  Separate();
  if (!std::isfinite(value)) {
    ok_ = false;
    out_.append("null", 4);
  } else {
    AppendDouble(out_, value);
  }
  need_comma_ = true;
}

void Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

namespace {

// Keys and most texts are short runs of bytes that need no escape: those are
// written with their separator, quotes (and a key's colon) in one append.
constexpr std::size_t kShortText = 64;

// Whether every byte of `text` is copied as is in either mode (an HTML
// character or a byte of a multi-byte sequence takes the general path).
inline bool IsPlain(std::string_view text) {
  unsigned char any = 0;
  for (const char ch : text) any |= kClasses.cls[static_cast<unsigned char>(ch)];
  return any == 0;
}

// Appends `[,]"text"[:]` in one call; `text` is plain and at most kShortText.
inline void AppendShortPlain(std::string& out, bool comma, std::string_view text, bool colon) {
  char buf[kShortText + 4];
  char* p = buf;
  if (comma) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  if (colon) *p++ = ':';
  out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace

void Writer::Key(std::string_view key) {
  if (key.size() <= kShortText && IsPlain(key)) {
    AppendShortPlain(out_, need_comma_, key, /*colon=*/true);
    need_comma_ = false;
    return;
  }
  Separate();
  Quoted(key);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::NumberArray(const double* values, std::size_t count) {
  Separate();
  // Rows of small whole numbers (grid cells) are gathered in `buf`, at most
  // kChunk values (3 bytes each at most) per append; other values go through
  // Double().
  constexpr std::size_t kChunk = 80;
  char buf[2 + 3 * kChunk];
  char* p = buf;
  *p++ = '[';
  std::size_t i = 0;
  while (i < count) {
    const std::size_t chunk_end = std::min(count, i + kChunk);
    for (; i < chunk_end; ++i) {
      const double value = values[i];
      if (!(value >= 0 && value < 100)) break;
      const auto whole = static_cast<unsigned>(value);
      if (static_cast<double>(whole) != value || std::signbit(value)) break;
      *p = ',';
      p += i != 0 ? 1 : 0;
      if (whole >= 10) *p++ = static_cast<char>('0' + whole / 10);
      *p++ = static_cast<char>('0' + whole % 10);
    }
    if (i == count) break;
    out_.append(buf, static_cast<std::size_t>(p - buf));
    p = buf;
    if (i < chunk_end) {
      need_comma_ = i != 0;
      Double(values[i]);
      ++i;
    }
  }
  *p++ = ']';
  out_.append(buf, static_cast<std::size_t>(p - buf));
  need_comma_ = true;
}

void Writer::String(std::string_view value) {
  if (value.size() <= kShortText && IsPlain(value)) {
    AppendShortPlain(out_, need_comma_, value, /*colon=*/false);
    need_comma_ = true;
    return;
  }
  Separate();
  Quoted(value);
  need_comma_ = true;
}

void Writer::Quoted(std::string_view text) {
  out_.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char html_class = escape_html_ ? 1 : 0;
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < n;) {
    unsigned char c = kClasses.cls[p[i]];
    if (c == 3) c = html_class;
    if (c == 0) {
      ++i;
      continue;
    }
    if (c == 2) {
      std::size_t width;
      const int32_t code = internal::DecodeMultiByte(p + i, n - i, &width);
      if (code >= 0 && code != 0x2028 && code != 0x2029) {
        i += width;
        continue;
      }
      out_.append(text.data() + run, i - run);
      AppendUnicodeEscape(out_, code < 0 ? 0xFFFD : static_cast<unsigned>(code));
      i += width;
      run = i;
      continue;
    }
    out_.append(text.data() + run, i - run);
    switch (p[i]) {
      case '"':
        out_.append("\\\"", 2);
        break;
      case '\\':
        out_.append("\\\\", 2);
        break;
      case '\n':
        out_.append("\\n", 2);
        break;
      case '\r':
        out_.append("\\r", 2);
        break;
      case '\t':
        out_.append("\\t", 2);
        break;
      default:
        AppendUnicodeEscape(out_, p[i]);
        break;
    }
    ++i;
    run = i;
  }
  out_.append(text.data() + run, n - run);
  out_.push_back('"');
}

void AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return;
  // Shortest round-trip digits; fixed notation in the range where it stays
  // short, scientific outside it with a one-digit negative exponent unpadded.
  char buf[64];
  const double magnitude = std::fabs(value);
  if (magnitude < 1e15) {
    // Whole values (most cell points and owners): integer formatting is
    // several times faster than the general shortest-form search.
    const auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, whole);
      (void)ec;
      out.append(buf, static_cast<std::size_t>(end - buf));
      return;
    }
  }
  if (magnitude >= 9007199254740992.0 && magnitude < 1e21) {
    // Every such value is whole. Fixed notation would print its exact digits
    // (123456789012345683968); the shortest form keeps the round-trip digits
    // and fills with zeros (123456789012345680000).
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    const char* p = buf;
    if (*p == '-') out.push_back(*p++);
    const char* e =
        static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
    int exponent = 0;
    std::from_chars(e + 2, end, exponent);  // "e+XX"
    int digits = 0;
    for (const char* q = p; q < e; ++q) {
      if (*q == '.') continue;
      out.push_back(*q);
      ++digits;
    }
    out.append(static_cast<std::size_t>(exponent + 1 - digits), '0');
    return;
  }
  const bool fixed = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value,
                                 fixed ? std::chars_format::fixed : std::chars_format::scientific);
  (void)ec;  // 64 bytes hold any shortest form in these ranges
  std::size_t len = static_cast<std::size_t>(end - buf);
  if (!fixed && len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
    buf[len - 2] = buf[len - 1];
    --len;
  }
  out.append(buf, len);
}

}  // namespace tavrix::json
