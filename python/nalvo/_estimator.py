"""The estimator: a tree for several binary outcomes, grown, pruned and cross-validated by the
library in this process, with the conventions of scikit-learn's estimators (which it does not
need)."""

import inspect
import os

import numpy as np

from . import _data
from . import _nalvo

_RULES = ("min", "1se")


def _n_threads(n_jobs):
    # None is one thread, -1 every one the program would use, -2 all but one, as in joblib.
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, (int, np.integer)) or n_jobs == 0:
        raise ValueError(f"n_jobs={n_jobs!r}: expected None, a whole number from 1 up, or -1 for every thread")
    if n_jobs == -1:
        return 0
    if n_jobs < 0:
        return max(1, (os.cpu_count() or 1) + 1 + int(n_jobs))
    return int(n_jobs)


def _whole(name, value, least):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < least:
        raise ValueError(f"{name}={value!r}: expected a whole number from {least} up")
    return int(value)


def _predictor_text(message):
    # The predictor names its command-line options; here they are the estimator's parameters.
    for option, parameter in (("give --fit growing", 'give predict_fit="growing"'), ("--fit exact", 'predict_fit="exact"'),
                              ("--threshold ", "rule="), ("--rule ", "rule="), ("give --threshold", "give a threshold")):
        message = message.replace(option, parameter)
    return message


class _FitParameter:
    """The name fit is both a constructor parameter (the node fit) and the method.

    Read from an estimator it is the parameter's text, which can be called to fit: est.fit is
    "growing" and est.fit(X, Y) fits; get_params and set_params see the value as given."""

    def __get__(self, est, owner=None):
        if est is None:
            return self
        value = est.__dict__.get("fit", "growing")
        if isinstance(value, str):
            return _FitCall(value, est)
        return est._fit

    def __set__(self, est, value):
        est.__dict__["fit"] = value


class _FitCall(str):
    def __new__(cls, value, est):
        obj = super().__new__(cls, value)
        obj._est = est
        return obj

    def __call__(self, X, Y, nominal=None, ordinal=None):
        """Grows the tree on X and Y, prunes it and cross-validates the pruning sequence."""
        return self._est._fit(X, Y, nominal=nominal, ordinal=ordinal)


