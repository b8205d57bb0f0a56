#include "vesk/model_json.h"

#include <cmath>
#include <limits>

namespace orvo::vesk::detail {

namespace {

const char* KindOf(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "number";
    default:
      return j.type_name();
  }
}

}  // namespace

Error DecodeError(const std::string& path, const char* expected, const nlohmann::json& got) {
  std::string where = path.empty() ? std::string("cannot decode") : "cannot decode \"" + path + "\"";
  return Error::New(where + ": expected " + expected + ", got " + KindOf(got));
}

Error DecodeValue(const nlohmann::json& in, std::string& out, const std::string& path) {
  if (!in.is_string()) return DecodeError(path, "string", in);
  out = in.get<std::string>();
  return {};
}

Error DecodeValue(const nlohmann::json& in, int64_t& out, const std::string& path) {
  if (in.is_number_integer() && !in.is_number_unsigned()) {
    out = in.get<int64_t>();
    return {};
  }
  if (in.is_number_unsigned()) {
    uint64_t u = in.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Error::New("cannot decode \"" + path + "\": " + std::to_string(u) + " overflows a 64-bit integer");
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (in.is_number_float()) {
    // An integral value written as a float (1e3, 7.0) is taken; a fraction is not.
    double d = in.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      out = static_cast<int64_t>(d);
      return {};
    }
    return Error::New("cannot decode \"" + path + "\": expected integer, got " + in.dump());
  }
  return DecodeError(path, "integer", in);
}

Error DecodeValue(const nlohmann::json& in, bool& out, const std::string& path) {
  if (!in.is_boolean()) return DecodeError(path, "boolean", in);
  out = in.get<bool>();
  return {};
}

Error DecodeValue(const nlohmann::json& in, double& out, const std::string& path) {
  if (!in.is_number()) return DecodeError(path, "number", in);
  out = in.get<double>();
  return {};
}

Error DecodeValue(const nlohmann::json& in, StrList& out, const std::string& path) {
  if (!in.is_array()) return DecodeError(path, "array", in);
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i].is_null()) {
      out.emplace_back(std::nullopt);
      continue;
    }
    std::string s;
    if (Error err = DecodeValue(in[i], s, path + "[" + std::to_string(i) + "]")) return err;
    out.emplace_back(std::move(s));
  }
  return {};
}

Error DecodeValue(const nlohmann::json& in, HeaderMap& out, const std::string& path) {
  if (!in.is_object()) return DecodeError(path, "object", in);
  out.clear();
  for (const auto& [k, v] : in.items()) {
    if (v.is_null()) {
      out[k] = std::nullopt;
      continue;
    }
    std::string s;
    if (Error err = DecodeValue(v, s, path + "." + k)) return err;
    out[k] = std::move(s);
  }
  return {};
}

Error DecodeValue(const nlohmann::json& in, StrMap& out, const std::string& path) {
  if (!in.is_object()) return DecodeError(path, "object", in);
  out.clear();
  for (const auto& [k, v] : in.items()) {
    std::string s;
    if (!v.is_null()) {
      if (Error err = DecodeValue(v, s, path + "." + k)) return err;
    }
    out[k] = std::move(s);
  }
  return {};
}

Error DecodeValue(const nlohmann::json& in, JsonMap& out, const std::string& path) {
  if (!in.is_object()) return DecodeError(path, "object", in);
  out = in;
  return {};
}

std::string IndentedText(const nlohmann::ordered_json& j) {
  return j.dump(3, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvo::vesk::detail
