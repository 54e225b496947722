// The JSON reader: Boost.JSON's SAX parser with a handler that binds values
// straight into the objects described by TypeDescs. This is the only file
// that instantiates the parser.
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "pkg/json/desc.h"
#include "pkg/json/json.h"
#include "pkg/json/utf8.h"

namespace tavrix::json {

namespace {

using boost::system::error_code;

constexpr std::size_t kMaxDepth = 10000;
// Nesting of known fields is bounded by the record types (a handful of
// levels); everything deeper belongs to ignored keys, which need no frame.
constexpr int kMaxFrames = 32;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const FieldDesc* FindField(const TypeDesc& record, std::string_view key) {
  for (std::size_t i = 0; i < record.field_count; ++i) {
    if (record.fields[i].key == key) return &record.fields[i];
  }
  for (std::size_t i = 0; i < record.field_count; ++i) {
    if (EqualFoldAscii(record.fields[i].key, key)) return &record.fields[i];
  }
  return nullptr;
}

const char* KindName(SlotKind kind) {
  switch (kind) {
    case SlotKind::kInt:
      return "integer";
    case SlotKind::kNumber:
      return "number";
    case SlotKind::kString:
      return "string";
    case SlotKind::kList:
      return "list";
    case SlotKind::kRecord:
      return "object";
  }
  return "value";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
int EscapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = HexValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The parser rejects an escaped UTF-16 surrogate that is not part of a pair;
// a lenient reader decodes it as U+FFFD. Rewrites each such escape as \ufffd
// (the same length, so offsets stay valid) into `*copy` and returns true, or
// returns false when there is none and the text can be parsed as it is.
bool PatchLoneSurrogates(std::string_view text, std::string* copy) {
  bool patched = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const void* found = std::memchr(text.data() + i, '\\', text.size() - i);
    if (found == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    const int unit = EscapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += unit < 0 ? 2 : 6;  // "\x" of another escape, or a plain "\uXXXX"
      continue;
    }
    if (unit <= 0xDBFF) {
      const int next = EscapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;  // a proper pair
        continue;
      }
    }
    if (!patched) {
      copy->assign(text);
      patched = true;
    }
    copy->replace(i, 6, "\\ufffd");
    i += 6;
  }
  return patched;
}

// The SAX handler. It keeps a stack of the open lists and records that are
// being filled; values under unknown keys are skipped by counting depth.
class Binder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  Binder(const TypeDesc& root, void* target) : root_(&root), root_target_(target) {}

  const std::string& reason() const { return reason_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    const Slot s = NextSlot();
    if (s.type == nullptr) {
      ++skip_;
      return true;
    }
    if (s.type->kind != SlotKind::kRecord) return Mismatch("an object", s, ec);
    if (depth_ == kMaxFrames) return Fail("JSON nested too deeply", ec);
    void* record = s.type->open(s.ptr);
    const TypeDesc* desc = s.type->record != nullptr ? &s.type->record() : s.type;
    frames_[depth_++] = Frame{desc, record, s.name};
    pending_ = Slot{};
    return true;
  }

  bool on_object_end(std::size_t, error_code&) {
    if (skip_ > 0) {
      --skip_;
    } else {
      --depth_;
    }
    return true;
  }

  bool on_array_begin(error_code& ec) {
    const Slot s = NextSlot();
    if (s.type == nullptr) {
      ++skip_;
      return true;
    }
    if (s.type->kind != SlotKind::kList) return Mismatch("an array", s, ec);
    if (depth_ == kMaxFrames) return Fail("JSON nested too deeply", ec);
    frames_[depth_++] = Frame{s.type, s.type->open(s.ptr), s.name};
    return true;
  }

  bool on_array_end(std::size_t n, error_code& ec) { return on_object_end(n, ec); }

  bool on_key_part(boost::json::string_view part, std::size_t, error_code&) {
    if (skip_ == 0) key_buf_.append(part.data(), part.size());
    return true;
  }

