// Cases from a CSV file with the run's column names: a CSV run's learning cases, with their
// columns in another order, fill its grown tree as the data file would; columns the run did not
// have, or lacks, are refused by name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "base/fatal_error.h"
#include "predict/cases.h"
#include "predict/predict.h"
#include "predict/predict_fixture.h"
#include "run/csv_reader.h"

namespace {

using namespace predict;

namespace fs = std::filesystem;

using Rows = std::vector<std::array<std::string, 5>>;

// The rows as a CSV file with the columns in `order` (column numbers of id, asthma, eczema,
// age, region).
const std::array<std::string, 5> kNames = {"id", "asthma", "eczema", "age", "region"};

void write_rows(const fs::path& p, const Rows& rows, const std::vector<int>& order,
                const std::array<std::string, 5>& names = kNames) {
  std::ofstream out(p, std::ios::binary);
  for (std::size_t c = 0; c < order.size(); c++) out << (c ? "," : "") << names[order[c]];
  out << "\n";
  for (const auto& r : rows) {
    for (std::size_t c = 0; c < order.size(); c++) out << (c ? "," : "") << r[order[c]];
    out << "\n";
  }
}

// Columns: id (ignored), two outcomes, a continuous x with empty entries, a nominal k with NA
// entries. Rates change with x and k, so the tree splits on both.
struct CsvRun {
  ScratchDir dir;
  Rows rows;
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
             const std::array<std::string, 5>& names = kNames) const {
    write_rows(p, rows, order, names);
  }
};

// One CSV run for the suite: its folder holds learn.csv, infor and infor.json.
class PredictCsvRun : public ::testing::Test {
 protected:
  static CsvRun* run_;
  static void SetUpTestSuite() {
    run_ = new CsvRun;
    run_->write(run_->dir.path / "learn.csv", {0, 1, 2, 3, 4});
    const std::string cmd = "cd '" + run_->dir.path.string() + "' && '" NALVO_EXE
                            "' --csv learn.csv --outcomes asthma,eczema --nominal region --ignore id"
                            " --folds 5 --repetitions 1 > out.txt 2> err.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(run_->dir.path / "err.txt");
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static const fs::path& dir() { return run_->dir.path; }
  // nalvo-predict on a CSV of the run's folder; the CSV on standard output, the summary in err.
  static std::string predict(const std::string& csv, std::string& err) {
    const std::string cmd = "cd '" + dir().string() + "' && '" NALVO_PREDICT_EXE "' --csv " + csv +
                            " > pred.txt 2> predict.txt";
    const int status = std::system(cmd.c_str());
    err = read_text(dir() / "predict.txt");
    EXPECT_EQ(status, 0) << err;
    return read_text(dir() / "pred.txt");
  }
};
CsvRun* PredictCsvRun::run_ = nullptr;

// The output's rows cut at the last comma: everything but the deviance, and the deviance.
std::pair<std::vector<std::string>, std::vector<std::string>> split_deviance(const std::string& csv) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  std::size_t at = csv.find('\n') + 1;
  while (at < csv.size()) {
    const std::size_t end = csv.find('\n', at);
    const std::string row = csv.substr(at, end - at);
    out.first.push_back(row.substr(0, row.rfind(',')));
    out.second.push_back(row.substr(row.rfind(',') + 1));
    at = end + 1;
  }
  return out;
}

