// Go-style text forms of values.
//
// The client's fixed texts follow the printing rules of Go's fmt package
// ("%v" of numbers, maps and durations) and Go's time layouts, which differ
// from C++ streams: a float prints in its shortest form and switches to an
// exponent from 1e+06 on ("1e+06", "1.5", "1023.9"), a map prints as
// "map[k:v k2:v2]" with sorted keys, a duration as "1.5s" or "350ms".
// Every function here is stateless and safe to call from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/error.h"

namespace orvo::tools {

// "%v" of a double: shortest text that reads back to the same value, in
// exponent form ("1e+06", "2.5e-05") when the decimal exponent is below -4
// or at least 6; "+Inf", "-Inf", "NaN" for the special values.
std::string GoFloat(double f);

// "%v" of a float (32-bit): shortest text for the 32-bit value.
std::string GoFloat32(float f);

// Go's time.Duration text: "0s", "1.5s", "350ms", "2m0s", "1h2m3.5s", "1.5µs".
std::string GoDuration(std::chrono::nanoseconds d);

// "Mon, 02 Jan 2006 15:04:05 GMT" of a Unix second.
std::string HTTPDate(int64_t unixSeconds);

// RFC 3339 text of a point in time: "2006-01-02T15:04:05+08:00" in local time,
// or with "Z" when utc is set. withFraction adds the nanoseconds with trailing
// zeros removed (Go's RFC3339Nano), nothing when they are zero.
std::string FormatRFC3339(std::chrono::system_clock::time_point t, bool withFraction = false,
                          bool utc = false);

// Reads an RFC 3339 time ("2006-01-02T15:04:05Z", "...05.123+08:00") into
// Unix seconds (a fraction is dropped). Anything else is an error.
Result<int64_t> ParseRFC3339(std::string_view text);
// The same, to nanoseconds since 1970.
Result<int64_t> ParseRFC3339Nano(std::string_view text);

namespace gofmt_detail {
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
}  // namespace gofmt_detail

// "%v" of a value: texts as they are, integers in decimal, bools as
// true/false, floats by GoFloat, durations by GoDuration, absent optionals as
// "<nil>", vectors as "[a b]", maps as "map[k:v k2:v2]" with sorted keys,
// errors by their text ("<nil>" for no error), records by their String().
template <class T>
std::string GoV(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    return std::to_string(static_cast<int>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<D, float>) {
    return GoFloat32(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return GoFloat(static_cast<double>(v));
  } else if constexpr (std::is_same_v<std::remove_cvref_t<T>, const char*> ||
                       std::is_same_v<std::remove_cvref_t<T>, char*>) {
    return v == nullptr ? std::string("<nil>") : std::string(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, Error>) {
    return v ? v.text() : std::string("<nil>");
  } else if constexpr (std::is_same_v<D, std::chrono::nanoseconds> ||
                       std::is_same_v<D, std::chrono::microseconds> ||
                       std::is_same_v<D, std::chrono::milliseconds> ||
                       std::is_same_v<D, std::chrono::seconds>) {
    return GoDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (gofmt_detail::is_optional<D>::value) {
    return v ? GoV(*v) : std::string("<nil>");
  } else if constexpr (gofmt_detail::is_vector<D>::value) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      out += GoV(e);
    }
    return out + "]";
  } else if constexpr (gofmt_detail::is_map<D>::value) {
    std::vector<std::pair<std::string, std::string>> items;
    items.reserve(v.size());
    for (const auto& [k, val] : v) items.emplace_back(GoV(k), GoV(val));
    std::sort(items.begin(), items.end());
    std::string out = "map[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ' ';
      out += items[i].first;
      out += ':';
      out += items[i].second;
    }
    return out + "]";
  } else if constexpr (gofmt_detail::HasString<D>) {
    return v.String();
  } else {
    static_assert(sizeof(D) == 0, "GoV: no Go-style text form for this type");
  }
}

// One argument of GoSprintf, already reduced to what the verbs need.
class GoArg {
 public:
  enum class Kind { Int, Uint, Float, Bool, Text };
  template <class T>
  GoArg(const T& v) {  // NOLINT: implicit on purpose, like Go's interface{}
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      kind_ = Kind::Bool;
      b_ = v;
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
      kind_ = Kind::Int;
      i_ = v;
    } else if constexpr (std::is_integral_v<D>) {
      kind_ = Kind::Uint;
      u_ = v;
    } else if constexpr (std::is_floating_point_v<D>) {
      kind_ = Kind::Float;
      f_ = static_cast<double>(v);
      text_ = GoV(v);
    } else {
      kind_ = Kind::Text;
      text_ = GoV(v);
    }
  }
  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool b() const { return b_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_ = Kind::Text;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  std::string text_;
};

// Go's fmt.Sprintf for the verbs the client uses: %v %s %d %f %x %X %q %%,
// with the flags "-", "0", "+", a width and a precision ("%06v", "%.2f",
// "%-10s"). A verb without an argument prints "%!v(MISSING)", like Go.
std::string GoSprintfArgs(std::string_view format, const std::vector<GoArg>& args);

template <class... Args>
std::string GoSprintf(std::string_view format, const Args&... args) {
  return GoSprintfArgs(format, std::vector<GoArg>{GoArg(args)...});
}

}  // namespace orvo::tools
