// The library against the program: the same data as a table in memory give the program's
// report, model file and standard output byte for byte; analyses at once on two threads give
// what separate runs give; a raised flag stops an analysis within one node search; a bad table
// is an Error with the program's message, and the process goes on.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "analysis/table_files.h"
#include "faults/alloc_hook.h"
#include "run/csv_reader.h"
#include "run/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tool_run::slurp;
using tool_run::write_file;

// Runs the nalvo library in this process and holds its results against the built executable or
// against other library runs. A test gets its data from the example files, the generator or
// good_table, builds a nalvo::Table from it and calls prepare and then analyse, or the form of
// analyse that takes the table and does both. run_program feeds the same text and answers to the
// executable in a folder of its own, and expect_same_output lines the two outputs up. The program
// prints these questions between the library's two outputs, so the text here must match its
// prompts to the byte.
const char* const kFoldPrompts =
    "how many folds of cross validation?\n"
    "(Hint: enter 2 if you don't want to run too long. Don't go over 5)\n"
    "many times to repeat the cross validation procedures?\n"
    "(Hint: enter 1 for large data sets. 10 should be plenty for other cases.)\n";

// The status starts at -1 so that a run whose status was never set cannot pass for an exit with 0.
struct ProgramRun {
  int status = -1;
  std::string out, report, model;
};

// The program in a fresh folder holding `files`, with the answers and options given.
ProgramRun run_program(const std::vector<std::pair<std::string, std::string>>& files, const std::string& answers,
                       const std::string& options) {
  // A new folder for each call means that the infor and infor.json read below can only come from
  // this run.
  const std::string dir = tool_run::make_dir();
  for (const auto& [name, text] : files) write_file(dir + "/" + name, text);
  write_file(dir + "/answers", answers);
  ProgramRun r;
  // The run starts inside the folder, so the relative name in the answers and the default report
  // names resolve there. Standard input is the answers file, one line per question, and standard
  // error goes to a file of its own because standard output is compared byte for byte.
  r.status = tool_run::shell("cd '" + dir + "' && '" NALVO_EXE "' " + options + " < answers > out 2> err");
  r.out = slurp(dir + "/out");
  r.report = slurp(dir + "/infor");
  r.model = slurp(dir + "/infor.json");
  return r;
}

// Makes a data file with the generator program and returns its text. The same arguments with the
// same seed stand for the same data, so a test can hand the text both to the executable and to
// table_of_data_text.
std::string generated_data(int cases, int outcomes, double missing_rate, int seed) {
  const std::string dir = tool_run::make_dir();
  // The value given to --out is a prefix: ending it with a slash yields data.txt inside the
  // folder. std::to_string writes a double with six decimals, so a missing rate of 0.04 is passed
  // as 0.040000.
  const std::string cmd = "'" NALVO_GEN_EXE "' --cases " + std::to_string(cases) + " --outcomes " +
                          std::to_string(outcomes) + " --nominal 2 --categories 7 --missing-rate " +
                          std::to_string(missing_rate) + " --depth 3 --seed " + std::to_string(seed) + " --out '" +
                          dir + "/' > /dev/null";
  // This has to be an EXPECT: the ASSERT macros return without a value, which does not compile in
  // a function that returns a string.
  EXPECT_EQ(tool_run::shell(cmd), 0);
  return slurp(dir + "/data.txt");
}

// The expected standard output of the library's two steps inside the program's.
void expect_same_output(const std::string& program_out, const nalvo::Prepared& p, const nalvo::Analysis& a,
                        const std::string& what) {
  // The program also prints its opening and its questions about the data, which the library does
  // not, so only the end of its output can be equal: the preparation, the fold questions, then the
  // analysis.
  const std::string tail = p.output + kFoldPrompts + a.output;
  // Guards the subtraction on the next line. With a shorter program output the unsigned difference
  // would wrap round and substr would throw. The ASSERT leaves only this helper, and the calling
  // test goes on.
  ASSERT_GE(program_out.size(), tail.size()) << what;
  EXPECT_EQ(program_out.substr(program_out.size() - tail.size()), tail) << what;
  // The preparation must also follow "data in" directly, so a line that the program prints in
  // between and the library lacks is noticed.
  EXPECT_NE(program_out.find("data in\n" + p.output), std::string::npos) << what;
}

