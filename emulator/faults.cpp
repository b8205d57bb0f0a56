/*
 * Keeps the faults a test has armed, decides for each request whether one fires, and keeps counts
 * and a bounded log of recorded requests. Arm checks a JSON body through ReadSlot and stores one
 * slot per kind; the Take methods then use up shots, sharing one private rule for prefix, skip and
 * count. A bad_answer slot carries a kind, from which SpoilAnswer makes the replacement body.
 * Faults and Stats lock their own mutex in each public method, while the private Take expects it
 * to be held already.
 */
#include "faults.h"

namespace orvo::emu {

using json = nlohmann::json;

// Record drops the oldest entry past this many, so Log and the ranges in Counts reach back at most
// 2000 requests.
static constexpr size_t kLogKeep = 2000;

bool IsBadAnswerKind(const std::string& kind) {
  // SpoilAnswer has a branch for each of these except empty, its fall-through, so a kind added
  // here alone would be answered with an empty body.
  for (const char* k : {"wrong_types", "array", "string", "number", "null", "invalid_json", "truncated", "huge", "empty"})
    if (kind == k) return true;
  return false;
}

// Every value of a known field turned into another JSON type: texts become
// numbers, numbers and booleans texts, null an object; objects and lists keep
// their shape with their members turned.
static json WrongTypes(const json& v) {
  // Keys and lengths survive the recursion: {"a":1,"b":["x"]} becomes {"a":"1","b":[12345]}.
  switch (v.type()) {
    case json::value_t::object: {
      json out = json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = WrongTypes(it.value());
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (const auto& e : v) out.push_back(WrongTypes(e));
      return out;
    }
    case json::value_t::string:
      return 12345;
    case json::value_t::null:
      return json::object();
    default:
      return v.dump();
  }
}

std::string SpoilAnswer(const std::string& kind, const json& answer) {
  static constexpr size_t kHugeBytes = 32u << 20;
  // A copy, because huge adds a member to it. Null becomes {} so that wrong_types, truncated and
  // huge have an object to work on.
  json real = answer.is_null() ? json::object() : answer;
  if (kind == "wrong_types") return WrongTypes(real).dump();
  if (kind == "array") return R"([{"code":"x"},1,"two"])";
  if (kind == "string") return R"("an answer that is a text")";
  if (kind == "number") return "42";
  if (kind == "null") return "null";
  if (kind == "invalid_json") return R"({"items": [{"name": "a",}, oops)";
  if (kind == "truncated") {
    std::string text = real.dump();
    // Half the bytes, rounded down, so an object loses at least its closing brace: {} is sent as
    // {.
    return text.substr(0, text.size() / 2);
  }
  if (kind == "huge") {
    // The text alone is 33554432 bytes, so the body exceeds kHugeBytes and is still valid JSON.
    real["padding"] = std::string(kHugeBytes, 'x');
    return real.dump();
  }
  return "";  // empty
}

// Reads one fault kind: a bare count, or an object with "count" and its extras.
// What a kind's "status" may be: none, any error status, or a server error only.
enum class StatusRule { kNone, kError, kServerError };

// `lasting`: the kind also takes "count": -1, every matching request until disarmed.
static std::string ReadSlot(const json& v, const char* key, FaultSlot& out, StatusRule status_rule, bool wants_kind,
                            bool lasting) {
  // Filled apart from `out`, which is written only after the last check, so an error leaves the
  // caller's slot alone.
  FaultSlot s;
  if (v.is_number_integer()) {
    s.count = v.get<int64_t>();
  } else if (v.is_object()) {
    // Both readers leave `dst` alone for an absent key and return false only for a wrong type, so
    // omitted members keep the defaults of FaultSlot.
    auto get_int = [&](const char* k, int64_t& dst) {
      if (!v.contains(k)) return true;
      if (!v[k].is_number_integer()) return false;
      dst = v[k].get<int64_t>();
      return true;
    };
    auto get_str = [&](const char* k, std::string& dst) {
      if (!v.contains(k)) return true;
      if (!v[k].is_string()) return false;
      dst = v[k].get<std::string>();
      return true;
    };
    int64_t status = 0;
    if (!get_int("count", s.count) || !get_int("status", status) || !get_int("ms", s.ms) || !get_int("skip", s.skip) ||
        !get_str("path", s.path) || !get_str("code", s.code) || !get_str("message", s.message) ||
        !get_str("kind", s.kind)) {
      return std::string("bad value in \"") + key + "\"";
    }
    // An object that names no count gets one shot; an explicit 0 stays 0 and disarms the kind.
    if (!v.contains("count")) s.count = 1;
    s.status = static_cast<int>(status);
  } else {
    return std::string("\"") + key + "\" must be a count or an object";
  }
  // Take never counts a negative value down, so -1 fires without end and only a lasting kind may
  // have it; -2 is refused even there.
  if ((s.count < 0 && !(lasting && s.count == -1)) || s.ms < 0 || s.skip < 0) {
    return std::string("negative value in \"") + key + "\"";
  }
  if (wants_kind && !IsBadAnswerKind(s.kind)) {
    return std::string("\"") + key + "\" needs a \"kind\": wrong_types, array, string, number, null, " +
           "invalid_json, truncated, huge or empty";
  }
  if (status_rule != StatusRule::kNone) {
    int low = status_rule == StatusRule::kServerError ? 500 : 400;
    // An omitted status is 0 at this point and becomes 503, which lies in both ranges.
    if (s.status == 0) s.status = 503;
    if (s.status < low || s.status > 599) {
      return std::string("\"") + key + "\" status must be " + std::to_string(low) + "..599";
    }
  }
  out = s;
  return "";
}

std::string Faults::Arm(const json& body) {
  if (!body.is_object()) return "the body must be a JSON object";
  using S = StatusRule;
  struct Kind {
    const char* key;
    FaultSlot* slot;
    StatusRule status;
    bool kind;
    bool lasting;
  } kinds[] = {{"expire_links", &expire_, S::kNone, false, false},    {"cut_downloads", &cut_, S::kNone, false, false},
               {"drop_connections", &drop_, S::kNone, false, false},  {"api_error", &api_, S::kError, false, false},
               {"gateway_error", &gateway_, S::kError, false, false}, {"delay", &delay_, S::kNone, false, true},
               {"bad_answer", &bad_, S::kNone, true, false},
               {"storage_error", &storage_, S::kServerError, false, false}};
  // Slots are stored only after the whole body has passed, so a bad second key leaves the first
  // kind as it was. Kinds not named keep their slot; a named one is replaced whole, with its
  // remaining count and skip.
  std::map<FaultSlot*, FaultSlot> staged;
  for (auto it = body.begin(); it != body.end(); ++it) {
    Kind* k = nullptr;
    for (auto& kk : kinds)
      if (it.key() == kk.key) k = &kk;
    if (!k) return "unknown fault \"" + it.key() + "\"";
    FaultSlot s;
    std::string err = ReadSlot(it.value(), k->key, s, k->status, k->kind, k->lasting);
    if (!err.empty()) return err;
    staged[k->slot] = s;
  }
  // Held across all the copies, so no Take sees half of a new set.
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& [slot, s] : staged) *slot = s;
  return "";
}

