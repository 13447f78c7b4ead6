// The extension behind the Python package: a table of columns in, the analysis's texts and its
// fitted run out, and a fitted run's tree to describe and to drop cases down. The package's
// Python side turns data frames and arrays into columns and keeps the estimator's conventions;
// everything the programs decide is decided here by the analysis and the prediction library.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "modelfile/model_file.h"
#include "modelfile/model_read.h"
#include "prediction/case_table.h"
#include "prediction/prediction.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using BoolArray = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// A model file's text read and checked by the model-file library's reader.
ModelFile load_model(const std::string& text, const std::string& where) {
  try {
    return parse_model_file(text, where);
  } catch (const ModelFileError& e) {
    throw py::value_error(e.message);
  }
}

// A float as the model file writes it (nine digits) and Python's json reads it back, so that a
// fit's attributes equal those of its file read by any JSON reader; None where the file holds
// null.
py::object file_value(float v) {
  if (!std::isfinite(v)) return py::none();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return py::float_(std::strtod(buf, nullptr));
}
py::object double_or_none(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::none(); }
py::object index_or_none(long long v) { return v >= 0 ? py::object(py::int_(v)) : py::none(); }

// The library's messages carry the program's name first, as the program prints them; a
// Python exception starts with what is wrong.
std::string message_of(const std::string& m) {
  std::string s = m;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  if (s.rfind("nalvo: ", 0) == 0) s.erase(0, 7);
  return s;
}

nalvo::Role role_of(const std::string& r) {
  if (r == "outcome") return nalvo::Role::outcome;
  if (r == "continuous") return nalvo::Role::continuous;
  if (r == "ordinal") return nalvo::Role::ordinal;
  if (r == "nominal") return nalvo::Role::nominal;
  if (r == "ignored") return nalvo::Role::ignored;
  throw py::value_error("unknown column role \"" + r + "\"");
}

// columns: (name, role, values, missing flags or None) in data-file order.
nalvo::Table table_of(const py::list& columns, const std::string& source) {
  nalvo::Table t;
  t.source = source;
  CsvSettings csv;
  csv.file = source;
  bool named = true;
  for (const py::handle& item : columns) {
    const py::tuple c = item.cast<py::tuple>();
    nalvo::Column col;
    col.name = c[0].cast<std::string>();
    col.role = role_of(c[1].cast<std::string>());
    const FloatArray v = c[2].cast<FloatArray>();
    col.values.assign(v.data(), v.data() + v.size());
    if (!c[3].is_none()) {
      const BoolArray m = c[3].cast<BoolArray>();
      col.missing.assign(m.data(), m.data() + m.size());
    }
    named = named && !col.name.empty();
    switch (col.role) {
      case nalvo::Role::outcome: csv.outcomes.push_back(col.name); break;
      case nalvo::Role::nominal: csv.nominal.push_back(col.name); break;
      case nalvo::Role::ordinal: csv.ordinal.push_back(col.name); break;
      case nalvo::Role::ignored: csv.ignore.push_back(col.name); break;
      case nalvo::Role::continuous: break;
    }
    t.columns.push_back(std::move(col));
  }
  // Named columns are what a CSV file holds: the model file records the roles by name, as a
  // run of the same CSV records them.
  if (named) t.csv = csv;
  return t;
}

[[noreturn]] void raise(const nalvo::Error& e) {
  if (e.kind == nalvo::ErrorKind::bad_input) throw py::value_error(message_of(e.message));
  if (e.kind == nalvo::ErrorKind::out_of_memory) throw std::bad_alloc();
  // A direct stop writes its line on standard output, kept in the error's output.
  std::string m = message_of(e.message);
  if (m.empty()) {
    std::string out = e.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    m = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  }
  throw std::runtime_error(m.empty() ? "the analysis stopped" : m);
}

[[noreturn]] void raise(const predict::PredictError& e) { throw py::value_error(e.message); }

