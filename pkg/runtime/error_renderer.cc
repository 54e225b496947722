#include "pkg/runtime/error_renderer.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/json/writer.h"

namespace tavrix::runtime {
namespace {

// The first error of a list in depth-first order, skipping empty lists; the
// list itself when it is not a list. Nullptr when there is none.
const errors::Error* FirstLeaf(const errors::Error& err) {
  const errors::ErrorList* list = err.As<errors::ErrorList>();
  if (list == nullptr) return &err;
  for (const errors::Error& member : list->errors) {
    if (const errors::Error* leaf = FirstLeaf(member)) return leaf;
  }
  return nullptr;
}

void WriteBody(ResponseWriter& w, const Request& r, int32_t code, std::string_view message) {
  if (r.IsHead()) return;
  json::Writer out(w.Body(), /*escape_html=*/true);
  out.BeginObject();
  out.Key("code");
  out.Int(code);
  out.Key("message");
  out.String(message);
  out.EndObject();
}

// Validation codes (600 and above) are answered as 422; codes that are no
// HTTP status at all as 500.
int StatusFor(int32_t code) {
  if (code >= 600) return 422;
  if (code < 100) return 500;
  return code;
}

}  // namespace

void ServeError(ResponseWriter& w, const Request& r, const errors::Error* err) {
  w.SetHeader("Content-Type", "application/json");
  const errors::Error* shown = err == nullptr ? nullptr : FirstLeaf(*err);
  if (shown == nullptr) {
    w.WriteHeader(500);
    WriteBody(w, r, 500, "Unknown error");
    return;
  }
  if (const errors::MethodError* m = shown->As<errors::MethodError>()) {
    std::string allow;
    for (std::size_t i = 0; i < m->allowed.size(); ++i) {
      if (i > 0) allow += ',';
      allow += m->allowed[i];
    }
    w.AddHeader("Allow", allow);
    w.WriteHeader(405);
    WriteBody(w, r, m->code, m->message);
    return;
  }
  if (std::optional<int32_t> code = shown->code()) {
    w.WriteHeader(StatusFor(*code));
    WriteBody(w, r, *code, shown->message());
    return;
  }
  w.WriteHeader(500);
  WriteBody(w, r, 500, shown->message());
}

}  // namespace tavrix::runtime
