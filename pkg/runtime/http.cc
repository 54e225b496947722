/*
 * Reads request targets and headers, and builds up a response in buffers that are reused between
 * requests. Request lookups return views or pointers into the connection's data and copy nothing.
 * In the writer, a nonzero `status_` closes the header list, so fields must be set before the
 * first WriteHeader, Write or Body call, until Reset reopens it.
 */
#include "pkg/runtime/http.h"

namespace tavrix::runtime {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

std::string_view Request::Path() const {
  std::string_view t = target;
  // An origin-form target skips this block, as does "*", which has no "://" and is returned whole.
  if (!t.empty() && t.front() != '/') {
    // Absolute form: skip "scheme://authority".
    std::size_t scheme_end = t.find("://");
    if (scheme_end != std::string_view::npos) {
      std::size_t path_start = t.find_first_of("/?#", scheme_end + 3);
      if (path_start == std::string_view::npos || t[path_start] != '/') return "/";
      t.remove_prefix(path_start);
    }
  }
  std::size_t end = t.find_first_of("?#");
  if (end != std::string_view::npos) t = t.substr(0, end);
  return t;
}

const HeaderField* Request::FirstHeader(std::string_view name) const {
  for (const HeaderField& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) return &h;
  }
  return nullptr;
}

const HeaderField* Request::LastHeader(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (EqualsIgnoreCase(it->name, name)) return &*it;
  }
  return nullptr;
}

// Reuses a dead entry past `used_` when there is one, so callers must overwrite both its name and
// value.
ResponseWriter::Field& ResponseWriter::NextField() {
  if (used_ == fields_.size()) fields_.emplace_back();
  return fields_[used_++];
}

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  if (header_written()) return;
  bool placed = false;
  std::size_t out = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    if (EqualsIgnoreCase(fields_[i].name, name)) {
      if (placed) continue;  // drop later duplicates
      fields_[i].value.assign(value);
      placed = true;
    }
    // Compacts by swapping, which keeps dropped strings' buffers for reuse: setting X on X, A, X,
    // B leaves X, A, B live and the old X in slot 3.
    if (out != i) std::swap(fields_[out], fields_[i]);
    ++out;
  }
  used_ = out;
  if (!placed) {
    Field& f = NextField();
    f.name.assign(name);
    f.value.assign(value);
  }
}

void ResponseWriter::AddHeader(std::string_view name, std::string_view value) {
  if (header_written()) return;
  Field& f = NextField();
  f.name.assign(name);
  f.value.assign(value);
}

const std::string* ResponseWriter::GetHeader(std::string_view name) const {
  for (std::size_t i = 0; i < used_; ++i) {
    if (EqualsIgnoreCase(fields_[i].name, name)) return &fields_[i].value;
  }
  return nullptr;
}

void ResponseWriter::WriteHeader(int status) {
  // Zero means unwritten, so after a 404 the implied 200 from Write or Body changes nothing.
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view data) {
  WriteHeader(200);
  body_.append(data);
}

std::string& ResponseWriter::Body() {
  WriteHeader(200);
  return body_;
}

void ResponseWriter::Reset() {
  // `fields_` itself keeps its entries, so NextField can refill their strings.
  used_ = 0;
  body_.clear();
  status_ = 0;
  abandoned_ = false;
}

}  // namespace tavrix::runtime
