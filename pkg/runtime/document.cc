/*
 * Turns the two JSON texts of an API document into a `Document`: the text as written becomes
 * `raw`, and the flattened one supplies the title, base path, media types and operations.
 * `LoadDocument` parses both texts, checks the root of each, and then runs an `Analyzer` over the
 * flattened tree. The tree lives only as long as that call, so pointers into it stay inside this
 * code. Failures travel as an optional string, where nullopt means success. The first failure ends
 * the load, and the caller's document is assigned only after everything has succeeded.
 */
#include "pkg/runtime/document.h"

#include <array>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>
#include <cstddef>

namespace tavrix::runtime {
namespace {

namespace bj = boost::json;

// Compared exactly with the keys of a path item, so they must stay lower case; a key written "GET"
// is not taken as a method.
constexpr std::array<std::string_view, 7> kMethods = {"get",     "put",  "post", "delete",
                                                      "options", "head", "patch"};

std::string ToStd(const bj::string& s) { return std::string(s.data(), s.size()); }

std::string_view ToView(const bj::string& s) { return std::string_view(s.data(), s.size()); }

// Changes ASCII letters only and does not depend on the locale: "get" becomes "GET", other bytes
// stay as they are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

// Parses one whole JSON text; `what` names it in the error.
std::optional<std::string> Parse(std::string_view text, std::string_view what, bj::value* out) {
  bj::parse_options options;
  options.max_depth = 10000;  // schemas nest deeply; the default of 32 is too small
  bj::parser parser(bj::storage_ptr(), options);
  bj::error_code ec;
  // `write` expects the complete text, so both a cut-off value and extra characters after it, as
  // in "{} x", set `ec`.
  std::size_t used = parser.write(text.data(), text.size(), ec);
  // Must be tested before `release`, which needs a completely parsed value. `used` is the number
  // of characters consumed, and so gives the place of the error.
  if (ec) {
    return std::string(what) + ": " + ec.message() + " at offset " + std::to_string(used);
  }
  *out = parser.release();
  return std::nullopt;
}

// Reads the swagger version and the paths object, which every document must
// have.
std::optional<std::string> CheckRoot(const bj::value& doc, std::string_view what,
                                     const bj::object** paths) {
  // On success `*paths` points into `doc`, so the parsed value has to outlive its use.
  const bj::object* root = doc.if_object();
  if (root == nullptr) return std::string(what) + ": the document is not a JSON object";
  const bj::value* version = root->if_contains("swagger");
  // The version has to be the string "2.0"; the number 2.0 is refused. The kind is tested before
  // `get_string`, which requires a string.
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0") {
    return std::string(what) + ": the document does not declare \"swagger\": \"2.0\"";
  }
  const bj::value* p = root->if_contains("paths");
  if (p == nullptr || !p->is_object()) {
    return std::string(what) + ": the document has no \"paths\" object";
  }
  *paths = &p->get_object();
  return std::nullopt;
}

// The analysis of one document; errors name the place of the fault.
class Analyzer {
 public:
  // Keeps a reference to the root, which must outlive the analyzer, because references in
  // parameter lists are looked up from there.
  explicit Analyzer(const bj::object& root) : root_(root) {}

