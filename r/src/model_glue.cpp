// The model file as R sees it: its text read by the project's model-file reader into R lists,
// and cases dropped down a subtree of it by the predictor's own routing. A fit made in R and a
// command-line run's infor.json go through the same reading, so both give the same object.
#include <Rcpp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "predict/model.h"
#include "predict/predict.h"

namespace {

[[noreturn]] void refuse(const predict::PredictError& e) { Rcpp::stop(e.message); }

// The one place the model file is read. The reader gives the tree, its fits, the covariates and
// the subtrees, checked against each other; what it leaves out (deviances, counts, rates, the
// cross-validation figures, the run's settings) is taken from the same document, with the
// doubles at full precision.
struct ModelText {
  predict::PredictModel model;
  nlohmann::json doc;
};

ModelText read_model_text(const std::string& text, const std::string& where) {
  ModelText m;
  try {
    m.model = predict::parse_model(text, where);
  } catch (const predict::PredictError& e) {
    refuse(e);
  }
  m.doc = nlohmann::json::parse(text, nullptr, false);
  if (m.doc.is_discarded()) Rcpp::stop(where + ": not JSON");
  return m;
}

double number_or_na(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NA_REAL; }
int int_or_na(const nlohmann::json& v) { return v.is_number_integer() ? v.get<int>() : NA_INTEGER; }
Rcpp::String string_or_na(const nlohmann::json& v) {
  return v.is_string() ? Rcpp::String(v.get<std::string>()) : Rcpp::String(NA_STRING);
}

Rcpp::IntegerVector ints(const nlohmann::json& v) {
  Rcpp::IntegerVector out;
  if (v.is_array())
    for (const auto& x : v) out.push_back(x.get<int>());
  return out;
}

// The shortest decimal D that reads back as the cut in single precision. Values go left when
// their single-precision value is at most the cut; rounding keeps order, so every value of at
// most D's digits is at most D exactly then, and `x <= D` in R sends it where the tree does.
std::string cut_text(float cut) {
  char buf[40];
  for (int digits = 1; digits <= 9; digits++) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(cut));
    if (std::strtof(buf, nullptr) == cut) return buf;
  }
  return buf;
}


}  // namespace

