// placeholder until the data file reader lands
#include "run/data_reader.h"
IntVec input(std::FILE*, const std::string&, std::FILE*, DataSet& ds) {
  ds.n_obs = 1; ds.n_out = 1; ds.n_meas = 1;
  ds.X = matrix(1, 1); ds.y = imatrix(2, 1); ds.catg = IntVec{1}; ds.col_map = IntVec{0};
  return ds.col_map;
}
