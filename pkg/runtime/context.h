// `RoutingContext`: the request runtime's state for one API — the document,
// the routes built from it and the API object's answers, the router — and the
// pipeline stages that use it: the document endpoints, routing, the bind step
// shared by all operations, and Respond.
//
// A context is built during start-up (`APIHandler`) and only read while
// serving, so every stage may run on many threads at once without locks.
#ifndef TAVRIX_PKG_RUNTIME_CONTEXT_H_
#define TAVRIX_PKG_RUNTIME_CONTEXT_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/runtime/api.h"
#include "pkg/runtime/document.h"
#include "pkg/runtime/formats.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/responder.h"
#include "pkg/runtime/route.h"
#include "pkg/runtime/router.h"

namespace tavrix::runtime {

class RoutingContext : public std::enable_shared_from_this<RoutingContext> {
 public:
  // Neither `document` nor `api` is owned. The document must outlive the context
  // and every handler it makes; `api` is asked only inside `APIHandler`.
  RoutingContext(const Document* document, const API* api);

  const Document& document() const { return *document_; }

  // Builds the routes and the router (on the first call only; they are kept
  // for later calls) and returns the handler chain, outermost first: the
  // document endpoints, the router, `wrapper` applied to the operation stage
  // (no wrapper: the stage itself), the operation stage.
  HandlerPtr APIHandler(const HandlerWrapper& wrapper);

  bool router_built() const { return built_; }
  std::span<const Route> routes() const { return routes_; }

  // Routes `r` into `*match`. When nothing matches, answers the request with
  // the not-found or method-not-allowed error and returns false.
  bool RouteRequest(ResponseWriter& w, const Request& r, RouteMatch* match) const;

  // The media-type check for a request with a body: parses Content-Type,
  // checks it against the route's consumes list and picks the body consumer
  // into `match`. Returns the failure wrapped in an ErrorList.
  errors::MaybeError CheckBodyMediaType(const Request& r, RouteMatch& match) const;

  // Sets Content-Type to the negotiated format and lets `responder` write the
  // answer through the matching producer. `match` may be null (no route).
  void Respond(ResponseWriter& w, const Request& r, const RouteMatch* match,
               const Responder& responder) const;
  // Sets Content-Type, then hands `err` to the route's error renderer.
  void Respond(ResponseWriter& w, const Request& r, const RouteMatch* match,
               const errors::Error& err) const;

  // True when the environment asked for trace lines at start-up.
  bool debug() const { return debug_; }

 private:
  std::string_view NegotiateFormat(const Request& r, std::span<const std::string> offers) const;
  void BuildRoutes();
  void Trace(std::string_view line) const;

  const Document* document_;
  const API* api_;
  bool built_ = false;
  bool debug_ = false;
  std::vector<Route> routes_;
  Router router_;
  // For answers without a route (404, 405).
  FormatRegistry formats_;  // the API's registry as it was when the routes were built
  std::string default_produces_;
  std::vector<std::string> global_offers_;
  ProducerPtr default_producer_;
  ErrorRenderer serve_error_;
  std::string docs_path_;
  std::string docs_page_;
};

// The name of an operation without an operation id, derived from its method
// and path template: GET "/matches/{id}" gives "GetMatchesID".
std::string OperationName(std::string_view method, std::string_view path_template);

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_CONTEXT_H_
