// Fast decoding of service answers: the body is parsed by simdjson and decoded
// into records through the same rules as the nlohmann tree (model_json.h).
//
// The fast parser takes only what it reads exactly as the tree parser does: a
// body that holds a \u escape (the two parsers differ on lone surrogates),
// that simdjson refuses, or whose top level is not an object is left to the
// tree parser, which gives the usual result or error text. Equal keys in one
// object: the last one counts, as in the tree.
#pragma once

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/model_json.h"

namespace orvo::vesk {

class SimdView {
 public:
  SimdView() = default;
  explicit SimdView(simdjson::dom::element e) : e_(e) {}
  detail::JsonKind kind() const;
  const char* kindName() const;
  bool boolean() const;
  int64_t integer() const;
  uint64_t unsignedValue() const;
  double number() const;
  std::string string() const;
  template <class F>
  void forEachElement(F&& f) const {
    simdjson::dom::array arr;
    if (e_.get_array().get(arr) != simdjson::SUCCESS) return;
    size_t i = 0;
    for (simdjson::dom::element child : arr)
      if (!f(i++, SimdView(child))) return;
  }
  template <class F>
  void forEachMember(F&& f) const {
    simdjson::dom::object obj;
    if (e_.get_object().get(obj) != simdjson::SUCCESS) return;
    for (simdjson::dom::key_value_pair kv : obj) f(kv.key, SimdView(kv.value));
  }
  // The value as an nlohmann tree (equal keys: the last one counts).
  nlohmann::json json() const;

 private:
  simdjson::dom::element e_;
};

// Spare bytes the parser needs beyond the end of a text's bytes; a text with
// that much room is parsed where it is, others are first moved to a larger buffer.
inline constexpr size_t kParsePadding = simdjson::SIMDJSON_PADDING;

// One parsed answer body. Views into it are valid while it lives. Each thread
// keeps one parser for its documents, so its buffers are not made again for
// every answer (one above 4 MiB is let go after use); a second document alive
// on the same thread gets a parser of its own.
class FastDocument {
 public:
  FastDocument() = default;
  FastDocument(const FastDocument&) = delete;
  FastDocument& operator=(const FastDocument&) = delete;
  ~FastDocument();
  // Parses `text` (capacity may grow for the parser's padding). False when the
  // body is left to the tree parser (see the header comment).
  bool Parse(std::string& text);
  SimdView Root() const { return SimdView(root_); }

 private:
  simdjson::dom::parser* parser();

  bool borrowed_ = false;
  std::unique_ptr<simdjson::dom::parser> own_;
  simdjson::dom::element root_;
};

// Decodes a record from a value read by the fast parser; the same result and
// error texts as FromJson on that value's tree.
template <Record M>
Error FromFast(const SimdView& in, M& out) {
  return detail::DecodeValue(in, out, detail::DecodePath{});
}

// Decodes a result record (response headers and body record) from a body parsed
// by the fast parser; the same result and error texts as FromJson on
// {"body": <body>, "headers": <headers>}.
template <Record M>
  requires requires { typename M::BodyRecord; }
Error FromParts(const SimdView& body, const HeaderMap& headers, M& out) {
  out.Headers = headers;
  typename M::BodyRecord rec{};
  detail::DecodePath root;
  Error err = detail::DecodeValue(body, rec, root.field("body"));
  if (!err) out.Body = std::move(rec);
  return err;
}

}  // namespace orvo::vesk
