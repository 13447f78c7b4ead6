// nalvo-predict against complete runs of nalvo. The learning data dropped down the grown tree
// fill every node with the tree table's number of cases and take the node's probabilities; and
// each fold's test cases, dropped down that fold's tree, give the run's test-sample deviance.
// A fold's tree is rebuilt by a run on that fold's learning cases in the order the fold takes
// them (the permutation depends only on the seed and the number of cases); the cases no fold
// tests hold every extreme value and a missing entry of every covariate, so that the fold's
// run prepares its covariates exactly as the complete run does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#if __has_include("modelfile/model_write.h")

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "predict/predict.h"
#include "predict/predict_fixture.h"
#include "prune/random.h"

namespace {

using namespace predict;

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kCases = 1509, kFolds = 10, kSeed = 13;

// Prediction refusals as test failures with their line.
#define NO_REFUSAL(statement)                                  \
  try {                                                        \
    statement;                                                 \
  } catch (const PredictError& e) {                            \
    FAIL() << e.message;                                       \
  }

// Columns: y0, x (continuous), o (ordinal 1..5), k (nominal 0..3), an ignored column, y1, y2.
// Missing entries behave like the highest x, so a cut on x's companion pays; y1 follows the
// categories, the missing one included; y2 is 1 only in category 0, so the side of a split on
// k without category 0 drops it.
std::vector<std::string> make_rows(const IntVec& perm) {
  std::mt19937 gen(29);
  auto u = [&] { return static_cast<double>(gen()) / 4294967296.0; };
  std::vector<std::string> rows(kCases);
  const int never_tested_from = kFolds * (kCases / kFolds);
  for (int pos = 0; pos < kCases; pos++) {
    const int a = perm[pos];
    // Two decimals, as written, so that the outcomes follow the values the run reads.
    double x = static_cast<double>(1 + static_cast<int>(gen() % 998)) / 100.0;
    int o = 1 + static_cast<int>(gen() % 5);
    int k = static_cast<int>(gen() % 4);
    bool x_missing = u() < 0.12, o_missing = u() < 0.08, k_missing = u() < 0.10;
    if (pos >= never_tested_from) {
      const int which = pos - never_tested_from;
      x_missing = which == 2;
      o_missing = which == 2;
      k_missing = which == 1;
      if (which == 0) x = 0.0, o = 1, k = 3;
      if (which == 1) x = 9.99, o = 5;
      if (which == 2) k = 0;
    }
    const double xe = x_missing ? 9.5 : x;
    const int y0 = u() < (xe > 5 ? 0.8 : 0.15);
    const int y1 = u() < (k_missing || k == 1 || k == 3 ? 0.75 : 0.2);
    const int y2 = !k_missing && k == 0 && u() < 0.9;
    char buf[96];
    char xs[16];
    std::snprintf(xs, sizeof xs, "%.2f", x);
    std::snprintf(buf, sizeof buf, "%d %s %s %s %d %d %d\n", y0, x_missing ? "-9" : xs,
                  o_missing ? "-9" : std::to_string(o).c_str(), k_missing ? "-9" : std::to_string(k).c_str(),
                  static_cast<int>(gen() % 100), y1, y2);
    rows[a] = buf;
  }
  return rows;
}

void write_data(const fs::path& p, const std::vector<const std::string*>& rows) {
  std::ofstream out(p, std::ios::binary);
  out << rows.size() << " 4 3\n-1 1 2 3 0 -1 -1\n";
  for (const std::string* r : rows) out << *r;
}

int run_nalvo(const fs::path& dir, int folds, int reps) {
  std::ofstream(dir / "answers.txt") << "data.txt\n1\n-9\n" << folds << "\n" << reps << "\n";
  const std::string cmd = "cd '" + dir.string() + "' && '" NALVO_EXE "' < answers.txt > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct Runs {
  ScratchDir dir;
  IntVec perm;
  std::vector<std::string> rows;
  Runs() {
    int seed = kSeed;
    RanState rs;
    perm = ran2(seed, kCases, rs);
    rows = make_rows(perm);
    std::vector<const std::string*> all;
    for (const std::string& r : rows) all.push_back(&r);
    fs::create_directories(dir.path / "full");
    write_data(dir.path / "full" / "data.txt", all);
  }
};

struct Features {
  bool companion_split = false, nominal_missing = false, dropped = false;
};

// Runs nalvo on dir/data.txt (answers in dir), then drops the same data down the grown tree and,
// through the program, down the subtree at threshold 1.
Features check_learning_data(const fs::path& dir, const std::string& answers) {
  Features f;
  std::ofstream(dir / "answers.txt") << answers;
  const std::string run = "cd '" + dir.string() + "' && '" NALVO_EXE "' < answers.txt > stdout.txt 2> stderr.txt";
  EXPECT_EQ(std::system(run.c_str()), 0) << read_text(dir / "stderr.txt");
  PredictModel model;
  CaseTable cases;
  try {
    model = read_model((dir / "infor.json").string());
    cases = read_data_file((dir / "data.txt").string(), model);
  } catch (const PredictError& e) {
    ADD_FAILURE() << e.message;
    return f;
  }
  // One code per data-file column, as the data file has them.
  const std::string data = read_text(dir / "data.txt");
  std::istringstream head(data.substr(0, data.find('\n', data.find('\n') + 1)));
  long n_obs = 0, n_meas = 0, n_out = 0;
  head >> n_obs >> n_meas >> n_out;
  IntVec codes(static_cast<std::size_t>(n_meas + n_out));
  for (int& c : codes) head >> c;
  EXPECT_EQ(model.column_codes, codes);
  for (const ModelNode& n : model.nodes) {
    if (n.left != 0 && model.covariates[n.split.covariate].companion) f.companion_split = true;
    if (n.left != 0 && n.split.nominal && model.covariates[n.split.covariate].has_missing_value) f.nominal_missing = true;
    if (n.m < model.n_out) f.dropped = true;
  }
  PredictModel grown = model;
  grown.has_cv = false;
  const Prediction p = predict_cases(model, cases, choose_subtree(grown, std::nullopt, Rule::kNone));
  EXPECT_EQ(p.n_stopped, 0);
  for (std::size_t t = 0; t < model.nodes.size(); t++) EXPECT_EQ(p.reached[t], model.nodes[t].cases) << "node " << t;
  // A terminal node's deviance over its own learning cases is minus its maximised log-likelihood,
  // the tree table's figure, up to the rounding of two ways of summing it.
  const json doc = json::parse(read_text(dir / "infor.json"));
  const DevianceSummary d = summarise_deviance(model, cases, p);
  for (std::size_t t = 0; t < model.nodes.size(); t++) {
    if (model.nodes[t].left != 0 || doc["nodes"][t]["fit"]["normaliser"].is_null()) continue;
    const double want = doc["nodes"][t]["deviance"].get<double>();
    EXPECT_NEAR(d.deviance[t], want, 1e-5 * want + 1e-3) << "node " << t;
  }

  // With --fit growing the program's rows carry the model file's growing-fit probabilities of
  // the case's node, as written.
  const std::string cmd =
      "cd '" + dir.string() + "' && '" NALVO_PREDICT_EXE "' --fit growing --threshold 1 --out pred.csv data.txt 2> predict.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_text(dir / "predict.txt");
  const Prediction p1 = predict_cases(model, cases, choose_subtree(model, 1, Rule::kNone));
  const int q = model.n_out;
  std::ifstream csv(dir / "pred.csv");
  std::string line;
  std::getline(csv, line);
  long row = 0;
  while (std::getline(csv, line) && row < cases.n) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t c; (c = line.find(',', at)) != std::string::npos; at = c + 1) fields.push_back(line.substr(at, c - at));
    fields.push_back(line.substr(at));
    if (fields.size() != static_cast<std::size_t>(q) + 4) {
      ADD_FAILURE() << "row " << row + 1 << ": " << line;
      return f;
    }
    const int node = std::stoi(fields[1]);
    EXPECT_EQ(node, p1.node[row]);
    for (int j = 0; j < q; j++)
      EXPECT_EQ(std::strtof(fields[3 + j].c_str(), nullptr), doc["nodes"][node]["probabilities"][j].get<float>())
          << "case " << row + 1;
    row++;
  }
  EXPECT_EQ(row, cases.n);
  return f;
}

