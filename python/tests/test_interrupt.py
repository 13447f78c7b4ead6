"""Ctrl-C during a fit: the run stops within a node search and KeyboardInterrupt is raised;
the interpreter lock is free meanwhile."""

import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import nalvo


def big():
    rng = np.random.default_rng(5)
    n = 40000
    X = rng.normal(size=(n, 6))
    logit = X[:, 0] + np.where(X[:, 1] > 0, 1.0, -1.0)
    Y = (rng.random((n, 3)) < 1 / (1 + np.exp(-logit[:, None]))).astype(int)
    return X, Y


@pytest.mark.skipif(sys.platform == "win32", reason="no SIGINT to send to oneself")
def test_ctrl_c_stops_a_fit():
    X, Y = big()
    ticks = []
    stop = threading.Event()

    def interrupt():
        # The lock is free while the engine runs: this thread keeps ticking.
        start = time.monotonic()
        while time.monotonic() - start < 0.5:
            ticks.append(1)
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)
        stop.set()

    t = threading.Thread(target=interrupt)
    t.start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        nalvo.MultiOutcomeTree(folds=5, repetitions=20, exhaustive=True).fit(X, Y)
    took = time.monotonic() - start
    t.join()
    assert stop.is_set() and len(ticks) > 20
    assert took < 5, f"the fit went on {took:.1f} s after the interrupt"
    # The process goes on: the next fit is whole.
    assert nalvo.MultiOutcomeTree(folds=2, repetitions=0).fit(X[:500], Y[:500]).tree_
