// Runtime descriptions of how C++ objects receive JSON values.
//
// The reader (reader.cc) knows no record types: it walks `TypeDesc`s. Each
// describes one kind of "slot", the object a JSON value is read into (an
// optional integer, a list of records, a record...), through plain function
// pointers, so descriptions are constant data built at compile time. A
// record's description lists its fields (`FieldDesc`: key, the field's slot
// type, and an accessor from the record to the field). `SlotOf<T>::Get()`
// gives the description of a C++ type; records and other custom types supply
// their own through `static const TypeDesc& JSONType()`.
#ifndef TAVRIX_PKG_JSON_DESC_H_
#define TAVRIX_PKG_JSON_DESC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/json/json.h"

namespace tavrix::json {

enum class SlotKind : uint8_t {
  kInt,     // takes numbers without fraction or exponent in the int64 range
  kNumber,  // takes any number, as a double
  kString,  // takes strings
  kList,    // takes arrays
  kRecord,  // takes objects
};

struct FieldDesc;

struct TypeDesc {
  SlotKind kind;
  // JSON null: an optional slot becomes absent; a plain slot keeps its value.
  void (*on_null)(void* slot);
  void (*set_int)(void* slot, int64_t value) = nullptr;    // kInt
  void (*set_number)(void* slot, double value) = nullptr;  // kNumber
  std::string* (*open_string)(void* slot) = nullptr;       // kString: empties the text, returns it
  // kList: makes the list present and empty and returns the vector.
  // kRecord: makes the record present (keeping its fields) and returns it.
  void* (*open)(void* slot) = nullptr;
  void* (*append)(void* list) = nullptr;   // kList: appends an entry, returns its slot
  const TypeDesc& (*element)() = nullptr;  // kList: the entries' slot type
  const FieldDesc* fields = nullptr;       // kRecord of the record itself
  std::size_t field_count = 0;
  const TypeDesc& (*record)() = nullptr;  // kRecord of an optional slot: the record's own
};

struct FieldDesc {
  std::string_view key;
  const TypeDesc& (*type)();
  void* (*member)(void* record);
};

namespace internal {
inline void KeepOnNull(void*) {}
template <typename T>
void ResetOnNull(void* slot) {
  static_cast<T*>(slot)->reset();
}
template <typename T>
concept HasJSONType = requires {
  T::JSONType();
};
}  // namespace internal

template <typename T>
struct SlotOf;

template <typename T>
requires internal::HasJSONType<T>
struct SlotOf<T> {
  static const TypeDesc& Get() { return T::JSONType(); }
};

template <>
struct SlotOf<int64_t> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{
        .kind = SlotKind::kInt,
        .on_null = internal::KeepOnNull,
        .set_int = [](void* slot, int64_t v) { *static_cast<int64_t*>(slot) = v; }};
    return kDesc;
  }
};

template <>
struct SlotOf<std::optional<int64_t>> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{
        .kind = SlotKind::kInt,
        .on_null = internal::ResetOnNull<std::optional<int64_t>>,
        .set_int = [](void* slot, int64_t v) { *static_cast<std::optional<int64_t>*>(slot) = v; }};
    return kDesc;
  }
};

template <>
struct SlotOf<double> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{
        .kind = SlotKind::kNumber,
        .on_null = internal::KeepOnNull,
        .set_number = [](void* slot, double v) { *static_cast<double*>(slot) = v; }};
    return kDesc;
  }
};

template <>
struct SlotOf<std::optional<double>> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{
        .kind = SlotKind::kNumber,
        .on_null = internal::ResetOnNull<std::optional<double>>,
        .set_number = [](void* slot, double v) { *static_cast<std::optional<double>*>(slot) = v; }};
    return kDesc;
  }
};

template <>
struct SlotOf<std::string> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{
        .kind = SlotKind::kString, .on_null = internal::KeepOnNull, .open_string = [](void* slot) {
          auto* s = static_cast<std::string*>(slot);
          s->clear();
          return s;
        }};
    return kDesc;
  }
};

template <>
struct SlotOf<std::optional<std::string>> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{
        .kind = SlotKind::kString,
        .on_null = internal::ResetOnNull<std::optional<std::string>>,
        .open_string = [](void* slot) {
          return &static_cast<std::optional<std::string>*>(slot)->emplace();
        }};
    return kDesc;
  }
};

// A list that is always present: null leaves it unchanged.
template <typename E>
struct SlotOf<std::vector<E>> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{.kind = SlotKind::kList,
                                    .on_null = internal::KeepOnNull,
                                    .open = [](void* slot) -> void* {
                                      static_cast<std::vector<E>*>(slot)->clear();
                                      return slot;
                                    },
                                    .append = [](void* list) -> void* {
                                      return &static_cast<std::vector<E>*>(list)->emplace_back();
                                    },
                                    .element = &SlotOf<E>::Get};
    return kDesc;
  }
};

// A list that may be absent.
template <typename E>
struct SlotOf<std::optional<std::vector<E>>> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{
        .kind = SlotKind::kList,
        .on_null = internal::ResetOnNull<std::optional<std::vector<E>>>,
        .open = [](void* slot) -> void* {
          return &static_cast<std::optional<std::vector<E>>*>(slot)->emplace();
        },
        .append = [](void* list) -> void* {
          return &static_cast<std::vector<E>*>(list)->emplace_back();
        },
        .element = &SlotOf<E>::Get};
    return kDesc;
  }
};

// A record that may be absent (a list entry).
template <typename R>
requires internal::HasJSONType<R>
struct SlotOf<std::optional<R>> {
  static const TypeDesc& Get() {
    static constexpr TypeDesc kDesc{.kind = SlotKind::kRecord,
                                    .on_null = internal::ResetOnNull<std::optional<R>>,
                                    .open = [](void* slot) -> void* {
                                      auto* r = static_cast<std::optional<R>*>(slot);
                                      if (!r->has_value()) r->emplace();
                                      return &**r;
                                    },
                                    .record = &R::JSONType};
    return kDesc;
  }
};

}  // namespace tavrix::json

#endif  // TAVRIX_PKG_JSON_DESC_H_
