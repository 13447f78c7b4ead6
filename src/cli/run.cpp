// The run driver: the prompts or the options, the output folder and its lock, the data file or
// CSV file read into the data, the fold prompts, then the analysis (analysis/analysis.h), which
// writes the report section by section and prints as it goes, and the model file from its result.
#include "cli/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "analysis/analysis.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "base/report_file.h"
#include "cli/output_files.h"
#include "modelfile/model_write.h"
#include "run/answers.h"
#include "run/csv_reader.h"
#include "run/data_reader.h"
#include "run/early_checks.h"
#include "run/thread_count.h"

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void greetings() {
  print_out("***************************************************\n");
  print_out("* This is a working-in-progress program for NALVO *\n");
  print_out("* %-47s *\n", "Written by the nalvo developers");
  print_out("* %-47s *\n", "December 2026.");
  print_out("***************************************************\n");
}

namespace {
// Answers the options give; the missing-data answers of a CSV run are set once it is read.
PromptAnswers prompt_answers(std::FILE* in, const RunOptions& o) {
  PromptAnswers a;
  a.in = in;
  a.data_file = o.csv ? std::optional<std::string>(o.csv->file) : o.data_file;
  if (o.no_missing) a.has_missing = "0";
  if (o.missing_code) {
    a.has_missing = "1";
    a.missing_code = o.missing_code;
  }
  a.folds = o.folds;
  a.reps = o.reps;
  return a;
}

// The data file file_name read into ds. A CSV run is the run of its data-file twin, read from
// memory; csv keeps its names and settings.
void read_data_set(PromptAnswers& answers, const RunOptions& options, const std::string& file_name,
                   DataSet& ds, std::optional<CsvData>& csv) {
  if (options.csv) {
    csv = read_csv(*options.csv, options.missing_code, options.no_missing);
    if (!options.csv->write_data.empty()) write_csv_twin(*csv, options.csv->write_data);
    answers.has_missing = std::to_string(csv->has_missing);
    answers.missing_code = csv->missing_code;
    std::unique_ptr<std::FILE, FileCloser> data(fmemopen(csv->data_text.data(), csv->data_text.size(), "r"));
    if (!data) memory_error("allocation failure in dvector()", -1);
    input(data.get(), file_name, answers, ds);
    return;
  }
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> data(std::fopen(file_name.c_str(), "r"));
  if (!data)
    input_error("nalvo: cannot open data file \"" + file_name + "\": " + std::strerror(errno));
  input(data.get(), file_name, answers, ds);
}

// Says on standard error which continuous columns of a CSV file look like identifiers: a
// different whole number in every case is what a case number is, and as a covariate it splits
// on the order the cases were recorded in.
// A data file's columns are coded one by one; in a CSV file every column not named is
// continuous, so an identifier the user forgot to list is taken for a covariate unseen.
void warn_identifier_columns(const DataSet& ds, const std::optional<CsvData>& csv) {
  if (!csv) return;
  for (int column : identifier_columns(ds)) {
    if (static_cast<std::size_t>(column) >= csv->names.size()) continue;
    const char* name = csv->names[static_cast<std::size_t>(column)].c_str();
    flush_out();
    std::fprintf(stderr,
                 "nalvo: warning: column \"%s\" holds a different whole number in every case, as an "
                 "identifier does, and is used as a continuous covariate; give --ignore %s to leave it out\n",
                 name, name);
  }
}

// The number of folds and of repetitions of cross-validation, from the answers.
void ask_cross_validation(PromptAnswers& answers, int& n_folds, int& n_reps) {
  print_out("how many folds of cross validation?\n");
  print_out("(Hint: enter 2 if you don't want to run too long. Don't go ");
  print_out("over 5)\n");
  n_folds = answer_int(answers, answers.folds, "the number of folds of cross validation");
  if (n_folds < 1)
    input_error("nalvo: the number of folds of cross validation must be at least 1, not " +
                std::to_string(n_folds));
  print_out("many times to repeat the cross validation procedures?\n");
  print_out("(Hint: enter 1 for large data sets. 10 should be plenty ");
  print_out("for other cases.)\n");
  n_reps = answer_int(answers, answers.reps, "the number of repetitions of cross validation");
  if (n_reps < 0)
    input_error("nalvo: the number of repetitions of cross validation cannot be negative, not " +
                std::to_string(n_reps));
}

// The analysis as the options set it: the answers' folds and repetitions, the report written
// section by section where the run writes it, the lines printed as they come.
nalvo::Settings analysis_settings(const RunOptions& options, int n_threads, int n_folds, int n_reps,
                                  const OutputFiles& files) {
  nalvo::Settings s;
  s.folds = n_folds;
  s.repetitions = n_reps;
  s.seed = options.seed;
  s.threads = n_threads;
  s.fit = options.exact_fit ? nalvo::Fit::exact : nalvo::Fit::growing;
  s.min_daughter = options.min_daughter;
  s.exhaustive = options.exhaustive;
  s.progress_line = true;
  s.output = nalvo::OutputMode::print;
  s.report.path = files.report;
  // The program warns instead: a run asked for is run.
  s.refuse_small_folds = false;
  return s;
}

int run_steps(std::FILE* answer_stream, const RunOptions& options) {
  const int n_threads = options.threads > 0 ? options.threads : run_thread_count();
  PromptAnswers answers = prompt_answers(answer_stream, options);
  const OutputFiles files = output_files(options.out);
  greetings();

  print_out("data filename ?\n");
  const std::string file_name = answer_token(answers, answers.data_file, "the data file name");
  check_output_files(files, file_name, options);
  // Held until the run ends, so that no other run writes the same report meanwhile.
  const RunLock lock = take_run_lock(files, options.wait);
  nalvo::Prepared data;
  std::optional<CsvData> csv;
  read_data_set(answers, options, file_name, data.data, csv);
  warn_identifier_columns(data.data, csv);
  int n_folds = 0;
  int n_reps = 0;
  ask_cross_validation(answers, n_folds, n_reps);
  // The input is good: the earlier result goes now, not once the tree is grown, so that a run
  // stopped or killed from here on never leaves it to be read as this run's: the model file is
  // removed and the report emptied.
  remove_model_file(files.model);
  {
    ReportFile emptied = open_report(files.report, "w");
    close_report(emptied);
  }

  data.source = file_name;
  if (csv) {
    data.column_names = std::move(csv->names);
    data.csv = *options.csv;
  }
  csv.reset();
  const nalvo::Analysis a =
      nalvo::analyse(std::move(data), analysis_settings(options, n_threads, n_folds, n_reps, files));
  write_model_file(files.model, a.model_file);
  flush_out();
  return 0;
}
}  // namespace

int nalvo_run(std::FILE* answers) { return nalvo_run(answers, RunOptions{}); }

int nalvo_run(std::FILE* answer_stream, const RunOptions& options) {
  return nalvo::guarded([&] { return run_steps(answer_stream, options); });
}
