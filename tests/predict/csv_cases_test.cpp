// Cases from a CSV file with the run's column names: a CSV run's learning cases, with their
// columns in another order, fill its grown tree as the data file would; columns the run did not
// have, or lacks, are refused by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "predict/cases.h"
#include "predict/predict.h"
#include "predict/predict_fixture.h"

namespace {

using namespace predict;

namespace fs = std::filesystem;

// Columns: id (ignored), two outcomes, a continuous x with empty entries, a nominal k with NA
// entries. Rates change with x and k, so the tree splits on both.
struct CsvRun {
  ScratchDir dir;
  std::vector<std::array<std::string, 5>> rows;
  CsvRun() {
    std::mt19937 gen(5);
    auto u = [&] { return static_cast<double>(gen()) / 4294967296.0; };
    for (int i = 0; i < 1200; i++) {
      const int xi = static_cast<int>(gen() % 1000);
      const int k = static_cast<int>(gen() % 3);
      const bool xm = u() < 0.1, km = u() < 0.1;
      const double p0 = xm || xi > 500 ? 0.8 : 0.2, p1 = !km && k == 1 ? 0.75 : 0.25;
      char x[16];
      std::snprintf(x, sizeof x, "%.2f", xi / 100.0);
      rows.push_back({"id" + std::to_string(i), std::to_string(u() < p0), std::to_string(u() < p1), xm ? "" : x,
                      km ? "NA" : std::to_string(k)});
    }
  }
  void write(const fs::path& p, const std::vector<int>& order,
             const std::array<std::string, 5>& names = {"id", "asthma", "eczema", "age", "region"}) const {
    std::ofstream out(p, std::ios::binary);
    for (std::size_t c = 0; c < order.size(); c++) out << (c ? "," : "") << names[order[c]];
    out << "\n";
    for (const auto& r : rows) {
      for (std::size_t c = 0; c < order.size(); c++) out << (c ? "," : "") << r[order[c]];
      out << "\n";
    }
  }
};

TEST(PredictCsv, LearningCasesInAnotherColumnOrderFillTheGrownTree) {
  CsvRun r;
  r.write(r.dir.path / "learn.csv", {0, 1, 2, 3, 4});
  const std::string cmd = "cd '" + r.dir.path.string() + "' && '" NALVO_EXE
                          "' --csv learn.csv --outcomes asthma,eczema --nominal region --ignore id"
                          " --folds 5 --repetitions 1 > out.txt 2> err.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(r.dir.path / "err.txt");
  const PredictModel model = read_model((r.dir.path / "infor.json").string());
  ASSERT_TRUE(model.csv.has_value());
  ASSERT_GT(model.nodes.size(), 3u);

  r.write(r.dir.path / "new.csv", {4, 3, 2, 1, 0});
  CaseTable cases;
  try {
    cases = read_csv_cases((r.dir.path / "new.csv").string(), model);
  } catch (const PredictError& e) {
    FAIL() << e.message;
  }
  PredictModel grown = model;
  grown.has_cv = false;
  const Prediction p = predict_cases(model, cases, choose_subtree(grown, std::nullopt, Rule::kNone));
  EXPECT_EQ(p.n_stopped, 0);
  for (std::size_t t = 0; t < model.nodes.size(); t++) EXPECT_EQ(p.reached[t], model.nodes[t].cases) << "node " << t;

  // The program names the probability columns after the outcomes.
  const std::string predict = "cd '" + r.dir.path.string() + "' && '" NALVO_PREDICT_EXE
                              "' --csv new.csv --out pred.csv 2> predict.txt";
  ASSERT_EQ(std::system(predict.c_str()), 0) << read_text(r.dir.path / "predict.txt");
  const std::string csv = read_text(r.dir.path / "pred.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "case,node,stopped_at,p_asthma,p_eczema,deviance");

  // A column the run lacked, or one it had and the file lacks.
  r.write(r.dir.path / "fewer.csv", {0, 1, 2, 4});
  r.write(r.dir.path / "more.csv", {0, 1, 2, 3, 4, 0});
  for (const auto& [file, line] : {std::pair<std::string, std::string>{"fewer.csv", "no column \"age\", which the run had"},
                                   {"more.csv", "the name \"id\" is used by columns 1 and 6"}}) {
    try {
      read_csv_cases((r.dir.path / file).string(), model);
      ADD_FAILURE() << file << ": accepted";
    } catch (const PredictError& e) {
      EXPECT_NE(e.message.find(line), std::string::npos) << e.message;
      EXPECT_EQ(e.message.rfind("CSV file", 0), 0u) << e.message;
    }
  }
}

}  // namespace

namespace {

// A header in Latin-1 (and a name holding the private-use character the writer uses for a
// byte): the run says so once, writes a model file of valid UTF-8, and both readers give the
// names back byte for byte, so the same CSV predicts.
TEST(PredictCsv, NamesThatAreNotUtf8RoundTrip) {
  CsvRun r;
  const std::array<std::string, 5> names = {"id\xef\x9e\x80", "asthma", "eczema", "\xe2ge", "r\xe9gion"};
  r.write(r.dir.path / "learn.csv", {0, 1, 2, 3, 4}, names);
  const std::string cmd = "cd '" + r.dir.path.string() + "' && '" NALVO_EXE
                          "' --csv learn.csv --outcomes asthma,eczema --nominal 'r\xe9gion' --ignore 'id\xef\x9e\x80'"
                          " --folds 5 --repetitions 1 > out.txt 2> err.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(r.dir.path / "err.txt");
  const std::string err = read_text(r.dir.path / "err.txt");
  EXPECT_NE(err.find("names that are not UTF-8 (run.csv.nominal and 4 more)"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NO_THROW(nlohmann::json::parse(read_text(r.dir.path / "infor.json")));
  PredictModel model;
  try {
    model = read_model((r.dir.path / "infor.json").string());
  } catch (const PredictError& e) {
    FAIL() << e.message;
  }
  EXPECT_EQ(model.column_names[0], names[0]);
  EXPECT_EQ(model.column_names[3], names[3]);
  EXPECT_EQ(model.csv->nominal, std::vector<std::string>{names[4]});

  const std::string predict = "cd '" + r.dir.path.string() + "' && '" NALVO_PREDICT_EXE
                              "' --csv learn.csv --out pred.csv 2> predict.txt";
  EXPECT_EQ(std::system(predict.c_str()), 0) << read_text(r.dir.path / "predict.txt");
  const std::string view = "cd '" + r.dir.path.string() + "' && '" NALVO_VIEW_EXE "' --text > rules.txt 2> view.txt";
  EXPECT_EQ(std::system(view.c_str()), 0) << read_text(r.dir.path / "view.txt");
}

}  // namespace
