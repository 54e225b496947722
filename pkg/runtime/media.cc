#include "pkg/runtime/media.h"

#include <cstddef>
#include <unordered_set>

namespace tavrix::runtime {
namespace {

// Token characters of HTTP field values.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void SkipSpace(std::string_view* s) {
  std::size_t i = 0;
  while (i < s->size() && IsSpace((*s)[i])) ++i;
  s->remove_prefix(i);
}

std::string_view TrimSpace(std::string_view s) {
  SkipSpace(&s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view ConsumeToken(std::string_view* s) {
  std::size_t i = 0;
  while (i < s->size() && IsTokenChar((*s)[i])) ++i;
  std::string_view token = s->substr(0, i);
  s->remove_prefix(i);
  return token;
}

void AppendLower(std::string* out, std::string_view s) {
  for (char c : s) *out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Reads a quoted-string at the start of `*s` (which begins with '"') into
// `*value`, resolving backslash escapes. False when it is not terminated or
// holds a control character other than a tab.
bool ConsumeQuoted(std::string_view* s, std::string* value) {
  value->clear();
  for (std::size_t i = 1; i < s->size(); ++i) {
    char c = (*s)[i];
    if (c == '"') {
      s->remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (++i == s->size()) return false;
      c = (*s)[i];
    }
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    *value += c;
  }
  return false;
}

// Reads one "; name=value" parameter from the start of `*s`. False when it is
// malformed; `*s` is then unchanged.
bool ConsumeParam(std::string_view* s, std::string* name, std::string* value) {
  std::string_view rest = *s;
  SkipSpace(&rest);
  if (rest.empty() || rest.front() != ';') return false;
  rest.remove_prefix(1);
  SkipSpace(&rest);
  std::string_view raw_name = ConsumeToken(&rest);
  if (raw_name.empty()) return false;
  SkipSpace(&rest);
  if (rest.empty() || rest.front() != '=') return false;
  rest.remove_prefix(1);
  SkipSpace(&rest);
  if (!rest.empty() && rest.front() == '"') {
    if (!ConsumeQuoted(&rest, value)) return false;
  } else {
    std::string_view token = ConsumeToken(&rest);
    if (token.empty()) return false;
    value->assign(token);
  }
  name->clear();
  AppendLower(name, raw_name);
  *s = rest;
  return true;
}

// --- Accept ranges. ---

bool IsRangeChar(char c) { return IsTokenChar(c) || c == '/'; }

// Reads a weight: "0" or "1", optionally "." and digits, then nothing but
// blanks. Returns a negative value when malformed.
double ParseWeight(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  double q = text[0] - '0';
  text.remove_prefix(1);
  if (text.empty()) return q;
  if (text[0] != '.') return -1;
  double scale = 0.1;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    q += (text[i] - '0') * scale;
    scale /= 10;
  }
  return q;
}

// Calls `fn(range, weight)` for each media range of one Accept line, in
// order. A malformed weight ends the line: that range and the rest are
// dropped, as is whatever follows a range that cannot be read.
template <typename Fn>
void ForEachRangeOfLine(std::string_view s, Fn& fn) {
  std::string unused;
  for (;;) {
    SkipSpace(&s);
    while (!s.empty() && s.front() == ',') {  // empty list elements
      s.remove_prefix(1);
      SkipSpace(&s);
    }
    std::size_t n = 0;
    while (n < s.size() && IsRangeChar(s[n])) ++n;
    if (n == 0) return;
    std::string_view range = s.substr(0, n);
    s.remove_prefix(n);
    double q = 1;
    SkipSpace(&s);
    while (!s.empty() && s.front() == ';') {
      s.remove_prefix(1);
      SkipSpace(&s);
      std::string_view name = ConsumeToken(&s);
      SkipSpace(&s);
      std::string_view value;
      bool has_value = false;
      if (!s.empty() && s.front() == '=') {
        s.remove_prefix(1);
        SkipSpace(&s);
        has_value = true;
        if (!s.empty() && s.front() == '"') {
          std::string_view before = s;
          if (!ConsumeQuoted(&s, &unused)) return;
          value = before.substr(0, before.size() - s.size());
        } else {
          value = ConsumeToken(&s);
        }
      }
      if (name == "q" || name == "Q") {
        q = has_value ? ParseWeight(value) : -1;
        if (q < 0) return;
      }
      SkipSpace(&s);
    }
    fn(range, q);
    if (s.empty() || s.front() != ',') return;
    s.remove_prefix(1);
  }
}

template <typename Fn>
void ForEachAcceptRange(const Request& r, Fn&& fn) {
  for (const HeaderField& h : r.headers) {
    if (EqualsIgnoreCase(h.name, "Accept")) ForEachRangeOfLine(h.value, fn);
  }
}

// True if `name` is already among `params`. Short lists are scanned; from a
// few entries on, `seen` (filled on first use) keeps the check linear, since
// a hostile header may hold a great many parameters.
bool IsDuplicate(const std::vector<std::pair<std::string, std::string>>& params,
                 const std::string& name, std::unordered_set<std::string>* seen) {
  constexpr std::size_t kScanLimit = 8;
  if (params.size() < kScanLimit) {
    for (const auto& [existing, ignored] : params) {
      if (existing == name) return true;
    }
    return false;
  }
  if (seen->empty()) {
    for (const auto& [existing, ignored] : params) seen->insert(existing);
  }
  return !seen->insert(name).second;
}

}  // namespace

// The reasons, one per fault: "no media type" (nothing before the first ";"
// or the value starts with something other than a token), "expected slash
// after the type", "expected subtype after the slash", "unexpected content
// after the subtype", "invalid media type parameter" and "duplicate parameter
// name "<name>"". A lone type token such as "json" parses.
std::optional<std::string> ParseMediaType(std::string_view value, MediaType* out) {
  const std::size_t semicolon = value.find(';');
  std::string_view base = TrimSpace(value.substr(0, semicolon));
  std::string_view rest = base;
  std::string_view type = ConsumeToken(&rest);
  if (type.empty()) return "no media type";
  std::string_view subtype;
  if (!rest.empty()) {
    if (rest.front() != '/') return "expected slash after the type";
    rest.remove_prefix(1);
    subtype = ConsumeToken(&rest);
    if (subtype.empty()) return "expected subtype after the slash";
    if (!rest.empty()) return "unexpected content after the subtype";
  }

  MediaType parsed;
  AppendLower(&parsed.type, base);
  std::string_view params =
      semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
  std::string name, param_value;
  std::unordered_set<std::string> seen;  // used only for long parameter lists
  for (;;) {
    SkipSpace(&params);
    if (params.empty()) break;
    if (!ConsumeParam(&params, &name, &param_value)) {
      if (TrimSpace(params) == ";") break;  // a trailing ";" is allowed
      return "invalid media type parameter";
    }
    if (IsDuplicate(parsed.params, name, &seen)) {
      return "duplicate parameter name \"" + name + "\"";
    }
    parsed.params.emplace_back(name, param_value);
  }
  *out = std::move(parsed);
  return std::nullopt;
}

bool MediaTypeAllowed(std::string_view media_type, std::span<const std::string> allowed) {
  const std::size_t slash = media_type.find('/');
  const bool two_parts =
      slash != std::string_view::npos && media_type.find('/', slash + 1) == std::string_view::npos;
  for (const std::string& entry : allowed) {
    if (EqualsIgnoreCase(entry, media_type) || entry == "*/*") return true;
    if (two_parts && entry.size() == slash + 2 && entry.compare(slash, 2, "/*") == 0 &&
        EqualsIgnoreCase(std::string_view(entry).substr(0, slash), media_type.substr(0, slash))) {
      return true;
    }
  }
  return false;
}

std::string_view NegotiateContentType(const Request& r, std::span<const std::string> offers) {
  bool any_range = false;
  ForEachAcceptRange(r, [&](std::string_view, double) { any_range = true; });
  if (!any_range) return offers.empty() ? std::string_view() : std::string_view(offers.front());

  // Kinds of match, most specific first.
  enum Kind { kExact = 0, kTypeWildcard = 1, kAnyWildcard = 2, kNone = 3 };
  std::string_view best;
  double best_q = -1;
  int best_kind = kNone;
  for (const std::string& offer : offers) {
    const std::string_view offer_type = std::string_view(offer).substr(0, offer.find(';'));
    ForEachAcceptRange(r, [&](std::string_view range, double q) {
      if (q == 0 || q < best_q) return;
      int kind;
      bool match;
      if (range == "*/*") {
        kind = kAnyWildcard;
        match = true;
      } else if (range.size() >= 2 && range.ends_with("/*")) {
        kind = kTypeWildcard;
        match = offer_type.starts_with(range.substr(0, range.size() - 1));
      } else {
        kind = kExact;
        match = range == offer_type;
      }
      if (match && (q > best_q || best_kind > kind)) {
        best = offer;
        best_q = q;
        best_kind = kind;
      }
    });
  }
  return best;
}

}  // namespace tavrix::runtime
