// The model file reader: what it takes from a model file, the field it names for every kind
// of damaged or foreign file, and the check that a model file belongs to its report.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "view/model_file.h"
#include "view_test_util.h"

using view_test::fixture;
using view_test::slurp;

namespace {

// Feeds the model reader the fixture file, whole or with a piece of its text replaced, and checks
// either the Model that comes out or the message of the ViewError thrown. edited makes the altered
// text and fails the test if the search text is not in the fixture; refusal turns a parse into a
// string that can be compared. The later tests pair a Model with a Report through
// check_model_matches, first with changes made to the Model in memory, then with the files of two
// runs.
std::string edited(const std::string& from, const std::string& to) {
  std::string json = slurp(fixture("mixed_3reps.infor.json"));
  const std::size_t at = json.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) json.replace(at, from.size(), to);
  return json;
}

// Just ViewError becomes text here; another exception type escapes and fails the test. The label
// m.json is what the expected messages open with.
std::string refusal(const std::string& text) {
  try {
    parse_model(text, "m.json");
  } catch (const ViewError& e) {
    return e.message;
  }
  return "(accepted)";
}

}  // namespace

TEST(ViewModelFile, ReadsNodesColumnsPruningAndCrossValidation) {
  const Model m = read_model(fixture("mixed_3reps.infor.json"));
  EXPECT_EQ(m.n_out, 3);
  // Fatal on failure, since the lines below index into nodes and would read past the end of a
  // shorter list.
  ASSERT_EQ(m.nodes.size(), 11u);
  EXPECT_EQ(m.nodes[3].cases, 180);
  EXPECT_EQ(m.nodes[3].left, 7);
  // A daughter number of 0 marks a terminal node. The root is node 0 and nobody's daughter, so the
  // value is free for this.
  EXPECT_EQ(m.nodes[4].left, 0);
  EXPECT_FALSE(m.nodes[4].has_split);
  EXPECT_EQ(m.nodes[3].rates, (FloatVec{0.25f, 0.2f, 0.4f}));
  EXPECT_TRUE(m.nodes[3].has_association);
  // The expected value is the float 0.2f, about 0.200000003 when widened. The double 0.2 is some
  // 3e-9 away, far more than this comparison tolerates.
  EXPECT_DOUBLE_EQ(m.nodes[3].association, 0.2f);
  EXPECT_EQ(m.nodes[0].split.missing_goes, -1);
  EXPECT_TRUE(m.nodes[2].split.nominal);
  EXPECT_EQ(m.nodes[2].split.left_categories, (std::vector<int>{0, 2}));
  EXPECT_EQ(m.outcome_column, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(m.column_names.size(), 6u);
  EXPECT_FALSE(m.any_name());
  // One count per threshold, from the full tree's 5 down to the root alone. best_min and best_1se
  // below number the thresholds from 1, so their 3 means the third entry here, the subtree with 3
  // terminal nodes.
  EXPECT_EQ(m.terminal_count, (std::vector<int>{5, 4, 3, 1}));
  EXPECT_EQ(m.repetitions, 3);
  EXPECT_EQ(m.se, (std::vector<double>{4.0, 3.5, 3.0, 5.0}));
  EXPECT_EQ(m.best_min, 3);
  EXPECT_EQ(m.best_1se, 3);

  const Model named = parse_model(edited("\"column\": 1, \"role\": \"covariate\", \"kind\": \"continuous\", \"covariate\": 0, \"name\": null",
                                         "\"column\": 1, \"role\": \"covariate\", \"kind\": \"continuous\", \"covariate\": 0, \"name\": \"age\""),
                                  "m.json");
  EXPECT_TRUE(named.any_name());
  EXPECT_EQ(named.column_names[0], "age");
  EXPECT_EQ(named.column_names[1], "");
  // Null values where the format allows them: a deviance that is not finite, no association.
  const Model nulls = parse_model(edited("\"deviance\": 210.125", "\"deviance\": null"), "m.json");
  // NaN compares unequal even to itself, so isnan is needed in place of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(nulls.nodes[4].deviance));
}

TEST(ViewModelFile, RefusesDamagedAndForeignFilesNamingTheField) {
  // Byte positions count from 1. "nalvo" starts like null and fails at its second byte; a text cut
  // to 2000 bytes fails at 2001, one past its end. The endless string has 7 bytes before its
  // 3145728 letters, hence 3145736. For alpha, 1e400 is too large even for a double, while 1e39
  // fits a double but not a float, which ends near 3.4e38.
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"not JSON", "nalvo", "m.json: byte 2: not a model file: parse error at line 1, column 2"},
      {"zeros", std::string(8, '\0'), "m.json: byte 1: not a model file (it does not start as JSON does)"},
      {"array", "[1, 2]", "m.json: the top level: not a model file (the document is not an object)"},
      {"other format", edited("nalvo-model", "other"), "m.json: format.name: not a model file"},
      {"newer", edited("\"version\": 1}", "\"version\": 7}"), "m.json: format.version: version 7; this program reads versions 1 to 2"},
      {"cases missing", edited("\"cases\": 180, ", ""), "m.json: nodes[3].cases: missing"},
      {"cases negative", edited("\"cases\": 180", "\"cases\": -1"), "m.json: nodes[3].cases: -1 is outside"},
      {"cases real", edited("\"cases\": 180", "\"cases\": 1.5"), "m.json: nodes[3].cases: expected a whole number"},
      {"nodes out of order", edited("\"node\": 3,", "\"node\": 4,"), "m.json: nodes[3].node: node 3 is expected here"},
      {"rates short", edited("\"rates\": [0.25, 0.200000003, 0.400000006]", "\"rates\": [0.25, 0.200000003]"),
       "m.json: nodes[3].rates: expected 3 entries, found 2"},
      {"rate text", edited("\"rates\": [0.25, 0.200000003, 0.400000006]", "\"rates\": [0.25, \"x\", 0.400000006]"),
       "m.json: nodes[3].rates[1]: expected a number"},
      {"split kind", edited("\"kind\": \"ordered\", \"cut\": 12.57", "\"kind\": \"oblique\", \"cut\": 12.57"),
       "m.json: nodes[1].split.kind: expected \"ordered\" or \"nominal\""},
      {"outcome twice", edited("\"outcome\": 2,", "\"outcome\": 1,"), "m.json: columns[5].outcome: outcome 2 is expected here"},
      {"best out of range", edited("\"best_1se\": 3", "\"best_1se\": 9"), "m.json: cross_validation.best_1se: 9 is outside 1 to 4"},
      {"cut short", slurp(fixture("mixed_3reps.infor.json")).substr(0, 2000), "m.json: byte 2001: not a model file: "},
      {"binary", std::string("{\"format\"\0", 10), "m.json: byte 10: not a model file: "},
      {"deep", "{\"a\": " + std::string(100, '['), [] {
         std::string at = "m.json: a";
         // With the outer object as level 1, the array under "a" is level 2, and each [0] goes one
         // deeper. The 63 steps thus name level 65, well before the 100 brackets of the input end.
         for (int i = 0; i < 63; i++) at += "[0]";
         return at + ": nested deeper than a model file ever is";
       }()},
      {"endless string", "{\"a\": \"" + std::string(3 << 20, 'x'), "m.json: byte 3145736: not a model file: "},
      {"overflow", edited("\"alpha\": 1.25", "\"alpha\": 1e400"), "m.json: pruning[1].alpha: a number beyond the range of any real"},
      {"float overflow", edited("\"alpha\": 1.25", "\"alpha\": 1e39"), "m.json: pruning[1].alpha: 1e+39 is beyond single precision"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text).rfind(c.message, 0), 0u) << c.what << ": " << refusal(c.text);
}