TEST_F(PredictCsvRun, LearningCasesInAnotherColumnOrderFillTheGrownTree) {
  CsvRun& r = *run_;
  const PredictModel model = read_model((dir() / "infor.json").string());
  ASSERT_TRUE(model.csv.has_value());
  ASSERT_GT(model.nodes.size(), 3u);

  r.write(dir() / "new.csv", {4, 3, 2, 1, 0});
  CaseTable cases;
  try {
    cases = read_csv_cases((dir() / "new.csv").string(), model);
  } catch (const PredictError& e) {
    FAIL() << e.message;
  }
  PredictModel grown = model;
  grown.has_cv = false;
  const Prediction p = predict_cases(model, cases, choose_subtree(grown, std::nullopt, Rule::kNone));
  EXPECT_EQ(p.n_stopped, 0);
  for (std::size_t t = 0; t < model.nodes.size(); t++) EXPECT_EQ(p.reached[t], model.nodes[t].cases) << "node " << t;

  // The program names the probability columns after the outcomes.
  std::string err;
  const std::string csv = predict("new.csv", err);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "case,node,stopped_at,p_asthma,p_eczema,deviance");
  EXPECT_NE(err.find("outcomes not known (probabilities written, deviance left empty): 0 cases\n"), std::string::npos)
      << err;

  // A column the run lacked, or one it had and the file lacks.
  r.write(dir() / "fewer.csv", {0, 1, 2, 4});
  r.write(dir() / "more.csv", {0, 1, 2, 3, 4, 0});
  for (const auto& [file, line] : {std::pair<std::string, std::string>{"fewer.csv", "no column \"age\", which the run had"},
                                   {"more.csv", "the name \"id\" is used by columns 1 and 6"}}) {
    try {
      read_csv_cases((dir() / file).string(), model);
      ADD_FAILURE() << file << ": accepted";
    } catch (const PredictError& e) {
      EXPECT_NE(e.message.find(line), std::string::npos) << e.message;
      EXPECT_EQ(e.message.rfind("CSV file", 0), 0u) << e.message;
    }
  }
}

// Next year's cohort: the outcome columns absent, or present with empty or NA fields, or only
// one of a case's outcomes unknown. Every case gets the probabilities it gets with its
// outcomes known, and an empty deviance.
TEST_F(PredictCsvRun, CasesWithUnknownOutcomesGetTheSameProbabilitiesAndNoDeviance) {
  CsvRun& r = *run_;
  r.write(dir() / "known.csv", {0, 1, 2, 3, 4});
  std::string err;
  const auto known = split_deviance(predict("known.csv", err));
  ASSERT_EQ(known.first.size(), r.rows.size());

  Rows unknown_rows = r.rows;
  for (std::size_t i = 0; i < unknown_rows.size(); i++) {
    unknown_rows[i][1] = i % 2 ? "" : "NA";
    unknown_rows[i][2] = i % 3 ? "" : "NA";
  }
  write_rows(dir() / "empty.csv", unknown_rows, {0, 1, 2, 3, 4});
  Rows partial = r.rows;
  for (std::size_t i = 0; i < partial.size(); i += 2) partial[i][2] = "";
  write_rows(dir() / "partial.csv", partial, {0, 1, 2, 3, 4});
  r.write(dir() / "absent.csv", {3, 0, 4});
  r.write(dir() / "one_absent.csv", {3, 0, 4, 2});

  const long n = static_cast<long>(r.rows.size());
  const struct {
    const char* file;
    long unknown, partly;
  } cases[] = {{"absent.csv", n, 0}, {"empty.csv", n, 0}, {"partial.csv", (n + 1) / 2, (n + 1) / 2}, {"one_absent.csv", n, n}};
  for (const auto& c : cases) {
    const std::string csv = predict(c.file, err);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "case,node,stopped_at,p_asthma,p_eczema,deviance") << c.file;
    const auto got = split_deviance(csv);
    EXPECT_EQ(got.first, known.first) << c.file;
    for (std::size_t i = 0; i < got.second.size(); i++) {
      const bool unknown = std::string(c.file) != "partial.csv" || i % 2 == 0;
      EXPECT_EQ(got.second[i], unknown ? "" : known.second[i]) << c.file << ", case " << i + 1;
    }
    std::string line = "outcomes not known (probabilities written, deviance left empty): " + std::to_string(c.unknown) +
                       " cases";
    if (c.partly > 0) line += ", " + std::to_string(c.partly) + " of them with some outcomes known";
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << c.file << ": " << err;
    EXPECT_NE(err.find("over " + std::to_string(n - c.unknown) + " cases with known outcomes"), std::string::npos)
        << c.file << ": " << err;
  }
}

// The reader alone, on the model of a small CSV run (columns id, asthma, eczema, age,
// region, stage; missing code -1) and of one without missing entries (y1, dose, y2, site, y3).
struct CsvText {
  const char* what;
  std::string text;
  std::string line;  // the refusal, empty when accepted
};

