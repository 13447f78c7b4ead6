"""The estimator conventions: parameters stored as given, clone, pickling, model selection."""

import pickle

import numpy as np
import pytest

import nalvo


def test_parameters_as_given(example):
    X, Y = example
    assert nalvo.MultiOutcomeTree().get_params()["min_daughter"] == 61
    tree = nalvo.MultiOutcomeTree(folds=3, repetitions=2, rule="1se", min_daughter=40, predict_fit="growing")
    assert tree.get_params() == {"folds": 3, "repetitions": 2, "seed": 13, "n_jobs": None, "fit": "growing",
                                 "exhaustive": False, "rule": "1se", "min_daughter": 40, "predict_fit": "growing"}
    # fit is both the node fit's parameter and the method.
    assert tree.fit == "growing" and tree.set_params(fit="exact").get_params()["fit"] == "exact"
    assert tree.set_params(fit="growing").fit(X, Y) is tree
    with pytest.raises(ValueError, match="invalid parameter 'depth'"):
        tree.set_params(depth=3)
    again = pickle.loads(pickle.dumps(tree))
    assert (again.predict_proba(X) == tree.predict_proba(X)).all()


def test_threads_change_no_byte(example):
    X, Y = example
    one = nalvo.MultiOutcomeTree(repetitions=2).fit(X, Y)
    many = nalvo.MultiOutcomeTree(repetitions=2, n_jobs=-1).fit(X, Y)
    assert (one.report_, one.model_file_, one.output_) == (many.report_, many.model_file_, many.output_)


def test_clone_and_model_selection(example):
    base = pytest.importorskip("sklearn.base")
    model_selection = pytest.importorskip("sklearn.model_selection")
    X, Y = example
    tree = nalvo.MultiOutcomeTree(folds=3, repetitions=1, seed=7)
    copy = base.clone(tree)
    assert copy is not tree and copy.get_params() == tree.get_params()
    grid = model_selection.GridSearchCV(tree, {"repetitions": [1, 2], "rule": ["min", "1se"]}, cv=3)
    grid.fit(X, Y)
    assert set(grid.best_params_) == {"repetitions", "rule"}
    assert grid.best_estimator_.predict_proba(X).shape == (600, 3)
    scores = model_selection.cross_val_score(tree, X.to_numpy(), Y.to_numpy(), cv=3, fit_params={"nominal": [2]})
    assert scores.shape == (3,) and np.all(scores < 0)
