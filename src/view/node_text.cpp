// Names and conditions in words.
#include "view/node_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "view/column_names.h"
#include "view/html_text.h"

namespace {

// This pair encloses a column name so that one written from right to left cannot reorder the text
// around it. Each opening mark needs its closing one.
const char* const kFsi = "\xE2\x81\xA8";  // U+2068
const char* const kPdi = "\xE2\x81\xA9";  // U+2069

// Characters that show nothing or change the direction of the text. The range 0x2066 to 0x2069
// includes the isolate marks added here, so a name cannot close its own isolate early.
bool hidden_code_point(unsigned cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

std::string hex(const char* format, unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The cut as the shortest decimal that reads back to the same float: "49.900002" (a float
// printed with "%f") reads "49.9".
std::string cut_text(const std::string& printed) {
  const float f = std::strtof(printed.c_str(), nullptr);
  char buf[64];
  for (int digits = 1; digits <= 9; digits++) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
    // For 100 one digit gives "1e+02", which reads back equal but has an exponent, so the printed
    // "100.000000" is trimmed to "100" instead. Nine digits are enough for a finite float, so the
    // return after the loop is left for NaN, which equals nothing.
    if (std::strtof(buf, nullptr) == f) return std::string(buf).find('e') == std::string::npos ? buf : trim_zeros(printed);
  }
  return trim_zeros(printed);
}

}  // namespace

// Copies valid UTF-8 and writes hidden characters and broken bytes as escapes, so the result is
// valid UTF-8 whatever the input.
std::string visible(const std::string& s) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned c = p[i], cp = 0;
    // The first byte gives the length of the character. A continuation byte or another impossible
    // first byte gives 0 and is treated as broken.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    if (ok) {
      // The mask drops the length bits: for C3 A9 it is 1F, leaving 3, and the loop then forms 3 *
      // 64 + 0x29 = 0xE9.
      cp = len == 1 ? c : c & (0xFF >> (len + 1));
      for (std::size_t j = 1; j < len && ok; j++) {
        ok = (p[i + j] & 0xC0) == 0x80;
        cp = (cp << 6) | (p[i + j] & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) {
      out += hex("\\x%02X", c);
      // One byte is passed over, not the length it announced, so a good character right after a
      // broken one is still read.
      i++;
      continue;
    }
    if (hidden_code_point(cp))
      out += cp < 0x100 ? hex("\\x%02X", cp) : hex("\\u%04X", cp);
    else
      out.append(s, i, len);
    i += len;
  }
  return out;
}

std::string isolate(const std::string& s) { return kFsi + visible(s) + kPdi; }

std::string column_label(const std::vector<std::string>& names, int var, std::size_t max, bool isolated) {
  if (var < 1 || var > static_cast<int>(names.size()) || names[var - 1].empty()) return "var " + std::to_string(var);
  std::string v = visible(names[var - 1]);
  if (max) v = shorten(v, max);
  return isolated ? kFsi + v + kPdi : v;
}

std::string outcome_label(const ViewInput& v, int j, std::size_t max) {
  const int column = v.model ? v.model->outcome_column[j] : 0;
  if (column >= 1 && column <= static_cast<int>(v.names.size()) && !v.names[column - 1].empty())
    return column_label(v.names, column, max, !v.plain_text);
  // Short labels (in the cards) leave the column to the legend.
  return "outcome " + std::to_string(j + 1) + (column && max == 0 ? " (column " + std::to_string(column) + ")" : "");
}

namespace {

const ModelSplit* model_split(const ViewInput& v, int node) {
  return v.model && v.model->nodes[node].has_split ? &v.model->nodes[node].split : nullptr;
}

bool missing_follows(const ModelSplit* split, int side) { return split && split->missing_goes == (side == 0 ? -1 : 1); }

std::set<int> category_set(const std::string& list) {
  std::set<int> out;
  for (std::size_t i = 0; i < list.size();) {
    std::size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    out.insert(std::atoi(list.substr(i, j - i).c_str()));
    i = j + 1;
  }
  return out;
}

std::string braces(const std::set<int>& k) {
  std::string s = "{";
  for (int c : k) s += (s.size() > 1 ? "," : "") + std::to_string(c);
  return s + "}";
}

}  // namespace

std::string condition(const ViewInput& v, int parent, int side, std::size_t name_max) {
  const TreeRow& row = v.report->nodes[parent];
  const std::string name = column_label(v.names, row.var, name_max, !v.plain_text);
  const ModelSplit* split = model_split(v, parent);
  std::string c;
  if (row.nominal) {
    if (side == 1)
      c = name + " in {" + row.categories + "}";
    else if (split)
      c = name + " in " + braces(std::set<int>(split->left_categories.begin(), split->left_categories.end()));
    else
      c = name + " not in {" + row.categories + "}";
  } else {
    c = name + (side == 0 ? " <= " : " > ") + cut_text(row.cut);
  }
  if (missing_follows(split, side)) c = "(" + c + " or missing)";
  return c;
}

namespace {

// What a path asks of one covariate: the tightest bounds of its cuts, or the categories left
// by its sets, and whether missing entries pass every one of its conditions.
struct CovariateRule {
  int var = 0;
  bool nominal = false;
  bool missing = true;
  const TreeRow* lo = nullptr;  // the largest cut the values lie above
  const TreeRow* hi = nullptr;  // the smallest cut the values lie at or below
  bool have_in = false;
  std::set<int> in, out;        // categories that must be, and must not be, taken
};

float cut_value(const TreeRow& row) { return std::strtof(row.cut.c_str(), nullptr); }

std::string rule_text(const ViewInput& v, const CovariateRule& c) {
  const std::string name = column_label(v.names, c.var, 0, !v.plain_text);
  std::string s;
  if (c.nominal) {
    if (c.have_in) {
      std::set<int> left;
      std::set_difference(c.in.begin(), c.in.end(), c.out.begin(), c.out.end(), std::inserter(left, left.end()));
      s = name + " in " + braces(left);
    } else {
      s = name + " not in " + braces(c.out);
    }
  } else if (c.lo && c.hi) {
    s = cut_text(c.lo->cut) + " < " + name + " <= " + cut_text(c.hi->cut);
  } else {
    s = name + (c.hi ? " <= " + cut_text(c.hi->cut) : " > " + cut_text(c.lo->cut));
  }
  return c.missing ? "(" + s + " or missing)" : s;
}

}  // namespace

std::string path_of(const ViewInput& v, const std::vector<int>& parent, int node) {
  const Report& r = *v.report;
  std::vector<std::pair<int, int>> steps;  // (parent, side), from the root down
  for (int t = node; parent[t] >= 0; t = parent[t]) steps.emplace_back(parent[t], t == r.nodes[parent[t]].left ? 0 : 1);
  if (steps.empty()) return "all cases";
  std::reverse(steps.begin(), steps.end());
  // One entry per covariate and kind, in the order the path first meets them.
  std::vector<CovariateRule> rules;
  for (auto [p, side] : steps) {
    const TreeRow& row = r.nodes[p];
    auto it = std::find_if(rules.begin(), rules.end(),
                           [&](const CovariateRule& c) { return c.var == row.var && c.nominal == row.nominal; });
    if (it == rules.end()) {
      CovariateRule c;
      c.var = row.var;
      c.nominal = row.nominal;
      it = rules.insert(rules.end(), c);
    }
    const ModelSplit* split = model_split(v, p);
    // Without the model file it is not known where missing entries go, so none is claimed.
    it->missing = it->missing && missing_follows(split, side);
    if (row.nominal) {
      std::set<int> right = category_set(row.categories);
      if (side == 1 || split) {
        std::set<int> taken = side == 1 ? right : std::set<int>(split->left_categories.begin(), split->left_categories.end());
        if (it->have_in) {
          std::set<int> both;
          std::set_intersection(it->in.begin(), it->in.end(), taken.begin(), taken.end(), std::inserter(both, both.end()));
          it->in = both;
        } else {
          it->in = taken;
          it->have_in = true;
        }
      } else {
        it->out.insert(right.begin(), right.end());
      }
    } else if (side == 0) {
      if (!it->hi || cut_value(row) < cut_value(*it->hi)) it->hi = &row;
    } else {
      if (!it->lo || cut_value(row) > cut_value(*it->lo)) it->lo = &row;
    }
  }
  // A path over very many covariates keeps the last ones: every terminal node of a deep tree
  // written out in full would make the page quadratic in the tree's depth.
  const std::size_t first = rules.size() > kMaxPathConditions ? rules.size() - kMaxPathConditions : 0;
  std::string s;
  if (first) s = "(" + std::to_string(first) + " earlier conditions)";
  for (std::size_t i = first; i < rules.size(); i++) s += (s.empty() ? "" : " and ") + rule_text(v, rules[i]);
  return s;
}

namespace {

std::string odds_text(double association) {
  // Beyond a millionfold the odds ratio says only that the fit ran off towards a boundary.
  const double odds = std::exp(association);
  const std::string ratio = odds > 1e6 ? "> 10^6" : odds < 1e-6 ? "< 10^-6" : significant(odds, 4);
  return "assoc. " + significant(association, 4) + " \xC2\xB7 odds ratio " + ratio;
}

bool outcome_named(const ViewInput& v, int j) {
  const int column = v.model->outcome_column[j];
  return column >= 1 && column <= static_cast<int>(v.names.size()) && !v.names[column - 1].empty();
}

// What the face says about pairs of kept outcomes: which never occur together, which only
// together, which only with another. Read from the patterns the fit leaves on its support.
std::vector<std::string> face_rules(const ViewInput& v, const ExactFit& f, std::size_t name_max) {
  std::vector<int> outcome;
  for (std::size_t j = 0; j < f.kept.size(); j++)
    if (f.kept[j]) outcome.push_back(static_cast<int>(j));
  const int m = f.m;
  // together[a][b]: some pattern on the support has a and b; only_a[a][b]: a without b.
  std::vector<char> both(static_cast<std::size_t>(m * m), 0), without(static_cast<std::size_t>(m * m), 0);
  for (unsigned p = 0; p < (1u << m); p++) {
    if (!exact_on_support(f, p)) continue;
    for (int a = 0; a < m; a++)
      for (int b = 0; b < m; b++) {
        const bool ha = (p >> a) & 1u, hb = (p >> b) & 1u;
        if (ha && hb) both[static_cast<std::size_t>(a * m + b)] = 1;
        if (ha && !hb) without[static_cast<std::size_t>(a * m + b)] = 1;
      }
  }
  const bool compact = name_max > 0;
  auto name = [&](int a) {
    const int j = outcome[static_cast<std::size_t>(a)];
    const std::string label = outcome_label(v, j, name_max);
    return compact || !outcome_named(v, j) ? label : "outcome " + label;
  };
  std::vector<std::string> rules;
  for (int a = 0; a < m; a++)
    for (int b = a + 1; b < m; b++) {
      const bool ab = without[static_cast<std::size_t>(a * m + b)], ba = without[static_cast<std::size_t>(b * m + a)];
      if (!both[static_cast<std::size_t>(a * m + b)])
        rules.push_back(compact ? name(a) + ", " + name(b) + " never together"
                                : name(a) + " and " + name(b) + " never occur together here");
      else if (!ab && !ba)
        rules.push_back(compact ? name(a) + ", " + name(b) + " only together"
                                : name(a) + " and " + name(b) + " occur here only together");
      else if (!ba)
        rules.push_back(compact ? name(b) + " only with " + name(a) : name(b) + " occurs here only with " + name(a));
      else if (!ab)
        rules.push_back(compact ? name(a) + " only with " + name(b) : name(a) + " occurs here only with " + name(b));
    }
  return rules;
}

}  // namespace

std::string association_text(const ViewInput& v, int node, std::size_t name_max) {
  const ModelNode& n = v.model->nodes[static_cast<std::size_t>(node)];
  if (!n.has_exact) {
    // A model file of version 1 has the growing fit only.
    if (!n.has_association || !std::isfinite(n.association)) return "assoc. not fitted";
    return odds_text(n.association) + " (growing fit)";
  }
  const ExactFit& f = n.exact;
  if (f.m < 2) return f.m == 0 ? "assoc. not fitted (no outcome varies)" : "assoc. not fitted (one outcome varies)";
  const std::string unconverged = f.converged ? "" : " (fit not converged)";
  if (!f.boundary) return odds_text(f.theta[static_cast<std::size_t>(f.m)]) + unconverged;
  // The limit's parameters run off along the face's direction; its association entry says
  // whether the association is among them.
  const bool unbounded = f.face[static_cast<std::size_t>(f.m)] != 0;
  constexpr int kMaxNamedOutcomes = 16;
  std::vector<std::string> rules;
  if (f.m <= kMaxNamedOutcomes) rules = face_rules(v, f, name_max);
  const std::size_t shown = name_max > 0 ? 1 : 2;
  std::string words;
  for (std::size_t i = 0; i < rules.size() && i < shown; i++) words += (i ? "; " : "") + rules[i];
  if (rules.size() > shown) words += " and " + std::to_string(rules.size() - shown) + " more";
  if (words.empty()) words = name_max > 0 ? "patterns absent" : "some outcome patterns do not occur here";
  if (name_max > 0) return (unbounded ? "assoc. unbounded: " : "assoc. on a face: ") + words + unconverged;
  if (unbounded) return words + ": the association is unbounded" + unconverged;
  return odds_text(f.theta[static_cast<std::size_t>(f.m)]) + "; " + words + unconverged;
}

// Daughters are stored next to each other, the right one at left + 1. The root keeps -1, which
// ends the walk in path_of.
std::vector<int> parents(const Report& r) {
  std::vector<int> p(r.nodes.size(), -1);
  for (std::size_t t = 0; t < r.nodes.size(); t++)
    if (!r.nodes[t].terminal()) p[r.nodes[t].left] = p[r.nodes[t].left + 1] = static_cast<int>(t);
  return p;
}
