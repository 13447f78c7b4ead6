// Inputs of the tree and prune benchmarks: generated data sets with a planted tree, the same
// kind as the end-to-end benchmark's, read through the tool's own data reader so that the
// covariates (companion columns of missing entries included) are exactly what a run sees.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "gen/data_writer.h"
#include "gen/gen_options.h"
#include "gen/planted_tree.h"
#include "numeric/arrays.h"
#include "numeric/data_set.h"
#include "base/fatal_error.h"
#include "run/data_reader.h"

// Sends standard output to /dev/null while it lives: the data reader's summary and the
// "growing ..." line would otherwise run through the benchmark table.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      std::fclose(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

struct BenchShape {
  long cases = 20000;
  int outcomes = 3;
  int categories = 5;     // of each of the two nominal covariates
  double missing = 0.02;  // chance of a missing covariate entry
  unsigned seed = 2026;
};

// The end-to-end benchmark's data set of the given shape: 3 continuous, 3 ordinal (5 levels)
// and 2 nominal covariates, one ignored column, a planted tree of depth 3.
inline DataSet generated_data(const BenchShape& shape) {
  GenOptions o;
  o.n_cases = shape.cases;
  o.n_out = shape.outcomes;
  o.n_cont = 3;
  o.n_ord = 3;
  o.n_nom = 2;
  o.levels = 5;
  o.categories = shape.categories;
  o.n_ignored = 1;
  o.depth = 3;
  o.missing_ppm = static_cast<std::int64_t>(shape.missing * 1e6 + 0.5);
  o.seed = shape.seed;
  const GenLayout layout = make_layout(o);
  const PlantedTree tree = make_planted_tree(o, layout);

  std::FILE* data = std::tmpfile();
  std::FILE* answers = std::tmpfile();
  if (!data || !answers || !write_data(data, o, layout, tree)) nrerror("cannot write bench data");
  const std::string reply =
      o.missing_ppm > 0 ? "1\n" + std::to_string(o.missing_code) + "\n" : std::string("0\n");
  std::fputs(reply.c_str(), answers);
  std::rewind(data);
  std::rewind(answers);
  DataSet ds;
  {
    QuietStdout quiet;
    input(data, "bench data", answers, ds);
  }
  std::fclose(data);
  std::fclose(answers);
  return ds;
}
