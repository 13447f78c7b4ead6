// The model file: a JSON document written with plain formatted output, so that the engine needs
// nothing beyond the standard library. Floats are written with nine significant digits, which
// read back to the same float; doubles with seventeen.
#include "run/model_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "model/pattern_moments.h"
#include "prune/cross_validation.h"
#include "tree/nominal_split.h"

namespace {

// A JSON text under construction: values, keys and nesting, with commas and line breaks in
// place. A multi-line object or array puts each element on its own indented line.
class JsonText {
 public:
  std::string text;

  void begin_object(bool multiline = false) { open('{', multiline); }
  void end_object() { close('}'); }
  void begin_array(bool multiline = false) { open('[', multiline); }
  void end_array() { close(']'); }

  // The key takes the comma and line break of its element, then sets after_key_ so that the value
  // that follows adds neither. A key must therefore be followed by exactly one value, object or
  // array.
  JsonText& key(const char* name) {
    separate();
    append_string(name);
    text += ": ";
    after_key_ = true;
    return *this;
  }
  void null() { raw("null"); }
  void boolean(bool b) { raw(b ? "true" : "false"); }
  void integer(long long v) { raw(std::to_string(v)); }
  void real(float v) {
    // JSON has no notation for NaN or infinity, so both become null. The statistics rely on this:
    // a figure that could not be computed is NaN in memory and null in the file.
    if (!std::isfinite(v)) return null();
    // A negative zero (the deviance of a node whose fit is 0) keeps its sign for readers
    // that take "-0" for the integer 0: the report prints it as -0.000000.
    if (v == 0.0f && std::signbit(v)) return raw("-0.0");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    raw(buf);
  }
  void real(double v) {
    // The same two special cases as for a float; only the digit count differs.
    if (!std::isfinite(v)) return null();
    if (v == 0.0 && std::signbit(v)) return raw("-0.0");
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    raw(buf);
  }
  void string(const std::string& s) {
    separate();
    append_string(s);
  }
  // An int that stands for nothing when negative.
  void index_or_null(long long v) { v < 0 ? null() : integer(v); }

 private:
  // One entry for an open object or array. `first` holds until its first element is written, which
  // decides both the comma and whether a closing bracket needs its own line.
  struct Level {
    bool multiline, first;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;

  // Indents by two blanks for every open level. close() pops its level before calling this, so a
  // closing bracket lines up with the line that opened it.
  void newline() {
    text += '\n';
    text.append(2 * levels_.size(), ' ');
  }
  // Before a value or a key: the comma after the previous element, then a line break or blank.
  void separate() {
    // The key before this value has already written the comma and the layout, so only the flag is
    // cleared.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The outermost value belongs to no container and gets nothing in front of it.
    if (levels_.empty()) return;
    // In a single-line array 1 and 2 come out as [1, 2]: nothing before the first element, a comma
    // and a blank before the second. In a multi-line one the comma ends the old line and the line
    // break follows.
    Level& l = levels_.back();
    if (!l.first) text += ',';
    if (l.multiline)
      newline();
    else if (!l.first)
      text += ' ';
    l.first = false;
  }
  void raw(const std::string& s) {
    separate();
    text += s;
  }
  // The bracket is itself an element of the enclosing level, so separate() must run before the new
  // level is pushed; the other order would mark the new level as already having an element.
  void open(char bracket, bool multiline) {
    separate();
    text += bracket;
    levels_.push_back({multiline, true});
  }
  void close(char bracket) {
    const Level l = levels_.back();
    levels_.pop_back();
    // An empty multi-line container closes on the same line, as [] or {}.
    if (l.multiline && !l.first) newline();
    text += bracket;
  }
  void append_string(const std::string& s) {
    text += '"';
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        text += buf;
      } else {
        text += static_cast<char>(c);
      }
    }
    text += '"';
  }
};

// Codes other than 2 and 3 count as continuous, so callers must sort out outcome and ignored
// columns, with codes below 1, beforehand.
const char* code_kind(int code) {
  if (code == 3) return "nominal";
  if (code == 2) return "ordinal";
  return "continuous";
}

