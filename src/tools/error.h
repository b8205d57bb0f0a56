// Error values: the one way failures travel between modules.
//
// An `Error` is either empty (success) or holds a shared, immutable-by-default
// error object with a text form and a kind. The kind says what happened in
// terms callers act on (not found, transient, refused, ...); the text is what
// the user sees. Callers decide by the kind (`err.Is(ErrorKind::kNotFound)`),
// or by the error's type with `as<T>()` (SDKError of the request core,
// OrvoError of the apierror module, ...), and never by comparing texts. An
// error made from another one (`Error::Wrap`) has a text of its own and keeps
// its cause's kind.
// An Error is cheap to copy; copies share the object. Safe to share between
// threads as long as the object is not mutated (only SDKError::SetErrMsg does).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace orvo {

// What a failure means for whoever handles it.
enum class ErrorKind : uint8_t {
  kOther,        // none of the kinds below
  kNotFound,     // the file, folder or path does not exist (a local file, a remote path walked folder by folder)
  kEndOfData,    // a read reached the end of its content before it was filled
  kLinkExpired,  // the storage no longer takes the link; a fresh link may pass
  kTransient,    // may pass when tried again: the other side was not reached, or answered that it could not
                 // do it now (408, 429, 5xx)
  kLost,         // may pass when tried again, but the other side may have run the call: the connection broke
                 // or went silent before the whole answer came
  kRefused,      // will not pass as it stands: the other side refused it, or it cannot be sent
  kCancelled,    // a stop was asked for
  kConflict,     // what the other side holds conflicts with the call (409, a name that exists)
};

// The kind's name, as tests and logs show it ("not found", "transient", ...).
const char* KindName(ErrorKind kind);

class ErrorBase {
 public:
  explicit ErrorBase(ErrorKind kind = ErrorKind::kOther) : kind_(kind) {}
  virtual ~ErrorBase() = default;
  // The error's text, as printed to the user.
  virtual std::string Error() const = 0;
  ErrorKind kind() const { return kind_; }
  // Only while the object is not yet shared (right after it is made).
  void SetKind(ErrorKind kind) { kind_ = kind; }

 private:
  ErrorKind kind_;
};

// A plain error with a fixed text.
class TextError : public ErrorBase {
 public:
  explicit TextError(std::string text, ErrorKind kind = ErrorKind::kOther)
      : ErrorBase(kind), text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::shared_ptr<ErrorBase> impl) : impl_(std::move(impl)) {}

  // A plain error with the given text (and kind).
  static Error New(std::string text, ErrorKind kind = ErrorKind::kOther) {
    return Error(std::make_shared<TextError>(std::move(text), kind));
  }
  // A plain error with its own text, of the kind of cause (kOther when cause
  // is empty). Only the kind carries over: as<T>() does not see cause.
  static Error Wrap(const Error& cause, std::string text) { return New(std::move(text), cause.kind()); }
  template <class T, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<T>(std::forward<Args>(args)...));
  }

  bool ok() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }  // true when there is an error

  // The text of the error; empty for no error.
  std::string text() const { return impl_ ? impl_->Error() : std::string(); }

  // The kind; kOther for no error.
  ErrorKind kind() const { return impl_ ? impl_->kind() : ErrorKind::kOther; }
  // Whether there is an error and it is of kind k.
  bool Is(ErrorKind k) const { return impl_ != nullptr && impl_->kind() == k; }
  bool IsNotFound() const { return Is(ErrorKind::kNotFound); }
  bool IsEndOfData() const { return Is(ErrorKind::kEndOfData); }
  bool IsCancelled() const { return Is(ErrorKind::kCancelled); }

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

namespace tools {

// The kind of a failed system call's error number: ENOENT not found, EEXIST
// conflict, ECANCELED cancelled, EINTR/EAGAIN/EBUSY and the network's
// passing errors transient, the others that say no (EACCES, ENOSPC, ...)
// refused, anything else other.
ErrorKind KindOfErrno(int err);

// The error of a failed system call: "<what>: <strerror(err)>", of the kind
// of err.
Error SysError(const std::string& what, int err);

}  // namespace tools

}  // namespace orvo