// [[Rcpp::export(.nalvo_read_model)]]
Rcpp::List nalvo_read_model(std::string text, std::string where) {
  const ModelText mt = read_model_text(text, where);
  const predict::PredictModel& m = mt.model;
  const nlohmann::json& doc = mt.doc;
  const int q = m.n_out;
  const int n_cols = m.n_meas + m.n_out;

  Rcpp::IntegerVector col_number(n_cols), col_outcome(n_cols), col_covariate(n_cols);
  Rcpp::CharacterVector col_role(n_cols), col_name(n_cols);
  for (int c = 0; c < n_cols; c++) {
    col_number[c] = c + 1;
    const int code = m.column_codes[c];
    col_role[c] = code < 0 ? "outcome" : code == 0 ? "ignored" : code == 3 ? "nominal" : code == 2 ? "ordinal" : "continuous";
    col_outcome[c] = m.outcome_of_column[c] >= 0 ? m.outcome_of_column[c] : NA_INTEGER;
    col_covariate[c] = m.covariate_of_column[c] >= 0 ? m.covariate_of_column[c] : NA_INTEGER;
    col_name[c] = m.column_names.empty() || m.column_names[c].empty() ? Rcpp::String(NA_STRING)
                                                                      : Rcpp::String(m.column_names[c]);
  }

  const int K = static_cast<int>(m.covariates.size());
  Rcpp::IntegerVector cov_column(K), cov_source(K), cov_categories(K);
  Rcpp::CharacterVector cov_kind(K);
  Rcpp::LogicalVector cov_companion(K);
  Rcpp::NumericVector cov_missing_value(K);
  for (int e = 0; e < K; e++) {
    const predict::ModelCovariate& c = m.covariates[e];
    cov_column[e] = c.column + 1;
    cov_kind[e] = ::kind_name(c.kind);
    cov_source[e] = c.source;
    cov_companion[e] = c.companion;
    cov_missing_value[e] = c.has_missing_value ? static_cast<double>(c.missing_value) : NA_REAL;
    cov_categories[e] = c.categories >= 2 ? c.categories : NA_INTEGER;
  }

  const int N = static_cast<int>(m.nodes.size());
  const nlohmann::json& jnodes = doc["nodes"];
  Rcpp::IntegerVector parent(N), left(N), right(N), cases(N), depth(N), covariate(N), column(N);
  Rcpp::NumericVector deviance(N), cut(N), association(N), normaliser(N);
  Rcpp::CharacterVector kind(N), missing_goes(N), cut_texts(N);
  Rcpp::List left_categories(N), right_categories(N);
  Rcpp::NumericMatrix ones(N, q), rates(N, q), probabilities(N, q), main_effects(N, q);
  Rcpp::LogicalMatrix kept(N, q);
  Rcpp::IntegerVector pairs(N);
  for (int t = 0; t < N; t++) {
    const predict::ModelNode& node = m.nodes[t];
    const nlohmann::json& jn = jnodes[static_cast<std::size_t>(t)];
    const bool internal = node.left != 0;
    parent[t] = node.parent >= 0 ? node.parent : NA_INTEGER;
    left[t] = internal ? node.left : NA_INTEGER;
    right[t] = internal ? node.left + 1 : NA_INTEGER;
    cases[t] = static_cast<int>(node.cases);
    depth[t] = node.depth;
    deviance[t] = number_or_na(jn["deviance"]);
    covariate[t] = internal ? node.split.covariate : NA_INTEGER;
    column[t] = internal ? m.covariates[node.split.covariate].column + 1 : NA_INTEGER;
    kind[t] = internal ? (node.split.nominal ? "nominal" : "ordered") : Rcpp::String(NA_STRING);
    cut[t] = internal && !node.split.nominal ? static_cast<double>(node.split.cut) : NA_REAL;
    cut_texts[t] = internal && !node.split.nominal ? Rcpp::String(cut_text(node.split.cut)) : Rcpp::String(NA_STRING);
    const nlohmann::json& split = jn["split"];
    missing_goes[t] = split.is_object() ? string_or_na(split["missing_goes"]) : Rcpp::String(NA_STRING);
    left_categories[t] = split.is_object() ? Rcpp::RObject(ints(split["left_categories"])) : Rcpp::RObject(R_NilValue);
    right_categories[t] = split.is_object() ? Rcpp::RObject(ints(split["right_categories"])) : Rcpp::RObject(R_NilValue);
    const nlohmann::json& counts = jn["counts"];
    pairs[t] = int_or_na(counts["pairs"]);
    int i = 0;
    for (int j = 0; j < q; j++) {
      ones(t, j) = number_or_na(counts["ones"][static_cast<std::size_t>(j)]);
      rates(t, j) = number_or_na(jn["rates"][static_cast<std::size_t>(j)]);
      probabilities(t, j) = static_cast<double>(node.probability[j]);
      kept(t, j) = node.kept[j] != 0;
      main_effects(t, j) = node.kept[j] ? static_cast<double>(node.theta[i++]) : NA_REAL;
    }
    association[t] = node.m > 0 ? static_cast<double>(node.theta[node.m]) : NA_REAL;
    normaliser[t] = number_or_na(jn["fit"]["normaliser"]);
  }
  Rcpp::List nodes;
  nodes["parent"] = parent;
  nodes["left"] = left;
  nodes["right"] = right;
  nodes["cases"] = cases;
  nodes["depth"] = depth;
  nodes["deviance"] = deviance;
  nodes["covariate"] = covariate;
  nodes["column"] = column;
  nodes["kind"] = kind;
  nodes["cut"] = cut;
  nodes["cut_text"] = cut_texts;
  nodes["missing_goes"] = missing_goes;
  nodes["left_categories"] = left_categories;
  nodes["right_categories"] = right_categories;
  nodes["ones"] = ones;
  nodes["pairs"] = pairs;
  nodes["rates"] = rates;
  nodes["probabilities"] = probabilities;
  nodes["kept"] = kept;
  nodes["main_effects"] = main_effects;
  nodes["association"] = association;
  nodes["normaliser"] = normaliser;

  const int A = static_cast<int>(m.pruning.size());
  const nlohmann::json& jprune = doc["pruning"];
  Rcpp::NumericVector alpha(A);
  Rcpp::List cut_nodes(A), terminals(A);
  for (int k = 0; k < A; k++) {
    alpha[k] = static_cast<double>(m.pruning[k].alpha);
    cut_nodes[k] = ints(jprune[static_cast<std::size_t>(k)]["cut"]);
    terminals[k] = Rcpp::IntegerVector(m.pruning[k].terminals.begin(), m.pruning[k].terminals.end());
  }

  const nlohmann::json& cv = doc["cross_validation"];
  const nlohmann::json& rows = cv["rows"];
  Rcpp::NumericMatrix cv_rows(static_cast<int>(rows.size()), A);
  for (std::size_t r = 0; r < rows.size(); r++)
    for (int k = 0; k < A; k++) cv_rows(static_cast<int>(r), k) = number_or_na(rows[r][static_cast<std::size_t>(k)]);
  auto per_threshold = [&](const char* key) {
    Rcpp::NumericVector v(A, NA_REAL);
    const nlohmann::json& x = cv[key];
    if (x.is_array())
      for (int k = 0; k < A && k < static_cast<int>(x.size()); k++) v[k] = number_or_na(x[static_cast<std::size_t>(k)]);
    return v;
  };

  const nlohmann::json& run = doc["run"];
  return Rcpp::List::create(
      Rcpp::Named("run") = Rcpp::List::create(
          Rcpp::Named("data_file") = string_or_na(run["data_file"]), Rcpp::Named("n_obs") = m.n_obs,
          Rcpp::Named("folds") = int_or_na(run["folds"]), Rcpp::Named("repetitions") = int_or_na(run["repetitions"]),
          Rcpp::Named("seed") = int_or_na(run["seed"]), Rcpp::Named("missing_code") = m.has_missing ? static_cast<double>(m.missing_code) : NA_REAL,
          Rcpp::Named("exhaustive") = doc["search"]["exhaustive"].is_boolean() && doc["search"]["exhaustive"].get<bool>(),
          Rcpp::Named("version") = string_or_na(doc["tool"]["version"])),
      Rcpp::Named("columns") = Rcpp::DataFrame::create(
          Rcpp::Named("column") = col_number, Rcpp::Named("name") = col_name, Rcpp::Named("role") = col_role,
          Rcpp::Named("outcome") = col_outcome, Rcpp::Named("covariate") = col_covariate,
          Rcpp::Named("stringsAsFactors") = false),
      Rcpp::Named("covariates") = Rcpp::DataFrame::create(
          Rcpp::Named("covariate") = Rcpp::seq(0, K - 1), Rcpp::Named("column") = cov_column,
          Rcpp::Named("kind") = cov_kind, Rcpp::Named("companion") = cov_companion,
          Rcpp::Named("source") = cov_source, Rcpp::Named("missing_value") = cov_missing_value,
          Rcpp::Named("categories") = cov_categories, Rcpp::Named("stringsAsFactors") = false),
      Rcpp::Named("nodes") = nodes,
      Rcpp::Named("pruning") = Rcpp::List::create(Rcpp::Named("alpha") = alpha, Rcpp::Named("cut") = cut_nodes,
                                                  Rcpp::Named("terminals") = terminals),
      Rcpp::Named("cv") = Rcpp::List::create(
          Rcpp::Named("rows") = cv_rows, Rcpp::Named("mean") = per_threshold("mean"),
          Rcpp::Named("sd") = per_threshold("sd"), Rcpp::Named("se") = per_threshold("se"),
          Rcpp::Named("best_min") = int_or_na(cv["best_min"]), Rcpp::Named("best_1se") = int_or_na(cv["best_1se"])));
}

