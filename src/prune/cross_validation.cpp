// placeholder until cross-validation lands
#include "prune/cross_validation.h"
FoldMatrices make_fold_matrices(const DataSet& ds) {
  FoldMatrices f;
  f.X1 = matrix(ds.n_meas, ds.n_obs);
  f.xx1 = matrix(ds.n_meas, ds.n_obs);
  f.yy = imatrix(ds.n_out + 1, ds.n_obs);
  f.yy1 = imatrix(ds.n_out + 1, ds.n_obs);
  return f;
}
FloatVec cross_valid(const DataSet&, int&, RanState&, int, TreeArrays&, SplitScratch&, FitScratch&, const PruneSeq& seq, FoldMatrices&) {
  FloatVec v = dvector(seq.n_alp);
  for (auto& x : v) x = 0;
  return v;
}
