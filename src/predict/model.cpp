// Reading the model file: its fields into plain structs, and the checks that make a prediction
// from it safe: a tree numbered as growing numbers it, splits on covariates the run had, case
// counts that add up, fits whose kept outcomes follow the counts, and subtrees that follow the
// pruning cuts.
#include "predict/model.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model/pattern_moments.h"

namespace predict {

namespace {

// Reals are parsed with strtof, as the run's writer meant them to be read back (%.9g); no
// field this program reads is a double.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

// The cap keeps 1 << q, which read_nodes passes to A_EY_EW, within a 32-bit int: with 30 outcomes
// it is 1073741824, and with 31 it would no longer fit.
constexpr int kMaxOutcomes = 30;

// Typed access to the parsed document. A value of the wrong type or range ends the reading with a
// PredictError of the form "where: field: what", so callers need no error paths of their own. The
// field argument is the dotted path shown in that message; it plays no part in the lookup.
struct Reader {
  std::string where;  // "model file "name""

  [[noreturn]] void fail(const std::string& field, const std::string& what) const {
    throw PredictError{where + ": " + field + ": " + what};
  }
  // A key that is absent is refused, while a key whose value is null is returned like any other,
  // so the callers decide where null is allowed. The reference points into the document, which has
  // to outlive it.
  const Json& get(const Json& obj, const char* key, const std::string& field) const {
    if (!obj.is_object()) fail(field, "expected an object");
    auto it = obj.find(key);
    if (it == obj.end()) fail(field + "." + key, "missing");
    return *it;
  }
  // Both bounds are inclusive. A number written with a fraction or exponent, such as 3.0, is
  // parsed as a float and refused here even when its value is whole.
  long integer(const Json& v, const std::string& field, long least, long most) const {
    if (!v.is_number_integer()) fail(field, "expected a whole number");
    const std::string range = " is outside " + std::to_string(least) + " to " + std::to_string(most);
    // The parser stores non-negative numbers as unsigned. One above the signed 64-bit range would
    // turn negative in the conversion below and be reported with the wrong value, so it is
    // compared as unsigned first.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(most))
      fail(field, std::to_string(v.get<std::uint64_t>()) + range);
    const std::int64_t x = v.get<std::int64_t>();
    if (x < least || x > most)
      fail(field, std::to_string(x) + range);
    return static_cast<long>(x);
  }
  long integer(const Json& obj, const char* key, const std::string& field, long least, long most) const {
    return integer(get(obj, key, field), field + "." + key, least, most);
  }
  // Whole numbers are accepted too, so a cut written as 3 reads as 3.0f. Infinities and NaN are
  // refused because the comparisons made later, such as a cut against a case's value, rely on
  // ordinary numbers.
  float real(const Json& v, const std::string& field) const {
    if (!v.is_number()) fail(field, "expected a number");
    const float x = v.get<float>();
    if (!std::isfinite(x)) fail(field, "expected a finite number");
    return x;
  }
  bool boolean(const Json& v, const std::string& field) const {
    if (!v.is_boolean()) fail(field, "expected true or false");
    return v.get<bool>();
  }
  // A size of static_cast<std::size_t>(-1) means that any length will do; the callers that pass it
  // either check the length themselves or accept an empty list.
  const Json& array(const Json& v, const std::string& field, std::size_t size) const {
    if (!v.is_array()) fail(field, "expected an array");
    if (size != static_cast<std::size_t>(-1) && v.size() != size)
      fail(field, "expected " + std::to_string(size) + " entries, found " + std::to_string(v.size()));
    return v;
  }
  std::string text(const Json& v, const std::string& field) const {
    if (!v.is_string()) fail(field, "expected a string");
    return v.get<std::string>();
  }
};

// Asked only for columns with a positive code, since covariates are tied to those columns. A
// positive code other than 2 or 3 therefore means a continuous covariate.
CovKind kind_of_code(int code) {
  if (code == 3) return CovKind::kNominal;
  if (code == 2) return CovKind::kOrdinal;
  return CovKind::kContinuous;
}

const char* kind_name(CovKind k) {
  switch (k) {
    case CovKind::kNominal: return "nominal";
    case CovKind::kOrdinal: return "ordinal";
    default: return "continuous";
  }
}

// Has to run first: the other readers size and check their parts by the n_out, n_meas,
// column_codes, n_read and has_missing set here. It appends to column_codes and counts n_read up
// from 0, so it expects a fresh model.
void read_run(const Reader& r, const Json& doc, PredictModel& m) {
  const Json& run = r.get(doc, "run", "document");
  m.n_obs = static_cast<int>(r.integer(run, "n_obs", "run", 1, INT32_MAX));
  m.n_out = static_cast<int>(r.integer(run, "n_out", "run", 1, kMaxOutcomes));
  // The data file's header count of non-outcome columns follows from the codes; run.n_meas is
  // checked against it once the covariates are known.
  const Json& codes = r.array(r.get(run, "column_codes", "run"), "run.column_codes", static_cast<std::size_t>(-1));
  // At least one column besides the outcomes is required, so n_meas is 1 or more, and the upper
  // limit keeps the column count well within an int.
  if (codes.size() <= static_cast<std::size_t>(m.n_out) || codes.size() > static_cast<std::size_t>(INT32_MAX / 4))
    r.fail("run.column_codes", std::to_string(codes.size()) + " codes for n_out " + std::to_string(m.n_out));
  const int n_cols = static_cast<int>(codes.size());
  m.n_meas = n_cols - m.n_out;
  int negatives = 0;
  m.covariate_of_column.assign(static_cast<std::size_t>(n_cols), -1);
  m.outcome_of_column.assign(static_cast<std::size_t>(n_cols), -1);
  // The sign of a code gives the column's role, and each role is numbered in file order. Codes 1,
  // -1, 0, 3 with n_out 1 give n_meas 3, covariates 0, -1, -1, 1 and outcomes -1, 0, -1, -1 per
  // column, with n_read 2: a zero code counts as a non-outcome column but has neither number.
  for (int c = 0; c < n_cols; c++) {
    const int code = static_cast<int>(r.integer(codes[c], "run.column_codes[" + std::to_string(c) + "]", INT32_MIN, INT32_MAX));
    m.column_codes.push_back(code);
    if (code < 0) m.outcome_of_column[c] = negatives++;
    if (code > 0) m.covariate_of_column[c] = m.n_read++;
  }
  // Later code indexes by outcome number up to n_out - 1, so each of those numbers must belong to
  // exactly one column.
  if (negatives != m.n_out)
    r.fail("run.column_codes", std::to_string(negatives) + " outcome codes for n_out " + std::to_string(m.n_out));
  if (m.n_read == 0) r.fail("run.column_codes", "no covariate column");
  const Json& missing = r.get(run, "missing", "run");
  m.has_missing = r.boolean(r.get(missing, "present", "run.missing"), "run.missing.present");
  const Json& code = r.get(missing, "code", "run.missing");
  if (m.has_missing)
    m.missing_code = r.real(code, "run.missing.code");
  else if (!code.is_null())
    r.fail("run.missing.code", "expected null when present is false");

  const Json& csv = r.get(run, "csv", "run");
  // A null csv entry leaves m.csv unset, which marks a run that did not read a CSV file. Otherwise
  // all four lists must be there, though each may be empty.
  if (!csv.is_null()) {
    CsvRoles roles;
    const std::pair<const char*, std::vector<std::string>*> lists[] = {
        {"outcomes", &roles.outcomes}, {"nominal", &roles.nominal}, {"ordinal", &roles.ordinal}, {"ignore", &roles.ignore}};
    for (const auto& [key, names] : lists) {
      const std::string f = std::string("run.csv.") + key;
      const Json& list = r.array(r.get(csv, key, "run.csv"), f, static_cast<std::size_t>(-1));
      for (std::size_t i = 0; i < list.size(); i++) names->push_back(r.text(list[i], f + "[" + std::to_string(i) + "]"));
    }
    m.csv = roles;
  }

  // Column names, when the run had them: for the CSV's header and a named-column reader.
  m.column_names.assign(static_cast<std::size_t>(n_cols), std::string());
  auto cols = doc.find("columns");
  if (cols != doc.end() && cols->is_array()) {
    // Names are optional at this point, so an entry without a usable number or name is skipped,
    // not refused. If two entries name the same column, the later one stands.
    for (const Json& col : *cols) {
      if (!col.is_object()) continue;
      auto c = col.find("column");
      auto name = col.find("name");
      if (c == col.end() || name == col.end() || !c->is_number_integer() || !name->is_string()) continue;
      const std::int64_t k = c->get<std::int64_t>();
      // The file counts columns from 1, so column 1 fills index 0; a number outside the layout is
      // ignored.
      if (k >= 1 && k <= n_cols) m.column_names[static_cast<std::size_t>(k - 1)] = name->get<std::string>();
    }
  }
  // A CSV run is the case where names are required: its roles are lists of names, so a column left
  // empty by the loop above cannot be matched.
  if (m.csv)
    for (int c = 0; c < n_cols; c++)
      if (m.column_names[c].empty()) r.fail("columns", "column " + std::to_string(c + 1) + " of a CSV run has no name");
}

// Builds the covariate list that splits refer to by index: first the n_read covariates from the
// file, then the companions. It needs read_run's results, and read_nodes needs the finished list.
void read_covariates(const Reader& r, const Json& doc, PredictModel& m) {
  const Json& covs = r.array(r.get(doc, "covariates", "document"), "covariates", static_cast<std::size_t>(-1));
  const int n_cols = m.n_meas + m.n_out;
  if (covs.size() < static_cast<std::size_t>(m.n_read) || covs.size() > 2 * static_cast<std::size_t>(m.n_read))
    r.fail("covariates", std::to_string(covs.size()) + " entries for " + std::to_string(m.n_read) +
                             " covariate columns (each may add one companion)");
  // Entry e is the column of the e-th positive code, the same numbering that covariate_of_column
  // holds in the other direction.
  IntVec read_columns;
  for (int c = 0; c < n_cols; c++)
    if (m.column_codes[c] > 0) read_columns.push_back(c);
  for (std::size_t i = 0; i < covs.size(); i++) {
    const std::string f = "covariates[" + std::to_string(i) + "]";
    const Json& cv = covs[i];
    // Splits and companions refer to a covariate by its number, which is used as an index into
    // m.covariates, so number and position must agree.
    if (r.integer(cv, "covariate", f, 0, INT32_MAX) != static_cast<long>(i)) r.fail(f + ".covariate", "not in order");
    ModelCovariate c;
    c.column = static_cast<int>(r.integer(cv, "column", f, 1, n_cols)) - 1;
    c.companion = r.boolean(r.get(cv, "companion", f), f + ".companion");
    const int e = static_cast<int>(i);
    if (!c.companion) {
      // Covariates read from the file come first, in file order.
      if (e >= m.n_read || read_columns[e] != c.column)
        r.fail(f + ".column", "covariate " + std::to_string(e) + " is not read from column " + std::to_string(c.column + 1));
      c.source = e;
    } else {
      // By the time a companion is accepted, all n_read covariates from the file are already in
      // m.covariates, so the lookups of its source below stay within the vector.
      if (e < m.n_read) r.fail(f + ".companion", "a companion among the covariates read from the file");
      c.source = static_cast<int>(r.integer(cv, "companion_of", f, 0, m.n_read - 1));
      if (m.covariates[c.source].column != c.column) r.fail(f + ".column", "differs from its covariate's column");
      if (m.covariates[c.source].kind == CovKind::kNominal) r.fail(f + ".companion_of", "a nominal covariate has no companion");
      // The sources must strictly increase, which also rules out two companions of the same
      // covariate. With n_read 3, companions of 0 and 2 are accepted as entries 3 and 4, but 2
      // then 0, or 2 twice, are not.
      if (e > m.n_read && m.covariates[e - 1].source >= c.source)
        r.fail(f + ".companion_of", "companions follow the order of their columns");
    }
    // The kind comes from the column's code, and the name in the file only has to agree with it. A
    // companion has the column of its source and so the same kind.
    c.kind = kind_of_code(m.column_codes[c.column]);
    if (r.text(r.get(cv, "kind", f), f + ".kind") != kind_name(c.kind))
      r.fail(f + ".kind", std::string("the column's code makes it ") + kind_name(c.kind));
    const Json& mv = r.get(cv, "missing_value", f);
    c.has_missing_value = !mv.is_null();
    if (c.has_missing_value) {
      if (!m.has_missing) r.fail(f + ".missing_value", "the run had no missing code");
      c.missing_value = r.real(mv, f + ".missing_value");
    }
    if (c.companion && !c.has_missing_value) r.fail(f + ".missing_value", "a companion exists only for missing entries");
    const Json& cats = r.get(cv, "categories", f);
    const Json& mc = r.get(cv, "missing_category", f);
    if (!cats.is_null()) {
      // With this check and the lower limit of 2 below, categories is either 0 or at least 2, and
      // it is at least 2 only for nominal covariates. read_nodes uses that to tell which kind of
      // split a covariate takes.
      if (c.kind != CovKind::kNominal) r.fail(f + ".categories", "only a nominal covariate has categories");
      // Category numbers are floats in the run: none above 2^24 is a whole number exactly.
      c.categories = static_cast<int>(r.integer(cats, f + ".categories", 2, 1 << 24));
      if (!mc.is_null()) {
        // Missing entries of a nominal covariate form a category of their own at the end. With 4
        // categories, missing_category must be 3 and missing_value 3.0, so a recoded entry is a
        // valid index into a split's side list.
        if (r.integer(mc, f + ".missing_category", 0, INT32_MAX) != c.categories - 1 || !c.has_missing_value ||
            c.missing_value != static_cast<float>(c.categories - 1))
          r.fail(f + ".missing_category", "the missing entries hold the last category");
      } else if (c.has_missing_value) {
        r.fail(f + ".missing_category", "null for a covariate with missing entries");
      }
    } else if (!mc.is_null()) {
      r.fail(f + ".missing_category", "expected null without categories");
    } else if (c.kind == CovKind::kNominal && c.has_missing_value) {
      // A nominal covariate without categories passes only if it had no missing entries; its
      // categories stay 0 and read_nodes then expects its splits to be ordered.
      r.fail(f + ".categories", "a nominal covariate with missing entries has categories");
    }
    m.covariates.push_back(c);
  }
  // Either the header's count of non-outcome columns or the covariates in use after companions
  // were added: both describe the same layout.
  const long n_meas = r.integer(r.get(doc, "run", "document"), "n_meas", "run", 0, INT32_MAX);
  // With codes 1, 1, 0, 0, -1 and one companion, n_meas may be 4, the non-outcome columns, or 3,
  // the two covariates and the companion. The value kept in the model is the 4 in both cases.
  if (n_meas != m.n_meas && n_meas != static_cast<long>(m.covariates.size()))
    r.fail("run.n_meas", std::to_string(n_meas) + " is neither the " + std::to_string(m.n_meas) +
                             " non-outcome columns of column_codes nor the " + std::to_string(m.covariates.size()) +
                             " covariates");
}

// Reads the nodes in number order in one pass. Parents come before their daughters, so a node can
// be checked against its parent, which is already filled in; a daughter's own entry is checked
// when its turn comes.
void read_nodes(const Reader& r, const Json& doc, PredictModel& m) {
  const Json& nodes = r.array(r.get(doc, "nodes", "document"), "nodes", static_cast<std::size_t>(-1));
  const int N = static_cast<int>(nodes.size());
  const int q = m.n_out;
  if (N < 1) r.fail("nodes", "no node");
  const int n_cov = static_cast<int>(m.covariates.size());
  m.nodes.resize(static_cast<std::size_t>(N));
  int next_left = 1;  // growing gives daughters the next two free numbers, node by node
  FloatVec E(static_cast<std::size_t>(q) + 2);
  IntVec pattern(static_cast<std::size_t>(q) + 2);
  for (int t = 0; t < N; t++) {
    const std::string f = "nodes[" + std::to_string(t) + "]";
    const Json& nd = nodes[t];
    ModelNode& node = m.nodes[t];
    if (r.integer(nd, "node", f, 0, INT32_MAX) != t) r.fail(f + ".node", "not in order");
    const Json& parent = r.get(nd, "parent", f);
    if (t == 0) {
      if (!parent.is_null()) r.fail(f + ".parent", "the root has no parent");
    } else {
      // The limit of t - 1 makes every parent's number smaller than its daughters'. That is why
      // the walk in predict_cases must end and why read_pruning can mark the present nodes in a
      // single forward pass.
      node.parent = static_cast<int>(r.integer(parent, f + ".parent", 0, t - 1));
      const int L = m.nodes[node.parent].left;
      if (L != t && L + 1 != t) r.fail(f + ".parent", "node " + std::to_string(node.parent) + " is not its parent");
      node.depth = m.nodes[node.parent].depth + 1;
    }
    node.cases = r.integer(nd, "cases", f, 1, INT32_MAX);
    // Checked at the right daughter, when node t - 1, the left one, has been read as well. A
    // parent with 10 cases and a left daughter with 6 needs 4 here.
    if (t > 0 && node.parent >= 0 && m.nodes[node.parent].left + 1 == t &&
        m.nodes[t - 1].cases + node.cases != m.nodes[node.parent].cases)
      r.fail(f + ".cases", "the two daughters' cases do not add up to node " + std::to_string(node.parent) + "'s");
    const Json& left = r.get(nd, "left", f);
    const Json& right = r.get(nd, "right", f);
    const Json& split = r.get(nd, "split", f);
    if (left.is_null() != right.is_null() || left.is_null() != split.is_null())
      r.fail(f, "left, right and split are all null (a terminal node) or none is");
    if (!left.is_null()) {
      // The limit of N - 2 leaves room for the right daughter at left + 1. In a file with a single
      // node the range is 1 to -1, which is empty, so a split of that node is refused.
      node.left = static_cast<int>(r.integer(left, f + ".left", 1, N - 2));
      // If the root is split, its daughters are 1 and 2 and the next free number is 3. If node 1
      // is terminal and node 2 is split, node 2's daughters are 3 and 4.
      if (node.left != next_left)
        r.fail(f + ".left", "expected " + std::to_string(next_left) + ": daughters are numbered in the order their parents are split");
      if (r.integer(right, f + ".right", 0, N - 1) != node.left + 1) r.fail(f + ".right", "expected left + 1");
      next_left += 2;
      const std::string s = f + ".split";
      node.covariate = static_cast<int>(r.integer(split, "covariate", s, 0, n_cov - 1));
      const ModelCovariate& cov = m.covariates[node.covariate];
      if (r.integer(split, "column", s, 1, m.n_meas + m.n_out) != cov.column + 1)
        r.fail(s + ".column", "differs from the covariate's column");
      const std::string kind = r.text(r.get(split, "kind", s), s + ".kind");
      node.nominal = kind == "nominal";
      if (!node.nominal && kind != "ordered") r.fail(s + ".kind", "expected \"ordered\" or \"nominal\"");
      // predict_cases chooses between side and cut by node.nominal alone. The check ensures that a
      // nominal split has a category count to size its side list, and that a covariate with
      // categories is never compared with a cut.
      if (node.nominal != (cov.categories >= 2))
        r.fail(s + ".kind", std::string("covariate ") + std::to_string(node.covariate) + " is split as " +
                                (cov.categories >= 2 ? "nominal" : "ordered"));
      if (!node.nominal) {
        node.cut = r.real(r.get(split, "cut", s), s + ".cut");
      } else {
        // Starts at 0, listed on neither side. Such a category is not an error: predict_cases
        // sends it right, because only a side of 1 goes left.
        node.side.assign(static_cast<std::size_t>(cov.categories), 0);
        for (int side = 1; side <= 2; side++) {
          const char* key = side == 1 ? "left_categories" : "right_categories";
          const Json& list = r.array(r.get(split, key, s), s + "." + key, static_cast<std::size_t>(-1));
          for (std::size_t i = 0; i < list.size(); i++) {
            const long k = r.integer(list[i], s + "." + key + "[" + std::to_string(i) + "]", 0, cov.categories - 1);
            // The mark from the first pass is still there in the second, so this catches a
            // category repeated within one list as well as one named on both sides.
            if (node.side[k] != 0) r.fail(s + "." + key, "category " + std::to_string(k) + " listed twice");
            node.side[k] = static_cast<signed char>(side);
          }
        }
      }
    }
    const std::string cf = f + ".counts";
    const Json& ones = r.array(r.get(r.get(nd, "counts", f), "ones", cf), cf + ".ones", static_cast<std::size_t>(q));
    const std::string ff = f + ".fit";
    const Json& fit = r.get(nd, "fit", f);
    const Json& kept = r.array(r.get(fit, "kept", ff), ff + ".kept", static_cast<std::size_t>(q));
    const Json& main = r.array(r.get(fit, "main_effects", ff), ff + ".main_effects", static_cast<std::size_t>(q));
    const Json& probs = r.array(r.get(nd, "probabilities", f), f + ".probabilities", static_cast<std::size_t>(q));
    node.kept.assign(static_cast<std::size_t>(q), 0);
    for (int j = 0; j < q; j++) {
      std::string o = "[";
      o += std::to_string(j);
      o += ']';
      // The count of ones decides what the rest of the loop expects. For a node of 10 cases, a
      // count of 4 means a kept outcome, while 0 or 10 means a dropped one.
      const long S = r.integer(ones[j], cf + ".ones" + o, 0, node.cases);
      // The fit keeps exactly the outcomes that vary among the node's cases.
      const bool k = r.boolean(kept[j], ff + ".kept" + o);
      if (k != (S > 0 && S < node.cases)) r.fail(ff + ".kept" + o, "does not follow the node's count of ones");
      node.kept[j] = k;
      const float p = r.real(probs[j], f + ".probabilities" + o);
      if (!(p >= 0 && p <= 1)) r.fail(f + ".probabilities" + o, "outside 0 to 1");
      // The comparison is exact: a dropped outcome needs rate 0 when no case had it and 1 when all
      // had it.
      if (!k && p != (S == 0 ? 0.0f : 1.0f)) r.fail(f + ".probabilities" + o, "a dropped outcome's rate is 0 or 1");
      node.probability.push_back(p);
      // theta holds only the kept outcomes, closed up. With outcomes 0 and 2 of three kept, it
      // becomes main effect 0, main effect 2, and then the association, with m 2. Readers of theta
      // must therefore count kept outcomes and not index by j.
      if (k) {
        node.theta.push_back(r.real(main[j], ff + ".main_effects" + o));
        node.m++;
      } else if (!main[j].is_null()) {
        r.fail(ff + ".main_effects" + o, "expected null for a dropped outcome");
      }
    }
    const Json& assoc = r.get(fit, "association", ff);
    // Appended after the loop so that the association is at theta[m]. It is required even with a
    // single kept outcome; with none, theta stays empty and the entry's value is not examined.
    if (node.m > 0) node.theta.push_back(r.real(assoc, ff + ".association"));
    const Json& norm = r.get(fit, "normaliser", ff);
    // Scored as cross-validation scores a held-out case: with the normaliser the fit left, or,
    // where it left none, every outcome dropped (a factor 2 each) or the model as it stands.
    float A = 0;
    if (!norm.is_null()) {
      // The normaliser sums a positive term for each outcome pattern, and the pattern without ones
      // contributes exactly 1, so a smaller value cannot belong to a model.
      A = r.real(norm, ff + ".normaliser");
      if (!(A >= 1)) r.fail(ff + ".normaliser", "a normaliser is at least 1");
    } else if (node.m == 0) {
      // With three outcomes, all dropped, this gives 8, and case_deviance returns log 8, about
      // 2.079, for every case in the node.
      A = std::ldexp(1.0f, q);
    } else {
      // Only A is used afterwards. E and pattern are working space shared by all nodes, sized for
      // q outcomes plus two so that m kept outcomes fit.
      A_EY_EW(node.theta.data(), A, E.data(), node.m, pattern.data(), 1 << q);
      if (!(A >= 1) || !std::isfinite(A)) r.fail(ff, "the model's normaliser is not finite");
    }
    node.norm = A;
    // The logarithm is taken in double because case_deviance adds in double, while norm stays the
    // float that the run's scoring routine is given.
    node.log_norm = std::log(static_cast<double>(A));
  }
  // Each split uses two numbers, so N must be 1 plus twice the number of splits. Five nodes need
  // two splits, which bring next_left to 5; a shortfall would leave nodes that no split leads to.
  if (next_left != N) r.fail("nodes", "the last split's daughters are not the last nodes");
}

// Replays the cuts threshold by threshold and compares the terminal nodes they leave with those
// listed. It needs the finished nodes, since left decides what is a leaf. The cuts accumulate: cut
// keeps its marks from one threshold to the next.
void read_pruning(const Reader& r, const Json& doc, PredictModel& m) {
  const Json& seq = r.array(r.get(doc, "pruning", "document"), "pruning", static_cast<std::size_t>(-1));
  const int N = static_cast<int>(m.nodes.size());
  if (seq.empty()) r.fail("pruning", "no threshold");
  // The subtree after the cuts so far: a node is terminal in it when it is a leaf of the grown
  // tree or was cut; a node below a cut is gone.
  std::vector<char> cut(static_cast<std::size_t>(N), 0);
  for (std::size_t k = 0; k < seq.size(); k++) {
    const std::string f = "pruning[" + std::to_string(k) + "]";
    const Json& th = seq[k];
    if (r.integer(th, "threshold", f, 1, INT32_MAX) != static_cast<long>(k) + 1) r.fail(f + ".threshold", "not in order");
    ModelThreshold mt;
    mt.alpha = r.real(r.get(th, "alpha", f), f + ".alpha");
    if (k == 0 && mt.alpha != 0) r.fail(f + ".alpha", "the first threshold is 0");
    // Strictly increasing, so two thresholds with the same alpha are refused.
    if (k > 0 && !(mt.alpha > m.pruning.back().alpha)) r.fail(f + ".alpha", "thresholds increase");
    const Json& cuts = r.array(r.get(th, "cut", f), f + ".cut", static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < cuts.size(); i++) {
      const long t = r.integer(cuts[i], f + ".cut[" + std::to_string(i) + "]", 0, N - 1);
      // Only a split node that has not been cut can be cut. A leaf, a node cut at an earlier
      // threshold and a node listed twice at this one all fail here.
      if (m.nodes[t].left == 0 || cut[t]) r.fail(f + ".cut", "node " + std::to_string(t) + " is not an internal node of the subtree");
      cut[t] = 1;
    }
    IntVec expected;
    std::vector<char> present(static_cast<std::size_t>(N), 0);
    present[0] = 1;
    // Rebuilds the subtree from the root. If node 0 has daughters 1 and 2, and node 1 has 3 and 4,
    // a cut at 1 leaves 1 and 2 as terminal nodes, and a later cut at 0 leaves only 0. The scan
    // runs upwards, so expected comes out increasing.
    for (int t = 0; t < N; t++) {
      if (!present[t]) continue;
      if (m.nodes[t].left == 0 || cut[t]) {
        expected.push_back(t);
      } else {
        present[m.nodes[t].left] = 1;
        present[m.nodes[t].left + 1] = 1;
      }
    }
    // A cut of a node below an earlier cut is no cut of the subtree.
    for (std::size_t i = 0; i < cuts.size(); i++) {
      // The loop above has already checked type and range, so the plain conversion is enough.
      // Because present reflects this threshold's cuts too, a node and one of its descendants
      // cannot both be cut at the same threshold.
      const int t = static_cast<int>(cuts[i].get<std::int64_t>());
      if (!present[t]) r.fail(f + ".cut", "node " + std::to_string(t) + " is not in the subtree");
    }
    const Json& terms = r.array(r.get(th, "terminal_nodes", f), f + ".terminal_nodes", static_cast<std::size_t>(-1));
    bool same = terms.size() == expected.size();
    // The order counts as well as the set: the file must list the nodes increasing. Starting from
    // the size comparison keeps the index into expected within bounds.
    for (std::size_t i = 0; same && i < terms.size(); i++)
      same = terms[i].is_number_integer() && terms[i].get<std::int64_t>() == expected[i];
    if (!same) r.fail(f + ".terminal_nodes", "not the terminal nodes the cuts leave");
    if (r.integer(th, "terminal_count", f, 1, N) != static_cast<long>(expected.size()))
      r.fail(f + ".terminal_count", "not the number of terminal nodes");
    mt.terminals = expected;
    m.pruning.push_back(mt);
  }
  const int n_alp = static_cast<int>(m.pruning.size());
  const Json& cv = r.get(doc, "cross_validation", "document");
  const Json& rows = r.array(r.get(cv, "rows", "cross_validation"), "cross_validation.rows", static_cast<std::size_t>(-1));
  m.has_cv = !rows.empty();
  if (m.has_cv) {
    // A choice the run could not make (no test case scored where the smallest mean lies) is null.
    for (auto [key, best] : {std::pair<const char*, int*>{"best_min", &m.best_min}, {"best_1se", &m.best_1se}}) {
      const Json& v = r.get(cv, key, "cross_validation");
      // A null leaves the choice at 0, which is no valid threshold; choose_subtree recognises the
      // 0 and asks for --threshold.
      if (!v.is_null()) *best = static_cast<int>(r.integer(v, std::string("cross_validation.") + key, 1, n_alp));
    }
  }
}

}  // namespace

// The format name and version are checked before anything else, so a different JSON document is
// refused as such and not for its first absent field. The four readers then run in a fixed order,
// each relying on what the ones before it stored.
PredictModel parse_model(const std::string& text, const std::string& where) {
  Reader r{where};
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library's message carries the line and column of the fault.
    std::string what = e.what();
    // The library puts a bracketed identifier in front of its text. Cutting from "parse error",
    // with a space, drops it, since the identifier is spelled with an underscore; if the words are
    // not found, the whole message is kept.
    const std::size_t at = what.find("parse error");
    throw PredictError{where + ": not a JSON document (" + (at == std::string::npos ? what : what.substr(at)) + ")"};
  }
  try {
    if (!doc.is_object()) throw PredictError{where + ": not a model file (the document is not an object)"};
    auto fmt = doc.find("format");
    // The tests run left to right, and the bracket lookups are reached only once name is known to
    // exist, so they cannot add a key to the document.
    if (fmt == doc.end() || !fmt->is_object() || fmt->find("name") == fmt->end() ||
        !(*fmt)["name"].is_string() || (*fmt)["name"].get<std::string>() != "nalvo-model")
      throw PredictError{where + ": not a model file (format.name is not \"nalvo-model\")"};
    auto version = fmt->find("version");
    if (version == fmt->end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
      throw PredictError{where + ": format version " + (version == fmt->end() ? std::string("missing") : version->dump()) +
                         "; this program reads version 1"};
    PredictModel m;
    read_run(r, doc, m);
    read_covariates(r, doc, m);
    read_nodes(r, doc, m);
    read_pruning(r, doc, m);
    return m;
  } catch (const Json::exception& e) {
    throw PredictError{where + ": " + e.what()};
  }
}

PredictModel read_model(const std::string& path) {
  const std::string where = "model file \"" + path + "\"";
  std::error_code ec;
  // Opening a directory as a stream can succeed on some platforms and fail only when read, so it
  // is tested beforehand. The error code overload does not throw; a path that cannot be examined
  // goes on to the open below.
  if (std::filesystem::is_directory(path, ec)) throw PredictError{"cannot read " + where + ": it is a directory"};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PredictError{"cannot open " + where};
  std::ostringstream text;
  // An empty file leaves the text empty, and parse_model then reports it as not a JSON document.
  text << in.rdbuf();
  if (in.bad()) throw PredictError{"cannot read " + where};
  return parse_model(text.str(), where);
}

}  // namespace predict
