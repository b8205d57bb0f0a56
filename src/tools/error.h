// Error values: the one way failures travel between modules.
//
// An `Error` is either empty (success) or holds a shared, immutable-by-default
// error object with a text form. Kinds of errors (SDKError of the request
// core, OrvoError of the apierror module, ...) derive from `ErrorBase`;
// callers test a kind with `as<T>()` and never by comparing texts.
// An Error is cheap to copy; copies share the object. Safe to share between
// threads as long as the object is not mutated (only SDKError::SetErrMsg does).
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace orvo {

class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  // The error's text, as printed to the user.
  virtual std::string Error() const = 0;
};

// A plain error with a fixed text.
class TextError : public ErrorBase {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::shared_ptr<ErrorBase> impl) : impl_(std::move(impl)) {}

  // A plain error with the given text.
  static Error New(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }
  template <class T, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<T>(std::forward<Args>(args)...));
  }

  bool ok() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }  // true when there is an error

  // The text of the error; empty for no error.
  std::string text() const { return impl_ ? impl_->Error() : std::string(); }

  // The error object as kind T, or nullptr when it is another kind or empty.
  template <class T>
  T* as() const {
    return dynamic_cast<T*>(impl_.get());
  }
  const std::shared_ptr<ErrorBase>& impl() const { return impl_; }

 private:
  std::shared_ptr<ErrorBase> impl_;
};

// Result of an operation together with its error.
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace orvo
