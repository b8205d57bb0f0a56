// JSON encoding and decoding of records, driven by their field declarations.
//
// Two encodings exist because the service client uses two:
// - the body form (`StructToJson`): present fields under their JSON keys,
//   nested records as objects, null list elements skipped and lists that end
//   up empty left out, maps taken unchanged (an empty map is still sent);
// - the compact form (`StructToCompactJson`, the text form and `StructToMap`):
//   present fields, but empty maps and lists left out and null list elements
//   kept as null.
// Decoding (`FromJson`) ignores unknown keys, matches keys exactly, treats
// null as absent and fails on a value of the wrong JSON type.
// All functions are pure; safe from any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/error.h"
#include "vesk/model_fields.h"

namespace orvo::vesk {

namespace detail {

enum class Encoding { Body, Compact };

template <class J, Record M>
J EncodeRecord(const M& m, Encoding enc);

template <class J>
struct EncodeVisitor {
  J& out;
  Encoding enc;

  template <class Slot>
  void operator()(const Slot& field, const char*, const char* key, const Rules&) {
    using T = typename Slot::value_type;
    if (!field) return;
    const T& v = *field;
    if constexpr (Record<T>) {
      out[key] = EncodeRecord<J>(v, enc);
    } else if constexpr (IsRecList<T>::value || std::is_same_v<T, StrList>) {
      J arr = J::array();
      for (const auto& e : v) {
        if (e) {
          if constexpr (IsRecList<T>::value) {
            arr.push_back(EncodeRecord<J>(*e, enc));
          } else {
            arr.push_back(*e);
          }
        } else if (enc == Encoding::Compact) {
          arr.push_back(nullptr);
        }
      }
      if (arr.empty()) return;
      out[key] = std::move(arr);
    } else if constexpr (std::is_same_v<T, HeaderMap> || std::is_same_v<T, StrMap>) {
      if (enc == Encoding::Compact && v.empty()) return;
      J obj = J::object();
      for (const auto& [k, val] : v) {
        if constexpr (std::is_same_v<T, HeaderMap>) {
          obj[k] = val ? J(*val) : J(nullptr);
        } else {
          obj[k] = val;
        }
      }
      out[key] = std::move(obj);
    } else if constexpr (std::is_same_v<T, JsonMap>) {
      if (v.is_null()) return;
      if (enc == Encoding::Compact && v.empty()) return;
      out[key] = J(v);
    } else {
      static_assert(Scalar<T>, "unsupported field kind");
      out[key] = v;
    }
  }
};

template <class J, Record M>
J EncodeRecord(const M& m, Encoding enc) {
  J out = J::object();
  EncodeVisitor<J> visitor{out, enc};
  m.fields(visitor);
  return out;
}

// Where a decoded value sits, e.g. "items[0].size". The text is made only
// for an error; decoding a correct answer builds no path strings.
struct DecodePath {
  enum class Kind { Root, Field, MapKey, Index };
  Kind kind = Kind::Root;
  const DecodePath* parent = nullptr;
  std::string_view key;
  size_t index = 0;

  DecodePath field(std::string_view k) const { return {Kind::Field, this, k, 0}; }
  DecodePath mapKey(std::string_view k) const { return {Kind::MapKey, this, k, 0}; }
  DecodePath element(size_t i) const { return {Kind::Index, this, {}, i}; }
  std::string text() const;
};

// Text of a decoding failure at `path`; `got` names the JSON kind found.
Error DecodeError(const DecodePath& path, const char* expected, const char* got);

// The JSON kinds a decoder tells apart. Integers without a sign that fit in
// 64 bits may come as either Integer or Unsigned, depending on the parser.
enum class JsonKind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object, Other };

// The name decoding errors give a kind ("got integer"): both integer kinds are
// "integer", Float is "number", Other is "discarded".
const char* KindName(JsonKind kind);

// A read-only view of one value of an nlohmann::json tree. Decoding is written
// against this interface, so that a second parser (see fast_json.h) decodes
// through the very same rules:
//   kind(), kindName(), boolean(), integer(), unsignedValue(), number(),
//   string(), forEachElement(fn(index, view) -> bool), forEachMember(fn(key, view)),
//   json() (the value as an nlohmann::json, for maps and free-form values).
class TreeView {
 public:
  explicit TreeView(const nlohmann::json& j) : j_(&j) {}
  JsonKind kind() const;
  const char* kindName() const;
  bool boolean() const { return j_->get<bool>(); }
  int64_t integer() const { return j_->get<int64_t>(); }
  uint64_t unsignedValue() const { return j_->get<uint64_t>(); }
  double number() const { return j_->get<double>(); }
  std::string string() const { return j_->get<std::string>(); }
  template <class F>
  void forEachElement(F&& f) const {
    size_t i = 0;
    for (const auto& e : *j_)
      if (!f(i++, TreeView(e))) return;
  }
  template <class F>
  void forEachMember(F&& f) const {
    for (auto it = j_->begin(); it != j_->end(); ++it) f(std::string_view(it.key()), TreeView(*it));
  }
  const nlohmann::json& json() const { return *j_; }

