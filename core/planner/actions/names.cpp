#include "core/planner/actions/names.h"

namespace bw::planner {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string snakeToCamel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' && i + 1 < name.size() && isLower(name[i + 1])) {
      out.push_back(static_cast<char>(name[i + 1] - 'a' + 'A'));
      ++i;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::string columnToInputKey(std::string_view column) {
  if (!column.empty() && column.back() == '?') column.remove_suffix(1);
  return snakeToCamel(column);
}

const FieldDef* columnForInputKey(const TableDef& table, std::string_view key) {
  for (const FieldDef& field : table.fields) {
    if (columnToInputKey(field.name) == key) return &field;
  }
  return nullptr;
}

}  // namespace bw::planner
