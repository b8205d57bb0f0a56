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

// Field value kinds (each field is a std::optional of one of these).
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

template <class T>
struct IsRecList : std::false_type {};
template <class R>
struct IsRecList<std::vector<std::shared_ptr<R>>> : std::bool_constant<Record<R>> {};

// The scalar kinds for which the value checks run.
template <class T>
concept Scalar = std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> ||
                 std::is_same_v<T, bool> || std::is_same_v<T, double>;

}  // namespace orvo::vesk