// One row of the comparison: the data, the answers and the options, from which both the program's
// command line and the library's Settings are made.
struct DataCase {
  const char* what;
  std::string text;
  // Without a value the program is told that nothing is missing and the table gets no missing
  // flags. The answers below spell the code as -9, so a row can use -9 or nothing.
  std::optional<float> missing_code;
  // The thread count goes to the library alone, since the program is always started with one
  // thread. A row with 3 or 7 threads therefore also shows that the count leaves the bytes
  // unchanged.
  int folds, reps, threads;
  bool exhaustive;
  // The defaults from here on let a row stop early: one that ends after the exhaustive flag means
  // the growing fit and the default daughter size.
  bool exact = false;
  int min_daughter = 0;  // 0: the default
};

TEST(Analysis, DataFilesGiveTheProgramsBytes) {
  const std::string example = slurp(NALVO_EXAMPLES "/data.txt");
  const std::string complete = generated_data(900, 2, 0.0, 9);
  const std::string wide = generated_data(2500, 4, 0.04, 5);
  const DataCase cases[] = {
      {"the example, 5 folds, 2 repetitions", example, -9.0f, 5, 2, 1, false},
      {"the example on 3 threads, exhaustive", example, -9.0f, 3, 1, 3, true},
      {"a table with no missing entries and 0 repetitions", complete, std::nullopt, 2, 0, 1, false},
      {"generated data, 4 outcomes, on 1 thread", wide, -9.0f, 3, 2, 1, false},
      {"generated data, 4 outcomes, on 7 threads", wide, -9.0f, 3, 2, 7, false},
      {"the example with the exact fit", example, -9.0f, 3, 2, 1, false, true},
      {"the example with the exact fit on 7 threads, daughters of 25", example, -9.0f, 3, 1, 7, false, true, 25},
      {"generated data with daughters of 12 on 2 threads", complete, std::nullopt, 2, 1, 2, false, false, 12},
  };
  for (const DataCase& c : cases) {
    std::string answers = "data.txt\n";
    // The answer 1 says that there are missing data and is followed by the code; the answer 0 has
    // no second line. One line too many or too few would shift the later answers for folds and
    // repetitions.
    answers += c.missing_code ? "1\n-9\n" : "0\n";
    answers += std::to_string(c.folds) + "\n" + std::to_string(c.reps) + "\n";
    std::string options = std::string("--threads 1") + (c.exhaustive ? " --exhaustive" : "") +
                          (c.exact ? " --fit exact" : "");
    // The option is left out, not given as 61, when the row asks for the default, so the program's
    // own default is what the library's is compared with.
    if (c.min_daughter > 0) options += " --min-daughter " + std::to_string(c.min_daughter);
    const ProgramRun program = run_program({{"data.txt", c.text}}, answers, options);
    ASSERT_EQ(program.status, 0) << c.what;

    // Built from the same text the program read, with entries equal to the code flagged as
    // missing.
    const nalvo::Table table = table_files::table_of_data_text(c.text, "data.txt", c.missing_code);
    nalvo::Settings s;
    s.folds = c.folds;
    s.repetitions = c.reps;
    s.threads = c.threads;
    s.exhaustive = c.exhaustive;
    if (c.exact) s.fit = nalvo::Fit::exact;
    if (c.min_daughter > 0) s.min_daughter = c.min_daughter;
    const nalvo::Prepared p = nalvo::prepare(table);
    const nalvo::Analysis a = nalvo::analyse(p, s);
    EXPECT_EQ(a.report, program.report) << c.what;
    EXPECT_EQ(a.model_file, program.model) << c.what;
    expect_same_output(program.out, p, a, c.what);
    EXPECT_EQ(a.model.rows.size(), static_cast<std::size_t>(c.reps)) << c.what;
    // One count comes on top of one per fold and repetition: 5 folds with 2 repetitions give 11,
    // and 0 repetitions give 1.
    EXPECT_EQ(a.model.tree_counts.size(), 1u + static_cast<std::size_t>(c.folds) * c.reps) << c.what;
    EXPECT_EQ(a.model.exact_fit, c.exact) << c.what;
    // A row with 0 leaves both sides at their default, which the model must record as 61.
    EXPECT_EQ(a.model.min_daughter, c.min_daughter > 0 ? c.min_daughter : 61) << c.what;
  }
}

