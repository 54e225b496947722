/*
 * Turns the outcomes of the JSON writer and reader into values the record templates can return.
 * Marshalling ends in FinishMarshal, which checks the writer's state; unmarshalling trims its
 * input with StripNul and maps a failed read through ReadFailure. The list decoders return no
 * error: a bad text ends the process.
 */
#include "pkg/json/record.h"

#include <cstdio>
#include <cstdlib>

namespace tavrix::json {

namespace {

[[noreturn]] void FailStartup(std::string_view text, const ReadResult& result) {
  std::fprintf(stderr, "json: cannot decode the built-in list %.*s: %s\n",
               static_cast<int>(text.size()), text.data(),
               result.status == ReadResult::Status::kEmpty ? "empty" : result.reason.c_str());
  std::fflush(stderr);
  // _Exit runs no static destructors or atexit handlers and need not flush streams, hence the
  // flush before it.
  std::_Exit(1);
}

template <typename T>
std::vector<T> DecodeList(std::string_view text) {
  std::vector<T> list;
  const ReadResult result =
      ReadValue(text, SlotOf<std::vector<T>>::Get(), &list, ReadMode::kWholeText);
  if (!result.ok()) FailStartup(text, result);
  return list;
}

}  // namespace

errors::MaybeError FinishMarshal(const Writer& w, std::string* out) {
  if (w.ok()) return std::nullopt;
  // The writer put "null" in place of the bad number and carried on, so the text looks complete
  // and must be dropped.
  out->clear();
  return errors::Error(errors::PlainError{"json: cannot write NaN or infinity as a JSON number"});
}

// Inner NULs stay, and all-NUL input gives an empty view. The result points into the caller's
// bytes.
std::string_view StripNul(std::string_view data) {
  while (!data.empty() && data.front() == '\0') data.remove_prefix(1);
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  return data;
}

errors::Error ReadFailure(const ReadResult& result) {
  if (result.status == ReadResult::Status::kEmpty) {
    return errors::PlainError{"unexpected end of JSON input"};
  }
  return errors::PlainError{result.reason};
}

std::vector<std::string> DecodeStringList(std::string_view text) {
  return DecodeList<std::string>(text);
}

std::vector<double> DecodeNumberList(std::string_view text) { return DecodeList<double>(text); }

std::string FormatNumber(double value) {
  std::string s;
  // Appends nothing for NaN or infinity, giving an empty string; 1e-7 gives "1e-7", not "1e-07".
  AppendDouble(s, value);
  return s;
}

}  // namespace tavrix::json
