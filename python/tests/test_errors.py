"""Every bad input is a ValueError that names the column or the row, and the process goes on."""

import numpy as np
import pandas as pd
import pytest

import nalvo


@pytest.fixture(scope="module")
def small(example):
    X, Y = example
    return X.iloc[:200].reset_index(drop=True), Y.iloc[:200].reset_index(drop=True)


def with_entry(frame, column, row, value):
    out = frame.copy()
    if out[column].dtype.kind in "iub":
        out[column] = out[column].astype(object)
    out.loc[row, column] = value
    return out


FIT_CASES = [
    ("missing outcomes", lambda X, Y: (X, with_entry(with_entry(Y, "eczema", 7, np.nan), "asthma", 9, None)), {},
     r'Y: 2 rows with a missing outcome \(the first: row 7, column "eczema"\)'),
    ("outcome not 0/1", lambda X, Y: (X, with_entry(Y, "rhinitis", 3, 2)), {}, r'Y column "rhinitis", row 3: found 2'),
    ("text in X", lambda X, Y: (with_entry(X, "age", 4, "old"), Y), {}, r'X column "age", row 4: found \'old\''),
    ("unknown role name", lambda X, Y: (X, Y), {"nominal": ["regoin"]}, r'nominal= names "regoin"'),
    ("two roles", lambda X, Y: (X, Y), {"nominal": "age", "ordinal": "age"}, r'X column "age" is named in both'),
    ("rows differ", lambda X, Y: (X, Y.iloc[:150]), {}, r"X has 200 rows and Y has 150"),
    ("infinite value", lambda X, Y: (with_entry(X, "age", 5, np.inf), Y), {},
     r'case 6, column "age": found "inf", expected a finite real number'),
    ("nominal not whole", lambda X, Y: (with_entry(X.assign(region=X["region"].astype(float)), "region", 2, 2.5), Y),
     {"nominal": ["region"]}, r'case 3, column "region": found "2.5", expected a category code'),
    ("too many categories", lambda X, Y: (X.assign(g=pd.Categorical([f"c{i % 30}" for i in range(200)])), Y), {},
     r'X column "g": 30 categories'),
    ("a name twice", lambda X, Y: (X.assign(asthma=1.0), Y), {}, r'Y column "asthma" has the name of an X column'),
    ("index out of range", lambda X, Y: (X.to_numpy(float), Y.to_numpy()), {"nominal": [3]},
     r"nominal= names column 3; X is an array of 3 columns"),
    ("no covariate", lambda X, Y: (X.iloc[:, :0], Y), {}, r"X: no column"),
    ("one dimension", lambda X, Y: (X["age"].to_numpy(), Y), {}, r"X: expected a 2-D array"),
]


@pytest.mark.parametrize("make, roles, message", [c[1:] for c in FIT_CASES], ids=[c[0] for c in FIT_CASES])
def test_bad_data(small, make, roles, message):
    X, Y = make(*small)
    with pytest.raises(ValueError, match=message):
        nalvo.MultiOutcomeTree(folds=2, repetitions=1).fit(X, Y, **roles)


@pytest.mark.parametrize("params, message", [
    ({"folds": 0}, r"folds=0: expected a whole number from 1 up"),
    ({"repetitions": 1.5}, r"repetitions=1.5"),
    ({"seed": 60000}, r"seed"),
    ({"fit": "fast"}, r'fit=\'fast\': expected "growing" or "exact"'),
    ({"rule": "2se"}, r'rule=\'2se\''),
    ({"n_jobs": 0}, r"n_jobs=0"),
    ({"min_daughter": 0}, r"min_daughter=0: expected a whole number from 1 up"),
])
def test_bad_parameters(small, params, message):
    with pytest.raises(ValueError, match=message):
        nalvo.MultiOutcomeTree(**params).fit(*small)


def test_bad_predictions(small):
    X, Y = small
    with pytest.raises(ValueError, match="not fitted"):
        nalvo.MultiOutcomeTree().predict_proba(X)
    tree = nalvo.MultiOutcomeTree(folds=2, repetitions=1).fit(X, Y)
    with pytest.raises(ValueError, match='X has no column "age"'):
        tree.apply(X.drop(columns="age"))
    with pytest.raises(ValueError, match=r'X column "region", row 1: 9.0 is not one of the categories'):
        tree.apply(X.assign(region=[0.0, 9.0] + [1.0] * 198))
    with pytest.raises(ValueError, match=r"rule=99: the model's pruning sequence has thresholds 1 to"):
        tree.set_params(rule=99).apply(X)
    with pytest.raises(ValueError, match=r"Y column \"asthma\", row 0: found 3"):
        tree.set_params(rule="min").score(X, Y.assign(asthma=3))
    zero = nalvo.MultiOutcomeTree(folds=2, repetitions=0, rule="1se").fit(X, Y)
    with pytest.raises(ValueError, match=r"rule=1se: the model has no cross-validation rows"):
        zero.predict_proba(X)
    assert zero.set_params(rule="min").apply(X).shape == (200,)  # the grown tree


def test_bad_model_files(tmp_path):
    (tmp_path / "infor.json").write_text('{"format": {"name": "other"}}')
    with pytest.raises(ValueError, match=r'model file ".*infor.json": format.name: not a model file'):
        nalvo.read_model(str(tmp_path / "infor.json"))
    (tmp_path / "infor.json").write_text("not json")
    with pytest.raises(ValueError, match=r"byte 2: not a model file"):
        nalvo.read_model(str(tmp_path / "infor.json"))
