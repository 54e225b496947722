// Readers of request bodies (`Consumer`) and writers of response bodies
// (`Producer`), one per media type, and the JSON pair for
// "application/json".
//
// Both are stateless after construction and shared by every route and
// request, so `Consume` and `Produce` may run on many threads at once.
#ifndef TAVRIX_PKG_RUNTIME_BODY_CODEC_H_
#define TAVRIX_PKG_RUNTIME_BODY_CODEC_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/runtime/http.h"

namespace tavrix::json {
class ValueRef;
class TargetRef;
struct ReadResult;
}  // namespace tavrix::json

namespace tavrix::runtime {

// Reads one value from a request body into a target record.
class Consumer {
 public:
  virtual ~Consumer() = default;
  // kEmpty when the body holds no value at all (nothing but whitespace),
  // kError with a reason when it cannot be read into the target; the target
  // is changed only on kOk.
  virtual json::ReadResult Consume(std::string_view body, json::TargetRef target) const = 0;
};

// Writes one value as a response body.
class Producer {
 public:
  virtual ~Producer() = default;
  // Appends the encoded value to the body of `w`. On failure the response is
  // abandoned (its status is already fixed, so no error body can follow) and
  // the failure is returned.
  virtual errors::MaybeError Produce(ResponseWriter& w, json::ValueRef value) const = 0;
};

using ConsumerPtr = std::shared_ptr<const Consumer>;
using ProducerPtr = std::shared_ptr<const Producer>;

// Media type (without parameters) to reader or writer.
using ConsumerMap = std::map<std::string, ConsumerPtr, std::less<>>;
using ProducerMap = std::map<std::string, ProducerPtr, std::less<>>;

// The JSON reader: exactly one JSON value is read; whatever follows it is not.
ConsumerPtr NewJSONConsumer();

// The JSON writer: compact JSON without escaping <, > and &, then one line
// feed. A value that cannot be written (NaN, infinity) abandons the response.
ProducerPtr NewJSONProducer();

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_BODY_CODEC_H_
