// The bounded split search against the exhaustive one on whole runs: a table of data sets
// (generated ones of 1 to 8 outcomes with nominal covariates of 10 categories and missing
// entries, and written ones with sparse patterns and outcomes constant in regions), each at 1
// and 7 threads: the same report, standard output, standard error and exit status, the same
// model file but for its search section, and in that section the same candidates counted
// (scored plus skipped against scored) with the same counts at every thread count; with the
// growing fit and with the exact fit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/tool_run.h"

namespace {

using nlohmann::json;

struct RunResult {
  int status = -1;
  std::string out, err, report;
  json model;
};

RunResult run_tool(const std::string& dir, const std::string& threads, bool exhaustive,
                   const std::string& options) {
  const std::string cmd = "cd '" + dir + "' && rm -f infor infor.json && OMP_NUM_THREADS=" +
                          threads + " '" NALVO_EXE "'" + (exhaustive ? " --exhaustive" : "") +
                          " " + options + " < answers.txt > out 2> err";
  RunResult r;
  r.status = tool_run::shell(cmd);
  r.out = tool_run::slurp(dir + "/out");
  r.err = tool_run::slurp(dir + "/err");
  r.report = tool_run::slurp(dir + "/infor");
  const std::string model = tool_run::slurp(dir + "/infor.json");
  if (!model.empty()) r.model = json::parse(model);
  return r;
}

// A data file of n cases: x0 continuous (0..10), x1 ordinal (1..10), x2 nominal (10
// categories), x3 continuous with 5% missing (-9). Outcome 0 is 0 wherever x0 < 5, outcome 1
// is 1 wherever x1 > 7, outcome 2 is 1 in about 1% of the cases, outcome 3 follows x2; with
// q = 2 only the first two.
void write_data(const std::string& dir, int n, int q, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::ostringstream f;
  f << n << " 4 " << q << "\n";
  for (int t = 0; t < q; ++t) f << "-1 ";
  f << "1 2 3 1\n";
  for (int i = 0; i < n; ++i) {
    const double x0 = 10 * u(gen);
    const int x1 = 1 + static_cast<int>(gen() % 10);
    const int x2 = static_cast<int>(gen() % 10);
    const double x3 = 10 * u(gen);
    const int y[4] = {x0 < 5 ? 0 : (u(gen) < 0.6 ? 1 : 0), x1 > 7 ? 1 : (u(gen) < 0.3 ? 1 : 0),
                      u(gen) < 0.01 ? 1 : 0, u(gen) < 0.05 + 0.09 * x2 ? 1 : 0};
    for (int t = 0; t < q; ++t) f << y[t] << ' ';
    f << x0 << ' ' << x1 << ' ' << x2 << ' ';
    if (u(gen) < 0.05)
      f << "-9\n";
    else
      f << x3 << '\n';
  }
  tool_run::write_file(dir + "/data.txt", f.str());
  tool_run::write_file(dir + "/answers.txt", "data.txt\n1\n-9\n4\n1\n");
}

// The model file without its search section.
json without_search(json m) {
  m.erase("search");
  return m;
}

}  // namespace

struct Case {
  const char* what;
  std::string gen;  // nalvo-gen options, or empty: written by write_data
  int cases, q, folds;  // one repetition each
  bool skips;           // whether some candidate is known to be skipped
  std::string options = "";  // more options of both runs
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class BoundedSearch : public testing::TestWithParam<Case> {};

TEST_P(BoundedSearch, SameRunsAsTheExhaustiveSearch) {
  const Case& k = GetParam();
  const std::string dir = tool_run::make_dir();
  if (k.gen.empty()) {
    write_data(dir, k.cases, k.q, 50u + static_cast<unsigned>(k.q));
  } else {
    const std::string cmd = "'" NALVO_GEN_EXE "' --cases " + std::to_string(k.cases) +
                            " --outcomes " + std::to_string(k.q) + " --categories 10 --seed " +
                            std::to_string(60 + k.q) + " --reps 1 " + k.gen + " --out '" + dir +
                            "/' > /dev/null";
    ASSERT_EQ(tool_run::shell(cmd), 0) << k.what;
  }
  long skipped = 0;
  json bounded_counts;
  for (const char* threads : {"1", "7"}) {
    const std::string what = std::string(k.what) + ", " + threads + " thread(s)";
    const RunResult ex = run_tool(dir, threads, true, k.options);
    const RunResult bd = run_tool(dir, threads, false, k.options);
    ASSERT_EQ(ex.status, 0) << what << "\n" << ex.err;
    EXPECT_EQ(bd.status, ex.status) << what;
    EXPECT_EQ(bd.out, ex.out) << what;
    EXPECT_EQ(bd.err, ex.err) << what;
    EXPECT_EQ(bd.report, ex.report) << what;
    EXPECT_EQ(without_search(bd.model), without_search(ex.model)) << what;
    // Every candidate counted once: scored, or skipped; exhaustive skips none.
    const json& te = ex.model["search"]["trees"];
    const json& tb = bd.model["search"]["trees"];
    EXPECT_TRUE(ex.model["search"]["exhaustive"].get<bool>());
    EXPECT_FALSE(bd.model["search"]["exhaustive"].get<bool>());
    ASSERT_EQ(te.size(), 1u + static_cast<std::size_t>(k.folds)) << what;  // grown, folds
    ASSERT_EQ(tb.size(), te.size()) << what;
    for (std::size_t i = 0; i < te.size(); ++i) {
      EXPECT_EQ(te[i]["fits_skipped"].get<long>(), 0) << what;
      EXPECT_EQ(tb[i]["fits_scored"].get<long>() + tb[i]["fits_skipped"].get<long>(),
                te[i]["fits_scored"].get<long>()) << what << ", tree " << i;
      skipped += tb[i]["fits_skipped"].get<long>();
    }
    if (bounded_counts.is_null())
      bounded_counts = tb;
    else
      EXPECT_EQ(tb, bounded_counts) << what << ": the counts depend on the thread count";
  }
  // Sparse patterns leave daughters unguarded, and nothing is skipped there.
  if (k.skips) {
    EXPECT_GT(skipped, 0) << k.what;
  }
  tool_run::shell("rm -rf '" + dir + "'");
}

INSTANTIATE_TEST_SUITE_P(
    DataSets, BoundedSearch,
    testing::Values(
        Case{"one outcome", "--continuous 3 --ordinal 1 --nominal 1 --missing-rate 0.05 --depth 3 --folds 3", 1500, 1, 3, true},
        Case{"three outcomes", "--continuous 2 --ordinal 2 --nominal 2 --missing-rate 0.05 --depth 3 --folds 4", 2000, 3, 4, true},
        Case{"five outcomes", "--continuous 2 --ordinal 1 --nominal 1 --depth 2 --folds 3", 1200, 5, 3, false},
        Case{"eight outcomes, sparse patterns", "--continuous 2 --ordinal 1 --nominal 1 --missing-rate 0.05 --depth 2 --folds 2", 500, 8, 2, false},
        Case{"constant and rare outcomes", "", 2000, 4, 4, false},
        Case{"two outcomes, constant in regions", "", 1500, 2, 4, true},
        // The exact fit bounds every candidate, unguarded ones too.
        Case{"three outcomes, exact fit", "--continuous 2 --ordinal 2 --nominal 2 --missing-rate 0.05 --depth 3 --folds 4", 2000, 3, 4, true, "--fit exact"},
        Case{"constant and rare outcomes, exact fit", "", 2000, 4, 4, true, "--fit exact"}));
