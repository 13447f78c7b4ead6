// A fitted run in the model-file library's types, as the R lists the package's R code builds
// its object from, and the handle its predictions go through. A fit made here and a model file
// read back give the same lists.
#pragma once

#include <Rcpp.h>

#include "modelfile/model_file.h"

Rcpp::List model_list(const ModelFile& m);
// The fitted run kept for predictions: an external pointer that owns it.
SEXP model_handle(ModelFile m);
