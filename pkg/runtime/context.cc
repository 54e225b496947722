/*
 * Builds a route table from an API document and serves requests through a chain of handlers.
 * DocumentEndpoints answers the two document paths, RouterStage finds the route, an optional
 * wrapper comes next, and OperationStage calls the route's own handler. The stages share one
 * RoutingContext, whose tables BuildRoutes fills before the first stage is made; serving only
 * reads them. What belongs to a single request sits in a RouteMatch, which RouterStage attaches to
 * the request for the later stages. Replies and errors both choose their media type through
 * NegotiateFormat.
 */
#include "pkg/runtime/context.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

#include "pkg/docs/docs_page.h"
#include "pkg/runtime/error_renderer.h"
#include "pkg/runtime/media.h"
#include "pkg/runtime/path.h"

namespace tavrix::runtime {
namespace {

constexpr std::string_view kSpecURL = "/swagger.json";

// A variable set to the empty string counts as not set.
bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Media types as the producer and consumer maps key them: cut before ";".
std::vector<std::string> CutParameters(const std::vector<std::string>& media_types) {
  std::vector<std::string> out;
  out.reserve(media_types.size());
  for (const std::string& mt : media_types) {
    std::string_view cut(mt);
    // Without a ";" `find` gives npos and `substr` keeps the whole text. "text/html ; q=1" is cut
    // to "text/html " and then loses the blank.
    cut = cut.substr(0, cut.find(';'));
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.remove_suffix(1);
    out.emplace_back(cut);
  }
  return out;
}

// Puts the default type last and only once, wherever `produces` lists it: {a, d, b} with default d
// gives {a, b, d}. The result is never empty, and a route that lists nothing but the default has a
// single offer, which NegotiateFormat returns without looking at the request.
std::vector<std::string> MakeOffers(const std::vector<std::string>& produces,
                                    const std::string& default_produces) {
  std::vector<std::string> offers;
  for (const std::string& mt : produces) {
    if (mt != default_produces) offers.push_back(mt);
  }
  offers.push_back(default_produces);
  return offers;
}

// base_path joined with `leaf`: "" and "/" give "/leaf".
std::string JoinBasePath(std::string_view base_path, std::string_view leaf) {
  // Starting from "/" for an empty base keeps `back()` valid. "/v1" and "/v1/" both give
  // "/v1/docs".
  std::string out(base_path.empty() ? "/" : base_path);
  if (out.back() != '/') out.push_back('/');
  out.append(leaf);
  return out;
}

// Serves the raw document and the documentation page by exact path, in
// front of the router.
class DocumentEndpoints final : public Handler {
 public:
  DocumentEndpoints(std::shared_ptr<const RoutingContext> context, std::string_view raw,
                    std::string docs_path, std::string docs_page, HandlerPtr next)
      : context_(std::move(context)),
        raw_(raw),
        docs_path_(std::move(docs_path)),
        docs_page_(std::move(docs_page)),
        next_(std::move(next)) {}

  void ServeHTTP(ResponseWriter& w, Request& r) const override {
    std::string_view path = r.Path();
    // Declared outside the branch because `path` may point into it until both comparisons are
    // done.
    std::string decoded;
    if (path.find('%') != std::string_view::npos) {
      // The endpoints compare the decoded path; a malformed escape matches neither.
      if (UnescapePathSegment(path, &decoded)) path = decoded;
    }
    if (path == kSpecURL) {
      w.SetHeader("Content-Type", "application/json");
      w.WriteHeader(200);
      w.Write(raw_);
      return;
    }
    if (path == docs_path_) {
      w.SetHeader("Content-Type", "text/html; charset=utf-8");
      w.WriteHeader(200);
      w.Write(docs_page_);
      return;
    }
    // The request itself is unchanged, so the router still sees the path with its escapes; the
    // decoded copy serves only the comparisons above.
    next_->ServeHTTP(w, r);
  }

 private:
  std::shared_ptr<const RoutingContext> context_;  // keeps the document's user alive
  // A view, not a copy: the document's text must outlive this handler.
  std::string_view raw_;
  std::string docs_path_;
  std::string docs_page_;
  HandlerPtr next_;
};

// Routes the request and attaches the RouteMatch for the stages after it.
class RouterStage final : public Handler {
 public:
  RouterStage(std::shared_ptr<const RoutingContext> context, HandlerPtr next)
      : context_(std::move(context)), next_(std::move(next)) {}