// The fitted run as plain Python structures, for the estimator's descriptive attributes:
// the run's settings, the columns, the covariates, every node with its split, rates and fitted
// model, the pruning sequence and the cross-validation figures.
py::dict describe(const ModelFile& m) {
  py::dict run;
  run["data_file"] = m.data_file;
  run["n_obs"] = m.n_obs;
  run["folds"] = m.folds;
  run["repetitions"] = m.repetitions;
  run["seed"] = m.seed;
  run["fit"] = m.exact_fit ? "exact" : "growing";
  run["min_daughter"] = m.min_daughter;
  run["exhaustive"] = m.exhaustive;
  // A file of version 1 has no nodes' exact fits to predict with.
  run["exact_fits"] = !m.nodes.empty() && m.nodes[0].has_exact;

  py::list columns;
  for (std::size_t c = 0; c < m.column_codes.size(); c++) {
    const int code = m.column_codes[c];
    py::dict col;
    col["column"] = c + 1;
    col["role"] = code < 0 ? "outcome" : code == 0 ? "ignored" : "covariate";
    col["outcome"] = index_or_none(m.outcome_of_column[c]);
    col["name"] = c < m.column_named.size() && m.column_named[c] ? py::object(py::str(m.column_names[c])) : py::none();
    columns.append(col);
  }

  py::list covariates;
  for (std::size_t e = 0; e < m.covariates.size(); e++) {
    const ModelCovariate& c = m.covariates[e];
    py::dict cov;
    cov["covariate"] = e;
    cov["column"] = c.column + 1;
    cov["kind"] = kind_name(c.kind);
    cov["companion"] = c.companion;
    cov["missing_category"] = c.categories >= 2 && c.has_missing_value ? py::object(py::int_(c.categories - 1)) : py::none();
    covariates.append(cov);
  }

  py::list nodes;
  for (std::size_t t = 0; t < m.nodes.size(); t++) {
    const ModelNode& n = m.nodes[t];
    py::dict node;
    node["node"] = t;
    node["parent"] = index_or_none(n.parent);
    node["left"] = n.has_split ? py::object(py::int_(n.left)) : py::none();
    node["right"] = n.has_split ? py::object(py::int_(n.left + 1)) : py::none();
    node["depth"] = n.depth;
    node["cases"] = n.cases;
    node["deviance"] = file_value(static_cast<float>(n.deviance));
    if (n.has_split) {
      const ModelSplit& sp = n.split;
      py::dict split;
      split["covariate"] = sp.covariate;
      split["column"] = m.covariates[static_cast<std::size_t>(sp.covariate)].column + 1;
      split["kind"] = sp.nominal ? "nominal" : "ordered";
      split["missing_goes"] = sp.missing_goes == 0 ? py::object(py::none()) : py::str(sp.missing_goes < 0 ? "left" : "right");
      if (sp.nominal) {
        split["left_categories"] = sp.left_categories;
        split["right_categories"] = sp.right_categories;
      } else {
        split["cut"] = file_value(sp.cut);
      }
      node["split"] = split;
    } else {
      node["split"] = py::none();
    }
    py::list rates, probabilities, main_effects;
    for (float r : n.rates) rates.append(file_value(r));
    for (float p : n.probability) probabilities.append(file_value(p));
    // Main effects of the kept outcomes only, in outcome order.
    for (int i = 0; i < n.m; i++) main_effects.append(file_value(n.theta[static_cast<std::size_t>(i)]));
    node["rates"] = rates;
    node["probabilities"] = probabilities;
    node["kept"] = std::vector<bool>(n.kept.begin(), n.kept.end());
    node["main_effects"] = main_effects;
    node["association"] = n.has_association ? file_value(static_cast<float>(n.association)) : py::none();
    node["normaliser"] = n.norm_written ? file_value(n.norm) : py::none();
    nodes.append(node);
  }

  py::list pruning;
  for (std::size_t k = 0; k < m.pruning.size(); k++) {
    py::dict th;
    th["threshold"] = k + 1;
    th["terminal_count"] = m.pruning[k].terminals.size();
    th["alpha"] = file_value(m.pruning[k].alpha);
    pruning.append(th);
  }

  py::object cv = py::none();
  if (m.has_cv) {
    py::dict d;
    py::list rows;
    for (const FloatVec& row : m.rows) {
      py::list r;
      for (float v : row) r.append(file_value(v));
      rows.append(r);
    }
    auto doubles = [](const std::vector<double>& v) {
      py::list out;
      for (double x : v) out.append(double_or_none(x));
      return out;
    };
    d["rows"] = rows;
    d["mean"] = doubles(m.mean);
    d["sd"] = doubles(m.sd);
    d["se"] = doubles(m.se);
    d["best_min"] = m.best_min > 0 ? py::object(py::int_(m.best_min)) : py::none();
    d["best_1se"] = m.best_1se > 0 ? py::object(py::int_(m.best_1se)) : py::none();
    cv = d;
  }

  py::dict out;
  out["run"] = run;
  out["columns"] = columns;
  out["covariates"] = covariates;
  out["nodes"] = nodes;
  out["pruning"] = pruning;
  out["cross_validation"] = cv;
  return out;
}