// The value missing entries of covariate e were recoded to (none: the covariate had none).
bool missing_value(const DataSet& ds, int e, float& v) {
  // Leaves v untouched when it returns false. Otherwise a nominal covariate gives its last
  // category, a companion one above its maximum and any other one below its minimum. With a range
  // of 2 to 9 an ordered covariate gives 1 and a companion 10; four categories give 3.
  if (!ds.cov_missing[e]) return false;
  if (ds.catg[e] >= 2)
    v = static_cast<float>(ds.catg[e] - 1);
  else if (ds.companion_of[e] >= 0)
    v = ds.cov_max[e] + 1.0f;
  else
    v = ds.cov_min[e] - 1.0f;
  return true;
}

// The split search and the node fits each tree's searches made and left out.
void write_search(JsonText& j, const ModelRun& run) {
  j.key("search").begin_object(true);
  j.key("exhaustive").boolean(run.exhaustive);
  j.key("trees").begin_array(true);
  // Entry 0 belongs to the grown tree, and the fold trees follow, repetition by repetition.
  for (std::size_t i = 0; i < run.tree_counts.size(); i++) {
    j.begin_object();
    if (i == 0) {
      j.key("tree").string("grown");
      j.key("repetition").null();
      j.key("fold").null();
    } else {
      const long k = static_cast<long>(i) - 1;
      // Keeps the division and the remainder below defined when no folds were asked for.
      const long folds = run.folds > 0 ? run.folds : 1;
      j.key("tree").string("fold");
      // With 10 folds, entry 11 has k = 10, which is repetition 2, fold 1; entry 10 has k = 9,
      // which is repetition 1, fold 10.
      j.key("repetition").integer(k / folds + 1);
      j.key("fold").integer(k % folds + 1);
    }
    j.key("fits_scored").integer(run.tree_counts[i].fits_scored);
    j.key("fits_skipped").integer(run.tree_counts[i].fits_skipped);
    j.end_object();
  }
  j.end_array();
  j.end_object();
}

void write_run(JsonText& j, const ModelRun& run, const DataSet& ds) {
  j.key("run").begin_object(true);
  j.key("data_file").string(run.data_file);
  j.key("fit").string(run.exact_fit ? "exact" : "growing");
  // A null run.csv is written as a null "csv", so the key is present either way.
  if (run.csv != nullptr) {
    const CsvSettings& c = *run.csv;
    j.key("csv").begin_object();
    j.key("file").string(c.file);
    // The four column lists share one shape, so a table of key and list writes them; a list
    // without names gives an empty array.
    const std::pair<const char*, const std::vector<std::string>*> roles[] = {
        {"outcomes", &c.outcomes}, {"nominal", &c.nominal}, {"ordinal", &c.ordinal}, {"ignore", &c.ignore}};
    for (const auto& [key, names] : roles) {
      j.key(key).begin_array();
      for (const std::string& n : *names) j.string(n);
      j.end_array();
    }
    if (c.write_data.empty())
      j.key("write_data").null();
    else
      j.key("write_data").string(c.write_data);
    j.end_object();
  } else {
    j.key("csv").null();
  }
  j.key("n_obs").integer(ds.n_obs);
  j.key("n_meas").integer(ds.n_meas);
  j.key("n_out").integer(ds.n_out);
  j.key("column_codes").begin_array();
  for (int c = 0; c < ds.n_columns; c++) j.integer(ds.cflag[c]);
  j.end_array();
  j.key("missing").begin_object();
  j.key("present").boolean(ds.has_missing != 0);
  if (ds.has_missing)
    j.key("code").real(ds.missing_code);
  else
    j.key("code").null();
  j.end_object();
  j.key("folds").integer(run.folds);
  j.key("repetitions").integer(run.repetitions);
  j.key("seed").integer(run.seed);
  j.key("maxnodes").integer(run.maxnodes);
  j.key("min_daughter").integer(ds.min_daughter);
  if (run.repetitions > 0 && run.folds > 0) {
    // Whole-number division leaves a remainder outside the folds: 103 cases in 10 folds give a
    // fold size of 10 and 3 cases never tested. The condition above also keeps folds from being 0
    // here.
    const int c = ds.n_obs / run.folds;
    j.key("fold_size").integer(c);
    j.key("never_tested").integer(static_cast<long long>(ds.n_obs) - static_cast<long long>(run.folds) * c);
  } else {
    j.key("fold_size").null();
    j.key("never_tested").null();
  }
  j.end_object();
}