  void ServeHTTP(ResponseWriter& w, Request& r) const override {
    // Each thread reuses one match, so the path parameters' storage is
    // allocated once per thread rather than once per request. A nested call
    // on the same thread (a handler serving a sub-request) gets its own.
    thread_local RouteMatch reused;
    // True while a call further up this thread's stack is using `reused`. Without it a nested call
    // would overwrite the route and parameters that the outer handler is still reading.
    thread_local bool reused_busy = false;
    RouteMatch own;
    const bool nested = reused_busy;
    RouteMatch* match = nested ? &own : &reused;
    reused_busy = true;
    RouteMatch* previous = r.route;
    if (context_->RouteRequest(w, r, match)) {
      r.route = match;
      next_->ServeHTTP(w, r);
      // Put back so that the request does not keep pointing at a match that the next request
      // overwrites or, for `own`, that ends with this call.
      r.route = previous;
    }
    // Only the outermost call clears the flag. If a nested call did, a second sub-request of the
    // same handler would take the match still in use.
    if (!nested) reused_busy = false;
  }

 private:
  std::shared_ptr<const RoutingContext> context_;
  HandlerPtr next_;
};

// Runs the operation wrapper of the matched route.
class OperationStage final : public Handler {
 public:
  explicit OperationStage(std::shared_ptr<const RoutingContext> context)
      : context_(std::move(context)) {}

  void ServeHTTP(ResponseWriter& w, Request& r) const override {
    // RouterStage passes on only matched requests and BuildRoutes keeps only routes with a
    // handler, so this catches a request whose `route` was changed on the way here.
    if (r.route == nullptr || r.route->route == nullptr || !r.route->route->handler) {
      context_->Respond(w, r, r.route,
                        errors::Error(errors::StatusError{500, "route has no handler"}));
      return;
    }
    r.route->route->handler->ServeHTTP(w, r);
  }

 private:
  std::shared_ptr<const RoutingContext> context_;
};

// Words that AppendWord writes in capitals throughout. Entries must be in lower case, since they
// are compared with the lower-cased word.
const std::vector<std::string_view>& Initialisms() {
  static const std::vector<std::string_view> kList = {
      "acl",   "api", "ascii", "cpu",  "css", "dns",  "eof",  "guid", "html", "http",
      "https", "id",  "ip",    "json", "lhs", "qps",  "ram",  "rhs",  "rpc",  "sla",
      "smtp",  "sql", "ssh",   "tcp",  "tls", "ttl",  "udp",  "ui",   "uid",  "uuid",
      "uri",   "url", "utf8",  "vm",   "xml", "xmpp", "xsrf", "xss"};
  return kList;
}

// Appends one word of an operation name. A listed initialism is raised as a whole ("id" gives
// "ID"); any other word gets a capital first letter and keeps the rest as given ("petId" gives
// "PetId").
void AppendWord(std::string& out, std::string_view word) {
  if (word.empty()) return;
  std::string lower;
  for (char c : word)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view initialism : Initialisms()) {
    if (lower == initialism) {
      for (char c : lower)
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      return;
    }
  }
  out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(word.front()))));
  out.append(word.substr(1));
}

}  // namespace

