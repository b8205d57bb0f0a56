#include "drive/listing_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drive/file.h"
#include "drive/init.h"
#include "vesk/convert.h"

namespace orvo::drive {

namespace {

// One listing sent ahead.
struct Ahead {
  client::ListFileRequest req;
  std::string key;  // the request as JSON text, to match the request of a listing
  // Guarded by State::mu:
  bool done = false;     // the answer is in
  bool taken = false;    // a listing waits for it or has it
  bool dropped = false;  // thrown away
  Result<client::ListFileModel> answer;
};

struct State {
  std::mutex mu;
  std::condition_variable answered;
  std::vector<std::string> drives;              // asked for, not sent yet; guarded by mu
  std::vector<std::shared_ptr<Ahead>> pending;  // sent, neither taken nor thrown away; guarded by mu
  std::vector<std::thread> senders;             // main thread only
  std::atomic<bool> any{false};                 // pending is not empty: spares every other listing the lock
};

State& state() {
  static State* s = new State;  // process-wide, never freed
  return *s;
}

std::string keyOf(const client::ListFileRequest& req) { return vesk::StructToMap(req).dump(); }

// Every pending answer is thrown away; a listing waiting for one lists itself.
void dropLocked(State& s) {
  for (const auto& a : s.pending) a->dropped = true;
  s.pending.clear();
  s.any = false;
  s.answered.notify_all();
}

}  // namespace

void ListRootAhead(const std::string& driveId) {
  State& s = state();
  std::lock_guard lk(s.mu);
  if (std::find(s.drives.begin(), s.drives.end(), driveId) == s.drives.end()) s.drives.push_back(driveId);
}

void SendListingsAhead() {
  State& s = state();
  std::lock_guard lk(s.mu);
  for (const std::string& driveId : s.drives) {
    auto a = std::make_shared<Ahead>();
    a->req = File::listRequest({{"drive_id", driveId}, {"parent_file_id", "root"}, {"marker", ""}});
    a->key = keyOf(a->req);
    s.pending.push_back(a);
    s.senders.emplace_back([a, &s] {
      Result<client::ListFileModel> answer = orvoClient.ListFile(a->req);
      std::lock_guard done(s.mu);
      a->answer = std::move(answer);
      a->done = true;
      s.answered.notify_all();
    });
  }
  s.drives.clear();
  s.any = !s.pending.empty();
}

void EndListingsAhead() {
  State& s = state();
  std::vector<std::thread> senders;
  {
    std::lock_guard lk(s.mu);
    dropLocked(s);
    s.drives.clear();
    senders.swap(s.senders);
  }
  for (auto& t : senders) t.join();
}

std::optional<Result<client::ListFileModel>> TakeListingAhead(const client::ListFileRequest& req) {
  State& s = state();
  if (!s.any) return std::nullopt;
  const std::string key = keyOf(req);
  std::unique_lock lk(s.mu);
  auto it = std::find_if(s.pending.begin(), s.pending.end(),
                         [&](const std::shared_ptr<Ahead>& a) { return !a->taken && a->key == key; });
  if (it == s.pending.end()) return std::nullopt;
  std::shared_ptr<Ahead> a = *it;
  a->taken = true;
  s.answered.wait(lk, [&] { return a->done || a->dropped; });
  if (a->dropped) return std::nullopt;
  s.pending.erase(std::find(s.pending.begin(), s.pending.end(), a));
  s.any = !s.pending.empty();
  return std::move(a->answer);
}

void DropListingsAhead() {
  State& s = state();
  if (!s.any) return;
  std::lock_guard lk(s.mu);
  dropLocked(s);
}

}  // namespace orvo::drive
