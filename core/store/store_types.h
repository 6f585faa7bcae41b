// Value types the document store reads and writes: row changes, server change batches and the
// stored form of a queued write.
//
// All are plain values; copy and move them freely between threads.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::store {

enum class ChangeType { kUpsert, kDelete };

// "upsert" / "delete"; anything else reads as nullopt.
std::optional<ChangeType> changeTypeFromText(std::string_view text);
std::string_view changeTypeText(ChangeType type);

// One change to one stored row. For an upsert `doc` is the whole row; for a delete it holds at
// least the identity ({id}, or the two join columns).
struct RowChange {
  ChangeType type = ChangeType::kUpsert;
  std::string key;  // document key (document_key.h)
  boost::json::object doc;
};

struct TableChanges {
  std::string table;
  std::vector<RowChange> changes;
};

// Changes by synced table, applied in list order within a table and table by table in the order
// the tables were first added (the insertion order of a JavaScript Map). A table appears once.
using RowChangeSet = std::vector<TableChanges>;

// The list of `table` in `set`, appended at the end when the table is new.
std::vector<RowChange>& changesFor(RowChangeSet& set, std::string_view table);

// One event of a server change batch. The transport fills absent fields with empty values
// (empty strings, payload "{}").
struct ServerEvent {
  std::string txId;  // carried, not interpreted
  std::string tableName;
  ChangeType op = ChangeType::kUpsert;
  std::string key;
  std::string payload = "{}";  // the row as JSON text
};

struct Envelope {
  std::int64_t cursor = 0;
  std::vector<ServerEvent> events;
};

// One row of the `mutations` table with its JSON columns parsed. The queue's rules (statuses,
// dedupe, draining) belong to the mutation queue; the store only reads and writes the rows.
struct Mutation {
  std::string id;
  double seq = 0;
  std::string action;
  boost::json::value args;  // object: {id, input, clientMutatedAt, origin}
  std::string clientMutatedAt;
  std::string status;  // "pending", "failed" or "discarded"
  std::optional<std::string> dedupeKey;
  std::optional<std::string> error;
  std::optional<boost::json::value> errors;  // JSON list
  std::optional<std::string> blockedBy;
  std::optional<std::string> sentMutationId;
};

// Reads a `mutations` row as the database service answers it ({column: value}). A JSON column
// that does not parse keeps its text as a string value rather than failing the whole read.
Mutation mutationFromRow(const boost::json::object& row);
// Every object row of a query's answer, read with mutationFromRow, in the answer's order.
std::vector<Mutation> mutationsFromRows(const boost::json::array& rows);

}  // namespace bw::store
