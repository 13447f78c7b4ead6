// Names of the data-file columns for the split labels: read from a names file given by the
// user (one name per line, in file order), or the column number when there is none.
#pragma once

#include <string>
#include <vector>

#include "view/report_file.h"

// Throws ViewError for a file that cannot be read, is empty or has an empty name among others.
std::vector<std::string> read_column_names(const std::string& path);
std::vector<std::string> parse_column_names(const std::string& text, const std::string& file);
// Every column a split of the tree uses must have a name. Throws ViewError.
void check_names_cover(const std::vector<std::string>& names, const std::string& file, const Report& r);
// Name of the 1-based data-file column `var`; "var N" without names.
std::string column_name(const std::vector<std::string>& names, int var);
