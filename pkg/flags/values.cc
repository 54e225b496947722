/*
 * Converts option text to durations, integers, byte sizes and unquoted strings, giving back either
 * a value or an error text and keeping no state between calls. Durations and integers are built up
 * as unsigned magnitudes with the sign held apart, so that the lowest int64_t can be read without
 * signed overflow. Byte sizes are checked for shape first and then computed in double. The small
 * readers for digits and hex remove what they consume from the front of a string_view, which is
 * how the callers move through the text.
 */
#include "pkg/flags/values.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace tavrix::flags {
namespace {

// The magnitude of the lowest int64_t, and one more than the highest.
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

// Unlike std::isdigit, this ignores the locale and is defined for negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `text` in double quotes, with control bytes, quotes and backslashes
// escaped, so that an error message stays on one readable line.
std::string Quoted(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // bytes. As unsigned they are copied unchanged, so UTF-8 text stays readable.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      // High half first: a tab, 0x09, becomes \x09.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// Reads the leading decimal digits of `*s` (removing them). False when the
// number exceeds 2^63.
bool LeadingInt(std::string_view* s, uint64_t* out) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s->size() && IsDigit((*s)[i]); ++i) {
    // Tested before multiplying: with x at most 922337203685477580, x * 10 + 9 still fits in 64
    // bits, and the second test can then reject anything above 2^63.
    if (x > kTwoTo63 / 10) return false;
    x = x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (x > kTwoTo63) return false;
  }
  // Reached only on success, also when there was no digit at all; the caller compares lengths to
  // tell "no digits" from a zero.
  s->remove_prefix(i);
  *out = x;
  return true;
}

// Reads the leading digits of a fraction (removing them); digits beyond
// what 63 bits hold are skipped. `*scale` is 10 to the number of digits kept.
void LeadingFraction(std::string_view* s, uint64_t* out, double* scale) {
  uint64_t x = 0;
  double sc = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s->size() && IsDigit((*s)[i]); ++i) {
    // The loop keeps running after overflow so that `i` also covers the skipped digits and they
    // are removed from the text.
    if (overflow) continue;
    if (x > (kTwoTo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (y > kTwoTo63) {
      overflow = true;
      continue;
    }
    x = y;
    // Grows for leading zeros too: "05" gives 5 with scale 100.
    sc *= 10;
  }
  s->remove_prefix(i);
  *out = x;
  *scale = sc;
}

// Nanoseconds per unit name, 0 for an unknown unit.
uint64_t UnitNanoseconds(std::string_view unit) {
  struct Unit {
    std::string_view name;
    uint64_t nanos;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", uint64_t{60} * 1000000000},
      {"h", uint64_t{3600} * 1000000000},
  };
  // The whole unit must match, including case, so the order of the table does not matter and "ms"
  // is never taken for "m".
  for (const Unit& u : kUnits) {
    if (u.name == unit) return u.nanos;
  }
  return 0;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which Unquote checks beforehand. For
// example 0xB5 becomes 0xC0 | 2 and 0x80 | 0x35, the bytes C2 B5.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns -1 for a character that is no hex digit, as 0 is a valid result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `n` hex digits from the front of `*s`.
bool TakeHex(std::string_view* s, int n, uint32_t* out) {
  // Checked before indexing; on any failure `*s` and `*out` are left as they were. `n` may be at
  // most 8, or the value would not fit 32 bits.
  if (s->size() < static_cast<size_t>(n)) return false;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int h = HexValue((*s)[static_cast<size_t>(i)]);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  s->remove_prefix(static_cast<size_t>(n));
  *out = v;
  return true;
}

}  // namespace

// Adds up number and unit pairs from left to right: "2h45m" is 2 * 3600 s plus 45 * 60 s, or 9900
// s. Error texts quote the full input, including its sign.
Converted<Duration> ParseDuration(std::string_view text) {
  using R = Converted<Duration>;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Comes after the sign is removed, so "-0" and "+0" pass as well, while "00" goes on and fails
  // for want of a unit.
  if (s == "0") return R::Ok(Duration(0));
  if (s.empty()) return R::Fail("invalid duration " + Quoted(text));
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return R::Fail("invalid duration " + Quoted(text));
    // LeadingInt reports 0 both for "0" and for no digits, so the change in length tells whether a
    // digit was read.
    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(&s, &whole)) return R::Fail("duration out of range " + Quoted(text));
    bool has_whole = s.size() != before;
    bool has_fraction = false;
    uint64_t fraction = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      LeadingFraction(&s, &fraction, &scale);
      has_fraction = s.size() != before;
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" are accepted, ".s" is not.
    if (!has_whole && !has_fraction) return R::Fail("invalid duration " + Quoted(text));
    // The unit runs up to the next digit or point, which is where the next pair starts. A blank
    // becomes part of it, so "1 h" fails with an unknown unit.
    size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return R::Fail("missing unit in duration " + Quoted(text));
    std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    uint64_t unit = UnitNanoseconds(unit_name);
    if (unit == 0) {
      return R::Fail("unknown unit " + Quoted(unit_name) + " in duration " + Quoted(text));
    }
    // Dividing avoids overflow in the product below. For hours the largest accepted whole number
    // is 2562047.
    if (whole > kTwoTo63 / unit) return R::Fail("duration out of range " + Quoted(text));
    uint64_t v = whole * unit;
    if (fraction > 0) {
      // fraction / scale < 1, so this adds less than one unit.
      v += static_cast<uint64_t>(static_cast<double>(fraction) *
                                 (static_cast<double>(unit) / scale));
      if (v > kTwoTo63) return R::Fail("duration out of range " + Quoted(text));
    }
    total += v;
    if (total > kTwoTo63) return R::Fail("duration out of range " + Quoted(text));
  }
  if (neg) {
    // 2^63 has no positive int64_t to negate, so the lowest value is returned directly.
    if (total == kTwoTo63) return R::Ok(Duration(std::numeric_limits<int64_t>::min()));
    return R::Ok(Duration(-static_cast<int64_t>(total)));
  }
  // The loop allows 2^63 for the sake of negative durations; a positive one must stay one below
  // it.
  if (total > kTwoTo63 - 1) return R::Fail("duration out of range " + Quoted(text));
  return R::Ok(Duration(static_cast<int64_t>(total)));
}

