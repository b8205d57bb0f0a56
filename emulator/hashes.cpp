/*
 * Keeps one SHA-1 digest per upload and moves it forward on a single worker thread. PartStored
 * records a part and queues its upload id; Run pops the id and calls Advance, which reads
 * consecutive parts until one is absent. Take and Forget remove the upload's state from the map
 * and set `ended`, which stops an Advance still holding it. `mu_` is never held while waiting for
 * `hashing`, though Advance takes `mu_` inside `hashing`; reversing that order could deadlock.
 */
#include "hashes.h"

namespace orvo::emu {

UploadHashes::State::State() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr); }
UploadHashes::State::~State() { EVP_MD_CTX_free(ctx); }

// `worker_` is declared last, so the mutex, map and queue exist before Run starts.
UploadHashes::UploadHashes(const Blobs& blobs) : blobs_(blobs), worker_([this] { Run(); }) {}

UploadHashes::~UploadHashes() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void UploadHashes::PartStored(const std::string& upload_id, const NumberedPart& part) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto& st = states_[upload_id];
    if (!st) st = std::make_shared<State>();
    auto old = st->stored.find(part.number);
    if (old != st->stored.end() && old->second.blob != part.blob) st->restart = true;
    st->stored[part.number] = part;
    // The id is queued at most once; the pending run will find this part in `stored`.
    if (st->queued) return;
    st->queued = true;
    queue_.push_back(upload_id);
  }
  cv_.notify_one();
}

void UploadHashes::Run() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string id = std::move(queue_.front());
    queue_.pop_front();
    auto it = states_.find(id);
    if (it == states_.end()) continue;
    std::shared_ptr<State> st = it->second;
    // Cleared before unlocking, so a part stored during Advance queues the upload again.
    st->queued = false;
    lk.unlock();
    Advance(id, st);
    lk.lock();
  }
}

// Hashes the stored parts that follow the hashed ones, one at a time, while the
// upload is open.
void UploadHashes::Advance(const std::string& upload_id, const std::shared_ptr<State>& st) {
  (void)upload_id;
  for (;;) {
    NumberedPart next;
    bool restart = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (st->ended) return;
      restart = st->restart;
      st->restart = false;
    }
    std::lock_guard<std::mutex> h(st->hashing);
    if (restart) {
      EVP_DigestInit_ex(st->ctx, EVP_sha1(), nullptr);
      st->hashed.clear();
      st->broken = false;
    }
    if (st->broken) return;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // `mu_` was released while waiting for `hashing`, so both flags may have changed.
      if (st->ended || st->restart) continue;
      // With parts 1 and 2 hashed this looks for 3; if only 4 is stored, hashing pauses until 3
      // arrives.
      auto it = st->stored.find(static_cast<int64_t>(st->hashed.size()) + 1);
      if (it == st->stored.end()) return;
      next = it->second;
    }
    if (!AddSegmentsToDigest(st->ctx, blobs_, {{next.blob, next.size}}, true)) {
      st->broken = true;  // the part was replaced or removed meanwhile
      return;
    }
    st->hashed.push_back(next);
  }
}

size_t UploadHashes::Take(const std::string& upload_id, const std::vector<NumberedPart>& joined, EVP_MD_CTX* ctx) {
  std::shared_ptr<State> st;
  bool restart = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = states_.find(upload_id);
    if (it == states_.end()) return 0;
    st = it->second;
    st->ended = true;
    restart = st->restart;
    states_.erase(it);
  }
  std::lock_guard<std::mutex> h(st->hashing);  // waits for a part being hashed
  if (restart || st->broken || st->hashed.size() > joined.size()) return 0;
  // Also catches a replacement whose `restart` flag Advance has cleared but not yet acted on.
  for (size_t i = 0; i < st->hashed.size(); ++i) {
    if (st->hashed[i].number != joined[i].number || st->hashed[i].blob != joined[i].blob) return 0;
  }
  EVP_MD_CTX_copy_ex(ctx, st->ctx);
  return st->hashed.size();
}

void UploadHashes::Forget(const std::string& upload_id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = states_.find(upload_id);
  if (it == states_.end()) return;
  it->second->ended = true;
  states_.erase(it);
}

}  // namespace orvo::emu
