// The data file reader: asks the missing-data questions, reads the header, the column codes
// and the rows, derives each case's pair_count, prepares the covariates and prints a summary.
#pragma once

#include <cstdio>
#include <string>

#include "numeric/data_set.h"
#include "run/answers.h"

// data: the open data file (file_name names it in messages); answers: the prompt answers.
// Fills ds.
void input(std::FILE* data, const std::string& file_name, std::FILE* answers, DataSet& ds);
// The same with the answers of the missing-data questions possibly given in `answers`.
void input(std::FILE* data, const std::string& file_name, PromptAnswers& answers, DataSet& ds);
// What the reader does once the rows are in: ds holds the header's counts, the column codes,
// col_map and catg sized for them, n_meas covariate rows of X (n_meas more empty) and n_out
// outcome rows of y (one more empty). Derives the pair counts, prepares the covariates (missing
// entries equal missing_code) and prints the summary lines.
void finish_data_set(int has_missing, float missing_code, DataSet& ds, const std::string& file_name);
