// placeholder until tree growing lands
#include "tree/grow.h"
#include "numeric/output.h"
void grow_large_tree(const FMatrix&, const IMatrix&, int n, const DataSet&, TreeArrays& T, SplitScratch&, FitScratch&) {
  print_out("growing ...\n");
  for (int t = 0; t < T.MAXNODES; t++) { T.left_daughter[t] = 0; T.split_var[t] = 0; T.split_value[t] = 0; }
  T.n_nodes = 1;
  T.node_size[0] = n;
  T.node_risk[0] = 0;
}