TEST(Analysis, ACsvTableGivesTheProgramsBytes) {
  const std::string csv_text = slurp(NALVO_EXAMPLES "/data.csv");
  CsvSettings settings;
  settings.file = "data.csv";
  settings.outcomes = {"asthma", "eczema", "rhinitis"};
  settings.ordinal = {"income_band"};
  settings.nominal = {"region"};
  settings.ignore = {"id"};
  // With --csv the file and the column roles come from the options, so the answers hold only the 3
  // folds and the 1 repetition.
  const ProgramRun program =
      run_program({{"data.csv", csv_text}}, "3\n1\n",
                  "--threads 1 --csv data.csv --outcomes asthma,eczema,rhinitis --ordinal income_band "
                  "--nominal region --ignore id");
  ASSERT_EQ(program.status, 0);

  // The table a data frame of the file would give: names, roles, NA as missing; the library
  // chooses the missing code itself, as the CSV reader does.
  const CsvData csv = csv_from_text(csv_text, "data.csv", settings, std::nullopt, false);
  // csv.data_text is the CSV file rewritten in the data-file format, in which a missing entry is
  // written as csv.missing_code. Passing that code here turns those entries into missing flags.
  nalvo::Table table = table_files::table_of_data_text(
      csv.data_text, "data.csv", csv.has_missing ? std::optional<float>(std::stof(csv.missing_code)) : std::nullopt);
  // Only the code is dropped; the flags set from it stay in the columns. The library is thus left
  // to find a code of its own, and equal bytes show that it finds the same one.
  table.missing_code.reset();
  // table_of_data_text leaves the names empty, so they are filled in by position; csv.names has to
  // be in the order of the columns of data_text.
  for (std::size_t c = 0; c < table.columns.size(); c++) table.columns[c].name = csv.names[c];
  table.csv = settings;
  nalvo::Settings s;
  s.folds = 3;
  s.repetitions = 1;
  const nalvo::Prepared p = nalvo::prepare(table);
  const nalvo::Analysis a = nalvo::analyse(p, s);
  EXPECT_EQ(a.report, program.report);
  EXPECT_EQ(a.model_file, program.model);
  expect_same_output(program.out, p, a, "csv");
}

TEST(Analysis, TheOneCallFormAndAReportFile) {
  const std::string example = slurp(NALVO_EXAMPLES "/data.txt");
  const nalvo::Table table = table_files::table_of_data_text(example, "data.txt", -9.0f);
  nalvo::Settings s;
  s.folds = 2;
  s.repetitions = 1;
  const nalvo::Prepared p = nalvo::prepare(table);
  // This analysis has to come before the report path is set below, because it must return its
  // report in memory to be compared with the file.
  const nalvo::Analysis two_steps = nalvo::analyse(p, s);

  const std::string dir = tool_run::make_dir();
  s.report.path = dir + "/infor";
  int opened = 0;
  // Counts the calls of the hook; a run that writes one report must make exactly one.
  s.report.before_writing = [&] { opened++; };
  const nalvo::Analysis one = nalvo::analyse(table, s);
  // The one-call form joins the two outputs directly, without the fold questions that only the
  // program asks.
  EXPECT_EQ(one.output, p.output + two_steps.output);
  EXPECT_EQ(slurp(dir + "/infor"), two_steps.report);
  // With a path set, the report goes to the file and the returned string stays empty, while the
  // model file is still returned as text.
  EXPECT_EQ(one.report, "");
  EXPECT_EQ(one.model_file, two_steps.model_file);
  EXPECT_EQ(opened, 1);
}

