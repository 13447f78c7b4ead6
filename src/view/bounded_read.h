// Reading of the viewer's text files with bounds: a line longer than 1 MiB and binary data are
// refused while reading, so that an endless or hostile stream cannot grow the viewer's memory.
// (The model file has a bounded reader of its own in the model-file library.)
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Text file (report, names file): one line per '\n', at most 1 MiB each, except, with
// `long_rows`, rows of cross-validated deviances of a report with that many thresholds.
// `what` names the kind of file in messages. Throws ViewError.
std::string read_text_file(const std::string& path, const std::string& what, bool long_rows = false);
// The checks of read_text_file on text already in memory (used by the tests).
void check_text(const std::string& text, const std::string& file, const std::string& what, bool long_rows = false);
