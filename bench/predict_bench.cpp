// nalvo-predict on 10^6 generated cases: reading the model file and the data file, routing,
// the deviance summary and the CSV, in process and as the program a user runs. The model is a
// run of the analysis on 20,000 cases of the same generated layout (a tree grown, pruned and
// cross-validated), so the cases take the default subtree and the exact fit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analysis/analysis.h"
#include "base/output.h"
#include "gen/data_writer.h"
#include "gen/gen_options.h"
#include "gen/planted_tree.h"
#include "run/data_reader.h"
#include "predict/cases.h"
#include "predict/model.h"
#include "predict/predict.h"

namespace {

using namespace predict;

constexpr long kCases = 1000000;

struct BenchFiles {
  std::string dir, data, model, out;
  BenchFiles() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nalvo-predict-bench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    // mkdtemp replaces the trailing X's in place, so the name can be copied only after the call.
    dir = tmpl;
    data = dir + "/data.txt";
    model = dir + "/infor.json";
    out = dir + "/pred.csv";
    GenOptions o;
    o.n_cases = kCases;
    o.n_out = 3;
    o.categories = 5;
    o.n_ignored = 1;
    o.depth = 3;
    o.missing_ppm = 20000;
    o.seed = 2026;
    const GenLayout layout = make_layout(o);
    const PlantedTree tree = make_planted_tree(o, layout);
    std::FILE* f = std::fopen(data.c_str(), "wb");
    // A failed flush of buffered output shows only when the file is closed, so the result of
    // fclose counts as well.
    if (f == nullptr || !write_data(f, o, layout, tree) || std::fclose(f) != 0) std::abort();
    write_model(o, layout);
  }
  ~BenchFiles() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The model: a run of the analysis on 20,000 generated cases of the same layout, written as
  // the program writes it, so that the reader takes it as it takes any run's.
  void write_model(const GenOptions& o, const GenLayout& layout) const {
    GenOptions t = o;
    t.n_cases = 20000;
    t.seed = o.seed + 1;
    const std::string train = dir + "/train.txt";
    std::FILE* f = std::fopen(train.c_str(), "wb");
    if (f == nullptr || !write_data(f, t, layout, make_planted_tree(t, layout)) || std::fclose(f) != 0) std::abort();
    std::string held;
    std::string* before = capture_output(&held);
    nalvo::Prepared p;
    std::FILE* data = std::fopen(train.c_str(), "rb");
    std::FILE* answers = std::tmpfile();
    if (data == nullptr || answers == nullptr) std::abort();
    std::fprintf(answers, "1\n%g\n", static_cast<double>(t.missing_code));
    std::rewind(answers);
    input(data, "train.txt", answers, p.data);
    std::fclose(data);
    std::fclose(answers);
    p.source = "train.txt";
    nalvo::Settings s;
    s.threads = 0;
    const nalvo::Analysis a = nalvo::analyse(std::move(p), s);
    capture_output(before);
    std::FILE* m = std::fopen(model.c_str(), "wb");
    if (m == nullptr || std::fwrite(a.model_file.data(), 1, a.model_file.size(), m) != a.model_file.size() ||
        std::fclose(m) != 0)
      std::abort();
  }
};

// Built on first use and shared by the benchmarks until the program exits. They call it before
// their timing loops, so generating the files is not measured.
const BenchFiles& files() {
  static const BenchFiles f;
  return f;
}

void BM_PredictInProcess(benchmark::State& state) {
  const BenchFiles& f = files();
  for (auto _ : state) {
    try {
      PredictModel model = read_model(f.model);
      const CaseTable cases = read_data_file(f.data, model);
      complete_model(model);
      // What the program does with no options: the default subtree and fit.
      const Predictions r = predict::predict(model, cases, Choice{});
      std::FILE* out = std::fopen(f.out.c_str(), "wb");
      if (out == nullptr) throw PredictError{"cannot write " + f.out};
      write_predictions(out, model, cases, r);
      std::fclose(out);
      benchmark::DoNotOptimize(r.summary.total);
    } catch (const PredictError& e) {
      state.SkipWithError(e.message.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCases);
}
BENCHMARK(BM_PredictInProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

#ifdef NALVO_PREDICT_EXE
// The program as a user runs it: process start, both files read, the CSV renamed into place.
void BM_PredictProgram(benchmark::State& state) {
  const BenchFiles& f = files();
  const std::string cmd = "'" NALVO_PREDICT_EXE "' --model '" + f.model + "' --out '" + f.out + "' '" + f.data + "' 2>/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("nalvo-predict failed");
  state.SetItemsProcessed(state.iterations() * kCases);
}
BENCHMARK(BM_PredictProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

}  // namespace
