// Calling the library: a table built from arrays, one analysis, and the rules of the chosen
// subtree, one line per terminal node. The data are made here: two outcomes that depend on a
// dose above 0.6 and on the site (sites 1 and 3 alike), and an age that plays no part.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace {
// A small fixed generator, so that the example prints the same rules on every machine.
struct Lcg {
  unsigned long long state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// The conditions on the way from the root to node t, with the columns' names.
std::string rule_of(const ModelFile& m, int t) {
  std::string rule;
  for (int u = t; u != 0;) {
    const int p = m.nodes[static_cast<std::size_t>(u)].parent;
    const ModelNode& parent = m.nodes[static_cast<std::size_t>(p)];
    const bool left = parent.left == u;
    const ModelSplit& split = parent.split;
    const ModelCovariate& cov = m.covariates[static_cast<std::size_t>(split.covariate)];
    const std::string& name = m.column_names[static_cast<std::size_t>(cov.column)];
    std::string cond;
    if (split.nominal) {
      cond = name + " in {";
      bool first = true;
      for (int k : left ? split.left_categories : split.right_categories) {
        if (!first) cond += ",";
        cond += std::to_string(k);
        first = false;
      }
      cond += "}";
    } else {
      char buf[64];
      std::snprintf(buf, sizeof buf, " %s %.4g", left ? "<=" : ">", static_cast<double>(split.cut));
      cond = name + buf;
    }
    rule = rule.empty() ? cond : cond + " and " + rule;
    u = p;
  }
  return rule.empty() ? "every case" : rule;
}
}  // namespace

int main() {
  const int n = 1200;
  std::vector<int> y1(n), y2(n), site(n);
  std::vector<float> dose(n), age(n);
  std::unique_ptr<bool[]> age_missing(new bool[n]);
  Lcg g{2026};
  for (int i = 0; i < n; i++) {
    dose[i] = static_cast<float>(g.next());
    site[i] = static_cast<int>(g.next() * 4);
    age[i] = static_cast<float>(20 + static_cast<int>(g.next() * 60));
    age_missing[i] = g.next() < 0.05;
    const double p1 = dose[i] > 0.6f ? 0.8 : 0.2;
    const double p2 = site[i] % 2 == 1 ? 0.7 : 0.3;
    y1[i] = g.next() < p1;
    y2[i] = g.next() < (y1[i] ? p2 + 0.1 : p2 - 0.1);
  }
  nalvo::Table table;
  table.source = "example";
  table.columns.push_back(nalvo::outcome_column("response", y1.data(), n));
  table.columns.push_back(nalvo::outcome_column("relapse", y2.data(), n));
  table.columns.push_back(nalvo::ordered_column("dose", nalvo::Role::continuous, dose.data(), n));
  table.columns.push_back(nalvo::nominal_column("site", site.data(), n));
  table.columns.push_back(nalvo::ordered_column("age", nalvo::Role::ordinal, age.data(), n, age_missing.get()));

  nalvo::Settings settings;
  settings.folds = 5;
  settings.repetitions = 2;
  settings.threads = 2;
  try {
    const nalvo::Analysis a = nalvo::analyse(table, settings);
    const ModelFile& m = a.model;
    const auto& leaves = m.pruning[static_cast<std::size_t>(a.chosen)].terminals;
    std::printf("grown tree: %zu nodes; chosen subtree: threshold %d, %zu terminal nodes\n", m.nodes.size(),
                a.chosen, leaves.size());
    for (int t : leaves) {
      const ModelNode& node = m.nodes[static_cast<std::size_t>(t)];
      std::printf("node %d (%lld cases): %s -> P(response) %.3f, P(relapse) %.3f\n", t, node.cases,
                  rule_of(m, t).c_str(), static_cast<double>(node.probability[0]),
                  static_cast<double>(node.probability[1]));
    }
  } catch (const nalvo::Error& e) {
    std::fputs(e.message.c_str(), stderr);
    return e.status == 0 ? 1 : e.status;
  }
  return 0;
}
