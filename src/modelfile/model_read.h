// The one reader of the model file, with every check that makes a page or a prediction from it
// safe. Memory and time are bounded by the size of the file: it is read in chunks by a
// streaming parser, each node, column, covariate, threshold and row is turned into the types
// as soon as it is complete, and no count the file declares is trusted before what the file
// lists bears it out. Every refusal is one ModelFileError line naming the file and the field.
#pragma once

#include <string>

#include "modelfile/model_file.h"

// Reads and checks the model file at path (named so in messages). A file larger than
// kMaxModelFileBytes, or one whose first bytes are not JSON, is refused as soon as that shows.
ModelFile read_model_file(const std::string& path);
// The same from text in memory; `name` names it in messages.
ModelFile parse_model_file(const std::string& text, const std::string& name);
// The normaliser of every node whose fit wrote none, from its parameters (2^m patterns each).
// Reading works it out for up to 16 kept outcomes; beyond, it is left 0 for this to fill once the
// cases to score are checked, since 30 kept outcomes take 2^30 patterns. Throws ModelFileError
// where the parameters give no finite normaliser.
void complete_normalisers(ModelFile& m);
