"""Data frames and arrays turned into the library's columns.

A column becomes (name, role, float32 values, missing flags or None), the form the extension
takes. A categorical's categories are numbered 0, 1, ... in their order, so its codes are what
a data file of the same data would hold.
"""

import numpy as np

try:  # pandas is optional: numpy arrays work without it
    import pandas as pd
except ImportError:  # pragma: no cover
    pd = None

MAX_CATEGORIES = 25


def is_frame(X):
    return pd is not None and isinstance(X, pd.DataFrame)


def _names_list(arg, what):
    if arg is None:
        return []
    if isinstance(arg, (str, int, np.integer)):
        return [arg]
    try:
        return list(arg)
    except TypeError:
        raise ValueError(f"{what}= expects a column name or a list of them, got {arg!r}") from None


def _as_floats(values, name, what):
    """Numbers and missing entries (NaN, None, pandas' NA) as float64 with a missing mask."""
    arr = np.asarray(values)
    if arr.dtype == bool:
        arr = arr.astype(np.float64)
    if arr.dtype.kind in "iuf":
        out = arr.astype(np.float64)
        return out, np.isnan(out)
    if arr.dtype.kind != "O":
        raise ValueError(f'{what} column "{name}": values of type {arr.dtype} are not numbers; '
                         f"a categorical column is nominal, numbers are continuous")
    out = np.empty(arr.shape[0], dtype=np.float64)
    for i, v in enumerate(arr):
        if v is None or (pd is not None and v is pd.NA):
            out[i] = np.nan
        elif isinstance(v, (bool, np.bool_, int, float, np.integer, np.floating)):
            out[i] = float(v)
        else:
            raise ValueError(f'{what} column "{name}", row {i}: found {v!r}, expected a number or a missing '
                             f"entry (make the column categorical, or name it in nominal= or ordinal=)")
    return out, np.isnan(out)


def _category_codes(values, categories, name, what):
    """Codes of values among categories (a pandas Categorical's, or the fit's for new data)."""
    if pd is not None and isinstance(values.dtype, pd.CategoricalDtype) and list(values.cat.categories) == list(categories):
        codes = values.cat.codes.to_numpy()
    else:
        index = {c: k for k, c in enumerate(categories)}
        codes = np.empty(len(values), dtype=np.int64)
        for i, v in enumerate(values.tolist() if hasattr(values, "tolist") else list(values)):
            if v is None or (isinstance(v, float) and np.isnan(v)) or (pd is not None and v is pd.NA):
                codes[i] = -1
            elif v in index:
                codes[i] = index[v]
            else:
                raise ValueError(f'{what} column "{name}", row {i}: {v!r} is not one of the categories the fit saw')
    missing = codes < 0
    return codes.astype(np.float64), missing


def frame_columns(X, nominal=None, ordinal=None):
    """Columns of a data frame, their roles and the categories of categorical columns.

    Returns (names, [(name, role, values float64, missing)], {name: categories})."""
    names = [str(c) for c in X.columns]
    seen = set()
    for n in names:
        if n == "":
            raise ValueError("X: a column without a name")
        if n in seen:
            raise ValueError(f'X: two columns are named "{n}"')
        seen.add(n)
    asked = {}
    for role, arg in (("nominal", nominal), ("ordinal", ordinal)):
        for n in _names_list(arg, role):
            n = str(n)
            if n not in seen:
                raise ValueError(f'{role}= names "{n}", and X has no column of that name')
            if n in asked and asked[n] != role:
                raise ValueError(f'X column "{n}" is named in both nominal= and ordinal=')
            asked[n] = role
    cols, categories = [], {}
    for label, name in zip(X.columns, names):
        s = X[label]
        role = asked.get(name)
        if isinstance(s.dtype, pd.CategoricalDtype):
            role = role or ("ordinal" if s.cat.ordered else "nominal")
            cats = list(s.cat.categories)
        elif role is not None and s.dtype.kind == "O" and any(isinstance(v, str) for v in s.tolist()):
            # Text named in nominal= or ordinal= is categorical with its categories sorted.
            cats = list(pd.Categorical(s).categories)
        else:
            plain = isinstance(s.dtype, np.dtype) and s.dtype.kind in "biuf"
            values, missing = _as_floats(s.to_numpy() if plain else s.to_numpy(dtype=object), name, "X")
            cols.append((name, role or "continuous", values, missing))
            continue
        if role == "nominal" and len(cats) > MAX_CATEGORIES:
            raise ValueError(f'X column "{name}": {len(cats)} categories; a nominal column has at most {MAX_CATEGORIES}')
        values, missing = _category_codes(s, cats, name, "X")
        categories[name] = cats
        cols.append((name, role, values, missing))
    return names, cols, categories