TEST(PredictCsvReader, ReadsFieldsAsTheRunDoes) {
  const PredictModel model = read_model(fixture_path("csv_missing.json"));
  const std::string head = "id,asthma,eczema,age,region,stage\n";
  const CaseTable c = csv_cases_from_text(head +
                                              "a,1,0,75.5,1,2\n"
                                              "b,\"1\",,\" 75.5\",\"3\",NA\r\n"
                                              "\"c,\"\"d\"\"\",NA,-1,\"\",\"\",  4 \n"
                                              "\n"
                                              "x y,0,1,-1,0,1",
                                          "CSV file \"t.csv\"", model);
  ASSERT_EQ(c.n, 4);
  EXPECT_TRUE(c.has_missing);
  EXPECT_EQ(c.missing_code, -1.0f);
  // age, region, stage: a blank inside quotes before a number is read as the run reads it, a
  // quoted empty field is missing, an entry equal to the missing code too.
  EXPECT_EQ(c.values[0], FloatVec({75.5f, 75.5f, -1.0f, -1.0f}));
  EXPECT_EQ(c.values[1], FloatVec({1, 3, -1.0f, 0}));
  EXPECT_EQ(c.values[2], FloatVec({2, -1.0f, 4, 1}));
  EXPECT_EQ(c.outcomes[0], std::vector<signed char>({1, 1, -1, 0}));
  EXPECT_EQ(c.outcomes[1], std::vector<signed char>({0, -1, -1, 1}));
}

TEST(PredictCsvReader, RefusesWithOneLineNamingOnlyItsOwnOptions) {
  const PredictModel model = read_model(fixture_path("csv_missing.json"));
  const std::string head = "id,asthma,eczema,age,region,stage\n";
  const std::vector<CsvText> cases = {
      {"UTF-16 LE", std::string("\xFF\xFEi\0d\0", 6), ": the file is UTF-16"},
      {"UTF-16 BE", std::string("\xFE\xFF\0i\0d", 6), ": the file is UTF-16"},
      {"UTF-16 without mark", std::string("i\0d\0,\0", 6), ", header: a NUL byte at byte 2"},
      {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + head, ": the file is text that starts with two UTF-8 byte order marks"},
      {"empty", "", ": the file is empty"},
      {"no rows", head, ": the file has a header row and no data rows"},
      {"outcome 2", head + "a,2,0,2,1,2\n", "row 1 (line 2), column \"asthma\": found \"2\", expected an outcome"},
      {"outcome blank", head + "a,\" 1\",0,2,1,2\n", "column \"asthma\": found \" 1\""},
      {"not a number", head + "a,1,0,2,x,2\n", "column \"region\": found \"x\", expected a number"},
      {"quoted NA", head + "a,1,0,2,\"NA\",2\n", "column \"region\": found \"NA\", expected a number"},
      {"long row", head + "a,1,0,2,1,2,,,,,,,\n", "row 1 (line 2): 13 fields, the header names 6 columns"},
      {"short row", head + "a,1,0,2\n", "the row ends after column \"age\", 4 of the 6 fields"},
      {"no age", "id,region,stage\na,1,2\n", ": no column \"age\", which the run had"},
      {"other column", "id,age,bmi\n", ": the column \"bmi\" was not in the run's data"},
      {"wide header", head.substr(0, head.size() - 1) + ",id\n", "the name \"id\" is used by columns 1 and 7"},
      {"open quote", head + "a,1,0,\"2,1,2\n", "line 2: the file ends inside a quoted field"},
      {"quote inside", head + "a,1,0,2\"5,1,2\n", "a double quote inside an unquoted field"},
  };
  for (const CsvText& c : cases) {
    try {
      csv_cases_from_text(c.text, "CSV file \"t.csv\"", model);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const PredictError& e) {
      EXPECT_EQ(e.message.rfind("CSV file \"t.csv\"", 0), 0u) << c.what << ": " << e.message;
      EXPECT_NE(e.message.find(c.line), std::string::npos) << c.what << ": " << e.message;
      EXPECT_EQ(e.message.find('\n'), std::string::npos) << c.what;
      // The run's options (--outcomes, --missing, ...) are not this program's.
      EXPECT_EQ(e.message.find("--"), std::string::npos) << c.what << ": " << e.message;
    }
  }
}