  // Fills `*out` step by step and returns at the first fault, so after an error it may hold part
  // of the result. `LoadDocument` passes a local document for this reason.
  std::optional<std::string> Run(const bj::object& paths, Document* out) {
    if (const bj::value* info = root_.if_contains("info")) {
      const bj::object* o = info->if_object();
      if (o == nullptr) return Fail("info", "is not an object");
      if (auto err = OptionalString(*o, "title", "info.title", &out->title)) return err;
    }
    if (auto err = OptionalString(root_, "basePath", "basePath", &out->base_path)) return err;
    // The document-wide media types have to be read before the paths, because operations without a
    // list of their own copy them in the loop below.
    if (auto err = StringList(root_, "consumes", "consumes", &out->consumes)) return err;
    if (auto err = StringList(root_, "produces", "produces", &out->produces)) return err;

    for (const bj::key_value_pair& path : paths) {
      // Grows as the analysis goes deeper, so an error can name its place, for example
      // "paths./pets.get.parameters[0].name".
      const std::string where = "paths." + std::string(path.key());
      const bj::object* item = path.value().if_object();
      if (item == nullptr) return Fail(where, "is not an object");
      if (item->contains("$ref"))
        return Fail(where, "refers elsewhere; references of path items are not supported");

      // Read before the members are walked, because "parameters" may stand after the methods in
      // the path item and still applies to them.
      std::vector<ParameterSpec> shared;
      if (auto err = Parameters(*item, where, &shared)) return err;

      for (const bj::key_value_pair& member : *item) {
        std::string_view key(member.key().data(), member.key().size());
        // A path item also holds members that are not methods, such as "parameters"; these are
        // passed over without an error.
        bool is_method = false;
        for (std::string_view m : kMethods) is_method = is_method || key == m;
        if (!is_method) continue;
        const std::string op_where = where + "." + std::string(key);
        const bj::object* op = member.value().if_object();
        if (op == nullptr) return Fail(op_where, "is not an object");

        OperationSpec result;
        result.method = Upper(key);
        // The template is stored as the key has it, without the base path in front.
        result.path.assign(path.key().data(), path.key().size());
        if (auto err = StringList(*op, "consumes", op_where + ".consumes", &result.consumes)) {
          return err;
        }
        // A missing list and an empty one are treated alike: both take the document-wide types.
        if (result.consumes.empty()) result.consumes = out->consumes;
        if (auto err = StringList(*op, "produces", op_where + ".produces", &result.produces)) {
          return err;
        }
        if (result.produces.empty()) result.produces = out->produces;
        if (auto err = Parameters(*op, op_where, &result.parameters)) return err;
        // Parameters of the path apply unless the operation redefines them.
        for (const ParameterSpec& p : shared) {
          // Name and location must both agree for an override. A path parameter "id" and a query
          // parameter "id" are different, so both are kept. The operation's own parameters come
          // first, the inherited ones after them.
          bool overridden = false;
          for (const ParameterSpec& own : result.parameters) {
            overridden = overridden || (own.name == p.name && own.in == p.in);
          }
          if (!overridden) result.parameters.push_back(p);
        }
        if (auto err = OptionalString(*op, "summary", op_where + ".summary", &result.summary)) {
          return err;
        }
        out->operations.push_back(std::move(result));
      }
    }
    return std::nullopt;
  }

 private:
  // The prefix is fixed because the analyzer sees the flattened text alone. A full message reads
  // "flattened API document: paths./pets.get is not an object".
  std::optional<std::string> Fail(std::string_view where, std::string_view what) const {
    return "flattened API document: " + std::string(where) + " " + std::string(what);
  }

  // A missing key is no error and leaves `*out` as it was; a value of another kind, JSON null
  // included, is an error.
  std::optional<std::string> OptionalString(const bj::object& o, std::string_view key,
                                            std::string_view where, std::string* out) const {
    const bj::value* v = o.if_contains(key);
    if (v == nullptr) return std::nullopt;
    const bj::string* s = v->if_string();
    if (s == nullptr) return Fail(where, "is not a string");
    *out = ToStd(*s);
    return std::nullopt;
  }

  std::optional<std::string> StringList(const bj::object& o, std::string_view key,
                                        const std::string& where,
                                        std::vector<std::string>* out) const {
    // Clearing first makes a missing key give an empty list, which `Run` takes as the sign to use
    // the document-wide types.
    out->clear();
    const bj::value* v = o.if_contains(key);
    if (v == nullptr) return std::nullopt;
    const bj::array* a = v->if_array();
    if (a == nullptr) return Fail(where, "is not an array");
    for (const bj::value& e : *a) {
      const bj::string* s = e.if_string();
      if (s == nullptr) return Fail(where, "holds an entry that is not a string");
      out->push_back(ToStd(*s));
    }
    return std::nullopt;
  }

  // Follows a local reference ("#/parameters/name") to its target.
  std::optional<std::string> Resolve(const bj::object& o, const std::string& where,
                                     const bj::object** out) const {
    *out = &o;
    // An object without "$ref" is its own target. With one, the target replaces the whole object
    // and members beside the reference are ignored. A single step is taken: a target that is
    // itself a reference is returned as it stands.
    const bj::value* ref = o.if_contains("$ref");
    if (ref == nullptr) return std::nullopt;
    const bj::string* s = ref->if_string();
    if (s == nullptr) return Fail(where + ".$ref", "is not a string");
    std::string_view text = ToView(*s);
    // The text after "#" goes to `FindInRoot`. A bare "#" leaves an empty pointer, which finds
    // nothing and is reported below.
    if (!text.starts_with("#")) {
      return Fail(where + ".$ref", "is not a reference within the document");
    }
    const bj::value* found = FindInRoot(std::string_view(text).substr(1));
    if (found == nullptr || !found->is_object()) {
      return Fail(where + ".$ref", "does not point at an object");
    }
    *out = &found->get_object();
    return std::nullopt;
  }

