// Field tables: one declaration per record drives its JSON writing, reading
// and validation.
//
// A record's .cc file declares one constexpr table of its fields in JSON key
// order:
//
//   constexpr auto kAgentTable = json::MakeTable(
//       "",  // prefix of validation names ("getMatchesIdOK." for a response body)
//       json::Field{"agentID", &TeamsItems0AgentsItems0::AgentID, json::kRequired},
//       json::Field{"x", &TeamsItems0AgentsItems0::X, json::kRequired},
//       json::Field{"y", &TeamsItems0AgentsItems0::Y, json::kRequired});
//
// and forwards its methods to the generic functions below: `WriteRecord`
// writes every key in table order (a field flagged kOmitZero is left out at
// its zero value), `RecordType<kTable>()` is the reader's description of the
// record, and `ValidateRecord` runs the tests in table order. A composed
// record joins its part tables with `JoinTables` and forwards its MarshalJSON
// and UnmarshalJSON to `MarshalComposed` and `UnmarshalComposed`.
//
// Validation of one field, in this order: an absent optional value fails the
// required test (kRequired) and is not tested further; a list of records then
// validates its entries in index order, skipping absent ones, and passes up
// the first failing entry's error unchanged; a value with its own `Validate`
// (ActionType) reports that error, a nameless FieldError named after the
// field; a text or number with an allowed list must equal one of its members.
// Every failure is located in "body" and named prefix + key.
#ifndef TAVRIX_PKG_JSON_RECORD_H_
#define TAVRIX_PKG_JSON_RECORD_H_

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/json/desc.h"
#include "pkg/json/json.h"
#include "pkg/json/types.h"
#include "pkg/json/writer.h"

namespace tavrix::json {

enum FieldFlags : unsigned {
  kNoFlags = 0,
  kRequired = 1u << 0,  // an absent value fails validation
  kOmitZero = 1u << 1,  // the key is not written while the value is zero
};

namespace internal {
// Room for a key's ready text `,"key":`.
inline constexpr std::size_t kKeyTextSize = 40;

// A key's text as the writer writes it after a member, `,"key":`, made when
// the table is built; empty when the key is too long or has a byte that is
// escaped or checked when written (the writer's general path handles those).
struct KeyText {
  std::array<char, kKeyTextSize> text{};
  std::size_t size = 0;

  constexpr explicit KeyText(std::string_view key) {
    if (key.size() + 4 > kKeyTextSize) return;
    for (const char ch : key) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b >= 0x80 || ch == '"' || ch == '\\' || ch == '<' || ch == '>' || ch == '&') {
        return;
      }
    }
    std::size_t n = 0;
    text[n++] = ',';
    text[n++] = '"';
    for (const char ch : key) text[n++] = ch;
    text[n++] = '"';
    text[n++] = ':';
    size = n;
  }
  constexpr std::string_view view() const { return {text.data(), size}; }
};
}  // namespace internal

template <typename R, typename M>
struct Field {
  using Record = R;
  using Member = M;

  constexpr Field(std::string_view k, M R::*m, unsigned f = kNoFlags)
      : key(k), key_text(k), member(m), flags(f) {}
  constexpr Field(std::string_view k, M R::*m, unsigned f, const std::vector<std::string>* allowed)
      : key(k), key_text(k), member(m), flags(f), allowed_strings(allowed) {}
  constexpr Field(std::string_view k, M R::*m, unsigned f, const std::vector<double>* allowed)
      : key(k), key_text(k), member(m), flags(f), allowed_numbers(allowed) {}

  std::string_view key;
  internal::KeyText key_text;
  M R::*member;
  unsigned flags = kNoFlags;
  const std::vector<std::string>* allowed_strings = nullptr;
  const std::vector<double>* allowed_numbers = nullptr;
};

template <typename... F>
struct Table {
  std::string_view prefix;  // put in front of each key to name validation failures
  std::tuple<F...> fields;
};

template <typename... F>
constexpr Table<F...> MakeTable(std::string_view prefix, F... fields) {
  return Table<F...>{prefix, std::tuple<F...>(fields...)};
}

// The fields of `a` followed by those of `b`, with `a`'s prefix.
template <typename... A, typename... B>
constexpr Table<A..., B...> JoinTables(const Table<A...>& a, const Table<B...>& b) {
  return Table<A..., B...>{a.prefix, std::tuple_cat(a.fields, b.fields)};
}

// --- Writing ---

template <typename R, typename... F>
void WriteFields(Writer& w, const R& record, const Table<F...>& table) {
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& value = record.*(field.member);
              if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(value)>>) {
                if ((field.flags & kOmitZero) && value == 0) return;
              }
              if (field.key_text.size != 0) {
                w.KeyText(field.key_text.view());
              } else {
                w.Key(field.key);
              }
              WriteValue(w, value);
            }(),
            ...);
      },
      table.fields);
}

