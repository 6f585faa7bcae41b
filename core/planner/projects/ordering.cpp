/*
 * Computes sort_order values for inserting or moving an action among its siblings, working only on
 * the sibling values in display order and returning the values to write. slotValue gives the
 * evenly spaced numbering that insertAfter falls back to when there is no room. moveAmongSiblings
 * uses the same numbering every time, so both renumber siblings the same way.
 */
#include "core/planner/projects/ordering.h"

#include <algorithm>
#include <utility>

namespace bw::planner {
namespace {

// The value of display slot `slot` among `slots`: 0, 1, 2, ... or downwards when descending.
double slotValue(std::size_t slot, std::size_t slots, bool descending) {
  return descending ? static_cast<double>(slots - 1 - slot) : static_cast<double>(slot);
}

}  // namespace

Insertion insertAfter(std::span<const double> siblings, std::size_t after, bool descending) {
  Insertion out;
  const double a = siblings[after];
  // When A is the last sibling, the new value steps one past it and no sibling changes.
  if (after + 1 == siblings.size()) {
    out.value = descending ? a - 1 : a + 1;
    return out;
  }
  const double next = siblings[after + 1];
  // The comparison is strict, so equal neighbours leave no value between them and fall through to
  // renumbering.
  if (descending ? next < a : next > a) {
    out.value = (a + next) / 2;
    return out;
  }
  // Renumber, leaving slot after + 1 free for the new action.
  const std::size_t slots = siblings.size() + 1;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    // Siblings up to A keep their slot index and later ones shift up by one. For {5, 5, 5} with
    // after = 1, the slots are 0, 1 and 3, and the new action takes 2.
    const std::size_t slot = i <= after ? i : i + 1;
    const double value = slotValue(slot, slots, descending);
    // Only siblings whose value changes are written.
    if (siblings[i] != value) out.renumber.push_back({i, value});
  }
  out.value = slotValue(after + 1, slots, descending);
  return out;
}

double endSortOrder(std::span<const double> listed, bool descending) {
  if (listed.empty()) return 0;
  return descending ? *std::min_element(listed.begin(), listed.end()) - 1
                    : *std::max_element(listed.begin(), listed.end()) + 1;
}

std::optional<std::vector<SortWrite>> moveAmongSiblings(std::span<const double> siblings,
                                                        std::span<const bool> starred,
                                                        std::size_t index, int direction,
                                                        bool descending) {
  if (index >= siblings.size() || (direction != -1 && direction != 1)) return std::nullopt;
  // This check keeps the unsigned index + direction below from wrapping below zero.
  if (direction == -1 && index == 0) return std::nullopt;
  const std::size_t other = index + direction;
  if (other >= siblings.size()) return std::nullopt;
  // starred is either empty or holds one flag per sibling. A change of star between neighbours
  // marks the edge of the starred group, so the move is refused there.
  if (!starred.empty() && starred[index] != starred[other]) return std::nullopt;
  // Display order after the swap: position p holds original sibling order[p].
  std::vector<std::size_t> order(siblings.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::swap(order[index], order[other]);
  std::vector<SortWrite> out;
  for (std::size_t p = 0; p < order.size(); ++p) {
    const double value = slotValue(p, order.size(), descending);
    if (siblings[order[p]] != value) out.push_back({order[p], value});
  }
  return out;
}

}  // namespace bw::planner
