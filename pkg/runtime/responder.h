// `Responder`: the answer an operation handler returns. It holds any value
// with `void WriteResponse(ResponseWriter&, const Producer&) const` (a status
// responder with its payload, the not-implemented answer, ...) and writes the
// complete response through the producer that content negotiation chose.
//
// A Responder is a move-only value. Responders up to `kInlineSize` bytes live
// inside it, so returning one from a handler allocates nothing; larger ones
// go to the heap. One responder belongs to one request.
#ifndef TAVRIX_PKG_RUNTIME_RESPONDER_H_
#define TAVRIX_PKG_RUNTIME_RESPONDER_H_

#include <concepts>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/http.h"

namespace tavrix::runtime {

template <typename R>
concept ResponderLike = requires(const R& r, ResponseWriter& w, const Producer& p) {
  r.WriteResponse(w, p);
};

class Responder {
 public:
  // Large enough for the biggest status responder of this API (a match state).
  static constexpr std::size_t kInlineSize = 256;

  // An empty responder answers 500 without a body.
  Responder() = default;

  template <typename R>
  requires(!std::is_same_v<std::remove_cvref_t<R>, Responder> &&
           ResponderLike<std::remove_cvref_t<R>>)
      Responder(R&& responder) {  // NOLINT(google-explicit-constructor): any responder converts
    using T = std::remove_cvref_t<R>;
    if constexpr (kFitsInline<T>) {
      ::new (static_cast<void*>(storage_)) T(std::forward<R>(responder));
      ops_ = &kInlineOps<T>;
    } else {
      *reinterpret_cast<T**>(storage_) = new T(std::forward<R>(responder));
      ops_ = &kHeapOps<T>;
    }
  }

  Responder(Responder&& other) noexcept { TakeFrom(other); }
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { Reset(); }

  bool empty() const { return ops_ == nullptr; }

  // Writes status, headers and body of the answer to `w` through `producer`.
  void WriteResponse(ResponseWriter& w, const Producer& producer) const {
    if (ops_ == nullptr) {
      w.WriteHeader(500);
      return;
    }
    ops_->write(storage_, w, producer);
  }

 private:
  struct Ops {
    void (*write)(const unsigned char* storage, ResponseWriter& w, const Producer& p);
    // Move-constructs the held value into `to` and destroys it in `from`.
    void (*relocate)(unsigned char* from, unsigned char* to) noexcept;
    void (*destroy)(unsigned char* storage) noexcept;
  };

  template <typename T>
  static constexpr bool kFitsInline =
      sizeof(T) <= kInlineSize &&
      alignof(T) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<T>;

  template <typename T>
  static const T* InlinePtr(const unsigned char* s) {
    return std::launder(reinterpret_cast<const T*>(s));
  }
  template <typename T>
  static T* InlinePtr(unsigned char* s) {
    return std::launder(reinterpret_cast<T*>(s));
  }
  template <typename T>
  static T* HeapPtr(const unsigned char* s) {
    return *reinterpret_cast<T* const*>(s);
  }

  template <typename T>
  static constexpr Ops kInlineOps = {
      [](const unsigned char* s, ResponseWriter& w, const Producer& p) {
        InlinePtr<T>(s)->WriteResponse(w, p);
      },
      [](unsigned char* from, unsigned char* to) noexcept {
        T* src = InlinePtr<T>(from);
        ::new (static_cast<void*>(to)) T(std::move(*src));
        src->~T();
      },
      [](unsigned char* s) noexcept { InlinePtr<T>(s)->~T(); },
  };

  template <typename T>
  static constexpr Ops kHeapOps = {
      [](const unsigned char* s, ResponseWriter& w, const Producer& p) {
        HeapPtr<T>(s)->WriteResponse(w, p);
      },
      [](unsigned char* from, unsigned char* to) noexcept {
        *reinterpret_cast<T**>(to) = HeapPtr<T>(from);
      },
      [](unsigned char* s) noexcept { delete HeapPtr<T>(s); },
  };

  void TakeFrom(Responder& other) noexcept {
    if (other.ops_ == nullptr) return;
    other.ops_->relocate(other.storage_, storage_);
    ops_ = other.ops_;
    other.ops_ = nullptr;
  }
  void Reset() noexcept {
    if (ops_ == nullptr) return;
    ops_->destroy(storage_);
    ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_RESPONDER_H_