// The run's reader and this one read a CSV file by the same field rules: every hostile text
// below is accepted by both with the same values, or refused by both with the same line.
struct Reading {
  std::string refusal;                   // without the program's prefix; empty when accepted
  std::vector<std::vector<float>> rows;  // per row, the values of the non-ignored columns in order
};

Reading run_reading(const std::string& text, const PredictModel& model) {
  CsvSettings settings;
  settings.file = "t.csv";
  settings.outcomes = model.csv->outcomes;
  settings.nominal = model.csv->nominal;
  settings.ordinal = model.csv->ordinal;
  settings.ignore = model.csv->ignore;
  Reading out;
  CsvData d;
  try {
    d = csv_from_text(text, "t.csv", settings, std::to_string(static_cast<int>(model.missing_code)), false);
  } catch (const FatalError& e) {
    const std::string prefix = "nalvo: ";
    EXPECT_EQ(e.message.rfind(prefix, 0), 0u) << e.message;
    out.refusal = e.message.substr(prefix.size(), e.message.size() - prefix.size() - 1);
    return out;
  }
  std::istringstream twin(d.data_text);
  std::string line;
  std::getline(twin, line);
  std::getline(twin, line);
  while (std::getline(twin, line)) {
    std::istringstream tokens(line);
    std::vector<float> row;
    std::string token;
    for (std::size_t c = 0; tokens >> token; c++)
      if (d.codes[c] != 0) row.push_back(std::strtof(token.c_str(), nullptr));
    out.rows.push_back(row);
  }
  return out;
}

Reading predict_reading(const std::string& text, const PredictModel& model) {
  Reading out;
  CaseTable cases;
  try {
    cases = csv_cases_from_text(text, "CSV file \"t.csv\"", model);
  } catch (const PredictError& e) {
    out.refusal = e.message;
    return out;
  }
  for (long i = 0; i < cases.n; i++) {
    std::vector<float> row;
    for (int c = 0; c < model.n_meas + model.n_out; c++) {
      if (const int o = model.outcome_of_column[c]; o >= 0)
        row.push_back(cases.outcomes[o][i]);
      else if (const int e = model.covariate_of_column[c]; e >= 0)
        row.push_back(cases.values[e][i]);
    }
    out.rows.push_back(row);
  }
  return out;
}

TEST(CsvBothReaders, ReadHostileTextsAlike) {
  const PredictModel model = read_model(fixture_path("csv_missing.json"));
  const std::string head = "id,asthma,eczema,age,region,stage";
  const std::string body = "a,1,0,75.5,1,2\nb,0,1,NA,,3\n";
  const std::string commas(100000, ',');
  const struct {
    const char* what;
    std::string text;
    std::size_t rows;  // 0: refused
  } cases[] = {
      {"LF", head + "\n" + body, 2},
      {"old Mac lines", head + "\ra,1,0,75.5,1,2\rb,0,1,NA,,3\r", 2},
      {"a lone CR at the end", head + "\n" + body + "c,1,1,3,0,0\r", 3},
      {"mixed line ends, a line break in quotes", head + "\r\n\"a\rb\",1,0,75.5,1,2\r\r\nb,0,1,NA,,3\n", 2},
      {"blank lines and blanks around fields", "\n\r\n" + head + "\n\n  a , 1,0 ,\t75.5,1,2\n\r" + body, 3},
      {"one byte order mark", "\xEF\xBB\xBF" + head + "\n" + body, 2},
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + head + "\n" + body, 0},
      {"UTF-16 LE", std::string("\xFF\xFEi\0d\0,\0", 8), 0},
      {"UTF-16 BE", std::string("\xFE\xFF\0i\0d\0,", 8), 0},
      {"UTF-32", std::string("\xFF\xFE\0\0i\0\0\0", 8), 0},
      {"UTF-16 without a mark", std::string("i\0d\0,\0", 6) + "\n", 0},
      {"a NUL in an ignored field", head + "\n" + std::string("a\0b,1,0,75.5,1,2\n", 17), 1},
      {"a NUL in a number", head + "\n" + std::string("a,1,0,75\0.5,1,2\n", 16), 0},
      {"quoted numbers with blanks", head + "\na,1,0,\" 75.5\",\"1 \",\"\n2\t\"\n", 1},
      {"a blank inside a quoted number", head + "\na,1,0,\"75 .5\",1,2\n", 0},
      {"a quoted NA", head + "\na,1,0,\"NA\",1,2\n", 0},
      {"a quoted empty field", head + "\na,1,0,\"\",1,2\n", 1},
      {"an overlong row", head + "\na,1,0,75.5,1,2" + commas + "\n", 0},
      {"a short row", head + "\na,1,0\n", 0},
      {"a repeated name", head + ",age\n" + "a,1,0,75.5,1,2,3\n", 0},
      {"an empty name", "id,,eczema\n", 0},
      {"a name holding a line break", "id,\"asth\rma\",eczema,age,region,stage\n" + body, 0},
      {"a header of empty names", commas + "\n" + body, 0},
      {"an open quote", head + "\na,1,0,\"75.5,1,2\n", 0},
      {"text after a closing quote", head + "\na,1,0,\"75.5\"x,1,2\n", 0},
      {"a quote inside a field", head + "\na,1,0,75\"5,1,2\n", 0},
      {"only line ends", "\r\n\r\r\n", 0},
      {"a header alone", head + "\r", 0},
  };
  for (const auto& c : cases) {
    const Reading run = run_reading(c.text, model);
    const Reading pred = predict_reading(c.text, model);
    EXPECT_EQ(run.refusal, pred.refusal) << c.what;
    EXPECT_EQ(run.rows, pred.rows) << c.what;
    EXPECT_EQ(pred.refusal.empty(), c.rows > 0) << c.what << ": " << pred.refusal;
    EXPECT_EQ(pred.rows.size(), c.rows) << c.what;
    EXPECT_EQ(pred.refusal.find('\n'), std::string::npos) << c.what;
  }
}

