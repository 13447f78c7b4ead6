"""nalvo: one classification tree for several binary outcomes, in this process.

    import nalvo
    tree = nalvo.MultiOutcomeTree(folds=5, repetitions=3).fit(X, Y)
    tree.predict_proba(X)

The analysis is the library's: the same tree, pruning and cross-validation as the program
nalvo on the same data, and tree.write(folder) writes its report "infor" and model file.
"""

from ._estimator import MultiOutcomeTree, read_model

__all__ = ["MultiOutcomeTree", "read_model"]