// Cases down the subtree at `threshold` (from 1; 0: the grown tree). `values` holds one numeric
// vector per data-file column the model reads a covariate from (NULL elsewhere), NA where
// missing; `outcomes` one per outcome, NA where unknown (or NULL: all unknown).
// [[Rcpp::export(.nalvo_predict)]]
Rcpp::List nalvo_predict(std::string text, Rcpp::List values, Rcpp::List outcomes, int n, int threshold) {
  const ModelText mt = read_model_text(text, "model");
  const predict::PredictModel& m = mt.model;
  const int q = m.n_out;
  predict::CaseTable cases;
  cases.where = "newdata";
  cases.n = n;
  // A missing entry needs a code no observed value has: the run's, or one below every value.
  cases.has_missing = true;
  if (m.has_missing) {
    cases.missing_code = m.missing_code;
  } else {
    double least = 0;
    for (R_xlen_t c = 0; c < values.size(); c++) {
      if (Rf_isNull(values[c])) continue;
      const Rcpp::NumericVector x = values[c];
      for (double v : x)
        if (!ISNAN(v) && v < least) least = v;
    }
    cases.missing_code = static_cast<float>(std::floor(least) - 1);
  }
  cases.values.assign(static_cast<std::size_t>(m.n_read), FloatVec());
  for (int e = 0; e < m.n_read; e++) {
    const int column = m.covariates[e].column;
    if (column >= values.size() || Rf_isNull(values[column])) Rcpp::stop("no values for data-file column %d", column + 1);
    const Rcpp::NumericVector x = values[column];
    if (x.size() != n) Rcpp::stop("column %d has %d values for %d cases", column + 1, static_cast<int>(x.size()), n);
    FloatVec& v = cases.values[static_cast<std::size_t>(e)];
    v.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
      const float f = static_cast<float>(x[i]);
      if (!ISNAN(x[i]) && f == cases.missing_code)
        Rcpp::stop("newdata, case %d, data-file column %d: the value %g is the run's missing code", i + 1, column + 1,
                   x[i]);
      v[static_cast<std::size_t>(i)] = ISNAN(x[i]) ? cases.missing_code : f;
    }
  }
  cases.outcomes.assign(static_cast<std::size_t>(q), std::vector<signed char>(static_cast<std::size_t>(n), -1));
  for (int j = 0; j < q && j < outcomes.size(); j++) {
    if (Rf_isNull(outcomes[j])) continue;
    const Rcpp::NumericVector y = outcomes[j];
    for (int i = 0; i < n && i < y.size(); i++)
      cases.outcomes[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] =
          ISNAN(y[i]) ? -1 : static_cast<signed char>(y[i] != 0);
  }

  predict::Subtree subtree;
  predict::Prediction p;
  try {
    if (threshold > 0) {
      subtree = predict::choose_subtree(m, threshold, predict::Rule::kNone);
    } else {
      subtree.terminal.resize(m.nodes.size());
      for (std::size_t t = 0; t < m.nodes.size(); t++) subtree.terminal[t] = m.nodes[t].left == 0;
    }
    p = predict_cases(m, cases, subtree);
  } catch (const predict::PredictError& e) {
    refuse(e);
  }
  Rcpp::IntegerVector node(n);
  Rcpp::LogicalVector stopped(n);
  Rcpp::NumericMatrix prob(n, q);
  Rcpp::NumericVector dev(n);
  std::vector<signed char> y(static_cast<std::size_t>(q));
  for (int i = 0; i < n; i++) {
    const int u = p.node[static_cast<std::size_t>(i)];
    node[i] = u;
    stopped[i] = p.stopped[static_cast<std::size_t>(i)] != 0;
    for (int j = 0; j < q; j++) prob(i, j) = static_cast<double>(m.nodes[static_cast<std::size_t>(u)].probability[j]);
    bool known = true;
    for (int j = 0; j < q; j++) {
      y[static_cast<std::size_t>(j)] = cases.outcomes[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
      known = known && y[static_cast<std::size_t>(j)] >= 0;
    }
    dev[i] = known ? predict::case_deviance(m.nodes[static_cast<std::size_t>(u)], y.data(), q) : NA_REAL;
  }
  return Rcpp::List::create(Rcpp::Named("node") = node, Rcpp::Named("stopped") = stopped,
                            Rcpp::Named("probabilities") = prob, Rcpp::Named("deviance") = dev);
}