// Two tables analysed at once, each on two threads of its own, against each analysed alone.
TEST(Analysis, AnalysesAtOnceGiveTheResultsOfSeparateRuns) {
  const nalvo::Table tables[] = {
      table_files::table_of_data_text(generated_data(1800, 3, 0.03, 11), "first.txt", -9.0f),
      table_files::table_of_data_text(slurp(NALVO_EXAMPLES "/data.txt"), "data.txt", -9.0f)};
  nalvo::Settings s;
  s.folds = 3;
  s.repetitions = 2;
  s.threads = 2;
  // Each thread stores into its own element of together, so the two analyses share no result, only
  // the tables and settings that they read.
  nalvo::Analysis alone[2], together[2];
  for (int i = 0; i < 2; i++) alone[i] = nalvo::analyse(tables[i], s);
  std::thread other([&] { together[1] = nalvo::analyse(tables[1], s); });
  together[0] = nalvo::analyse(tables[0], s);
  // The join has to come before the comparisons: until then the other thread may still be writing
  // together[1].
  other.join();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(together[i].output, alone[i].output) << i;
    EXPECT_EQ(together[i].report, alone[i].report) << i;
    EXPECT_EQ(together[i].model_file, alone[i].model_file) << i;
  }
  // If both tables gave the same report, results swapped between the threads would pass the checks
  // above unseen.
  EXPECT_NE(alone[0].report, alone[1].report);
}

// The flag raised from the progress callback at a chosen step: no further node is searched.
TEST(Analysis, ARaisedFlagEndsTheAnalysisWithinOneNodeSearch) {
  const nalvo::Table table = table_files::table_of_data_text(generated_data(3000, 3, 0.03, 3), "data.txt", -9.0f);
  // Each row sets one of the two stopping points and leaves the other at 0, which switches it off
  // in the callback below.
  struct Case {
    const char* what;
    int threads;
    int stop_at_node;  // raise the flag once the large tree has this many nodes (0: not then)
    long stop_at_fold;  // or once this many folds are written
  } cases[] = {
      {"growing, one thread", 1, 5, 0},
      {"growing, four threads", 4, 5, 0},
      {"cross-validation, one thread", 1, 0, 2},
      {"cross-validation, four threads", 4, 0, 2},
  };
  for (const Case& c : cases) {
    std::atomic<bool> cancel{false};
    // at_flag keeps the progress at the call that raised the flag and last that of the latest
    // call, so a difference between them shows work done after the flag.
    nalvo::Progress at_flag{}, last{};
    int steps_after = 0;
    nalvo::Settings s;
    s.folds = 3;
    s.repetitions = 2;
    s.threads = c.threads;
    s.cancel = &cancel;
    const std::string dir = tool_run::make_dir();
    s.report.path = dir + "/infor";
    s.progress = [&](const nalvo::Progress& p) {
      // Tested before the flag is raised further down, so the call that raises it is not counted;
      // any later call is.
      if (cancel) steps_after++;
      last = p;
      // The comparison is with >= because progress may step past the chosen number without landing
      // on it. The test of !cancel keeps at_flag at the first such call.
      if (!cancel && ((c.stop_at_node > 0 && p.nodes >= c.stop_at_node) ||
                      (c.stop_at_fold > 0 && p.folds_done >= c.stop_at_fold))) {
        at_flag = p;
        cancel = true;
      }
    };
    try {
      nalvo::analyse(table, s);
      // Reached only if analyse returns normally, which would mean that the flag went unheeded.
      ADD_FAILURE() << c.what << ": not cancelled";
    } catch (const nalvo::Error& e) {
      EXPECT_EQ(e.kind, nalvo::ErrorKind::cancelled) << c.what;
      EXPECT_EQ(e.message, "nalvo: the analysis was cancelled\n") << c.what;
    }
    EXPECT_EQ(steps_after, 0) << c.what;
    EXPECT_EQ(last.nodes, at_flag.nodes) << c.what;
    // Stopped while growing, no report was begun; in cross-validation, its rows are whole.
    const bool has_report = fs::exists(dir + "/infor");
    // For the rows that stop while growing, stop_at_fold is 0, so the expected value is false; for
    // the rows that stop after 2 folds it is true.
    EXPECT_EQ(has_report, c.stop_at_fold > 0) << c.what;
    if (has_report) EXPECT_EQ(slurp(dir + "/infor").back(), '\n') << c.what;
  }
}

