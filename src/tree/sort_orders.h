// Per-node sort orders of the ordered covariates: the cases are sorted once per tree at the
// root, and every daughter's orders are taken from its parent's in one linear pass, so the
// ordered split search never sorts.
#pragma once

#include "numeric/arrays.h"

#include <vector>

struct ThreadPool;

// The pool that the orders of a large node are made on, one covariate per task (each row is
// made exactly as on one thread): thread `self` waits for them and helps, and their tasks go
// ahead of other trees' when `ahead`. A null pool makes them on the calling thread.
struct OrderThreads {
  ThreadPool* pool = nullptr;
  int self = 0;
  bool ahead = false;
};

// Root orders: for each ordered covariate i (catg[i] == 1), posi0[i][0..n-1] lists the cases
// 0..n-1 ascending in X[i] and rank_in_node[i][c] is c's position there. posi0 rows have
// n + 1 entries (the sort is one-based); rows of other covariates are not touched.
void map_distx(const FMatrix& X, const IntVec& catg, int n_meas, int n, IMatrix& posi0,
               IMatrix& rank_in_node, const OrderThreads& threads = {});

// The orders of every case of a data set, kept for the run: row i (ordered covariates only)
// lists the cases 0..n-1 ascending in X[i], as map_distx sorts them. With a pool, each
// covariate is sorted by a task of its own. `runs`, when given, receives per covariate the
// number of distinct values (0 for a nominal one): no node has more runs.
IMatrix full_data_order(const FMatrix& X, const IntVec& catg, int n_meas, int n,
                        ThreadPool* pool = nullptr, IntVec* runs = nullptr);

// A tree grown on part of the data set: `full` is the data set's order (full_data_order) and
// position[c] the number of the data set's case c among the tree's cases, -1 when it is not
// one of them.
struct PartOrder {
  const IMatrix& full;
  const IntVec& position;
};

// Root orders of a tree grown on part of the data set (as map_distx gives them for X of that
// part, up to the order among equal values, which no search or split tells apart): each row of
// the full order keeps the part's cases, renumbered. One pass per covariate, no sort.
void map_part_root(const PartOrder& part, const IntVec& catg, int n_meas, int n, IMatrix& posi0,
                   IMatrix& rank_in_node, const OrderThreads& threads = {});

// Heapsort of a[1..m] ascending, one-based; b[j] moves with a[j]. Not stable.
void sort2(int m, FloatVec& a, IntVec& b);

// Daughter orders: fills posi_daughter's ordered rows with the daughter's cases in the order
// of the parent's rows, then rewrites rank_in_node for the daughter's cases only. The ranks
// of those cases must still be their positions within the parent.
void find_maps(const IMatrix& posi_parent, IMatrix& rank_in_node, int parent_size,
               const IntVec& cases, int size, IMatrix& posi_daughter, const IntVec& catg,
               int n_meas);

// Both daughters' orders at once, as find_maps gives them: goes_left[c] tells for every case c
// of the parent whether it went left. Each ordered row of the parent is read once and its cases
// dealt to the left (n_left of them) and right rows in its order, ranks rewritten.
void split_maps(const IMatrix& posi_parent, IMatrix& rank_in_node, int parent_size,
                const std::vector<unsigned char>& goes_left, IMatrix& posi_left, int n_left,
                IMatrix& posi_right, int n_right, const IntVec& catg, int n_meas,
                const OrderThreads& threads = {});
