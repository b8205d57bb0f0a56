/*
 * Holds the non-template ends of the conversions: the header's templates unwrap optionals,
 * pointers and records until one of these overloads takes the value. AddToMap's result says
 * whether the argument counted as present, MergeInto's whether merging may go on, so a null gives
 * false in the first and true in the second.
 */
#include "vesk/convert.h"

#include <cstdlib>
#include <limits>

namespace orvo::vesk::detail {

bool AddToMap(nlohmann::json& out, const HeaderMap& m) {
  for (const auto& [k, v] : m) {
    if (v) out[k] = *v;
  }
  return true;
}

bool AddToMap(nlohmann::json& out, const StrMap& m) {
  for (const auto& [k, v] : m) out[k] = v;
  return true;
}

bool AddToMap(nlohmann::json& out, const nlohmann::json& j) {
  if (j.is_null()) return false;
  // Present but without keys: true still makes ToMap return an object, possibly an empty one.
  if (!j.is_object()) return true;
  for (const auto& [k, v] : j.items()) {
    if (!v.is_null()) out[k] = v;
  }
  return true;
}

bool AddToMap(nlohmann::json& out, const std::string& text) {
  // The false argument turns off exceptions, so bad text comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_discarded() && j.is_object()) AddToMap(out, j);
  return true;
}

bool AddToMap(nlohmann::json& out, const char* text) {
  return text ? AddToMap(out, std::string(text)) : false;
}

bool MergeInto(HeaderMap& out, const HeaderMap& m) {
  for (const auto& [k, v] : m) {
    if (v) out[k] = *v;
  }
  return true;
}

bool MergeInto(HeaderMap& out, const StrMap& m) {
  for (const auto& [k, v] : m) {
    // Empty texts are skipped here, while the HeaderMap overload keeps present empty ones.
    if (!v.empty()) out[k] = v;
  }
  return true;
}

bool MergeInto(HeaderMap& out, const nlohmann::json& j) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  // Types are checked in a pass of their own so that a refused object adds none of its entries.
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string() && !v.is_null()) return false;
  }
  for (const auto& [k, v] : j.items()) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out[k] = v.get<std::string>();
  }
  return true;
}

nlohmann::json NumbersAsDoubles(const nlohmann::json& j) {
  if (j.is_number()) return j.get<double>();
  if (j.is_structured()) {
    nlohmann::json out = j;
    for (auto it = out.begin(); it != out.end(); ++it) *it = NumbersAsDoubles(*it);
    return out;
  }
  return j;
}

bool TextToBool(const std::string& text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

int64_t TextToInt(const std::string& text) {
  // Optional sign and decimal digits only; strtoll alone would also take
  // leading blanks and trailing junk.
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // An empty text or a lone sign has no digits to read.
  if (i == text.size()) return 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return 0;
  }
  long long v = std::strtoll(text.c_str(), nullptr, 10);  // clamps to the range on overflow
  return static_cast<int64_t>(v);
}

}  // namespace orvo::vesk::detail
