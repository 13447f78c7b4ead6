"""The module's results are the program's: the report byte for byte, the nodes of the model
file, and the predictor's nodes, probabilities and deviances."""

import io
import json
import os
import shutil
import subprocess

import numpy as np
import pandas as pd
import pytest

import nalvo
from conftest import EXAMPLES, OUTCOMES, program, run_program


@pytest.fixture(scope="module")
def fitted(example, tmp_path_factory):
    X, Y = example
    tree = nalvo.MultiOutcomeTree(folds=5, repetitions=3, n_jobs=2).fit(X, Y, ordinal=["income_band"])
    cli = run_program(str(tmp_path_factory.mktemp("cli")), X, Y, nominal=["region"], ordinal=["income_band"])
    return tree, cli


def test_write_gives_the_programs_report(fitted, tmp_path):
    tree, cli = fitted
    tree.write(str(tmp_path / "out"))
    with open(os.path.join(cli, "infor"), "rb") as a, open(tmp_path / "out" / "infor", "rb") as b:
        assert a.read() == b.read()
    ours = json.loads((tmp_path / "out" / "infor.json").read_text())
    theirs = json.load(open(os.path.join(cli, "infor.json")))
    # Only where the data came from differs.
    for doc in (ours, theirs):
        doc["run"]["data_file"] = doc["run"]["csv"]["file"] = None
    assert ours == theirs
    assert not os.path.exists(tmp_path / "out" / "infor.json.part")


@pytest.mark.parametrize("params, options", [({"fit": "exact"}, ["--fit", "exact"]),
                                             ({"min_daughter": 25}, ["--min-daughter", "25"])])
def test_exact_fit_and_least_daughter_are_the_programs(example, tmp_path, params, options):
    X, Y = example
    tree = nalvo.MultiOutcomeTree(folds=5, repetitions=2, n_jobs=2, **params).fit(X, Y, ordinal=["income_band"])
    cli = run_program(str(tmp_path / "cli"), X, Y, nominal=["region"], ordinal=["income_band"], repetitions=2,
                      extra=options)
    tree.write(str(tmp_path / "out"))
    report = (tmp_path / "out" / "infor").read_bytes()
    assert report == (tmp_path / "cli" / "infor").read_bytes()
    ours = json.loads((tmp_path / "out" / "infor.json").read_text())
    theirs = json.load(open(os.path.join(cli, "infor.json")))
    for doc in (ours, theirs):
        doc["run"]["data_file"] = doc["run"]["csv"]["file"] = None
    assert ours == theirs
    # The setting changed the tree, and a run read back carries it as its parameter.
    default = nalvo.MultiOutcomeTree(folds=5, repetitions=2).fit(X, Y, ordinal=["income_band"])
    assert default.report_.encode() != report
    read = nalvo.read_model(os.path.join(cli, "infor.json"))
    assert {k: read.get_params()[k] for k in params} == params
    assert (read.predict_proba(X.assign(region=X["region"].astype(float))) == tree.predict_proba(X)).all()


def test_nodes_cv_and_choices_are_the_model_files(fitted):
    tree, cli = fitted
    doc = json.load(open(os.path.join(cli, "infor.json")))
    assert len(tree.tree_) == len(doc["nodes"])
    root = tree.tree_[0]
    assert root["cases"] == 600 and root["split"]["column"] == "age" and root["split"]["cut"] == pytest.approx(49.9)
    region = tree.tree_[2]["split"]
    # Categories by label, the missing category as where missing entries go.
    assert region == {"column": "region", "kind": "nominal", "missing_goes": "right", "left": [0.0, 2.0], "right": [1.0, 3.0]}
    for ours, theirs in zip(tree.tree_, doc["nodes"]):
        assert ours["deviance"] == theirs["deviance"]
        assert list(ours["rates"]) == OUTCOMES and list(ours["rates"].values()) == theirs["rates"]
        assert list(ours["probabilities"].values()) == theirs["probabilities"]
    cv = doc["cross_validation"]
    assert tree.cv_results_["rows"].tolist() == cv["rows"]
    assert tree.cv_results_["mean"].tolist() == cv["mean"]
    assert tree.cv_results_["terminal_count"].tolist() == [7, 6, 5, 4, 3, 2, 1]
    assert (tree.best_min_, tree.best_1se_) == (cv["best_min"], cv["best_1se"]) == (2, 4)
    text = tree.set_params(rule="1se").export_text()
    tree.set_params(rule="min")
    assert text.splitlines()[0] == "subtree at threshold 4: 4 terminal nodes"
    assert "node 6: age > 49.9 and (region in {1.0, 3.0} or missing)" in text


def predictor(cli, data, *options):
    out = subprocess.run([program("nalvo-predict"), "--csv", data, *options], cwd=cli, check=True,
                         capture_output=True, text=True).stdout
    return pd.read_csv(io.StringIO(out), keep_default_na=False, dtype=str)


@pytest.mark.parametrize("predict_fit, fit_options", [(None, []), ("exact", ["--fit", "exact"]),
                                                      ("growing", ["--fit", "growing"])])
