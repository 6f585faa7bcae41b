// How a refused write is classed, shared by the planner and the mutation queue.
//
// The server answers a refused action with a list of errors, each an object with a `type` and a
// `message`. The class is decided by the types alone, in this order of precedence:
//   kForbidden   any type is "forbidden" or "forbidden_field";
//   kNotFound    else any type is "not_found";
//   kValidation  else any type is one of the validation types (isValidationType);
//   kOther       otherwise (no errors, unknown types, entries that are not objects).
//
// Three types carry a fixed meaning: "not_found" (the target is gone; for a destroying action,
// one whose name begins "destroy" or "remove", there was nothing left to do, so the write counts
// as done; for any other action it does not), "deleted" (the row was deleted elsewhere) and
// "legacy_review_retired" (the account no longer accepts writes to first-generation reviews).
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/array.hpp>
#include <cstdint>
#include <string_view>

namespace bw::planner {

enum class RefusalClass : std::uint8_t { kForbidden, kNotFound, kValidation, kOther };

inline constexpr std::string_view kErrorNotFound = "not_found";
inline constexpr std::string_view kErrorDeleted = "deleted";
inline constexpr std::string_view kErrorLegacyReviewRetired = "legacy_review_retired";

RefusalClass classifyRefusal(const boost::json::array& errors);
std::string_view refusalClassName(RefusalClass refusal);  // "forbidden", "not_found", ...

bool isValidationType(std::string_view type);
// True when some error of the list has this `type`.
bool hasErrorType(const boost::json::array& errors, std::string_view type);

// Destroying actions: names beginning "destroy" or "remove" (case-sensitive).
bool isDestroyingAction(std::string_view action);

// True when a refusal of `action` with `errors` means the write has nothing left to do: a
// destroying action answered "not_found".
bool refusalMeansDone(std::string_view action, const boost::json::array& errors);

}  // namespace bw::planner
