// Prediction as a library call: the exact fit's pattern probabilities are a distribution whose
// marginals are the probabilities written, with a finite deviance for every pattern (constant
// outcomes and patterns off a boundary face by the smoothing rule); predict() on columns in
// memory gives what nalvo-predict writes; the table from columns refuses what a file reader
// refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pattern_node.h"
#include "predict/cases.h"
#include "predict/model.h"
#include "predict/predict.h"
#include "prediction/prediction.h"
#include "run/tool_run.h"

using namespace predict;

namespace {

// Outcome j is bit j of p, the layout in which pattern_node reads its patterns: p = 6 with q = 3
// gives {0, 1, 1}.
std::vector<signed char> bits_of(unsigned p, int q) {
  std::vector<signed char> y(static_cast<std::size_t>(q));
  for (int j = 0; j < q; j++) y[static_cast<std::size_t>(j)] = static_cast<signed char>(p >> j & 1u);
  return y;
}

}  // namespace

// Runs through all 2^q patterns, turns each deviance back into a probability and sums these in
// total and per outcome. The sums are held against exact_probabilities, so the two ways of reading
// one exact fit must agree.
TEST(Prediction, ExactPatternProbabilitiesAreADistributionWithTheWrittenMarginals) {
  struct Case {
    const char* what;
    int q;
    // Pairs of outcome bits and number of cases: {3, 10} is ten cases in which outcomes 0 and 1
    // are both 1 and any further outcome is 0.
    std::vector<std::pair<unsigned, long>> patterns;
    bool boundary;
  } cases[] = {
      {"interior, three outcomes", 3, {{0, 40}, {1, 20}, {2, 15}, {3, 10}, {4, 12}, {5, 6}, {6, 4}, {7, 9}}, false},
      {"loan data: outcome 2 almost only with outcome 1", 2, {{0, 2091}, {1, 241}, {3, 44}, {2, 4}}, false},
      {"outcome 2 only with outcome 1", 2, {{0, 200}, {1, 50}, {3, 30}}, true},
      {"never together", 2, {{0, 100}, {1, 50}, {2, 30}}, true},
      {"a constant outcome beside two varying", 3, {{4, 30}, {5, 40}, {6, 20}, {7, 10}}, false},
      {"every outcome constant", 2, {{0, 80}}, false},
  };
  for (const Case& c : cases) {
    const ModelNode node = pattern_node(c.q, c.patterns);
    // Checked first because the flag decides below whether the written probability of a kept
    // outcome must equal its observed rate.
    ASSERT_EQ(node.exact.boundary, c.boundary) << c.what;
    const std::vector<double> written = exact_probabilities(node, c.q);
    double total = 0;
    std::vector<double> marginal(static_cast<std::size_t>(c.q), 0.0);
    for (unsigned p = 0; p < (1u << c.q); p++) {
      const std::vector<signed char> y = bits_of(p, c.q);
      // The deviance of one case is minus the log of its pattern's probability, so exp(-d) gives
      // the probability back. Requiring d to be finite and positive keeps each probability
      // strictly between 0 and 1, also for patterns that no case shows.
      const double d = exact_case_deviance(node, y.data(), c.q);
      ASSERT_TRUE(std::isfinite(d) && d > 0) << c.what << " pattern " << p;
      total += std::exp(-d);
      for (int j = 0; j < c.q; j++)
        if (y[static_cast<std::size_t>(j)]) marginal[static_cast<std::size_t>(j)] += std::exp(-d);
    }
    EXPECT_NEAR(total, 1.0, 1e-12) << c.what;
    for (int j = 0; j < c.q; j++) {
      EXPECT_NEAR(marginal[static_cast<std::size_t>(j)], written[static_cast<std::size_t>(j)], 1e-12) << c.what << " outcome " << j;
      const double rate = static_cast<double>(node.ones[static_cast<std::size_t>(j)]) / static_cast<double>(node.cases);
      // Half a case is added to the ones and one case to the total, so a constant outcome never
      // gets exactly 0 or 1: no ones in 80 cases gives 0.5/81, about 0.0062, and 100 ones in 100
      // gives 100.5/101, about 0.995.
      const double smoothed = (static_cast<double>(node.ones[static_cast<std::size_t>(j)]) + 0.5) / (static_cast<double>(node.cases) + 1);
      // An outcome that varies on a boundary fit is held to neither figure: mixing in the smoothed
      // weight moves it off the rate. With 80 ones in 280 cases the shift is about 1.4e-6, far
      // above the 1e-9 allowed here.
      if (!node.kept[static_cast<std::size_t>(j)])
        EXPECT_DOUBLE_EQ(written[static_cast<std::size_t>(j)], smoothed) << c.what;
      else if (!c.boundary)
        EXPECT_NEAR(written[static_cast<std::size_t>(j)], rate, 1e-9) << c.what;
    }
  }
}

