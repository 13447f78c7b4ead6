// Routing, the chosen subtree and the deviance on the small fixture, whose cases take every
// path: a missing continuous entry sent right by the companion's cut, a value equal to the cut,
// the missing category, a truncated category, a category the run never had, a dropped outcome
// that is 1 in a new case, unknown outcomes.
#include "predict/predict.h"

#include <gtest/gtest.h>

#include <cmath>

#include "predict/predict_fixture.h"

namespace {

using namespace predict;

struct Fixture {
  PredictModel model = read_model(fixture_path("small.json"));
  CaseTable cases = read_data_file(fixture_path("small.txt"), model);
};

TEST(Predict, RoutesAsTheRun) {
  Fixture f;
  struct Row {
    int threshold;
    std::vector<int> node;
    std::vector<long> reached;
  };
  const std::vector<Row> rows = {
      // Grown tree: case 6 has category 7 of a covariate with categories 0..3 and stops at node 1.
      {1, {3, 2, 3, 4, 4, 1, 2, 4, 4}, {9, 7, 2, 2, 4}},
      {2, {1, 2, 1, 1, 1, 1, 2, 1, 1}, {9, 7, 2, 0, 0}},
      {3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    const Subtree s = choose_subtree(f.model, r.threshold, Rule::kNone);
    const Prediction p = predict_cases(f.model, f.cases, s);
    EXPECT_EQ(p.node, r.node) << "threshold " << r.threshold;
    EXPECT_EQ(p.reached, r.reached) << "threshold " << r.threshold;
    EXPECT_EQ(p.n_stopped, r.threshold == 1 ? 1 : 0);
  }
}

TEST(Predict, ChoosesTheSubtree) {
  Fixture f;
  EXPECT_EQ(choose_subtree(f.model, std::nullopt, Rule::kNone).threshold, 2);
  EXPECT_EQ(choose_subtree(f.model, std::nullopt, Rule::kMin).threshold, 2);
  EXPECT_EQ(choose_subtree(f.model, std::nullopt, Rule::kOneSe).threshold, 3);
  EXPECT_THROW(choose_subtree(f.model, 4, Rule::kNone), PredictError);
  // A choice the run could not make.
  f.model.best_1se = 0;
  EXPECT_THROW(choose_subtree(f.model, std::nullopt, Rule::kOneSe), PredictError);
  EXPECT_EQ(choose_subtree(f.model, std::nullopt, Rule::kNone).threshold, 2);
  // Without cross-validation rows: the grown tree, and no rule to choose by.
  f.model.has_cv = false;
  const Subtree grown = choose_subtree(f.model, std::nullopt, Rule::kNone);
  EXPECT_EQ(grown.threshold, 0);
  EXPECT_EQ(grown.terminal, (std::vector<char>{0, 0, 1, 1, 1}));
  EXPECT_THROW(choose_subtree(f.model, std::nullopt, Rule::kOneSe), PredictError);
}

// Each case's term by hand from the fixture's parameters; node 4 dropped outcome 1, so the
// term of its cases is log A - y0 * theta0 whatever outcome 1 is, log 2 of it from A.
TEST(Predict, DevianceTerms) {
  Fixture f;
  const Prediction p = predict_cases(f.model, f.cases, choose_subtree(f.model, 1, Rule::kNone));
  auto term = [&](int t, int y0, int y1) {
    const ModelNode& n = f.model.nodes[t];
    double d = std::log(static_cast<double>(n.norm)) - y0 * static_cast<double>(n.theta[0]);
    if (n.m == 2) d -= y1 * static_cast<double>(n.theta[1]) + y0 * y1 * static_cast<double>(n.theta[2]);
    return d;
  };
  const signed char y01[] = {0, 1}, y10[] = {1, 0}, y11[] = {1, 1};
  EXPECT_DOUBLE_EQ(case_deviance(f.model.nodes[4], y01, 2), term(4, 0, 1));
  EXPECT_DOUBLE_EQ(case_deviance(f.model.nodes[4], y11, 2), case_deviance(f.model.nodes[4], y10, 2));
  EXPECT_DOUBLE_EQ(case_deviance(f.model.nodes[3], y11, 2), term(3, 1, 1));

  const DevianceSummary d = summarise_deviance(f.model, f.cases, p);
  // Case 5 has unknown outcomes; the others count.
  EXPECT_EQ(d.total_cases, 8);
  EXPECT_EQ(d.known, (std::vector<long>{0, 1, 2, 2, 3}));
  // Node 3 holds cases 1 (1,1) and 3 (1,0): the record's terms, each step rounded to float.
  const ModelNode& n3 = f.model.nodes[3];
  float d3 = static_cast<float>(2 * n3.log_norm);
  d3 = static_cast<float>(d3 - 2.0 * n3.theta[0]);
  d3 = static_cast<float>(d3 - 1.0 * n3.theta[1]);
  d3 = static_cast<float>(d3 - 1.0 * n3.theta[2]);
  EXPECT_EQ(d.deviance[3], d3);
  // A node holding a single case: that case's own term.
  EXPECT_EQ(d.deviance[1], static_cast<float>(term(1, 1, 1)));
  float total = 0;
  for (int t = 0; t < 5; t++)
    if (d.known[t] > 0) total = total + d.deviance[t];
  EXPECT_EQ(d.total, total);
  EXPECT_NEAR(d.deviance[4], term(4, 0, 1) + term(4, 1, 0) + term(4, 1, 1), 1e-5);
}

TEST(Predict, RefusesANegativeNominalValue) {
  Fixture f;
  f.cases.values[1][2] = -1;
  try {
    predict_cases(f.model, f.cases, choose_subtree(f.model, 1, Rule::kNone));
    ADD_FAILURE() << "accepted";
  } catch (const PredictError& e) {
    EXPECT_EQ(e.message, "data file \"" + fixture_path("small.txt") + "\", case 3, column 3: a negative value in a nominal column");
  }
}

// An ordered covariate without missing entries in the learning data has no value for one: the
// case stops where the question is asked.
TEST(Predict, MissingEntryWithoutARecodedValue) {
  Fixture f;
  f.model.covariates[2].has_missing_value = false;
  const Prediction p = predict_cases(f.model, f.cases, choose_subtree(f.model, 1, Rule::kNone));
  EXPECT_EQ(p.node[1], 0);
  EXPECT_EQ(p.stopped[1], 1);
}

}  // namespace