void Faults::Clear() {
  std::lock_guard<std::mutex> lk(mu_);
  expire_ = cut_ = drop_ = api_ = gateway_ = delay_ = bad_ = storage_ = FaultSlot{};
}

json Faults::State() {
  std::lock_guard<std::mutex> lk(mu_);
  auto one = [](const FaultSlot& s) {
    // The count is written even at 0, the other members only when set. Both count and skip show
    // what is left, not what was armed.
    json j = {{"count", s.count}};
    if (!s.path.empty()) j["path"] = s.path;
    if (s.status) j["status"] = s.status;
    if (!s.code.empty()) j["code"] = s.code;
    if (!s.message.empty()) j["message"] = s.message;
    if (s.ms) j["ms"] = s.ms;
    if (s.skip) j["skip"] = s.skip;
    if (!s.kind.empty()) j["kind"] = s.kind;
    return j;
  };
  return {{"expire_links", one(expire_)}, {"cut_downloads", one(cut_)},
          {"drop_connections", one(drop_)}, {"api_error", one(api_)},
          {"gateway_error", one(gateway_)}, {"delay", one(delay_)}, {"bad_answer", one(bad_)},
          {"storage_error", one(storage_)}};
}

// The caller must hold mu_. A request for another path uses up neither skip nor count. With count
// 1 and skip 2, two matching requests pass, the third fires and the fourth finds count 0.
bool Faults::Take(FaultSlot& s, const std::string& path) {
  if (s.count == 0) return false;
  if (!s.path.empty() && path.compare(0, s.path.size(), s.path) != 0) return false;
  if (s.skip > 0) {
    --s.skip;
    return false;
  }
  if (s.count > 0) --s.count;  // -1 lasts until disarmed
  return true;
}

