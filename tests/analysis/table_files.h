// Tables built from the tests' data files, as a caller of the library would build them from
// the same data: values read with single-precision semantics, entries equal to the missing code
// marked missing, roles from the column codes.
#pragma once

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/table.h"

namespace table_files {

inline nalvo::Role role_of_code(long code) {
  if (code < 0) return nalvo::Role::outcome;
  if (code == 0) return nalvo::Role::ignored;
  if (code == 2) return nalvo::Role::ordinal;
  if (code == 3) return nalvo::Role::nominal;
  return nalvo::Role::continuous;
}

// text: a whole data file; missing_code: the answer to the missing-data question, if any.
inline nalvo::Table table_of_data_text(const std::string& text, const std::string& source,
                                       std::optional<float> missing_code) {
  std::istringstream in(text);
  long n = 0, n_meas = 0, q = 0;
  in >> n >> n_meas >> q;
  nalvo::Table t;
  t.source = source;
  t.missing_code = missing_code;
  const long n_cols = n_meas + q;
  for (long c = 0; c < n_cols; c++) {
    long code = 0;
    in >> code;
    nalvo::Column col;
    col.role = role_of_code(code);
    col.values.resize(static_cast<std::size_t>(n));
    if (missing_code) col.missing.assign(static_cast<std::size_t>(n), false);
    t.columns.push_back(col);
  }
  std::string token;
  for (long i = 0; i < n; i++)
    for (long c = 0; c < n_cols; c++) {
      in >> token;
      const float v = std::strtof(token.c_str(), nullptr);
      nalvo::Column& col = t.columns[static_cast<std::size_t>(c)];
      col.values[static_cast<std::size_t>(i)] = v;
      if (missing_code && col.role != nalvo::Role::outcome && v == *missing_code)
        col.missing[static_cast<std::size_t>(i)] = true;
    }
  return t;
}

}  // namespace table_files
