// Names and conditions in words.
#include "view/node_text.h"

#include <cstdio>
#include <cstdlib>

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

// `var` counts from 1, and a column without a name reads "var 3". The name is made visible, then
// shortened, then enclosed: cutting last could lose the closing mark. A `max` of 0 means no limit.
std::string column_label(const std::vector<std::string>& names, int var, std::size_t max) {
  if (var < 1 || var > static_cast<int>(names.size()) || names[var - 1].empty()) return "var " + std::to_string(var);
  std::string v = visible(names[var - 1]);
  return kFsi + (max ? shorten(v, max) : v) + kPdi;
}

// `j` counts from 0, but the label shows j + 1. Without a model the outcome's column is unknown
// and stays 0, which gives the plain numbered label.
std::string outcome_label(const ViewInput& v, int j, std::size_t max) {
  const int column = v.model ? v.model->outcome_column[j] : 0;
  if (column >= 1 && column <= static_cast<int>(v.names.size()) && !v.names[column - 1].empty())
    return column_label(v.names, column, max);
  // Short labels (in the cards) leave the column to the legend.
  return "outcome " + std::to_string(j + 1) + (column && max == 0 ? " (column " + std::to_string(column) + ")" : "");
}

// The condition that leads from `parent` to its left (side 0) or right (side 1) daughter. The
// report lists just the categories that go right, so the left side takes its list from the model,
// or reads "not in" when there is none.
std::string condition(const ViewInput& v, int parent, int side, std::size_t name_max) {
  const TreeRow& row = v.report->nodes[parent];
  const std::string name = column_label(v.names, row.var, name_max);
  const ModelSplit* split = v.model && v.model->nodes[parent].has_split ? &v.model->nodes[parent].split : nullptr;
  std::string c;
  if (row.nominal) {
    if (side == 1)
      c = name + " in {" + row.categories + "}";
    else if (split) {
      std::string list;
      for (int k : split->left_categories) list += (list.empty() ? "" : ",") + std::to_string(k);
      c = name + " in {" + list + "}";
    } else {
      c = name + " not in {" + row.categories + "}";
    }
  } else {
    c = name + (side == 0 ? " <= " : " > ") + cut_text(row.cut);
  }
  // Added on the one side that missing values take, and in brackets so that " and " in path_of
  // cannot be read into it.
  if (split && split->missing_goes == (side == 0 ? -1 : 1)) c = "(" + c + " or missing)";
  return c;
}

// Daughters are stored next to each other, the right one at left + 1. The root keeps -1, which
// ends the walk in path_of.
std::vector<int> parents(const Report& r) {
  std::vector<int> p(r.nodes.size(), -1);
  for (std::size_t t = 0; t < r.nodes.size(); t++)
    if (!r.nodes[t].terminal()) p[r.nodes[t].left] = p[r.nodes[t].left + 1] = static_cast<int>(t);
  return p;
}

std::string path_of(const ViewInput& v, const std::vector<int>& parent, int node) {
  std::vector<std::string> parts;
  int t = node;
  // Climbs from the node, so the conditions are collected last first and reversed when joined. It
  // ends at the root or at the limit, and the depth of the node reached is the number of
  // conditions left out: stopping at depth 3 gives "(3 earlier conditions)".
  for (; parent[t] >= 0 && parts.size() < kMaxPathConditions; t = parent[t]) {
    const int p = parent[t];
    parts.push_back(condition(v, p, t == v.report->nodes[p].left ? 0 : 1));
  }
  if (parts.empty()) return "all cases";
  // Deeper paths keep their last conditions: every terminal node of a chain-shaped tree
  // written out in full would make the page quadratic in the tree's depth.
  const int above = v.report->depth[t];
  std::string s = above ? "(" + std::to_string(above) + " earlier conditions)" : "";
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) s += (s.empty() ? "" : " and ") + *it;
  return s;
}
