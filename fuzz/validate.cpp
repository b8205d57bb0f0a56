// Validation of request records decoded from any JSON text: Validate walks
// every rule (required fields, patterns, lengths, bounds, item counts) over
// nested records and lists; its answer must not depend on how the record
// was built, so the record decoded back from its own text form gets the same
// answer. Input: selector byte (index into request_records.inc, modulo its
// size), JSON text.
#include "records.h"

namespace {

template <class M>
void validate(std::string_view text) {
  orvo::fuzz::decodeRoundTrip<M>(text, [](const M& rec) {
    const orvo::Error first = orvo::vesk::Validate(rec);
    M again;
    orvo::fuzz::check(!orvo::vesk::FromJson(nlohmann::json(orvo::vesk::StructToCompactJson(rec)), again));
    orvo::fuzz::check(orvo::vesk::Validate(again).text() == first.text());
  });
}

}  // namespace

#define ORVO_FUZZ_RUN validate
#define ORVO_FUZZ_RECORDS "request_records.inc"
#include "record_target.h"