void write_columns(JsonText& j, const ModelRun& run, const DataSet& ds) {
  j.key("columns").begin_array(true);
  // Outcomes and covariates have separate counters from 0 in file order, the numbering
  // plan_columns gives them. Codes -1, 1, 0, 3 give outcome 0, covariate 0, ignored, covariate 1.
  // Column numbers in the file start at 1.
  int outcome = 0, covariate = 0;
  for (std::size_t c = 0; c < static_cast<std::size_t>(ds.n_columns); c++) {
    const int code = ds.cflag[c];
    j.begin_object();
    j.key("column").integer(static_cast<long long>(c) + 1);
    if (code < 0) {
      j.key("role").string("outcome");
      j.key("outcome").integer(outcome++);
    } else if (code == 0) {
      j.key("role").string("ignored");
    } else {
      j.key("role").string("covariate");
      j.key("kind").string(code_kind(code));
      j.key("covariate").integer(covariate++);
    }
    // Names are optional, and a list shorter than the columns gives null for the rest.
    if (run.column_names != nullptr && c < run.column_names->size())
      j.key("name").string((*run.column_names)[c]);
    else
      j.key("name").null();
    j.end_object();
  }
  j.end_array();
}

void write_covariates(JsonText& j, const DataSet& ds) {
  j.key("covariates").begin_array(true);
  for (int e = 0; e < ds.n_meas; e++) {
    // The file column is also what links a companion to its kind, since cflag is indexed by file
    // column and not by covariate.
    const int file_col = ds.col_map[e];
    const bool companion = ds.companion_of[e] >= 0;
    j.begin_object();
    j.key("covariate").integer(e);
    j.key("column").integer(file_col + 1);
    j.key("kind").string(code_kind(ds.cflag[file_col]));
    j.key("companion").boolean(companion);
    j.key("companion_of").index_or_null(ds.companion_of[e]);
    float mv = 0;
    if (missing_value(ds, e, mv))
      j.key("missing_value").real(mv);
    else
      j.key("missing_value").null();
    j.key("min").real(ds.cov_min[e]);
    j.key("max").real(ds.cov_max[e]);
    if (ds.catg[e] >= 2) {
      j.key("categories").integer(ds.catg[e]);
      // The missing entries of a nominal covariate have the last category for themselves, so this
      // is the same number as "missing_value", written as an integer.
      j.key("missing_category").index_or_null(ds.cov_missing[e] ? ds.catg[e] - 1 : -1);
    } else {
      j.key("categories").null();
      j.key("missing_category").null();
    }
    j.end_object();
  }
  j.end_array();
}

void write_split(JsonText& j, const DataSet& ds, const GrownTree& tree, int t) {
  // Node 0 is the root and cannot be a daughter, so a left daughter of 0 marks a terminal node.
  // Its split_var and split_value are not read.
  if (tree.left_daughter[t] == 0) {
    j.key("split").null();
    return;
  }
  const int v = tree.split_var[t];
  const float value = tree.split_value[t];
  // This choice decides how split_value is read: as a set of categories for a nominal covariate,
  // as a threshold otherwise.
  const bool nominal = ds.catg[v] >= 2;
  j.key("split").begin_object();
  j.key("covariate").integer(v);
  j.key("column").integer(ds.col_map[v] + 1);
  j.key("companion").boolean(ds.companion_of[v] >= 0);
  j.key("kind").string(nominal ? "nominal" : "ordered");
  float mv = 0;
  const bool has_missing = missing_value(ds, v, mv);
  bool missing_left = false;
  if (nominal) {
    j.key("cut").null();
    // The rule of the split itself: category k goes left when its bit of the mask is 1.
    for (int side = 1; side >= 0; side--) {
      // The left list is written first, then the right. Both ask the same rule, so a category
      // lands in exactly one of them.
      j.key(side ? "left_categories" : "right_categories").begin_array();
      for (int k = 0; k < ds.catg[v]; k++)
        if (category_goes_left(value, k) == (side == 1)) j.integer(k);
      j.end_array();
    }
    if (has_missing) missing_left = category_goes_left(value, static_cast<int>(mv));
  } else {
    j.key("cut").real(value);
    j.key("left_categories").null();
    j.key("right_categories").null();
    // Values up to the cut go left. With a range of 2 to 9 and a cut of 4.5, missing entries
    // recoded to 1 go left, while those of a companion, recoded to 10, go right.
    if (has_missing) missing_left = mv <= value;
  }
  if (has_missing)
    j.key("missing_goes").string(missing_left ? "left" : "right");
  else
    j.key("missing_goes").null();
  j.end_object();
}

