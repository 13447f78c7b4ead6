"""Data frame columns mapped as stated: a categorical is nominal with its categories numbered in
their order, an ordered categorical ordinal, booleans 0/1, NaN and None missing. Each form gives
the report of the same data given as numbers with the roles named."""

import json

import numpy as np
import pandas as pd
import pytest

import nalvo

LABELS = ["north", "east", "south", "west"]


def report(X, Y, **roles):
    return nalvo.MultiOutcomeTree(folds=3, repetitions=1).fit(X, Y, **roles).report_


@pytest.fixture(scope="module")
def numbers(example):
    X, Y = example
    return X.assign(region=X["region"].astype(float)), Y


def test_categorical_is_nominal_in_category_order(numbers):
    X, Y = numbers
    labelled = X.assign(region=pd.Categorical.from_codes(X["region"].fillna(-1).astype(int), categories=LABELS))
    tree = nalvo.MultiOutcomeTree(folds=3, repetitions=1).fit(labelled, Y, ordinal=["income_band"])
    assert tree.report_ == report(X, Y, nominal=["region"], ordinal=["income_band"])
    assert tree.tree_[2]["split"]["left"] == ["north", "south"]
    # Text named in nominal= is categorical with its categories sorted: east, north, south, west.
    text = X.assign(region=[None if np.isnan(v) else LABELS[int(v)] for v in X["region"]])
    sorted_codes = X.assign(region=X["region"].map({0.0: 1.0, 1.0: 0.0, 2.0: 2.0, 3.0: 3.0}))
    assert report(text, Y, nominal="region", ordinal=["income_band"]) == report(
        sorted_codes, Y, nominal=["region"], ordinal=["income_band"])


def test_ordered_categorical_is_ordinal_on_its_codes(numbers):
    X, Y = numbers
    bands = pd.Categorical(X["income_band"], categories=[0.0, 1.0, 2.0, 3.0, 4.0, 5.0], ordered=True)
    tree = nalvo.MultiOutcomeTree(folds=3, repetitions=1).fit(X.assign(income_band=bands), Y, nominal=["region"])
    assert tree.report_ == report(X, Y, nominal=["region"], ordinal=["income_band"])
    shifted = pd.Categorical(X["income_band"], categories=[5.0, 4.0, 3.0, 2.0, 1.0, 0.0], ordered=True)
    assert report(X.assign(income_band=shifted), Y, nominal=["region"]) == report(
        X.assign(income_band=5 - X["income_band"]), Y, nominal=["region"], ordinal=["income_band"])


def test_booleans_none_and_nan(numbers):
    X, Y = numbers
    older = X.assign(older=X["age"] > 50)
    as_float = X.assign(older=(X["age"] > 50).astype(float))
    assert report(older, Y.astype(bool), nominal=["region"]) == report(as_float, Y, nominal=["region"])
    with_none = X.assign(age=pd.Series([None if np.isnan(v) else v for v in X["age"]], dtype=object))
    assert with_none["age"].dtype == object
    nullable = X.assign(income_band=X["income_band"].astype("Int64"))
    assert report(with_none, Y) == report(X, Y) == report(nullable, Y)


def test_arrays_take_indices_for_roles(numbers):
    X, Y = numbers
    tree = nalvo.MultiOutcomeTree(folds=3, repetitions=1).fit(X.to_numpy(), Y.to_numpy(), nominal=[2], ordinal=[1])
    assert tree.report_ == report(X, Y, nominal=["region"], ordinal=["income_band"])
    assert tree.outcome_names_ == ["y0", "y1", "y2"] and not hasattr(tree, "feature_names_in_")
    assert tree.tree_[0]["split"]["column"] == "x0"
    assert (tree.predict_proba(X.to_numpy()) == tree.predict_proba(X.to_numpy().tolist())).all()


def test_main_effects_belong_to_the_kept_outcomes():
    # An outcome constant everywhere is dropped by every node's fit; the others keep their own.
    rng = np.random.default_rng(1)
    n = 400
    X = pd.DataFrame({"x": rng.random(n)})
    Y = pd.DataFrame({"a": np.zeros(n, int), "b": (rng.random(n) < X["x"]).astype(int),
                      "c": (rng.random(n) < 0.4).astype(int)})
    tree = nalvo.MultiOutcomeTree(repetitions=0).fit(X, Y)
    doc = json.loads(tree.model_file_)
    for ours, theirs in zip(tree.tree_, doc["nodes"]):
        kept = [o for o, k in zip("abc", theirs["fit"]["kept"]) if k]
        assert ours["model"]["main_effects"] == {o: v for o, v in zip("abc", theirs["fit"]["main_effects"]) if o in kept}
        assert "a" not in kept and ours["model"]["normaliser"] == theirs["fit"]["normaliser"]
