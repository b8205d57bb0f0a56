/*
 * Turns JSON values into maps and decoding failures into readable errors, for the decoder
 * templates of the header. Those templates hand map fields to the DecodeJsonValue overloads, which
 * wrap each member in a TreeView and call DecodeValue again, so map values obey the same string
 * rule as record fields. The first failure ends the decoding and travels back as an Error.
 */
#include "vesk/model_json.h"

namespace orvo::vesk::detail {

// Recurses through the parent pointers up to the root, so every node of the chain must still be
// alive; for "items[0].size" the parts join as "items", "[0]", ".size".
std::string DecodePath::text() const {
  switch (kind) {
    case Kind::Root:
      return std::string();
    case Kind::Field: {
      std::string p = parent->text();
      return p.empty() ? std::string(key) : p + "." + std::string(key);
    }
    case Kind::MapKey:
      return parent->text() + "." + std::string(key);
    case Kind::Index:
      return parent->text() + "[" + std::to_string(index) + "]";
  }
  return std::string();
}

Error DecodeError(const DecodePath& path, const char* expected, const char* got) {
  std::string p = path.text();
  // The root has an empty path, so a wrong top-level value reads "cannot decode: expected object,
  // got array".
  std::string where = p.empty() ? std::string("cannot decode") : "cannot decode \"" + p + "\"";
  return Error::New(where + ": expected " + expected + ", got " + got);
}

const char* KindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return "boolean";
    case JsonKind::Integer:
    case JsonKind::Unsigned:
      return "integer";
    case JsonKind::Float:
      return "number";
    case JsonKind::String:
      return "string";
    case JsonKind::Array:
      return "array";
    case JsonKind::Object:
      return "object";
    default:
      return "discarded";
  }
}

JsonKind TreeView::kind() const {
  switch (j_->type()) {
    case nlohmann::json::value_t::null:
      return JsonKind::Null;
    case nlohmann::json::value_t::boolean:
      return JsonKind::Boolean;
    case nlohmann::json::value_t::number_integer:
      return JsonKind::Integer;
    case nlohmann::json::value_t::number_unsigned:
      return JsonKind::Unsigned;
    case nlohmann::json::value_t::number_float:
      return JsonKind::Float;
    case nlohmann::json::value_t::string:
      return JsonKind::String;
    case nlohmann::json::value_t::array:
      return JsonKind::Array;
    case nlohmann::json::value_t::object:
      return JsonKind::Object;
    default:
      return JsonKind::Other;
  }
}

// The kinds outside JsonKind (binary, discarded) keep nlohmann's own names.
const char* TreeView::kindName() const {
  JsonKind k = kind();
  return k == JsonKind::Other ? j_->type_name() : KindName(k);
}

// The int64_t decoder quotes a refused float with this: 1.5 gives "1.5", NaN or infinity gives
// "null".
std::string NumberText(double d) { return nlohmann::json(d).dump(); }

Error DecodeJsonValue(const nlohmann::json& in, HeaderMap& out, const DecodePath& path) {
  if (!in.is_object()) return DecodeError(path, "object", TreeView(in).kindName());
  // Cleared only after the kind check, so a non-object leaves the old entries; a later bad member
  // leaves those read before it.
  out.clear();
  for (const auto& [k, v] : in.items()) {
    if (v.is_null()) {
      out[k] = std::nullopt;
      continue;
    }
    std::string s;
    if (Error err = DecodeValue(TreeView(v), s, path.mapKey(k))) return err;
    out[k] = std::move(s);
  }
  return {};
}

Error DecodeJsonValue(const nlohmann::json& in, StrMap& out, const DecodePath& path) {
  if (!in.is_object()) return DecodeError(path, "object", TreeView(in).kindName());
  out.clear();
  for (const auto& [k, v] : in.items()) {
    std::string s;
    // StrMap cannot hold a null, so {"a": null} keeps the key with an empty text.
    if (!v.is_null()) {
      if (Error err = DecodeValue(TreeView(v), s, path.mapKey(k))) return err;
    }
    out[k] = std::move(s);
  }
  return {};
}

Error DecodeJsonValue(const nlohmann::json& in, JsonMap& out, const DecodePath& path) {
  if (!in.is_object()) return DecodeError(path, "object", TreeView(in).kindName());
  // Copies the whole tree; nested values of any kind, nulls included, are accepted unchecked.
  out = in;
  return {};
}

std::string IndentedText(const nlohmann::ordered_json& j) {
  // The false keeps non-ASCII characters unescaped; without the replace handler, dump would throw
  // on invalid UTF-8.
  return j.dump(3, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvo::vesk::detail
