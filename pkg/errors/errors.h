// Error values of the request runtime: the kinds that binders, checks and the
// router create, with their codes and message formats.
//
// An `Error` holds exactly one kind. Values are immutable once made, except
// that a `FieldError` created without a name may be named once later
// (`FieldError::Rename`). Error values are plain data: any number of threads
// may read the same value at once.
#ifndef TAVRIX_PKG_ERRORS_ERRORS_H_
#define TAVRIX_PKG_ERRORS_ERRORS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrix::errors {

// Codes of 600 and above are validation codes; they are answered with HTTP
// status 422 while the code itself goes into the error body.
inline constexpr int32_t kInvalidTypeCode = 601;
inline constexpr int32_t kRequiredFailCode = 602;
inline constexpr int32_t kEnumFailCode = 606;
inline constexpr int32_t kCompositeErrorCode = 422;
inline constexpr int32_t kParseErrorCode = 400;
inline constexpr int32_t kMethodNotAllowedCode = 405;
inline constexpr int32_t kUnsupportedMediaTypeCode = 415;

class Error;

// A plain status with a message, such as 404 for a path without a route.
struct StatusError {
  int32_t code = 0;
  std::string message;
};

// A path that exists under other methods only.
struct MethodError {
  int32_t code = kMethodNotAllowedCode;
  std::string message;
  std::vector<std::string> allowed;  // method names, as found by the router
};

// A value that failed a check: wrong type, required, enum or media type.
struct FieldError {
  int32_t code = 0;
  std::string message;
  std::string name;
  std::string in;                    // "path", "header" or "body"
  std::string value;                 // the offending value as text
  std::vector<std::string> allowed;  // allowed values as printed in messages

  // Names an error that was created without a name: when `name` is empty and
  // `new_name` is not, sets the name and puts `new_name` directly in front of
  // the message. Otherwise nothing changes.
  void Rename(std::string_view new_name);
};

// A text that could not be parsed, with the parser's own reason.
struct ParseFailure {
  int32_t code = kParseErrorCode;
  std::string message;
  std::string name;
  std::string in;
  std::string value;   // the text that failed to parse
  std::string reason;  // the parser's description of the fault
};

// Several failures of one binder or check, in the order they were found.
// Members may themselves be lists.
struct ErrorList {
  int32_t code = kCompositeErrorCode;
  std::string message = "validation failure list";
  std::vector<Error> errors;
};

// An error that carries no code; rendered as 500 with its own text.
struct PlainError {
  std::string message;
};

class Error {
 public:
  using Kind = std::variant<StatusError, MethodError, FieldError, ParseFailure, ErrorList, PlainError>;

  Error(StatusError e) : kind_(std::move(e)) {}
  Error(MethodError e) : kind_(std::move(e)) {}
  Error(FieldError e) : kind_(std::move(e)) {}
  Error(ParseFailure e) : kind_(std::move(e)) {}
  Error(ErrorList e) : kind_(std::move(e)) {}
  Error(PlainError e) : kind_(std::move(e)) {}

  const Kind& kind() const { return kind_; }
  Kind& kind() { return kind_; }

  template <typename T>
  const T* As() const {
    return std::get_if<T>(&kind_);
  }
  template <typename T>
  T* As() {
    return std::get_if<T>(&kind_);
  }

  // The error's code; none for a `PlainError`.
  std::optional<int32_t> code() const;
  const std::string& message() const;

 private:
  Kind kind_;
};

// "Error or none", the result of every check and binder.
using MaybeError = std::optional<Error>;

// --- Constructors, one per situation; each composes its message once. ---

// 404 "path %s was not found".
StatusError NotFound(std::string_view path);

// 405 "method %s is not allowed, but [%s] are", methods joined with ",".
MethodError MethodNotAllowed(std::string_view method, std::vector<std::string> allowed);

// 415 "unsupported media type %q, only %v are allowed"; name "Content-Type"
// in "header".
FieldError InvalidContentType(std::string_view media_type, std::vector<std::string> allowed);

// 601 "%s in %s must be of type %s: %q".
FieldError InvalidType(std::string_view name, std::string_view in, std::string_view type_name,
                       std::string_view value);

// 602 "%s in %s is required".
FieldError Required(std::string_view name, std::string_view in);

// 606 "%s in %s should be one of %v"; `allowed` as the values print.
FieldError EnumFail(std::string_view name, std::string_view in, std::string_view value,
                    std::vector<std::string> allowed);

// 400 "parsing %s %s from %q failed, because %s".
ParseFailure NewParseError(std::string_view name, std::string_view in, std::string_view text,
                           std::string_view reason);

// 422 "validation failure list" holding `errors` in order.
ErrorList CompositeValidationError(std::vector<Error> errors);

// --- Formatting helpers shared by the constructors and their tests. ---

// The text in double quotes, with `"` and `\` escaped and non-printable
// characters written as \n, \t, \xHH or \uHHHH escapes.
std::string Quote(std::string_view text);

// A list as "%v" prints it: elements separated by blanks inside brackets.
std::string FormatList(const std::vector<std::string>& items);

}  // namespace tavrix::errors

#endif  // TAVRIX_PKG_ERRORS_ERRORS_H_
