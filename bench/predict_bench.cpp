// nalvo-predict on 10^6 generated cases: reading the model file and the data file, routing,
// the deviance summary and the CSV, in process and as the program a user runs. The model is a
// complete tree of depth 6 (127 nodes) with random splits on every kind of covariate of the
// generated layout, companions and missing categories included.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "gen/data_writer.h"
#include "gen/gen_options.h"
#include "gen/planted_tree.h"
#include "model/pattern_moments.h"
#include "predict/cases.h"
#include "predict/model.h"
#include "predict/predict.h"

namespace {

using namespace predict;

constexpr long kCases = 1000000;
constexpr int kDepth = 6;

struct BenchFiles {
  std::string dir, data, model, out;
  BenchFiles() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nalvo-predict-bench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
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
    if (f == nullptr || !write_data(f, o, layout, tree) || std::fclose(f) != 0) std::abort();
    write_model(o, layout);
  }
  ~BenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void write_model(const GenOptions& o, const GenLayout& layout) const {
    using nlohmann::json;
    const int n_cols = static_cast<int>(layout.column_var.size());
    json codes = json::array(), covs = json::array();
    struct Cov {
      int column, code;
    };
    std::vector<Cov> read;
    for (int c = 0; c < n_cols; c++) {
      const int code = column_code(layout.kind[layout.column_var[c]]);
      codes.push_back(code);
      if (code > 0) read.push_back({c, code});
    }
    const int K = o.categories;
    // Generated ranges: continuous 0 to 9.999, ordinal 1 to levels, categories 0 to K-1.
    auto range = [&](int code) { return code == 1 ? std::pair<float, float>{0.0f, 9.999f} : std::pair<float, float>{1.0f, static_cast<float>(o.levels)}; };
    std::vector<int> companions;
    for (std::size_t e = 0; e < read.size(); e++) {
      const Cov& c = read[e];
      const char* kind = c.code == 3 ? "nominal" : c.code == 2 ? "ordinal" : "continuous";
      json cv = {{"covariate", e}, {"column", c.column + 1}, {"kind", kind}, {"companion", false}, {"companion_of", nullptr}};
      if (c.code == 3) {
        cv.update({{"missing_value", K}, {"min", 0}, {"max", K - 1}, {"categories", K + 1}, {"missing_category", K}});
      } else {
        cv.update({{"missing_value", range(c.code).first - 1}, {"min", range(c.code).first}, {"max", range(c.code).second},
                   {"categories", nullptr}, {"missing_category", nullptr}});
        companions.push_back(static_cast<int>(e));
      }
      covs.push_back(cv);
    }
    for (int e : companions) {
      json cv = covs[e];
      cv["covariate"] = covs.size();
      cv["companion"] = true;
      cv["companion_of"] = e;
      cv["missing_value"] = range(read[e].code).second + 1;
      covs.push_back(cv);
    }
    std::mt19937 gen(7);
    auto u = [&] { return static_cast<float>(gen()) / 4294967296.0f; };
    const int N = (1 << (kDepth + 1)) - 1, first_leaf = (1 << kDepth) - 1;
    json nodes = json::array(), leaves = json::array();
    std::vector<long> cases(N);
    for (int t = N - 1; t >= 0; t--) cases[t] = t >= first_leaf ? 1000 : cases[2 * t + 1] + cases[2 * t + 2];
    for (int t = 0; t < N; t++) {
      json nd = {{"node", t}, {"parent", t == 0 ? json(nullptr) : json((t - 1) / 2)}, {"cases", cases[t]}};
      if (t < first_leaf) {
        const int e = static_cast<int>(gen() % covs.size());
        json split = {{"covariate", e}, {"column", covs[e]["column"]}};
        if (!covs[e]["categories"].is_null()) {
          json left = json::array(), right = json::array();
          const unsigned mask = 1 + gen() % ((1u << (K + 1)) - 2);
          for (int k = 0; k <= K; k++) ((mask >> k) & 1 ? left : right).push_back(k);
          split.update({{"kind", "nominal"}, {"cut", nullptr}, {"left_categories", left}, {"right_categories", right}});
        } else {
          const float lo = covs[e]["min"].get<float>(), hi = covs[e]["max"].get<float>();
          split.update({{"kind", "ordered"}, {"cut", lo + (hi - lo) * u()}});
        }
        nd.update({{"left", 2 * t + 1}, {"right", 2 * t + 2}, {"split", split}});
      } else {
        nd.update({{"left", nullptr}, {"right", nullptr}, {"split", nullptr}});
        leaves.push_back(t);
      }
      float theta[4] = {2 * u() - 1, 2 * u() - 1, 2 * u() - 1, u() - 0.5f}, A = 0, E[4];
      int pattern[4];
      A_EY_EW(theta, A, E, 3, pattern, 8);
      const long half = cases[t] / 2;
      nd.update({{"counts", {{"ones", {half, half, half}}, {"pairs", half}}},
                 {"fit", {{"kept", {true, true, true}}, {"main_effects", {theta[0], theta[1], theta[2]}},
                          {"association", theta[3]}, {"normaliser", A}}},
                 {"rates", {0.5, 0.5, 0.5}}, {"probabilities", {E[0], E[1], E[2]}}});
      nodes.push_back(nd);
    }
    const json doc = {
        {"format", {{"name", "nalvo-model"}, {"version", 1}}},
        {"run", {{"csv", nullptr}, {"n_obs", 20000}, {"n_meas", n_cols - o.n_out}, {"n_out", o.n_out}, {"column_codes", codes},
                 {"missing", {{"present", true}, {"code", o.missing_code}}}}},
        {"covariates", covs},
        {"nodes", nodes},
        {"pruning", {{{"threshold", 1}, {"alpha", 0}, {"cut", json::array()}, {"terminal_count", leaves.size()}, {"terminal_nodes", leaves}}}},
        {"cross_validation", {{"rows", json::array()}}}};
    std::FILE* f = std::fopen(model.c_str(), "wb");
    const std::string text = doc.dump();
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();
  }
};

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
