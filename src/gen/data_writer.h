// Writing a generated data set: the data file (header, column codes, one row per case) and the
// answers to the tool's prompts that run it.
#pragma once

#include <cstdio>
#include <string>

#include "gen/gen_options.h"
#include "gen/planted_tree.h"

// Column code of each kind in the data file.
int column_code(VarKind kind);
// Writes the whole data file to out; false when a write failed.
bool write_data(std::FILE* out, const GenOptions& options, const GenLayout& layout,
                const PlantedTree& tree);
// The answers in prompt order: data file name; missing data (1 and the code, or 0); folds;
// repetitions. Missing data are announced exactly when the missing rate is above 0.
std::string answers_text(const GenOptions& options, const std::string& data_name);
