// Options are parsed by CLI11, each taken as text and checked here the way the prompt would
// check the same answer, so that an option and a piped answer are read alike. To add an
// option: a field in RunOptions, one add_option/add_flag below, and its check.
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include "analysis/analysis.h"
#include "run/thread_count.h"
#include "run/token_text.h"

// Turns the argument vector into a CommandLine that holds either a text to print (help or version)
// or the run's options. CLI11 collects the values as text and enforces which options go together;
// the values given are then checked one after another, and the first bad one is thrown as a
// UsageError. An option that was not given leaves its field at the default, which is how the rest
// of the run can tell it from an answer.
const char* const kUsage =
    "usage: nalvo [--data FILE | --csv FILE --outcomes NAMES [--nominal NAMES] [--ordinal NAMES] "
    "[--ignore NAMES] [--write-data FILE]] [--missing CODE | --no-missing] [--folds V] "
    "[--repetitions R] [--threads N] [--seed S] [--exhaustive] [--fit growing|exact] [--min-daughter N] "
    "[--out PATH] [--wait]   (nalvo --help describes them)";

namespace {

// Both bounds are inclusive. A limit of INT_MAX is worded as "up", so least 1 gives "a whole
// number from 1 up is expected", yet a larger number is still refused.
long whole_number(const std::string& option, const std::string& text, long least, long most) {
  long v = 0;
  // The range is looked at only after the token has parsed, as v holds no answer before that.
  if (!parse_int_token(text.c_str(), text.size(), v) || v < least || v > most)
    throw UsageError{option + " " + (text.empty() ? "\"\"" : text) + ": a whole number from " + std::to_string(least) +
                     (most == INT_MAX ? " up" : " to " + std::to_string(most)) + " is expected"};
  return v;
}

// Splits at commas and keeps the order given, duplicates included. The result has at least one
// name, since an empty text throws.
std::vector<std::string> name_list(const std::string& option, const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // "a, b" is the list "a,b": blanks around a name are never part of it.
    const std::size_t from = name.find_first_not_of(" \t");
    // For " age " the first non-blank is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters are
    // kept. A name of blanks only becomes empty and is refused next.
    name = from == std::string::npos ? std::string() : name.substr(from, name.find_last_not_of(" \t") - from + 1);
    // Catches "a,,b" and also a trailing comma: after "a," start equals the text's length, where
    // substr still yields an empty string.
    if (name.empty()) throw UsageError{option + " \"" + text + "\": an empty name in the list (names are separated by commas)"};
    names.push_back(name);
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}
}  // namespace

