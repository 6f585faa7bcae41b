// Manual order (`sort_order`) of new and moved actions, as pure arithmetic over the sort orders
// of sibling rows in display order. Siblings are the listed actions with the same parent (or
// none). In a list ordered ascending:
// - insertAfter: a new action after sibling A gets the midpoint between A and the next sibling
//   when the next one's value is greater; A + 1 when A is the last sibling; otherwise every
//   sibling is renumbered 0, 1, 2, ... leaving a gap after A, and the new action takes A's new
//   index + 1. Descending lists mirror it (A - 1, midpoint when the next is smaller, numbering
//   running downwards).
// - endSortOrder: the largest value + 1 (smallest - 1 when descending), 0 in an empty list.
// - moveAmongSiblings: swaps a sibling with its neighbour and renumbers all siblings 0, 1, 2, ...
//   (reversed when descending); when the list is sorted starred first it never moves an action
//   past a sibling whose star differs (nullopt then, as at either end).
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace bw::planner {

struct SortWrite {
  std::size_t index;  // position among the siblings given
  double value;       // its new sort_order
};

struct Insertion {
  double value = 0;                 // the new action's sort_order
  std::vector<SortWrite> renumber;  // siblings whose value changes (only when renumbering)
};

// Precondition: after < siblings.size().
Insertion insertAfter(std::span<const double> siblings, std::size_t after, bool descending);

double endSortOrder(std::span<const double> listed, bool descending);

// direction: -1 up, +1 down. `starred` is empty when the list is not sorted starred first, else
// one flag per sibling. Returns the new value of every sibling whose value changes.
std::optional<std::vector<SortWrite>> moveAmongSiblings(std::span<const double> siblings,
                                                        std::span<const bool> starred,
                                                        std::size_t index, int direction,
                                                        bool descending);

}  // namespace bw::planner
