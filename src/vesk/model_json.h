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

#include <string>
#include <utility>

#include "tools/error.h"
#include "vesk/model_fields.h"

namespace orvo::vesk {

namespace detail {

enum class Encoding { Body, Compact };

// Text of a decoding failure at `path` (e.g. "items[0].size").
Error DecodeError(const std::string& path, const char* expected, const nlohmann::json& got);

template <class J, Record M>
J EncodeRecord(const M& m, Encoding enc);

template <class J>
struct EncodeVisitor {
  J& out;
  Encoding enc;

  template <class T>
  void operator()(const std::optional<T>& field, const char*, const char* key, const Rules&) {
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

// Decoding of one value of each kind; `path` names it in error texts.
Error DecodeValue(const nlohmann::json& in, std::string& out, const std::string& path);
Error DecodeValue(const nlohmann::json& in, int64_t& out, const std::string& path);
Error DecodeValue(const nlohmann::json& in, bool& out, const std::string& path);
Error DecodeValue(const nlohmann::json& in, double& out, const std::string& path);
Error DecodeValue(const nlohmann::json& in, StrList& out, const std::string& path);
Error DecodeValue(const nlohmann::json& in, HeaderMap& out, const std::string& path);
Error DecodeValue(const nlohmann::json& in, StrMap& out, const std::string& path);
Error DecodeValue(const nlohmann::json& in, JsonMap& out, const std::string& path);
template <Record M>
Error DecodeValue(const nlohmann::json& in, M& out, const std::string& path);
template <Record R>
Error DecodeValue(const nlohmann::json& in, RecList<R>& out, const std::string& path);

struct DecodeVisitor {
  const nlohmann::json& in;
  const std::string& prefix;
  Error err;

  template <class T>
  void operator()(std::optional<T>& field, const char*, const char* key, const Rules&) {
    if (err) return;
    auto it = in.find(key);
    if (it == in.end()) return;
    if (it->is_null()) {
      field.reset();
      return;
    }
    T value{};
    err = DecodeValue(*it, value, prefix.empty() ? std::string(key) : prefix + "." + key);
    if (!err) field = std::move(value);
  }
};

template <Record M>
Error DecodeValue(const nlohmann::json& in, M& out, const std::string& path) {
  if (!in.is_object()) return DecodeError(path, "object", in);
  DecodeVisitor visitor{in, path, {}};
  out.fields(visitor);
  return visitor.err;
}

template <Record R>
Error DecodeValue(const nlohmann::json& in, RecList<R>& out, const std::string& path) {
  if (!in.is_array()) return DecodeError(path, "array", in);
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i].is_null()) {
      out.push_back(nullptr);
      continue;
    }
    auto elem = std::make_shared<R>();
    if (Error err = DecodeValue(in[i], *elem, path + "[" + std::to_string(i) + "]")) return err;
    out.push_back(std::move(elem));
  }
  return {};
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
  return detail::DecodeValue(obj, out, "");
}

// The text form: the compact form indented by three spaces per level.
template <Record M>
std::string ToText(const M& m) {
  return detail::IndentedText(StructToCompactJson(m));
}

}  // namespace orvo::vesk
