#include "core/planner/actions/refusals.h"

#include <algorithm>

namespace bw::planner {
namespace {

constexpr std::string_view kValidationTypes[] = {
    "invalid_changes", "invalid_attribute", "invalid_argument",    "invalid_query",
    "invalid_page",    "invalid_keyset",    "invalid_primary_key", "invalid_filter_value",
    "required",        "no_such_input",     "tenant_required"};

}  // namespace

bool isValidationType(std::string_view type) {
  return std::find(std::begin(kValidationTypes), std::end(kValidationTypes), type) !=
         std::end(kValidationTypes);
}

bool hasErrorType(const boost::json::array& errors, std::string_view type) {
  return std::any_of(errors.begin(), errors.end(), [&](const boost::json::value& error) {
    const boost::json::object* object = error.if_object();
    if (object == nullptr) return false;
    const boost::json::value* value = object->if_contains("type");
    return value != nullptr && value->is_string() && value->get_string() == type;
  });
}

RefusalClass classifyRefusal(const boost::json::array& errors) {
  if (hasErrorType(errors, "forbidden") || hasErrorType(errors, "forbidden_field")) {
    return RefusalClass::kForbidden;
  }
  if (hasErrorType(errors, kErrorNotFound)) return RefusalClass::kNotFound;
  for (std::string_view type : kValidationTypes) {
    if (hasErrorType(errors, type)) return RefusalClass::kValidation;
  }
  return RefusalClass::kOther;
}

std::string_view refusalClassName(RefusalClass refusal) {
  switch (refusal) {
    case RefusalClass::kForbidden:
      return "forbidden";
    case RefusalClass::kNotFound:
      return "not_found";
    case RefusalClass::kValidation:
      return "validation";
    case RefusalClass::kOther:
      return "other";
  }
  return "other";
}

bool isDestroyingAction(std::string_view action) {
  return action.starts_with("destroy") || action.starts_with("remove");
}

bool refusalMeansDone(std::string_view action, const boost::json::array& errors) {
  return isDestroyingAction(action) && hasErrorType(errors, kErrorNotFound);
}

}  // namespace bw::planner
