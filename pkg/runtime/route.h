// A route of the API (built once per operation, shared by all its requests)
// and `RouteMatch`, the result of routing one request, which binders receive.
#ifndef TAVRIX_PKG_RUNTIME_ROUTE_H_
#define TAVRIX_PKG_RUNTIME_ROUTE_H_

#include <string>
#include <string_view>
#include <vector>

#include "pkg/runtime/api.h"
#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/document.h"
#include "pkg/runtime/formats.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/router.h"

namespace tavrix::runtime {

// Everything routing knows about one operation. Built before serving, read
// only afterwards.
struct Route {
  std::string method;                        // upper case
  std::string path_template;                 // "/matches/{id}"
  std::string operation_id;                  // "GetMatchesID"
  const OperationSpec* operation = nullptr;  // in the API document
  HandlerPtr handler;                        // the operation wrapper
  std::vector<std::string> consumes;         // as the document lists them
  std::vector<std::string> produces;
  ConsumerMap consumers;  // for `consumes`, each cut before its first ";"
  ProducerMap producers;  // for `produces`, likewise
  const FormatRegistry* formats = nullptr;
  // Negotiation offers: `produces` without the API's default type, then the
  // default type.
  std::vector<std::string> offers;
  ErrorRenderer serve_error;
};

// The route of one request with what this request adds to it. It points at
// the shared `Route` instead of copying it, so filling it in is cheap and
// never changes the route table.
struct RouteMatch {
  const Route* route = nullptr;
  std::vector<Router::Param> params;   // path parameters, in template order
  const Consumer* consumer = nullptr;  // reader of this request's body, if it has one

  // The text of the last path parameter called `name`, or nullptr.
  const std::string* LastParam(std::string_view name) const {
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
      if (it->name == name) return &it->value;
    }
    return nullptr;
  }
  const FormatRegistry& Formats() const;
};

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_ROUTE_H_
