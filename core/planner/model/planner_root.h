// PlannerRoot: the in-memory copy of the synced tables that the sync session loads and keeps
// current, and that every planner read goes through.
//
// One TableView per document table (rows by id) and one JoinView per join table (pairs of
// ids), created for every table of the registry (table_registry.h) when the root is built.
// Rows are Boost.JSON objects exactly as stored; the views do not read or repair fields.
//
// Observation. Every view has a version number that starts at 0 and grows by one on every call
// that changes its contents; a screen or live query uses it as a cache key. After each such
// change the root calls its change listeners with the table name and the document keys
// (table_registry.h) of the rows that changed, were added or were removed. A call that changes
// nothing (putting a row whose canonical JSON equals the stored one, removing an absent row)
// leaves the version alone and tells no listener.
//
// Why "equal" means the same canonical JSON here and not rowsEqual: the views hold what is
// stored, bookkeeping included. A confirmed row whose `updated_at` or `inserted_at` moved is a
// change for every query that orders or shows by those fields, so it bumps the version; only a
// put of the very same content (key order and 1 vs 1.0 aside) is a no-op.
//
// Present rows only. A row that carries a non-null `deleted_at` or `deleted_client_at` is a
// deletion in transit, never a present row: putting one removes the row of that id, and load
// skips it.
//
// Thread rule: a PlannerRoot and its views are touched only on the core loop thread, the thread
// that built it; there is no locking. Debug builds assert it on every change. Listeners run
// synchronously on that thread, after the version has moved; they may read the root and may
// change it (the nested change notifies in turn) but must not throw.
//
// Pointers and iterators into a view stay valid until that view's next change.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/planner/model/table_registry.h"

namespace bw::planner {

class PlannerRoot;

using Row = boost::json::object;

// Called after every change of one table with the document keys that changed.
using ChangeListener =
    std::function<void(std::string_view table, std::span<const std::string> keys)>;

namespace detail {
// Hash and equality that let the id maps be searched with a string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;
}  // namespace detail

// The rows of one document table, keyed by `id`, iterated in insertion order (a put of an
// existing id keeps the row's position, as a JavaScript Map does).
class TableView {
 public:
  using const_iterator = std::list<Row>::const_iterator;

  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;

  const TableDef& def() const { return def_; }
  std::uint64_t version() const { return version_; }
  std::size_t count() const { return rows_.size(); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }
  // Every present row, in insertion order.
  std::vector<const Row*> all() const;
  // The row with this id, or nullptr.
  const Row* getById(std::string_view id) const;

  // Stores the row under its `id`, replacing a row with the same id. A row carrying a deletion
  // marker removes the row of that id instead. Returns true when the contents changed. Throws
  // std::invalid_argument("row has no identity") when `row` has no text `id`.
  bool put(Row row);
  // Removes the row with this id; returns true when there was one.
  bool remove(std::string_view id);

 private:
  friend class PlannerRoot;
  TableView(const TableDef& def, PlannerRoot& root) : def_(def), root_(root) {}
  // Replaces every row (load); returns the keys that changed. Leaves the contents alone and
  // returns nothing when the new rows equal the old ones by id and content.
  std::vector<std::string> replaceAll(std::vector<Row> rows);
  void changed(std::vector<std::string> keys);

  const TableDef& def_;
  PlannerRoot& root_;
  std::list<Row> rows_;
  detail::StringMap<std::list<Row>::iterator> byId_;
  std::uint64_t version_ = 0;
};

// The pairs of one join table: (a, b) = (first id, second id), each pair at most once,
// iterated in insertion order, with lookups from either side.
class JoinView {
 public:
  using const_iterator = std::list<Row>::const_iterator;

  JoinView(const JoinView&) = delete;
  JoinView& operator=(const JoinView&) = delete;

  const TableDef& def() const { return def_; }
  std::uint64_t version() const { return version_; }
  std::size_t count() const { return rows_.size(); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }
  std::vector<const Row*> all() const;
  bool has(std::string_view a, std::string_view b) const;
  // The first ids linked to second id `b`, and the second ids linked to first id `a`, in the
  // order the pairs were added; empty when there are none.
  std::span<const std::string> aFor(std::string_view b) const;
  std::span<const std::string> bFor(std::string_view a) const;

  // Stores the pair the row names (and the row, `user_id` included). Returns true when the
  // contents changed. Throws std::invalid_argument("invalid join identity") when the row's two
  // id fields are not both text.
  bool put(Row row);
  // Stores the row {a field: a, b field: b}.
  bool put(std::string_view a, std::string_view b);
  // Removes the pair; returns true when it was there.
  bool remove(std::string_view a, std::string_view b);

 private:
  friend class PlannerRoot;
  JoinView(const TableDef& def, PlannerRoot& root) : def_(def), root_(root) {}
  std::vector<std::string> replaceAll(std::vector<Row> rows);
  void changed(std::vector<std::string> keys);
  void link(std::string_view a, std::string_view b);
  void unlink(std::string_view a, std::string_view b);
  void clearIndexes();
  std::pair<std::string, std::string> idsOf(const Row& row) const;

  const TableDef& def_;
  PlannerRoot& root_;
  std::list<Row> rows_;
  detail::StringMap<std::list<Row>::iterator> byPair_;  // key: pairKey(a, b)
  detail::StringMap<std::vector<std::string>> aByB_;
  detail::StringMap<std::vector<std::string>> bByA_;
  std::uint64_t version_ = 0;
};

class PlannerRoot {
 public:
  using ListenerId = std::uint64_t;

  // Builds an empty view for every table of the registry. Binds the root to the calling thread.
  PlannerRoot();
  ~PlannerRoot();
  PlannerRoot(const PlannerRoot&) = delete;
  PlannerRoot& operator=(const PlannerRoot&) = delete;

  // The view of a document table / join table. Throw std::invalid_argument with
  // "unknown table: NAME", "not a document table: NAME" or "not a join table: NAME".
  TableView& table(std::string_view name);
  const TableView& table(std::string_view name) const;
  JoinView& join(std::string_view name);
  const JoinView& join(std::string_view name) const;
  // The version of any table by name; throws "unknown table: NAME".
  std::uint64_t version(std::string_view name) const;

  struct LoadCounts {
    std::size_t loaded = 0;        // rows now held
    std::size_t unknownTable = 0;  // rows of a table outside the registry, skipped
    std::size_t noIdentity = 0;    // rows without a key (no text id / not two text ids), skipped
    std::size_t deleted = 0;       // rows carrying a deletion marker, skipped
  };
  // Replaces the contents of every table with `rows`, a list of (table name, row) pairs. The
  // tables are filled in registry order (document tables before join tables) whatever the order
  // of the list; within a table rows keep the list's order, and a later row with the same key
  // replaces an earlier one in its place. Each table whose contents changed gets one version
  // step and one notification with the changed keys, in registry order. Nothing here throws for
  // a bad row: rows that cannot be held are skipped and counted.
  LoadCounts load(std::span<const std::pair<std::string, boost::json::value>> rows);

  ListenerId addChangeListener(ChangeListener listener);
  void removeChangeListener(ListenerId id);

 private:
  friend class TableView;
  friend class JoinView;
  void notify(std::string_view table, std::span<const std::string> keys);
  void assertOnOwnerThread() const;

  std::vector<std::unique_ptr<TableView>> tables_;  // registry order of document tables
  std::vector<std::unique_ptr<JoinView>> joins_;    // registry order of join tables
  std::vector<std::pair<ListenerId, ChangeListener>> listeners_;
  ListenerId nextListenerId_ = 1;
  std::thread::id owner_;
};

}  // namespace bw::planner