  bool on_key(boost::json::string_view part, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    std::string_view key(part.data(), part.size());
    if (!key_buf_.empty()) {
      key_buf_.append(part.data(), part.size());
      key = key_buf_;
    }
    const Frame& top = frames_[depth_ - 1];
    const FieldDesc* field = FindField(*top.type, key);
    if (field == nullptr) {
      pending_ = Slot{};
    } else {
      pending_ = Slot{&field->type(), field->member(top.obj), field->key, Where::kField};
    }
    key_buf_.clear();
    return true;
  }

  bool on_string_part(boost::json::string_view part, std::size_t, error_code& ec) {
    if (!in_string_ && !BeginString(ec)) return false;
    if (string_ != nullptr) string_->append(part.data(), part.size());
    return true;
  }

  bool on_string(boost::json::string_view part, std::size_t, error_code& ec) {
    if (!in_string_ && !BeginString(ec)) return false;
    if (string_ != nullptr) {
      string_->append(part.data(), part.size());
      internal::RepairUtf8(string_);
    }
    in_string_ = false;
    string_ = nullptr;
    return true;
  }

  bool on_number_part(boost::json::string_view part, error_code&) {
    if (!in_number_) {
      number_ = NextSlot();
      in_number_ = true;
    }
    number_buf_.append(part.data(), part.size());
    return true;
  }

  bool on_int64(int64_t value, boost::json::string_view text, error_code& ec) {
    return EndNumber(NumberSource::kInt64, value, text, ec);
  }

  bool on_uint64(uint64_t, boost::json::string_view text, error_code& ec) {
    return EndNumber(NumberSource::kUint64, 0, text, ec);
  }

  bool on_double(double, boost::json::string_view text, error_code& ec) {
    return EndNumber(NumberSource::kDouble, 0, text, ec);
  }

  bool on_bool(bool, error_code& ec) {
    const Slot s = NextSlot();
    if (s.type == nullptr) return true;
    return Mismatch("a boolean", s, ec);
  }

  bool on_null(error_code&) {
    const Slot s = NextSlot();
    if (s.type != nullptr) s.type->on_null(s.ptr);
    return true;
  }

  bool on_comment_part(boost::json::string_view, error_code&) { return true; }
  bool on_comment(boost::json::string_view, error_code&) { return true; }

 private:
  enum class Where : unsigned char { kRoot, kField, kEntry };
  // Where the next value goes; `type` is null for a value that is ignored.
  struct Slot {
    const TypeDesc* type = nullptr;
    void* ptr = nullptr;
    std::string_view name;
    Where where = Where::kRoot;
  };
  // An open list (type kList, obj the vector) or record (its own TypeDesc).
  struct Frame {
    const TypeDesc* type;
    void* obj;
    std::string_view name;
  };

  Slot NextSlot() {
    if (skip_ > 0) return Slot{};
    if (depth_ == 0) return Slot{root_, root_target_, {}, Where::kRoot};
    const Frame& top = frames_[depth_ - 1];
    if (top.type->kind == SlotKind::kRecord) return pending_;
    return Slot{&top.type->element(), top.type->append(top.obj), top.name, Where::kEntry};
  }

  Slot TakeNumberSlot() {
    if (in_number_) {
      in_number_ = false;
      return number_;
    }
    return NextSlot();
  }

  enum class NumberSource { kInt64, kUint64, kDouble };

  // The end of a number: an integer field takes only an int64 without
  // fraction or exponent; a number field takes any number.
  bool EndNumber(NumberSource source, int64_t value, boost::json::string_view last,
                 error_code& ec) {
    const Slot s = TakeNumberSlot();
    bool ok = true;
    if (s.type == nullptr) {
      // ignored
    } else if (s.type->kind != SlotKind::kInt) {
      ok = Number(s, last, ec);
    } else if (source == NumberSource::kInt64) {
      s.type->set_int(s.ptr, value);
    } else if (source == NumberSource::kUint64) {
      ok = Mismatch("a number outside the 64-bit integer range", s, ec);
    } else {
      ok = Mismatch("a number with a fraction or exponent", s, ec);
    }
    number_buf_.clear();
    return ok;
  }