// A column of n_cases entries of one kind.
nalvo::Column column(const char* name, nalvo::Role role, std::vector<float> values) {
  // An empty list of missing flags means that no entry is missing. A list that is not empty must
  // hold one flag per entry, as the bad-table rows below check.
  return nalvo::Column{name, role, std::move(values), {}};
}

// A table that passes the checks, for the rows below to spoil in one place: outcomes 0 and 1,
// covariate values 0 to 6 and category codes 0 to 2, which lie within the allowed 0 to 24.
nalvo::Table good_table(int n) {
  nalvo::Table t;
  t.source = "mine";
  std::vector<float> y(n), x(n), k(n);
  for (int i = 0; i < n; i++) {
    y[i] = static_cast<float>(i % 2);
    x[i] = static_cast<float>(i % 7);
    k[i] = static_cast<float>(i % 3);
  }
  // The spoiling functions reach columns by position (0 the outcome, 1 the continuous, 2 the
  // nominal), so this order must stay. The empty names make the messages call a column by its
  // number, counted from 1.
  t.columns = {column("", nalvo::Role::outcome, y), column("", nalvo::Role::continuous, x),
               column("", nalvo::Role::nominal, k)};
  return t;
}

TEST(Analysis, ABadTableIsAnErrorWithItsMessage) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the rows cannot capture anything; what they
    // change comes in through the two references.
    void (*spoil)(nalvo::Table&, nalvo::Settings&);
    nalvo::ErrorKind kind;
    const char* message;
  } cases[] = {
      {"an outcome of 2", [](nalvo::Table& t, nalvo::Settings&) { t.columns[0].values[4] = 2; },
       nalvo::ErrorKind::bad_input, "nalvo: data file \"mine\", case 5, column 1: found \"2\", expected an outcome, 0 or 1\n"},
      {"a missing outcome",
       [](nalvo::Table& t, nalvo::Settings&) {
         // With a name set, the message says column "y" where it would otherwise say column 1.
         t.columns[0].name = "y";
         // good_table leaves the flags empty, so the list needs its full length before one entry
         // can be marked.
         t.columns[0].missing.assign(t.columns[0].values.size(), false);
         t.columns[0].missing[0] = true;
       },
       nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\", case 1, column \"y\": a missing entry, expected an outcome, 0 or 1 (an outcome cannot be missing)\n"},
      {"a nominal code of 25", [](nalvo::Table& t, nalvo::Settings&) { t.columns[2].values[9] = 25; },
       nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\", case 10, column 3: found \"25\", expected a category code, a whole number from 0 to 24\n"},
      {"a nominal code of -1", [](nalvo::Table& t, nalvo::Settings&) { t.columns[2].values[0] = -1; },
       nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\", case 1, column 3: found \"-1\", expected a category code, a whole number from 0 to 24\n"},
      {"a nominal code of 1.5", [](nalvo::Table& t, nalvo::Settings&) { t.columns[2].values[1] = 1.5f; },
       nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\", case 2, column 3: found \"1.5\", expected a category code, a whole number from 0 to 24\n"},
      {"a value that is not a number",
       [](nalvo::Table& t, nalvo::Settings&) { t.columns[1].values[2] = std::nanf(""); }, nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\", case 3, column 2: found \"nan\", expected a finite real number (or an entry marked missing)\n"},
      {"fewer cases than the folds need", [](nalvo::Table&, nalvo::Settings& s) { s.folds = 60; },
       nalvo::ErrorKind::bad_input,
       "nalvo: 60 folds of 100 cases leave fewer than 2 test cases per fold, so every cross-validated deviance would be 0\n"},
      {"no fold", [](nalvo::Table&, nalvo::Settings& s) { s.folds = 0; }, nalvo::ErrorKind::bad_input,
       "nalvo: the number of folds of cross validation must be at least 1, not 0\n"},
      {"no covariate",
       [](nalvo::Table& t, nalvo::Settings&) {
         // Both covariates are ignored, leaving a valid outcome with nothing to split on.
         t.columns[1].role = nalvo::Role::ignored;
         t.columns[2].role = nalvo::Role::ignored;
       },
       nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\": no covariate column (continuous, ordinal or nominal); a tree needs at least one\n"},
      {"no outcome", [](nalvo::Table& t, nalvo::Settings&) { t.columns.erase(t.columns.begin()); },
       nalvo::ErrorKind::bad_input, "nalvo: data file \"mine\": no outcome column; a tree needs at least one\n"},
      {"a short column", [](nalvo::Table& t, nalvo::Settings&) { t.columns[2].values.pop_back(); },
       nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\", column 3: 99 entries, and column 1 has 100; every column holds one per case\n"},
      {"missing flags for part of a column",
       [](nalvo::Table& t, nalvo::Settings&) { t.columns[1].missing.assign(10, false); }, nalvo::ErrorKind::bad_input,
       "nalvo: data file \"mine\", column 2: 10 missing-entry flags for 100 entries\n"},
      {"no case",
       [](nalvo::Table& t, nalvo::Settings&) {
         // All columns are emptied together. Clearing just one would make the lengths differ and
         // bring the message about a short column instead.
         for (nalvo::Column& c : t.columns) c.values.clear();
       },
       nalvo::ErrorKind::bad_input, "nalvo: data file \"mine\": the table has no case; a tree needs at least one\n"},
      {"every entry of a covariate missing",
       [](nalvo::Table& t, nalvo::Settings&) { t.columns[1].missing.assign(t.columns[1].values.size(), true); },
       nalvo::ErrorKind::fatal,
       "nalvo: data file \"mine\", covariate 1 (column 2): every entry equals the missing value, so nothing is observed\n"},
      {"a seed beyond the generator's range", [](nalvo::Table&, nalvo::Settings& s) { s.seed = 54774; },
       nalvo::ErrorKind::bad_input, "nalvo: the seed must be a whole number from 0 to 54773, not 54774\n"},
      {"a negative seed", [](nalvo::Table&, nalvo::Settings& s) { s.seed = -1; }, nalvo::ErrorKind::bad_input,
       "nalvo: the seed must be a whole number from 0 to 54773, not -1\n"},
      {"no case in a daughter", [](nalvo::Table&, nalvo::Settings& s) { s.min_daughter = 0; },
       nalvo::ErrorKind::bad_input,
       "nalvo: the least number of cases in each daughter of a split must be at least 1, not 0\n"},
      {"a single fold of a single case", [](nalvo::Table& t, nalvo::Settings& s) {
         // One case in one fold is 1 test case, fewer than the 2 needed, and it also checks the
         // singular wording. In the row with 60 folds, 100 cases give 100 / 60, or 1 whole case
         // per fold.
         for (nalvo::Column& c : t.columns) c.values.resize(1);
         s.folds = 1;
       },
       nalvo::ErrorKind::bad_input,
       "nalvo: 1 fold of 1 case leaves fewer than 2 test cases per fold, so every cross-validated deviance would be 0\n"},
  };
  for (const Case& c : cases) {
    // Every row starts from a fresh table, so what one row spoils does not reach the next.
    nalvo::Table t = good_table(100);
    nalvo::Settings s;
    // Set before the spoiling function runs, so that a row can replace it with its own number of
    // folds.
    s.folds = 2;
    c.spoil(t, s);
    try {
      nalvo::analyse(t, s);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const nalvo::Error& e) {
      EXPECT_EQ(e.kind, c.kind) << c.what;
      // The exit status is 1 for bad input and for a fatal error alike, so the kind has to be
      // checked separately.
      EXPECT_EQ(e.status, 1) << c.what;
      EXPECT_EQ(e.message, c.message) << c.what;
    }
  }
  // The process goes on: the same table unspoilt is analysed.
  nalvo::Settings s;
  s.folds = 2;
  EXPECT_NO_THROW(nalvo::analyse(good_table(100), s));
}

