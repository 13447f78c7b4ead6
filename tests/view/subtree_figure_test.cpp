// The drawing of the chosen subtree: only its nodes, its terminal nodes as leaves with nothing
// below them, the rates of every outcome in each card, and a layout whose cards never overlap
// with every daughter to the right of its parent.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "view/html_page.h"
#include "view/model_file.h"
#include "view/pruning_summary.h"
#include "view/subtree_figure.h"
#include "view_test_util.h"

using view_test::count;
using view_test::fixture;
using view_test::slurp;

namespace {

// One node as drawn: the class that follows "node " in its group, the markup of the group, and the
// card's rectangle with x and y at its top left corner.
struct Card {
  std::string cls, body;
  double x, y, w, h;
};

// Reads the drawing back from its markup, keyed by node number. The patterns fix the order of the
// attributes, so a change of order in the drawing code makes cards disappear here.
std::map<int, Card> cards(const std::string& svg) {
  std::map<int, Card> out;
  const std::regex group("<g class=\"node ([a-z]+)\" data-node=\"(\\d+)\">");
  const std::regex rect("<rect class=\"card\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator(); ++it) {
    // The group is taken to end at the first closing tag after it, which holds only while a node's
    // group contains no other group.
    const std::size_t from = it->position(), to = svg.find("</g>", from);
    // A named copy, because the match results below point into it and must not outlive it.
    const std::string body = svg.substr(from, to - from);
    std::smatch b;
    // A node without a card is left out, so it shows up as a missing entry in the tests that
    // compare the number of cards.
    if (!std::regex_search(body, b, rect)) continue;
    out[std::stoi((*it)[2])] = {(*it)[1], body, std::stod(b[1]), std::stod(b[2]), std::stod(b[3]), std::stod(b[4])};
  }
  return out;
}

}  // namespace

TEST(SubtreeFigure, OnlyTheSubtreeWithRatesInEveryCard) {
  const Report r = read_report(fixture("mixed_3reps.infor"));
  const Model m = read_model(fixture("mixed_3reps.infor.json"));
  ViewInput v;
  // The input holds pointers, so the report and the model have to live as long as it is used.
  v.report = &r;
  v.model = &m;
  v.threshold = 3;
  const auto c = cards(subtree_svg(v));
  // Nodes 5 to 10 are pruned away by threshold 3, which leaves 0 to 4.
  ASSERT_EQ(c.size(), 5u);
  for (int t : {0, 1}) EXPECT_EQ(c.at(t).cls, "internal");
  for (int t : {2, 3, 4}) EXPECT_EQ(c.at(t).cls, "leaf");
  // Node 2 is cut at threshold 3: a leaf, so its split (on column 3, below it) is not drawn.
  EXPECT_EQ(c.at(2).body.find("var 3"), std::string::npos);
  // Every node but the root has one edge to its parent: 5 - 1 = 4.
  EXPECT_EQ(count(subtree_svg(v), "<path class=\"edge\""), 4);
  for (const auto& [t, card] : c) {
    EXPECT_EQ(count(card.body, "class=\"bar\""), 3) << t;
    for (int j = 0; j < 3; j++) {
      const std::string rate = view_test::between(card.body, "class=\"rate\">", "%", card.body.find("data-outcome=\"" + std::to_string(j)));
      // Half a unit of the first decimal is the most that rounding to one decimal can change; the
      // 1e-9 covers the floating-point error of the comparison itself.
      EXPECT_NEAR(std::stod(rate), 100 * m.nodes[t].rates[j], 0.05 + 1e-9) << t;
    }
  }
  // The odds ratio is the exponential of the association: exp(0.2) = 1.2214, shown as 1.221.
  EXPECT_NE(c.at(3).body.find("assoc. 0.2 \u00B7 odds ratio 1.221"), std::string::npos);

  // Without a model the tree is still drawn, but with no bars or associations. Threshold 0 is the
  // grown tree, with all 11 nodes.
  v.model = nullptr;
  v.threshold = 0;
  const auto grown = cards(subtree_svg(v));
  EXPECT_EQ(grown.size(), 11u);
  EXPECT_EQ(count(subtree_svg(v), "class=\"bar\""), 0);
  EXPECT_EQ(count(subtree_svg(v), "assoc."), 0);
}

