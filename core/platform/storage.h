// Key/value storage with the browser's Storage interface: LocalStorage (durable, in its own
// SQLite file) and SessionStorage (memory, for the life of the process).
//
// Keys and values are byte strings (UTF-8 by convention), kept exactly; "zov:"/"zov." keys are
// stored under their own names.
//
// LocalStorage contract:
// - open() reads the whole store into memory; reads (getItem, keys, size) never touch the disk.
// - Every write (setItem, removeItem, clear) is committed to the file, with synchronous=FULL
//   (removeItemLazily: NORMAL), before it returns; only then does the in-memory view change.
//   A write that fails throws
//   bw::Error whose message is SQLite's own text ("unable to open database file", "database or
//   disk is full", ...) and changes nothing, on disk or in memory.
// - Error reasons: "storage_full" when the disk or the configured quota is full, otherwise
//   "storage_unavailable". detail = {"code": SQLite's extended result code}.
// - One LocalStorage per file per process (the program is single-instance).
//
// Thread rules: one thread at a time (the core loop).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bw::platform {

class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<std::string> getItem(std::string_view key) const = 0;
  virtual void setItem(std::string_view key, std::string_view value) = 0;
  virtual void removeItem(std::string_view key) = 0;
  // As removeItem, except that the removal need not have reached the disk when this returns: an
  // end of the process keeps it, a power loss may bring the item back. Only for items whose
  // return is harmless (a journaled write that reached the database is skipped on replay).
  virtual void removeItemLazily(std::string_view key) { removeItem(key); }
  virtual void clear() = 0;
  // The keys that start with `prefix`, in byte order.
  virtual std::vector<std::string> keys(std::string_view prefix = {}) const = 0;
  virtual std::size_t size() const = 0;
};

class SessionStorage final : public Storage {
 public:
  std::optional<std::string> getItem(std::string_view key) const override;
  void setItem(std::string_view key, std::string_view value) override;
  void removeItem(std::string_view key) override;
  void clear() override;
  std::vector<std::string> keys(std::string_view prefix = {}) const override;
  std::size_t size() const override { return items_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> items_;
};

class LocalStorage final : public Storage {
 public:
  struct Options {
    // Largest size of the file in bytes; 0 = no limit beyond the disk's. Writes past it fail
    // as "database or disk is full" (reason "storage_full").
    std::uint64_t maxBytes = 0;
  };

  // Opens or creates `file` (and its folder). Throws bw::Error when the store cannot be opened.
  static std::unique_ptr<LocalStorage> open(const std::filesystem::path& file);
  static std::unique_ptr<LocalStorage> open(const std::filesystem::path& file, Options options);
  ~LocalStorage() override;
  LocalStorage(const LocalStorage&) = delete;
  LocalStorage& operator=(const LocalStorage&) = delete;

  std::optional<std::string> getItem(std::string_view key) const override;
  void setItem(std::string_view key, std::string_view value) override;
  void removeItem(std::string_view key) override;
  // Committed with synchronous=NORMAL: written to the log, which the next durable write (or a
  // checkpoint) syncs along with it.
  void removeItemLazily(std::string_view key) override;
  void clear() override;
  std::vector<std::string> keys(std::string_view prefix = {}) const override;
  std::size_t size() const override { return items_.size(); }

  const std::filesystem::path& file() const { return file_; }

 private:
  LocalStorage(std::filesystem::path file, sqlite3* db);
  void load();
  sqlite3_stmt* prepare(std::string_view sql);
  // Steps a write statement to its end with `bind` applied; throws on failure.
  void write(sqlite3_stmt* statement);
  [[noreturn]] void fail(int code) const;

  std::filesystem::path file_;
  sqlite3* db_;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* clear_ = nullptr;
  std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace bw::platform