// Throws UsageError for whatever it refuses. Help and version return before the values are
// checked, so options is then left at its defaults.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CLI::App app{
      "Grows one classification tree for several binary outcomes observed together, prunes it and "
      "cross-validates the pruning sequence. Writes the report \"infor\" and the model file "
      "\"infor.json\" in the current folder, or where --out says.\n\nWithout options every setting is asked for on "
      "standard input. Each option below answers its prompt instead; the prompt is still printed.",
      "nalvo"};
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.get_formatter()->column_width(24);
  // Has to come before the options are added, because CLI11 copies these defaults into each option
  // as it is created.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  std::string data, csv, outcomes, nominal, ordinal, ignore, write_data, missing, folds, reps, threads, seed, fit;
  bool no_missing = false, version = false, exhaustive = false;
  std::string out, min_daughter;
  bool wait = false;
  auto* o_data = app.add_option("--data", data, "Data file in the plain format (answers \"data filename ?\")")->type_name("FILE");
  auto* o_csv = app.add_option("--csv", csv, "CSV file with a header row of column names, in place of --data")->type_name("FILE");
  auto* o_out = app.add_option("--outcomes", outcomes, "With --csv: the 0/1 outcome columns, by name (a,b,c)")->type_name("NAMES");
  auto* o_nom = app.add_option("--nominal", nominal, "With --csv: nominal covariates (category numbers 0, 1, ...)")->type_name("NAMES");
  auto* o_ord = app.add_option("--ordinal", ordinal, "With --csv: ordinal covariates")->type_name("NAMES");
  auto* o_ign = app.add_option("--ignore", ignore, "With --csv: columns not used; every other column is continuous")->type_name("NAMES");
  auto* o_wd = app.add_option("--write-data", write_data,
                              "With --csv: also write the equivalent data file FILE and its names, FILE.names")->type_name("FILE");
  auto* o_miss = app.add_option("--missing", missing, "Missing entries are coded CODE (answers the missing-data questions)")->type_name("CODE");
  auto* o_nomiss = app.add_flag("--no-missing", no_missing, "There are no missing entries");
  auto* o_folds = app.add_option("--folds", folds, "Folds of cross-validation V (answers its prompt)")->type_name("V");
  auto* o_reps = app.add_option("--repetitions", reps, "Repetitions of cross-validation R (answers its prompt)")->type_name("R");
  auto* o_threads = app.add_option("--threads", threads, "Threads to use (in place of OMP_NUM_THREADS); results are the same")->type_name("N");
  auto* o_seed = app.add_option("--seed", seed, "Start of the random fold assignment, 0 to 54773 (default 13)")->type_name("S");
  auto* o_exh = app.add_flag("--exhaustive", exhaustive,
                             "Score every admitted candidate split (same results, more node fits)");
  auto* o_min = app.add_option("--min-daughter", min_daughter,
                               "Least cases in each daughter of a split (default 61)")->type_name("N");
  auto* o_outdir = app.add_option("--out", out,
                                  "Folder to write \"infor\" and \"infor.json\" in, or the report's name "
                                  "(the model file is its name with .json)")->type_name("PATH");
  auto* o_wait = app.add_flag("--wait", wait, "When another run is writing the same report, wait for it to end");
  auto* o_fit = app.add_option("--fit", fit,
                                "Node fit of the run: growing (the default) or exact, the maximum-likelihood fit; "
                                "the report's format is the same, the tree may differ")->type_name("KIND");
  auto* o_version = app.add_flag("--version", version, "Print the version and exit");
  // Without this CLI11 would accept a value on a flag, as in --wait=false. The loop must follow
  // the last option added, or it would miss some.
  for (CLI::Option* o : app.get_options()) o->disable_flag_override();
  o_data->excludes(o_csv);
  o_miss->excludes(o_nomiss);
  // These five are refused without --csv, and --csv in turn is refused without --outcomes, so the
  // two come together or not at all.
  for (CLI::Option* o : {o_out, o_nom, o_ord, o_ign, o_wd}) o->needs(o_csv);
  o_csv->needs(o_out);

  CommandLine cl;
  try {
    // CLI11 reports a request for help by throwing too. CallForHelp and ArgumentMismatch both
    // derive from ParseError, so their handlers must stand before the general one.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    cl.action = CommandAction::help;
    cl.text = app.help();
    return cl;
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 words a repeated option as "--folds: At Most 1 required but received 2".
    const std::string what = e.what();
    const std::size_t colon = what.find(": At Most 1 required");
    // The text before the colon is the option's name, so the example above becomes "--folds is
    // given more than once". Other mismatches keep CLI11's wording.
    if (colon != std::string::npos) throw UsageError{what.substr(0, colon) + " is given more than once"};
    throw UsageError{what};
  } catch (const CLI::ParseError& e) {
    throw UsageError{e.what()};
  }
  // Flags are counted here so that a repeated one gets the same message as a repeated option.
  for (CLI::Option* o : {o_nomiss, o_version, o_exh, o_wait})
    if (o->count() > 1) throw UsageError{o->get_name() + " is given more than once"};
  // Comes after parsing but before the value checks: an unknown option beside --version is still
  // an error, a bad number is not.
  if (version) {
    cl.action = CommandAction::version;
    cl.text = std::string("nalvo ") + NALVO_VERSION + "\n";
    return cl;
  }

  RunOptions& r = cl.options;
  if (o_data->count()) r.data_file = data;
  if (o_data->count() && data.empty()) throw UsageError{"--data: the file name is empty"};
  if (o_miss->count()) {
    // Serves the check only; the code is passed on as the text that was typed.
    float v = 0;
    if (!parse_real_token(missing.c_str(), missing.size(), v))
      throw UsageError{"--missing " + missing + ": a finite number is expected"};
    r.missing_code = missing;
  }
  r.no_missing = no_missing;
  r.exhaustive = exhaustive;
  if (o_fit->count()) {
    if (fit != "growing" && fit != "exact")
      throw UsageError{"--fit " + fit + ": growing or exact is expected"};
    r.exact_fit = fit == "exact";
  }
  // Kept as text like a typed answer, but rewritten from the parsed number.
  if (o_folds->count()) r.folds = std::to_string(whole_number("--folds", folds, 1, INT_MAX));
  // Zero is allowed here, unlike for the folds, which start at 1.
  if (o_reps->count())
    r.reps = std::to_string(whole_number("--repetitions", reps, 0, INT_MAX));
  if (o_threads->count()) r.threads = static_cast<int>(whole_number("--threads", threads, 1, kMaxThreads));
  if (o_seed->count()) r.seed = static_cast<int>(whole_number("--seed", seed, 0, nalvo::kMaxSeed));
  // The upper bound of INT_MAX is what lets the long be narrowed to int without loss.
  if (o_min->count()) r.min_daughter = static_cast<int>(whole_number("--min-daughter", min_daughter, 1, INT_MAX));
  // An empty path is refused only when the option was given, so an empty r.out means that --out
  // was absent.
  if (o_outdir->count() && out.empty()) throw UsageError{"--out: the path is empty"};
  r.out = out;
  r.wait = wait;
  if (o_csv->count()) {
    if (csv.empty()) throw UsageError{"--csv: the file name is empty"};
    CsvSettings s;
    s.file = csv;
    // Needs no count check, since --csv was accepted only together with --outcomes.
    s.outcomes = name_list("--outcomes", outcomes);
    // The optional lists are read only when given, because name_list would throw on the empty text
    // of an absent one.
    if (o_nom->count()) s.nominal = name_list("--nominal", nominal);
    if (o_ord->count()) s.ordinal = name_list("--ordinal", ordinal);
    if (o_ign->count()) s.ignore = name_list("--ignore", ignore);
    if (o_wd->count() && write_data.empty()) throw UsageError{"--write-data: the file name is empty"};
    s.write_data = write_data;
    // Set last, once every name list has passed, so r.csv holds a value only for a run with --csv.
    r.csv = s;
  }
  return cl;
}