// A fitted run (a fit's own, or a model file read and checked) and the prediction library on
// columns of values, as nalvo-predict predicts.
struct Model {
  ModelFile m;

  predict::Subtree subtree(long threshold, const std::string& rule) const {
    // "min" takes the grown tree of a run without cross-validation, as the predictor does by
    // default; "1se" has no such fallback.
    const predict::Rule r = rule == "1se" ? predict::Rule::kOneSe : predict::Rule::kNone;
    try {
      return predict::choose_subtree(m, threshold > 0 ? std::optional<long>(threshold) : std::nullopt, r);
    } catch (const predict::PredictError& e) {
      raise(e);
    }
  }

  // values: one entry per data-file column, None for outcomes and columns not read; missing:
  // the same, flags or None. threshold from 1, or 0 for the rule; fit "exact" or "growing";
  // outcomes: None, or (n, q) of 0/1.
  py::tuple predict(const py::list& values, const py::list& missing, long threshold, const std::string& rule,
                    const std::string& fit, const py::object& outcomes) const {
    const int n_cols = m.n_meas + m.n_out;
    if (static_cast<int>(values.size()) != n_cols || static_cast<int>(missing.size()) != n_cols)
      throw py::value_error("expected " + std::to_string(n_cols) + " columns");
    predict::Choice choice;
    if (threshold > 0) choice.threshold = threshold;
    // "min" takes the grown tree of a run without cross-validation, as the predictor does by
    // default; "1se" has no such fallback.
    choice.rule = rule == "1se" ? predict::Rule::kOneSe : predict::Rule::kNone;
    if (fit == "exact")
      choice.fit = predict::Fit::kExact;
    else if (fit == "growing")
      choice.fit = predict::Fit::kGrowing;
    else
      throw py::value_error("predict_fit=\"" + fit + "\": expected \"exact\" or \"growing\"");
    std::vector<predict::CaseColumn> columns;
    for (int c = 0; c < n_cols; c++) {
      if (values[c].is_none()) continue;
      const DoubleArray x = values[c].cast<DoubleArray>();
      predict::CaseColumn col;
      col.column = c + 1;
      col.values.assign(x.data(), x.data() + x.size());
      if (!missing[c].is_none()) {
        const BoolArray flags = missing[c].cast<BoolArray>();
        col.missing.assign(flags.data(), flags.data() + flags.size());
      }
      columns.push_back(std::move(col));
    }
    if (!outcomes.is_none()) {
      const DoubleArray y = outcomes.cast<DoubleArray>();
      const long n = columns.empty() ? 0 : static_cast<long>(columns[0].values.size());
      if (y.ndim() != 2 || y.shape(0) != n || y.shape(1) != m.n_out)
        throw py::value_error("Y: expected " + std::to_string(n) + " rows of " + std::to_string(m.n_out) + " outcomes");
      for (int c = 0; c < n_cols; c++) {
        const int j = m.outcome_of_column[c];
        if (j < 0) continue;
        predict::CaseColumn col;
        col.column = c + 1;
        for (long i = 0; i < n; i++) col.values.push_back(y.data()[i * m.n_out + j]);
        columns.push_back(std::move(col));
      }
    }
    predict::Predictions p;
    try {
      p = predict::predict(m, predict::case_table(m, columns, "X"), choice);
    } catch (const predict::PredictError& e) {
      raise(e);
    }
    const long n = static_cast<long>(p.routing.node.size());
    const int q = m.n_out;
    py::array_t<long> node(n);
    py::array_t<double> proba({n, static_cast<long>(q)});
    auto nd = node.mutable_unchecked<1>();
    auto pr = proba.mutable_unchecked<2>();
    for (long i = 0; i < n; i++) {
      nd(i) = p.routing.node[static_cast<std::size_t>(i)];
      for (int j = 0; j < q; j++) pr(i, j) = p.probability[static_cast<std::size_t>(i * q + j)];
    }
    py::object deviance = py::none();
    if (!outcomes.is_none()) {
      py::array_t<double> d(n);
      auto dv = d.mutable_unchecked<1>();
      for (long i = 0; i < n; i++) dv(i) = p.deviance[static_cast<std::size_t>(i)];
      deviance = d;
    }
    return py::make_tuple(node, proba, deviance);
  }
};

