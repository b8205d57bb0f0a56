// MeasureRemote: a walk of the folders below one path, each listed once.
#include "drive/tree_size.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "drive/batch_endpoint.h"
#include "drive/file.h"
#include "orvolog/log.h"
#include "tools/cancel.h"

namespace orvo::drive {

namespace {

// A folder still to list: its id and path.
struct Pending {
  std::string id, path;
};

// The shared state of one walk. Guarded by mu: everything but the
// constants.
class Walk {
 public:
  Walk(File& f, Context* ctx, std::string driveId) : f_(f), ctx_(ctx), driveId_(std::move(driveId)) {}

  void Add(Pending p) {
    std::lock_guard lk(mu_);
    addLocked(std::move(p));
  }

  // A worker: lists folders until none is left and none is being listed,
  // or until the walk failed.
  void Work() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !queue_.empty() || busy_ == 0 || err_; });
      if (err_ || queue_.empty()) break;
      Pending p = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lk.unlock();
      auto [entries, lerr] = tools::Cancelled() ? Result<Entries>{{}, tools::CancelledError()}
                                                : ListRemote(f_, ctx_, driveId_, p.id, p.path);
      lk.lock();
      --busy_;
      if (lerr) {
        if (!err_) err_ = lerr;
      } else {
        for (const Entry& e : entries) {
          if (e.isFolder()) {
            ++size_.folders;
            addLocked({e.id, p.path + (p.path.ends_with("/") ? "" : "/") + e.name});
          } else {
            ++size_.files;
            size_.bytes += e.size > 0 ? e.size : 0;
          }
        }
      }
      cv_.notify_all();
    }
    cv_.notify_all();
  }

  Result<TreeSize> Measured() {
    std::lock_guard lk(mu_);
    if (err_) return {{}, err_};
    return {size_, Error()};
  }

 private:
  void addLocked(Pending p) {
    // A folder is listed once, even if a listing were to name it twice.
    if (!listed_.insert(p.id).second) return;
    queue_.push_back(std::move(p));
    cv_.notify_one();
  }

  File& f_;
  Context* const ctx_;
  const std::string driveId_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;
  std::unordered_set<std::string> listed_;
  int busy_ = 0;
  TreeSize size_;
  Error err_;
};

}  // namespace

Result<TreeSize> MeasureRemote(File& f, Context* ctx, const std::string& driveId, const std::string& path,
                               int workers) {
  auto [info, err] = f.GetFileInfoByPath(ctx, path, driveId);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return {{}, err};
  }
  if (info.Type.value_or("") != "folder") return {{1, 0, info.Size.value_or(0)}, Error()};
  Walk walk(f, ctx, driveId);
  walk.Add({info.FileId.value_or(""), path});
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) threads.emplace_back([&walk] { walk.Work(); });
  walk.Work();
  for (std::thread& t : threads) t.join();
  return walk.Measured();
}

}  // namespace orvo::drive
