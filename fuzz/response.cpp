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

}  // namespace

#define ORVO_FUZZ_RUN decode
#define ORVO_FUZZ_RECORDS "response_records.inc"
#include "record_target.h"
