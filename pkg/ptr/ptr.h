// Optional values made from plain ones, for building records in place.
#ifndef TAVRIX_PKG_PTR_PTR_H_
#define TAVRIX_PKG_PTR_PTR_H_

#include <cstdint>

#include "pkg/json/types.h"

namespace tavrix::ptr {

// A present optional integer holding `value`.
constexpr OptionalInt Int(int64_t value) { return OptionalInt(value); }

}  // namespace tavrix::ptr

#endif  // TAVRIX_PKG_PTR_PTR_H_