  bool BeginString(error_code& ec) {
    in_string_ = true;
    const Slot s = NextSlot();
    if (s.type == nullptr) {
      string_ = nullptr;
      return true;
    }
    if (s.type->kind != SlotKind::kString) return Mismatch("a string", s, ec);
    string_ = s.type->open_string(s.ptr);
    return true;
  }

  // A number for a kNumber slot, from its text so that the value is the
  // correctly rounded one.
  bool Number(const Slot& s, boost::json::string_view last, error_code& ec) {
    if (s.type->kind != SlotKind::kNumber) return Mismatch("a number", s, ec);
    std::string_view text(last.data(), last.size());
    if (!number_buf_.empty()) {
      number_buf_.append(last.data(), last.size());
      text = number_buf_;
    }
    double value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow cannot be represented.
      const std::size_t e = text.find_first_of("eE");
      const bool negative_exponent =
          e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
      if (!negative_exponent) {
        reason_ = "json: number ";
        reason_.append(text);
        reason_ += " is out of range";
        AppendTarget(" for ", s);
        return Abort(ec);
      }
      value = 0;
    } else if (err != std::errc() || end != text.data() + text.size()) {
      return Fail("invalid number", ec);
    }
    s.type->set_number(s.ptr, value);
    return true;
  }

  // Names the slot a value was meant for, after `preposition` (" for ", " into ").
  void AppendTarget(const char* preposition, const Slot& s) {
    reason_ += preposition;
    if (s.where == Where::kRoot) reason_ += "the top-level ";
    reason_ += KindName(s.type->kind);
    if (s.where == Where::kRoot) return;
    reason_ += s.where == Where::kField ? " field \"" : " entry of \"";
    reason_.append(s.name);
    reason_ += '"';
  }

  bool Mismatch(const char* what, const Slot& s, error_code& ec) {
    reason_ = "json: cannot read ";
    reason_ += what;
    AppendTarget(" into ", s);
    return Abort(ec);
  }

  bool Fail(const char* what, error_code& ec) {
    reason_ = what;
    return Abort(ec);
  }

  static bool Abort(error_code& ec) {
    ec = boost::json::error::exception;  // our own reason is in reason_
    return false;
  }

  const TypeDesc* root_;
  void* root_target_;
  Frame frames_[kMaxFrames];
  int depth_ = 0;
  std::size_t skip_ = 0;  // open containers inside an ignored value
  Slot pending_;          // the field named by the last key of the open record
  bool in_string_ = false;
  std::string* string_ = nullptr;  // the text being filled, or null while skipping
  bool in_number_ = false;
  Slot number_;
  std::string key_buf_;     // a key that arrived in parts
  std::string number_buf_;  // a number that arrived in parts
  std::string reason_;
};

std::string AtOffset(const char* what, std::size_t offset) {
  std::string s(what);
  s += " at offset ";
  s += std::to_string(offset);
  return s;
}

}  // namespace

ReadResult ReadValue(std::string_view text, const TypeDesc& type, void* target, ReadMode mode) {
  std::size_t start = 0;
  while (start < text.size() && IsJsonSpace(text[start])) ++start;
  if (start == text.size()) return ReadResult{ReadResult::Status::kEmpty, {}};

  std::string patched;
  if (PatchLoneSurrogates(text, &patched)) text = patched;

  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Binder> parser(options, type, target);
  error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    ReadResult result{ReadResult::Status::kError, {}};
    if (!parser.handler().reason().empty()) {
      result.reason = parser.handler().reason();
    } else if (ec == boost::json::error::incomplete) {
      result.reason = "unexpected end of JSON input";
    } else if (ec == boost::json::error::too_deep) {
      result.reason = AtOffset("JSON nested too deeply", used);
    } else if (ec == boost::json::error::exponent_overflow) {
      result.reason = AtOffset("number out of range", used);
    } else {
      result.reason = AtOffset("syntax error", used);
    }
    return result;
  }
  if (mode == ReadMode::kWholeText) {
    for (std::size_t i = used; i < text.size(); ++i) {
      if (!IsJsonSpace(text[i])) {
        return ReadResult{ReadResult::Status::kError,
                          AtOffset("unexpected text after the JSON value", i)};
      }
    }
  }
  return ReadResult{};
}

}  // namespace tavrix::json