TEST(SubtreeFigure, CardsApartDaughtersRightOfTheirParentInOrder) {
  for (const char* f : {"mixed_3reps.infor", "nominal_1rep.infor", "root_2reps.infor"}) {
    const Report r = read_report(fixture(f));
    // Runs to size() inclusive, because 0 stands for the grown tree and the thresholds count from
    // 1.
    for (int k = 0; k <= static_cast<int>(r.thresholds.size()); k++) {
      ViewInput v;
      v.report = &r;
      v.threshold = k;
      // Names of very different lengths, so that a layout that lets text widen a card is tested
      // with unequal cards.
      v.names = {"age", "a much longer column name than the others", "x", "y"};
      const auto c = cards(subtree_svg(v));
      EXPECT_EQ(static_cast<int>(c.size()), static_cast<int>(subtree_preorder(r, k).size())) << f << " " << k;
      for (const auto& [s, a] : c)
        for (const auto& [t, b] : c)
          if (s < t) {
            // Two rectangles are apart if one ends before the other begins in at least one
            // direction; touching edges are allowed.
            EXPECT_TRUE(a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y)
                << f << ": " << s << " " << t;
          }
      for (const auto& [t, a] : c) {
        // A node cut at this threshold still has daughters in the report, but they are not drawn,
        // and looking them up would throw.
        if (a.cls == "leaf") continue;
        // The right daughter is always numbered one above the left; the reader refuses a report
        // where it is not.
        const Card &l = c.at(r.nodes[t].left), &rt = c.at(r.nodes[t].left + 1);
        EXPECT_GT(l.x, a.x + a.w);
        EXPECT_LT(l.y, rt.y);
      }
    }
  }
}

// The overview: every terminal node once, in the rules' order, within the drawing's width, its
// cells coloured by its rates and linked to its rule on the page.
TEST(SubtreeFigure, OverviewHasEveryLeafInTheWidthLinkedToItsRule) {
  const Report r = read_report(fixture("mixed_3reps.infor"));
  const Model m = read_model(fixture("mixed_3reps.infor.json"));
  for (int k : {0, 1, 3}) {
    ViewInput v;
    v.report = &r;
    v.model = &m;
    v.threshold = k;
    const std::string svg = subtree_overview_svg(v), page = render_page(v);
    std::vector<int> leaves;
    // The expected order comes from the preorder walk. Comparing whole vectors below also catches
    // a leaf that is missing or linked twice.
    for (int t : subtree_preorder(r, k))
      if (terminal_in_subtree(r, t, k)) leaves.push_back(t);
    const std::regex link("<a href=\"#rule-(\\d+)\" class=\"leaf\" data-node=\"(\\d+)\">");
    std::vector<int> linked;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), link); it != std::sregex_iterator(); ++it) {
      linked.push_back(std::stoi((*it)[1]));
      // A link works only if the page has a row with the same id, so the page is rendered from the
      // same input as the drawing.
      EXPECT_NE(page.find("<tr data-node=\"" + (*it)[1].str() + "\" id=\"rule-" + (*it)[1].str() + "\">"), std::string::npos) << k;
    }
    EXPECT_EQ(linked, leaves) << k;
    EXPECT_EQ(count(svg, "<rect class=\"cell\""), 3 * static_cast<int>(leaves.size()));
    // Not tied to the start of an attribute name, so it also matches names that end in x, such as
    // cx.
    const std::regex x("x=\"([-0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), x); it != std::sregex_iterator(); ++it) {
      EXPECT_GE(std::stod((*it)[1]), 0);
      EXPECT_LE(std::stod((*it)[1]), kOverviewWidth);
    }
    // Node 3's rates 25%, 20%, 40% deepen its cells in that order.
    if (k == 3) {
      const std::string leaf3 = view_test::between(svg, "data-node=\"3\">", "</a>");
      std::vector<double> opacity;
      const std::regex fill("fill-opacity=\"([0-9.]+)\"");
      for (auto it = std::sregex_iterator(leaf3.begin(), leaf3.end(), fill); it != std::sregex_iterator(); ++it)
        opacity.push_back(std::stod((*it)[1]));
      // Fatal, because the comparisons below index the vector. In rising order the rates are 20%,
      // 25% and 40%, which are outcomes 1, 0 and 2.
      ASSERT_EQ(opacity.size(), 3u);
      EXPECT_LT(opacity[1], opacity[0]);
      EXPECT_LT(opacity[0], opacity[2]);
    }
  }
}
