/*
 * Keeps the planner's rows in memory, with one TableView per document table and one JoinView per
 * join table, and tells registered listeners which row keys changed. Views store rows in a
 * std::list, so the iterators held by their id or pair maps stay valid while other rows are
 * inserted or erased. Single-row put and remove bump the view's version and notify at once. load
 * replaces every view wholesale and bumps all changed versions before any listener hears of it.
 * Mutations are expected on the thread that built the root, checked by assert.
 */
#include "core/planner/model/planner_root.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "core/platform/js/json_writer.h"

namespace bw::planner {
namespace {

// Equality is by canonical JSON text, so rows with the same encoding count as unchanged and cause
// no version bump or notification.
bool sameContent(const Row& a, const Row& b) {
  return platform::js::canonicalJson(a) == platform::js::canonicalJson(b);
}

std::string_view idOf(const Row& row) {
  const boost::json::value* id = row.if_contains("id");
  // put and replaceAll call this before touching any state, so a row without a string id throws
  // and leaves the view as it was.
  if (id == nullptr || !id->is_string()) throw std::invalid_argument("row has no identity");
  return id->get_string();
}

// An unambiguous map key for a pair of ids, whatever characters the ids hold.
std::string pairKey(std::string_view a, std::string_view b) {
  // The length prefix separates pairs that concatenate alike: ("ab","c") gives "2:abc" while
  // ("a","bc") gives "1:abc".
  std::string key = std::to_string(a.size());
  key.push_back(':');
  key.append(a).append(b);
  return key;
}

void eraseValue(detail::StringMap<std::vector<std::string>>& index, std::string_view key,
                std::string_view value) {
  auto it = index.find(key);
  if (it == index.end()) return;
  std::vector<std::string>& values = it->second;
  // Removes one occurrence; an emptied bucket is dropped so the index never holds empty lists.
  values.erase(std::find(values.begin(), values.end(), value));
  if (values.empty()) index.erase(it);
}

std::span<const std::string> lookup(const detail::StringMap<std::vector<std::string>>& index,
                                    std::string_view key) {
  auto it = index.find(key);
  // A missing key yields an empty span rather than an error.
  if (it == index.end()) return {};
  // The span views the vector stored in the map, so it is invalidated by any later link, unlink or
  // replaceAll.
  return it->second;
}

}  // namespace

// ---- TableView ----

std::vector<const Row*> TableView::all() const {
  // Pointers stay valid until that row is removed or the table is replaced; order is insertion
  // order, and an overwritten row keeps its place.
  std::vector<const Row*> out;
  out.reserve(rows_.size());
  for (const Row& row : rows_) out.push_back(&row);
  return out;
}

const Row* TableView::getById(std::string_view id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &*it->second;
}

bool TableView::put(Row row) {
  root_.assertOnOwnerThread();
  const std::string id(idOf(row));
  // A row that isPresentRow rejects turns put into removal of its id, and the result then says
  // whether anything was removed.
  if (!isPresentRow(row)) return remove(id);
  auto it = byId_.find(id);
  if (it != byId_.end()) {
    // Identical content returns false with no version bump and no notification.
    if (sameContent(*it->second, row)) return false;
    *it->second = std::move(row);
  } else {
    rows_.push_back(std::move(row));
    byId_.emplace(id, std::prev(rows_.end()));
  }
  changed({documentKeyFor(def_.name, id)});
  return true;
}

bool TableView::remove(std::string_view id) {
  root_.assertOnOwnerThread();
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  // The key is built before erasing because id may view storage owned by the erased row or its map
  // entry.
  std::string key = documentKeyFor(def_.name, id);
  rows_.erase(it->second);
  byId_.erase(it);
  changed({std::move(key)});
  return true;
}

// A later duplicate id overwrites the earlier row in place, so [{a,v:1},{b},{a,v:2}] yields rows a
// with v:2, then b.
std::vector<std::string> TableView::replaceAll(std::vector<Row> rows) {
  std::list<Row> newRows;
  detail::StringMap<std::list<Row>::iterator> newById;
  for (Row& row : rows) {
    std::string id(idOf(row));
    auto it = newById.find(id);
    if (it != newById.end()) {
      *it->second = std::move(row);
    } else {
      newRows.push_back(std::move(row));
      newById.emplace(std::move(id), std::prev(newRows.end()));
    }
  }
  // The keys cover rows that are new or changed, then rows that disappeared; rows the caller wants
  // deleted must already be filtered out.
  std::vector<std::string> keys;
  for (const Row& row : newRows) {
    const Row* old = getById(idOf(row));
    if (old == nullptr || !sameContent(*old, row))
      keys.push_back(documentKeyFor(def_.name, idOf(row)));
  }
  for (const Row& row : rows_) {
    if (!newById.contains(idOf(row))) keys.push_back(documentKeyFor(def_.name, idOf(row)));
  }
  // With no difference the old list and map are kept, even if the input order differs; the version
  // and notification are left to the caller.
  if (keys.empty()) return keys;
  rows_ = std::move(newRows);
  byId_ = std::move(newById);
  return keys;
}

void TableView::changed(std::vector<std::string> keys) {
  // The version is bumped before listeners run, so a listener reading version() already sees the
  // new value.
  ++version_;
  root_.notify(def_.name, keys);
}

// ---- JoinView ----

std::vector<const Row*> JoinView::all() const {
  std::vector<const Row*> out;
  out.reserve(rows_.size());
  for (const Row& row : rows_) out.push_back(&row);
  return out;
}

// The pair is ordered: (a,b) and (b,a) are different links.
bool JoinView::has(std::string_view a, std::string_view b) const {
  return byPair_.contains(pairKey(a, b));
}

std::span<const std::string> JoinView::aFor(std::string_view b) const { return lookup(aByB_, b); }
std::span<const std::string> JoinView::bFor(std::string_view a) const { return lookup(bByA_, a); }

// Both join columns, named by joinA and joinB, must hold strings or the row is rejected before any
// state changes.
std::pair<std::string, std::string> JoinView::idsOf(const Row& row) const {
  const boost::json::value* a = row.if_contains(def_.joinA().name);
  const boost::json::value* b = row.if_contains(def_.joinB().name);
  if (a == nullptr || b == nullptr || !a->is_string() || !b->is_string()) {
    throw std::invalid_argument("invalid join identity");
  }
  return {std::string(a->get_string()), std::string(b->get_string())};
}

void JoinView::link(std::string_view a, std::string_view b) {
  // Only new pairs are linked, so a pair appears at most once in each index bucket.
  aByB_[std::string(b)].emplace_back(a);
  bByA_[std::string(a)].emplace_back(b);
}

void JoinView::unlink(std::string_view a, std::string_view b) {
  eraseValue(aByB_, b, a);
  eraseValue(bByA_, a, b);
}

void JoinView::clearIndexes() {
  byPair_.clear();
  aByB_.clear();
  bByA_.clear();
}

bool JoinView::put(Row row) {
  root_.assertOnOwnerThread();
  const auto [a, b] = idsOf(row);
  const std::string key = pairKey(a, b);
  auto it = byPair_.find(key);
  if (it != byPair_.end()) {
    // Identical content returns false with no version bump and no notification.
    if (sameContent(*it->second, row)) return false;
    *it->second = std::move(row);
  } else {
    rows_.push_back(std::move(row));
    byPair_.emplace(key, std::prev(rows_.end()));
    link(a, b);
  }
  changed({joinKeyFor(def_.name, a, b)});
  return true;
}

// Builds a row holding only the two join columns, so any other column of an existing link is
// replaced by this bare row.
bool JoinView::put(std::string_view a, std::string_view b) {
  Row row;
  row.emplace(def_.joinA().name, a);
  row.emplace(def_.joinB().name, b);
  return put(std::move(row));
}

bool JoinView::remove(std::string_view a, std::string_view b) {
  root_.assertOnOwnerThread();
  auto it = byPair_.find(pairKey(a, b));
  if (it == byPair_.end()) return false;
  rows_.erase(it->second);
  byPair_.erase(it);
  unlink(a, b);
  changed({joinKeyFor(def_.name, a, b)});
  return true;
}

// Duplicates are merged by ordered pair exactly as TableView::replaceAll merges by id.
std::vector<std::string> JoinView::replaceAll(std::vector<Row> rows) {
  std::list<Row> newRows;
  detail::StringMap<std::list<Row>::iterator> newByPair;
  for (Row& row : rows) {
    const auto [a, b] = idsOf(row);
    std::string key = pairKey(a, b);
    auto it = newByPair.find(key);
    if (it != newByPair.end()) {
      *it->second = std::move(row);
    } else {
      newRows.push_back(std::move(row));
      newByPair.emplace(std::move(key), std::prev(newRows.end()));
    }
  }
  std::vector<std::string> keys;
  for (const Row& row : newRows) {
    const auto [a, b] = idsOf(row);
    auto old = byPair_.find(pairKey(a, b));
    if (old == byPair_.end() || !sameContent(*old->second, row)) {
      keys.push_back(joinKeyFor(def_.name, a, b));
    }
  }
  for (const Row& row : rows_) {
    const auto [a, b] = idsOf(row);
    if (!newByPair.contains(pairKey(a, b))) keys.push_back(joinKeyFor(def_.name, a, b));
  }
  if (keys.empty()) return keys;
  rows_ = std::move(newRows);
  // aByB_ and bByA_ are derived from the rows, so after the swap they are cleared and rebuilt from
  // rows_ instead of being patched.
  clearIndexes();
  byPair_ = std::move(newByPair);
  for (const Row& row : rows_) {
    const auto [a, b] = idsOf(row);
    link(a, b);
  }
  return keys;
}

void JoinView::changed(std::vector<std::string> keys) {
  ++version_;
  root_.notify(def_.name, keys);
}

// ---- PlannerRoot ----

PlannerRoot::PlannerRoot() : owner_(std::this_thread::get_id()) {
  for (const TableDef& def : documentTables()) {
    // tables_ and joins_ must follow registry order, because table() and join() index them by
    // registryIndex, joins offset by kDocumentTableCount.
    tables_.push_back(std::unique_ptr<TableView>(new TableView(def, *this)));
  }
  for (const TableDef& def : joinTables()) {
    joins_.push_back(std::unique_ptr<JoinView>(new JoinView(def, *this)));
  }
}

PlannerRoot::~PlannerRoot() = default;

TableView& PlannerRoot::table(std::string_view name) {
  const TableDef& def = tableOrThrow(name);
  if (def.isJoin) throw std::invalid_argument("not a document table: " + std::string(name));
  return *tables_[registryIndex(def)];
}

const TableView& PlannerRoot::table(std::string_view name) const {
  // Reuses the non-const lookup; the view is handed back only through a const reference.
  return const_cast<PlannerRoot*>(this)->table(name);
}

JoinView& PlannerRoot::join(std::string_view name) {
  const TableDef& def = tableOrThrow(name);
  if (!def.isJoin) throw std::invalid_argument("not a join table: " + std::string(name));
  return *joins_[registryIndex(def) - kDocumentTableCount];
}

const JoinView& PlannerRoot::join(std::string_view name) const {
  return const_cast<PlannerRoot*>(this)->join(name);
}

std::uint64_t PlannerRoot::version(std::string_view name) const {
  const TableDef& def = tableOrThrow(name);
  return def.isJoin ? join(name).version() : table(name).version();
}

PlannerRoot::LoadCounts PlannerRoot::load(
    std::span<const std::pair<std::string, boost::json::value>> rows) {
  assertOnOwnerThread();
  LoadCounts counts;
  // One bucket per registry table, document tables first, indexed by registryIndex.
  std::vector<std::vector<Row>> byTable(tables().size());
  for (const auto& [name, value] : rows) {
    const TableDef* def = findTable(name);
    if (def == nullptr) {
      ++counts.unknownTable;
      continue;
    }
    // Rows without a usable identity are counted and skipped, so they never reach replaceAll,
    // which would throw on them.
    if (!tryDocumentKey(*def, value)) {
      ++counts.noIdentity;
      continue;
    }
    // A deleted row is left out, so if that id was held before, replaceAll reports it as removed.
    if (!isPresentRow(value)) {
      ++counts.deleted;
      continue;
    }
    byTable[registryIndex(*def)].push_back(value.get_object());
  }
  // Replace every table and move every changed version before telling anyone, so a listener
  // of an early table already sees the whole new state; then notify in registry order.
  std::vector<std::vector<std::string>> changedKeys(byTable.size());
  for (std::size_t i = 0; i < byTable.size(); ++i) {
    if (i < kDocumentTableCount) {
      TableView& view = *tables_[i];
      changedKeys[i] = view.replaceAll(std::move(byTable[i]));
      // Bumped here because replaceAll itself neither bumps the version nor notifies.
      if (!changedKeys[i].empty()) ++view.version_;
    } else {
      JoinView& view = *joins_[i - kDocumentTableCount];
      changedKeys[i] = view.replaceAll(std::move(byTable[i]));
      if (!changedKeys[i].empty()) ++view.version_;
    }
  }
  for (std::size_t i = 0; i < changedKeys.size(); ++i) {
    if (!changedKeys[i].empty()) notify(tables()[i].name, changedKeys[i]);
  }
  // loaded is the total row count held after the load across all views, not the number of input
  // rows accepted.
  for (const auto& view : tables_) counts.loaded += view->count();
  for (const auto& view : joins_) counts.loaded += view->count();
  return counts;
}

PlannerRoot::ListenerId PlannerRoot::addChangeListener(ChangeListener listener) {
  assertOnOwnerThread();
  // Ids only increase and are never reused, so removing a stale id cannot hit a newer listener.
  const ListenerId id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void PlannerRoot::removeChangeListener(ListenerId id) {
  assertOnOwnerThread();
  // An unknown id is ignored.
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void PlannerRoot::notify(std::string_view table, std::span<const std::string> keys) {
  // Listeners may add or remove listeners (themselves included) while being called: walk a
  // snapshot of the ids, skip those removed meanwhile, and call a copy of the function so that
  // removing it cannot destroy it mid-call. Listeners added meanwhile hear the next change.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& entry : listeners_) ids.push_back(entry.first);
  for (ListenerId id : ids) {
    // Looking each id up again is what lets a listener removed earlier in this same round be
    // skipped.
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [id](const auto& entry) { return entry.first == id; });
    if (it == listeners_.end()) continue;
    ChangeListener listener = it->second;
    listener(table, keys);
  }
}

void PlannerRoot::assertOnOwnerThread() const {
  // The check exists only when NDEBUG is not defined; release builds do no thread check.
  assert(std::this_thread::get_id() == owner_ && "PlannerRoot used off the core loop thread");
}

}  // namespace bw::planner
