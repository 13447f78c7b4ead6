// Shared by the fuzz targets of nalvo-predict's case readers: the fixed models the cases are
// read against, and what must hold for every table a reader accepts, through routing, the
// deviance summary and the CSV.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "predict/cases.h"
#include "predict/model.h"
#include "predict/predict.h"

namespace fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

// A model file kept beside the targets (NALVO_FUZZ_MODELS is its folder).
inline predict::PredictModel load_model(const char* name) {
  const std::string path = std::string(NALVO_FUZZ_MODELS) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  try {
    return predict::parse_model(s.str(), path);
  } catch (const predict::PredictError& e) {
    std::fprintf(stderr, "%s\n", e.message.c_str());
    std::abort();
  }
}

inline void check_table(const predict::PredictModel& m, const predict::CaseTable& c) {
  require(c.n >= 1);
  require(c.values.size() == static_cast<std::size_t>(m.n_read));
  require(c.outcomes.size() == static_cast<std::size_t>(m.n_out));
  for (const auto& v : c.values) {
    require(v.size() == static_cast<std::size_t>(c.n));
    for (float x : v) require(std::isfinite(x) || (c.has_missing && x == c.missing_code));
  }
  for (const auto& y : c.outcomes) {
    require(y.size() == static_cast<std::size_t>(c.n));
    for (signed char b : y) require(b == -1 || b == 0 || b == 1);
  }
}

// Routing, the summary and the CSV of an accepted table; a refusal must be a value the run
// refuses too (a negative nominal value).
inline void predict_all(const predict::PredictModel& m, const predict::CaseTable& c) {
  check_table(m, c);
  for (predict::Rule rule : {predict::Rule::kNone, predict::Rule::kOneSe}) {
    if (rule == predict::Rule::kOneSe && !m.has_cv) continue;
    const predict::Subtree s = predict::choose_subtree(m, std::nullopt, rule);
    predict::Prediction p;
    try {
      p = predict::predict_cases(m, c, s);
    } catch (const predict::PredictError& e) {
      require(e.message.find("a negative value in a nominal column") != std::string::npos);
      return;
    }
    const int N = static_cast<int>(m.nodes.size());
    long stopped = 0;
    for (long i = 0; i < c.n; i++) {
      require(p.node[i] >= 0 && p.node[i] < N);
      require(p.stopped[i] ? !s.terminal[p.node[i]] : s.terminal[p.node[i]] == 1);
      stopped += p.stopped[i];
    }
    require(stopped == p.n_stopped);
    const predict::DevianceSummary d = predict::summarise_deviance(m, c, p);
    long known = 0;
    for (long i = 0; i < c.n; i++) {
      bool all = true;
      for (int j = 0; j < m.n_out; j++) all = all && c.outcomes[j][i] >= 0;
      known += all;
    }
    require(d.total_cases == known);
    require(std::isfinite(d.total));
    std::FILE* out = std::fopen("/dev/null", "wb");
    require(out != nullptr);
    predict::write_predictions(out, m, c, p);
    std::fclose(out);
    require(!predict::summary_text(m, c, s, p, d).empty());
  }
}

}  // namespace fuzz
