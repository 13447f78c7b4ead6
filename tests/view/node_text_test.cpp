// Names and conditions in words: isolation of names from the text around them, visible
// control characters, and the condition of each daughter with and without the model file.
#include <gtest/gtest.h>

#include "view/model_file.h"
#include "view/node_text.h"
#include "../prediction/pattern_node.h"
#include "view_test_util.h"

using view_test::fixture;
using view_test::slurp;

// Checks the wording that the viewer gives to names, split conditions, whole paths and
// associations. Names pass through visible and isolate before they stand in a sentence; condition
// words one side of a split, and path_of joins the conditions from the root down, using the list
// that parents derives from the report. A ViewInput carries the report, the optional model and the
// names, so the same node is worded with and without a model to show what the model adds.
TEST(NodeText, NamesShowWhatTheyHoldAndCannotReorderTheText) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"age", "age"},
      {"\u05D2\u05D9\u05DC", "\u05D2\u05D9\u05DC"},  // Hebrew stays as written, inside the isolate
      {"age\u202E", "age\\u202E"},                    // an override would reverse what follows
      {"a\u2069b", "a\\u2069b"},                      // a closing isolate would end ours early
      {"a\u200Fb\u061C", "a\\u200Fb\\u061C"},
      {"tab\there\x01", "tab\\x09here\\x01"},
      {"\x7f\xC2\x85", "\\x7F\\x85"},                 // DEL and the C1 control NEL
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFF\xC3", "bad\\xFF\\xC3"},               // not UTF-8
      {"\xC0\xAF", "\\xC0\\xAF"},                     // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},            // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible(c.name), c.shown) << c.shown;
    EXPECT_EQ(isolate(c.name), fsi + c.shown + pdi) << c.shown;
  }
  // Columns are numbered from 1. An empty name and, on the next line, a column beyond the end of
  // the list both fall back to the number.
  EXPECT_EQ(column_label({"age", ""}, 2), "var 2");
  EXPECT_EQ(column_label({"age"}, 3), "var 3");
  // The limit of 6 counts the ellipsis but not the two isolates: five characters of the name are
  // kept and the ellipsis is the sixth.
  EXPECT_EQ(column_label({"a much longer name"}, 1, 6), fsi + "a muc\u2026" + pdi);
}

TEST(NodeText, ConditionsOfBothDaughtersAndThePath) {
  const Report r = read_report(fixture("mixed_3reps.infor"));
  const Model m = read_model(fixture("mixed_3reps.infor.json"));
  ViewInput alone;
  alone.report = &r;
  ViewInput with = alone;
  with.model = &m;
  with.names = {"age", "colour", "score", "a", "b", "c"};
  const std::string age = "\u2068age\u2069", colour = "\u2068colour\u2069", score = "\u2068score\u2069";
  struct Case {
    const ViewInput* v;
    // Side 0 is the left daughter and 1 the right one. The report gives just the categories that
    // go right, so without a model the left side can be worded only as "not in"; the model lists
    // both sides and knows where missing values go.
    int parent, side;
    std::string text;
  } cases[] = {
      {&alone, 0, 0, "var 1 <= 45.5"},
      {&alone, 0, 1, "var 1 > 45.5"},
      {&alone, 2, 1, "var 2 in {1,3}"},
      {&alone, 2, 0, "var 2 not in {1,3}"},
      {&alone, 6, 0, "var 3 <= 5"},
      {&with, 0, 0, "(" + age + " <= 45.5 or missing)"},  // missing values go left at the root
      {&with, 0, 1, age + " > 45.5"},
      {&with, 2, 0, colour + " in {0,2}"},
      {&with, 2, 1, colour + " in {1,3}"},
      {&with, 1, 1, score + " > 12.57"},
  };
  for (const Case& c : cases) EXPECT_EQ(condition(*c.v, c.parent, c.side), c.text);
  const std::vector<int> parent = parents(r);
  // Entry i is the parent of node i, with -1 for the root. Node 9, for example, leads to 6, then
  // 2, then 0, which path_of words in the reverse order, root first.
  EXPECT_EQ(parent, (std::vector<int>{-1, 0, 0, 1, 1, 2, 2, 3, 3, 6, 6}));
  EXPECT_EQ(path_of(alone, parent, 0), "all cases");
  EXPECT_EQ(path_of(alone, parent, 9), "var 1 > 45.5 and var 2 in {1,3} and var 3 <= 5");
  EXPECT_EQ(path_of(with, parent, 4), "(" + age + " <= 45.5 or missing) and " + score + " > 12.57");
}

