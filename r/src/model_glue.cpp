// The model file as R sees it: a fitted run in the model-file library's types turned into R
// lists and kept behind a handle, and cases dropped down a subtree of it by the prediction
// library, as nalvo-predict drops them. A fit made in R
// and a command-line run's infor.json give the same lists: the fit's from the analysis, the
// file's from the library's reader.
#include <Rcpp.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "model_list.h"
#include "modelfile/model_read.h"
#include "prediction/case_table.h"
#include "prediction/prediction.h"

namespace {

std::string argument_text(std::string s);

[[noreturn]] void refuse(const predict::PredictError& e) { Rcpp::stop(argument_text(e.message)); }

ModelFile read_model_text(const std::string& text, const std::string& where) {
  try {
    return parse_model_file(text, where);
  } catch (const ModelFileError& e) {
    Rcpp::stop(e.message);
  }
}

// A float as the model file writes it (nine digits) and any JSON reader reads it back, so that
// a fit's figures equal those of its file read elsewhere; NA where the file holds null.
double file_value(float v) {
  if (!std::isfinite(v)) return NA_REAL;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return std::strtod(buf, nullptr);
}
double value_or_na(double v) { return std::isfinite(v) ? v : NA_REAL; }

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

Rcpp::String text_or_na(const std::string& s, bool present) {
  return present ? Rcpp::String(s) : Rcpp::String(NA_STRING);
}


// The predictor's messages name its command-line options; here they are predict()'s arguments.
std::string argument_text(std::string s) {
  const std::pair<const char*, const char*> words[] = {{"give --fit growing", "give fit = \"growing\""},
                                                       {"--fit exact", "fit = \"exact\""},
                                                       {"give --threshold", "give a threshold"},
                                                       {"--threshold ", "subtree = "},
                                                       {"--rule ", "subtree = "}};
  for (const auto& [from, to] : words)
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + std::strlen(to)))
      s.replace(at, std::strlen(from), to);
  return s;
}

void delete_model(SEXP handle) {
  delete static_cast<ModelFile*>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
}

// The handle's model; one restored from a saved object points nowhere until read again.
const ModelFile& handle_model(SEXP handle, const std::string& text) {
  if (TYPEOF(handle) != EXTPTRSXP) Rcpp::stop("predict: the fit carries no model handle");
  if (R_ExternalPtrAddr(handle) == nullptr) {
    auto m = std::make_unique<ModelFile>(read_model_text(text, "model file of the fit"));
    R_SetExternalPtrAddr(handle, m.release());
    R_RegisterCFinalizerEx(handle, delete_model, TRUE);
  }
  return *static_cast<const ModelFile*>(R_ExternalPtrAddr(handle));
}

}  // namespace