bool Faults::TakeExpireLink(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  return Take(expire_, path);
}

bool Faults::TakeCutDownload(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  return Take(cut_, path);
}

bool Faults::TakeDrop(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  return Take(drop_, path);
}

// Locks mu_ itself, so it must not be called with the lock held. The copy is made after the shot
// is taken, so its count is already lowered.
std::optional<FaultSlot> Faults::TakeSlot(FaultSlot& s, const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!Take(s, path)) return std::nullopt;
  return s;
}

std::optional<FaultSlot> Faults::TakeApiError(const std::string& path) { return TakeSlot(api_, path); }
std::optional<FaultSlot> Faults::TakeGatewayError(const std::string& path) { return TakeSlot(gateway_, path); }
std::optional<FaultSlot> Faults::TakeStorageError(const std::string& path) { return TakeSlot(storage_, path); }

int64_t Faults::TakeDelayMs(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  // An armed slot without ms also gives 0, yet still uses up a shot.
  return Take(delay_, path) ? delay_.ms : 0;
}

std::optional<FaultSlot> Faults::TakeBadAnswer(const std::string& path) { return TakeSlot(bad_, path); }

void Stats::Record(LogEntry e) {
  std::lock_guard<std::mutex> lk(mu_);
  ++total_;
  ++by_path_[e.path];
  // Text keys make the map a JSON object in Counts, as in {"200":3}.
  ++by_status_[std::to_string(e.status)];
  // Moved last, since the counters above still read e.
  log_.push_back(std::move(e));
  if (log_.size() > kLogKeep) log_.pop_front();
}

json Stats::Counts() {
  std::lock_guard<std::mutex> lk(mu_);
  json ranges = json::array();
  for (const auto& e : log_)
    if (!e.range.empty()) ranges.push_back(e.range);
  // The three counters cover every request since the last Reset, ranges just the entries still in
  // the log.
  return {{"total", total_}, {"paths", by_path_}, {"statuses", by_status_}, {"ranges", ranges}};
}

json Stats::Log() {
  std::lock_guard<std::mutex> lk(mu_);
  json out = json::array();
  for (const auto& e : log_) {
    json j = {{"method", e.method}, {"path", e.path}, {"status", e.status}, {"at_ms", e.at_ms},
              {"took_ms", e.took_ms}};
    if (!e.range.empty()) j["range"] = e.range;
    out.push_back(std::move(j));
  }
  return {{"entries", out}};
}

void Stats::Reset() {
  std::lock_guard<std::mutex> lk(mu_);
  by_path_.clear();
  by_status_.clear();
  log_.clear();
  total_ = 0;
}

}  // namespace orvo::emu
