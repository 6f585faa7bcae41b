// The registry of synced tables: the closed set of 36 document tables and 7 join tables, every
// field with its encoding, default and nullability, the references between tables with what
// destroying the referenced row does to them, the natural keys, the display labels, and the
// rules that turn a row into its document key.
//
// The registry is constant data. The same table names are used by the document store, the
// mutation queue, the server's change batches and exports, so a name here is a wire name: never
// rename one. `tables()` lists the document tables first and the join tables after them; that
// order is the hydration order.
//
// Field lists hold each table's own fields in the server's column order. The fields every
// document table shares (`id`, `user_id`, the time stamps) are described by `CommonFields`
// instead of being repeated; a join table's fields are its two id fields.
//
// A field's default (FieldDefault) is a stored value, not a reading rule: how a reader shows a
// missing or malformed value ("Untitled", 60 minutes, an unknown colour read as the default
// colour) belongs to the reader of that table, not here.
//
// All functions are pure and thread-safe (the data is immutable and initialised before main or
// on first use under the C++ static-initialisation guarantee).
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bw::planner {

// How a field's value is encoded in a row.
enum class FieldKind : std::uint8_t {
  kIdentifier,  // 8-4-4-4-12 lowercase hex, shaped like a version-4 UUID
  kText,        // plain text; enumerations of tokens are text too
  kRichText,    // an HTML fragment as the editor stores it
  kBoolean,
  kInteger,         // a JSON number meant to be whole
  kNumber,          // any finite JSON number
  kNumberOrText,    // a number, or the number as typed text (read as a number)
  kDate,            // "YYYY-MM-DD" in the user's local calendar
  kTimeOfDay,       // "HH:MM:SS", 24-hour
  kLocalDateTime,   // "YYYY-MM-DDTHH:MM:SS" without a zone
  kTimestamp,       // ISO-8601 in UTC
  kTimeZone,        // an IANA zone name
  kIdentifierList,  // a JSON array of identifiers
  kList,            // any JSON array
  kObject,          // a JSON object
  kJson,            // any JSON value; its shape is given by another field
};

// The value a row carries for a field nobody wrote: what a create writes when the caller gives
// none, and what the server's column holds by default. kNone means there is no such value
// (the field is required, or only a reader supplies a fallback). kCopyOf means "the value of
// the field named in `text`" (an event series' `interval_anchor` defaults to `anchor_date`).
struct FieldDefault {
  enum class Kind : std::uint8_t {
    kNone,
    kNull,
    kBoolean,
    kNumber,
    kText,
    kEmptyObject,
    kEmptyList,
    kCopyOf
  };
  Kind kind = Kind::kNone;
  bool boolean = false;
  double number = 0;
  std::string_view text = {};

  // The default as a JSON value: null for kNone and kNull, and for kCopyOf when there is no
  // `row` or it has no such field. Numbers that are whole come back as int64.
  boost::json::value toJson(const boost::json::object* row = nullptr) const;
};

// What destroying the referenced row does to the row holding the reference.
enum class OnDestroy : std::uint8_t {
  kNotAReference,
  kDestroy,  // this row is a child (or a join row naming it) and is destroyed with it
  kSetNull,  // the reference is set to null; this row stays
  kKeep,     // no rule: the reference is left as it is
};

// Which part of the field's value holds the referenced id(s).
enum class RefForm : std::uint8_t {
  kValue,          // the field itself, when it holds text
  kEachElement,    // each text element of a list
  kEachTextValue,  // each text member value of an object
};

struct FieldDef {
  std::string_view name;
  FieldKind kind;
  bool nullable = false;
  FieldDefault fallback = {};
  // The table whose row id this field holds; empty when it is not a reference.
  std::string_view references = {};
  RefForm refForm = RefForm::kValue;
  OnDestroy onDestroy = OnDestroy::kNotAReference;
  // For a reference to a template version: the field of this row that names the template the
  // version must belong to ("id" when the row is the template itself). Empty otherwise.
  std::string_view versionOfTemplate = {};

  bool isReference() const { return !references.empty(); }
};

// Which of the shared bookkeeping fields a table has besides its own fields.
enum class CommonFields : std::uint8_t {
  kFull,          // id, user_id, inserted_at, updated_at, client_updated_at, deleted_at,
                  // deleted_client_at
  kNoSoftDelete,  // id, user_id, inserted_at, updated_at
  kInsertedOnly,  // id, user_id, inserted_at
  kJoin,          // user_id (the two id fields are the table's own fields)
};

// How the natural key of a table is compared; see NaturalKey.
enum class NaturalKeyMode : std::uint8_t {
  kNone,        // no natural key besides the id
  kExact,       // the field values compared as JSON values
  kFoldedText,  // one text field compared after Unicode NFC normalisation and lower-casing
  kTrueOnly,    // one boolean field; only rows where it is true take part (at most one)
  kSingleRow,   // no fields: the table holds one row per workspace
};

// Field sets that are unique within one workspace besides the id. A row whose natural-key
// fields include a null (or an absent field) is not checked. `identifiesRow` marks the tables
// where two devices can create rows for the same natural key with different ids: there the
// natural key, not the id, names the row, and the server's row wins over an unconfirmed local
// row with the same natural key.
struct NaturalKey {
  NaturalKeyMode mode = NaturalKeyMode::kNone;
  std::span<const std::string_view> fields = {};
  bool identifiesRow = false;
};

struct TableDef {
  std::string_view name;
  std::string_view label;  // names a row's kind to the user ("Task", "Project", ...)
  bool isJoin = false;
  CommonFields common = CommonFields::kFull;
  std::span<const FieldDef> fields;
  NaturalKey naturalKey = {};
  // The device writes `inserted_at` and `updated_at` itself on create (and `updated_at` on
  // update where noted in the write actions), so local ordering works before the server answers.
  bool deviceWritesTimestamps = false;
  // The device also writes `updated_at` = the time of the write on every update that changes
  // the row (habits only), so the habit list orders by the latest edit before the server answers.
  bool deviceStampsUpdates = false;

  // The own field of that name, or nullptr.
  const FieldDef* field(std::string_view fieldName) const;
  // For a join table: the first (a) and second (b) id fields. Precondition: isJoin.
  const FieldDef& joinA() const { return fields[0]; }
  const FieldDef& joinB() const { return fields[1]; }
};

inline constexpr std::size_t kDocumentTableCount = 36;
inline constexpr std::size_t kJoinTableCount = 7;

// Every table in registry (hydration) order: the 36 document tables, then the 7 join tables.
std::span<const TableDef> tables();
std::span<const TableDef> documentTables();
std::span<const TableDef> joinTables();

// The table of that name, or nullptr when the name is not one of the synced tables.
const TableDef* findTable(std::string_view name);
// As findTable, but throws std::invalid_argument("unknown table: " + name).
const TableDef& tableOrThrow(std::string_view name);
// The table's position in tables(). Precondition: `table` is an element of tables().
std::size_t registryIndex(const TableDef& table);

bool isJoinTable(std::string_view name);

// The names of the shared fields `table` has, in the order listed by CommonFields.
std::span<const std::string_view> commonFieldNames(const TableDef& table);

// The fields ignored when two versions of a row are compared for equality.
bool isBookkeepingField(std::string_view name);

// Document key of a row: for a document table, table "/" id; for a join table, table "/" first
// id "/" second id. Throws std::invalid_argument("row has no identity") for a document row
// without a text `id`, and std::invalid_argument("invalid join identity") for a join row whose
// two ids are not both text. A row that is not an object has no identity either.
std::string documentKey(const TableDef& table, const boost::json::value& row);
// The same, by table name; throws "unknown table: NAME" for a name outside the registry.
std::string documentKey(std::string_view table, const boost::json::value& row);
// The same without throwing: nullopt where documentKey would throw for the row.
std::optional<std::string> tryDocumentKey(const TableDef& table, const boost::json::value& row);
// Keys built from the parts, for callers that hold ids rather than rows.
std::string documentKeyFor(std::string_view table, std::string_view id);
std::string joinKeyFor(std::string_view table, std::string_view a, std::string_view b);

// False when the row still carries a non-null `deleted_at` or `deleted_client_at`: such a row
// is a deletion in transit and is never taken as a present row.
bool isPresentRow(const boost::json::value& row);

// Fills every absent field of `row` that has a default (any FieldDefault but kNone) with that
// default, in field order; a kNull default writes null, and a copy resolves against the row as
// filled so far (null when the source field is absent). Fields that are present, even as null,
// are left alone. Returns the filled row.
boost::json::object applyDefaults(const TableDef& table, boost::json::object row);

// Column names are the snake_case form of camelCase names: every upper-case ASCII letter
// becomes "_" and its lower-case form.
std::string camelToSnake(std::string_view name);

}  // namespace bw::planner
