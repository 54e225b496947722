// The family of pieces every operation of the API is made of, written once:
//
//  - `OperationHandler<Params>`: the handler interface (`Handle`).
//  - `HandlerFunc<Params>`: a function that is itself a handler.
//  - `Operation<Params>`: the operation wrapper, an HTTP handler that binds
//    the request into a fresh `Params`, calls the handler and responds.
//  - `PayloadResponder<status, Body>`: a responder for one documented status
//    with an optional payload.
//  - `NotImplementedResponder`: the answer of handlers not yet configured.
//
// `Params` is a parameters record with
// `errors::MaybeError BindRequest(const Request&, const RouteMatch&)`.
// Each operation names its pieces with type aliases (GetPing, GetPingHandler,
// GetPingOK, ...).
#ifndef TAVRIX_PKG_RUNTIME_OPERATION_H_
#define TAVRIX_PKG_RUNTIME_OPERATION_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/context.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/operation_fwd.h"
#include "pkg/runtime/responder.h"
#include "pkg/runtime/route.h"

namespace tavrix::runtime {

// Handles one operation. Handlers are shared by all requests of their route,
// so `Handle` may run on many threads at once.
template <typename Params>
class OperationHandler {
 public:
  virtual ~OperationHandler() = default;
  virtual Responder Handle(Params params) const = 0;
};

// A function from the parameters record to a Responder, usable as a handler.
template <typename Params>
class HandlerFunc : public OperationHandler<Params> {
 public:
  using Function = std::function<Responder(Params)>;

  explicit HandlerFunc(Function fn) : fn_(std::move(fn)) {}

  Responder Handle(Params params) const override { return fn_(std::move(params)); }

 private:
  Function fn_;
};

// The operation wrapper: takes the route the router attached (or routes the
// request itself when there is none), binds a fresh `Params`, calls the
// handler and writes its answer; binding failures go to the error renderer.
template <typename Params>
class Operation : public runtime::Handler {
 public:
  using HandlerType = OperationHandler<Params>;

  // `context` is not owned and must outlive the wrapper.
  Operation(RoutingContext* context, std::shared_ptr<const HandlerType> handler)
      : Context(context), Handler(std::move(handler)) {}

  void ServeHTTP(ResponseWriter& w, Request& r) const override {
    RouteMatch own;
    RouteMatch* match = r.route;
    if (match == nullptr) {
      if (!Context->RouteRequest(w, r, &own)) return;
      match = &own;
    }
    Params params{};
    errors::MaybeError err = Context->CheckBodyMediaType(r, *match);
    if (!err) err = params.BindRequest(r, *match);
    if (err) {
      Context->Respond(w, r, match, *err);
      return;
    }
    if (!Handler) {
      Context->Respond(w, r, match, Responder());
      return;
    }
    Responder answer = Handler->Handle(std::move(params));
    Context->Respond(w, r, match, answer);
  }

  RoutingContext* Context;
  std::shared_ptr<const HandlerType> Handler;
};

// Makes the wrapper of an operation (NewGetPing and its siblings).
template <typename Params>
std::shared_ptr<Operation<Params>> NewOperation(
    RoutingContext* context, std::shared_ptr<const OperationHandler<Params>> handler) {
  return std::make_shared<Operation<Params>>(context, std::move(handler));
}

namespace internal {

template <typename T>
struct IsList : std::false_type {};
template <typename T, typename A>
struct IsList<std::vector<T, A>> : std::true_type {};

// Hands `value` to the producer; a failure abandons the request (the status
// line is already on its way, so no error body can follow).
template <typename T>
void ProduceOrAbandon(ResponseWriter& w, const Producer& producer, const T& value) {
  if (producer.Produce(w, json::ValueRef(value))) w.Abandon();
}

}  // namespace internal

// Answers `kStatusCode` with an optional payload. Without a payload there is
// no body, except that an absent list payload is written as an empty list.
template <int kStatusCode, typename Body>
class PayloadResponder {
 public:
  static constexpr int kStatus = kStatusCode;

  std::optional<Body> Payload;

  // Sets the payload and returns the same responder, so calls chain.
  PayloadResponder& WithPayload(Body payload) & {
    Payload = std::move(payload);
    return *this;
  }
  PayloadResponder&& WithPayload(Body payload) && {
    Payload = std::move(payload);
    return std::move(*this);
  }
  void SetPayload(Body payload) { Payload = std::move(payload); }

  void WriteResponse(ResponseWriter& w, const Producer& producer) const {
    w.WriteHeader(kStatusCode);
    if (Payload) {
      internal::ProduceOrAbandon(w, producer, Payload);
    } else if constexpr (internal::IsList<Body>::value) {
      static const std::optional<Body> kEmptyList{std::in_place};
      internal::ProduceOrAbandon(w, producer, kEmptyList);
    }
  }
};

// The answer of an operation whose handler was never configured: the status
// (500 when not positive), extra headers, and the message as a JSON string.
class NotImplementedResponder {
 public:
  NotImplementedResponder(int code, std::string message)
      : code_(code), message_(std::move(message)) {}

  NotImplementedResponder& AddHeader(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  void WriteResponse(ResponseWriter& w, const Producer& producer) const {
    for (const auto& [name, value] : headers_) w.AddHeader(name, value);
    w.WriteHeader(code_ > 0 ? code_ : 500);
    internal::ProduceOrAbandon(w, producer, message_);
  }

 private:
  int code_;
  std::string message_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// 501 with `message`.
inline NotImplementedResponder NotImplemented(std::string message) {
  return NotImplementedResponder(501, std::move(message));
}

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_OPERATION_H_
