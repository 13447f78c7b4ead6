// placeholder until pruning lands
#include "prune/pruning.h"
#include "numeric/output.h"
#include "run/report.h"
std::vector<IntVec> prune(const IntVec&, IntVec&, const FloatVec&, int N, IntVec&, PruneSeq& seq, const std::string& report_path) {
  print_out("pruning ...\n");
  seq.alpha = dvector(N + 1);
  seq.alpha[0] = 0;
  seq.n_alp = 1;
  std::vector<IntVec> lists(1, IntVec{0});
  ReportFile r = open_report(report_path, "a");
  write_pruning_listing(r, seq.alpha, seq.n_alp, lists);
  close_report(r);
  print_out("done\n");
  return lists;
}
