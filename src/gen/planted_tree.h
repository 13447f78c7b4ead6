// The structure planted in a generated data set: the column layout, a small binary tree on a
// few covariates, and the outcome distribution of each of its leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gen/gen_options.h"

// Continuous and ignored values are drawn as thousandths 0..kThousandths-1 (0.000 to 9.999).
constexpr int kThousandths = 10000;

enum class VarKind { outcome, continuous, ordinal, nominal, ignored };

// Variables are numbered outcomes first, then covariates by kind (continuous, ordinal, nominal),
// then ignored columns; covariate j is variable n_out + j.
struct GenLayout {
  int n_out = 0;
  int n_cov = 0;
  int n_ignored = 0;
  std::vector<VarKind> kind;    // per variable
  std::vector<int> column_var;  // per data-file column, the variable written there
  std::vector<int> var_column;  // per variable, its data-file column (0-based)
};

// An internal node sends a case left when its covariate value is at most cut (ordered kinds;
// continuous values in thousandths) or when its category's bit is set in left_mask (nominal).
struct PlantedNode {
  int cov = 0;  // covariate index j
  int cut = 0;
  std::uint32_t left_mask = 0;
};

// A leaf's outcomes: outcome k is 1 with chance p_permille[k]/1000; each outcome takes, with
// chance share_permille/1000, the case's shared draw instead of its own, which makes the
// outcomes of a case positively associated.
struct PlantedLeaf {
  std::vector<int> p_permille;
  int share_permille = 0;
};

// Nodes in heap order: node i has daughters 2i+1 and 2i+2; the 2^depth leaves follow the
// 2^depth - 1 internal nodes, and leaf l is heap node 2^depth - 1 + l.
struct PlantedTree {
  int depth = 0;
  std::vector<PlantedNode> nodes;
  std::vector<PlantedLeaf> leaves;
};

GenLayout make_layout(const GenOptions& options);
PlantedTree make_planted_tree(const GenOptions& options, const GenLayout& layout);
// cov_values: per covariate, its value as drawn (continuous in thousandths); returns the leaf.
int planted_leaf(const PlantedTree& tree, const GenLayout& layout,
                 const std::vector<int>& cov_values);
// Lines for standard output: the planted splits in data-file terms and the leaves' parameters.
std::string describe_planted_tree(const PlantedTree& tree, const GenLayout& layout);
