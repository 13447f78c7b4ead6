// The extension behind the Python package: a table of columns in, the analysis's texts out,
// and a model file's tree to drop cases down. The package's Python side turns data frames and
// arrays into columns and keeps the estimator's conventions; everything the program decides
// is decided here by the library and the predictor.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "predict/cases.h"
#include "predict/model.h"
#include "predict/predict.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using BoolArray = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// The one place a model file's text becomes the predictor's model; the model-file library's
// reader takes its place once it is there.
predict::PredictModel load_model(const std::string& text, const std::string& where) {
  return predict::parse_model(text, where);
}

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

// Grows, prunes and cross-validates on a thread of its own while this thread, without the
// interpreter's lock, waits and looks for a signal now and then: Ctrl-C raises the library's
// stop flag, which the run polls before every node search and fold.
py::dict fit_table(const py::list& columns, const std::string& source, int folds, int repetitions, int seed,
                   int threads, const std::string& fit, bool exhaustive) {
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
  r["output"] = py::bytes(a.output);
  r["warnings"] = a.warnings;
  return r;
}

[[noreturn]] void raise(const predict::PredictError& e) { throw py::value_error(e.message); }

// A model file's tree, read and checked, and the predictor's routing on columns of values.
struct Model {
  predict::PredictModel m;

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
  // the same, flags or None. threshold from 1, or 0 for the rule.
  py::tuple predict(const py::list& values, const py::list& missing, long threshold, const std::string& rule,
                    const py::object& outcomes) const {
    const int n_cols = m.n_meas + m.n_out;
    if (static_cast<int>(values.size()) != n_cols || static_cast<int>(missing.size()) != n_cols)
      throw py::value_error("expected " + std::to_string(n_cols) + " columns");
    const predict::Subtree sub = subtree(threshold, rule);
    predict::CaseTable cases;
    cases.where = "X";
    cases.n = -1;
    std::vector<FloatArray> cols(static_cast<std::size_t>(m.n_read));
    std::vector<std::optional<BoolArray>> flags(static_cast<std::size_t>(m.n_read));
    double least = 0;
    bool any_missing = false;
    for (int e = 0; e < m.n_read; e++) {
      const int c = m.covariates[e].column;
      if (values[c].is_none()) throw py::value_error("no values for data-file column " + std::to_string(c + 1));
      cols[e] = values[c].cast<FloatArray>();
      const long n = static_cast<long>(cols[e].size());
      if (cases.n >= 0 && n != cases.n) throw py::value_error("columns of different lengths");
      cases.n = n;
      if (!missing[c].is_none()) {
        flags[e] = missing[c].cast<BoolArray>();
        if (static_cast<long>(flags[e]->size()) != n) throw py::value_error("missing flags of another length");
      }
      for (long i = 0; i < n; i++) {
        if (flags[e] && flags[e]->data()[i]) {
          any_missing = true;
        } else if (cols[e].data()[i] < least) {
          least = cols[e].data()[i];
        }
      }
    }
    if (cases.n < 0) cases.n = 0;
    // Missing entries take the run's code, which routing recodes as the run did; a run without
    // missing entries has none, and any code below every value serves.
    cases.has_missing = m.has_missing || any_missing;
    cases.missing_code = m.has_missing ? m.missing_code : static_cast<float>(std::floor(least) - 1);
    for (int e = 0; e < m.n_read; e++) {
      FloatVec v(cols[e].data(), cols[e].data() + cases.n);
      if (flags[e])
        for (long i = 0; i < cases.n; i++)
          if (flags[e]->data()[i]) v[static_cast<std::size_t>(i)] = cases.missing_code;
      cases.values.push_back(std::move(v));
    }
    predict::Prediction p;
    try {
      p = predict::predict_cases(m, cases, sub);
    } catch (const predict::PredictError& e) {
      raise(e);
    }
    const long n = cases.n;
    const int q = m.n_out;
    py::array_t<long> node(n);
    py::array_t<double> proba({n, static_cast<long>(q)});
    auto nd = node.mutable_unchecked<1>();
    auto pr = proba.mutable_unchecked<2>();
    for (long i = 0; i < n; i++) {
      nd(i) = p.node[static_cast<std::size_t>(i)];
      const predict::ModelNode& t = m.nodes[static_cast<std::size_t>(p.node[static_cast<std::size_t>(i)])];
      for (int j = 0; j < q; j++) pr(i, j) = static_cast<double>(t.probability[static_cast<std::size_t>(j)]);
    }
    py::object deviance = py::none();
    if (!outcomes.is_none()) {
      const py::array_t<signed char, py::array::c_style | py::array::forcecast> y =
          outcomes.cast<py::array_t<signed char, py::array::c_style | py::array::forcecast>>();
      if (y.ndim() != 2 || y.shape(0) != n || y.shape(1) != q)
        throw py::value_error("Y: expected " + std::to_string(n) + " rows of " + std::to_string(q) + " outcomes");
      py::array_t<double> d(n);
      auto dv = d.mutable_unchecked<1>();
      for (long i = 0; i < n; i++)
        dv(i) = predict::case_deviance(m.nodes[static_cast<std::size_t>(p.node[static_cast<std::size_t>(i)])],
                                       y.data() + i * q, q);
      deviance = d;
    }
    return py::make_tuple(node, proba, deviance);
  }
};

}  // namespace

PYBIND11_MODULE(_nalvo, mod) {
  mod.doc() = "The analysis library and the predictor, for the nalvo package";
  mod.def("fit_table", &fit_table, py::arg("columns"), py::arg("source"), py::arg("folds"), py::arg("repetitions"),
          py::arg("seed"), py::arg("threads"), py::arg("fit"), py::arg("exhaustive"));
  py::class_<Model>(mod, "Model")
      .def(py::init([](const std::string& text, const std::string& where) {
             try {
               return Model{load_model(text, where)};
             } catch (const predict::PredictError& e) {
               raise(e);
             }
           }),
           py::arg("text"), py::arg("where"))
      .def("predict", &Model::predict, py::arg("values"), py::arg("missing"), py::arg("threshold"), py::arg("rule"),
           py::arg("outcomes") = py::none())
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
      .def_property_readonly("n_meas", [](const Model& x) { return x.m.n_meas; })
      .def_property_readonly("n_out", [](const Model& x) { return x.m.n_out; })
      .def_property_readonly("outcome_of_column", [](const Model& x) {
        return std::vector<int>(x.m.outcome_of_column.begin(), x.m.outcome_of_column.end());
      })
      .def_property_readonly("covariate_of_column", [](const Model& x) {
        return std::vector<int>(x.m.covariate_of_column.begin(), x.m.covariate_of_column.end());
      })
      .def_property_readonly("column_names", [](const Model& x) { return x.m.column_names; });
}
