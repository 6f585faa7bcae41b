/*
 * Adapts the planner action catalogue into the lookup callbacks local writes use: a table's
 * destroy action, its create action from the resend rule, and an action's opposite.
 */
#include "core/planner/actions/action_catalogue.h"
#include "core/sync/local_writes/local_writes.h"

namespace bw::sync {

ActionTraits catalogueActionTraits() {
  ActionTraits traits;
  traits.destroyAction = [](std::string_view table) -> std::optional<std::string> {
    std::string_view action = planner::destroyActionFor(table);
    // An empty catalogue answer means the table has no destroy action.
    if (action.empty()) return std::nullopt;
    return std::string(action);
  };
  traits.createAction = [](std::string_view table) -> std::optional<std::string> {
    std::optional<planner::ResendRule> rule = planner::resendRuleFor(table);
    if (!rule) return std::nullopt;
    return std::string(rule->action);
  };
  traits.opposite = [](std::string_view action) -> std::string {
    const planner::ActionDef* def = planner::findAction(action);
    // Any action without an opposite undo rule and a named opposite maps to itself.
    if (def != nullptr && def->undo == planner::UndoRule::kOpposite && !def->opposite.empty()) {
      return std::string(def->opposite);
    }
    return std::string(action);
  };
  return traits;
}

}  // namespace bw::sync
