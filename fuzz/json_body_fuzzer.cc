// Fuzzes the JSON reader and the wire records with the request body of
// POST /matches/{id}/action and, on the same bytes, the match state record.
//
// Input: the body text as a client sends it. Besides the sanitizers, the
// target checks that
//  - an empty result comes exactly from whitespace-only text, and a failed
//    read has a reason and leaves the target as it was;
//  - decoded texts are valid UTF-8;
//  - validation of a read record returns none or one non-empty ErrorList of
//    failures located in "body";
//  - MarshalBinary writes one line of JSON without raw <, > and &, that
//    UnmarshalBinary reads back to an equal record, which writes the same
//    bytes again;
//  - bytes after the value change nothing, and UnmarshalBinary accepts a
//    text only when the request-body reader does and reads the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "local/restapi/operations/get_matches_id.h"
#include "local/restapi/operations/post_matches_id_action.h"
#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/runtime/formats.h"

namespace {

using tavrix::errors::Error;
using tavrix::errors::ErrorList;
using tavrix::errors::FieldError;
using tavrix::json::ReadResult;
using tavrix::json::TargetRef;
using tavrix::operations::GetMatchesIDOKBody;
using tavrix::operations::PostMatchesIDActionBody;
using tavrix::runtime::FormatRegistry;

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool OnlyJsonSpace(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void CheckValidation(const tavrix::errors::MaybeError& err) {
  if (!err) return;
  const ErrorList* list = err->As<ErrorList>();
  FUZZ_CHECK(list != nullptr);
  FUZZ_CHECK(!list->errors.empty());
  FUZZ_CHECK(err->code() == tavrix::errors::kCompositeErrorCode);
  for (const Error& e : list->errors) {
    if (const ErrorList* nested = e.As<ErrorList>()) {
      CheckValidation(e);
      FUZZ_CHECK(!nested->errors.empty());
      continue;
    }
    const FieldError* f = e.As<FieldError>();
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(f->in == "body");
    FUZZ_CHECK(!f->name.empty() && !f->message.empty());
  }
}

// One line of compact JSON in which <, > and & only appear escaped.
void CheckMarshalled(std::string_view text) {
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(text.find_first_of("\n<>&") == std::string_view::npos);
}

PostMatchesIDActionBody Sentinel() {
  PostMatchesIDActionBody b;
  b.Actions.emplace();
  b.Actions->emplace_back(tavrix::operations::ActionsItems0{7, 1, -1, "stay"});
  b.Actions->emplace_back(std::nullopt);
  return b;
}

void CheckActionBody(std::string_view body, const FormatRegistry& formats) {
  const PostMatchesIDActionBody sentinel = Sentinel();
  PostMatchesIDActionBody read = sentinel;
  const ReadResult result = TargetRef(read).ReadFrom(body);
  FUZZ_CHECK((result.status == ReadResult::Status::kEmpty) == OnlyJsonSpace(body));
  if (!result.ok()) {
    FUZZ_CHECK(read == sentinel);
    if (result.status == ReadResult::Status::kError) FUZZ_CHECK(!result.reason.empty());
  } else {
    if (read.Actions) {
      for (const auto& action : *read.Actions) {
        if (action) FUZZ_CHECK(ValidUtf8(action->Type.str()));
      }
    }
    const auto err = read.Validate(formats);
    CheckValidation(err);
    const auto err2 = read.Validate(formats);
    FUZZ_CHECK(err.has_value() == err2.has_value());
    if (err) FUZZ_CHECK(err->message() == err2->message());

    std::string text = "stale";
    FUZZ_CHECK(!read.MarshalBinary(&text));
    CheckMarshalled(text);
    PostMatchesIDActionBody back = sentinel;
    FUZZ_CHECK(!back.UnmarshalBinary(text));
    FUZZ_CHECK(back == read);
    std::string again;
    FUZZ_CHECK(!back.MarshalBinary(&again));
    FUZZ_CHECK(again == text);

    // What follows the one value is not read.
    PostMatchesIDActionBody extended = sentinel;
    FUZZ_CHECK(TargetRef(extended).ReadFrom(std::string(body) + "]},\"x\x80").ok());
    FUZZ_CHECK(extended == read);
  }

  // UnmarshalBinary wants the whole text (after NUL bytes at either end) to
  // be one value; whatever it accepts, the request-body reader accepts too.
  PostMatchesIDActionBody whole = sentinel;
  if (!whole.UnmarshalBinary(body)) {
    std::string_view stripped = body;
    while (!stripped.empty() && stripped.front() == '\0') stripped.remove_prefix(1);
    while (!stripped.empty() && stripped.back() == '\0') stripped.remove_suffix(1);
    PostMatchesIDActionBody first;
    FUZZ_CHECK(TargetRef(first).ReadFrom(stripped).ok());
    FUZZ_CHECK(first == whole);
  } else {
    FUZZ_CHECK(whole == sentinel);
  }
}

void CheckMatchState(std::string_view body, const FormatRegistry& formats) {
  GetMatchesIDOKBody state;
  if (state.UnmarshalBinary(body)) return;
  CheckValidation(state.Validate(formats));
  std::string text;
  if (state.MarshalBinary(&text)) return;  // a number the writer refuses
  CheckMarshalled(text);
  GetMatchesIDOKBody back;
  FUZZ_CHECK(!back.UnmarshalBinary(text));
  FUZZ_CHECK(back == state);
  std::string again;
  FUZZ_CHECK(!back.MarshalBinary(&again));
  FUZZ_CHECK(again == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FormatRegistry formats = FormatRegistry::Default();
  const std::string body(reinterpret_cast<const char*>(data), size);
  CheckActionBody(body, formats);
  CheckMatchState(body, formats);
  return 0;
}