template <typename R, typename... F>
void WriteRecord(Writer& w, const R& record, const Table<F...>& table) {
  w.BeginObject();
  WriteFields(w, record, table);
  w.EndObject();
}

// Replaces `*out` with the compact text of `record` (HTML characters escaped,
// no line feed). A NaN or infinity is an error and leaves `*out` empty.
errors::MaybeError FinishMarshal(const Writer& w, std::string* out);

template <typename R>
errors::MaybeError MarshalRecord(const R& record, std::string* out) {
  out->clear();
  Writer w(*out, /*escape_html=*/true);
  record.WriteJSON(w);
  return FinishMarshal(w, out);
}

// MarshalBinary of a record that may be absent: no bytes and no error for none.
template <typename R>
errors::MaybeError MarshalBinaryOf(const R* record, std::string* out) {
  if (record == nullptr) {
    out->clear();
    return std::nullopt;
  }
  return record->MarshalBinary(out);
}

// --- Reading ---

namespace internal {
template <auto M>
struct MemberOf;
template <typename R, typename T, T R::*M>
struct MemberOf<M> {
  static void* Get(void* record) { return &(static_cast<R*>(record)->*M); }
};

template <const auto& kTable, std::size_t... I>
constexpr auto MakeFieldDescs(std::index_sequence<I...>) {
  using Fields = std::remove_cvref_t<decltype(kTable.fields)>;
  return std::array<FieldDesc, sizeof...(I)>{
      FieldDesc{std::get<I>(kTable.fields).key,
                &SlotOf<typename std::tuple_element_t<I, Fields>::Member>::Get,
                &MemberOf<std::get<I>(kTable.fields).member>::Get}...};
}

template <const auto& kTable>
struct RecordDesc {
  static constexpr std::size_t kCount =
      std::tuple_size_v<std::remove_cvref_t<decltype(kTable.fields)>>;
  static constexpr std::array<FieldDesc, kCount> kFields =
      MakeFieldDescs<kTable>(std::make_index_sequence<kCount>{});
  static constexpr TypeDesc kDesc{.kind = SlotKind::kRecord,
                                  .on_null = KeepOnNull,
                                  .open = [](void* slot) -> void* { return slot; },
                                  .fields = kFields.data(),
                                  .field_count = kCount};
};
}  // namespace internal

// The reader's description of a record with the fields of `kTable`.
template <const auto& kTable>
const TypeDesc& RecordType() {
  return internal::RecordDesc<kTable>::kDesc;
}

// `data` without NUL bytes at either end.
std::string_view StripNul(std::string_view data);

// The error of a failed read: its reason, or the end-of-input text for an
// input that holds no value.
errors::Error ReadFailure(const ReadResult& result);

// Reads all of `data` (NUL bytes at both ends stripped) as one JSON value into
// a fresh record described by `type`; assigns it to `*target` on success.
template <typename R>
errors::MaybeError UnmarshalRecord(std::string_view data, const TypeDesc& type, R* target) {
  ReadResult result = ReadFresh(StripNul(data), type, ReadMode::kWholeText, target);
  if (!result.ok()) return ReadFailure(result);
  return std::nullopt;
}

// --- Composed records ---
//
// A composed record is written and read as one flat object made of the fields
// of two part tables (`kPart0` then `kPart1`), both over the record's own type.

// Replaces `*out` with the fields of both parts in one object: the first
// part's text without its closing brace, a comma and the second part's text
// without its opening brace.
template <const auto& kPart0, const auto& kPart1, typename R>
errors::MaybeError MarshalComposed(const R& record, std::string* out) {
  out->clear();
  Writer w(*out, /*escape_html=*/true);
  w.BeginObject();
  WriteFields(w, record, kPart0);
  WriteFields(w, record, kPart1);
  w.EndObject();
  return FinishMarshal(w, out);
}

namespace internal {
// Reads all of `data` as the part `kPart` into a fresh record and moves that
// part's fields into `*target` on success; the other fields stay as they are.
template <const auto& kPart, typename R>
errors::MaybeError UnmarshalPart(std::string_view data, R* target) {
  R fresh{};
  ReadResult result = ReadValue(data, RecordType<kPart>(), &fresh, ReadMode::kWholeText);
  if (!result.ok()) return ReadFailure(result);
  std::apply(
      [&](const auto&... field) {
        ((target->*(field.member) = std::move(fresh.*(field.member))), ...);
      },
      kPart.fields);
  return std::nullopt;
}
}  // namespace internal

// Reads all of `data` (NUL bytes at both ends stripped) as the first part and
// copies its fields into `*target`, then reads it again as the second part and
// copies those. A failure of the second read leaves the first part's fields set.
template <const auto& kPart0, const auto& kPart1, typename R>
errors::MaybeError UnmarshalComposed(std::string_view data, R* target) {
  data = StripNul(data);
  if (auto err = internal::UnmarshalPart<kPart0>(data, target)) return err;
  return internal::UnmarshalPart<kPart1>(data, target);
}

