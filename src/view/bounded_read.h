// Reading of the viewer's input files with bounds: a line of a text file or a token of a JSON
// file longer than 1 MiB, binary data and (JSON) nesting deeper than the format ever needs are
// refused while reading, so that an endless or hostile stream cannot grow the viewer's memory.
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
constexpr int kMaxJsonDepth = 64;

// Text file (report, names file): one line per '\n', at most 1 MiB each, except, with
// `long_rows`, rows of cross-validated deviances of a report with that many thresholds.
// `what` names the kind of file in messages. Throws ViewError.
std::string read_text_file(const std::string& path, const std::string& what, bool long_rows = false);
// JSON file: tokens (a string or a number) up to kMaxLineBytes, nesting up to kMaxJsonDepth.
std::string read_json_file(const std::string& path, const std::string& what);
// The checks of read_text_file / read_json_file on text already in memory (used by the tests).
void check_text(const std::string& text, const std::string& file, const std::string& what, bool long_rows = false);
void check_json_text(const std::string& text, const std::string& file);
