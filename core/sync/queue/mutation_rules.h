// The queue's pure rules over one write: action traits, introduced and referenced ids, the
// dedupe (coalescing) key, the error class of a rejection and what the drain does with each
// outcome (the retry classes).
//
// Retry classes (what happens to a write after the server answered):
//
//   outcome                                         disposition   the write afterwards
//   ok                                              kDone         deleted
//   unreachable, or the send threw                  kHalt         pending, pass ends, resent later
//   error type "deleted"                            kDiscard      discarded (kept, see Sync debug)
//   error type "legacy_review_retired"              kDiscard      discarded (kept)
//   "not_found" on a destroying action              kDone         deleted (nothing left to do)
//   "not_found" on any other action                 kRepair       a repair write goes first; if
//                                                                 none can be built, kFail
//   class "forbidden", "validation", "other"        kFail         failed with its dependents
//
// No class ever deletes or discards a write the server has not applied, except the two cases
// where the row itself is gone. A failed write is kept for the user and every failed write, of
// any class, goes back to pending on automatic retry (retriedAutomatically): a rejection that
// is permanent only fails again, while a rejection wrongly judged permanent would lose the edit.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/planner/actions/action_catalogue.h"
#include "core/planner/actions/refusals.h"
#include "core/store/store_types.h"

namespace bw::sync {

using store::Mutation;

// Names beginning "create".
bool isCreating(std::string_view action);
// Names beginning "destroy" or "remove" (the planner's rule, refusals.h).
inline bool isDestroying(std::string_view action) { return planner::isDestroyingAction(action); }
// Names beginning "capture", "upsert" or "save".
bool isUpsertLike(std::string_view action);

// The row id the write brings into being, or nothing. The review actions name the path of
// their own; any other action introduces args.id when it begins with "create" or is
// saveReviewSection.
std::optional<std::string> introducedId(std::string_view action, const boost::json::value& args);
inline std::optional<std::string> introducedId(const Mutation& m) {
  return introducedId(m.action, m.args);
}

// True when the JSON text of `args` contains `id` (a substring test, as the dependency rules
// define "refers to"). An empty id is referred to by nothing.
bool refersTo(const boost::json::value& args, std::string_view id);
// The JSON text of `args` as refersTo reads it; use it to test one write against many ids.
std::string referenceText(const boost::json::value& args);

// args.id and every string value of an `input` field whose name ends in "Id" (not "id"), in
// that order, without repeats.
std::vector<std::string> referencedIds(const boost::json::value& args);

// args.id when it is a string.
std::optional<std::string> argsId(const boost::json::value& args);

// The coalescing key of a pending write, or nothing when the write never coalesces. Two edits
// of the same fields of the same row share a key; edits of different field sets do not. The row
// of a link or unlink is its join row (addressed id and other id), so links of one action to
// two tags never coalesce.
std::optional<std::string> dedupeKey(std::string_view action, const boost::json::value& args);

// The class of a rejection, from its structured errors (each an object with a `type`): the
// planner's classifier (refusals.h), for errors kept as a JSON value (anything but an array has
// no errors: kOther).
using ErrorClass = planner::RefusalClass;
ErrorClass errorClassOf(const boost::json::value& errors);
// "forbidden", "not_found", "validation", "other".
inline std::string_view errorClassName(ErrorClass errorClass) {
  return planner::refusalClassName(errorClass);
}
// True when any error of the list has that `type`.
bool hasErrorType(const boost::json::value& errors, std::string_view type);

// What the server (or the lack of one) answered to one send.
struct SendOutcome {
  enum class Kind { kOk, kUnreachable, kRejected };
  Kind kind = Kind::kUnreachable;
  boost::json::value data;             // the reply's data when ok
  std::optional<std::string> message;  // the server's message when rejected
  boost::json::array errors;           // structured errors when rejected
};

enum class Disposition { kDone, kHalt, kDiscard, kRepair, kFail };
std::string_view dispositionName(Disposition disposition);

// The retry class of one outcome of `action` (table above).
Disposition dispositionOf(std::string_view action, const SendOutcome& outcome);

// Whether automatic retry (the network is back, the dead-letter step) returns a failed write of
// this class to pending. True for every class: see the table above.
bool retriedAutomatically(ErrorClass errorClass);

// The actions the server no longer has (the catalogue's list); their writes are discarded at the
// drain.
using planner::isRetiredAction;

}  // namespace bw::sync