void write_nodes(JsonText& j, const DataSet& ds, const GrownTree& tree) {
  const int q = ds.n_out;
  // Index of the pair count in a node's record, whose first q entries are the counts of ones. For
  // q = 3 it is 9.
  const int P = q * (q + 3) / 2;
  j.key("nodes").begin_array(true);
  for (int t = 0; t < tree.n_nodes; t++) {
    const Count* counts = tree.node_counts[t].data();
    const int L = tree.left_daughter[t];
    int depth = 0;
    // Counts the steps up to node 0, so the root has depth 0. This needs parent links that end at
    // the root.
    for (int u = t; u != 0; u = tree.parent[u]) depth++;
    j.begin_object();
    j.key("node").integer(t);
    j.key("parent").index_or_null(t == 0 ? -1 : tree.parent[t]);
    j.key("depth").integer(depth);
    j.key("left").index_or_null(L == 0 ? -1 : L);
    // The two daughters of a node are numbered in succession, so only the left one is stored.
    j.key("right").index_or_null(L == 0 ? -1 : L + 1);
    j.key("cases").integer(tree.node_size[t]);
    j.key("deviance").real(tree.node_risk[t]);
    write_split(j, ds, tree, t);

    j.key("counts").begin_object();
    j.key("ones").begin_array();
    for (int o = 0; o < q; o++) j.integer(counts[o]);
    j.end_array();
    j.key("pairs").integer(counts[P]);
    j.end_object();

    const float* theta = tree.models.node_theta[t].data();
    const int* kept = tree.models.node_kept[t].data();
    const int m = tree.models.n_kept[t];
    j.key("fit").begin_object();
    j.key("kept").begin_array();
    for (int o = 0; o < q; o++) j.boolean(kept[o] != 0);
    j.end_array();
    j.key("main_effects").begin_array();
    // theta holds effects for the kept outcomes only, packed together, so i moves on only at a
    // kept one. With kept 1, 0, 1 the effects are theta[0], null, theta[1], and the association is
    // theta[2].
    for (int o = 0, i = 0; o < q; o++) {
      if (kept[o])
        j.real(theta[i++]);
      else
        j.null();
    }
    j.end_array();
    // The association sits right after the m main effects; a node that kept no outcome has none.
    if (m > 0)
      j.key("association").real(theta[m]);
    else
      j.key("association").null();
    // The normaliser is read only where the fit recorded one; elsewhere the file says null.
    if (tree.models.norm_written[t])
      j.key("normaliser").real(tree.models.node_norm[t]);
    else
      j.key("normaliser").null();
    j.end_object();

    // The rates as the fit computes the outcome means: single precision.
    const float nf = static_cast<float>(tree.node_size[t]);
    j.key("rates").begin_array();
    // A node without cases gets 0 instead of a division by zero.
    for (int o = 0; o < q; o++) j.real(nf > 0 ? static_cast<float>(counts[o]) / nf : 0.0f);
    j.end_array();
    j.key("probabilities").begin_array();
    for (int o = 0; o < q; o++) j.real(tree.probabilities[t][o]);
    j.end_array();
    j.end_object();
  }
  j.end_array();
}

void write_pruning(JsonText& j, const PruneSeq& seq, const std::vector<IntVec>& pruned_nodes,
                   const std::vector<IntVec>& terminals) {
  j.key("pruning").begin_array(true);
  for (int k = 0; k < seq.n_alp; k++) {
    j.begin_object();
    j.key("threshold").integer(k + 1);
    j.key("alpha").real(seq.alpha[k]);
    j.key("cut").begin_array();
    // Entry 0 of the list is its length and the nodes follow from 1. "cut" names the nodes of this
    // threshold alone, while "terminal_nodes" reflects the cuts of all thresholds up to it.
    const IntVec& list = pruned_nodes[static_cast<std::size_t>(k)];
    for (int i = 1; i <= list[0]; i++) j.integer(list[i]);
    j.end_array();
    const IntVec& term = terminals[static_cast<std::size_t>(k)];
    j.key("terminal_count").integer(static_cast<long long>(term.size()));
    j.key("terminal_nodes").begin_array();
    for (int t : term) j.integer(t);
    j.end_array();
    j.end_object();
  }
  j.end_array();
}