// The files themselves: both readers open and read them alike, and stop reading a file whose
// first bytes already show a refused encoding (an endless device included).
TEST(CsvBothReaders, ReadFilesAlike) {
  const PredictModel model = read_model(fixture_path("csv_missing.json"));
  ScratchDir dir;
  const std::string utf16 = (dir.path / "utf16.csv").string();
  std::ofstream(utf16, std::ios::binary) << std::string("\xFF\xFEi\0d\0\r\0\n\0", 10);
  const std::string missing = (dir.path / "none.csv").string(), folder = dir.path.string();
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {missing, "cannot open CSV file \"" + missing + "\": No such file or directory"},
      {folder, "CSV file \"" + folder + "\": read error: Is a directory"},
      {utf16, "CSV file \"" + utf16 +
                  "\": the file is UTF-16 text (it starts with a UTF-16 byte order mark); save it as UTF-8 or ASCII text"},
      {"/dev/zero", "CSV file \"/dev/zero\", header: a NUL byte at byte 1; the file is not UTF-8 or ASCII text (UTF-16 "
                    "text is; save it as UTF-8)"},
  };
  for (const auto& c : cases) {
    CsvSettings settings;
    settings.file = c.path;
    settings.outcomes = model.csv->outcomes;
    try {
      read_csv(settings, std::nullopt, false);
      ADD_FAILURE() << c.path << ": accepted by the run";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.message, "nalvo: " + c.line + "\n");
    }
    try {
      read_csv_cases(c.path, model);
      ADD_FAILURE() << c.path << ": accepted by nalvo-predict";
    } catch (const PredictError& e) {
      EXPECT_EQ(e.message, c.line);
    }
  }
}

// Without a missing code in the run, an empty field takes one no value can equal, and a case
// stops where its missing covariate is asked about.
TEST(PredictCsvReader, EmptyFieldsOfARunWithoutMissingEntriesStopTheCase) {
  const PredictModel model = read_model(fixture_path("csv_plain.json"));
  const CaseTable c =
      csv_cases_from_text("y1,dose,y2,site,y3\n1,,0,1,1\n0,-3.4e38,1,,0\n", "CSV file \"t.csv\"", model);
  ASSERT_TRUE(c.has_missing);
  EXPECT_TRUE(std::isinf(c.missing_code) && c.missing_code < 0);
  EXPECT_EQ(c.values[0][1], -3.4e38f);
  const Prediction p = predict_cases(model, c, choose_subtree(model, std::nullopt, Rule::kNone));
  EXPECT_EQ(p.stopped[0], 1);
  EXPECT_EQ(p.node[0], 0);  // the root asks about the dose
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
