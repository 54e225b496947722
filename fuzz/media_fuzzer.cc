// Fuzzes the media-type parser, the consumes check and Accept negotiation.
//
// Input: one byte choosing the offers (a bit per entry of kOfferTable), then
// lines: the first line is a Content-Type value, each further line the value
// of one request header, named "Accept" (upper case, lower case or mixed by
// the line's position) unless the line starts with "X-", which makes it an
// unrelated header. Besides the sanitizers, the target checks that a parsed
// type is lower case with unique lower-case parameter names and parses again
// to the same value when written back, that a failure leaves the output
// untouched with a known reason, that the consumes check agrees with a
// direct comparison, and that negotiation picks one of the offers (the first
// without Accept ranges, some offer once "*/*" is accepted) and ignores other
// headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/media.h"

namespace {

using tavrix::runtime::EqualsIgnoreCase;
using tavrix::runtime::HeaderField;
using tavrix::runtime::MediaType;
using tavrix::runtime::MediaTypeAllowed;
using tavrix::runtime::NegotiateContentType;
using tavrix::runtime::ParseMediaType;
using tavrix::runtime::Request;

const std::string_view kOfferTable[] = {
    "application/json", "text/html", "text/plain; charset=utf-8", "application/problem+json",
    "image/png",        "text/*",    "application/json",          "application/xml",
};

bool KnownReason(const std::string& reason) {
  static const std::string_view kFixed[] = {
      "no media type", "expected slash after the type", "expected subtype after the slash",
      "unexpected content after the subtype", "invalid media type parameter"};
  for (std::string_view r : kFixed) {
    if (reason == r) return true;
  }
  return reason.starts_with("duplicate parameter name \"") && reason.ends_with("\"");
}

bool HasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// The parsed value written back as a Content-Type, every parameter quoted.
std::string Format(const MediaType& m) {
  std::string out = m.type;
  for (const auto& [name, value] : m.params) {
    out += "; " + name + "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

void CheckContentType(std::string_view value) {
  MediaType parsed;
  parsed.type = "sentinel/x";
  const std::optional<std::string> err = ParseMediaType(value, &parsed);
  if (err) {
    FUZZ_CHECK(KnownReason(*err));
    FUZZ_CHECK(parsed.type == "sentinel/x" && parsed.params.empty());
    return;
  }
  FUZZ_CHECK(!parsed.type.empty());
  FUZZ_CHECK(!HasUpper(parsed.type));
  FUZZ_CHECK(parsed.type.find(';') == std::string::npos);
  FUZZ_CHECK(parsed.type.find('/') == parsed.type.rfind('/'));
  std::unordered_set<std::string_view> names;
  for (const auto& [name, value] : parsed.params) {
    FUZZ_CHECK(!name.empty() && !HasUpper(name));
    FUZZ_CHECK(names.insert(name).second);
  }

  MediaType again;
  FUZZ_CHECK(!ParseMediaType(Format(parsed), &again));
  FUZZ_CHECK(again.type == parsed.type && again.params == parsed.params);

  // The consumes check against single entries.
  const std::string json[] = {"application/json"};
  FUZZ_CHECK(MediaTypeAllowed(parsed.type, json) == (parsed.type == "application/json"));
  const std::string any[] = {"text/plain", "*/*"};
  FUZZ_CHECK(MediaTypeAllowed(parsed.type, any));
  const std::string application[] = {"APPLICATION/*"};
  const bool two_parts = parsed.type.find('/') != std::string::npos;
  FUZZ_CHECK(MediaTypeAllowed(parsed.type, application) ==
             (two_parts && parsed.type.starts_with("application/")));
  FUZZ_CHECK(!MediaTypeAllowed(parsed.type, {}));
}

std::string_view Negotiate(std::span<const HeaderField> headers,
                           std::span<const std::string> offers) {
  Request r;
  r.method = "GET";
  r.target = "/";
  r.headers = headers;
  std::string_view got = NegotiateContentType(r, offers);
  if (!got.empty()) {
    bool is_offer = false;
    for (const std::string& o : offers) is_offer |= got.data() == o.data();
    FUZZ_CHECK(is_offer);
  }
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> lines;
  std::string_view rest = input;
  for (;;) {
    std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  CheckContentType(lines[0]);
  // The raw text as a consumes check input, and as an allowed entry.
  const std::string raw_entry[] = {std::string(lines[0])};
  FUZZ_CHECK(MediaTypeAllowed(lines[0], raw_entry));
  (void)MediaTypeAllowed("application/json", raw_entry);

  std::vector<std::string> offers;
  for (std::size_t i = 0; i < std::size(kOfferTable); ++i) {
    if (choice & (1u << i)) offers.emplace_back(kOfferTable[i]);
  }

  static const std::string_view kNames[] = {"Accept", "accept", "ACCEPT"};
  std::vector<HeaderField> all, accept_only;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with("X-")) {
      all.push_back({"X-Accept", lines[i]});
    } else {
      HeaderField h{kNames[i % 3], lines[i]};
      all.push_back(h);
      accept_only.push_back(h);
    }
  }

  const std::string_view got = Negotiate(all, offers);
  FUZZ_CHECK(got == Negotiate(accept_only, offers));
  if (accept_only.empty()) {
    FUZZ_CHECK(got == (offers.empty() ? std::string_view() : std::string_view(offers.front())));
  }
  all.push_back({"Accept", "*/*"});
  const std::string_view with_any = Negotiate(all, offers);
  FUZZ_CHECK(offers.empty() || !with_any.empty());
  return 0;
}