TEST(PredictAgainstRun, LearningDataFillTheGrownTree) {
  Runs r;
  const Features mine = check_learning_data(r.dir.path / "full", "data.txt\n1\n-9\n10\n1\n");
  // A generated data set of another shape: four outcomes, two nominal covariates of six
  // categories, 5% missing entries everywhere.
  const fs::path gen = r.dir.path / "gen";
  const std::string cmd = "'" NALVO_GEN_EXE "' --cases 4000 --outcomes 4 --nominal 2 --categories 6 --missing-rate 0.05"
                          " --depth 3 --seed 17 --folds 5 --reps 1 --out '" + gen.string() + "/' > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Features other = check_learning_data(gen, read_text(gen / "answers.txt"));
  // The built run has what the test is about; the generated one is a second shape.
  EXPECT_TRUE(mine.companion_split);
  EXPECT_TRUE(mine.nominal_missing);
  EXPECT_TRUE(mine.dropped);
  EXPECT_TRUE(other.companion_split || other.nominal_missing);
}

// Values so large (timestamps, identifiers) that min - 1 == min in single precision: the run sends
// missing entries to the next float beyond, and the model file must say where they went.
TEST(PredictAgainstRun, MissingEntriesOfLargeValuesGoWhereTheRunSentThem) {
  ScratchDir dir;
  std::mt19937 gen(41);
  auto u = [&] { return static_cast<double>(gen()) / 4294967296.0; };
  {
    std::ofstream out(dir.path / "data.txt", std::ios::binary);
    out << "600 1 2\n1 -1 -1\n";
    for (int i = 0; i < 600; i++) {
      const double v = u();
      const int kind = v < 0.3 ? 0 : v < 0.65 ? 1 : 2;  // missing, 1.7e9, 1.8e9
      const double p0 = kind == 0 ? 0.9 : kind == 1 ? 0.5 : 0.1;
      const double p1 = kind == 0 ? 0.2 : kind == 1 ? 0.8 : 0.3;
      out << (kind == 0 ? "-9" : kind == 1 ? "1700000000" : "1800000000") << " " << (u() < p0) << " " << (u() < p1) << "\n";
    }
  }
  check_learning_data(dir.path, "data.txt\n1\n-9\n5\n1\n");
  const PredictModel model = read_model((dir.path / "infor.json").string());
  ASSERT_EQ(model.covariates.size(), 2u);
  EXPECT_LT(model.covariates[0].missing_value, model.covariates[0].min);
  EXPECT_GT(model.covariates[1].missing_value, model.covariates[1].max);
  int splits = 0;
  for (const ModelNode& n : model.nodes) splits += n.has_split;
  EXPECT_GT(splits, 1);

  // Every rule of the text output holds for some case: an interval of the covariate that is not
  // empty, or a missing entry that every condition admits.
  const std::string cmd = "cd '" + dir.path.string() + "' && '" NALVO_VIEW_EXE "' --text --threshold 1 > rules.txt 2> view.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(dir.path / "view.txt");
  std::istringstream rules(read_text(dir.path / "rules.txt"));
  int checked = 0;
  for (std::string line; std::getline(rules, line);) {
    if (line.rfind("node ", 0) != 0 || line.find("var 1") == std::string::npos) continue;
    double low = -INFINITY, high = INFINITY;
    bool missing = true;
    std::vector<std::string> parts;
    std::string rest = line.substr(line.find(':') + 1);
    for (std::size_t at; (at = rest.find(" and ")) != std::string::npos; rest = rest.substr(at + 5)) parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    for (const std::string& part : parts) {
      const bool or_missing = part.find("or missing") != std::string::npos;
      const std::size_t le = part.find("<= "), gt = part.find("> ");
      if (le != std::string::npos) high = std::min(high, std::atof(part.c_str() + le + 3));
      if (gt != std::string::npos) low = std::max(low, std::atof(part.c_str() + gt + 2));
      if (le != std::string::npos || gt != std::string::npos) missing = missing && or_missing;
    }
    EXPECT_TRUE(low < high || missing) << line;
    checked++;
  }
  EXPECT_GT(checked, 0) << read_text(dir.path / "rules.txt");
}