Converted<int64_t> ParseInt64(std::string_view text) {
  using R = Converted<int64_t>;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return R::Fail("invalid integer " + Quoted(text));
  // The negative range reaches one further than the positive one.
  const uint64_t limit = neg ? kTwoTo63 : kTwoTo63 - 1;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    // Scanning continues after an overflow, so a long number with a letter in it is reported as
    // invalid and not as out of range.
    if (!IsDigit(c)) return R::Fail("invalid integer " + Quoted(text));
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Same as asking whether v * 10 + d exceeds the limit, without computing it. At v =
    // 922337203685477580 and a positive sign, 7 is accepted and 8 overflows.
    if (v > (limit - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) return R::Fail("integer out of range " + Quoted(text));
  if (neg) {
    if (v == kTwoTo63) return R::Ok(std::numeric_limits<int64_t>::min());
    return R::Ok(-static_cast<int64_t>(v));
  }
  return R::Ok(static_cast<int64_t>(v));
}

Converted<int64_t> ParseByteSize(std::string_view text) {
  using R = Converted<int64_t>;
  auto shape_error = [&] { return R::Fail("invalid size: '" + std::string(text) + "'"); };
  size_t p = 0;
  const size_t n = text.size();
  // Moves the shared position `p` past a run of digits and tells whether there were any.
  auto digits = [&] {
    size_t start = p;
    while (p < n && IsDigit(text[p])) ++p;
    return p > start;
  };
  if (!digits()) return shape_error();
  // Takes any number of point groups, so "1.2.3" has a valid shape and fails later as a number. A
  // point without a digit after it is left over and fails the shape test.
  while (p + 1 < n && text[p] == '.' && IsDigit(text[p + 1])) {
    ++p;
    digits();
  }
  const std::string_view number = text.substr(0, p);
  if (p < n && text[p] == ' ') ++p;
  double factor = 1;
  if (p < n) {
    switch (text[p]) {
      case 'k':
      case 'K':
        factor = 1e3;
        break;
      case 'm':
      case 'M':
        factor = 1e6;
        break;
      case 'g':
      case 'G':
        factor = 1e9;
        break;
      case 't':
      case 'T':
        factor = 1e12;
        break;
      case 'p':
      case 'P':
        factor = 1e15;
        break;
      default:
        break;
    }
    // A factor still at 1 means no prefix letter matched, so the character is left for the i and b
    // tests.
    if (factor != 1) ++p;
  }
  if (p < n && (text[p] == 'i' || text[p] == 'I')) ++p;
  if (p < n && (text[p] == 'b' || text[p] == 'B')) ++p;
  if (p != n) return shape_error();

  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) return R::Fail("number out of range " + Quoted(number));
  // from_chars stops after "1.2" in "1.2.3"; the leftover text is what makes the number invalid.
  if (ec != std::errc() || end != number.data() + number.size()) {
    return R::Fail("invalid number " + Quoted(number));
  }
  // Computed in double, so counts above 2^53 may be rounded to a neighbouring value. The later
  // cast drops the fraction: "1.5" gives 1.
  const double bytes = value * factor;
  // 2^63 is exactly representable; anything at or above it has no int64_t.
  if (!(bytes < 9223372036854775808.0)) {
    return R::Fail("size out of range: '" + std::string(text) + "'");
  }
  return R::Ok(static_cast<int64_t>(bytes));
}

Converted<std::string> Unquote(std::string_view text) {
  using R = Converted<std::string>;
  auto fail = [] { return R::Fail("malformed quoted string"); };
  // The length test rejects a lone quote, which would otherwise count as both the opening and the
  // closing one.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return fail();
  std::string_view s = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char c = s[0];
    s.remove_prefix(1);
    // The outer quotes are already gone, so a bare quote here lies inside the text, as in "a"b".
    if (c == '"' || c == '\n') return fail();
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Happens when the backslash stands directly before the closing quote, which then was meant as
    // part of an escape.
    if (s.empty()) return fail();
    char e = s[0];
    s.remove_prefix(1);
    uint32_t v = 0;
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'x':
        if (!TakeHex(&s, 2, &v)) return fail();
        out.push_back(static_cast<char>(v));
        break;
      case 'u':
      case 'U':
        if (!TakeHex(&s, e == 'u' ? 4 : 8, &v)) return fail();
        // Surrogates and values above 0x10FFFF are not valid code points and have no UTF-8 form.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return fail();
        AppendUtf8(&out, v);
        break;
      default:
        // An octal escape has exactly three digits: the first is already in `e`, so two more must
        // remain before s[0] is read below.
        if (e < '0' || e > '7' || s.size() < 2) return fail();
        v = static_cast<uint32_t>(e - '0');
        for (int i = 0; i < 2; ++i) {
          if (s[0] < '0' || s[0] > '7') return fail();
          v = v * 8 + static_cast<uint32_t>(s[0] - '0');
          s.remove_prefix(1);
        }
        // Three octal digits reach 511, but only \000 to \377 fit a byte.
        if (v > 255) return fail();
        out.push_back(static_cast<char>(v));
        break;
    }
  }
  return R::Ok(std::move(out));
}

}  // namespace tavrix::flags
