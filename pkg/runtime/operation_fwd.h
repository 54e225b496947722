// Declarations of the operation family templates, for headers that only name
// them (see operation.h for the definitions).
#ifndef TAVRIX_PKG_RUNTIME_OPERATION_FWD_H_
#define TAVRIX_PKG_RUNTIME_OPERATION_FWD_H_

namespace tavrix::runtime {

template <typename Params>
class OperationHandler;
template <typename Params>
class HandlerFunc;
template <typename Params>
class Operation;
template <int kStatusCode, typename Body>
class PayloadResponder;
class NotImplementedResponder;

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_OPERATION_FWD_H_
