// Reading the model file: the fixture's fields land where prediction needs them, and every
// kind of broken file is refused with a line naming the field.
#include "predict/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "predict/predict_fixture.h"

namespace {

using namespace predict;

using nlohmann::json;

// Pins values that later steps index by position. Two covariates are read from the data and the
// third is a companion derived from covariate 0, which is why n_read is 2 while the list holds 3.
TEST(PredictModel, ReadsTheFixture) {
  const PredictModel m = read_model(fixture_path("small.json"));
  EXPECT_EQ(m.n_out, 2);
  EXPECT_EQ(m.n_read, 2);
  ASSERT_EQ(m.covariates.size(), 3u);
  EXPECT_TRUE(m.covariates[2].companion);
  EXPECT_EQ(m.covariates[2].source, 0);
  EXPECT_EQ(m.covariates[2].missing_value, 21.0f);
  EXPECT_EQ(m.covariates[1].categories, 4);
  ASSERT_EQ(m.nodes.size(), 5u);
  EXPECT_EQ(m.nodes[0].split.cut, 10.5f);
  // Indexed by category, with 1 for the left daughter and 2 for the right: categories 0 and 2 go
  // left, 1 and 3 go right.
  EXPECT_EQ(m.nodes[1].split.side, (std::vector<signed char>{1, 2, 1, 2}));
  // Node 4 dropped outcome 1: one main effect, then the association.
  EXPECT_EQ(m.nodes[4].m, 1);
  // The main effect is the log odds of the node's rate 0.25: ln(0.25 / 0.75) = -1.0986.
  EXPECT_EQ(m.nodes[4].theta, (FloatVec{-1.09861231f, 0.0f}));
  // The kept outcome gives 1 + exp(-1.0986) = 1.3333 and the dropped one a factor 2, so 2.6667.
  // Its logarithm, 0.98083, is the deviance of a case in this node with no ones among the kept
  // outcomes.
  EXPECT_EQ(m.nodes[4].norm, 2.66666675f);
  // Thresholds count from 1 but the vector from 0, so pruning[1] is threshold 2.
  EXPECT_EQ(m.pruning[1].terminals, (IntVec{1, 2}));
  EXPECT_TRUE(m.has_cv);
  EXPECT_EQ(m.best_min, 2);
  EXPECT_EQ(m.best_1se, 3);
}

// Where the fit wrote no normaliser, the deviance is scored with the model as it stands (every
// outcome dropped: a factor 2 per outcome).
TEST(PredictModel, NormaliserTheFitDidNotWrite) {
  json doc = json::parse(read_text(fixture_path("small.json")));
  doc["nodes"][4]["fit"]["normaliser"] = nullptr;
  PredictModel m = parse_model(doc.dump(), "m");
  // The value is now computed from theta instead of read, hence a tolerance where the fixture test
  // compares exactly.
  EXPECT_NEAR(m.nodes[4].norm, 2.66666675f, 1e-6);
  // From here the edits belong together: the reader checks rates against counts, the kept flags,
  // and the probabilities of dropped outcomes, so changing one field alone would be refused. With
  // no ones at all, both outcomes are dropped, and 2 x 2 = 4.
  doc["nodes"][4]["counts"]["ones"] = {0, 0};
  doc["nodes"][4]["fit"]["kept"] = {false, false};
  doc["nodes"][4]["fit"]["main_effects"] = {nullptr, nullptr};
  doc["nodes"][4]["fit"]["association"] = nullptr;
  doc["nodes"][4]["probabilities"] = {0, 0};
  doc["nodes"][4]["rates"] = {0, 0};
  m = parse_model(doc.dump(), "m");
  EXPECT_EQ(m.nodes[4].m, 0);
  EXPECT_EQ(m.nodes[4].norm, 4.0f);
}

// Where no test case was scored at the threshold of the smallest mean, the run makes no
// one-standard-error choice.
TEST(PredictModel, NoOneSeChoice) {
  json doc = json::parse(read_text(fixture_path("small.json")));
  doc["cross_validation"]["best_1se"] = nullptr;
  const PredictModel m = parse_model(doc.dump(), "m");
  EXPECT_TRUE(m.has_cv);
  EXPECT_EQ(m.best_min, 2);
  // 0 stands for no choice and cannot be mistaken for a threshold, since those start at 1.
  EXPECT_EQ(m.best_1se, 0);
}

// edit damages a copy of the good document in place; message needs to appear somewhere in the
// refusal, not at its start.
struct Broken {
  const char* what;
  std::function<void(json&)> edit;
  const char* message;  // a part of the refusal
};

TEST(PredictModel, RefusesBrokenFiles) {
  const std::vector<Broken> cases = {
      {"another format", [](json& d) { d["format"]["name"] = "other"; }, "not a model file"},
      {"another version", [](json& d) { d["format"]["version"] = 3; }, "format.version: version 3; this program reads versions 1 to 2"},
      {"codes and n_out", [](json& d) { d["run"]["n_out"] = 3; }, "run.column_codes: 2 outcome codes for n_out 3"},
      {"n_meas", [](json& d) { d["run"]["n_meas"] = 4; }, "run.n_meas: 4 is neither the 3 non-outcome columns"},
      {"no cut", [](json& d) { d["nodes"][0]["split"].erase("cut"); }, "nodes[0].split.cut: missing"},
      {"text cut", [](json& d) { d["nodes"][0]["split"]["cut"] = "10"; }, "nodes[0].split.cut: expected a number"},
      {"cases",
       [](json& d) {
         // The rates are recomputed for 81 cases so that the check of rates against counts passes
         // and the daughters' sum is what fails. The "rates" row below changes cases alone and
         // stops at the earlier check.
         json& n = d["nodes"][4];
         n["cases"] = 81;
         for (int j = 0; j < 2; j++) n["rates"][j] = n["counts"]["ones"][j].get<float>() / 81.0f;
       },
       "nodes[4].cases: the two daughters' cases do not add up"},
      {"rates", [](json& d) { d["nodes"][4]["cases"] = 81; }, "nodes[4].rates[0]: not the node's count of ones over its cases"},
      {"kept", [](json& d) { d["nodes"][4]["fit"]["kept"][1] = true; }, "nodes[4].fit.kept[1]: does not follow"},
      {"numbering", [](json& d) { d["nodes"][1]["left"] = 5; }, "nodes[1].left"},
      {"nominal split of an ordered covariate",
       [](json& d) {
         // The split is made complete as a nominal one, with no cut and two separate category
         // lists, so the remaining conflict is with the kind of the covariate.
         json& s = d["nodes"][0]["split"];
         s["kind"] = "nominal";
         s["cut"] = nullptr;
         s["left_categories"] = {0};
         s["right_categories"] = {1};
       },
       "is split as ordered"},
      {"category twice", [](json& d) { d["nodes"][1]["split"]["right_categories"] = {1, 2}; }, "category 2 listed twice"},
      {"category out of range", [](json& d) { d["nodes"][1]["split"]["left_categories"] = {0, 4}; }, "4 is outside 0 to 3"},
      {"subtree", [](json& d) { d["pruning"][1]["terminal_nodes"] = {2, 3, 4}; }, "pruning[1].terminal_nodes: not the terminal nodes"},
      {"cut twice", [](json& d) { d["pruning"][2]["cut"] = {1}; }, "pruning[2].cut: node 1 is not an internal node"},
      {"alpha", [](json& d) { d["pruning"][2]["alpha"] = 1.5; }, "pruning[2].alpha: thresholds increase"},
      {"companion column", [](json& d) { d["covariates"][2]["column"] = 3; }, "covariates[2].column"},
      {"kind", [](json& d) { d["covariates"][0]["kind"] = "ordinal"; }, "the column's code makes it continuous"},
      {"best", [](json& d) { d["cross_validation"]["best_min"] = 4; }, "cross_validation.best_min: 4 is outside 1 to 3"},
      {"probability", [](json& d) { d["nodes"][2]["probabilities"][0] = 1.5; }, "nodes[2].probabilities[0]: outside 0 to 1"},
      {"dropped rate", [](json& d) { d["nodes"][4]["probabilities"][1] = 0.5; }, "a dropped outcome's rate is 0 or 1"},
  };
  const json good = json::parse(read_text(fixture_path("small.json")));
  for (const Broken& b : cases) {
    // A fresh copy for each row keeps one row's damage from reaching the next.
    json doc = good;
    b.edit(doc);
    try {
      parse_model(doc.dump(), "model file \"m\"");
      // Reached when parse_model returns normally. An exception of another type is not caught here
      // and would end the test as a failure, skipping the remaining rows.
      ADD_FAILURE() << b.what << ": accepted";
    } catch (const PredictError& e) {
      EXPECT_NE(e.message.find(b.message), std::string::npos) << b.what << ": " << e.message;
      // The program prints a refusal as a single line, so the message itself may not contain a
      // newline.
      EXPECT_EQ(e.message.find('\n'), std::string::npos) << b.what;
      EXPECT_EQ(e.status, 1);
    }
  }
  // Empty text, truncated JSON, an array at the top level, and a format that is not an object:
  // each has to surface as PredictError, not as an exception of the JSON library.
  for (const char* text : {"", "{", "[1, 2]", "{\"format\": 3}"}) {
    EXPECT_THROW(parse_model(text, "m"), PredictError) << text;
  }
}

}  // namespace
