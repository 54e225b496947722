// Writing values as JSON and reading JSON text into records.
//
// `ValueRef` erases the type of any writable value: a record (anything with
// `void WriteJSON(Writer&) const`), std::optional of a writable value (absent
// is `null`), std::vector of writable values, std::string and other text,
// bool, integers and doubles. `TargetRef` erases the type of a record that can
// be read (anything with `static const TypeDesc& JSONType()`).
//
// Reading rules: exactly one JSON value is read; keys match a field's key
// exactly first, otherwise without regard to ASCII letter case; unknown keys
// and everything nested under them are ignored; a repeated key's later value
// wins; `null` makes an optional field absent; integer fields take only
// numbers without fraction or exponent in the signed 64-bit range; strings go
// only to text fields, arrays only to lists, objects only to records. Bytes
// that are not valid UTF-8, and escaped lone UTF-16 surrogates, become U+FFFD
// in the decoded text.
//
// Neither class owns what it refers to; the referenced value must outlive it.
// This header does not include the JSON parser.
#ifndef TAVRIX_PKG_JSON_JSON_H_
#define TAVRIX_PKG_JSON_JSON_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/json/writer.h"

namespace tavrix::json {

// How one kind of C++ object receives JSON values; see pkg/json/desc.h.
struct TypeDesc;

namespace internal {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
inline constexpr bool kAlwaysFalse = false;
}  // namespace internal

// Writes `value` through `w` by its type (see the header comment).
template <typename T>
void WriteValue(Writer& w, const T& value) {
  if constexpr (requires { value.WriteJSON(w); }) {
    value.WriteJSON(w);
  } else if constexpr (internal::IsOptional<T>::value) {
    if (value) {
      WriteValue(w, *value);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    w.NumberArray(value.data(), value.size());
  } else if constexpr (internal::IsVector<T>::value) {
    w.BeginArray();
    for (const auto& entry : value) WriteValue(w, entry);
    w.EndArray();
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(value));
  } else {
    static_assert(internal::kAlwaysFalse<T>, "type cannot be written as JSON");
  }
}

// Any writable value, by reference.
class ValueRef {
 public:
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, ValueRef>)
      ValueRef(const T& value)  // NOLINT(google-explicit-constructor): any value converts
      : value_(&value),
        write_([](const void* v, Writer& w) { WriteValue(w, *static_cast<const T*>(v)); }) {}

  void WriteTo(Writer& w) const { write_(value_, w); }

 private:
  const void* value_;
  void (*write_)(const void*, Writer&);
};

// The outcome of reading a JSON text.
struct ReadResult {
  enum class Status {
    kOk,     // one value was read into the target
    kEmpty,  // the text holds nothing but whitespace; the target is unchanged
    kError,  // malformed JSON or a value of the wrong type; the target is unchanged
  };
  Status status = Status::kOk;
  std::string reason;  // for kError: what was wrong, for example "unexpected end of JSON input"

  bool ok() const { return status == Status::kOk; }
};

// What may follow the one JSON value.
enum class ReadMode {
  kFirstValue,  // anything; it is not read (request bodies)
  kWholeText,   // only whitespace (UnmarshalBinary, UnmarshalJSON)
};

// Reads one JSON value from `text` straight into `target`, an object that
// `type` describes. On failure `target` may hold part of the value, so callers
// read into a fresh object and keep it only on success.
ReadResult ReadValue(std::string_view text, const TypeDesc& type, void* target, ReadMode mode);

// Reads one JSON value from `text` into a fresh `T` described by `type` and
// moves it to `*target` only on success.
template <typename T>
ReadResult ReadFresh(std::string_view text, const TypeDesc& type, ReadMode mode, T* target) {
  T fresh{};
  ReadResult result = ReadValue(text, type, &fresh, mode);
  if (result.ok()) *target = std::move(fresh);
  return result;
}

// A record that a JSON text can be read into, by reference.
class TargetRef {
 public:
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, TargetRef>)
      TargetRef(T& record)  // NOLINT(google-explicit-constructor): any record converts
      : target_(&record), read_([](void* target, std::string_view body) {
          return ReadFresh(body, T::JSONType(), ReadMode::kFirstValue, static_cast<T*>(target));
        }) {}

  // Reads exactly one JSON value from `body` into a fresh record and assigns
  // it to the target on success; whatever follows the value is ignored. A
  // top-level `null` gives an empty record.
  ReadResult ReadFrom(std::string_view body) const { return read_(target_, body); }

 private:
  void* target_;
  ReadResult (*read_)(void*, std::string_view);
};

}  // namespace tavrix::json

// Declares, inside a wire record's struct, the members that every record has;
// TAVRIX_JSON_RECORD_METHODS (pkg/json/record.h) defines all but operator==
// in the record's .cc file from its field table.
//  - Validate: the tests in the order of the JSON keys; none, or one ErrorList
//    of every failure.
//  - MarshalBinary: replaces `*out` with the compact JSON text (<, > and &
//    escaped, no line feed).
//  - UnmarshalBinary: strips NUL bytes at both ends, reads the JSON text into
//    a fresh record and replaces this record with it only on success.
//  - WriteJSON and JSONType: how WriteValue and the reader handle the record.
// The expansion names errors::MaybeError and runtime::FormatRegistry, so the
// record's header includes pkg/errors/errors.h and pkg/json/types.h.
#define TAVRIX_JSON_RECORD_DECLS(Record)                                                         \
  ::tavrix::errors::MaybeError Validate(const ::tavrix::runtime::FormatRegistry& formats) const; \
  ::tavrix::errors::MaybeError MarshalBinary(std::string* out) const;                            \
  ::tavrix::errors::MaybeError UnmarshalBinary(std::string_view data);                           \
  void WriteJSON(::tavrix::json::Writer& w) const;                                               \
  static const ::tavrix::json::TypeDesc& JSONType();                                             \
  bool operator==(const Record&) const = default

#endif  // TAVRIX_PKG_JSON_JSON_H_