// Decodes the JSON array text of an enumeration list at start-up. The texts
// are fixed, so a failure is a defect: it is reported on standard error and
// ends the process with status 1 before anything is served.
std::vector<std::string> DecodeStringList(std::string_view text);
std::vector<double> DecodeNumberList(std::string_view text);

// --- Validation ---

// `value` as a validation message prints it (the writer's number form).
std::string FormatNumber(double value);

namespace internal {
template <typename T>
concept Validatable = requires(const T& v, const runtime::FormatRegistry& f) {
  { v.Validate(f) } -> std::same_as<errors::MaybeError>;
};

template <typename V, typename F>
void CheckPresent(const V& value, std::string_view prefix, const F& field,
                  const runtime::FormatRegistry& formats, std::vector<errors::Error>& failures) {
  auto name = [&] {
    std::string n(prefix);
    n += field.key;
    return n;
  };
  if constexpr (IsVector<V>::value) {
    using Entry = typename V::value_type;
    if constexpr (IsOptional<Entry>::value && Validatable<typename Entry::value_type>) {
      for (const auto& entry : value) {
        if (!entry) continue;
        if (auto err = entry->Validate(formats)) {
          failures.push_back(std::move(*err));
          break;
        }
      }
    }
  } else if constexpr (Validatable<V>) {
    if (auto err = value.Validate(formats)) {
      if (auto* fe = err->template As<errors::FieldError>()) fe->Rename(name());
      failures.push_back(std::move(*err));
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (field.allowed_strings != nullptr &&
        std::find(field.allowed_strings->begin(), field.allowed_strings->end(), value) ==
            field.allowed_strings->end()) {
      failures.push_back(errors::EnumFail(name(), "body", value, *field.allowed_strings));
    }
  } else if constexpr (std::is_same_v<V, double>) {
    if (field.allowed_numbers != nullptr &&
        std::find(field.allowed_numbers->begin(), field.allowed_numbers->end(), value) ==
            field.allowed_numbers->end()) {
      std::vector<std::string> allowed;
      for (double d : *field.allowed_numbers) allowed.push_back(FormatNumber(d));
      failures.push_back(errors::EnumFail(name(), "body", FormatNumber(value), std::move(allowed)));
    }
  }
}

template <typename R, typename F>
void CheckField(const R& record, std::string_view prefix, const F& field,
                const runtime::FormatRegistry& formats, std::vector<errors::Error>& failures) {
  const auto& value = record.*(field.member);
  using V = std::remove_cvref_t<decltype(value)>;
  if constexpr (IsOptional<V>::value) {
    if (!value) {
      if (field.flags & kRequired) {
        std::string name(prefix);
        name += field.key;
        failures.push_back(errors::Required(name, "body"));
      }
      return;
    }
    CheckPresent(*value, prefix, field, formats, failures);
  } else {
    CheckPresent(value, prefix, field, formats, failures);
  }
}
}  // namespace internal

template <typename R, typename... F>
errors::MaybeError ValidateRecord(const R& record, const Table<F...>& table,
                                  const runtime::FormatRegistry& formats) {
  std::vector<errors::Error> failures;
  std::apply(
      [&](const auto&... field) {
        (internal::CheckField(record, table.prefix, field, formats, failures), ...);
      },
      table.fields);
  if (failures.empty()) return std::nullopt;
  return errors::Error(errors::CompositeValidationError(std::move(failures)));
}

}  // namespace tavrix::json

// Defines the record methods that forward to the generic functions of this
// header for the table `table`: Validate, MarshalBinary, UnmarshalBinary,
// WriteJSON and JSONType. Used at namespace scope in the record's .cc file.
#define TAVRIX_JSON_RECORD_METHODS(Record, table)                                                 \
  ::tavrix::errors::MaybeError Record::Validate(const ::tavrix::runtime::FormatRegistry& formats) \
      const {                                                                                     \
    return ::tavrix::json::ValidateRecord(*this, table, formats);                                 \
  }                                                                                               \
  ::tavrix::errors::MaybeError Record::MarshalBinary(std::string* out) const {                    \
    return ::tavrix::json::MarshalRecord(*this, out);                                             \
  }                                                                                               \
  ::tavrix::errors::MaybeError Record::UnmarshalBinary(std::string_view data) {                   \
    return ::tavrix::json::UnmarshalRecord(data, JSONType(), this);                               \
  }                                                                                               \
  void Record::WriteJSON(::tavrix::json::Writer& w) const {                                       \
    ::tavrix::json::WriteRecord(w, *this, table);                                                 \
  }                                                                                               \
  const ::tavrix::json::TypeDesc& Record::JSONType() { return ::tavrix::json::RecordType<table>(); }

#endif  // TAVRIX_PKG_JSON_RECORD_H_
