/*
 * Wraps simdjson values in a kind-and-accessor interface for the record decoder, and lends each
 * document a parser. Parse takes the thread's shared parser if it is free, otherwise one owned by
 * the document; the destructor hands the shared one back. Parsed values live in the parser's
 * buffers, so views last only as long as the document, and a document that borrowed must be
 * destroyed on the thread that parsed with it.
 */
#include "vesk/fast_json.h"

namespace orvo::vesk {

using detail::JsonKind;

JsonKind SimdView::kind() const {
  switch (e_.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return JsonKind::Null;
    case simdjson::dom::element_type::BOOL:
      return JsonKind::Boolean;
    case simdjson::dom::element_type::INT64:
      return JsonKind::Integer;
    case simdjson::dom::element_type::UINT64:
      return JsonKind::Unsigned;
    case simdjson::dom::element_type::DOUBLE:
      return JsonKind::Float;
    case simdjson::dom::element_type::STRING:
      return JsonKind::String;
    case simdjson::dom::element_type::ARRAY:
      return JsonKind::Array;
    case simdjson::dom::element_type::OBJECT:
      return JsonKind::Object;
  }
  return JsonKind::Other;
}

const char* SimdView::kindName() const { return KindName(kind()); }

// The accessors are called only after kind() told the value's kind.
bool SimdView::boolean() const { return e_.get_bool().value_unsafe(); }

int64_t SimdView::integer() const { return e_.get_int64().value_unsafe(); }

uint64_t SimdView::unsignedValue() const { return e_.get_uint64().value_unsafe(); }

// Whole numbers are read by their own type and cast; beyond 2^53 the cast may round, as
// 9007199254740993 gives 9007199254740992.
double SimdView::number() const {
  switch (kind()) {
    case JsonKind::Integer:
      return static_cast<double>(integer());
    case JsonKind::Unsigned:
      return static_cast<double>(unsignedValue());
    default:
      return e_.get_double().value_unsafe();
  }
}

std::string SimdView::string() const { return std::string(e_.get_string().value_unsafe()); }

nlohmann::json SimdView::json() const {
  switch (kind()) {
    case JsonKind::Null:
      return nullptr;
    case JsonKind::Boolean:
      return boolean();
    case JsonKind::Integer:
      return integer();
    case JsonKind::Unsigned:
      return unsignedValue();
    case JsonKind::Float:
      return number();
    case JsonKind::String:
      return string();
    case JsonKind::Array: {
      nlohmann::json arr = nlohmann::json::array();
      forEachElement([&](size_t, const SimdView& e) {
        arr.push_back(e.json());
        return true;
      });
      return arr;
    }
    case JsonKind::Object: {
      nlohmann::json obj = nlohmann::json::object();
      forEachMember([&](std::string_view k, const SimdView& v) { obj[std::string(k)] = v.json(); });
      return obj;
    }
    default:
      return nullptr;
  }
}

namespace {

struct ThreadParser {
  simdjson::dom::parser parser;
  bool busy = false;
};
thread_local ThreadParser threadParser;
constexpr size_t kKeptCapacity = 4u << 20;

}  // namespace

simdjson::dom::parser* FastDocument::parser() {
  // A repeated Parse on one document reuses its parser, which overwrites what earlier views point
  // into.
  if (borrowed_) return &threadParser.parser;
  if (own_) return own_.get();
  if (!threadParser.busy) {
    threadParser.busy = true;
    borrowed_ = true;
    return &threadParser.parser;
  }
  own_ = std::make_unique<simdjson::dom::parser>();
  return own_.get();
}

FastDocument::~FastDocument() {
  if (!borrowed_) return;
  // The parser's buffers do not shrink by themselves, so an oversized one is replaced rather than
  // kept for the thread's lifetime.
  if (threadParser.parser.capacity() > kKeptCapacity) threadParser.parser = simdjson::dom::parser();
  threadParser.busy = false;
}

bool FastDocument::Parse(std::string& text) {
  if (text.find("\\u") != std::string::npos) return false;
  if (text.capacity() < text.size() + kParsePadding) text.reserve(text.size() + kParsePadding);
  // false tells simdjson the padding is already there, so it does not copy the text; the reserve
  // above is what makes that true.
  if (parser()->parse(text.data(), text.size(), false).get(root_) != simdjson::SUCCESS) return false;
  return root_.type() == simdjson::dom::element_type::OBJECT;
}

}  // namespace orvo::vesk
