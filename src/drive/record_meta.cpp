/*
 * Parses a record's meta text once, changes a single mark inside its nested object and writes the
 * whole document back, so keys it does not know survive.
 */
#include "drive/record_meta.h"

namespace orvo::drive {

namespace {

constexpr const char* kOurs = "orvocli";
constexpr const char* kTemp = "temp";

}  // namespace

RecordMeta::RecordMeta(const std::string& userMeta) {
  if (userMeta.empty()) return;
  nlohmann::json parsed = nlohmann::json::parse(userMeta, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) doc_ = std::move(parsed);
}

std::string RecordMeta::Temp() const {
  auto ours = doc_.find(kOurs);
  if (ours == doc_.end() || !ours->is_object()) return "";
  auto temp = ours->find(kTemp);
  return temp != ours->end() && temp->is_string() ? temp->get<std::string>() : "";
}

RecordMeta& RecordMeta::SetTemp(const std::string& kind) {
  auto ours = doc_.find(kOurs);
  if (ours == doc_.end() || !ours->is_object()) {
    if (kind.empty()) return *this;
    doc_[kOurs] = nlohmann::json::object();
    ours = doc_.find(kOurs);
  }
  if (kind.empty()) {
    ours->erase(kTemp);
    // Taking the last key away takes the object too: {"orvocli":{"temp":"aside"}} becomes an empty
    // document, and Text then gives "".
    if (ours->empty()) doc_.erase(kOurs);
  } else {
    (*ours)[kTemp] = kind;
  }
  return *this;
}

std::string RecordMeta::Text() const {
  if (doc_.empty()) return "";
  // Invalid UTF-8 is written as replacement characters; the default handler would throw.
  return doc_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvo::drive