 private:
  const nlohmann::json* j_;
};

// Decoding of one value of each kind. Maps and free-form values decode from
// the nlohmann form of the value (they are rare and small in answers).
Error DecodeJsonValue(const nlohmann::json& in, HeaderMap& out, const DecodePath& path);
Error DecodeJsonValue(const nlohmann::json& in, StrMap& out, const DecodePath& path);
Error DecodeJsonValue(const nlohmann::json& in, JsonMap& out, const DecodePath& path);
// The text of a fractional number as the tree parser writes it.
std::string NumberText(double d);

template <class V>
Error DecodeValue(const V& in, std::string& out, const DecodePath& path) {
  if (in.kind() != JsonKind::String) return DecodeError(path, "string", in.kindName());
  out = in.string();
  return {};
}

template <class V>
Error DecodeValue(const V& in, int64_t& out, const DecodePath& path) {
  switch (in.kind()) {
    case JsonKind::Integer:
      out = in.integer();
      return {};
    case JsonKind::Unsigned: {
      uint64_t u = in.unsignedValue();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Error::New("cannot decode \"" + path.text() + "\": " + std::to_string(u) +
                          " overflows a 64-bit integer");
      }
      out = static_cast<int64_t>(u);
      return {};
    }
    case JsonKind::Float: {
      // An integral value written as a float (1e3, 7.0) is taken; a fraction is not.
      double d = in.number();
      if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        out = static_cast<int64_t>(d);
        return {};
      }
      return Error::New("cannot decode \"" + path.text() + "\": expected integer, got " + NumberText(d));
    }
    default:
      return DecodeError(path, "integer", in.kindName());
  }
}

template <class V>
Error DecodeValue(const V& in, bool& out, const DecodePath& path) {
  if (in.kind() != JsonKind::Boolean) return DecodeError(path, "boolean", in.kindName());
  out = in.boolean();
  return {};
}

template <class V>
Error DecodeValue(const V& in, double& out, const DecodePath& path) {
  JsonKind k = in.kind();
  if (k != JsonKind::Integer && k != JsonKind::Unsigned && k != JsonKind::Float)
    return DecodeError(path, "number", in.kindName());
  out = in.number();
  return {};
}

template <class V>
Error DecodeValue(const V& in, StrList& out, const DecodePath& path) {
  if (in.kind() != JsonKind::Array) return DecodeError(path, "array", in.kindName());
  out.clear();
  Error err;
  in.forEachElement([&](size_t i, const V& e) {
    if (e.kind() == JsonKind::Null) {
      out.emplace_back(std::nullopt);
      return true;
    }
    std::string s;
    err = DecodeValue(e, s, path.element(i));
    if (err) return false;
    out.emplace_back(std::move(s));
    return true;
  });
  return err;
}

template <class V, class T>
  requires std::is_same_v<T, HeaderMap> || std::is_same_v<T, StrMap> || std::is_same_v<T, JsonMap>
Error DecodeValue(const V& in, T& out, const DecodePath& path) {
  const auto& j = in.json();  // a reference for the tree, a converted value otherwise
  return DecodeJsonValue(j, out, path);
}

template <class V, Record M>
Error DecodeValue(const V& in, M& out, const DecodePath& path);
template <class V, Record R>
Error DecodeValue(const V& in, RecList<R>& out, const DecodePath& path);

// The JSON keys of a record's fields, sorted, with each field's position in
// declaration order; made once per record type.
struct FieldKeys {
  std::vector<std::pair<std::string_view, size_t>> sorted;
  size_t count = 0;
};

struct FieldKeyCollector {
  FieldKeys& keys;
  template <class F>
  void operator()(F&, const char*, const char* key, const Rules&) {
    keys.sorted.emplace_back(key, keys.count++);
  }
};

template <Record M>
const FieldKeys& FieldKeysOf() {
  static const FieldKeys keys = [] {
    FieldKeys k;
    M probe{};
    FieldKeyCollector collector{k};
    probe.fields(collector);
    std::sort(k.sorted.begin(), k.sorted.end());
    return k;
  }();
  return keys;
}

