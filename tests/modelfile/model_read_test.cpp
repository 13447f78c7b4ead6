// The model-file reader's bounds and its rule for values no fit produces: declared counts that
// the file does not list, streams that are no JSON, names longer than any line limit, reals
// beyond single precision and parameters under which a pattern is more likely than certain.
#include "modelfile/model_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "modelfile/model_write.h"
#include "predict/predict_fixture.h"

namespace {

using nlohmann::json;

json small() { return json::parse(read_text(fixture_path("small.json"))); }

std::string refusal(const std::string& text) {
  try {
    parse_model_file(text, "m.json");
  } catch (const ModelFileError& e) {
    EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
    return e.message;
  }
  return "(accepted)";
}

TEST(ModelRead, RefusesWhatNoRunWritesNamingTheField) {
  const struct {
    const char* what;
    std::function<void(json&)> edit;
    const char* message;
  } cases[] = {
      // A split is as large as its lists, never as the count a covariate declares.
      {"declared categories", [](json& d) { d["covariates"][1]["categories"] = 1 << 24; d["covariates"][1]["missing_category"] = (1 << 24) - 1; d["covariates"][1]["missing_value"] = (1 << 24) - 1; },
       "m.json: nodes[1].split: the two sides list 4 categories; covariate 1 has 16777216"},
      {"category on neither side", [](json& d) { d["nodes"][1]["split"]["right_categories"] = {1}; },
       "m.json: nodes[1].split: the two sides list 3 categories; covariate 1 has 4"},
      {"float overflow", [](json& d) { d["nodes"][0]["split"]["cut"] = 1e39; },
       "m.json: nodes[0].split.cut: 1e+39 is beyond single precision"},
      {"main effects no fit produces", [](json& d) { d["nodes"][3]["fit"]["main_effects"] = {3e38, 3e38}; },
       "m.json: nodes[3].fit: the parameters give an outcome pattern a probability above 1"},
      {"association no fit produces", [](json& d) { d["nodes"][3]["fit"]["association"] = 5.0; },
       "m.json: nodes[3].fit: the parameters give an outcome pattern a probability above 1"},
      {"missing entries not beyond the values", [](json& d) { d["covariates"][0]["missing_value"] = 1.5; },
       "m.json: covariates[0].missing_value: not below min"},
      {"missing side against the value", [](json& d) { d["nodes"][0]["split"]["missing_goes"] = "left"; },
       "m.json: nodes[0].split.missing_goes: the covariate's missing_value goes right"},
      {"root short of the cases", [](json& d) { d["run"]["n_obs"] = 301; }, "m.json: nodes[0].cases: the root holds every case (301)"},
      {"rows and repetitions", [](json& d) { d["run"]["repetitions"] = 2; }, "m.json: cross_validation.rows: 1 rows for 2 repetitions"},
  };
  for (const auto& c : cases) {
    json d = small();
    c.edit(d);
    EXPECT_EQ(refusal(d.dump()).rfind(c.message, 0), 0u) << c.what << ": " << refusal(d.dump());
  }
  // A 1e400 is no real of any precision; the parser's own message is one line naming the field.
  std::string text = read_text(fixture_path("small.json"));
  text.replace(text.find("\"cut\": 10.5"), 11, "\"cut\": 1e400");
  EXPECT_EQ(refusal(text).rfind("m.json: nodes[0].split.cut: a number beyond the range of any real", 0), 0u) << refusal(text);
  // Found by fuzzing: a key of the document in the message keeps the message on one line.
  EXPECT_EQ(refusal("{\"a\\nb\": 1e400}").rfind("m.json: a\\u000ab: a number beyond the range of any real", 0), 0u)
      << refusal("{\"a\\nb\": 1e400}");
  EXPECT_EQ(refusal("{\"" + std::string(1000, 'k') + "\": 1e400}").rfind("m.json: " + std::string(64, 'k') + "...: ", 0), 0u);
}

// Endless or foreign streams stop at their first bytes; a file's sections may come in any order;
// a name longer than the viewer's 1 MiB line bound, which a run may write, reads back.
TEST(ModelRead, StreamsStopEarlyAndLongNamesReadBack) {
  try {
    read_model_file("/dev/zero");
    ADD_FAILURE() << "/dev/zero was accepted";
  } catch (const ModelFileError& e) {
    EXPECT_EQ(e.message, "/dev/zero: byte 1: not a model file (it does not start as JSON does)");
  }
  json d = small();
  const std::string name(3 << 20, 'n');
  d["columns"][1]["name"] = name;
  // nlohmann orders keys alphabetically: "columns" and "covariates" come before "format", "nodes"
  // before "run".
  ModelFile m = parse_model_file(d.dump(), "m.json");
  EXPECT_EQ(m.column_names[1], name);
  EXPECT_EQ(m.nodes.size(), 5u);
  // What it reads writes back and reads again to the same text.
  const std::string again = model_file_text(m).text;
  EXPECT_EQ(model_file_text(parse_model_file(again, "again.json")).text, again);
}

}  // namespace

namespace {

// A root of 30 kept outcomes whose fit wrote no normaliser: reading leaves the 2^30 patterns for
// later (complete_normalisers, once the cases are checked), so a 7 KB file is read at once.
TEST(ModelRead, ThirtyOutcomesWithoutNormaliserAreNotEnumeratedWhileReading) {
  ModelFile m = parse_model_file(read_text(fixture_path("small.json")), "small.json");
  m.nodes.resize(1);
  ModelNode& root = m.nodes[0];
  root.has_split = false;
  root.left = 0;
  m.pruning = {ModelThreshold{0.0f, {}, {0}}};
  m.terminal_count = {1};
  for (FloatVec& row : m.rows) row.resize(1);
  m.mean.resize(1);
  m.sd.resize(1);
  m.se.resize(1);
  m.best_min = 1;
  m.best_1se = 0;
  for (int j = 2; j < 30; j++) {
    m.column_codes.push_back(-1);
    m.outcome_of_column.push_back(j);
    m.covariate_of_column.push_back(-1);
    m.outcome_column.push_back(static_cast<int>(m.column_codes.size()));
    m.column_names.emplace_back();
    m.column_named.push_back(0);
  }
  m.n_out = 30;
  root.ones.assign(30, 150);
  root.kept.assign(30, 1);
  root.rates.assign(30, 0.5f);
  root.probability.assign(30, 0.5f);
  root.m = 30;
  root.theta.assign(31, 0.0f);
  root.association = 0;
  root.has_association = true;
  root.norm_written = false;
  const ModelFile back = parse_model_file(model_file_text(m).text, "thirty.json");
  EXPECT_EQ(back.nodes[0].m, 30);
  EXPECT_EQ(back.nodes[0].norm, 0.0f);
}

}  // namespace