void write_doubles(JsonText& j, const char* name, const std::vector<double>& v, bool present) {
  // Without any cross-validation the whole array is null. With a single repetition "sd" is still
  // an array, but of nulls, because its entries are NaN.
  if (!present) {
    j.key(name).null();
    return;
  }
  j.key(name).begin_array();
  for (double d : v) j.real(d);
  j.end_array();
}

void write_cross_validation(JsonText& j, const std::vector<FloatVec>& cv_rows, int n_alp,
                            const CvSummary& s) {
  j.key("cross_validation").begin_object(true);
  j.key("rows").begin_array(true);
  for (const FloatVec& row : cv_rows) {
    j.begin_array();
    // Writes only the first n_alp entries, one per threshold; a row must hold at least that many.
    for (int k = 0; k < n_alp; k++) j.real(row[k]);
    j.end_array();
  }
  j.end_array();
  const bool any = !cv_rows.empty();
  write_doubles(j, "mean", s.mean, any);
  write_doubles(j, "sd", s.sd, any);
  write_doubles(j, "se", s.se, any);
  // The indices count from 0 in memory and the thresholds from 1 in the file, so the best one
  // matches a "threshold" number of the pruning section. A negative index means none was chosen.
  j.key("best_min").index_or_null(s.best_min < 0 ? -1 : s.best_min + 1);
  j.key("best_1se").index_or_null(s.best_1se < 0 ? -1 : s.best_1se + 1);
  j.end_object();
}

}  // namespace

// Copies the first N entries of the tree arrays, so the result does not depend on T afterwards,
// then refits the nodes and works out each outcome's fitted probability. fs is working space and
// is overwritten.
GrownTree keep_grown_tree(const TreeArrays& T, const DataSet& ds, FitScratch& fs) {
  const int N = T.n_nodes, q = ds.n_out;
  GrownTree g;
  g.n_nodes = N;
  g.split_var = IntVec(T.split_var.begin(), T.split_var.begin() + N);
  g.left_daughter = IntVec(T.left_daughter.begin(), T.left_daughter.begin() + N);
  g.parent = IntVec(T.parent.begin(), T.parent.begin() + N);
  g.node_size = IntVec(T.node_size.begin(), T.node_size.begin() + N);
  g.split_value = FloatVec(T.split_value.begin(), T.split_value.begin() + N);
  g.node_risk = FloatVec(T.node_risk.begin(), T.node_risk.begin() + N);
  g.node_counts.rows.assign(T.node_counts.rows.begin(), T.node_counts.rows.begin() + N);
  // The fits growing made, again: the fit is a function of the record alone.
  fit_fold_nodes(T, N, q, fs, g.models);
  g.probabilities = matrix(N, q);
  FloatVec E = dvector(q + 2);
  IntVec pattern = ivector(q + 2);
  for (int t = 0; t < N; t++) {
    const Count* counts = T.node_counts[t].data();
    const float nf = static_cast<float>(T.node_size[t]);
    const int m = g.models.n_kept[t];
    // A node that kept no outcome has no model to evaluate; the loop below then takes only
    // observed rates and does not read E.
    if (m > 0) {
      float A = 0;
      A_EY_EW(g.models.node_theta[t].data(), A, E.data(), m, pattern.data(), fs.N2, fs.expo.data());
    }
    // E is packed like theta, one entry per kept outcome, and i keeps the two in step. An outcome
    // that was not kept gets its observed rate.
    for (int o = 0, i = 0; o < q; o++) {
      if (g.models.node_kept[t][o])
        g.probabilities[t][o] = E[i++];
      else
        g.probabilities[t][o] = nf > 0 ? static_cast<float>(counts[o]) / nf : 0.0f;
    }
  }
  return g;
}

std::vector<double> repetition_se(const std::vector<TermMoments>& terms) {
  // Starts as NaN, so a threshold with fewer than two terms stays without a standard error instead
  // of showing 0.
  std::vector<double> se(terms.size(), std::nan(""));
  for (std::size_t k = 0; k < terms.size(); k++) {
    const TermMoments& m = terms[k];
    if (m.n < 2) continue;
    const double s2 = m.m2 / static_cast<double>(m.n - 1);
    // The standard error of a sum of n terms, not of their mean, hence the factor n. With n = 100
    // and m2 = 396, s2 is 4 and the result is the square root of 400, which is 20.
    se[k] = std::sqrt(static_cast<double>(m.n) * s2);
  }
  return se;
}

