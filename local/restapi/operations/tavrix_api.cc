/*
 * Holds the handlers, codecs and hooks of the API and turns them into routes for the operations of
 * a document. The constructor gives every operation a placeholder handler, which the owner
 * replaces before serving. Serve calls Init, which fills the route cache on first use, and
 * HandlerFor then only looks routes up in it. The cache and the routing context are created on
 * demand and kept, so handler fields should be set before the first Init.
 */
#include "local/restapi/operations/tavrix_api.h"

#include <cctype>

#include "local/restapi/operations/get_matches_id_parameters.h"
#include "local/restapi/operations/get_matches_parameters.h"
#include "local/restapi/operations/get_ping_parameters.h"
#include "local/restapi/operations/post_matches_id_action_parameters.h"
#include "pkg/runtime/error_renderer.h"
#include "pkg/runtime/operation.h"

namespace tavrix::operations {
namespace {

// Builds the message once and lets the handler own it. The parameters are accepted only to fit the
// handler type and are ignored.
template <typename Params>
std::shared_ptr<const runtime::HandlerFunc<Params>> NotImplementedHandler(std::string_view name) {
  std::string message = "operation " + std::string(name) + " has not yet been implemented";
  return std::make_shared<const runtime::HandlerFunc<Params>>(
      [message = std::move(message)](Params) -> runtime::Responder {
        return runtime::NotImplemented(message);
      });
}

// The operations this API object serves, by the name derived from their
// method and path, with the handler field each one's wrapper is made from.
struct KnownOperation {
  // Has to equal the result of runtime::OperationName for the operation, or no route is made for
  // it.
  std::string_view name;
  // A plain function pointer, so the table's lambdas cannot capture anything and receive the API
  // object as an argument.
  runtime::HandlerPtr (*make_wrapper)(const TavrixAPI& api, runtime::RoutingContext* context);
};

constexpr KnownOperation kKnownOperations[] = {
    {"GetMatches",
     [](const TavrixAPI& api, runtime::RoutingContext* context) -> runtime::HandlerPtr {
       return NewGetMatches(context, api.GetMatchesHandler);
     }},
    {"GetMatchesID",
     [](const TavrixAPI& api, runtime::RoutingContext* context) -> runtime::HandlerPtr {
       return NewGetMatchesID(context, api.GetMatchesIDHandler);
     }},
    {"GetPing",
     [](const TavrixAPI& api, runtime::RoutingContext* context) -> runtime::HandlerPtr {
       return NewGetPing(context, api.GetPingHandler);
     }},
    {"PostMatchesIDAction",
     [](const TavrixAPI& api, runtime::RoutingContext* context) -> runtime::HandlerPtr {
       return NewPostMatchesIDAction(context, api.PostMatchesIDActionHandler);
     }},
};

// Applied both when routes are stored and when they are looked up, so "get" finds "GET". The cast
// is needed because std::toupper is undefined for negative char values.
std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The codec for each of `media_types`: a custom one registered for it, else
// `json` for "application/json"; media types with neither are left out.
template <typename Map>
Map CodecsFor(std::span<const std::string> media_types, const typename Map::mapped_type& json,
              const Map& custom) {
  Map result;
  for (const std::string& media_type : media_types) {
    if (media_type == "application/json") result[media_type] = json;
    // Has to come after the default, so that a custom codec for "application/json" overwrites it.
    if (auto it = custom.find(media_type); it != custom.end()) result[media_type] = it->second;
  }
  return result;
}

}  // namespace

// Only the address of `document` is kept, so the document must outlive this object.
TavrixAPI::TavrixAPI(const runtime::Document& document)
    : JSONConsumer(runtime::NewJSONConsumer()),
      JSONProducer(runtime::NewJSONProducer()),
      GetMatchesHandler(NotImplementedHandler<GetMatchesParams>("GetMatches")),
      GetMatchesIDHandler(NotImplementedHandler<GetMatchesIDParams>("GetMatchesID")),
      GetPingHandler(NotImplementedHandler<GetPingParams>("GetPing")),
      PostMatchesIDActionHandler(
          NotImplementedHandler<PostMatchesIDActionParams>("PostMatchesIDAction")),
      ServeError(runtime::ServeError),
      ServerShutdown([] {}),
      document_(&document),
      formats_(runtime::FormatRegistry::Default()) {}

std::unique_ptr<TavrixAPI> NewTavrixAPI(const runtime::Document& document) {
  return std::make_unique<TavrixAPI>(document);
}

runtime::ConsumerMap TavrixAPI::ConsumersFor(std::span<const std::string> media_types) const {
  return CodecsFor(media_types, JSONConsumer, customConsumers_);
}

runtime::ProducerMap TavrixAPI::ProducersFor(std::span<const std::string> media_types) const {
  return CodecsFor(media_types, JSONProducer, customProducers_);
}

runtime::ErrorRenderer TavrixAPI::ServeErrorFor(std::string_view /*operation_id*/) const {
  return ServeError;
}

// Does not fill the cache itself: before Init every lookup gives {nullptr, false}, the same answer
// as for an unknown method or path.
std::pair<runtime::HandlerPtr, bool> TavrixAPI::HandlerFor(std::string_view method,
                                                           std::string_view path_template) const {
  if (!handlers_) return {nullptr, false};
  auto by_method = handlers_->find(UpperCase(method));
  if (by_method == handlers_->end()) return {nullptr, false};
  // The root path is stored as an empty string by initHandlerCache, and both places must keep to
  // the same form.
  if (path_template == "/") path_template = "";
  auto it = by_method->second.find(path_template);
  if (it == by_method->second.end()) return {nullptr, false};
  return {it->second, true};
}

// The context receives `this`, so the API object must stay at its address once this has been
// called.
runtime::RoutingContext& TavrixAPI::Context() {
  if (!context_) context_ = std::make_shared<runtime::RoutingContext>(document_, this);
  return *context_;
}

void TavrixAPI::initHandlerCache() {
  runtime::RoutingContext* context = &Context();
  if (!handlers_) handlers_.emplace();
  // The routes come from the document's operations; each is bound to the
  // handler field of the operation whose name its method and path give.
  for (const runtime::OperationSpec& op : document_->operations) {
    const std::string name = runtime::OperationName(op.method, op.path);
    for (const KnownOperation& known : kKnownOperations) {
      // Operations of the document without an entry in the table get no route, and table entries
      // the document lacks are never used.
      if (known.name != name) continue;
      const std::string path = op.path == "/" ? std::string() : op.path;
      (*handlers_)[UpperCase(op.method)][path] = known.make_wrapper(*this, context);
    }
  }
}

void TavrixAPI::Init() {
  // A filled cache is kept as it is. If the document gave no routes, the cache stays empty and the
  // next call tries again.
  if (!handlers_ || handlers_->empty()) initHandlerCache();
}

runtime::HandlerPtr TavrixAPI::Serve(runtime::HandlerWrapper wrapper) {
  Init();
  // A Middleware that is set takes over completely: it gets the wrapper, and the context's own
  // APIHandler is not called.
  if (Middleware) return Middleware(std::move(wrapper));
  return Context().APIHandler(wrapper);
}

// Collects all gaps before reporting, so one message names them together, as in "missing
// registration: JSONConsumer, GetPingHandler". The constructor fills every handler field, so a
// handler is missing only if it was cleared later; placeholders count as registered.
errors::MaybeError TavrixAPI::Validate() const {
  std::vector<std::string_view> missing;
  if (!JSONConsumer) missing.push_back("JSONConsumer");
  if (!JSONProducer) missing.push_back("JSONProducer");
  if (!GetMatchesHandler) missing.push_back("GetMatchesHandler");
  if (!GetMatchesIDHandler) missing.push_back("GetMatchesIDHandler");
  if (!GetPingHandler) missing.push_back("GetPingHandler");
  if (!PostMatchesIDActionHandler) missing.push_back("PostMatchesIDActionHandler");
  if (missing.empty()) return std::nullopt;
  std::string message = "missing registration: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) message.append(", ");
    message.append(missing[i]);
  }
  return errors::PlainError{std::move(message)};
}

}  // namespace tavrix::operations
