// The table and the libFuzzer entry point of a record target. A target
// includes it once, last, after defining
//   ORVO_FUZZ_RUN      the function template run<M>(std::string_view text)
//                      that handles one record type M,
//   ORVO_FUZZ_RECORDS  the quoted name of its list of R(Name) lines.
// The selector byte picks, modulo the list's size, the record whose run gets
// the rest of the input.
#if !defined(ORVO_FUZZ_RUN) || !defined(ORVO_FUZZ_RECORDS)
#error "define ORVO_FUZZ_RUN and ORVO_FUZZ_RECORDS before including record_target.h"
#endif

#include "records.h"

namespace {

using namespace orvo::client;
#define R(Name) &ORVO_FUZZ_RUN<Name>,
const orvo::fuzz::Entry kTable[] = {
#include ORVO_FUZZ_RECORDS
};
#undef R

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvo::fuzz::dispatch(kTable, data, size);
}

#undef ORVO_FUZZ_RUN
#undef ORVO_FUZZ_RECORDS
