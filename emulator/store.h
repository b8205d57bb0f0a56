// The metadata store: one SQLite connection in WAL mode, guarded by one mutex.
// Every statement is prepared once and run with bound parameters; no SQL text is
// ever built from request input. Callers hold `Lock()` for a whole operation.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace orvo::emu {

using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

class Db;

// One run of a prepared statement: binds, steps, reads columns, and resets on exit.
class Query {
 public:
  Query(Db& db, const char* sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Bind(int idx, const SqlValue& v);
  Query& Bind(int idx, const std::string& v) { return Bind(idx, SqlValue(v)); }
  Query& Bind(int idx, const char* v) { return Bind(idx, SqlValue(std::string(v))); }
  Query& Bind(int idx, bool v) { return Bind(idx, SqlValue(static_cast<int64_t>(v ? 1 : 0))); }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Query& Bind(int idx, I v) {
    return Bind(idx, SqlValue(static_cast<int64_t>(v)));
  }
  // Steps once; true when a row is there.
  bool Next();
  // Steps to the end (for writes).
  void Run();
  int64_t Int(int col) const;
  std::string Text(int col) const;
  bool IsNull(int col) const;

 private:
  Db& db_;
  sqlite3_stmt* st_;
};

class Db {
 public:
  Db() = default;
  ~Db();
  // Opens (creating) the file and its tables; throws std::runtime_error on failure.
  void Open(const std::string& path);
  void Close();
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mu_); }
  sqlite3_stmt* Prepare(const char* sql);
  void Exec(const char* sql);
  int64_t Changes() const { return sqlite3_changes64(db_); }
  [[noreturn]] void Throw(const char* what) const;

  std::optional<std::string> GetMeta(const std::string& key);
  void SetMeta(const std::string& key, const std::string& value);

 private:
  sqlite3* db_ = nullptr;
  std::mutex mu_;
  std::map<const char*, sqlite3_stmt*> cache_;  // keyed by the literal's address
};

// A write transaction; rolls back unless committed.
class Txn {
 public:
  explicit Txn(Db& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~Txn() {
    if (!done_) {
      try {
        db_.Exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  void Commit() {
    db_.Exec("COMMIT");
    done_ = true;
  }

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace orvo::emu