TEST(PredictAgainstRun, FoldTestCasesGiveTheRunsDeviance) {
  Runs r;
  const fs::path full = r.dir.path / "full";
  ASSERT_EQ(run_nalvo(full, kFolds, 1), 0) << read_text(full / "stderr.txt");
  const json doc = json::parse(read_text(full / "infor.json"));
  const float row0 = doc["cross_validation"]["rows"][0][0].get<float>();

  const int c = kCases / kFolds;
  float D = 0;
  for (int fold = 0; fold < kFolds; fold++) {
    std::vector<const std::string*> learn, test;
    for (int k = 0; k < kCases; k++) {
      const std::string* row = &r.rows[r.perm[k]];
      (k >= c * fold && k < c * (fold + 1) ? test : learn).push_back(row);
    }
    const fs::path dir = r.dir.path / ("fold" + std::to_string(fold));
    fs::create_directories(dir);
    write_data(dir / "data.txt", learn);
    write_data(dir / "test.txt", test);
    ASSERT_EQ(run_nalvo(dir, kFolds, 0), 0) << read_text(dir / "stderr.txt");
    PredictModel model;
    NO_REFUSAL(model = read_model((dir / "infor.json").string()));
    CaseTable cases;
    NO_REFUSAL(cases = read_data_file((dir / "test.txt").string(), model));
    const Subtree grown = choose_subtree(model, std::nullopt, Rule::kNone);
    ASSERT_EQ(grown.threshold, 0);
    const Prediction p = predict_cases(model, cases, grown);
    ASSERT_EQ(p.n_stopped, 0);
    const DevianceSummary d = summarise_deviance(model, cases, p);
    // The run adds, fold after fold, the terms of the nodes holding two test cases or more.
    for (std::size_t t = 0; t < model.nodes.size(); t++)
      if (d.known[t] >= 2) D = D + d.deviance[t];
  }
  EXPECT_EQ(D, row0);
}

}  // namespace

#endif