TEST(ViewModelFile, BelongsToItsReportOnly) {
  const Report r = read_report(fixture("mixed_3reps.infor"));
  const Model good = read_model(fixture("mixed_3reps.infor.json"));
  EXPECT_NO_THROW(check_model_matches(good, r));
  struct Case {
    const char* what;
    // An empty message in this table means that the edited model must still be accepted.
    // 133.00000762939453 lies half a single-precision step from 133, so it counts as the same
    // deviance although six decimals would print it as 133.000008; 133.001 is many steps away and
    // is refused.
    std::function<void(Model&)> edit;
    std::string message;
  } cases[] = {
      {"cases", [](Model& m) { m.nodes[10].cases = 66; }, "node 10 has 65 cases in the report and 66 in"},
      {"deviance", [](Model& m) { m.nodes[10].deviance = 133.001f; }, "node 10 has deviance 133.000000 in the report and 133.001"},
      {"float rounding is the same deviance", [](Model& m) { m.nodes[10].deviance = 133.00000762939453; }, ""},
      {"daughters", [](Model& m) { m.nodes[6].left = 0; m.nodes[6].has_split = false; }, "node 6 has other daughters"},
      {"subtree sizes", [](Model& m) { m.terminal_count[1] = 5; }, "the subtree at threshold 2 has 4 terminal nodes in the report and 5"},
      {"thresholds", [](Model& m) { m.terminal_count.pop_back(); }, "the report lists 4 thresholds and the model file 3"},
      {"repetitions", [](Model& m) { m.rows.pop_back(); }, "the report has 3 cross-validation rows and the model file 2"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that edits do not add up and a refusal can come from this
    // case's edit alone.
    Model m = good;
    c.edit(m);
    std::string got = "(accepted)";
    try {
      check_model_matches(m, r);
    } catch (const ViewError& e) {
      got = e.message;
    }
    if (c.message.empty()) {
      EXPECT_EQ(got, "(accepted)") << c.what;
      continue;
    }
    // The message must name both files, the model file first, before it gives the first
    // difference.
    EXPECT_EQ(got.rfind(good.file + " does not belong to " + r.file + ": " + c.message, 0), 0u) << c.what << ": " << got;
  }
}

// Model files written by real runs (one with a node whose fit dropped every outcome) pair with
// their own reports and with no other.
TEST(ViewModelFile, RealRunsPairWithTheirOwnReportOnly) {
  const char* runs[] = {"run_600.infor", "run_dropped.infor"};
  for (const char* run : runs) {
    const Report r = read_report(fixture(run));
    const Model m = read_model(fixture(std::string(run) + ".json"));
    EXPECT_NO_THROW(check_model_matches(m, r)) << run;
    // The repetitions stated in the model file must equal the number of cross-validation rows read
    // from the report.
    EXPECT_EQ(m.repetitions, static_cast<int>(r.cv.size()));
    for (std::size_t t = 0; t < m.nodes.size(); t++)
      for (double rate : m.nodes[t].rates) EXPECT_TRUE(rate >= 0 && rate <= 1) << run << " node " << t;
  }
  const Model dropped = read_model(fixture("run_dropped.infor.json"));
  int unfitted = 0;
  // Adds 1 for each node without an association. Such nodes must load and pair like others, as the
  // loop above has shown for this same file.
  for (const ModelNode& n : dropped.nodes) unfitted += !n.has_association;
  EXPECT_EQ(unfitted, 1);
  try {
    check_model_matches(dropped, read_report(fixture("run_600.infor")));
    // Reached when nothing was thrown. ADD_FAILURE records the failure without throwing, so the
    // handler below does not see it.
    ADD_FAILURE() << "a model file of another run was accepted";
  } catch (const ViewError& e) {
    EXPECT_NE(e.message.find("does not belong to"), std::string::npos) << e.message;
  }
}
