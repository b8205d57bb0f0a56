// Decoding of every response-side record of the service client from any JSON
// text, with the text-form round trip of records.h, and the fast parser's
// decoding checked against the tree's.
// Input: selector byte (index into response_records.inc, modulo its size), JSON text.
#include "records.h"

namespace {

template <class M>
void decode(std::string_view text) {
  orvo::fuzz::decodeRoundTrip<M>(text, [](const M&) {});
  orvo::fuzz::fastMatchesTree<M>(text);
}

using namespace orvo::client;
#define R(Name) &decode<Name>,
const orvo::fuzz::Entry kTable[] = {
#include "response_records.inc"
};
#undef R

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvo::fuzz::dispatch(kTable, data, size);
}
