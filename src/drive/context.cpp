/*
 * Measures a command's server and client time and frames its run. Response headers feed
 * GetSrvExTimeByRespHeader, which adds to the context's locked sum; EchoTimes later prints that
 * sum, with the children's, beside the elapsed time. RunFramed ties this together: it creates the
 * context, runs the body, prints the error and then the times.
 */
#include "drive/context.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "tools/tools.h"

namespace orvo::drive {

namespace {

int64_t unixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Context::Context(std::string name) : Name(std::move(name)), StartT(unixSecondsNow()) { Children.reserve(1); }

// Works although Context cannot be copied, because the returned temporary is built directly in the
// caller's object.
Context NewContext(std::string name) { return Context(std::move(name)); }

void Context::AddServerTime(int64_t ms) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  SCost += ms;
}

int64_t Context::ServerTime() {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return SCost;
}

void Context::EchoTimes() { drive::EchoTimes(this); }

void GetSrvExTimeByRespHeader(Context* ctx, const std::map<std::string, std::optional<std::string>>* headers) {
  if (ctx == nullptr || headers == nullptr) return;
  auto it = headers->find("x-orvo-server-time");
  if (it == headers->end() || !it->second || it->second->empty()) return;
  const std::string& v = *it->second;
  int64_t ms = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), ms);
  // The whole text must be a number within range: "12" adds 12, while "12ms" stops at the "m" and
  // counts as 0.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) ms = 0;  // not a decimal number
  ctx->AddServerTime(ms);
}

// Each context is read under its own lock, one after another. The children must form no cycle, or
// the recursion would not end.
int64_t totalChildServerTimes(Context* ctx) {
  if (ctx == nullptr) return 0;
  int64_t total = ctx->ServerTime();
  for (Context* child : ctx->Children) total += totalChildServerTimes(child);
  return total;
}

void EchoTimes(Context* ctx) {
  if (ctx == nullptr) return;
  auto start = std::chrono::system_clock::time_point(std::chrono::seconds(ctx->StartT));
  auto clientMs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start).count() /
      1000000;
  std::string line = "server/client: " + tools::NumHuman(totalChildServerTimes(ctx)) + "/" +
                     tools::NumHuman(clientMs) + " ms\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string ErrorLine(const Error& err) { return tools::EscapeControlsInLines(err.text()) + "\n"; }

Error AsReported(Error err) {
  if (!err || err.as<Reported>()) return err;
  return Error::Make<Reported>(std::move(err));
}

Error RunFramed(const std::string& name, const std::function<Error(Context&)>& body) {
  // The context lives only for this call, so body must not leave a pointer to it in use after
  // returning.
  Context ctx(name);
  Error err = body(ctx);
  if (err && !err.as<Reported>()) {
    std::string line = ErrorLine(err);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // Its flush also pushes out the error line written above.
  EchoTimes(&ctx);
  return AsReported(std::move(err));
}

}  // namespace orvo::drive
