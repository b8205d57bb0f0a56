// Conversions between records, key/value maps and JSON.
//
// - `ToMap(args...)`: merges its arguments into one JSON object (later keys
//   replace earlier ones); null arguments are skipped and when every argument
//   is null the result is absent. Header maps give their present values,
//   JSON objects and records (in their body form) their non-null entries,
//   texts are read as JSON objects (a text that is not one gives nothing).
// - `Merge(args...)`: merges into a header map: header maps give their
//   present values; JSON objects and records (compact form) must hold only
//   texts and give the non-empty ones; the first argument that does not
//   stops the merge and the map built so far is returned.
// - `Convert(in, out)`: re-reads `in` (a JSON value or a record in its
//   compact form) as the record `out`; returns the decoding error, leaving
//   `out` partly filled. Integers keep their full 64-bit precision.
// - `StructToMap(m)`: the compact form of a record with every number turned
//   into a double; never fails. `StructToMapEntry(m, key)` gives one entry
//   of it without making the rest, `EntryText(m, key)` that entry's `%v` text.
// - `FillStructWithMap(m, texts)`: sets the text, integer and boolean fields
//   whose JSON key is in `texts`; never fails (see the function).
// All functions are pure; safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tools/error.h"
#include "vesk/model_fields.h"
#include "vesk/model_json.h"
#include "vesk/util.h"

namespace orvo::vesk {

namespace detail {

// ToMap contributions; each returns false when the argument is null.
bool AddToMap(nlohmann::json& out, const HeaderMap& m);
bool AddToMap(nlohmann::json& out, const StrMap& m);
bool AddToMap(nlohmann::json& out, const nlohmann::json& j);
bool AddToMap(nlohmann::json& out, const std::string& text);
bool AddToMap(nlohmann::json& out, const char* text);
inline bool AddToMap(nlohmann::json&, std::nullptr_t) { return false; }
template <Record M>
bool AddToMap(nlohmann::json& out, const M& m) {
  return AddToMap(out, StructToJson(m));
}
template <class T>
bool AddToMap(nlohmann::json& out, const std::optional<T>& v) {
  return v ? AddToMap(out, *v) : false;
}
template <class T>
bool AddToMap(nlohmann::json& out, const Boxed<T>& v) {
  return v ? AddToMap(out, *v) : false;
}
template <class T>
bool AddToMap(nlohmann::json& out, const std::shared_ptr<T>& v) {
  return v ? AddToMap(out, *v) : false;
}
template <class T>
bool AddToMap(nlohmann::json& out, const T* v) {
  return v ? AddToMap(out, *v) : false;
}

// Merge contributions; each returns false to stop the merge.
bool MergeInto(HeaderMap& out, const HeaderMap& m);
bool MergeInto(HeaderMap& out, const StrMap& m);
bool MergeInto(HeaderMap& out, const nlohmann::json& j);
inline bool MergeInto(HeaderMap&, std::nullptr_t) { return true; }
template <Record M>
bool MergeInto(HeaderMap& out, const M& m) {
  return MergeInto(out, nlohmann::json(StructToCompactJson(m)));
}
template <class T>
bool MergeInto(HeaderMap& out, const std::optional<T>& v) {
  return v ? MergeInto(out, *v) : true;
}
template <class T>
bool MergeInto(HeaderMap& out, const Boxed<T>& v) {
  return v ? MergeInto(out, *v) : true;
}
template <class T>
bool MergeInto(HeaderMap& out, const std::shared_ptr<T>& v) {
  return v ? MergeInto(out, *v) : true;
}
template <class T>
bool MergeInto(HeaderMap& out, const T* v) {
  return v ? MergeInto(out, *v) : true;
}

// Every number of `j` (recursively) as a double.
nlohmann::json NumbersAsDoubles(const nlohmann::json& j);

// Text conversions of FillStructWithMap.
bool TextToBool(const std::string& text);
int64_t TextToInt(const std::string& text);

struct FillVisitor {
  const std::map<std::string, std::string>& texts;

  template <class Slot>
  void operator()(Slot& field, const char*, const char* key, const Rules&) {
    using T = typename Slot::value_type;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> || std::is_same_v<T, bool>) {
      auto it = texts.find(key);
      if (it == texts.end()) return;
      if constexpr (std::is_same_v<T, std::string>) {
        field = it->second;
      } else if constexpr (std::is_same_v<T, int64_t>) {
        field = TextToInt(it->second);
      } else {
        field = TextToBool(it->second);
      }
    }
  }
};

}  // namespace detail

template <class... Args>
std::optional<nlohmann::json> ToMap(const Args&... args) {
  nlohmann::json out = nlohmann::json::object();
  bool any = false;
  ((any = detail::AddToMap(out, args) || any), ...);
  if (!any) return std::nullopt;
  return out;
}

template <class... Args>
HeaderMap Merge(const Args&... args) {
  HeaderMap out;
  bool go = true;
  ((go = go && detail::MergeInto(out, args)), ...);
  return out;
}

template <Record M>
Error Convert(const nlohmann::json& in, M& out) {
  if (in.is_null()) return {};  // nothing to read
  return FromJson(in, out);
}
template <Record A, Record M>
Error Convert(const A& in, M& out) {
  return FromJson(nlohmann::json(StructToCompactJson(in)), out);
}

template <Record M>
nlohmann::json StructToMap(const M& m) {
  return detail::NumbersAsDoubles(nlohmann::json(StructToCompactJson(m)));
}

// The entry of `StructToMap(m)` under `key`, or nothing when it has none;
// encodes only the fields with that key.
template <Record M>
std::optional<nlohmann::json> StructToMapEntry(const M& m, std::string_view key) {
  nlohmann::ordered_json one = nlohmann::ordered_json::object();
  detail::EncodeVisitor<nlohmann::ordered_json> encode{one, detail::Encoding::Compact};
  auto visit = [&](const auto& field, const char* name, const char* fieldKey, const Rules& rules) {
    if (key == fieldKey) encode(field, name, fieldKey, rules);
  };
  m.fields(visit);
  if (one.empty()) return std::nullopt;
  return detail::NumbersAsDoubles(nlohmann::json(std::move(one.begin().value())));
}

// The `%v` text of `StructToMapEntry(m, key)`, "<nil>" when it has none. A
// key of exactly one text field gives that field's text without making JSON
// (a table of records asks this for every cell).
template <Record M>
std::string EntryText(const M& m, std::string_view key) {
  int matches = 0;
  const std::optional<std::string>* text = nullptr;
  auto visit = [&](const auto& field, const char*, const char* fieldKey, const Rules&) {
    if (key != fieldKey) return;
    ++matches;
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::optional<std::string>>) text = &field;
  };
  m.fields(visit);
  if (matches == 1 && text) return text->has_value() ? **text : std::string("<nil>");
  auto value = StructToMapEntry(m, key);
  return value ? GoValueText(*value) : std::string("<nil>");
}

// For each text, integer and boolean field whose JSON key is in `texts`,
// stores the converted text as a present value: texts as they are; integers
// by decimal reading, clamped to the 64-bit range, 0 for anything that is
// not a decimal integer; booleans true for "1", "t", "T", "TRUE", "true",
// "True" and false otherwise. Other fields are left alone; unknown keys are
// ignored.
template <Record M>
void FillStructWithMap(M& m, const std::map<std::string, std::string>& texts) {
  detail::FillVisitor visitor{texts};
  m.fields(visitor);
}
template <Record M>
void FillStructWithMap(M* m, const std::map<std::string, std::string>* texts) {
  if (m && texts) FillStructWithMap(*m, *texts);
}

}  // namespace orvo::vesk
