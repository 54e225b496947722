// A compact JSON writer that appends to a caller's string.
//
// The writer places commas and colons itself: a caller only says what comes
// next (a key, a value, the start or end of an object or array). Output has no
// blanks and no line feed. Strings are written as UTF-8 with `"`, `\` and
// control characters escaped, U+2028 and U+2029 always escaped, and every byte
// that is not part of valid UTF-8 replaced by \ufffd; with `escape_html` the
// characters <, > and & are written as \u003c, \u003e and \u0026 as well.
// Doubles are written in the shortest form that reads back to the same value,
// whole values without a fraction (1, -1, 0.5, 100000, 1e+21, 1e-7).
// A NaN or an infinity cannot be written: it makes `ok()` false and writes
// `null` in its place so that the text stays well formed.
//
// A writer allocates nothing itself; it only appends to `out`. One writer is
// used by one thread at a time.
#ifndef TAVRIX_PKG_JSON_WRITER_H_
#define TAVRIX_PKG_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix::json {

class Writer {
 public:
  // Appends to `out`, which must outlive the writer.
  Writer(std::string& out, bool escape_html);

  void Null();
  void Bool(bool value);
  void Int(int64_t value);
  void Double(double value);
  void String(std::string_view value);
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the current object.
  void Key(std::string_view key);
  // Same as Key(k) for a key that needs no escape, given as its ready text
  // `,"k":` (comma, quoted key, colon); the comma is left out where none is due.
  void KeyText(std::string_view text) {
    if (need_comma_) {
      out_.append(text.data(), text.size());
    } else {
      out_.append(text.data() + 1, text.size() - 1);
    }
    need_comma_ = false;
  }

  // Same as BeginArray(), Double(v) for each of `values`, EndArray().
  void NumberArray(const double* values, std::size_t count);

  // False once a NaN or an infinity was written.
  bool ok() const { return ok_; }

 private:
  void Separate() {
    if (need_comma_) out_.push_back(',');
  }
  void Quoted(std::string_view text);

  std::string& out_;
  bool escape_html_;
  bool ok_ = true;
  // A value was completed at the current level, so the next one needs a comma.
  bool need_comma_ = false;
};

// Appends `value` as the writer would write it, without the checks for NaN or
// infinity (those append nothing). Shared with messages that print numbers.
void AppendDouble(std::string& out, double value);

}  // namespace tavrix::json

#endif  // TAVRIX_PKG_JSON_WRITER_H_