Rcpp::List model_list(const ModelFile& m) {
  const int q = m.n_out;
  const int n_cols = static_cast<int>(m.column_codes.size());

  Rcpp::IntegerVector col_number(n_cols), col_outcome(n_cols), col_covariate(n_cols);
  Rcpp::CharacterVector col_role(n_cols), col_name(n_cols);
  for (int c = 0; c < n_cols; c++) {
    col_number[c] = c + 1;
    const int code = m.column_codes[c];
    col_role[c] = code < 0 ? "outcome" : code == 0 ? "ignored" : ::kind_name(kind_of_code(code));
    col_outcome[c] = m.outcome_of_column[c] >= 0 ? m.outcome_of_column[c] : NA_INTEGER;
    col_covariate[c] = m.covariate_of_column[c] >= 0 ? m.covariate_of_column[c] : NA_INTEGER;
    // An empty name is no name: the column is known by its position then.
    const bool named = static_cast<std::size_t>(c) < m.column_named.size() && m.column_named[c] && !m.column_names[c].empty();
    col_name[c] = text_or_na(named ? m.column_names[c] : std::string(), named);
  }

  const int K = static_cast<int>(m.covariates.size());
  Rcpp::IntegerVector cov_column(K), cov_source(K), cov_categories(K);
  Rcpp::CharacterVector cov_kind(K);
  Rcpp::LogicalVector cov_companion(K);
  Rcpp::NumericVector cov_missing_value(K);
  for (int e = 0; e < K; e++) {
    const ModelCovariate& c = m.covariates[e];
    cov_column[e] = c.column + 1;
    cov_kind[e] = ::kind_name(c.kind);
    cov_source[e] = c.source;
    cov_companion[e] = c.companion;
    cov_missing_value[e] = c.has_missing_value ? static_cast<double>(c.missing_value) : NA_REAL;
    cov_categories[e] = c.categories >= 2 ? c.categories : NA_INTEGER;
  }

  const int N = static_cast<int>(m.nodes.size());
  Rcpp::IntegerVector parent(N), left(N), right(N), cases(N), depth(N), covariate(N), column(N), pairs(N);
  Rcpp::NumericVector deviance(N), cut(N), association(N), normaliser(N);
  Rcpp::CharacterVector kind(N), missing_goes(N), cut_texts(N);
  Rcpp::List left_categories(N), right_categories(N);
  Rcpp::NumericMatrix ones(N, q), rates(N, q), probabilities(N, q), main_effects(N, q);
  Rcpp::LogicalMatrix kept(N, q);
  for (int t = 0; t < N; t++) {
    const ModelNode& node = m.nodes[t];
    const ModelSplit& s = node.split;
    const bool internal = node.has_split;
    parent[t] = node.parent >= 0 ? node.parent : NA_INTEGER;
    left[t] = internal ? node.left : NA_INTEGER;
    right[t] = internal ? node.left + 1 : NA_INTEGER;
    cases[t] = static_cast<int>(node.cases);
    depth[t] = node.depth;
    deviance[t] = file_value(static_cast<float>(node.deviance));
    covariate[t] = internal ? s.covariate : NA_INTEGER;
    column[t] = internal ? m.covariates[s.covariate].column + 1 : NA_INTEGER;
    kind[t] = internal ? (s.nominal ? "nominal" : "ordered") : Rcpp::String(NA_STRING);
    cut[t] = internal && !s.nominal ? static_cast<double>(s.cut) : NA_REAL;
    cut_texts[t] = internal && !s.nominal ? Rcpp::String(cut_text(s.cut)) : Rcpp::String(NA_STRING);
    missing_goes[t] = internal && s.missing_goes != 0 ? Rcpp::String(s.missing_goes < 0 ? "left" : "right")
                                                      : Rcpp::String(NA_STRING);
    // An ordered split lists no categories (integer(0)); a terminal node has no split (NULL).
    left_categories[t] = internal ? Rcpp::RObject(Rcpp::IntegerVector(s.left_categories.begin(), s.left_categories.end()))
                                  : Rcpp::RObject(R_NilValue);
    right_categories[t] = internal
                              ? Rcpp::RObject(Rcpp::IntegerVector(s.right_categories.begin(), s.right_categories.end()))
                              : Rcpp::RObject(R_NilValue);
    pairs[t] = node.pairs <= INT_MAX ? static_cast<int>(node.pairs) : NA_INTEGER;
    int i = 0;
    for (int j = 0; j < q; j++) {
      ones(t, j) = static_cast<double>(node.ones[j]);
      rates(t, j) = file_value(node.rates[j]);
      probabilities(t, j) = static_cast<double>(node.probability[j]);
      kept(t, j) = node.kept[j] != 0;
      main_effects(t, j) = node.kept[j] ? static_cast<double>(node.theta[i++]) : NA_REAL;
    }
    association[t] = node.m > 0 ? static_cast<double>(node.theta[node.m]) : NA_REAL;
    normaliser[t] = node.norm_written ? file_value(node.norm) : NA_REAL;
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
  Rcpp::NumericVector alpha(A);
  Rcpp::List cut_nodes(A), terminals(A);
  for (int k = 0; k < A; k++) {
    const ModelThreshold& th = m.pruning[k];
    alpha[k] = static_cast<double>(th.alpha);
    cut_nodes[k] = Rcpp::IntegerVector(th.cut.begin(), th.cut.end());
    terminals[k] = Rcpp::IntegerVector(th.terminals.begin(), th.terminals.end());
  }

  const int R = static_cast<int>(m.rows.size());
  Rcpp::NumericMatrix cv_rows(R, A);
  for (int r = 0; r < R; r++)
    for (int k = 0; k < A && k < static_cast<int>(m.rows[r].size()); k++) cv_rows(r, k) = file_value(m.rows[r][k]);
  // Without cross-validation every figure is NA.
  auto per_threshold = [&](const std::vector<double>& x) {
    Rcpp::NumericVector v(A, NA_REAL);
    if (m.has_cv)
      for (int k = 0; k < A && k < static_cast<int>(x.size()); k++) v[k] = value_or_na(x[k]);
    return v;
  };
  auto choice = [&](int best) { return m.has_cv && best > 0 ? best : NA_INTEGER; };

  return Rcpp::List::create(
      Rcpp::Named("run") = Rcpp::List::create(
          Rcpp::Named("data_file") = m.data_file, Rcpp::Named("n_obs") = m.n_obs, Rcpp::Named("folds") = m.folds,
          Rcpp::Named("repetitions") = m.repetitions, Rcpp::Named("seed") = m.seed,
          Rcpp::Named("missing_code") = m.has_missing ? static_cast<double>(m.missing_code) : NA_REAL,
          Rcpp::Named("exhaustive") = m.exhaustive, Rcpp::Named("version") = m.tool_version,
          Rcpp::Named("fit") = m.exact_fit ? "exact" : "growing", Rcpp::Named("min_daughter") = m.min_daughter),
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
          Rcpp::Named("rows") = cv_rows, Rcpp::Named("mean") = per_threshold(m.mean),
          Rcpp::Named("sd") = per_threshold(m.sd), Rcpp::Named("se") = per_threshold(m.se),
          Rcpp::Named("best_min") = choice(m.best_min), Rcpp::Named("best_1se") = choice(m.best_1se)));
}