TEST(Prediction, OffTheFaceAPatternCostsTheSmoothedWeight) {
  // (0,1) never occurs: its probability is w = 0.5/(n+1) times the smoothed independent one.
  const ModelNode node = pattern_node(2, {{0, 200}, {1, 50}, {3, 30}});
  // 200 + 50 + 30 cases, so w = 0.5/281, about 0.0018.
  const double n = 280, w = 0.5 / (n + 1);
  // The first outcome is 1 in patterns 1 and 3, 50 + 30 = 80 cases, the second in pattern 3 alone,
  // 30 cases.
  const double s1 = (80 + 0.5) / (n + 1), s2 = (30 + 0.5) / (n + 1);
  const signed char y[] = {0, 1};
  // The fit itself gives this pattern nothing, so only the smoothed part is left: a probability of
  // about 0.000138, a deviance of about 8.89.
  EXPECT_NEAR(exact_case_deviance(node, y, 2), -std::log(w * (1 - s1) * s2), 1e-9);
  const signed char z[] = {1, 1};
  // A pattern that does occur keeps its observed share, 30/280, scaled by 1 - w, and gains its own
  // smoothed part.
  EXPECT_NEAR(exact_case_deviance(node, z, 2), -std::log((1 - w) * 30 / n + w * s1 * s2), 1e-9);
}

TEST(Prediction, TheLibraryCallOnColumnsGivesWhatThePredictorWrites) {
  const std::string dir = tool_run::make_dir();
  tool_run::write_file(dir + "/data.txt", tool_run::slurp(NALVO_EXAMPLES "/data.txt"));
  // The run has to succeed before anything is read, since it writes the infor.json that read_model
  // opens next.
  ASSERT_EQ(tool_run::run_in(dir, tool_run::slurp(NALVO_EXAMPLES "/answers.txt")).status, 0);
  const PredictModel model = read_model(dir + "/infor.json");
  const CaseTable from_file = read_data_file(dir + "/data.txt", model);
  // The same cases as columns in memory, missing entries flagged.
  std::vector<CaseColumn> columns;
  for (int k = 0; k < model.n_meas + model.n_out; k++) {
    if (model.column_codes[static_cast<std::size_t>(k)] == 0) continue;
    CaseColumn c;
    // k counts from 0 across covariates and then outcomes, while CaseColumn numbers columns from
    // 1.
    c.column = k + 1;
    const int e = model.covariate_of_column[static_cast<std::size_t>(k)], j = model.outcome_of_column[static_cast<std::size_t>(k)];
    for (long i = 0; i < from_file.n; i++) {
      // The table read from a file marks a missing covariate by the missing code and an unknown
      // outcome by a negative number.
      const bool missing = e >= 0 ? from_file.values[e][i] == from_file.missing_code : from_file.outcomes[j][i] < 0;
      // The value is pushed even when missing, so that values and flags stay equally long;
      // case_table refuses a column where they differ.
      c.values.push_back(e >= 0 ? from_file.values[e][i] : from_file.outcomes[j][i]);
      c.missing.push_back(missing);
    }
    columns.push_back(std::move(c));
  }
  const CaseTable cases = case_table(model, columns);
  // First no fit is named, which must lead to the exact one for this model, then the growing fit
  // by name.
  for (const std::optional<Fit> fit : {std::optional<Fit>(), std::optional<Fit>(Fit::kGrowing)}) {
    const std::string flag = fit ? " --fit growing" : "";
    ASSERT_EQ(tool_run::shell("cd '" + dir + "' && '" NALVO_PREDICT_EXE "'" + flag + " data.txt > p.csv 2> p.err"), 0);
    const Predictions r = predict::predict(model, cases, Choice{std::nullopt, Rule::kNone, fit});
    EXPECT_EQ(r.fit, fit.value_or(Fit::kExact));
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    write_predictions(out, model, cases, r);
    // Closing the stream brings text and size up to date, so they are read only afterwards; the
    // buffer is then the caller's to free.
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), tool_run::slurp(dir + "/p.csv")) << flag;
    std::free(text);
    EXPECT_EQ(summary_text(model, cases, r), tool_run::slurp(dir + "/p.err")) << flag;
    // The deviance column adds up to the summary's total.
    double sum = 0;
    // This needs the outcomes of every case: one unknown outcome makes its deviance NaN, and with
    // it the sum.
    for (double d : r.deviance) sum += d;
    EXPECT_NEAR(sum, r.summary.total, 1e-3 * sum) << flag;
  }
  tool_run::remove_dir(dir);
}