// Joins the method and each run of letters and digits in the path: "GET" with "/pets/{id}" gives
// "GetPetsID". The method is lower-cased first because AppendWord leaves the letters after the
// first alone, which would give "GETPetsID".
std::string OperationName(std::string_view method, std::string_view path_template) {
  std::string name;
  std::string lower_method;
  for (char c : method) {
    lower_method.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  AppendWord(name, lower_method);
  std::size_t start = 0;
  // Goes one step past the end so that a word ending the path is closed like the others; the size
  // test comes first, so no character is read there. Neighbouring separators such as "/{" yield an
  // empty word, which AppendWord ignores.
  for (std::size_t i = 0; i <= path_template.size(); ++i) {
    const bool separator =
        i == path_template.size() || !std::isalnum(static_cast<unsigned char>(path_template[i]));
    if (!separator) continue;
    AppendWord(name, path_template.substr(start, i - start));
    start = i + 1;
  }
  return name;
}

// Without a route or a registry the caller still gets a valid reference, to one default-made
// registry shared by all such calls.
const FormatRegistry& RouteMatch::Formats() const {
  static const FormatRegistry kNone;
  return route != nullptr && route->formats != nullptr ? *route->formats : kNone;
}

// The environment is read here once, so changing either variable later does not switch tracing for
// this context.
RoutingContext::RoutingContext(const Document* document, const API* api)
    : document_(document), api_(api), debug_(EnvSet("DEBUG") || EnvSet("TAVRIX_RUNTIME_DEBUG")) {}

// The line is put together first and handed over in one write call, not in pieces that other
// threads' output could come between. A failed write is ignored, as tracing must not disturb
// serving.
void RoutingContext::Trace(std::string_view line) const {
  std::string out = "runtime: ";
  out.append(line);
  out.push_back('\n');
  ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
  (void)ignored;
}

// Asks the API object for what serving will need, so that requests find it in members. It must run
// once and before any request: it appends to `routes_` and `router_`, and a second run would add
// each route again.
void RoutingContext::BuildRoutes() {
  const std::string& default_produces = api_->DefaultProduces();
  formats_ = api_->Formats();
  global_offers_ = MakeOffers(document_->produces, default_produces);
  default_produces_ = default_produces;
  {
    // The producer is asked for and looked up by the bare type, so a default with a ";
    // charset=utf-8" part is searched without it.
    const std::vector<std::string> one = CutParameters({default_produces});
    ProducerMap producers = api_->ProducersFor(one);
    auto it = producers.find(one.front());
    if (it != producers.end()) default_producer_ = it->second;
  }
  serve_error_ = api_->ServeErrorFor("");

  routes_.reserve(document_->operations.size());
  for (const OperationSpec& op : document_->operations) {
    auto [handler, found] = api_->HandlerFor(op.method, op.path);
    // An operation without a handler is left out of the table, and the others are still added.
    if (!found || !handler) {
      if (debug_) Trace("no handler for " + op.method + " " + op.path + ", route skipped");
      continue;
    }
    Route route;
    route.method = op.method;
    route.path_template = op.path;
    route.operation_id = OperationName(op.method, op.path);
    // Points into the document, so its `operations` must neither move nor go away while routes are
    // in use.
    route.operation = &op;
    route.handler = std::move(handler);
    route.consumes = op.consumes;
    route.produces = op.produces;
    // `consumes` and `produces` keep their parameters for the later matching and offers; only the
    // requests for the two maps use bare types.
    route.consumers = api_->ConsumersFor(CutParameters(route.consumes));
    route.producers = api_->ProducersFor(CutParameters(route.produces));
    // Routes share the context's one registry, so a Route must not be used after the context is
    // gone.
    route.formats = &formats_;
    route.offers = MakeOffers(route.produces, default_produces);
    // Needs `operation_id`, which is why the name is set earlier.
    route.serve_error = api_->ServeErrorFor(route.operation_id);
    if (debug_)
      Trace("added route " + route.method + " " + route.path_template + " as " +
            route.operation_id);
    routes_.push_back(std::move(route));
  }
  // The router is given positions in `routes_`, which RouteRequest uses as indexes. They do not
  // follow the document's numbering: if the second of three operations was skipped, the third has
  // index 1.
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    router_.Add(routes_[i].method, routes_[i].path_template, i);
  }

  docs_path_ = JoinBasePath(document_->base_path, "docs");
  docs_page_ = docs::RenderDocsPage(document_->title, kSpecURL);
  built_ = true;
}

// Assembles the chain from the inside out. A wrapper therefore runs with `r.route` already set,
// and it sees neither requests for the document pages nor those that fail in routing. Further
// calls reuse the tables and make only new stages.
HandlerPtr RoutingContext::APIHandler(const HandlerWrapper& wrapper) {
  if (!built_) BuildRoutes();
  // Requires that a shared_ptr already owns this object. Each stage holds a share, which keeps the
  // tables alive as long as the chain.
  std::shared_ptr<const RoutingContext> self = shared_from_this();
  HandlerPtr operations = std::make_shared<OperationStage>(self);
  if (wrapper) {
    HandlerPtr wrapped = wrapper(operations);
    // The wrapper was given a copy of the pointer, so when it returns null the plain operation
    // stage is still here to use.
    if (wrapped) operations = std::move(wrapped);
  }
  HandlerPtr router = std::make_shared<RouterStage>(self, std::move(operations));
  return std::make_shared<DocumentEndpoints>(self, document_->raw, docs_path_, docs_page_,
                                             std::move(router));
}

// Returns true with `match->route` set, or false once the error response has been handed to
// Respond; after false the caller must not answer again.
bool RoutingContext::RouteRequest(ResponseWriter& w, const Request& r, RouteMatch* match) const {
  // The match may be the thread's reused one, so what the previous request left is cleared first.
  match->route = nullptr;
  match->consumer = nullptr;
  std::size_t index = 0;
  std::vector<std::string> allowed;
  const std::string_view path = r.Path();
  Router::Outcome outcome = router_.Lookup(r.method, path, &index, &match->params, &allowed);
  switch (outcome) {
    case Router::Outcome::kMatched:
      // The address stays valid because `routes_` does not grow after BuildRoutes.
      match->route = &routes_[index];
      if (debug_) {
        Trace(std::string("matched ")
                  .append(r.method)
                  .append(" ")
                  .append(path)
                  .append(" to ")
                  .append(match->route->operation_id));
      }
      return true;
    case Router::Outcome::kMethodNotAllowed:
      if (debug_)
        Trace(std::string("method not allowed: ").append(r.method).append(" ").append(path));
      // With no match given, Respond uses the document-wide offers and the renderer for routing
      // errors.
      Respond(w, r, nullptr, errors::Error(errors::MethodNotAllowed(r.method, std::move(allowed))));
      return false;
    case Router::Outcome::kNotFound:
      break;
  }
  if (debug_) Trace(std::string("no route: ").append(r.method).append(" ").append(path));
  Respond(w, r, nullptr, errors::Error(errors::NotFound(path)));
  return false;
}

