// Field declarations of the wire models: the rules a field carries, the kinds
// of fields a record may have, and how a record is recognised.
//
// A record lists each of its fields once in a member template
//   template <class V> void fields(V& v) { v(DriveId, "DriveId", "drive_id", Rules{...}); ... }
// and every generic operation (JSON encoding and decoding, validation, the
// text form, the map conversions) is a visitor walking that list. The
// ORVO_RECORD macro of model.h writes the members, setters and list from one
// line per field. Header-only types; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::vesk {

// Validation rules of one field; nullptr means the rule is absent. The
// numbers are texts because they are read only when the rule is checked.
struct Rules {
  bool require = false;
  const char* pattern = nullptr;
  const char* maxLength = nullptr;
  const char* minLength = nullptr;
  const char* maximum = nullptr;
  const char* minimum = nullptr;
  const char* maxItems = nullptr;
  const char* minItems = nullptr;
};

// Field value kinds (each field is a std::optional of one of these, or a record,
// which is held in a Boxed slot).
using HeaderMap = std::map<std::string, std::optional<std::string>>;  // text to optional text
using StrMap = std::map<std::string, std::string>;                    // text to text
using JsonMap = nlohmann::json;  // text to JSON value; must hold an object
using StrList = std::vector<std::optional<std::string>>;
template <class R>
using RecList = std::vector<std::shared_ptr<R>>;  // null elements allowed

// A visitor that does nothing; only used to recognise records.
struct FieldProbe {
  template <class F>
  void operator()(F&, const char*, const char*, const Rules&) {}
};

template <class T>
concept Record = requires(T& t, FieldProbe& p) { t.fields(p); };

// The member that holds an optional nested record: the record lives on the heap,
// so an absent one takes a pointer's room instead of the whole record's (answer
// records carry several nested records, mostly absent, and a page of answers holds
// a hundred of them). A value like std::optional: a copy copies the record, and it
// offers the part of std::optional's interface the code uses.
template <class T>
class Boxed {
 public:
  using value_type = T;

  Boxed() noexcept = default;
  Boxed(std::nullopt_t) noexcept {}
  Boxed(const T& v) : p_(std::make_unique<T>(v)) {}
  Boxed(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  Boxed& operator=(const T& v) {
    if (p_)
      *p_ = v;
    else
      p_ = std::make_unique<T>(v);
    return *this;
  }
  Boxed& operator=(T&& v) {
    if (p_)
      *p_ = std::move(v);
    else
      p_ = std::make_unique<T>(std::move(v));
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& other) const& {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(other));
  }
  template <class U>
  T value_or(U&& other) && {
    return p_ ? std::move(*p_) : static_cast<T>(std::forward<U>(other));
  }
  // The held record as a std::optional (a copy, or moved out of a temporary).
  operator std::optional<T>() const& { return p_ ? std::optional<T>(*p_) : std::nullopt; }
  operator std::optional<T>() && { return p_ ? std::optional<T>(std::move(*p_)) : std::nullopt; }
  void reset() noexcept { p_.reset(); }
  // A fresh value-initialised record in place of any held one.
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// The member type of a field of type T: nested records are boxed, every other kind
// is a std::optional. Each visitor of the fields receives the member and reads the
// field's type as its value_type.
template <class T>
using FieldSlot = std::conditional_t<Record<T>, Boxed<T>, std::optional<T>>;

template <class T>
struct IsRecList : std::false_type {};
template <class R>
struct IsRecList<std::vector<std::shared_ptr<R>>> : std::bool_constant<Record<R>> {};

// The scalar kinds for which the value checks run.
template <class T>
concept Scalar = std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> ||
                 std::is_same_v<T, bool> || std::is_same_v<T, double>;

}  // namespace orvo::vesk
