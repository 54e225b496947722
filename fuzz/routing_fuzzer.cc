// Fuzzes path cleaning, percent-decoding and routing with the four routes of
// the API.
//
// Input: "<method>\n<request-target>"; without a line feed the whole input is
// the target and the method is "GET". The target goes through
// Request::Path(), CleanPath() and Router::Lookup(). Besides the sanitizers,
// the target checks that a cleaned path is rooted, has no empty, "." or ".."
// segment and no trailing slash, that cleaning is idempotent and leaves clean
// paths uncopied, that decoding matches an independent decoder, and that the
// router's outcome matches a plain segment-by-segment reading of the four
// templates.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/path.h"
#include "pkg/runtime/router.h"

namespace {

using tavrix::runtime::CleanPath;
using tavrix::runtime::Request;
using tavrix::runtime::Router;
using tavrix::runtime::UnescapePathSegment;

enum Route : std::size_t { kGetMatches, kGetMatchesID, kGetPing, kPostMatchesIDAction };

const Router& TheRouter() {
  static const Router* router = [] {
    auto* r = new Router();
    r->Add("GET", "/matches", kGetMatches);
    r->Add("GET", "/matches/{id}", kGetMatchesID);
    r->Add("GET", "/ping", kGetPing);
    r->Add("POST", "/matches/{id}/action", kPostMatchesIDAction);
    return r;
  }();
  return *router;
}

std::vector<std::string_view> Segments(std::string_view clean) {
  std::vector<std::string_view> out;
  std::string_view rest = clean.substr(1);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  return out;
}

void CheckClean(std::string_view clean) {
  FUZZ_CHECK(!clean.empty() && clean.front() == '/');
  FUZZ_CHECK(clean.find("//") == std::string_view::npos);
  FUZZ_CHECK(clean.find("/./") == std::string_view::npos);
  FUZZ_CHECK(clean.find("/../") == std::string_view::npos);
  FUZZ_CHECK(clean == "/" || clean.back() != '/');
  FUZZ_CHECK(!clean.ends_with("/.") && !clean.ends_with("/.."));
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An independent percent-decoder: false on "%" without two hex digits.
bool Decode(std::string_view s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    if (s.size() - i < 3 || Hex(s[i + 1]) < 0 || Hex(s[i + 2]) < 0) return false;
    out->push_back(static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2])));
    i += 2;
  }
  return true;
}

void CheckUnescape(std::string_view segment) {
  std::string got = "leftover";
  std::string want;
  const bool ok = UnescapePathSegment(segment, &got);
  FUZZ_CHECK(ok == Decode(segment, &want));
  if (ok) FUZZ_CHECK(got == want);

  // Encoding every byte and decoding again gives the bytes back.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : segment) {
    encoded += '%';
    encoded += kHex[c >> 4];
    encoded += kHex[c & 15];
  }
  std::string round;
  FUZZ_CHECK(UnescapePathSegment(encoded, &round));
  FUZZ_CHECK(round == segment);
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

// Which of the four templates a cleaned path fits, ignoring the method.
struct Fits {
  bool matches = false, matches_id = false, ping = false, action = false;
};

Fits FitsOf(const std::vector<std::string_view>& seg) {
  Fits f;
  f.matches = seg.size() == 1 && seg[0] == "matches";
  f.matches_id = seg.size() == 2 && seg[0] == "matches";
  f.ping = seg.size() == 1 && seg[0] == "ping";
  f.action = seg.size() == 3 && seg[0] == "matches" && seg[2] == "action";
  return f;
}

void CheckLookup(std::string_view method, std::string_view path, std::string_view clean) {
  std::size_t index = 99;
  std::vector<Router::Param> params{{"stale", "stale"}};
  std::vector<std::string> allowed{"STALE"};
  const Router::Outcome outcome = TheRouter().Lookup(method, path, &index, &params, &allowed);

  const std::vector<std::string_view> seg = Segments(clean);
  const Fits fits = FitsOf(seg);
  const std::string upper = UpperAscii(method);
  const bool get = upper == "GET", post = upper == "POST";
  const bool get_fits = fits.matches || fits.matches_id || fits.ping;

  if ((get && get_fits) || (post && fits.action)) {
    FUZZ_CHECK(outcome == Router::Outcome::kMatched);
    FUZZ_CHECK(allowed.empty());
    if (post) {
      FUZZ_CHECK(index == kPostMatchesIDAction);
    } else if (fits.matches) {
      FUZZ_CHECK(index == kGetMatches);
    } else if (fits.ping) {
      FUZZ_CHECK(index == kGetPing);
    } else {
      FUZZ_CHECK(index == kGetMatchesID);
    }
    if (index == kGetMatches || index == kGetPing) {
      FUZZ_CHECK(params.empty());
    } else {
      FUZZ_CHECK(params.size() == 1);
      FUZZ_CHECK(params[0].name == "id");
      std::string decoded;
      FUZZ_CHECK(params[0].value == (Decode(seg[1], &decoded) ? decoded : std::string(seg[1])));
    }
    return;
  }
  FUZZ_CHECK(params.empty());
  std::vector<std::string> want_allowed;
  if (get_fits) want_allowed.push_back("GET");
  if (fits.action) want_allowed.push_back("POST");
  if (want_allowed.empty()) {
    FUZZ_CHECK(outcome == Router::Outcome::kNotFound);
    FUZZ_CHECK(allowed.empty());
  } else {
    FUZZ_CHECK(outcome == Router::Outcome::kMethodNotAllowed);
    FUZZ_CHECK(allowed == want_allowed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string_view method = "GET";
  std::string_view target = input;
  if (std::size_t nl = target.find('\n'); nl != std::string_view::npos) {
    method = target.substr(0, nl);
    target.remove_prefix(nl + 1);
  }

  Request request;
  request.method = method;
  request.target = target;
  const std::string_view path = request.Path();
  FUZZ_CHECK(path == "/" || target.find(path) != std::string_view::npos);
  FUZZ_CHECK(path.find_first_of("?#") == std::string_view::npos);

  std::string scratch;
  const std::string_view clean = CleanPath(path, &scratch);
  CheckClean(clean);
  if (clean.data() == path.data()) FUZZ_CHECK(clean == path);

  // Cleaning a clean path returns it as it is, without a copy.
  std::string scratch2;
  const std::string_view again = CleanPath(clean, &scratch2);
  FUZZ_CHECK(again.data() == clean.data() && again.size() == clean.size());

  for (std::string_view segment : Segments(clean)) CheckUnescape(segment);
  CheckUnescape(target);

  CheckLookup(method, path, clean);
  return 0;
}
