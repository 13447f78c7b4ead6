// Refusals made before the data are read, so that a run that could not end well does not
// start: the report file cannot be written, or would be written over the user's own files.
#pragma once

#include <string>

// Ends the run (status 1, one line) when `report` cannot be written: it is a folder, it
// exists and may not be written, or its folder may not be written (the report and the model
// file beside it are created there). Nothing is created, truncated or removed.
void check_report_writable(const std::string& report);
// Ends the run when `path` (what the user gave as `what`) is the report file itself.
void check_not_report(const std::string& path, const std::string& report, const char* what);
