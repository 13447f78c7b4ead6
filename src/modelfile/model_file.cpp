/*
 * Maps column codes to covariate kinds and kinds to words, and looks for a named column; codes
 * other than 2 and 3 count as continuous.
 */
#include "modelfile/model_file.h"

bool ModelFile::any_name() const {
  for (const auto& s : column_names)
    if (!s.empty()) return true;
  return false;
}

const char* kind_name(CovKind k) {
  switch (k) {
    case CovKind::kNominal: return "nominal";
    case CovKind::kOrdinal: return "ordinal";
    default: return "continuous";
  }
}

CovKind kind_of_code(int code) {
  if (code == 3) return CovKind::kNominal;
  if (code == 2) return CovKind::kOrdinal;
  return CovKind::kContinuous;
}