// A path that narrows one covariate three times and sets a nominal one twice: one interval and
// one set per covariate, "or missing" only where every condition on it lets missing entries by.
TEST(NodeText, RulesGiveEachCovariateOneIntervalOrSet) {
  // A hand-made tree in the report's own layout. The path 0, 1, 3, 6, 7 splits on column 1, 2, 1,
  // 1 and 2 in turn, so nodes 9 and 10 have three conditions on x and two on colour to merge.
  const std::string text =
      "                daugther-nodes   split   split\n"
      "node # \t cases \t left \t right \t var # \t value\t likelihood \n"
      "0 \t 500 \t 1 \t 2 \t 1 10.000000 \t 900.000000\n"
      "1 \t 300 \t 3 \t 4 \t 2  \t{1,3}\t 500.000000\n"
      "2 \t 200 \t 0 \t 0 \t 1 0.000000 \t 300.000000\n"
      "3 \t 200 \t 5 \t 6 \t 1 2.000000 \t 350.000000\n"
      "4 \t 100 \t 0 \t 0 \t 1 0.000000 \t 140.000000\n"
      "5 \t 70 \t 0 \t 0 \t 1 0.000000 \t 100.000000\n"
      "6 \t 130 \t 7 \t 8 \t 1 6.000000 \t 200.000000\n"
      "7 \t 65 \t 9 \t 10 \t 2  \t{2}\t 90.000000\n"
      "8 \t 65 \t 0 \t 0 \t 1 0.000000 \t 95.000000\n"
      "9 \t 30 \t 0 \t 0 \t 1 0.000000 \t 40.000000\n"
      "10 \t 35 \t 0 \t 0 \t 1 0.000000 \t 45.000000\n"
      "\n1th 0.000000: 0 \n";
  const Report r = parse_report(text, "infor");
  Model m;
  // The model is filled by hand and needs one entry per report node before the helpers below may
  // index into it.
  m.nodes.resize(r.nodes.size());
  // missing is -1 when missing values go left, 1 when they go right and 0 when neither daughter is
  // worded as taking them.
  auto ordered = [&](int t, double cut, int missing) {
    m.nodes[t].has_split = true;
    m.nodes[t].split.cut = cut;
    m.nodes[t].split.missing_goes = missing;
  };
  auto nominal = [&](int t, std::vector<int> left, std::vector<int> right, int missing) {
    m.nodes[t].has_split = true;
    ModelSplit& s = m.nodes[t].split;
    s.nominal = true;
    s.left_categories = left;
    s.right_categories = right;
    s.missing_goes = missing;
  };
  ordered(0, 10, -1);
  nominal(1, {0, 2, 4}, {1, 3}, -1);
  ordered(3, 2, 1);
  ordered(6, 6, -1);
  nominal(7, {0, 4}, {2}, 0);
  ViewInput alone;
  alone.report = &r;
  alone.names = {"x", "colour"};
  ViewInput with = alone;
  with.model = &m;
  const std::string x = "\u2068x\u2069", colour = "\u2068colour\u2069";
  const std::vector<int> parent = parents(r);
  // Node 10 has x <= 10, x > 2 and x <= 6, which merge to 2 < x <= 6, and missing values follow it
  // at all three splits. Its colour sets {0,2,4} and {2} meet in {2}. For node 9 the report alone
  // can only exclude, so {1,3} and {2} unite to "not in {1,2,3}". Node 8 goes right at node 6,
  // where missing values go left, so its x part loses "or missing".
  struct Case {
    const ViewInput* v;
    int node;
    std::string rule;
  } cases[] = {
      {&alone, 10, "2 < " + x + " <= 6 and " + colour + " in {2}"},
      {&alone, 9, "2 < " + x + " <= 6 and " + colour + " not in {1,2,3}"},
      {&alone, 8, "6 < " + x + " <= 10 and " + colour + " not in {1,3}"},
      {&alone, 5, x + " <= 2 and " + colour + " not in {1,3}"},
      {&alone, 2, x + " > 10"},
      {&with, 10, "(2 < " + x + " <= 6 or missing) and " + colour + " in {2}"},
      {&with, 9, "(2 < " + x + " <= 6 or missing) and " + colour + " in {0,4}"},
      {&with, 8, "6 < " + x + " <= 10 and (" + colour + " in {0,2,4} or missing)"},
      {&with, 4, "(" + x + " <= 10 or missing) and " + colour + " in {1,3}"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_of(*c.v, parent, c.node), c.rule) << c.node;
}

TEST(NodeText, TheExactFitsAssociationInFourDigitsAndABoundaryInWords) {
  Model m;
  m.n_out = 2;
  m.outcome_column = {1, 2};
  ViewInput v;
  v.model = &m;
  v.plain_text = true;
  v.names = {"denied", "pmi_denied"};
  struct Case {
    // Each pair is a pattern and its number of cases; bit 0 is the first outcome and bit 1 the
    // second. In the first row the odds ratio is 2091 * 44 / (241 * 4) = 95.44, and its logarithm
    // is 4.558. An absent pattern is an empty cell, which drives that ratio to zero or infinity
    // and calls for words instead of a number.
    std::vector<std::pair<unsigned, long>> patterns;
    std::string text, card;
  } cases[] = {
      // The loan data: the maximum is finite, its association 4.56.
      {{{0, 2091}, {1, 241}, {3, 44}, {2, 4}}, "assoc. 4.558 \u00B7 odds ratio 95.44", "assoc. 4.558 \u00B7 odds ratio 95.44"},
      {{{0, 2091}, {1, 241}, {3, 44}},
       "outcome pmi_denied occurs here only with outcome denied: the association is unbounded",
       "assoc. unbounded: pmi_denied only with denied"},
      {{{0, 100}, {1, 50}, {2, 30}}, "outcome denied and outcome pmi_denied never occur together here: the association is unbounded",
       "assoc. unbounded: denied, pmi_denied never together"},
      {{{0, 100}, {3, 50}}, "outcome denied and outcome pmi_denied occur here only together: the association is unbounded",
       "assoc. unbounded: denied, pmi_denied only together"},
      {{{0, 100}, {1, 50}}, "assoc. not fitted (one outcome varies)", "assoc. not fitted (one outcome varies)"},
  };
  for (const Case& c : cases) {
    m.nodes = {pattern_node(2, c.patterns)};
    EXPECT_EQ(association_text(v, 0), c.text);
    // With a third argument the same finding comes in the shorter wording for a card.
    EXPECT_EQ(association_text(v, 0, 14), c.card);
  }
  // Without names the outcomes are numbered; a file of version 1 shows the growing fit's.
  v.names.clear();
  m.nodes = {pattern_node(2, {{0, 2091}, {1, 241}, {3, 44}})};
  EXPECT_EQ(association_text(v, 0), "outcome 2 (column 2) occurs here only with outcome 1 (column 1): the association is unbounded");
  // The odds ratio is the exponential of the association, in four significant digits: exp(13.2)
  // gives 5.404e+05. Beyond 10^6 or below 10^-6 just the bound is shown.
  struct Growing {
    double association;
    std::string text;
  } growing[] = {
      {138.547, "assoc. 138.5 \u00B7 odds ratio > 10^6 (growing fit)"},
      {-140.3, "assoc. -140.3 \u00B7 odds ratio < 10^-6 (growing fit)"},
      {13.2, "assoc. 13.2 \u00B7 odds ratio 5.404e+05 (growing fit)"},
      {-0.000123456, "assoc. -0.0001235 \u00B7 odds ratio 0.9999 (growing fit)"},
  };
  for (const Growing& g : growing) {
    // This node gets an association but no patterns, unlike those from pattern_node, and the text
    // then says that the value is the growing fit's.
    ModelNode n;
    n.has_association = true;
    n.association = g.association;
    m.nodes = {n};
    EXPECT_EQ(association_text(v, 0), g.text);
  }
  // A default node has no association, so the text must say so and not show a zero as if it had
  // been estimated.
  m.nodes = {ModelNode{}};
  EXPECT_EQ(association_text(v, 0), "assoc. not fitted");
}
