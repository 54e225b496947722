// What the request runtime asks of an API object while it builds the routes
// and the handler chain, and the function types shared by both sides.
#ifndef TAVRIX_PKG_RUNTIME_API_H_
#define TAVRIX_PKG_RUNTIME_API_H_

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/errors/errors.h"
#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/formats.h"
#include "pkg/runtime/http.h"

namespace tavrix::runtime {

// Wraps an HTTP handler in another one (middleware). Empty means none.
using HandlerWrapper = std::function<HandlerPtr(HandlerPtr)>;

// Writes a whole error response for an error value, or for none (nullptr).
using ErrorRenderer =
    std::function<void(ResponseWriter& w, const Request& r, const errors::Error* err)>;

// The queries of the runtime. They are asked while the routing context builds
// its routes (once, before serving); nothing calls them per request.
class API {
 public:
  virtual ~API() = default;

  // The operation wrapper entered for `method` and `path_template`, and
  // whether one was found.
  virtual std::pair<HandlerPtr, bool> HandlerFor(std::string_view method,
                                                 std::string_view path_template) const = 0;
  // The renderer for the errors of one operation ("" for routing errors).
  virtual ErrorRenderer ServeErrorFor(std::string_view operation_id) const = 0;
  // Readers and writers for the given media types (without parameters).
  virtual ConsumerMap ConsumersFor(std::span<const std::string> media_types) const = 0;
  virtual ProducerMap ProducersFor(std::span<const std::string> media_types) const = 0;
  virtual const FormatRegistry& Formats() const = 0;
  virtual const std::string& DefaultConsumes() const = 0;
  virtual const std::string& DefaultProduces() const = 0;
};

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_API_H_
