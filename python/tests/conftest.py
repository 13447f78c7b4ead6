"""What the module's tests share: the programs of the same build, the example data as data
frames, and a run of the program on a CSV of the same columns."""

import os
import subprocess

import pandas as pd
import pytest

BUILD = os.environ.get("NALVO_BUILD", "")
EXAMPLES = os.environ.get("NALVO_EXAMPLES", "")

OUTCOMES = ["asthma", "eczema", "rhinitis"]


def program(name):
    path = os.path.join(BUILD, name)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{name} not found: NALVO_BUILD must name the build folder (make python-test sets it)")
    return path


@pytest.fixture(scope="session")
def example():
    """The README's example data: X with region categorical (categories 0 to 3), Y the outcomes."""
    frame = pd.read_csv(os.path.join(EXAMPLES, "data.csv"))
    X = frame[["age", "income_band", "region"]].copy()
    X["region"] = pd.Categorical(X["region"], categories=[0.0, 1.0, 2.0, 3.0])
    return X, frame[OUTCOMES]


def run_program(folder, X, Y, nominal=(), ordinal=(), folds=5, repetitions=3, extra=()):
    """nalvo --csv on the CSV of X's columns followed by Y's; returns the run's folder."""
    os.makedirs(folder, exist_ok=True)
    data = pd.concat([X, Y], axis=1)
    for c in data.columns:
        if isinstance(data[c].dtype, pd.CategoricalDtype):
            data[c] = data[c].cat.codes.where(data[c].cat.codes >= 0)
    data.to_csv(os.path.join(folder, "data.csv"), index=False, na_rep="")
    cmd = [program("nalvo"), "--csv", "data.csv", "--outcomes", ",".join(Y.columns),
           "--folds", str(folds), "--repetitions", str(repetitions), "--threads", "2", *extra]
    if nominal:
        cmd += ["--nominal", ",".join(nominal)]
    if ordinal:
        cmd += ["--ordinal", ",".join(ordinal)]
    subprocess.run(cmd, cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return folder