class MultiOutcomeTree:
    """One classification tree for several 0/1 outcomes observed together.

    folds, repetitions, seed: the cross-validation of the pruning sequence (repetitions=0 skips
    it); n_jobs: threads (None one, -1 all; results never depend on it); fit: "growing" or
    "exact"; exhaustive: score every candidate split; rule: the subtree predictions use, "min"
    (the smallest cross-validated mean; the grown tree without cross-validation), "1se" (the
    one-standard-error rule) or a threshold 1, 2, ...; min_daughter: the least number of cases in
    each daughter of a split (the program's --min-daughter); predict_fit: the node fit that
    predict_proba, score and the deviances use, "exact" (each node's maximum-likelihood fit, as
    nalvo-predict predicts by default) or "growing" (the fit that grew the tree, scored as
    cross-validation scores a held-out case; nalvo-predict --fit growing).
    """

    fit = _FitParameter()

    def __init__(self, folds=5, repetitions=1, seed=13, n_jobs=None, fit="growing", exhaustive=False, rule="min",
                 min_daughter=61, predict_fit="exact"):
        self.folds = folds
        self.repetitions = repetitions
        self.seed = seed
        self.n_jobs = n_jobs
        self.fit = fit
        self.exhaustive = exhaustive
        self.rule = rule
        self.min_daughter = min_daughter
        self.predict_fit = predict_fit

    # The parameter conventions, without scikit-learn.
    @classmethod
    def _get_param_names(cls):
        return [p for p in inspect.signature(cls.__init__).parameters if p != "self"]

    def get_params(self, deep=True):
        return {name: self.__dict__[name] for name in self._get_param_names()}

    def set_params(self, **params):
        valid = self._get_param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError(f"invalid parameter {name!r} for MultiOutcomeTree; the parameters are {', '.join(valid)}")
            setattr(self, name, value)
        return self

    def __repr__(self):
        defaults = {p.name: p.default for p in inspect.signature(type(self).__init__).parameters.values() if p.name != "self"}
        shown = [f"{k}={v!r}" for k, v in self.get_params().items() if not (v is defaults[k] or (type(v) is type(defaults[k]) and v == defaults[k]))]
        return f"MultiOutcomeTree({', '.join(shown)})"

    def __getstate__(self):
        state = self.__dict__.copy()
        state.pop("_model", None)  # rebuilt from the model file's text by the library's reader
        return state

    # ---- fitting ----

    def _columns(self, X, nominal, ordinal):
        if _data.is_frame(X):
            return _data.frame_columns(X, nominal, ordinal)
        return _data.array_columns(X, nominal, ordinal)

    def _fit(self, X, Y, nominal=None, ordinal=None):
        folds = _whole("folds", self.folds, 1)
        repetitions = _whole("repetitions", self.repetitions, 0)
        seed = _whole("seed", self.seed, 0)
        if seed > 54773:
            raise ValueError(f"seed={seed}: expected a whole number from 0 to 54773")
        threads = _n_threads(self.n_jobs)
        min_daughter = _whole("min_daughter", self.min_daughter, 1)
        if self.fit_method not in ("growing", "exact"):
            raise ValueError(f'fit={self.fit_method!r}: expected "growing" or "exact"')
        self._check_rule()
        self._check_predict_fit()
        names, xcols, categories = self._columns(X, nominal, ordinal)
        ynames, ycols = _data.outcome_columns(Y, set(names))
        n = len(xcols[0][2]) if xcols else 0
        if not xcols:
            raise ValueError("X: no column; a tree needs at least one covariate")
        m = len(ycols[0][2])
        if m != n:
            raise ValueError(f"X has {n} rows and Y has {m}; both need one row per case")
        columns = [(name, role, v.astype(np.float32), miss if miss is not None and miss.any() else None)
                   for name, role, v, miss in xcols + ycols]
        source = "data frame" if _data.is_frame(X) else "array"
        r = _nalvo.fit_table(columns, source, folds, repetitions, seed, threads, self.fit_method, min_daughter,
                             bool(self.exhaustive))
        if _data.is_frame(X):
            self.feature_names_in_ = np.asarray(names, dtype=object)
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        self.n_features_in_ = len(names)
        self._set_fitted(r["model"], r["model_file"].decode(), r["report"].decode(), categories)
        self.output_ = r["output"].decode()
        self.warnings_ = list(r["warnings"])
        return self

    @property
    def fit_method(self):
        """The fit parameter as given ("growing" or "exact")."""
        return self.__dict__.get("fit", "growing")

    def _set_fitted(self, model, model_file, report, categories):
        """The fitted run (the fit's own, or a model file read by the library) and its texts."""
        self._model = model
        doc = model.describe()
        self.model_file_ = model_file
        self.report_ = report
        self.categories_ = categories
        self.outcome_names_ = [c["name"] if c["name"] is not None else f"y{c['outcome']}"
                               for c in doc["columns"] if c["role"] == "outcome"]
        self._column_names = [c["name"] for c in doc["columns"]]
        self._column_roles = [c["role"] for c in doc["columns"]]
        self._describe(doc)
        return doc

    def _describe(self, doc):
        cv = doc["cross_validation"]
        nan = float("nan")

        def floats(xs):
            return np.array([nan if x is None else x for x in xs], dtype=float)

        pruning = doc["pruning"]
        self.cv_results_ = {
            "threshold": np.array([p["threshold"] for p in pruning]),
            "terminal_count": np.array([p["terminal_count"] for p in pruning]),
            "alpha": floats([p["alpha"] for p in pruning]),
        }
        if cv is not None:
            self.cv_results_.update({
                "mean": floats(cv["mean"]),
                "sd": floats(cv["sd"]),
                "se": floats(cv["se"]),
                "rows": np.array([floats(row) for row in cv["rows"]]).reshape(len(cv["rows"]), len(pruning)),
            })
            self.best_min_ = cv["best_min"]
            self.best_1se_ = cv["best_1se"]
        else:
            self.best_min_ = self.best_1se_ = None
        covs = doc["covariates"]
        outcomes = self.outcome_names_
        tree = []
        for node in doc["nodes"]:
            entry = {k: node[k] for k in ("node", "parent", "left", "right", "depth", "cases", "deviance")}
            split = node["split"]
            if split is not None:
                cov = covs[split["covariate"]]
                name = self._column_name(split["column"] - 1)
                cats = self.categories_.get(name)
                s = {"column": name, "kind": split["kind"], "missing_goes": split["missing_goes"]}
                if split["kind"] == "nominal":
                    miss = cov["missing_category"]
                    for side in ("left", "right"):
                        codes = [k for k in split[f"{side}_categories"] if k != miss]
                        s[side] = [cats[k] if cats is not None and k < len(cats) else k for k in codes]
                else:
                    s["cut"] = split["cut"]
                    # A cut below the first category sends only the missing entries left.
                    k = int(np.floor(split["cut"]))
                    if cats is not None and 0 <= k < len(cats):
                        s["cut_category"] = cats[k]
                entry["split"] = s
            else:
                entry["split"] = None
            entry["rates"] = dict(zip(outcomes, node["rates"]))
            entry["probabilities"] = dict(zip(outcomes, node["probabilities"]))
            kept = [o for o, k in zip(outcomes, node["kept"]) if k]
            entry["model"] = {"main_effects": dict(zip(kept, node["main_effects"])),
                              "association": node["association"], "normaliser": node["normaliser"]}
            tree.append(entry)
        self.tree_ = tree

    def _column_name(self, c):
        name = self._column_names[c]
        return name if name is not None else f"column {c + 1}"

    # ---- using the fit ----

    def _fitted(self):
        if not hasattr(self, "model_file_"):
            raise ValueError("this MultiOutcomeTree is not fitted yet: call fit first, or use nalvo.read_model")
        if getattr(self, "_model", None) is None:
            self._model = _nalvo.Model(self.model_file_, "model file of the fit")
        return self._model

    def _check_rule(self):
        rule = self.rule
        if isinstance(rule, str):
            if rule not in _RULES:
                raise ValueError(f'rule={rule!r}: expected "min", "1se" or a threshold 1, 2, ...')
            return 0, rule
        if isinstance(rule, bool) or not isinstance(rule, (int, np.integer)) or rule < 1:
            raise ValueError(f'rule={rule!r}: expected "min", "1se" or a threshold 1, 2, ...')
        return int(rule), "min"

    def _check_predict_fit(self):
        if not isinstance(self.predict_fit, str) or self.predict_fit not in ("exact", "growing"):
            raise ValueError(f'predict_fit={self.predict_fit!r}: expected "exact" or "growing"')
        return self.predict_fit

    def _case_columns(self, X):
        """One entry per data-file column for the prediction library: the values of each covariate read."""
        names, roles = self._column_names, self._column_roles
        values, missing = [None] * len(names), [None] * len(names)
        wanted = [c for c, role in enumerate(roles) if role == "covariate"]
        others = [c for c, role in enumerate(roles) if role != "outcome"]
        if _data.is_frame(X) and all(names[c] is not None for c in wanted):
            have = {str(c): c for c in X.columns}
            for c in wanted:
                if names[c] not in have:
                    raise ValueError(f'X has no column "{names[c]}", which the tree was grown on')
            series = {c: X[have[names[c]]] for c in wanted}
        else:
            arr = X if _data.is_frame(X) else np.asarray(X)
            if arr.ndim != 2:
                raise ValueError(f"X: expected a 2-D array or a data frame, got {arr.ndim} dimension(s)")
            if arr.shape[1] != len(others):
                raise ValueError(f"X has {arr.shape[1]} columns; the tree was grown on {len(others)}")
            pos = {c: j for j, c in enumerate(others)}
            series = {c: (arr.iloc[:, pos[c]] if _data.is_frame(arr) else arr[:, pos[c]]) for c in wanted}
        for c in wanted:
            name = self._column_name(c)
            s = series[c]
            cats = self.categories_.get(name)
            if cats is not None:
                if not hasattr(s, "cat") and not hasattr(s, "tolist"):
                    s = np.asarray(s)
                v, m = _data._category_codes(s if hasattr(s, "tolist") else np.asarray(s), cats, name, "X")
            else:
                raw = s.to_numpy() if hasattr(s, "to_numpy") else np.asarray(s)
                if hasattr(s, "dtype") and not (isinstance(s.dtype, np.dtype) and s.dtype.kind in "biuf"):
                    raw = s.to_numpy(dtype=object) if hasattr(s, "to_numpy") else raw
                v, m = _data._as_floats(raw, name, "X")
            values[c] = v.astype(np.float32)
            missing[c] = m
        return values, missing

    def _predict(self, X, Y=None):
        model = self._fitted()
        threshold, rule = self._check_rule()
        fit = self._check_predict_fit()
        values, missing = self._case_columns(X)
        y = None
        if Y is not None:
            _, ycols = _data.outcome_columns(Y, set())
            if len(ycols) != len(self.outcome_names_):
                raise ValueError(f"Y has {len(ycols)} columns; the tree has {len(self.outcome_names_)} outcomes")
            y = np.stack([v for _, _, v, _ in ycols], axis=1).astype(np.float64)
        try:
            return model.predict(values, missing, threshold, rule, fit, y)
        except ValueError as e:
            raise ValueError(_predictor_text(str(e))) from None

    def predict_proba(self, X):
        """Each outcome's probability, (n, q), under the subtree the rule chooses and the node
        fit predict_fit names."""
        return self._predict(X)[1]

    def apply(self, X):
        """The node of the chosen subtree each case falls in."""
        return self._predict(X)[0]

    def score(self, X, Y):
        """Minus the mean deviance per case (higher is better), under predict_fit's node fit."""
        deviance = self._predict(X, Y)[2]
        if len(deviance) == 0:
            raise ValueError("X: no rows to score")
        return -float(np.mean(deviance))

    def subtree_(self):
        """The chosen subtree: (threshold, terminal nodes); threshold 0 is the grown tree."""
        threshold, rule = self._check_rule()
        try:
            return self._fitted().subtree(threshold, rule)
        except ValueError as e:
            raise ValueError(_predictor_text(str(e))) from None

    def export_text(self):
        """The rules of the chosen subtree's terminal nodes, one paragraph each."""
        threshold, terminals = self.subtree_()
        tree = self.tree_
        head = "the grown tree" if threshold == 0 else f"subtree at threshold {threshold}"
        lines = [f"{head}: {len(terminals)} terminal node{'s' if len(terminals) != 1 else ''}"]
        for t in terminals:
            conds = []
            u = t
            while tree[u]["parent"] is not None:
                p = tree[tree[u]["parent"]]
                conds.append(_condition(p["split"], p["left"] == u))
                u = p["node"]
            rule = " and ".join(reversed(conds)) or "every case"
            node = tree[t]
            rates = ", ".join(f"{o} {100 * r:.1f}%" for o, r in node["rates"].items())
            lines.append(f"node {t}: {rule}")
            lines.append(f"  {node['cases']} cases, deviance {node['deviance']:.2f}; rates {rates}")
        return "\n".join(lines) + "\n"

    def write(self, directory="."):
        """Writes "infor" and "infor.json" into directory, as the program writes them."""
        self._fitted()
        if self.report_ is None:
            raise ValueError('no report to write: the model file was read without the report "infor" beside it')
        os.makedirs(directory, exist_ok=True)
        model = os.path.join(directory, "infor.json")
        if os.path.lexists(model):
            os.remove(model)  # never beside a report it does not belong to
        with open(os.path.join(directory, "infor"), "w", encoding="utf-8", newline="") as f:
            f.write(self.report_)
        part = model + ".part"
        with open(part, "x", encoding="utf-8", newline="") as f:
            f.write(self.model_file_)
        os.replace(part, model)


