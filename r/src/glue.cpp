// The analysis called from R: the data frame's columns become a table, the library runs on a
// thread of its own while R's thread waits, shows progress and watches for an interrupt, and
// the result comes back as the report's and the model file's text beside the fitted run's lists.
#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "analysis/analysis.h"
#include "model_list.h"

namespace {

// Roles as the R side numbers them.
nalvo::Role role_of(int code) {
  switch (code) {
    case 0: return nalvo::Role::outcome;
    case 1: return nalvo::Role::continuous;
    case 2: return nalvo::Role::ordinal;
    case 3: return nalvo::Role::nominal;
    default: return nalvo::Role::ignored;
  }
}

nalvo::Table table_of(const Rcpp::List& values, const Rcpp::IntegerVector& roles, const Rcpp::CharacterVector& names,
                      const std::string& source) {
  nalvo::Table table;
  table.source = source;
  for (R_xlen_t c = 0; c < values.size(); c++) {
    nalvo::Column col;
    col.name = Rcpp::as<std::string>(names[c]);
    col.role = role_of(roles[c]);
    // An ignored column takes no part; the library accepts it empty.
    if (col.role != nalvo::Role::ignored) {
      const Rcpp::NumericVector x = values[c];
      col.values.resize(static_cast<std::size_t>(x.size()));
      bool any_missing = false;
      for (R_xlen_t i = 0; i < x.size(); i++) any_missing = any_missing || ISNAN(x[i]);
      if (any_missing) col.missing.assign(static_cast<std::size_t>(x.size()), false);
      for (R_xlen_t i = 0; i < x.size(); i++) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (ISNAN(x[i])) {
          col.missing[k] = true;
        } else {
          col.values[k] = static_cast<float>(x[i]);
        }
      }
    }
    table.columns.push_back(std::move(col));
  }
  return table;
}

// What the analysing thread shares with R's thread.
struct Job {
  std::atomic<bool> cancel{false};
  std::atomic<int> nodes{0};
  std::atomic<long> folds_done{0}, folds_total{0};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::optional<nalvo::Analysis> result;
  std::optional<nalvo::Error> error;
};

// The interrupt check longjmps when the user has pressed Ctrl-C; run at top level it returns
// instead, so that the analysis can be stopped and its thread joined first.
void check_interrupt(void*) { R_CheckUserInterrupt(); }
bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// Joins the analysing thread on every way out of the waiting loop, an R error included.
struct Joiner {
  Job& job;
  std::thread& thread;
  ~Joiner() {
    job.cancel = true;
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

// [[Rcpp::export(.nalvo_analyse)]]
Rcpp::List nalvo_analyse(Rcpp::List values, Rcpp::IntegerVector roles, Rcpp::CharacterVector names,
                         std::string source, int folds, int repetitions, int seed, int threads, bool exact,
                         int min_daughter, bool exhaustive, Rcpp::Nullable<Rcpp::Function> progress) {
  const nalvo::Table table = table_of(values, roles, names, source);
  Job job;
  nalvo::Settings settings;
  settings.folds = folds;
  settings.repetitions = repetitions;
  settings.seed = seed;
  settings.threads = threads;
  settings.fit = exact ? nalvo::Fit::exact : nalvo::Fit::growing;
  settings.min_daughter = min_daughter;
  settings.exhaustive = exhaustive;
  settings.cancel = &job.cancel;
  settings.output = nalvo::OutputMode::keep;
  settings.progress = [&job](const nalvo::Progress& p) {
    job.nodes = p.nodes;
    job.folds_done = p.folds_done;
    job.folds_total = p.folds_total;
  };

  std::thread worker([&job, &table, &settings] {
    std::optional<nalvo::Analysis> result;
    std::optional<nalvo::Error> error;
    try {
      result = nalvo::analyse(table, settings);
    } catch (const nalvo::Error& e) {
      error = e;
    } catch (...) {
      error = nalvo::Error(nalvo::ErrorKind::internal, 1, "nalvo: an unexpected failure in the analysis\n");
    }
    std::lock_guard<std::mutex> hold(job.lock);
    job.result = std::move(result);
    job.error = std::move(error);
    job.done = true;
    job.finished.notify_all();
  });
  bool interrupted = false;
  {
    Joiner joiner{job, worker};
    int shown_nodes = -1;
    long shown_folds = -1;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(job.lock);
        if (job.finished.wait_for(hold, std::chrono::milliseconds(50), [&job] { return job.done; })) break;
      }
      if (interrupt_pending()) {
        interrupted = true;
        break;
      }
      if (progress.isNotNull() && (job.nodes != shown_nodes || job.folds_done != shown_folds)) {
        shown_nodes = job.nodes;
        shown_folds = job.folds_done;
        Rcpp::Function show(progress.get());
        show(shown_nodes, static_cast<double>(shown_folds), static_cast<double>(job.folds_total.load()));
      }
    }
  }
  if (interrupted) throw Rcpp::internal::InterruptedException();
  if (job.error) {
    const nalvo::Error& e = *job.error;
    // A direct stop has its line as the last line of the output.
    std::string line = e.message;
    if (line.empty()) {
      std::string out = e.output;
      while (!out.empty() && out.back() == '\n') out.pop_back();
      line = out.substr(out.find_last_of('\n') == std::string::npos ? 0 : out.find_last_of('\n') + 1);
    }
    const char* kinds[] = {"bad_input", "fatal", "out_of_memory", "cancelled", "internal"};
    return Rcpp::List::create(Rcpp::Named("error") = line, Rcpp::Named("kind") = kinds[static_cast<int>(e.kind)],
                              Rcpp::Named("status") = e.status, Rcpp::Named("output") = e.output);
  }
  nalvo::Analysis& a = *job.result;
  Rcpp::List lists = model_list(a.model);
  Rcpp::RObject handle = model_handle(std::move(a.model));
  return Rcpp::List::create(Rcpp::Named("report") = a.report, Rcpp::Named("model_file") = a.model_file,
                            Rcpp::Named("model") = lists, Rcpp::Named("handle") = handle, Rcpp::Named("output") = a.output,
                            Rcpp::Named("warnings") = a.warnings);
}