def array_columns(X, nominal=None, ordinal=None, prefix="x", what="X"):
    """Columns of a 2-D array, named prefix0, prefix1, ...; nominal= and ordinal= give indices."""
    arr = np.asarray(X)
    if arr.ndim != 2:
        raise ValueError(f"{what}: expected a 2-D array or a data frame, got {arr.ndim} dimension(s)")
    p = arr.shape[1]
    asked = {}
    for role, arg in (("nominal", nominal), ("ordinal", ordinal)):
        for j in _names_list(arg, role):
            if not isinstance(j, (int, np.integer)) or isinstance(j, bool) or not 0 <= j < p:
                raise ValueError(f"{role}= names column {j!r}; X is an array of {p} columns, so give indices 0 to {p - 1}")
            if j in asked and asked[j] != role:
                raise ValueError(f"X column {j} is named in both nominal= and ordinal=")
            asked[int(j)] = role
    names = [f"{prefix}{j}" for j in range(p)]
    cols = []
    for j in range(p):
        values, missing = _as_floats(arr[:, j], names[j], what)
        cols.append((names[j], asked.get(j, "continuous"), values, missing))
    return names, cols, {}


def outcome_columns(Y, taken):
    """The outcome columns: 0/1 or booleans, none missing. taken: X's names, which Y's must avoid."""
    if is_frame(Y):
        names = [str(c) for c in Y.columns]
        series = [Y[c].to_numpy(dtype=object) for c in Y.columns]
    else:
        if pd is not None and isinstance(Y, pd.Series):
            names, series = [str(Y.name) if Y.name is not None else "y0"], [Y.to_numpy(dtype=object)]
        else:
            arr = np.asarray(Y)
            if arr.ndim == 1:
                arr = arr.reshape(-1, 1)
            if arr.ndim != 2:
                raise ValueError(f"Y: expected a 2-D array or a data frame, got {arr.ndim} dimensions")
            names = [f"y{j}" for j in range(arr.shape[1])]
            series = [arr[:, j] for j in range(arr.shape[1])]
    if not names:
        raise ValueError("Y: no outcome column; a tree needs at least one")
    for n in names:
        if n in taken:
            raise ValueError(f'Y column "{n}" has the name of an X column; every column needs its own name')
    if len(set(names)) != len(names):
        raise ValueError("Y: two columns have the same name")
    cols, missing_rows, first = [], None, None
    for name, s in zip(names, series):
        values, missing = _as_floats(s, name, "Y")
        missing_rows = missing if missing_rows is None else (missing_rows | missing)
        if missing.any():
            i = int(np.flatnonzero(missing)[0])
            if first is None or i < first[0]:
                first = (i, name)
        bad = ~missing & (values != 0) & (values != 1)
        if bad.any():
            i = int(np.flatnonzero(bad)[0])
            raise ValueError(f'Y column "{name}", row {i}: found {values[i]:g}, expected an outcome, 0 or 1 (or a boolean)')
        cols.append((name, "outcome", values, None))
    if missing_rows is not None and missing_rows.any():
        k = int(missing_rows.sum())
        raise ValueError(f'Y: {k} row{"s" if k > 1 else ""} with a missing outcome (the first: row {first[0]}, '
                         f'column "{first[1]}"); outcomes cannot be missing')
    return names, cols
