// Shared by the record targets: input = one selector byte choosing a record
// from a table, then the JSON text of that record.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/models.h"
#include "vesk/fast_json.h"

namespace orvo::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Decodes the text into M. On success, checks that the text form survives a
// round trip through its own JSON (the compact form keeps null list elements
// and leaves out only what decoding would leave absent) and hands the record to `then`.
template <class M, class Then>
void decodeRoundTrip(std::string_view text, Then then) {
  nlohmann::json in = nlohmann::json::parse(text, nullptr, false);
  if (in.is_discarded()) return;
  M rec;
  if (Error err = vesk::FromJson(in, rec)) {
    check(!in.is_object() || !err.text().empty());
    return;
  }
  check(in.is_object());
  const std::string textForm = rec.String();
  M again;
  check(!vesk::FromJson(nlohmann::json(vesk::StructToCompactJson(rec)), again));
  check(again.String() == textForm);
  // The body form is what the client sends: it decodes without error.
  M fromBody;
  check(!vesk::FromJson(vesk::StructToJson(rec), fromBody));
  then(rec);
}

// When the fast parser takes the text, the tree parser takes it too and both
// decode it to the same record or the same error text.
template <class M>
void fastMatchesTree(std::string_view text) {
  std::string copy(text);
  vesk::FastDocument doc;
  if (!doc.Parse(copy)) return;
  nlohmann::json in = nlohmann::json::parse(text, nullptr, false);
  check(!in.is_discarded());
  M fast, tree;
  Error fastErr = vesk::FromFast(doc.Root(), fast);
  Error treeErr = vesk::FromJson(in, tree);
  check(fastErr.text() == treeErr.text());
  if (!fastErr) check(fast.String() == tree.String());
}

using Entry = void (*)(std::string_view text);

// Runs the table entry the first byte picks over the rest of the input.
template <size_t N>
int dispatch(const Entry (&table)[N], const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  table[data[0] % N](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}

}  // namespace orvo::fuzz