// An allocation failed at sampled points of a whole analysis: every one ends complete and
// the same, or as an Error, and the next analysis is whole.
TEST(Analysis, AFailedAllocationIsAnError) {
  const nalvo::Table table = table_files::table_of_data_text(slurp(NALVO_EXAMPLES "/data.txt"), "data.txt", -9.0f);
  nalvo::Settings s;
  s.folds = 2;
  s.repetitions = 1;
  s.threads = 2;
  const nalvo::Analysis reference = nalvo::analyse(table, s);
  // The count is taken over a second run, after the reference run has already made any allocation
  // that is needed only once in the process.
  const long before = allocations_made();
  nalvo::analyse(table, s);
  const long per_run = allocations_made() - before;
  int errors = 0;
  // Spreads at most 23 points over the run. With 1000 allocations the step is 1000 / 23 + 1 = 44
  // and the points are 1, 45, 89 and so on up to 969. The added 1 keeps the step above 0 when a
  // run makes fewer than 23 allocations.
  for (long at = 1; at < per_run; at += per_run / 23 + 1) {
    fail_allocation(at, false);
    try {
      const nalvo::Analysis a = nalvo::analyse(table, s);
      // Comes before the comparison: if this run made fewer allocations than planned, the failure
      // is still pending and would strike the test's own strings.
      stop_failing_allocations();
      // A bounded search short of memory scores more candidates: the same tree, other counts.
      EXPECT_EQ(a.report, reference.report) << "allocation " << at;
    } catch (const nalvo::Error& e) {
      stop_failing_allocations();
      errors++;
      EXPECT_TRUE(e.kind == nalvo::ErrorKind::out_of_memory || e.kind == nalvo::ErrorKind::fatal)
          << "allocation " << at << ": " << e.message;
      EXPECT_EQ(e.status, 1) << "allocation " << at;
    }
  }
  // Makes sure that the loop really met failures; without it, a hook that never struck would pass.
  EXPECT_GT(errors, 0);
  EXPECT_EQ(nalvo::analyse(table, s).model_file, reference.model_file);
}

TEST(Analysis, TheExampleProgramPrintsTheChosenRules) {
  const std::string dir = tool_run::make_dir();
  ASSERT_EQ(tool_run::shell("'" NALVO_ANALYSE_EXAMPLE_EXE "' > '" + dir + "/out' 2>&1"), 0) << slurp(dir + "/out");
  const std::string out = slurp(dir + "/out");
  // rfind with position 0 matches only at the very start, so this asks that the output begin with
  // these words.
  EXPECT_EQ(out.rfind("grown tree: ", 0), 0u) << out;
  // The planted rule: dose and site decide, age does not.
  EXPECT_NE(out.find("dose <= "), std::string::npos) << out;
  EXPECT_NE(out.find("site in {1,3}"), std::string::npos) << out;
  // The search is for the bare letters, so a word such as "average" anywhere in the example
  // program's output would fail here too.
  EXPECT_EQ(out.find("age"), std::string::npos) << out;
}

}  // namespace
