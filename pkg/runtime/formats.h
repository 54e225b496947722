// The registry of named string formats ("date-time", "uuid", ...) against
// which string values can be checked. Filled before serving and only read
// afterwards, so lookups may run on many threads at once.
#ifndef TAVRIX_PKG_RUNTIME_FORMATS_H_
#define TAVRIX_PKG_RUNTIME_FORMATS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tavrix::runtime {

class FormatRegistry {
 public:
  // Tells whether a text is a valid instance of the format.
  using Checker = std::function<bool(std::string_view)>;

  // The registry every API starts with. No format of this API uses it, so it
  // holds no formats; services add theirs with `Add`.
  static FormatRegistry Default() { return FormatRegistry(); }

  // Adds `name`, replacing an earlier format of the same name.
  void Add(std::string name, Checker checker) { formats_[std::move(name)] = std::move(checker); }

  bool Contains(std::string_view name) const { return formats_.find(name) != formats_.end(); }

  // True when `name` is known and `value` passes its checker.
  bool Validate(std::string_view name, std::string_view value) const {
    auto it = formats_.find(name);
    return it != formats_.end() && it->second && it->second(value);
  }

 private:
  std::map<std::string, Checker, std::less<>> formats_;
};

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_FORMATS_H_
