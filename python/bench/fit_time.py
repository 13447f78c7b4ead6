"""The time of MultiOutcomeTree.fit against the program on the end-to-end benchmark's
20,000-case set (bench/e2e/run.sh), both on one thread, and whether the reports agree.

    PYTHONPATH=build-python/python /usr/bin/python3 python/bench/fit_time.py build-python
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import nalvo


def read_data_file(path):
    tokens = open(path).read().split()
    n, meas, q = (int(t) for t in tokens[:3])
    codes = [int(float(t)) for t in tokens[3:3 + meas + q]]
    rows = np.array(tokens[3 + meas + q:], dtype=np.float64).reshape(n, meas + q)
    return codes, rows


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-python"
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    tries = 3
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([os.path.join(build, "nalvo-gen"), "--cases", str(cases), "--outcomes", "3", "--continuous", "3",
                        "--ordinal", "3", "--nominal", "2", "--levels", "5", "--categories", "5", "--ignored", "1",
                        "--missing-rate", "0.02", "--depth", "3", "--seed", "2026", "--folds", "5", "--reps", "1",
                        "--out", work + "/"], check=True, stdout=subprocess.DEVNULL)
        answers = open(os.path.join(work, "answers.txt")).read()
        env = dict(os.environ, OMP_NUM_THREADS="1")
        program = []
        for _ in range(tries):
            start = time.perf_counter()
            subprocess.run([os.path.abspath(os.path.join(build, "nalvo"))], input=answers, text=True, cwd=work, env=env,
                           check=True, stdout=subprocess.DEVNULL)
            program.append(time.perf_counter() - start)
        data_name = answers.split()[0]
        codes, rows = read_data_file(os.path.join(work, data_name))
        missing = float(answers.split()[2]) if answers.split()[1] != "0" else None
        X, Y, nominal, ordinal = {}, {}, [], []
        for j, c in enumerate(codes):
            col = rows[:, j]
            if c < 0:
                Y[f"c{j + 1}"] = col.astype(int)
                continue
            if c == 0:
                continue
            if missing is not None:
                col = np.where(col == missing, np.nan, col)
            X[f"c{j + 1}"] = col
            if c == 2:
                ordinal.append(f"c{j + 1}")
            elif c == 3:
                nominal.append(f"c{j + 1}")
        X, Y = pd.DataFrame(X), pd.DataFrame(Y)
        module = []
        for _ in range(tries):
            start = time.perf_counter()
            tree = nalvo.MultiOutcomeTree(folds=5, repetitions=1).fit(X, Y, nominal=nominal, ordinal=ordinal)
            module.append(time.perf_counter() - start)
        # The program's report numbers every column of the file, the ignored one included, so
        # only the tree and rows agree, not the column numbers: compare the cross-validation rows.
        same = open(os.path.join(work, "infor")).read().splitlines()[-1] == tree.report_.splitlines()[-1]
    print(f"{cases} cases, 3 outcomes, 8 covariates, 5 folds, 1 repetition, one thread; best of {tries}")
    print(f"program nalvo: {min(program):.3f} s   module fit: {min(module):.3f} s   "
          f"ratio {min(module) / min(program):.3f}; same cross-validation row: {same}")


if __name__ == "__main__":
    main()
