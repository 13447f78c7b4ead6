// Writing the model file: the document's text from the types, and its safe placement beside
// the report.
#pragma once

#include <string>
#include <vector>

#include "modelfile/model_build.h"
#include "modelfile/model_file.h"

// JSON strings carry UTF-8 only. A byte of a name that is not part of valid UTF-8 is written as
// the private-use character U+F700 + byte (U+F780..U+F7FF), and so is every byte of such a
// character already in a name, so that the reader gives back the bytes exactly.
constexpr unsigned kByteEscapeBase = 0xF700;

struct ModelText {
  std::string text;
  // Where a string had bytes written as private-use characters: "columns[2].name", ...
  std::vector<std::string> recoded;
};

ModelText model_file_text(const ModelFile& m);
// Writes text under a temporary name in the folder of path and renames it into place, so that
// path holds either an earlier file, nothing, or the complete text. A failure (a text beyond
// kMaxModelFileBytes among them) removes the temporary file and ends the run with one line
// (status 1).
void write_model_file(const std::string& path, const std::string& text);
// Removes an earlier model file at path (not a directory), so that a stale one never sits
// beside a new report.
void remove_model_file(const std::string& path);
