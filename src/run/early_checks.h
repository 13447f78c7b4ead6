// Refusals made before the data are read, so that a run that could not end well does not
// start: the report file cannot be written, or would be written over the user's own files.
#pragma once

#include <string>
#include <vector>

#include "numeric/data_set.h"

// Ends the run (status 1, one line) when `report` cannot be written: it is a folder, it
// exists and may not be written, or its folder may not be written (the report and the model
// file beside it are created there). Nothing is created, truncated or removed.
void check_report_writable(const std::string& report);
// Ends the run when `path` (the user's `what`) is the file `other` (`other_what`): the same
// name, or the same file under another name.
void check_not_same(const std::string& path, const char* what, const std::string& other, const char* other_what);

// Data-file columns (from 0) of the continuous covariates that hold a different whole number in
// every case and no missing entry, as identifiers do; in column order.
std::vector<int> identifier_columns(const DataSet& ds);
