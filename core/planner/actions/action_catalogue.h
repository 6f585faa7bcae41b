// The catalogue of write actions: every change the planner makes to the synced tables is one of
// these named actions, and the server accepts exactly the same set. Each entry says which table
// the action writes, which row it is addressed to, which input fields it accepts (and which the
// planner itself sends), what it does to the row, and how the undo log takes it back.
//
// The catalogue is constant data; the behaviour lives in a few small functions keyed by
// ActionKind (action_plan.h) rather than in one function per action. Each name is also a wire
// name (actionWireName, names.h), so never rename an entry.
//
// Input fields are named by their column (snake_case, as in table_registry.h); the input object
// itself is keyed by the camelCase form (names.h). A field that is not a column of the action's
// table (a link's other id, `expectedRevision`, an event's `source`) names its definition
// explicitly.
//
// All functions are pure and thread-safe (immutable data, initialised before main or on first
// use under the static-initialisation guarantee).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/planner/model/table_registry.h"

namespace bw::planner {

// What an action does to its row; action_plan.cpp has one small function per kind.
enum class ActionKind : std::uint8_t {
  kCreate,   // a new row from the input; addressed to the new row's id
  kUpdate,   // the input's fields (and the action's fixed values) onto an existing row
  kDestroy,  // removes the row (and what the registry destroys with it); no input
  kLink,     // adds a join row: the addressed id and the input's other id
  kUnlink,   // removes that join row
  kUpsert,   // the row of the natural key if there is one (then as an update), else a new row
  kCapturePlanned,  // capturePlannedAction: an unfiled action and, with a tag, its tag link
  kPublish,         // publishReviewTemplate: a new template version and the template moved to it
};

// How a field takes part in an action's input.
enum class InputRule : std::uint8_t {
  kRequired,   // always sent; must be present (null only where the column is nullable)
  kWhenSet,    // sent by the planner when it has a non-null value
  kWhenTrue,   // sent by the planner only when true
  kPresent,    // sent with the row's value whenever the row has the field (calendar lists)
  kAny,        // an update may carry it; a create accepts it (the re-send of a row uses it)
  kTypedText,  // a number travelling as the text the user typed; see InputField::typedDefault
};

// Where the action's input travels in the queued mutation's `args`.
enum class Placement : std::uint8_t {
  kInput,  // args = {id, input, clientMutatedAt}
  kArgs,   // the input's members sit in args itself: {id, ...input, clientMutatedAt}
  kNone,   // a destroy: args = {id, clientMutatedAt}
};

struct InputField {
  std::string_view column;
  InputRule rule;
  // The field's definition when it is not an own column of the action's table; nullptr means
  // the column of that name in the action's table.
  const FieldDef* def = nullptr;
  // False for fields that steer the write but are not stored in the row (`expectedRevision`,
  // `source`, a link's other id, the fields a special kind handles itself).
  bool toRow = true;
  // kTypedText: the text sent when the user typed nothing; empty means "leave the field out".
  std::string_view typedDefault = {};
  // Blank text (empty or white space only) is sent and stored as null.
  bool blankAsNull = false;
};

// A value an action writes whatever its input says.
struct FixedField {
  enum class Source : std::uint8_t {
    kNow,          // WriteContext::now
    kNull,         // null
    kText,         // `text`
    kZero,         // the integer 0
    kNewRevision,  // WriteContext::newRevision (must be given)
    kArg,          // the args-level extra named `text` (camelCase), e.g. localRevision
  };
  std::string_view column;
  Source source;
  std::string_view text = {};
  bool onlyWhenAbsent = false;  // only fills the field when the input and the row lack it
};

// How the undo log takes the action back.
enum class UndoRule : std::uint8_t {
  kNone,       // cannot be undone (or does not go through the undo log at all)
  kDestroy,    // a create: the table's destroy action (destroyActionFor), when it has one
  kOldValues,  // an update: the same action with the old values of the fields it changed
  kOpposite,   // a pair: the `opposite` action with the same id and input
  kRestore,    // a destroy: the table's create action, bringing back the complete old row
};

struct ActionDef {
  std::string_view name;   // camelCase, as the core and the queue name it
  std::string_view table;  // the table whose row the action is addressed to
  ActionKind kind;
  std::span<const InputField> input = {};
  std::span<const FixedField> sets = {};
  UndoRule undo = UndoRule::kNone;
  std::string_view opposite = {};              // kOpposite, and the link/unlink partner
  std::span<const std::string_view> key = {};  // kUpsert: the natural-key columns
  Placement placement = Placement::kInput;
  // Args-level members besides id/input/clientMutatedAt (columns, sent camelCased).
  std::span<const InputField> extraArgs = {};
  // Join tables: the join field holding the addressed id, and the input's other id field.
  std::string_view addressedField = {};
  std::string_view otherField = {};
  // False for actions the server accepts but the planner never issues.
  bool issuedByPlanner = true;

  std::string wireName() const;
  const InputField* inputField(std::string_view column) const;
};

// Every action, in catalogue order; names are unique.
std::span<const ActionDef> actionCatalogue();
// The action of that camelCase name, or nullptr.
const ActionDef* findAction(std::string_view name);
// The action whose wire name is `wireName`, or nullptr.
const ActionDef* findActionByWireName(std::string_view wireName);

// The destroy action the undo log uses to take back a create in `table`; empty for tables
// whose creates cannot be undone.
std::string_view destroyActionFor(std::string_view table);

// The create action and the fields (columns) used to send a row the server never received
// again as a create; nullopt for tables that are not re-sent this way.
struct ResendRule {
  std::string_view table;
  std::string_view action;
  std::span<const std::string_view> fields;
};
std::optional<ResendRule> resendRuleFor(std::string_view table);

// Names of writes that older builds queued and that are no longer part of the catalogue; the
// queue discards them.
bool isRetiredAction(std::string_view name);

// The definition of an input field of `action`: InputField::def, or the column of the action's
// table. Throws std::logic_error when neither exists (a catalogue fault the tests rule out).
const FieldDef& inputFieldDef(const ActionDef& action, const InputField& field);

}  // namespace bw::planner
