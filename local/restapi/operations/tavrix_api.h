// `TavrixAPI`: the API object through which the HTTP side reaches the four
// operations of the API document. It holds the document, one handler per
// operation, the body readers and writers, the error renderer and the hooks
// the server shell reads, builds the route table from them and answers the
// request runtime's queries.
//
// Configured during start-up (fields assigned, then `Serve` called once);
// after `Serve` has returned nothing writes it, so requests read it from any
// thread without locks. Handlers assigned after `Serve` are never used.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_TAVRIX_API_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_TAVRIX_API_H_

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local/restapi/operations/handlers.h"
#include "pkg/errors/errors.h"
#include "pkg/runtime/api.h"
#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/context.h"
#include "pkg/runtime/document.h"
#include "pkg/runtime/formats.h"
#include "pkg/runtime/http.h"

namespace tavrix::operations {

// An extra group of command-line options that the shell adds to its parser.
struct CommandLineOptionsGroup {
  std::string ShortDescription;
  std::string LongDescription;
  std::any Options;
};

class TavrixAPI : public runtime::API {
 public:
  // Use NewTavrixAPI. `document` is not owned and must outlive the object and
  // every handler it makes.
  explicit TavrixAPI(const runtime::Document& document);

  // --- Configuration. All of it is read when `Serve` builds the routes. ---
  // Replaces the document; a routing context made earlier keeps its own.
  void SetSpec(const runtime::Document& document) { document_ = &document; }
  void SetDefaultConsumes(std::string media_type) { defaultConsumes_ = std::move(media_type); }
  void SetDefaultProduces(std::string media_type) { defaultProduces_ = std::move(media_type); }
  void RegisterFormat(std::string name, runtime::FormatRegistry::Checker checker) {
    formats_.Add(std::move(name), std::move(checker));
  }
  // Stores a reader or writer for `media_type`, replacing an earlier one.
  void RegisterConsumer(std::string media_type, runtime::ConsumerPtr consumer) {
    customConsumers_[std::move(media_type)] = std::move(consumer);
  }
  void RegisterProducer(std::string media_type, runtime::ProducerPtr producer) {
    customProducers_[std::move(media_type)] = std::move(producer);
  }

  // --- Queries of the request runtime. ---
  const std::string& DefaultConsumes() const override { return defaultConsumes_; }
  const std::string& DefaultProduces() const override { return defaultProduces_; }
  const runtime::FormatRegistry& Formats() const override { return formats_; }
  // "application/json" maps to JSONConsumer, unless a custom consumer was
  // registered for the media type; other media types without a custom
  // consumer are left out.
  runtime::ConsumerMap ConsumersFor(std::span<const std::string> media_types) const override;
  runtime::ProducerMap ProducersFor(std::span<const std::string> media_types) const override;
  // ServeError, whatever the operation.
  runtime::ErrorRenderer ServeErrorFor(std::string_view operation_id) const override;
  // The route table's wrapper for the method (any letter case) and template,
  // and whether there is one. Not found before the table is built.
  std::pair<runtime::HandlerPtr, bool> HandlerFor(std::string_view method,
                                                  std::string_view path_template) const override;

  // The routing context, created on the first call.
  runtime::RoutingContext& Context();
  // Builds the route table from the handler fields, unless it has entries.
  void Init();
  // The API's whole HTTP handler; `wrapper` is applied to the operation
  // stage (see RoutingContext::APIHandler). `Middleware`, when set, makes it
  // instead.
  runtime::HandlerPtr Serve(runtime::HandlerWrapper wrapper);
  // "missing registration: ..." naming the absent readers, writers and handlers.
  errors::MaybeError Validate() const;

  const runtime::Document& document() const { return *document_; }

  // --- Fields. ---
  std::function<runtime::HandlerPtr(runtime::HandlerWrapper)> Middleware;  // empty: none
  runtime::ConsumerPtr JSONConsumer;
  runtime::ProducerPtr JSONProducer;
  std::shared_ptr<const ::tavrix::operations::GetMatchesHandler> GetMatchesHandler;
  std::shared_ptr<const ::tavrix::operations::GetMatchesIDHandler> GetMatchesIDHandler;
  std::shared_ptr<const ::tavrix::operations::GetPingHandler> GetPingHandler;
  std::shared_ptr<const ::tavrix::operations::PostMatchesIDActionHandler>
      PostMatchesIDActionHandler;
  runtime::ErrorRenderer ServeError;
  std::function<void()> ServerShutdown;  // empty: nothing to do
  std::vector<CommandLineOptionsGroup> CommandLineOptionsGroups;
  std::function<void(const std::string& message)> Logger;  // empty: absent

 private:
  // Method (upper case) to path template to operation wrapper.
  using RouteTable =
      std::map<std::string, std::map<std::string, runtime::HandlerPtr, std::less<>>, std::less<>>;

  void initHandlerCache();

  const runtime::Document* document_;
  std::shared_ptr<runtime::RoutingContext> context_;
  std::optional<RouteTable> handlers_;
  runtime::FormatRegistry formats_;
  std::map<std::string, runtime::ConsumerPtr, std::less<>> customConsumers_;
  std::map<std::string, runtime::ProducerPtr, std::less<>> customProducers_;
  std::string defaultConsumes_ = "application/json";
  std::string defaultProduces_ = "application/json";
};

// A new API object whose handlers answer 501 until configured.
std::unique_ptr<TavrixAPI> NewTavrixAPI(const runtime::Document& document);

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_TAVRIX_API_H_