SEXP model_handle(ModelFile m) {
  SEXP handle = PROTECT(R_MakeExternalPtr(new ModelFile(std::move(m)), R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(handle, delete_model, TRUE);
  UNPROTECT(1);
  return handle;
}

// The model file's text read and checked by the library's reader, as lists and as the handle
// predictions use; `where` names it in messages.
// [[Rcpp::export(.nalvo_read_model)]]
Rcpp::List nalvo_read_model(std::string text, std::string where) {
  ModelFile m = read_model_text(text, where);
  Rcpp::List lists = model_list(m);
  return Rcpp::List::create(Rcpp::Named("model") = lists, Rcpp::Named("handle") = model_handle(std::move(m)));
}

// Cases down the subtree at `threshold` (from 1; 0: the smallest mean, or the grown tree of a
// run without cross-validation) of the handle's model. `values` holds one numeric vector per
// data-file column given (covariates, and outcomes where known; NULL elsewhere), NA where
// missing. `fit`: "exact", "growing", or "" for the predictor's default. A handle saved and
// loaded again has lost its model: it is read again from `text`, once.
// [[Rcpp::export(.nalvo_predict)]]
Rcpp::List nalvo_predict(SEXP handle, std::string text, Rcpp::List values, int threshold, std::string fit) {
  const ModelFile& m = handle_model(handle, text);
  const int q = m.n_out;
  std::vector<predict::CaseColumn> columns;
  for (R_xlen_t c = 0; c < values.size(); c++) {
    if (Rf_isNull(values[c])) continue;
    const Rcpp::NumericVector x = values[c];
    predict::CaseColumn col;
    col.column = static_cast<int>(c) + 1;
    col.values.assign(x.begin(), x.end());
    col.missing.resize(col.values.size());
    for (std::size_t i = 0; i < col.values.size(); i++) col.missing[i] = ISNAN(col.values[i]) ? 1 : 0;
    columns.push_back(std::move(col));
  }
  predict::Choice choice;
  if (threshold > 0) choice.threshold = threshold;
  if (fit == "exact") choice.fit = predict::Fit::kExact;
  if (fit == "growing") choice.fit = predict::Fit::kGrowing;
  predict::Predictions p;
  try {
    p = predict::predict(m, predict::case_table(m, columns, "newdata"), choice);
  } catch (const predict::PredictError& e) {
    refuse(e);
  }
  const std::size_t n = p.routing.node.size();
  Rcpp::IntegerVector node(n);
  Rcpp::LogicalVector stopped(n);
  Rcpp::NumericMatrix prob(static_cast<int>(n), q);
  Rcpp::NumericVector dev(n);
  for (std::size_t i = 0; i < n; i++) {
    node[i] = p.routing.node[i];
    stopped[i] = p.routing.stopped[i] != 0;
    for (int j = 0; j < q; j++) prob(static_cast<int>(i), j) = p.probability[i * static_cast<std::size_t>(q) + j];
    dev[i] = value_or_na(p.deviance[i]);
  }
  return Rcpp::List::create(Rcpp::Named("node") = node, Rcpp::Named("stopped") = stopped,
                            Rcpp::Named("probabilities") = prob, Rcpp::Named("deviance") = dev,
                            Rcpp::Named("fit") = p.fit == predict::Fit::kExact ? "exact" : "growing");
}
