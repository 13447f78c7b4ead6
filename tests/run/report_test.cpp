// Byte layout of the tree table: the two header lines and the ordered, nominal and terminal
// row forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "run/report.h"
#include "support/scratch.h"

namespace {
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Table {
  int n_nodes;
  IntVec split_var, left_daughter, node_size, col_map;
  FloatVec split_value, node_risk;
  IntVec catg;
};

std::string write_table(const Table& t) {
  std::string path = test_scratch_dir() + "report_test_infor";
  {
    ReportFile r = open_report(path, "w");
    TreeArrays tree;
    tree.n_nodes = t.n_nodes;
    tree.split_var = t.split_var;
    tree.left_daughter = t.left_daughter;
    tree.node_size = t.node_size;
    tree.split_value = t.split_value;
    tree.node_risk = t.node_risk;
    DataSet ds;
    ds.col_map = t.col_map;
    ds.catg = t.catg;
    print_big_tree(r, tree, ds);
    close_report(r);
  }
  std::string text = read_file(path);
  std::remove(path.c_str());
  return text;
}

const std::string kHeader = std::string(16, ' ') + "daugther-nodes   split   split\n" +
                            "node # \t cases \t left \t right \t var # \t value\t likelihood \n";
}  // namespace

TEST(PrintBigTree, OrderedSplitAndTerminalRowsWithAnOrderedFirstCovariate) {
  // Covariate 1 is a companion of file column 2 (col_map 1 -> var # 2), ordered like 0.
  Table t{3, {1, 0, 0}, {1, 0, 0}, {244, 122, 122}, {3, 1}, {2.5f, 0, 0},
          {169.125f, 0.0f, -0.0f}, {1, 1}};
  EXPECT_EQ(write_table(t), kHeader +
                                "0 \t 244 \t 1 \t 2 \t 2 2.500000 \t 169.125000\n"
                                "1 \t 122 \t 0 \t 0 \t 4 0.000000 \t 0.000000\n"
                                "2 \t 122 \t 0 \t 0 \t 4 0.000000 \t -0.000000\n");
}

TEST(PrintBigTree, NominalRowsListTheRightCategories) {
  // Mask 5 (bits 0 and 2) on four categories sends {1,3} right; a terminal row on a nominal
  // first covariate shows every category (an all-zero mask).
  Table t{3, {1, 0, 0}, {1, 0, 0}, {200, 130, 70}, {0, 4}, {5.0f, 0, 0}, {12.5f, 3.25f, 1.0f},
          {3, 4}};
  EXPECT_EQ(write_table(t), kHeader +
                                "0 \t 200 \t 1 \t 2 \t 5  \t{1,3}\t 12.500000\n"
                                "1 \t 130 \t 0 \t 0 \t 1  \t{0,1,2}\t 3.250000\n"
                                "2 \t 70 \t 0 \t 0 \t 1  \t{0,1,2}\t 1.000000\n");
}

TEST(PrintBigTree, RootOnlyTreeIsTheHeaderAndOneRow) {
  Table t{1, {0}, {0}, {121}, {0}, {0}, {80.0625f}, {1}};
  EXPECT_EQ(write_table(t), kHeader + "0 \t 121 \t 0 \t 0 \t 1 0.000000 \t 80.062500\n");
}
