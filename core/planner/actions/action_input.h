// One call of a write action, its checks, its queued `args`, and the builders that turn rows
// into the inputs the catalogue prescribes.
//
// An ActionCall is what the queue stores for one write: the action's camelCase name, the id the
// action is addressed to, the input object (camelCase keys) and the args-level extras some
// actions carry (`reviewId`/`sectionId` of setReviewSectionState, `localRevision` of
// createReviewBlockValue). For the actions whose input travels in `args` itself
// (capturePlannedAction, createReviewTemplateDraft) the input members are still kept in
// `input` here; mutationArgs and callFromArgs put them where the wire wants them.
//
// validateCall refuses a call that the server would refuse for its shape, with a bw::Error
// whose message names the action and the field ("createAction: title is required"), reason
// "invalid_input" (or "unknown_action"), and detail {action, field} where a field is at fault.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/planner/actions/action_catalogue.h"

namespace bw::planner {

struct ActionCall {
  std::string action;               // camelCase name
  std::string id;                   // the id the action is addressed to
  boost::json::object input = {};   // camelCase keys
  boost::json::object extras = {};  // args-level members besides id/input/clientMutatedAt
  // Set on the create that undo issues for a destroyed row: the complete old row, which the
  // local write puts back as it was (bookkeeping included) instead of a row built from `input`.
  // Never sent: the server gets `input` only.
  std::optional<boost::json::object> restoreRow = std::nullopt;
};

// Checks a call against the catalogue; throws bw::Error as described above. Checks: the action
// exists; the id is an identifier; a destroy carries no input; every input key is a field of the
// action; required fields are present; null only for nullable columns; each value has its
// field's type (text, boolean, whole number, number, date, time of day, local date-time,
// timestamp, time zone, identifier, list, object; numbers of habits may be numeric text); an
// update changes at least one field; `source` is one of "repeat", "split", "detach", "restore".
void validateCall(const ActionCall& call);

// The queued mutation's `args`: {id, input, clientMutatedAt} (input members in args itself for
// Placement::kArgs; only {id, clientMutatedAt} for a destroy), plus the call's extras.
boost::json::object mutationArgs(const ActionCall& call, std::string_view clientMutatedAt);

// The call a queued mutation stands for (the inverse of mutationArgs; clientMutatedAt and any
// `origin` are left out). Throws bw::Error for an unknown action or args without a text `id`;
// does not validate the input.
ActionCall callFromArgs(std::string_view action, const boost::json::object& args);

// The input of a create, from the row (snake_case columns) the caller means to make: only the
// fields the planner sends for that action, following each field's rule (required fields
// always; "when set" fields when not null; "only when true" flags when true; calendar fields
// whenever the row has them; habit numbers as the typed text, "100" for a blank initial value).
// Throws bw::Error for an action that is not a create/upsert/capture.
boost::json::object createInput(std::string_view action, const boost::json::object& row);

// The input of an update from the row before and after: the fields of the action that changed
// (absent reads as null), with their new values. Calendar actions carry every field of their
// list that the new row has, and null for a field the old row had and the new one lacks, so a
// cleared field is cleared on the server too. updateCountdown carries all three fields.
boost::json::object updateInput(std::string_view action, const boost::json::object& before,
                                const boost::json::object& after);

// The text a habit number travels as: the typed text trimmed, or `fallback` when it is blank.
std::string typedNumberText(std::string_view typed, std::string_view fallback = "100");

// The create that sends again a row the server never received (its table's re-send rule, the
// listed fields that the row holds with a non-null value, camelCased); nullopt for tables that
// are not re-sent this way or a row without a text id.
std::optional<ActionCall> resendAsCreate(std::string_view table, const boost::json::object& row);

}  // namespace bw::planner