// Visits a record's fields in declaration order with the member value found
// for each (the last of equal keys, as the tree parser keeps it).
template <class V>
struct DecodeVisitor {
  const std::optional<V>* found;
  const DecodePath& at;
  size_t next = 0;
  Error err;

  template <class Slot>
  void operator()(Slot& field, const char*, const char* key, const Rules&) {
    using T = typename Slot::value_type;
    const std::optional<V>& member = found[next++];
    if (err || !member) return;
    JsonKind kind = member->kind();
    if (kind == JsonKind::Null) {
      field.reset();
      return;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (kind == JsonKind::String) {  // the usual case, read straight into the field
        field = member->string();
        return;
      }
    }
    T value{};
    err = DecodeValue(*member, value, at.field(key));
    if (!err) field = std::move(value);
  }
};

template <class V, Record M>
Error DecodeValue(const V& in, M& out, const DecodePath& path) {
  if (in.kind() != JsonKind::Object) return DecodeError(path, "object", in.kindName());
  const FieldKeys& keys = FieldKeysOf<M>();
  // The members found for each field: on the stack for records of usual size.
  constexpr size_t kOnStack = 96;
  std::optional<V> onStack[kOnStack];
  std::vector<std::optional<V>> onHeap;
  std::optional<V>* found = onStack;
  if (keys.count > kOnStack) {
    onHeap.resize(keys.count);
    found = onHeap.data();
  }
  // The records of one answer list their members in one order, so each member
  // position remembers where its key's equal range began in the sorted keys
  // last time and is checked there before searching (a remembered place that
  // holds the key is that key's first place: it was found as the first key not
  // below some text, and every key before it is below that text).
  constexpr size_t kRememberedMembers = 256;  // far beyond any record's fields
  thread_local std::vector<size_t> firstAt;
  const auto& sorted = keys.sorted;
  size_t position = 0;
  in.forEachMember([&](std::string_view key, const V& value) {
    size_t at = position < firstAt.size() ? firstAt[position] : sorted.size();
    if (at >= sorted.size() || sorted[at].first != key) {
      at = static_cast<size_t>(
          std::lower_bound(sorted.begin(), sorted.end(), key,
                           [](const auto& entry, std::string_view k) { return entry.first < k; }) -
          sorted.begin());
      if (position < firstAt.size())
        firstAt[position] = at;
      else if (position == firstAt.size() && position < kRememberedMembers)
        firstAt.push_back(at);
    }
    for (; at < sorted.size() && sorted[at].first == key; ++at) found[sorted[at].second] = value;
    ++position;
  });
  DecodeVisitor<V> visitor{found, path, 0, {}};
  out.fields(visitor);
  return visitor.err;
}

template <class V, Record R>
Error DecodeValue(const V& in, RecList<R>& out, const DecodePath& path) {
  if (in.kind() != JsonKind::Array) return DecodeError(path, "array", in.kindName());
  out.clear();
  Error err;
  in.forEachElement([&](size_t i, const V& e) {
    if (e.kind() == JsonKind::Null) {
      out.push_back(nullptr);
      return true;
    }
    auto elem = std::make_shared<R>();
    err = DecodeValue(e, *elem, path.element(i));
    if (err) return false;
    out.push_back(std::move(elem));
    return true;
  });
  return err;
}

// JSON text of an ordered value indented by three spaces; invalid UTF-8 is replaced.
std::string IndentedText(const nlohmann::ordered_json& j);

}  // namespace detail

// The body form: present fields under their JSON keys (see the header comment).
template <Record M>
nlohmann::json StructToJson(const M& m) {
  return detail::EncodeRecord<nlohmann::json>(m, detail::Encoding::Body);
}

// The compact form with keys in declaration order.
template <Record M>
nlohmann::ordered_json StructToCompactJson(const M& m) {
  return detail::EncodeRecord<nlohmann::ordered_json>(m, detail::Encoding::Compact);
}

// Fills `out` from the JSON object `obj`. On failure `out` may be partly filled.
template <Record M>
Error FromJson(const nlohmann::json& obj, M& out) {
  return detail::DecodeValue(detail::TreeView(obj), out, detail::DecodePath{});
}

// The text form: the compact form indented by three spaces per level.
template <Record M>
std::string ToText(const M& m) {
  return detail::IndentedText(StructToCompactJson(m));
}

}  // namespace orvo::vesk