  // Walks a JSON pointer ("/parameters/name", with "~0" for "~" and "~1"
  // for "/") through the document.
  const bj::value* FindInRoot(std::string_view pointer) const {
    const bj::value* v = nullptr;
    // At most one of `cur_obj` and `cur_arr` is set. When both are null, the walk stands on a
    // plain value, and a further token makes the lookup fail.
    const bj::object* cur_obj = &root_;
    const bj::array* cur_arr = nullptr;
    if (pointer.empty()) return nullptr;
    while (!pointer.empty()) {
      if (pointer.front() != '/') return nullptr;
      pointer.remove_prefix(1);
      std::size_t end = pointer.find('/');
      std::string_view raw = pointer.substr(0, end);
      // Leaves the next slash in place for the check at the top of the loop. For
      // "/parameters/limit" the first round takes "parameters" and leaves "/limit"; the second
      // finds no further slash and uses up the rest.
      pointer.remove_prefix(end == std::string_view::npos ? pointer.size() : end);
      std::string token;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // Decoding in one pass from left to right turns "~01" into "~1"; replacing "~1" in a
        // separate later pass would make it "/". A "~" without 0 or 1 after it is kept.
        if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
          token += raw[i + 1] == '0' ? '~' : '/';
          ++i;
        } else {
          token += raw[i];
        }
      }
      if (cur_obj != nullptr) {
        v = cur_obj->if_contains(token);
      } else if (cur_arr != nullptr) {
        std::size_t index = 0;
        // An array token has to be a plain decimal index; an empty one would otherwise pass the
        // digit loop and select element 0.
        if (token.empty()) return nullptr;
        for (char c : token) {
          if (c < '0' || c > '9') return nullptr;
          index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        // Gives null for an index past the end, which the check below turns into "not found".
        v = cur_arr->if_contains(index);
      } else {
        return nullptr;
      }
      if (v == nullptr) return nullptr;
      cur_obj = v->if_object();
      cur_arr = v->if_array();
    }
    return v;
  }

  // Appends to `*out` in list order and adds nothing when the key is missing. `Run` uses it for
  // path items and for operations.
  std::optional<std::string> Parameters(const bj::object& holder, const std::string& where,
                                        std::vector<ParameterSpec>* out) const {
    const bj::value* v = holder.if_contains("parameters");
    if (v == nullptr) return std::nullopt;
    const bj::array* list = v->if_array();
    if (list == nullptr) return Fail(where + ".parameters", "is not an array");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string p_where = where + ".parameters[" + std::to_string(i) + "]";
      const bj::object* raw = (*list)[i].if_object();
      if (raw == nullptr) return Fail(p_where, "is not an object");
      const bj::object* o = nullptr;
      // From here on the fields come from `o`, the resolved target, while `p_where` still names
      // the entry in the list, so errors point at the place of use.
      if (auto err = Resolve(*raw, p_where, &o)) return err;
      ParameterSpec p;
      if (auto err = OptionalString(*o, "name", p_where + ".name", &p.name)) return err;
      if (auto err = OptionalString(*o, "in", p_where + ".in", &p.in)) return err;
      // Catches missing and empty values alike, since both leave the string empty. The type may be
      // absent.
      if (p.name.empty() || p.in.empty()) return Fail(p_where, "lacks a name or a location");
      if (auto err = OptionalString(*o, "type", p_where + ".type", &p.type)) return err;
      if (const bj::value* required = o->if_contains("required")) {
        // Only a JSON boolean is accepted, not the string "true". Without the key, `required`
        // keeps the default of `ParameterSpec`.
        if (!required->is_bool()) return Fail(p_where + ".required", "is not a boolean");
        p.required = required->get_bool();
      }
      out->push_back(std::move(p));
    }
    return std::nullopt;
  }

  const bj::object& root_;
};

}  // namespace

std::optional<std::string> LoadDocument(std::string_view swagger_json,
                                        std::string_view flat_swagger_json, Document* out) {
  bj::value written, flat;
  if (auto err = Parse(swagger_json, "API document", &written)) return err;
  if (auto err = Parse(flat_swagger_json, "flattened API document", &flat)) return err;
  // Set by both root checks. The second one must come last, as it leaves the pointer on the paths
  // of `flat`, which is what `Run` has to walk.
  const bj::object* paths = nullptr;
  if (auto err = CheckRoot(written, "API document", &paths)) return err;
  if (auto err = CheckRoot(flat, "flattened API document", &paths)) return err;

  // Work goes into a local document, so a fault found halfway leaves the caller's `*out`
  // untouched.
  Document doc;
  doc.raw = swagger_json;
  // `get_object` needs an object here, which `CheckRoot` has already established for `flat`.
  Analyzer analyzer(flat.get_object());
  if (auto err = analyzer.Run(*paths, &doc)) return err;
  *out = std::move(doc);
  return std::nullopt;
}

}  // namespace tavrix::runtime
