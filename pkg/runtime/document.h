// The API document as the runtime uses it: the operations with their
// methods, path templates, media types and parameters, parsed once at start.
#ifndef TAVRIX_PKG_RUNTIME_DOCUMENT_H_
#define TAVRIX_PKG_RUNTIME_DOCUMENT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::runtime {

struct ParameterSpec {
  std::string name;  // "id", "Authorization", "request body"
  std::string in;    // "path", "header", "body", "query"
  std::string type;  // "integer", "string", ... (empty for a body)
  bool required = false;
};

struct OperationSpec {
  std::string method;  // upper case, "GET"
  std::string path;    // template, "/matches/{id}"
  std::vector<std::string> consumes;  // the operation's own, else the document's
  std::vector<std::string> produces;  // the operation's own, else the document's
  std::vector<ParameterSpec> parameters;
  std::string summary;
};

struct Document {
  std::string_view raw;  // the bytes of the document as written, served unchanged
  std::string title;     // info.title
  std::string base_path;  // "" when the document has none
  std::vector<std::string> consumes;
  std::vector<std::string> produces;
  std::vector<OperationSpec> operations;  // in document order
};

// Parses the document as written and its flattened twin (both JSON) and
// fills `*out` from the flattened one; `out->raw` views `swagger_json`, which
// must outlive the document. Returns the parse or analysis error text.
std::optional<std::string> LoadDocument(std::string_view swagger_json,
                                        std::string_view flat_swagger_json, Document* out);

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_DOCUMENT_H_
