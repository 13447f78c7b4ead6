// Fuzz target of the whole run: the data file is written to a scratch directory and the
// answers (after the file name) come from memory, so the reader, preparation, growing, the
// report file, pruning and cross-validation all see the fuzzed bytes. Inputs that would run
// long for a valid reason are read but not run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_common.h"
#include "analysis/error.h"
#include "base/fatal_error.h"
#include "run/answers.h"
#include "run/data_reader.h"
#include "cli/run.h"

namespace {

constexpr int kMaxOutcomes = 8;
constexpr int kMaxCases = 1500;
constexpr int kMaxCategories = 14;
constexpr int kMaxFolds = 8;
constexpr int kMaxReps = 2;
// Cases times covariate columns times the trees grown (the large tree, then one per fold and
// repetition): under the sanitizers and coverage a run of the example data takes seconds.
constexpr long kMaxWork = 20000;

// Reads the input as the run would and says whether running it is affordable.
bool affordable(const fuzz::Split& in) {
  std::FILE* data = fuzz::memory_stream(in.data);
  std::FILE* answers = fuzz::memory_stream(in.answers);
  bool ok = true;
  try {
    DataSet ds;
    input(data, "fuzz.txt", answers, ds);
    ok = ds.n_out <= kMaxOutcomes && ds.n_obs <= kMaxCases;
    for (int j = 0; j < ds.n_meas; j++)
      if (ds.catg[j] > kMaxCategories) ok = false;
    if (ok) {
      const int folds = read_answer_int(answers, "folds");
      const int reps = read_answer_int(answers, "reps");
      // Folds beyond the case count grow a tree on every case in each of them.
      ok = folds <= kMaxFolds && reps <= kMaxReps &&
           static_cast<long>(ds.n_obs) * ds.n_meas * (1 + (folds > 0 && reps > 0 ? folds * reps : 0)) <= kMaxWork;
    }
  } catch (const FatalError&) {
    // Refused early, by the reader or at the answers: cheap to run.
  }
  std::fclose(data);
  std::fclose(answers);
  return ok;
}

// The scratch directory of this process, removed when the process ends normally.
std::string& scratch_dir() {
  static std::string dir;
  return dir;
}

void remove_scratch() {
  std::remove("d");
  std::remove("infor");
  std::remove("infor.json");
  rmdir(scratch_dir().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  // The run reads "d" and writes "infor" and "infor.json" in the working directory.
  std::string dir = (std::filesystem::temp_directory_path() / "nalvo_fuzz_run_XXXXXX").string();
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) std::abort();
  scratch_dir() = dir;
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const fuzz::Split in = fuzz::split_input(bytes, size);
  if (!affordable(in)) return 0;
  std::FILE* f = std::fopen("d", "wb");
  if (!f) std::abort();
  std::fwrite(in.data.data(), 1, in.data.size(), f);
  if (std::fclose(f) != 0) std::abort();
  const std::string answers = "d\n" + in.answers;
  std::FILE* a = fuzz::memory_stream(answers);
  try {
    nalvo_run(a);
  } catch (const nalvo::Error& e) {
    // Status 1 with one message, or a direct stop (-1), which may be silent.
    if (!(e.status == 1 && !e.message.empty() && e.message.back() == '\n') && e.status != -1) std::abort();
  }
  std::fclose(a);
  std::remove("infor");
  std::remove("infor.json");
  return 0;
}
