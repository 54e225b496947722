// UTF-8 decoding shared by the writer and the reader.
#ifndef TAVRIX_PKG_JSON_UTF8_H_
#define TAVRIX_PKG_JSON_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix::json::internal {

// Decodes the character at the start of `p[0..n)` (n >= 1, p[0] >= 0x80).
// Returns its code point and sets `*width`; for a byte that does not start a
// valid, shortest-form sequence of a Unicode scalar value returns -1 with
// `*width` 1, so every bad byte is replaced on its own.
inline int32_t DecodeMultiByte(const unsigned char* p, std::size_t n, std::size_t* width) {
  *width = 1;
  const unsigned char b0 = p[0];
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return -1;
    *width = 2;
    return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return -1;
    if (b0 == 0xE0 && p[1] < 0xA0) return -1;  // overlong
    if (b0 == 0xED && p[1] > 0x9F) return -1;  // surrogate
    *width = 3;
    return ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return -1;
    if (b0 == 0xF0 && p[1] < 0x90) return -1;  // overlong
    if (b0 == 0xF4 && p[1] > 0x8F) return -1;  // beyond U+10FFFF
    *width = 4;
    return ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return -1;
}

// Whether `s` is entirely valid UTF-8.
inline bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t w;
    if (DecodeMultiByte(p + i, n - i, &w) < 0) return false;
    i += w;
  }
  return true;
}

// Replaces every byte of `*s` that is not part of valid UTF-8 by U+FFFD.
inline void RepairUtf8(std::string* s) {
  if (IsValidUtf8(*s)) return;
  std::string fixed;
  fixed.reserve(s->size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(s->data());
  const std::size_t n = s->size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      fixed.push_back(static_cast<char>(p[i++]));
      continue;
    }
    std::size_t w;
    if (DecodeMultiByte(p + i, n - i, &w) < 0) {
      fixed += "\xEF\xBF\xBD";
    } else {
      fixed.append(s->data() + i, w);
    }
    i += w;
  }
  s->swap(fixed);
}

}  // namespace tavrix::json::internal

#endif  // TAVRIX_PKG_JSON_UTF8_H_