std::vector<IntVec> subtree_terminals(const IntVec& left_daughter, int n_nodes,
                                      const std::vector<IntVec>& pruned_nodes, int n_alp) {
  // Declared outside the loop, so the cuts add up from one threshold to the next and each subtree
  // lies within the one before. The lists must therefore be taken in order.
  std::vector<char> cut(static_cast<std::size_t>(n_nodes), 0);
  std::vector<IntVec> result;
  for (int k = 0; k < n_alp; k++) {
    const IntVec& list = pruned_nodes[static_cast<std::size_t>(k)];
    for (int i = 1; i <= list[0]; i++) cut[static_cast<std::size_t>(list[i])] = 1;
    // Walk down from the root; a cut node ends its branch as a terminal node.
    IntVec terminals;
    std::vector<int> stack{0};
    while (!stack.empty()) {
      const int t = stack.back();
      stack.pop_back();
      const int L = left_daughter[t];
      // With left daughters 1, 3, 0, 0, 0 and no cut the terminals are 2, 3 and 4. Once node 1 is
      // cut they are 1 and 2, because its daughters are no longer visited.
      if (L == 0 || cut[static_cast<std::size_t>(t)]) {
        terminals.push_back(t);
        continue;
      }
      stack.push_back(L + 1);
      stack.push_back(L);
    }
    // The walk meets nodes branch by branch, 3, 4, 2 in the uncut example, so sorting is needed
    // for ascending order.
    std::sort(terminals.begin(), terminals.end());
    result.push_back(std::move(terminals));
  }
  return result;
}

CvSummary summarise_cv(const std::vector<FloatVec>& cv_rows,
                       const std::vector<std::vector<TermMoments>>& case_terms, int n_alp,
                       const std::vector<IntVec>& terminals) {
  CvSummary s;
  const std::size_t K = static_cast<std::size_t>(n_alp);
  const double nan = std::nan("");
  // Everything starts as NaN, so what the data cannot support ends up as null in the file, and
  // without repetitions the function returns just that.
  s.mean.assign(K, nan);
  s.sd.assign(K, nan);
  s.se.assign(K, nan);
  const std::size_t R = cv_rows.size();
  if (R == 0) return s;
  for (std::size_t k = 0; k < K; k++) {
    double sum = 0;
    for (const FloatVec& row : cv_rows) sum += static_cast<double>(row[k]);
    const double mean = sum / static_cast<double>(R);
    s.mean[k] = mean;
    // One repetition has no spread: dividing by R - 1 would divide by zero, so sd stays NaN.
    if (R > 1) {
      double ss = 0;
      for (const FloatVec& row : cv_rows) {
        const double d = static_cast<double>(row[k]) - mean;
        ss += d * d;
      }
      s.sd[k] = std::sqrt(ss / static_cast<double>(R - 1));
    }
  }
  // Standard errors need the case terms of every repetition. They are worked out within a
  // repetition and then averaged; a NaN in one of them makes the average NaN for that threshold.
  if (case_terms.size() == R) {
    std::vector<double> total(K, 0.0);
    for (const std::vector<TermMoments>& rep : case_terms) {
      const std::vector<double> se = repetition_se(rep);
      for (std::size_t k = 0; k < K; k++) total[k] += k < se.size() ? se[k] : nan;
    }
    for (std::size_t k = 0; k < K; k++) s.se[k] = total[k] / static_cast<double>(R);
  }
  for (std::size_t k = 0; k < K; k++) {
    if (!std::isfinite(s.mean[k])) continue;
    // The strict comparison keeps the earliest threshold when two means are equal.
    if (s.best_min < 0 || s.mean[k] < s.mean[static_cast<std::size_t>(s.best_min)])
      s.best_min = static_cast<int>(k);
  }
  // Without a finite standard error at the minimum there is no limit to apply, so best_1se is left
  // unset.
  if (s.best_min >= 0 && std::isfinite(s.se[static_cast<std::size_t>(s.best_min)])) {
    const double limit = s.mean[static_cast<std::size_t>(s.best_min)] + s.se[static_cast<std::size_t>(s.best_min)];
    for (std::size_t k = 0; k < K; k++) {
      if (!std::isfinite(s.mean[k]) || !(s.mean[k] <= limit)) continue;
      // Among the thresholds within the limit, the subtree with the fewest terminal nodes wins,
      // the earliest on a tie. Means 10, 8, 9 with a standard error of 1.5 at the minimum give a
      // limit of 9.5; with 7, 4 and 2 terminals the third is chosen.
      if (s.best_1se < 0 || terminals[k].size() < terminals[static_cast<std::size_t>(s.best_1se)].size())
        s.best_1se = static_cast<int>(k);
    }
  }
  return s;
}

