/*
 * Implements the JSON codec pair: the consumer lets the target read the body, and the producer
 * lets the value write itself through a json::Writer straight into the response body.
 */
#include "pkg/runtime/body_codec.h"

#include "pkg/json/json.h"
#include "pkg/json/writer.h"

namespace tavrix::runtime {
namespace {

class JSONConsumerImpl final : public Consumer {
 public:
  json::ReadResult Consume(std::string_view body, json::TargetRef target) const override {
    return target.ReadFrom(body);
  }
};

class JSONProducerImpl final : public Producer {
 public:
  errors::MaybeError Produce(ResponseWriter& w, json::ValueRef value) const override {
    std::string& out = w.Body();
    // The body may already hold text, so a failure cuts back to this length, not to zero.
    const std::size_t start = out.size();
    json::Writer writer(out, /*escape_html=*/false);
    value.WriteTo(writer);
    // The writer carries on after a bad number, so failure is checked once the whole value is
    // written.
    if (!writer.ok()) {
      out.resize(start);
      w.Abandon();
      return errors::PlainError{"json: a number that is NaN or infinite cannot be written"};
    }
    out.push_back('\n');
    return std::nullopt;
  }
};

}  // namespace

ConsumerPtr NewJSONConsumer() { return std::make_shared<JSONConsumerImpl>(); }

ProducerPtr NewJSONProducer() { return std::make_shared<JSONProducerImpl>(); }

}  // namespace tavrix::runtime
