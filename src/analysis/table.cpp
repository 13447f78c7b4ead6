// Columns built from plain arrays.
#include "analysis/table.h"

namespace nalvo {

namespace {
// A null pointer gives an empty vector, which prepare reads as no entry missing; otherwise the
// flags must match the values one for one.
std::vector<bool> missing_flags(const bool* missing, int n) {
  if (missing == nullptr) return {};
  return std::vector<bool>(missing, missing + n);
}
}  // namespace

// No flags are taken, since prepare refuses a missing outcome.
Column outcome_column(std::string name, const int* values, int n) {
  Column c{std::move(name), Role::outcome, {}, {}};
  c.values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) c.values.push_back(static_cast<float>(values[i]));
  return c;
}

// The role is stored unchecked.
Column ordered_column(std::string name, Role role, const float* values, int n, const bool* missing) {
  return Column{std::move(name), role, std::vector<float>(values, values + n), missing_flags(missing, n)};
}

// Codes are range-checked only in prepare, which skips flagged entries, so a missing entry may
// hold any int.
Column nominal_column(std::string name, const int* codes, int n, const bool* missing) {
  Column c{std::move(name), Role::nominal, {}, missing_flags(missing, n)};
  c.values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) c.values.push_back(static_cast<float>(codes[i]));
  return c;
}

}  // namespace nalvo