std::string model_file_text(const ModelRun& run, const DataSet& ds, const GrownTree& tree,
                            const PruneSeq& seq, const std::vector<IntVec>& pruned_nodes,
                            const std::vector<FloatVec>& cv_rows,
                            const std::vector<std::vector<TermMoments>>& case_terms) {
  // The terminals come first because both the one-standard-error choice and the pruning section
  // use them.
  const std::vector<IntVec> terminals =
      subtree_terminals(tree.left_daughter, tree.n_nodes, pruned_nodes, seq.n_alp);
  const CvSummary summary = summarise_cv(cv_rows, case_terms, seq.n_alp, terminals);
  JsonText j;
  j.begin_object(true);
  // Name and version of the layout open the document, apart from the tool's own version, so that a
  // reader can check them before the rest.
  j.key("format").begin_object();
  j.key("name").string("nalvo-model");
  j.key("version").integer(1);
  j.end_object();
  j.key("tool").begin_object();
  j.key("name").string("nalvo");
  j.key("version").string(NALVO_VERSION);
  j.end_object();
  write_run(j, run, ds);
  write_columns(j, run, ds);
  write_covariates(j, ds);
  write_nodes(j, ds, tree);
  write_pruning(j, seq, pruned_nodes, terminals);
  write_cross_validation(j, cv_rows, seq.n_alp, summary);
  write_search(j, run);
  j.end_object();
  j.text += '\n';
  return j.text;
}

namespace {
[[noreturn]] void model_file_failed(const std::string& path, const std::string& tmp, const std::string& why) {
  // A failed removal is ignored, so that the message gives the reason the write failed.
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);
  input_error("nalvo: cannot write model file \"" + path + "\": " + why);
}
}  // namespace

// The text goes to a temporary name and is renamed only once it has been written and closed
// without error. Until then an earlier model file at `path` keeps its content, and a failure after
// the temporary file is created removes it again.
void write_model_file(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  // Same folder as the final name, so that the rename never crosses file systems.
  // A leftover of a stopped run is removed (a link itself, never its target), then the file is
  // created exclusively, so nothing planted under this name is ever written through.
  const std::string tmp = path + ".part";
  // The result is not checked: usually there is nothing to remove, and if something stays in the
  // way the exclusive open fails and reports it.
  unlink(tmp.c_str());
  errno = 0;
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno ? errno : EIO;
    input_error("nalvo: cannot write model file \"" + path + "\": " + tmp + ": " + std::strerror(err));
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    const int err = errno ? errno : EIO;
    // The descriptor is still ours when fdopen fails; once it succeeds, fclose closes it.
    close(fd);
    model_file_failed(path, tmp, std::strerror(err));
  }
  errno = 0;
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Flushing here brings out errors of buffered data, such as a full disk, while errno can still
  // be read; fclose could overwrite it.
  bool bad = !wrote || std::fflush(f) != 0 || std::ferror(f);
  int err = errno;
  // Closing can fail too, but its error counts only when nothing failed before, so the first cause
  // is the one reported.
  if (std::fclose(f) != 0 && !bad) {
    bad = true;
    err = errno;
  }
  if (bad) model_file_failed(path, tmp, err ? std::strerror(err) : "write error");
  std::error_code ec;
  // Checked before the rename to give a plain reason. A link to a directory is refused as well,
  // since this test follows links.
  if (fs::is_directory(path, ec)) model_file_failed(path, tmp, "a directory of that name is in the way");
  fs::rename(tmp, path, ec);
  if (ec) model_file_failed(path, tmp, ec.message());
}

void remove_model_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Looks at the entry itself and not at what a link points to, so a link to a directory is
  // removed and a real directory is kept; fs::remove would delete an empty one. Errors are
  // ignored, and a missing file is no error.
  if (fs::is_directory(fs::symlink_status(path, ec))) return;
  fs::remove(path, ec);
}