def _condition(split, left):
    name, goes = split["column"], split["missing_goes"]
    with_missing = goes == ("left" if left else "right")
    if split["kind"] == "nominal":
        cats = split["left" if left else "right"]
        text = f"{name} in {{{', '.join(str(c) for c in cats)}}}"
    elif "cut_category" in split:
        text = f"{name} {'<=' if left else '>'} {split['cut_category']!s}"
    else:
        text = f"{name} {'<=' if left else '>'} {split['cut']:.6g}"
    return f"({text} or missing)" if with_missing else text


def read_model(path="infor.json"):
    """A fitted MultiOutcomeTree from the model file of a run (the report "infor" beside it is
    kept for write when it is there). The run's settings become the estimator's parameters; a
    file without exact fits (version 1) predicts with the growing fit, as nalvo-predict does."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    report_path = os.path.join(os.path.dirname(path), "infor")
    report = None
    if os.path.isfile(report_path):
        with open(report_path, encoding="utf-8", newline="") as f:
            report = f.read()
    est = MultiOutcomeTree()
    run = est._set_fitted(_nalvo.Model(text, f'model file "{path}"'), text, report, {})["run"]
    est.set_params(folds=run["folds"], repetitions=run["repetitions"], seed=run["seed"], fit=run["fit"],
                   exhaustive=run["exhaustive"], min_daughter=run["min_daughter"],
                   predict_fit="exact" if run["exact_fits"] else "growing")
    names = [n for n, role in zip(est._column_names, est._column_roles) if role != "outcome"]
    est.n_features_in_ = len(names)
    if all(n is not None for n in names):
        est.feature_names_in_ = np.asarray(names, dtype=object)
    return est