TEST(Prediction, ATableFromColumnsRefusesWhatAFileReaderRefuses) {
  const PredictModel model = read_model(std::string(NALVO_TEST_DATA) + "/predict/small.json");
  std::vector<CaseColumn> good;
  for (int k = 0; k < model.n_meas + model.n_out; k++)
    if (model.column_codes[static_cast<std::size_t>(k)] != 0) good.push_back(CaseColumn{k + 1, "", {0, 1}, {}});
  // The unaltered columns must pass, so that a refusal further down comes from the one thing
  // changed there.
  EXPECT_NO_THROW(case_table(model, good));
  auto refusal = [&](std::vector<CaseColumn> cols) {
    try {
      case_table(model, cols, "t");
    } catch (const PredictError& e) {
      return e.message;
    }
    return std::string("accepted");
  };
  // Outcome columns are stored counting from 1, covariate columns from 0, hence the + 1 on one
  // side only.
  const int outcome = model.outcome_column[0], covariate = model.covariates[0].column + 1;
  auto with = [&](int column, CaseColumn c) {
    std::vector<CaseColumn> cols = good;
    for (CaseColumn& g : cols)
      if (g.column == column) g = c;
    return cols;
  };
  std::vector<CaseColumn> without_covariate;
  for (const CaseColumn& c : good)
    if (c.column != covariate) without_covariate.push_back(c);
  std::vector<CaseColumn> twice = good;
  twice.push_back(good[0]);
  const std::string at = "column " + std::to_string(covariate);
  // Messages count cases from 1, so the bad second entry is reported as case 2.
  struct Case {
    std::vector<CaseColumn> cols;
    std::string message;
  } cases[] = {
      {with(outcome, CaseColumn{outcome, "", {0, 2}, {}}), "t, case 2, column " + std::to_string(outcome) + ": an outcome is 0 or 1"},
      {with(covariate, CaseColumn{covariate, "", {0, NAN}, {}}), "t, case 2, " + at + ": a value that is not finite (flag it missing)"},
      {with(covariate, CaseColumn{covariate, "", {0, 1, 2}, {}}), "t: " + at + ": 3 values where the first column has 2"},
      {with(covariate, CaseColumn{covariate, "", {0, 1}, {0}}), "t: " + at + ": 1 missing flags for 2 values"},
      {without_covariate, "t: " + at + ": a covariate of the run, needed to route the cases"},
      {twice, "t: column " + std::to_string(good[0].column) + ": given twice"},
      {{CaseColumn{0, "nosuch", {0, 1}, {}}}, "t: column \"nosuch\": the run had no column of that name"},
      {{CaseColumn{99, "", {0, 1}, {}}}, "t: column 99: the run's columns are 1 to " + std::to_string(model.n_meas + model.n_out)},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.cols), c.message);
  // Outcomes left out are unknown: probabilities, no deviance.
  std::vector<CaseColumn> no_outcomes;
  for (const CaseColumn& c : good)
    if (model.outcome_of_column[static_cast<std::size_t>(c.column - 1)] < 0) no_outcomes.push_back(c);
  const Predictions r = predict::predict(model, case_table(model, no_outcomes), Choice{});
  EXPECT_EQ(r.fit, Fit::kGrowing);  // a version-1 file has no exact fits
  EXPECT_TRUE(r.fit_defaulted);
  EXPECT_TRUE(std::isnan(r.deviance[0]) && std::isnan(r.deviance[1]));
  // Only cases with known outcomes count towards the summary, and here there are none.
  EXPECT_EQ(r.summary.total_cases, 0);
}
