// How every operation of the drive layer calls the service: one call of the
// process-wide client, logged at debug level with its request and answer
// (and at error level on failure), the service time added to the timing
// record on success. Internal to the drive module.
#pragma once

#include <optional>
#include <source_location>
#include <string>

#include "drive/context.h"
#include "drive/init.h"
#include "drive/listing_ahead.h"
#include "orvolog/log.h"
#include "tools/error.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::drive {

// What becomes of a call's answer: logged (label names the call,
// "orvoClient.ListFile"; the records carry the source position where), and
// on success its service time added to ctx.
template <class Req, class Model>
Result<Model> noteAnswer(Context* ctx, const char* label, const Req& req, Result<Model> answer,
                         const std::source_location& where) {
  auto& [resp, err] = answer;
  orvolog::Debugv(orvolog::FirstItem("Call", where), label, "Req", req, "Resp", resp);
  if (err) {
    orvolog::Errorv(orvolog::FirstItem("Call", where), label, "Error", err);
    return {{}, err};
  }
  GetSrvExTimeByRespHeader(ctx, resp.Headers ? &*resp.Headers : nullptr);
  return answer;
}

// Calls orvoClient.*op(req) and notes its answer; the records carry the
// caller's source position. A call that may change a drive first throws
// away the root listings sent ahead and not yet taken (drive/listing_ahead.h).
template <class Req, class Model>
Result<Model> callService(Context* ctx, const char* label, const Req& req,
                          Result<Model> (client::Client::*op)(const Req&),
                          std::source_location where = std::source_location::current()) {
  if constexpr (!client::OnlyReads<Req>) DropListingsAhead();
  return noteAnswer(ctx, label, req, (orvoClient.*op)(req), where);
}

// The last line of a page: "下一页marker: <marker>" (its control characters
// escaped) or "没有下一页".
inline std::string nextPageLine(const std::optional<std::string>& marker) {
  if (marker && !marker->empty()) return tools::GoSprintf("下一页marker: %s\n", tools::EscapeControls(*marker));
  return "没有下一页\n";
}

// Writes text to standard output at once.
void writeOut(const std::string& text);

// A line of a batch transfer: written unless ctx->Lines leaves it out; a
// failure's line is left out only when no line is printed.
inline void batchLine(Context* ctx, const std::string& text, bool failure = false) {
  BatchLines lines = ctx != nullptr ? ctx->Lines : BatchLines::kAll;
  if (lines == BatchLines::kAll || (failure && lines == BatchLines::kFailures)) writeOut(text);
}

}  // namespace orvo::drive