// Grows, prunes and cross-validates on a thread of its own while this thread, without the
// interpreter's lock, waits and looks for a signal now and then: Ctrl-C raises the library's
// stop flag, which the run polls before every node search and fold.
py::dict fit_table(const py::list& columns, const std::string& source, int folds, int repetitions, int seed,
                   int threads, const std::string& fit, int min_daughter, bool exhaustive) {
  nalvo::Table table = table_of(columns, source);
  nalvo::Settings s;
  s.folds = folds;
  s.repetitions = repetitions;
  s.seed = seed;
  s.threads = threads;
  if (fit == "growing")
    s.fit = nalvo::Fit::growing;
  else if (fit == "exact")
    s.fit = nalvo::Fit::exact;
  else
    throw py::value_error("fit=\"" + fit + "\": expected \"growing\" or \"exact\"");
  s.min_daughter = min_daughter;
  s.exhaustive = exhaustive;
  std::atomic<bool> cancel{false};
  s.cancel = &cancel;

  std::packaged_task<nalvo::Analysis()> task([&] { return nalvo::analyse(table, s); });
  std::future<nalvo::Analysis> done = task.get_future();
  bool interrupted = false;
  {
    py::gil_scoped_release unlocked;
    std::thread worker(std::move(task));
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      if (interrupted) continue;
      py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) {
        interrupted = true;
        cancel = true;
      }
    }
    worker.join();
  }
  if (interrupted) {
    // The pending exception (KeyboardInterrupt) goes up in place of whatever the stop gave.
    try {
      done.get();
    } catch (...) {
    }
    throw py::error_already_set();
  }
  nalvo::Analysis a;
  try {
    a = done.get();
  } catch (const nalvo::Error& e) {
    raise(e);
  }
  py::dict r;
  r["report"] = py::bytes(a.report);
  r["model_file"] = py::bytes(a.model_file);
  a.model.file = "model file of the fit";
  r["model"] = Model{std::move(a.model)};
  r["output"] = py::bytes(a.output);
  r["warnings"] = a.warnings;
  return r;
}

}  // namespace

PYBIND11_MODULE(_nalvo, mod) {
  mod.doc() = "The analysis and prediction libraries, for the nalvo package";
  mod.def("fit_table", &fit_table, py::arg("columns"), py::arg("source"), py::arg("folds"), py::arg("repetitions"),
          py::arg("seed"), py::arg("threads"), py::arg("fit"), py::arg("min_daughter"),
          py::arg("exhaustive"));
  py::class_<Model>(mod, "Model")
      .def(py::init([](const std::string& text, const std::string& where) {
             return Model{load_model(text, where)};
           }),
           py::arg("text"), py::arg("where"))
      .def("predict", &Model::predict, py::arg("values"), py::arg("missing"), py::arg("threshold"), py::arg("rule"),
           py::arg("fit"), py::arg("outcomes") = py::none())
      .def(
          "subtree",
          [](const Model& x, long threshold, const std::string& rule) {
            const predict::Subtree s = x.subtree(threshold, rule);
            std::vector<int> terminals;
            for (std::size_t t = 0; t < s.terminal.size(); t++)
              if (s.terminal[t]) terminals.push_back(static_cast<int>(t));
            return py::make_tuple(s.threshold, terminals);
          },
          py::arg("threshold"), py::arg("rule"))
      .def("describe", [](const Model& x) { return describe(x.m); });
}