@pytest.mark.parametrize("rule, options", [("min", []), ("1se", ["--rule", "1se"]), (3, ["--threshold", "3"])])
def test_predictions_are_the_predictors(fitted, example, rule, options, predict_fit, fit_options):
    tree, cli = fitted
    X, Y = example
    # The same cases without their outcomes, for the program too.
    bare = os.path.join(cli, "bare.csv")
    if not os.path.exists(bare):
        pd.read_csv(os.path.join(cli, "data.csv"))[list(X.columns)].to_csv(bare, index=False, na_rep="")
    params = {"rule": rule} if predict_fit is None else {"rule": rule, "predict_fit": predict_fit}
    tree.set_params(**params)
    try:
        for data in ("data.csv", "bare.csv"):
            expected = predictor(cli, data, *options, *fit_options)
            assert tree.apply(X).tolist() == expected["node"].astype(int).tolist()
            proba = tree.predict_proba(X)
            assert proba.shape == (600, 3)
            # The predictor prints the doubles with 9 digits, as %.9g gives them here.
            assert [[f"{p:.9g}" for p in row] for row in proba] == expected[[f"p_{o}" for o in OUTCOMES]].values.tolist()
            if data == "bare.csv":
                assert (expected["deviance"] == "").all()
            else:
                deviance = tree._predict(X, Y)[2]
                assert [f"{d:.9g}" for d in deviance] == expected["deviance"].tolist()
                assert tree.score(X, Y) == -float(np.mean(deviance))
    finally:
        tree.set_params(rule="min", predict_fit="exact")


def test_the_two_fits_predict_differently_and_exact_is_the_default(fitted, example):
    tree, _ = fitted
    X, Y = example
    assert tree.get_params()["predict_fit"] == "exact"
    exact = tree.predict_proba(X)
    growing = tree.set_params(predict_fit="growing").predict_proba(X)
    tree.set_params(predict_fit="exact")
    assert not (exact == growing).all()
    assert (tree.apply(X) == tree.set_params(predict_fit="growing").apply(X)).all()
    tree.set_params(predict_fit="exact")
    with pytest.raises(ValueError, match='predict_fit=.other.: expected "exact" or "growing"'):
        tree.set_params(predict_fit="other").predict_proba(X)
    tree.set_params(predict_fit="exact")


def test_predictions_on_reordered_and_new_cases(fitted, example):
    tree, cli = fitted
    X, _ = example
    # Columns by name in any order; unseen missing entries go as the fit sent them.
    shuffled = X[["region", "age", "income_band"]].iloc[::-1].reset_index(drop=True)
    assert tree.apply(shuffled).tolist() == tree.apply(X).tolist()[::-1]
    extra = pd.DataFrame({"age": [np.nan, 30.0], "income_band": [5, None],
                          "region": pd.Categorical([None, 2.0], categories=[0.0, 1.0, 2.0, 3.0])})
    assert tree.apply(extra).tolist() == [4, 7]


def test_read_model_of_a_csv_run(fitted, example, tmp_path):
    tree, cli = fitted
    X, Y = example
    for name in ("infor", "infor.json"):
        shutil.copy(os.path.join(cli, name), tmp_path / name)
    read = nalvo.read_model(str(tmp_path / "infor.json"))
    assert read.repetitions == 3 and read.best_1se_ == 4
    assert list(read.feature_names_in_) == ["age", "income_band", "region"]
    # The CSV run's categories are the codes, which the values of the frame's labels equal.
    codes = X.assign(region=X["region"].astype(float))
    assert read.apply(codes).tolist() == tree.apply(X).tolist()
    assert (read.predict_proba(codes) == tree.predict_proba(X)).all()
    read.write(str(tmp_path / "again"))
    assert (tmp_path / "again" / "infor").read_bytes() == (tmp_path / "infor").read_bytes()
    assert (tmp_path / "again" / "infor.json").read_bytes() == (tmp_path / "infor.json").read_bytes()


def test_read_model_of_a_data_file_run(tmp_path):
    # The plain data file: no names, so an array gives the non-outcome columns in file order.
    shutil.copy(os.path.join(EXAMPLES, "data.txt"), tmp_path / "data.txt")
    subprocess.run([program("nalvo"), "--data", "data.txt", "--missing", "-9", "--folds", "5", "--repetitions", "1"],
                   cwd=tmp_path, check=True, stdout=subprocess.DEVNULL)
    tokens = (tmp_path / "data.txt").read_text().split()
    n, meas, q = (int(t) for t in tokens[:3])
    codes = [float(t) for t in tokens[3:3 + meas + q]]
    rows = np.array([float(t) for t in tokens[3 + meas + q:]]).reshape(n, meas + q)
    X = rows[:, [j for j, c in enumerate(codes) if c >= 0]]
    X[X == -9] = np.nan
    read = nalvo.read_model(str(tmp_path / "infor.json"))
    out = subprocess.run([program("nalvo-predict"), "data.txt"], cwd=tmp_path, check=True, capture_output=True, text=True).stdout
    assert read.apply(X).tolist() == pd.read_csv(io.StringIO(out))["node"].tolist()
    with pytest.raises(ValueError, match="the tree was grown on 4"):
        read.apply(X[:, :3])


def test_read_model_of_a_file_without_exact_fits():
    # A model file of version 1 predicts with the growing fit, as the predictor does by default.
    path = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "predict", "small.json")
    read = nalvo.read_model(path)
    assert read.get_params()["predict_fit"] == "growing"
    X = np.zeros((2, read.n_features_in_))
    assert read.predict_proba(X).shape == (2, len(read.outcome_names_))
    with pytest.raises(ValueError, match=r'predict_fit="exact": the model file \(version 1\) carries no exact fits; '
                                         r'give predict_fit="growing"'):
        read.set_params(predict_fit="exact").predict_proba(X)