// Checks the declared type of the body and, on success, sets `match.consumer` for reading it. A
// request without a body or a route passes at once and leaves `match.consumer` as it was.
errors::MaybeError RoutingContext::CheckBodyMediaType(const Request& r, RouteMatch& match) const {
  if (!r.has_body || match.route == nullptr) return std::nullopt;
  const Route& route = *match.route;
  const HeaderField* header = r.FirstHeader("Content-Type");
  std::string_view content_type =
      header != nullptr && !header->value.empty() ? header->value : "application/octet-stream";
  // The usual value needs no parsing: it is its own lower-cased media type.
  constexpr std::string_view kJSON = "application/json";
  // Declared outside the branch because `media_type` may refer to it in the checks that follow.
  MediaType parsed;
  std::string_view media_type = kJSON;
  if (!EqualsIgnoreCase(content_type, kJSON)) {
    if (std::optional<std::string> reason = ParseMediaType(content_type, &parsed)) {
      return errors::CompositeValidationError(
          {errors::NewParseError("Content-Type", "header", content_type, *reason)});
    }
    media_type = parsed.type;
  }
  // Checked before the lookup so that the two failures stay apart: a type the route does not list
  // is the client's error, a listed one without a reader is a 500.
  if (!MediaTypeAllowed(media_type, route.consumes)) {
    return errors::CompositeValidationError(
        {errors::InvalidContentType(media_type, route.consumes)});
  }
  auto it = route.consumers.find(media_type);
  if (it == route.consumers.end() || !it->second) {
    return errors::CompositeValidationError(
        {errors::StatusError{500, "no consumer registered for " + std::string(media_type)}});
  }
  // A borrowed pointer; the route's map goes on owning the consumer.
  match.consumer = it->second.get();
  return std::nullopt;
}

std::string_view RoutingContext::NegotiateFormat(const Request& r,
                                                 std::span<const std::string> offers) const {
  // With a single offer, negotiation picks it or nothing, and nothing falls
  // back to the default type, which is that offer.
  if (offers.size() == 1) return offers.front();
  std::string_view format = NegotiateContentType(r, offers);
  // Finding no acceptable offer is not an error here: the reply goes out in the default type.
  if (format.empty()) format = default_produces_;
  if (debug_) Trace(std::string("negotiated ").append(format));
  return format;
}

void RoutingContext::Respond(ResponseWriter& w, const Request& r, const RouteMatch* match,
                             const Responder& responder) const {
  const Route* route = match != nullptr ? match->route : nullptr;
  std::string_view format = NegotiateFormat(r, route != nullptr ? route->offers : global_offers_);
  w.SetHeader("Content-Type", format);
  const Producer* producer = nullptr;
  if (route != nullptr) {
    auto it = route->producers.find(format);
    if (it != route->producers.end()) producer = it->second.get();
  }
  // The default producer stands in where there is no route or its map has no entry for the format.
  if (producer == nullptr) producer = default_producer_.get();
  if (producer == nullptr) {
    if (debug_) Trace("no producer for " + std::string(format) + "; response abandoned");
    w.Abandon();
    return;
  }
  responder.WriteResponse(w, *producer);
  if (debug_) {
    Trace(
        std::string("responded ").append(std::to_string(w.status())).append(" as ").append(format));
  }
}

// Unlike the overload for results, this one needs no producer, since the renderer writes the whole
// error. A matched route uses its own renderer, a routing failure the one fetched for "".
void RoutingContext::Respond(ResponseWriter& w, const Request& r, const RouteMatch* match,
                             const errors::Error& err) const {
  const Route* route = match != nullptr ? match->route : nullptr;
  std::string_view format = NegotiateFormat(r, route != nullptr ? route->offers : global_offers_);
  w.SetHeader("Content-Type", format);
  const ErrorRenderer& renderer = route != nullptr ? route->serve_error : serve_error_;
  // Calling an empty std::function would throw, so ServeError takes over when no renderer was
  // supplied.
  if (renderer) {
    renderer(w, r, &err);
  } else {
    ServeError(w, r, &err);
  }
}

}  // namespace tavrix::runtime
