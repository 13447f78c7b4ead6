// Reading the model file: a streaming parse whose large arrays (nodes, columns, covariates,
// thresholds, cross-validation rows) are taken element by element into the types, then the
// checks that the parts belong together: a tree numbered as growing numbers it, splits on
// covariates the run had with every category listed once, case counts that add up, fits whose
// kept outcomes follow the counts and whose parameters no pattern's probability exceeds 1
// under, subtrees that follow the pruning cuts, and figures of the right lengths.
#include "modelfile/model_read.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "model/exact_fit.h"
#include "model/pattern_moments.h"
#include "modelfile/model_write.h"

namespace {

using Json = nlohmann::json;

// The bound also keeps 1 << q in fill_normaliser within a 32-bit int, which 1 << 31 would
// overflow.
constexpr int kMaxOutcomes = 30;  // as the run: each node fit enumerates 2^q patterns
// Levels of nesting the parse accepts; the limit bounds the frame stack whatever the input holds.
constexpr std::size_t kMaxDepth = 64;
// A normaliser the fit did not write is worked out while reading for up to this many kept
// outcomes (2^16 patterns, about a millisecond); beyond, only when asked for.
constexpr int kEagerNormaliserOutcomes = 16;

// Names that the writer escaped byte by byte come back as those bytes.
std::string recorded_bytes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // In UTF-8 the lead byte 0xEF begins the three-byte characters U+F000 to U+FFFF. The length
    // test makes sure both following bytes exist before they are read.
    if (c == 0xEF && i + 2 < s.size()) {
      const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      // Only the stretch standing for bytes 0x80 to 0xFF is turned back; other characters in
      // U+F000 to U+FFFF are copied unchanged, byte by byte.
      if (cp >= kByteEscapeBase + 0x80 && cp <= kByteEscapeBase + 0xFF) {
        out += static_cast<char>(cp - kByteEscapeBase);
        // Two here and one from the loop step over the whole three-byte character.
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

// at_index("nodes", 3) gives "nodes[3]", the form the refusals show.
std::string at_index(const std::string& field, std::size_t i) { return field + "[" + std::to_string(i) + "]"; }

// Typed access to parsed values, each refusal naming the field.
struct Check {
  // The file's name as the caller gave it; every refusal made through fail begins with it.
  std::string name;

  // Throws and does not return, so the code after a failed test may rely on what was tested.
  [[noreturn]] void fail(const std::string& field, const std::string& what) const {
    throw ModelFileError{name + ": " + field + ": " + what};
  }
  // Returns a reference into obj, valid as long as obj is. A member that holds null counts as
  // present: the callers decide whether null is allowed.
  const Json& get(const Json& obj, const char* key, const std::string& field) const {
    if (!obj.is_object()) fail(field, "expected an object");
    auto it = obj.find(key);
    // An empty field means the top level, where the key is shown without a leading dot.
    if (it == obj.end()) fail(field.empty() ? key : field + "." + key, "missing");
    return *it;
  }
  long long integer(const Json& v, const std::string& field, long long least, long long most) const {
    // Refuses a number written with a fraction or exponent, even 3.0, since the parser holds those
    // as floating point.
    if (!v.is_number_integer()) fail(field, "expected a whole number");
    const std::string range = " is outside " + std::to_string(least) + " to " + std::to_string(most);
    // Values above the signed 64-bit range would come out negative from the signed conversion
    // below, so unsigned ones are compared with most first. This needs most to be 0 or more.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(most))
      fail(field, std::to_string(v.get<std::uint64_t>()) + range);
    const std::int64_t x = v.get<std::int64_t>();
    if (x < least || x > most) fail(field, std::to_string(x) + range);
    return x;
  }
  long long integer(const Json& obj, const char* key, const std::string& field, long long least, long long most) const {
    return integer(get(obj, key, field), field + "." + key, least, most);
  }
  // Every real of the file but the cross-validation summaries is a float of the run.
  float real(const Json& v, const std::string& field) const {
    if (!v.is_number()) fail(field, "expected a number");
    const double d = v.get<double>();
    // Tested before the cast because converting a double outside float's range is undefined. 1e39
    // is refused here; the negated form would refuse a NaN as well.
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX)))
      fail(field, v.dump() + " is beyond single precision, which the run's figures are");
    return static_cast<float>(d);
  }
  // JSON has no NaN, so null stands for a figure that does not exist.
  float real_or_nan(const Json& v, const std::string& field) const {
    return v.is_null() ? std::nanf("") : real(v, field);
  }
  // Stays in double and so skips the single-precision range test of real.
  double real_double_or_nan(const Json& v, const std::string& field) const {
    if (v.is_null()) return std::nan("");
    if (!v.is_number()) fail(field, "expected a number or null");
    return v.get<double>();
  }
  bool boolean(const Json& v, const std::string& field) const {
    if (!v.is_boolean()) fail(field, "expected true or false");
    return v.get<bool>();
  }
  // The default size, the largest size_t, means any length. Callers that index by outcome or
  // threshold pass the length they need, which bounds their loops.
  const Json& array(const Json& v, const std::string& field, std::size_t size = static_cast<std::size_t>(-1)) const {
    if (!v.is_array()) fail(field, "expected an array");
    if (size != static_cast<std::size_t>(-1) && v.size() != size)
      fail(field, "expected " + std::to_string(size) + " entries, found " + std::to_string(v.size()));
    return v;
  }
  // Undoes the byte escapes, so names compare equal to the bytes of the data file.
  std::string text(const Json& v, const std::string& field) const {
    if (!v.is_string()) fail(field, "expected a string");
    return recorded_bytes(v.get<std::string>());
  }
};

// What the columns and covariates say before they are checked against the run's codes.
struct RawColumn {
  std::string role, kind;
  // -1 where the role has no such number. check_columns compares these with the numbering that
  // follows from the run's codes.
  int outcome = -1, covariate = -1;
};
struct RawCovariate {
  std::string kind;
  // -1 for a covariate read from the file, and likewise -1 below for a null missing_category.
  int companion_of = -1;
  int missing_category = -1;
};
struct RawNode {
  // ModelNode keeps no right daughter and no split column, as both follow from other fields. They
  // are held here only until check_nodes has compared them.
  int right = -1;
  int split_column = 0;
};

// Everything read so far; the sections may come in any order.
struct Parts {
  // The raw vectors run parallel to m's covariates and nodes: a taker appends to both, so one
  // index serves both.
  ModelFile m;
  Json top = Json::object();  // the small sections: format, tool, run, cross_validation, search
  std::vector<RawColumn> columns;
  std::vector<RawCovariate> covariates;
  std::vector<RawNode> nodes;
  // The streamed arrays leave no elements in top, so these flags tell an empty section from an
  // absent one.
  bool seen_columns = false, seen_covariates = false, seen_nodes = false, seen_pruning = false, seen_rows = false;
};

void take_column(const Check& c, const Json& v, std::size_t i, Parts& p) {
  const std::string f = at_index("columns", i);
  // Entry i must describe column i + 1, which lets later checks use the position as the column
  // number.
  if (c.integer(v, "column", f, 1, INT32_MAX) != static_cast<long long>(i) + 1)
    c.fail(f + ".column", "column " + std::to_string(i + 1) + " is expected here");
  RawColumn col;
  col.role = c.text(c.get(v, "role", f), f + ".role");
  // Each role reads only its own members. An ignored column's outcome, kind and covariate are not
  // looked at.
  if (col.role == "outcome") {
    col.outcome = static_cast<int>(c.integer(v, "outcome", f, 0, kMaxOutcomes - 1));
  } else if (col.role == "covariate") {
    col.kind = c.text(c.get(v, "kind", f), f + ".kind");
    col.covariate = static_cast<int>(c.integer(v, "covariate", f, 0, INT32_MAX));
  } else if (col.role != "ignored") {
    c.fail(f + ".role", "expected \"outcome\", \"covariate\" or \"ignored\"");
  }
  const Json& name = c.get(v, "name", f);
  // A null name and an empty one differ: both store "", but only the second sets column_named.
  p.m.column_named.push_back(!name.is_null());
  p.m.column_names.push_back(name.is_null() ? std::string() : c.text(name, f + ".name"));
  p.columns.push_back(std::move(col));
}

void take_covariate(const Check& c, const Json& v, std::size_t i, Parts& p) {
  const std::string f = at_index("covariates", i);
  // The position is the covariate's number, and splits and companions refer to it.
  if (c.integer(v, "covariate", f, 0, INT32_MAX) != static_cast<long long>(i)) c.fail(f + ".covariate", "not in order");
  ModelCovariate cov;
  RawCovariate raw;
  // The file counts columns from 1, the types from 0. The upper bound has to wait for
  // check_covariates, as the run section may come later in the file.
  cov.column = static_cast<int>(c.integer(v, "column", f, 1, INT32_MAX)) - 1;
  raw.kind = c.text(c.get(v, "kind", f), f + ".kind");
  cov.companion = c.boolean(c.get(v, "companion", f), f + ".companion");
  const Json& of = c.get(v, "companion_of", f);
  // A companion must name its covariate; whether that covariate exists is settled in
  // check_covariates, once n_read is known.
  if (cov.companion) raw.companion_of = static_cast<int>(c.integer(of, f + ".companion_of", 0, INT32_MAX));
  else if (!of.is_null()) c.fail(f + ".companion_of", "expected null for a covariate read from the file");
  const Json& mv = c.get(v, "missing_value", f);
  cov.has_missing_value = !mv.is_null();
  if (cov.has_missing_value) cov.missing_value = c.real(mv, f + ".missing_value");
  cov.min = c.real(c.get(v, "min", f), f + ".min");
  cov.max = c.real(c.get(v, "max", f), f + ".max");
  // Equal bounds pass: a covariate may have a single observed value.
  if (!(cov.min <= cov.max)) c.fail(f + ".max", "below min");
  const Json& cats = c.get(v, "categories", f);
  const Json& mc = c.get(v, "missing_category", f);
  // Category numbers are floats in the run: none above 2^24 is a whole number exactly.
  if (!cats.is_null()) cov.categories = static_cast<int>(c.integer(cats, f + ".categories", 2, 1 << 24));
  // A missing category makes sense only beside categories. That it is the last one, and agrees
  // with missing_value, is checked in check_covariates.
  if (!mc.is_null()) {
    if (cats.is_null()) c.fail(f + ".missing_category", "expected null without categories");
    raw.missing_category = static_cast<int>(c.integer(mc, f + ".missing_category", 0, 1 << 24));
  }
  p.m.covariates.push_back(cov);
  p.covariates.push_back(std::move(raw));
}

// Reads the split's own members into node and raw. The covariate may not have been read yet, so
// matching the two, and filling side, is left to check_nodes.
void take_split(const Check& c, const Json& split, const std::string& s, ModelNode& node, RawNode& raw) {
  ModelSplit& sp = node.split;
  sp.covariate = static_cast<int>(c.integer(split, "covariate", s, 0, INT32_MAX));
  raw.split_column = static_cast<int>(c.integer(split, "column", s, 1, INT32_MAX));
  sp.companion = c.boolean(c.get(split, "companion", s), s + ".companion");
  const std::string kind = c.text(c.get(split, "kind", s), s + ".kind");
  sp.nominal = kind == "nominal";
  if (!sp.nominal && kind != "ordered") c.fail(s + ".kind", "expected \"ordered\" or \"nominal\"");
  const Json& cut = c.get(split, "cut", s);
  // An ordered split needs a cut and null category lists; a nominal one needs the lists and a null
  // cut, and its cut stays 0.
  if (!sp.nominal) {
    sp.cut = c.real(cut, s + ".cut");
  } else if (!cut.is_null()) {
    c.fail(s + ".cut", "expected null for a nominal split");
  }
  // list points into the split, so one loop body fills both sides.
  for (const auto& [key, list] : {std::pair{"left_categories", &sp.left_categories},
                                  std::pair{"right_categories", &sp.right_categories}}) {
    const Json& v = c.get(split, key, s);
    const std::string lf = s + "." + key;
    if (!sp.nominal) {
      if (!v.is_null()) c.fail(lf, "expected null for an ordered split");
      continue;
    }
    c.array(v, lf);
    // Duplicates and numbers past the covariate's last category still pass here; check_nodes
    // refuses them.
    for (std::size_t i = 0; i < v.size(); i++) list->push_back(static_cast<int>(c.integer(v[i], at_index(lf, i), 0, 1 << 24)));
  }
  const Json& goes = c.get(split, "missing_goes", s);
  // null leaves missing_goes at 0, meaning that the covariate has no missing entries. Any other
  // value, a string or not, is refused.
  if (goes == "left") sp.missing_goes = -1;
  else if (goes == "right") sp.missing_goes = 1;
  else if (!goes.is_null()) c.fail(s + ".missing_goes", "expected \"left\", \"right\" or null");
}

// The largest log-weight of any outcome pattern, theta . b + association * pairs(b): for s ones
// it is the sum of the s largest main effects plus s(s-1)/2 associations.
double largest_log_weight(const ModelNode& node) {
  std::vector<double> main(node.theta.begin(), node.theta.begin() + node.m);
  // The pairs term depends only on the number of ones, so for each s the s largest main effects
  // give the heaviest pattern. Sorting replaces a walk over all 2^m patterns.
  std::sort(main.begin(), main.end(), [](double a, double b) { return a > b; });
  const double a = node.association;
  double sum = 0, best = 0;  // the pattern of no ones weighs 1
  // Main effects 1, 0.5, -2 with association 0.4 give 1 for one 1, 1.5 + 0.4 = 1.9 for two and
  // -0.5 + 1.2 = 0.7 for three, so the result is 1.9.
  for (int s = 1; s <= node.m; s++) {
    sum += main[static_cast<std::size_t>(s - 1)];
    best = std::max(best, sum + a * static_cast<double>(s) * (s - 1) / 2.0);
  }
  return best;
}

// The normaliser of a node's model from its parameters, as cross-validation scores a held-out
// case where the fit wrote none.
void fill_normaliser(ModelNode& node, int q, const std::string& name, std::size_t t) {
  std::vector<float> E(static_cast<std::size_t>(q) + 2);
  std::vector<int> pattern(static_cast<std::size_t>(q) + 2);
  float A = 0;
  // Only A, the normaliser, is used afterwards; the means left in E are dropped with the buffer.
  A_EY_EW(node.theta.data(), A, E.data(), node.m, pattern.data(), 1 << q);
  // The pattern of no ones weighs 1, so the sum cannot be below 1. The two tests also catch a NaN
  // and a sum that overflowed single precision to infinity.
  if (!(A >= 1) || !std::isfinite(A))
    throw ModelFileError{name + ": " + at_index("nodes", t) + ".fit: the model's normaliser is not finite"};
  node.norm = A;
  node.log_norm = std::log(static_cast<double>(A));
}

// The exact fit's figures stay in double precision, and none of those read through here may be
// null.
double finite_double(const Check& c, const Json& v, const std::string& field) {
  if (!v.is_number()) c.fail(field, "expected a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) c.fail(field, "not finite");
  return d;
}

// The exact fit of a node whose counts and growing fit are read: the same kept outcomes, a
// value between the independent even chances' and 0, probabilities in 0 to 1 with a dropped
// outcome's at its rate and, where the fit converged, a kept one's at its rate too; a face
// exactly on the boundary; and, for up to kEagerNormaliserOutcomes kept outcomes, parameters
// that give back the written normaliser and probabilities, with some pattern on the face.
void take_exact_fit(const Check& c, const Json& v, const std::string& f, ModelNode& node) {
  // Relies on take_node having filled ones, kept, m and cases. cases is at least 1, so the
  // divisions by n below are defined.
  const std::size_t q = node.ones.size();
  // k counts the parameters: m main effects and the association.
  const int m = node.m, k = m + 1;
  ExactFit& e = node.exact;
  e.m = m;
  e.kept = node.kept;
  const double n = static_cast<double>(node.cases);
  e.value = finite_double(c, c.get(v, "value", f), f + ".value");
  // With even chances each outcome of each case costs log 2: 100 cases and 3 outcomes give about
  // -207.94. The margin below grows with that size, here to about 2e-7, to absorb rounding in the
  // sum.
  const double least = -n * static_cast<double>(q) * std::log(2.0);
  if (e.value > 0 || e.value < least - 1e-9 * (1 - least))
    c.fail(f + ".value", "outside " + std::to_string(least) + " (every outcome an even chance) to 0");
  const Json& main = c.array(c.get(v, "main_effects", f), f + ".main_effects", q);
  // The file has one place per outcome, null where dropped, while theta takes only the kept ones
  // in order.
  for (std::size_t j = 0; j < q; j++) {
    const std::string mf = at_index(f + ".main_effects", j);
    if (node.kept[j])
      e.theta.push_back(finite_double(c, main[j], mf));
    else if (!main[j].is_null())
      c.fail(mf, "expected null for a dropped outcome");
  }
  // theta gets its association last in either case, 0 when nothing was kept, so it has m + 1
  // entries even for m = 0. The growing fit's theta is empty there.
  const Json& assoc = c.get(v, "association", f);
  if (m > 0)
    e.theta.push_back(finite_double(c, assoc, f + ".association"));
  else if (!assoc.is_null())
    c.fail(f + ".association", "expected null where every outcome was dropped");
  else
    e.theta.push_back(0.0);
  e.log_norm = finite_double(c, c.get(v, "log_normaliser", f), f + ".log_normaliser");
  const Json& probs = c.array(c.get(v, "probabilities", f), f + ".probabilities", q);
  e.boundary = c.boolean(c.get(v, "boundary", f), f + ".boundary");
  e.converged = c.boolean(c.get(v, "converged", f), f + ".converged");
  e.iterations = static_cast<int>(c.integer(v, "iterations", f, 0, kExactMaxIterations));
  for (std::size_t j = 0; j < q; j++) {
    const std::string pf = at_index(f + ".probabilities", j);
    const double pr = finite_double(c, probs[j], pf);
    if (!(pr >= 0 && pr <= 1)) c.fail(pf, "outside 0 to 1");
    // A dropped outcome has ones of 0 or n, so its rate is exactly 0 or 1 and can be compared
    // without a tolerance. A kept outcome's probability comes from an iteration and gets one.
    const double rate = static_cast<double>(node.ones[j]) / n;
    if (!node.kept[j] && pr != rate) c.fail(pf, "a dropped outcome's probability is its rate, 0 or 1");
    // At the maximum the model's mean of each outcome is its rate.
    if (node.kept[j] && e.converged && !(std::fabs(pr - rate) <= 1e-7))
      c.fail(pf, "a converged fit's probability of a kept outcome is its rate");
    e.probability.push_back(pr);
  }
  const Json& face = c.get(v, "face", f);
  // The two are equal in both bad cases: a face given off the boundary, and none given on it.
  if (face.is_null() == e.boundary) c.fail(f + ".face", e.boundary ? "missing on the boundary" : "expected null off the boundary");
  if (e.boundary) {
    if (m == 0) c.fail(f + ".boundary", "a fit without kept outcomes has no boundary");
    const std::string ff = f + ".face";
    // One component per parameter, the association's last.
    const Json& dir = c.array(c.get(face, "direction", ff), ff + ".direction", static_cast<std::size_t>(k));
    for (std::size_t i = 0; i < dir.size(); i++) e.face.push_back(finite_double(c, dir[i], at_index(ff + ".direction", i)));
    e.face_level = finite_double(c, c.get(face, "level", ff), ff + ".level");
  }
  // Set before the early return below, so a fit too large for the enumeration still counts as
  // present.
  node.has_exact = true;
  // With no kept outcome there is no pattern to sum over; with more than 16 the sum would be too
  // slow for every node, and the parameters are taken without this comparison.
  if (m == 0 || m > kEagerNormaliserOutcomes) return;
  // The written figures against the parameters, over every pattern of the face.
  double total = 0;
  // Indexed by position among the kept outcomes, not by outcome number.
  std::vector<double> marginal(static_cast<std::size_t>(m), 0.0);
  // Bit a of p is the value of kept outcome a, so m = 3 runs over the 8 patterns 0 to 7.
  for (unsigned p = 0; p < (1u << m); p++) {
    const double lp = exact_log_probability(e, p);
    // The small allowance is for rounding. The negated form refuses a NaN too, and a
    // log-probability of minus infinity passes and adds exp of it, 0.
    if (!(lp <= 1e-9)) c.fail(f, "the parameters give an outcome pattern a probability above 1 under the normaliser");
    const double pr = std::exp(lp);
    total += pr;
    for (int a = 0; a < m; a++)
      if ((p >> a) & 1u) marginal[static_cast<std::size_t>(a)] += pr;
  }
  // Probabilities under the right normaliser sum to 1. A total of exactly 0 on the boundary gets
  // its own message, as no pattern contributed.
  if (!(std::fabs(total - 1) <= 1e-6))
    c.fail(f + ".log_normaliser", e.boundary && total == 0 ? "no pattern lies on the face"
                                                           : "not the normaliser of the parameters over the face");
  // a moves on only at kept outcomes, which lines the packed marginals up with the per-outcome
  // probabilities.
  for (std::size_t j = 0, a = 0; j < q; j++) {
    if (!node.kept[j]) continue;
    if (!(std::fabs(marginal[a] - e.probability[j]) <= 1e-6))
      c.fail(at_index(f + ".probabilities", j), "not the probability the parameters give");
    a++;
  }
}

// Checks what one node can show by itself, in dependency order: case count, ones, kept outcomes,
// parameters, normaliser, and then the exact fit that builds on them. Links between nodes are left
// to check_nodes.
void take_node(const Check& c, const Json& v, std::size_t i, Parts& p) {
  const std::string f = at_index("nodes", i);
  ModelNode node;
  RawNode raw;
  // The position is the node's number, and parent, left and the pruning cuts refer to it.
  if (c.integer(v, "node", f, 0, INT32_MAX) != static_cast<long long>(i))
    c.fail(f + ".node", "node " + std::to_string(i) + " is expected here (nodes are listed in order)");
  const Json& parent = c.get(v, "parent", f);
  // null leaves parent at -1. That this happens at the root and nowhere else is checked in
  // check_nodes.
  if (!parent.is_null()) node.parent = static_cast<int>(c.integer(parent, f + ".parent", 0, INT32_MAX));
  node.depth = static_cast<int>(c.integer(v, "depth", f, 0, INT32_MAX));
  // At least one case, which the rates below divide by.
  node.cases = c.integer(v, "cases", f, 1, INT32_MAX);
  node.deviance = c.real_or_nan(c.get(v, "deviance", f), f + ".deviance");
  const Json& left = c.get(v, "left", f);
  const Json& right = c.get(v, "right", f);
  const Json& split = c.get(v, "split", f);
  // Three flags agree when the other two both equal the first; any mixture is refused.
  if (left.is_null() != right.is_null() || left.is_null() != split.is_null())
    c.fail(f, "left, right and split are all null (a terminal node) or none is");
  if (!left.is_null()) {
    // One less than the largest int, so that left + 1 cannot overflow later.
    node.left = static_cast<int>(c.integer(left, f + ".left", 1, INT32_MAX - 1));
    raw.right = static_cast<int>(c.integer(right, f + ".right", 1, INT32_MAX));
    node.has_split = true;
    take_split(c, split, f + ".split", node, raw);
  }
  const std::string cf = f + ".counts";
  const Json& counts = c.get(v, "counts", f);
  const Json& ones = c.array(c.get(counts, "ones", cf), cf + ".ones");
  const std::size_t q = ones.size();
  // Bounds q before it sizes the pairs limit and the 2^q enumeration. Whether it equals the run's
  // n_out is checked later.
  if (q < 1 || q > kMaxOutcomes) c.fail(cf + ".ones", "expected 1 to " + std::to_string(kMaxOutcomes) + " outcomes");
  // A case with ones in all q outcomes has q(q-1)/2 pairs, so 10 cases with 4 outcomes have at
  // most 60. The product is formed in 64 bits.
  const long long pairs_most = node.cases * static_cast<long long>(q * (q - 1) / 2);
  node.pairs = c.integer(counts, "pairs", cf, 0, pairs_most);
  const std::string ff = f + ".fit";
  const Json& fit = c.get(v, "fit", f);
  // Every per-outcome array must have q entries, so the loop below can index them all by j.
  const Json& kept = c.array(c.get(fit, "kept", ff), ff + ".kept", q);
  const Json& main = c.array(c.get(fit, "main_effects", ff), ff + ".main_effects", q);
  const Json& rates = c.array(c.get(v, "rates", f), f + ".rates", q);
  const Json& probs = c.array(c.get(v, "probabilities", f), f + ".probabilities", q);
  const float nf = static_cast<float>(node.cases);
  for (std::size_t j = 0; j < q; j++) {
    const long long S = c.integer(ones[j], at_index(cf + ".ones", j), 0, node.cases);
    node.ones.push_back(S);
    // The fit keeps exactly the outcomes that vary among the node's cases.
    const bool k = c.boolean(kept[j], at_index(ff + ".kept", j));
    // An outcome with no ones, or with ones in every case, is constant in the node and must be
    // dropped: with 10 cases, counts 1 to 9 are kept and 0 and 10 are not.
    if (k != (S > 0 && S < node.cases)) c.fail(at_index(ff + ".kept", j), "does not follow the node's count of ones");
    node.kept.push_back(k);
    const float rate = c.real(rates[j], at_index(f + ".rates", j));
    // Exact equality with the division the writing side makes: the number in the file has to read
    // back as the same float.
    if (rate != static_cast<float>(S) / nf) c.fail(at_index(f + ".rates", j), "not the node's count of ones over its cases");
    node.rates.push_back(rate);
    const float pr = c.real(probs[j], at_index(f + ".probabilities", j));
    if (!(pr >= 0 && pr <= 1)) c.fail(at_index(f + ".probabilities", j), "outside 0 to 1");
    // Dropped outcomes are constant, so their probability is exactly 0 or 1 and needs no
    // tolerance.
    if (!k && pr != (S == 0 ? 0.0f : 1.0f)) c.fail(at_index(f + ".probabilities", j), "a dropped outcome's rate is 0 or 1");
    node.probability.push_back(pr);
    if (k) {
      // theta grows by kept outcomes only, and m counts them as it goes.
      node.theta.push_back(c.real(main[j], at_index(ff + ".main_effects", j)));
      node.m++;
    } else if (!main[j].is_null()) {
      c.fail(at_index(ff + ".main_effects", j), "expected null for a dropped outcome");
    }
  }
  const Json& assoc = c.get(fit, "association", ff);
  if (node.m > 0) {
    node.association = c.real(assoc, ff + ".association");
    node.has_association = true;
    // Appended after all main effects, since the functions taking theta expect the association at
    // position m.
    node.theta.push_back(node.association);
  } else if (!assoc.is_null()) {
    c.fail(ff + ".association", "expected null where every outcome was dropped");
  }
  const Json& norm = c.get(fit, "normaliser", ff);
  // A normaliser written in the file is tested and used as it is. Otherwise it is worked out here,
  // or left at 0 when the node keeps too many outcomes.
  if (!norm.is_null()) {
    node.norm_written = true;
    node.norm = c.real(norm, ff + ".normaliser");
    if (!(node.norm >= 1)) c.fail(ff + ".normaliser", "a normaliser is at least 1");
    // The same expression as when the model is built, so a model read back has the same log_norm.
    node.log_norm = std::log(static_cast<double>(node.norm));
    // No pattern's probability exceeds 1: every pattern weighs at most the normaliser, up to
    // the float rounding of the sum that made it. Beyond that a case's deviance would be
    // negative, which no fit produces.
    if (node.m > 0 && largest_log_weight(node) > node.log_norm + 1e-3 * (1 + std::fabs(node.log_norm)))
      c.fail(ff, "the parameters give an outcome pattern a probability above 1 under the normaliser, which no fit "
                 "produces");
  } else if (node.m == 0) {
    // Every outcome dropped: scored with a factor 2 for each, as cross-validation scores it.
    node.norm = std::ldexp(1.0f, static_cast<int>(q));
    // For q = 3 the normaliser is 8 and its logarithm about 2.079.
    node.log_norm = std::log(static_cast<double>(node.norm));
  } else if (node.m <= kEagerNormaliserOutcomes) {
    fill_normaliser(node, static_cast<int>(q), c.name, i);
  }
  // Optional at this point. check_nodes decides from the version and the other nodes whether it
  // may be absent.
  auto exact = v.find("exact_fit");
  if (exact != v.end()) take_exact_fit(c, *exact, f + ".exact_fit", node);
  p.m.nodes.push_back(std::move(node));
  p.nodes.push_back(raw);
}

void take_threshold(const Check& c, const Json& v, std::size_t k, Parts& p) {
  const std::string f = at_index("pruning", k);
  // Thresholds count from 1 in the file, so entry k must be number k + 1.
  if (c.integer(v, "threshold", f, 1, INT32_MAX) != static_cast<long long>(k) + 1) c.fail(f + ".threshold", "not in order");
  ModelThreshold th;
  th.alpha = c.real(c.get(v, "alpha", f), f + ".alpha");
  if (k == 0 && th.alpha != 0) c.fail(f + ".alpha", "the first threshold is 0");
  // Strict, so no two thresholds are equal. back() is the previous threshold because an entry is
  // stored only after passing its checks.
  if (k > 0 && !(th.alpha > p.m.pruning.back().alpha)) c.fail(f + ".alpha", "thresholds increase");
  const Json& cuts = c.array(c.get(v, "cut", f), f + ".cut");
  for (std::size_t i = 0; i < cuts.size(); i++) th.cut.push_back(static_cast<int>(c.integer(cuts[i], at_index(f + ".cut", i), 0, INT32_MAX)));
  const Json& terms = c.array(c.get(v, "terminal_nodes", f), f + ".terminal_nodes");
  for (std::size_t i = 0; i < terms.size(); i++)
    th.terminals.push_back(static_cast<int>(c.integer(terms[i], at_index(f + ".terminal_nodes", i), 0, INT32_MAX)));
  // Stored as the file states it, and compared in check_pruning with the terminal nodes that the
  // cuts leave.
  p.m.terminal_count.push_back(static_cast<int>(c.integer(v, "terminal_count", f, 1, INT32_MAX)));
  p.m.pruning.push_back(std::move(th));
}

void take_row(const Check& c, const Json& v, std::size_t r, Parts& p) {
  const std::string f = at_index("cross_validation.rows", r);
  c.array(v, f);
  FloatVec row;
  // null becomes NaN. The row's length is checked later, as the pruning section may still be to
  // come.
  for (std::size_t k = 0; k < v.size(); k++) row.push_back(c.real_or_nan(v[k], at_index(f, k)));
  p.m.rows.push_back(std::move(row));
}

// The streaming parse: a document of small objects is built for everything but the elements of
// the large arrays, which are built one at a time and handed to their taker.
class Sax : public nlohmann::json_sax<Json> {
 public:
  // Keeps references to both, so they have to outlive the parse.
  Sax(const Check& c, Parts& p) : c_(c), p_(p) {}

  // Scalars go through value, objects and arrays through open and close. These handlers return
  // true throughout: a refusal leaves by exception instead.
  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  // JSON text has no binary values; the parser's interface asks for the handler all the same.
  bool binary(binary_t&) override { return value(Json(nullptr)); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Remembered in the innermost frame, the object being read, until place stores the member's
    // value under it.
    frames_.back().key = k;
    return true;
  }

  // Throws on every path, so a syntax error ends the parse here rather than as a false result from
  // the parser.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // The library's own prefix ("[json.exception.parse_error.101] ") says nothing to a user.
    if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
    // 406 is the library's number for a value that overflows, such as 1e999. The position in the
    // document is still known, so the message names the field.
    if (ex.id == 406) c_.fail(path(), "a number beyond the range of any real: " + what);
    // No frame open and an error at the very start: the input did not begin a JSON document at
    // all.
    if (position <= 1 && frames_.empty()) c_.fail("byte 1", "not a model file (it does not start as JSON does)");
    throw ModelFileError{c_.name + ": byte " + std::to_string(position) + ": not a model file: " + what};
  }

 private:
  struct Frame {
    // Points into p_.top or element_. It stays valid because a container gets no further member
    // while one of its children is still open.
    Json* value;
    std::string key;      // object: the member being read
    std::size_t index = 0;  // array: the element being read
    // A Stream value; kNone for objects and for arrays kept in the document.
    int stream = 0;         // an array whose elements go to a taker: which one
  };
  const Check& c_;
  Parts& p_;
  // The open containers, outermost first. Empty before the document begins and after it ends.
  std::vector<Frame> frames_;
  // One is enough: streamed arrays are recognised only at fixed places near the top level, so none
  // lies inside another's element.
  Json element_;  // the element of a streamed array being built

  enum Stream { kNone, kColumns, kCovariates, kNodes, kPruning, kRows };

  // A key of the document as a message shows it: on one line, and not at any length.
  static std::string shown_key(const std::string& k) {
    constexpr std::size_t kShown = 64;
    std::string out;
    for (std::size_t i = 0; i < k.size() && i < kShown; i++) {
      const unsigned char c = static_cast<unsigned char>(k[i]);
      if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return k.size() > kShown ? out + "..." : out;
  }

  // Joins the keys and indices of the open frames, giving for example nodes[3].fit.kept. It works
  // while parsing because each frame holds the key or index of the value being read.
  std::string path() const {
    std::string s;
    for (std::size_t i = 0; i < frames_.size(); i++) {
      const Frame& f = frames_[i];
      if (f.value->is_object()) {
        if (!f.key.empty()) s += (s.empty() ? "" : ".") + shown_key(f.key);
      } else {
        s += "[" + std::to_string(f.index) + "]";
      }
    }
    return s.empty() ? "the top level" : s;
  }

  // Which streamed array a new array at this place is.
  int stream_of_new_array() const {
    // One open frame is the document object itself, so these names count only as its direct
    // members; a "nodes" further down is an ordinary array.
    if (frames_.size() == 1) {
      const std::string& k = frames_[0].key;
      if (k == "columns") return kColumns;
      if (k == "covariates") return kCovariates;
      if (k == "nodes") return kNodes;
      if (k == "pruning") return kPruning;
    }
    // The rows lie one level deeper than the other streamed arrays, so both keys are compared.
    if (frames_.size() == 2 && frames_[0].key == "cross_validation" && frames_[1].key == "rows") return kRows;
    return kNone;
  }

  // Called only for a streamed array, which leaves the rows for the default case.
  void take(int stream, std::size_t index) {
    switch (stream) {
      case kColumns: take_column(c_, element_, index, p_); break;
      case kCovariates: take_covariate(c_, element_, index, p_); break;
      case kNodes: take_node(c_, element_, index, p_); break;
      case kPruning: take_threshold(c_, element_, index, p_); break;
      default: take_row(c_, element_, index, p_); break;
    }
    // Releases the element before the next one is built, so the parse holds one element's JSON at
    // a time, however many nodes there are.
    element_ = Json();
  }

  // Places v where the parse stands; returns where it went.
  Json* place(Json&& v) {
    // No frame means that v is the document itself.
    if (frames_.empty()) {
      if (!v.is_object()) c_.fail("the top level", "not a model file (the document is not an object)");
      p_.top = std::move(v);
      return &p_.top;
    }
    Frame& f = frames_.back();
    if (f.value->is_object()) {
      // These four sections are taken only as arrays. A number or object in such a place is
      // refused at once, with the key in the message.
      if (frames_.size() == 1 && !v.is_array() && stream_of_key(f.key))
        c_.fail(f.key, "expected an array");
      // Creates the member or replaces an earlier one of the same name.
      Json& slot = (*f.value)[f.key];
      slot = std::move(v);
      return &slot;
    }
    // A streamed array's element is built outside the document, and the array that stands in the
    // document stays empty.
    if (f.stream != kNone) {
      element_ = std::move(v);
      return &element_;
    }
    f.value->push_back(std::move(v));
    return &f.value->back();
  }

  static bool stream_of_key(const std::string& k) {
    return k == "columns" || k == "covariates" || k == "nodes" || k == "pruning";
  }

  // A scalar is complete as soon as it is placed, so its container moves on immediately.
  bool value(Json&& v) {
    place(std::move(v));
    element_done();
    return true;
  }

  // A value is complete where the parse stands: an element of a streamed array goes to its
  // taker, and an array moves on to its next element.
  void element_done() {
    // Members of an object need no step here, as the next key replaces the current one.
    if (frames_.empty() || !frames_.back().value->is_array()) return;
    Frame& f = frames_.back();
    // The taker runs before the index moves, because it checks the element's own number against
    // that index.
    if (f.stream != kNone) take(f.stream, f.index);
    f.index++;
  }

  bool open(Json&& v) {
    // Tested before anything is stored: 64 open containers are accepted, a 65th is not.
    if (frames_.size() >= kMaxDepth) c_.fail(path(), "nested deeper than a model file ever is");
    // Decided before the new frame is pushed, because the answer depends on the frames around the
    // array. v is also moved away by the next line.
    const int stream = v.is_array() ? stream_of_new_array() : kNone;
    Json* at = place(std::move(v));
    // mark_seen covers the sections directly under the document; the rows, two levels down, are
    // marked by the next line.
    if (stream != kNone && frames_.size() == 1) mark_seen(stream);
    if (stream == kRows) p_.seen_rows = true;
    frames_.push_back(Frame{at, std::string(), 0, stream});
    // The streamed array itself stays empty in the document.
    return true;
  }

  bool close() {
    // Popped first, so that element_done sees the enclosing container. When a node's object
    // closes, the frame left on top is the nodes array, and the finished node goes to take_node.
    frames_.pop_back();
    element_done();
    return true;
  }

  void mark_seen(int stream) {
    if (stream == kColumns) p_.seen_columns = true;
    if (stream == kCovariates) p_.seen_covariates = true;
    if (stream == kNodes) p_.seen_nodes = true;
    if (stream == kPruning) p_.seen_pruning = true;
  }
};

// ---- the checks on the whole -------------------------------------------------------------

void check_format(const Check& c, const Json& top, ModelFile& m) {
  const Json& format = c.get(top, "format", "");
  // contains comes before the [] access, which on a constant object requires the key to exist.
  if (!format.is_object() || !format.contains("name") || format["name"] != "nalvo-model")
    c.fail("format.name", "not a model file (\"nalvo-model\" is expected)");
  const long long version = c.integer(format, "version", "format", 0, INT32_MAX);
  // Zero passes the integer test above only to be refused here, with a message that names the
  // supported versions.
  if (version < kOldestModelFormatVersion || version > kModelFormatVersion)
    c.fail("format.version", "version " + std::to_string(version) + "; this program reads versions " +
                                 std::to_string(kOldestModelFormatVersion) + " to " + std::to_string(kModelFormatVersion));
  m.version = static_cast<int>(version);
  auto tool = top.find("tool");
  // The tool's version is information only: when it is absent or not a string, tool_version stays
  // empty and the file is still read.
  if (tool != top.end() && tool->is_object() && tool->contains("version") && (*tool)["version"].is_string())
    m.tool_version = (*tool)["version"].get<std::string>();
}

// Fills the run's settings and derives from the column codes the column maps, n_read and n_meas
// that the later checks compare against.
void check_run(const Check& c, const Json& top, ModelFile& m) {
  const Json& run = c.get(top, "run", "");
  m.data_file = c.text(c.get(run, "data_file", "run"), "run.data_file");
  m.n_obs = static_cast<int>(c.integer(run, "n_obs", "run", 1, INT32_MAX));
  m.n_out = static_cast<int>(c.integer(run, "n_out", "run", 1, kMaxOutcomes));
  const Json& codes = c.array(c.get(run, "column_codes", "run"), "run.column_codes");
  // There must be more columns than outcomes, which leaves n_meas at 1 or more. The upper bound
  // keeps n_cols, and twice the covariates it may hold, within int.
  if (codes.size() <= static_cast<std::size_t>(m.n_out) || codes.size() > static_cast<std::size_t>(INT32_MAX / 4))
    c.fail("run.column_codes", std::to_string(codes.size()) + " codes for n_out " + std::to_string(m.n_out));
  const int n_cols = static_cast<int>(codes.size());
  m.n_meas = n_cols - m.n_out;
  m.covariate_of_column.assign(static_cast<std::size_t>(n_cols), -1);
  m.outcome_of_column.assign(static_cast<std::size_t>(n_cols), -1);
  for (int col = 0; col < n_cols; col++) {
    const int code = static_cast<int>(c.integer(codes[col], at_index("run.column_codes", col), INT32_MIN, INT32_MAX));
    m.column_codes.push_back(code);
    // Numbers outcomes and covariates in column order, just as the run does when it builds the
    // model, so that both sides give a column the same number.
    if (code < 0) {
      m.outcome_of_column[col] = static_cast<int>(m.outcome_column.size());
      m.outcome_column.push_back(col + 1);
    }
    if (code > 0) m.covariate_of_column[col] = m.n_read++;
  }
  // n_meas was formed from the stated n_out, so that number must match the outcome codes found.
  if (m.outcome_column.size() != static_cast<std::size_t>(m.n_out))
    c.fail("run.column_codes", std::to_string(m.outcome_column.size()) + " outcome codes for n_out " + std::to_string(m.n_out));
  if (m.n_read == 0) c.fail("run.column_codes", "no covariate column");
  const Json& missing = c.get(run, "missing", "run");
  m.has_missing = c.boolean(c.get(missing, "present", "run.missing"), "run.missing.present");
  const Json& code = c.get(missing, "code", "run.missing");
  // Without missing entries the code stays 0, and has_missing says that it is not to be used.
  if (m.has_missing) m.missing_code = c.real(code, "run.missing.code");
  else if (!code.is_null()) c.fail("run.missing.code", "expected null when present is false");
  m.folds = static_cast<int>(c.integer(run, "folds", "run", 0, INT32_MAX));
  m.repetitions = static_cast<int>(c.integer(run, "repetitions", "run", 0, INT32_MAX));
  m.seed = static_cast<int>(c.integer(run, "seed", "run", INT32_MIN, INT32_MAX));
  m.maxnodes = static_cast<int>(c.integer(run, "maxnodes", "run", 1, INT32_MAX));
  // Written from version 2 on; a file of version 1 was grown with the defaults.
  if (auto fit = run.find("fit"); fit != run.end()) {
    // Without this member exact_fit keeps its default, false; without min_daughter the default of
    // 61 stays.
    const std::string kind = c.text(*fit, "run.fit");
    if (kind != "growing" && kind != "exact") c.fail("run.fit", "\"growing\" or \"exact\" is expected, not \"" + kind + "\"");
    m.exact_fit = kind == "exact";
  }
  if (run.find("min_daughter") != run.end())
    m.min_daughter = static_cast<int>(c.integer(run, "min_daughter", "run", 1, INT32_MAX));
  const Json& csv = c.get(run, "csv", "run");
  if (!csv.is_null()) {
    CsvRoles roles;
    roles.file = c.text(c.get(csv, "file", "run.csv"), "run.csv.file");
    const std::pair<const char*, std::vector<std::string>*> lists[] = {
        {"outcomes", &roles.outcomes}, {"nominal", &roles.nominal}, {"ordinal", &roles.ordinal}, {"ignore", &roles.ignore}};
    // names points into roles, so the same loop fills all four lists.
    for (const auto& [key, names] : lists) {
      const std::string f = std::string("run.csv.") + key;
      const Json& list = c.array(c.get(csv, key, "run.csv"), f);
      for (std::size_t i = 0; i < list.size(); i++) names->push_back(c.text(list[i], at_index(f, i)));
    }
    // Absent and null both leave write_data unset, unlike the four lists, which must be present.
    auto wd = csv.find("write_data");
    if (wd != csv.end() && !wd->is_null()) roles.write_data = c.text(*wd, "run.csv.write_data");
    m.csv = roles;
  }
}

void check_columns(const Check& c, const Parts& p, ModelFile& m) {
  const std::size_t n_cols = m.column_codes.size();
  // Equal lengths also make it valid to index p.columns and column_named by column below.
  if (!p.seen_columns || p.columns.size() != n_cols)
    c.fail("columns", "one entry per data-file column (" + std::to_string(n_cols) + ") is expected");
  for (std::size_t col = 0; col < n_cols; col++) {
    const std::string f = at_index("columns", col);
    const RawColumn& r = p.columns[col];
    const int code = m.column_codes[col];
    // The codes are the authority: a negative one is an outcome, 0 ignored, a positive one a
    // covariate. The entry's own role and numbers have to agree.
    const char* role = code < 0 ? "outcome" : code == 0 ? "ignored" : "covariate";
    if (r.role != role) c.fail(f + ".role", std::string("the column's code makes it ") + role);
    if (code < 0 && r.outcome != m.outcome_of_column[col])
      c.fail(f + ".outcome", "outcome " + std::to_string(m.outcome_of_column[col]) + " is expected here");
    if (code > 0) {
      if (r.kind != kind_name(kind_of_code(code)))
        c.fail(f + ".kind", std::string("the column's code makes it ") + kind_name(kind_of_code(code)));
      if (r.covariate != m.covariate_of_column[col])
        c.fail(f + ".covariate", "covariate " + std::to_string(m.covariate_of_column[col]) + " is expected here");
    }
    if (m.csv && !m.column_named[col]) c.fail(f + ".name", "a column of a CSV run has a name");
  }
}

void check_covariates(const Check& c, const Json& top, const Parts& p, ModelFile& m) {
  if (!p.seen_covariates) c.fail("covariates", "missing");
  const std::size_t n = m.covariates.size();
  // For 3 covariate columns, 3 to 6 entries. The lower bound also makes every source below n_read
  // a valid index.
  if (n < static_cast<std::size_t>(m.n_read) || n > 2 * static_cast<std::size_t>(m.n_read))
    c.fail("covariates", std::to_string(n) + " entries for " + std::to_string(m.n_read) +
                             " covariate columns (each may add one companion)");
  // read_columns[e] is the column from which covariate e must come. It has n_read entries.
  IntVec read_columns;
  for (std::size_t col = 0; col < m.column_codes.size(); col++)
    if (m.column_codes[col] > 0) read_columns.push_back(static_cast<int>(col));
  for (std::size_t i = 0; i < n; i++) {
    const std::string f = at_index("covariates", i);
    ModelCovariate& cov = m.covariates[i];
    const RawCovariate& raw = p.covariates[i];
    const int e = static_cast<int>(i);
    // Checked first, as cov.column indexes column_codes further down.
    if (cov.column >= static_cast<int>(m.column_codes.size()))
      c.fail(f + ".column", std::to_string(cov.column + 1) + " is outside 1 to " + std::to_string(m.column_codes.size()));
    if (!cov.companion) {
      // Covariates read from the file come first, in file order.
      if (e >= m.n_read || read_columns[i] != cov.column)
        c.fail(f + ".column", "covariate " + std::to_string(e) + " is not read from column " + std::to_string(cov.column + 1));
      // A covariate read from the file takes its own values.
      cov.source = e;
    } else {
      if (e < m.n_read) c.fail(f + ".companion", "a companion among the covariates read from the file");
      // Limits the source to the covariates read from the file. They come earlier in the list and
      // have been checked by now, so of can be relied on below.
      if (raw.companion_of >= m.n_read) c.fail(f + ".companion_of", std::to_string(raw.companion_of) + " is not a covariate read from the file");
      cov.source = raw.companion_of;
      const ModelCovariate& of = m.covariates[static_cast<std::size_t>(cov.source)];
      if (of.column != cov.column) c.fail(f + ".column", "differs from its covariate's column");
      if (of.kind == CovKind::kNominal) c.fail(f + ".companion_of", "a nominal covariate has no companion");
      // The strict order also rules out two companions for one covariate. With n_read 3,
      // companions of 0 and 2 stand at positions 3 and 4. The entry before is a companion too, as
      // others are refused from n_read on.
      if (e > m.n_read && m.covariates[i - 1].source >= cov.source)
        c.fail(f + ".companion_of", "companions follow the order of their columns");
      if (!cov.has_missing_value) c.fail(f + ".missing_value", "a companion exists only for missing entries");
    }
    // The kind used from here on comes from the column's code; the written word is only compared
    // with it.
    cov.kind = kind_of_code(m.column_codes[static_cast<std::size_t>(cov.column)]);
    if (raw.kind != kind_name(cov.kind)) c.fail(f + ".kind", std::string("the column's code makes it ") + kind_name(cov.kind));
    if (cov.has_missing_value && !m.has_missing) c.fail(f + ".missing_value", "the run had no missing code");
    if (cov.categories >= 2) {
      if (cov.kind != CovKind::kNominal) c.fail(f + ".categories", "only a nominal covariate has categories");
      // Three figures must agree: with 4 categories the missing category is 3 and missing_value is
      // 3. check_nodes relies on this when it uses missing_value as an index into side.
      if (raw.missing_category >= 0) {
        if (raw.missing_category != cov.categories - 1 || !cov.has_missing_value ||
            cov.missing_value != static_cast<float>(cov.categories - 1))
          c.fail(f + ".missing_category", "the missing entries hold the last category");
      } else if (cov.has_missing_value) {
        c.fail(f + ".missing_category", "null for a covariate with missing entries");
      }
    } else if (cov.kind == CovKind::kNominal && cov.has_missing_value) {
      c.fail(f + ".categories", "a nominal covariate with missing entries has categories");
    } else if (cov.has_missing_value) {
      // Missing entries sit below every observed value, and a companion's above.
      if (cov.companion ? !(cov.missing_value > cov.max) : !(cov.missing_value < cov.min))
        c.fail(f + ".missing_value", cov.companion ? "not above max" : "not below min");
    }
  }
  // Either the header's count of non-outcome columns or the covariates in use: both describe
  // the same layout.
  const long long n_meas = c.integer(c.get(top, "run", ""), "n_meas", "run", 0, INT32_MAX);
  // With 5 non-outcome columns, of which 3 are read, and one companion, both 5 and 4 are accepted.
  // m.n_meas keeps the count taken from the codes.
  if (n_meas != m.n_meas && n_meas != static_cast<long long>(n))
    c.fail("run.n_meas", std::to_string(n_meas) + " is neither the " + std::to_string(m.n_meas) +
                             " non-outcome columns of column_codes nor the " + std::to_string(n) + " covariates");
}

// Walks the nodes in number order and verifies the links between them and to the covariates. It
// needs the covariates checked first, since splits index them and compare against their categories
// and missing values.
void check_nodes(const Check& c, const Parts& p, ModelFile& m) {
  if (!p.seen_nodes) c.fail("nodes", "missing");
  const int N = static_cast<int>(m.nodes.size());
  const int q = m.n_out;
  const int n_cov = static_cast<int>(m.covariates.size());
  if (N < 1) c.fail("nodes", "the model file lists no node");
  // The left daughter the next split must have. If nodes 0 and 1 are split, their daughters are 1,
  // 2 and 3, 4, and the variable ends at 5, the number of nodes.
  int next_left = 1;
  // Version 2 carries every node's exact fit, or none where the model was read from version 1;
  // version 1 none.
  const bool any_exact = std::any_of(m.nodes.begin(), m.nodes.end(), [](const ModelNode& n) { return n.has_exact; });
  for (int t = 0; t < N; t++) {
    const std::string f = at_index("nodes", static_cast<std::size_t>(t));
    ModelNode& node = m.nodes[static_cast<std::size_t>(t)];
    const RawNode& raw = p.nodes[static_cast<std::size_t>(t)];
    if (m.version < 2 && node.has_exact) c.fail(f + ".exact_fit", "not part of version 1");
    // Exact fits come for all nodes or for none, so a user of the model can test one node for
    // them.
    if (any_exact && !node.has_exact) c.fail(f + ".exact_fit", "missing (other nodes have theirs)");
    if (node.ones.size() != static_cast<std::size_t>(q))
      c.fail(f + ".counts.ones", "expected " + std::to_string(q) + " entries, found " + std::to_string(node.ones.size()));
    if (t == 0) {
      if (node.parent >= 0) c.fail(f + ".parent", "the root has no parent");
      if (node.cases != m.n_obs) c.fail(f + ".cases", "the root holds every case (" + std::to_string(m.n_obs) + ")");
    } else {
      // A parent with a lower number has already been checked, and following parents upward must
      // end at the root.
      if (node.parent < 0 || node.parent >= t) c.fail(f + ".parent", "a node's parent comes before it");
      const ModelNode& parent = m.nodes[static_cast<std::size_t>(node.parent)];
      if (parent.left != t && parent.left + 1 != t)
        c.fail(f + ".parent", "node " + std::to_string(node.parent) + " is not its parent");
      // Done at the right daughter, when both are known; the left one is the node just before it.
      // Each pair is thus compared once.
      if (parent.left + 1 == t && m.nodes[static_cast<std::size_t>(t - 1)].cases + node.cases != parent.cases)
        c.fail(f + ".cases", "the two daughters' cases do not add up to node " + std::to_string(node.parent) + "'s");
    }
    // Recomputed from the parent, whose own depth was confirmed earlier in the loop.
    const int depth = t == 0 ? 0 : m.nodes[static_cast<std::size_t>(node.parent)].depth + 1;
    if (node.depth != depth) c.fail(f + ".depth", std::to_string(depth) + " is expected");
    if (!node.has_split) continue;
    // The second test keeps left + 1 within the list, so later code can follow both daughters
    // without a bounds test.
    if (node.left != next_left || node.left > N - 2)
      c.fail(f + ".left", "expected " + std::to_string(next_left) + ": daughters are numbered in the order their parents are split");
    if (raw.right != node.left + 1) c.fail(f + ".right", "expected left + 1");
    next_left += 2;
    const std::string s = f + ".split";
    ModelSplit& sp = node.split;
    // Must precede the lookup on the next line.
    if (sp.covariate >= n_cov) c.fail(s + ".covariate", std::to_string(sp.covariate) + " is outside 0 to " + std::to_string(n_cov - 1));
    const ModelCovariate& cov = m.covariates[static_cast<std::size_t>(sp.covariate)];
    if (raw.split_column != cov.column + 1) c.fail(s + ".column", "differs from the covariate's column");
    if (sp.companion != cov.companion) c.fail(s + ".companion", "differs from the covariate's");
    if (sp.nominal != (cov.categories >= 2))
      c.fail(s + ".kind", "covariate " + std::to_string(sp.covariate) + " is split as " + (cov.categories >= 2 ? "nominal" : "ordered"));
    if (sp.nominal) {
      // Each category on one side exactly: the lists, not the declared count, size the split.
      if (sp.left_categories.size() + sp.right_categories.size() != static_cast<std::size_t>(cov.categories))
        c.fail(s, "the two sides list " + std::to_string(sp.left_categories.size() + sp.right_categories.size()) +
                      " categories; covariate " + std::to_string(sp.covariate) + " has " + std::to_string(cov.categories));
      // 0 marks a category not listed so far. The two lists together have as many entries as there
      // are categories, so with no repeats and none out of range, every category ends with a side.
      sp.side.assign(static_cast<std::size_t>(cov.categories), 0);
      for (int side = 1; side <= 2; side++) {
        const std::vector<int>& list = side == 1 ? sp.left_categories : sp.right_categories;
        const std::string key = s + (side == 1 ? ".left_categories" : ".right_categories");
        for (std::size_t i = 0; i < list.size(); i++) {
          const int k = list[i];
          if (k >= cov.categories) c.fail(at_index(key, i), std::to_string(k) + " is outside 0 to " + std::to_string(cov.categories - 1));
          if (sp.side[static_cast<std::size_t>(k)] != 0) c.fail(key, "category " + std::to_string(k) + " listed twice");
          sp.side[static_cast<std::size_t>(k)] = static_cast<signed char>(side);
        }
      }
    }
    // A direction is required exactly when the covariate has missing entries.
    if ((sp.missing_goes != 0) != cov.has_missing_value)
      c.fail(s + ".missing_goes", cov.has_missing_value ? "the covariate has missing entries" : "expected null: the covariate has no missing entries");
    if (cov.has_missing_value) {
      // The rule by which a split is applied: the side of the missing category, or missing_value
      // up to the cut going left. The stated direction must give the same answer.
      const bool left = sp.nominal ? sp.side[static_cast<std::size_t>(cov.missing_value)] == 1 : cov.missing_value <= sp.cut;
      if (left != (sp.missing_goes < 0))
        c.fail(s + ".missing_goes", std::string("the covariate's missing_value goes ") + (left ? "left" : "right"));
    }
  }
  // Each split accounts for two nodes, so N is 1 plus twice the splits. A difference means nodes
  // that belong to no split.
  if (next_left != N) c.fail("nodes", "the last split's daughters are not the last nodes");
}

// Replays the cuts threshold by threshold on the grown tree and compares the resulting terminal
// nodes with those listed. It relies on the daughter numbering that check_nodes has confirmed.
void check_pruning(const Check& c, const Parts& p, ModelFile& m) {
  if (!p.seen_pruning) c.fail("pruning", "missing");
  const int N = static_cast<int>(m.nodes.size());
  if (m.pruning.empty()) c.fail("pruning", "no threshold");
  // The subtree after the cuts so far: a node is terminal in it when it is a leaf of the grown
  // tree or was cut; a node below a cut is gone.
  std::vector<char> cut(static_cast<std::size_t>(N), 0), present(static_cast<std::size_t>(N), 0);
  for (std::size_t k = 0; k < m.pruning.size(); k++) {
    const std::string f = at_index("pruning", k);
    ModelThreshold& th = m.pruning[k];
    // Whether a node is in the subtree before this threshold's cuts.
    std::fill(present.begin(), present.end(), 0);
    present[0] = 1;
    // One pass in number order is enough, because daughters have higher numbers than their parent:
    // a node's presence is settled before it is visited.
    for (int t = 0; t < N; t++) {
      if (!present[static_cast<std::size_t>(t)] || m.nodes[static_cast<std::size_t>(t)].left == 0 || cut[static_cast<std::size_t>(t)]) continue;
      present[static_cast<std::size_t>(m.nodes[static_cast<std::size_t>(t)].left)] = 1;
      present[static_cast<std::size_t>(m.nodes[static_cast<std::size_t>(t)].left + 1)] = 1;
    }
    for (int t : th.cut) {
      // Refuses a node outside the tree, a leaf, and a node already cut, whether by an earlier
      // threshold or earlier in this list.
      if (t >= N || m.nodes[static_cast<std::size_t>(t)].left == 0 || cut[static_cast<std::size_t>(t)])
        c.fail(f + ".cut", "node " + std::to_string(t) + " is not an internal node of the subtree");
      // A cut of a node below an earlier cut is no cut of the subtree.
      if (!present[static_cast<std::size_t>(t)]) c.fail(f + ".cut", "node " + std::to_string(t) + " is not in the subtree");
      // present is not updated between the cuts of one threshold, so a node and its ancestor may
      // both be cut at the same threshold, in either order.
      cut[static_cast<std::size_t>(t)] = 1;
    }
    IntVec expected;
    std::fill(present.begin(), present.end(), 0);
    present[0] = 1;
    // With left daughters {1, 3, 0, 0, 0} and node 1 cut, nodes 1 and 2 are terminal, and 3 and 4
    // are not marked as present.
    for (int t = 0; t < N; t++) {
      if (!present[static_cast<std::size_t>(t)]) continue;
      const int L = m.nodes[static_cast<std::size_t>(t)].left;
      if (L == 0 || cut[static_cast<std::size_t>(t)]) {
        expected.push_back(t);
      } else {
        present[static_cast<std::size_t>(L)] = 1;
        present[static_cast<std::size_t>(L + 1)] = 1;
      }
    }
    // Compares the order as well as the content, so the file must list the nodes in increasing
    // order.
    if (th.terminals != expected) c.fail(f + ".terminal_nodes", "not the terminal nodes the cuts leave");
    if (m.terminal_count[k] != static_cast<int>(expected.size())) c.fail(f + ".terminal_count", "not the number of terminal nodes");
  }
}

void check_cross_validation(const Check& c, const Json& top, ModelFile& m) {
  const Json& cv = c.get(top, "cross_validation", "");
  // The rows went to their taker; an empty array stands in their place.
  c.array(c.get(cv, "rows", "cross_validation"), "cross_validation.rows");
  const std::size_t n_alp = m.pruning.size();
  // One row per repetition; zero repetitions need an empty array, not an absent one.
  if (m.rows.size() != static_cast<std::size_t>(m.repetitions))
    c.fail("cross_validation.rows", std::to_string(m.rows.size()) + " rows for " + std::to_string(m.repetitions) + " repetitions");
  for (std::size_t r = 0; r < m.rows.size(); r++)
    if (m.rows[r].size() != n_alp)
      c.fail(at_index("cross_validation.rows", r), "expected " + std::to_string(n_alp) + " entries, one per threshold");
  m.has_cv = !m.rows.empty();
  // out points to the model's vector for each key. Without rows all three must be null, and the
  // vectors stay empty.
  for (const auto& [key, out] : {std::pair{"mean", &m.mean}, std::pair{"sd", &m.sd}, std::pair{"se", &m.se}}) {
    const std::string f = std::string("cross_validation.") + key;
    const Json& v = c.get(cv, key, "cross_validation");
    if (!m.has_cv) {
      if (!v.is_null()) c.fail(f, "expected null without cross-validation rows");
      continue;
    }
    c.array(v, f, n_alp);
    for (std::size_t k = 0; k < n_alp; k++) out->push_back(c.real_double_or_nan(v[k], at_index(f, k)));
  }
  for (const auto& [key, best] : {std::pair{"best_min", &m.best_min}, std::pair{"best_1se", &m.best_1se}}) {
    const std::string f = std::string("cross_validation.") + key;
    const Json& v = c.get(cv, key, "cross_validation");
    // null leaves the choice at 0, the value for none, as real thresholds count from 1.
    if (v.is_null()) continue;
    // A choice the run could not make (no test case scored where the smallest mean lies) is null.
    if (!m.has_cv) c.fail(f, "expected null without cross-validation rows");
    *best = static_cast<int>(c.integer(v, f, 1, static_cast<long long>(n_alp)));
  }
}

void check_search(const Check& c, const Json& top, ModelFile& m) {
  auto it = top.find("search");
  if (it == top.end()) return;  // files written before the search was recorded
  const Json& s = *it;
  m.exhaustive = c.boolean(c.get(s, "exhaustive", "search"), "search.exhaustive");
  const Json& trees = c.array(c.get(s, "trees", "search"), "search.trees");
  for (std::size_t i = 0; i < trees.size(); i++) {
    const std::string f = at_index("search.trees", i);
    SearchCounts n;
    n.fits_scored = static_cast<long>(c.integer(trees[i], "fits_scored", f, 0, INT64_MAX));
    n.fits_skipped = static_cast<long>(c.integer(trees[i], "fits_skipped", f, 0, INT64_MAX));
    m.tree_counts.push_back(n);
  }
}

// The order follows the dependencies: the run's codes define the columns, these the covariates,
// these the splits in the nodes, the nodes the pruning, and the thresholds the lengths in
// cross-validation. The model is moved out, so p.m is not to be used afterwards.
ModelFile check_whole(const Check& c, Parts& p) {
  ModelFile& m = p.m;
  check_format(c, p.top, m);
  check_run(c, p.top, m);
  check_columns(c, p, m);
  check_covariates(c, p.top, p, m);
  check_nodes(c, p, m);
  check_pruning(c, p, m);
  check_cross_validation(c, p.top, m);
  check_search(c, p.top, m);
  return std::move(m);
}

// The file's bytes in chunks, refused past the size bound; an input iterator for the parser.
struct ChunkSource {
  // Neither the file nor the check belongs to this struct; both have to outlive the parse.
  std::FILE* f = nullptr;
  const Check* check = nullptr;
  std::vector<char> buf = std::vector<char>(std::size_t{1} << 16);
  // The bytes from pos up to len have been read from the file but not yet handed out.
  std::size_t pos = 0, len = 0;
  long long total = 0;
  bool done = false;

  // Refills the buffer once it is used up, so this has to be called before each byte is read: it
  // is what makes buf[pos] valid.
  bool at_end() {
    if (pos < len) return false;
    if (done) return true;
    len = std::fread(buf.data(), 1, buf.size(), f);
    pos = 0;
    total += static_cast<long long>(len);
    // Tested as soon as a chunk is read, before any of its bytes reach the parser. A file of
    // exactly the limit passes.
    if (total > kMaxModelFileBytes)
      check->fail("byte " + std::to_string(kMaxModelFileBytes + 1),
                  "larger than the " + std::to_string(kMaxModelFileBytes >> 20) + " MiB a run writes; not a model file");
    // fread returns less than asked only at the end of the file or on an error, and ferror tells
    // the two apart.
    if (len < buf.size()) {
      if (std::ferror(f)) {
        // Copied first, as building the message could change errno.
        const int err = errno;
        throw ModelFileError{"cannot read model file \"" + check->name + "\": " + (err ? std::strerror(err) : "read error")};
      }
      // A last, partly filled chunk is still handed out; the end is reported on the call after it.
      // When the file fills its chunks exactly, the next read returns 0 bytes and ends it.
      done = true;
    }
    return len == 0;
  }
};

class ChunkIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Without a source the iterator counts as ended, which makes it the end marker of the range.
  ChunkIterator() = default;
  explicit ChunkIterator(ChunkSource* s) : s_(s) {}
  // Valid only after a comparison with the end has found a byte, since that comparison does the
  // reading.
  reference operator*() const { return s_->buf[s_->pos]; }
  ChunkIterator& operator++() {
    // The position lives in the source, so copies advance together and the bytes can be passed
    // over once only.
    s_->pos++;
    return *this;
  }
  // Answers just whether both have ended or both have not. That is enough for comparing with the
  // end marker, not for telling two positions apart.
  bool operator==(const ChunkIterator& o) const { return ended() == o.ended(); }
  bool operator!=(const ChunkIterator& o) const { return !(*this == o); }

 private:
  ChunkSource* s_ = nullptr;
  bool ended() const { return s_ == nullptr || s_->at_end(); }
};

template <class Run>
ModelFile parse_with(const std::string& name, Run&& run_parse) {
  Check c{name};
  Parts p;
  Sax sax(c, p);
  // The library's exceptions become the reader's own error type. A ModelFileError thrown by a
  // taker passes through unchanged, with its field name.
  try {
    run_parse(sax);
  } catch (const nlohmann::json::exception& e) {
    throw ModelFileError{name + ": not a model file: " + e.what()};
  }
  // Runs only after the whole document has been read, which is why its sections may come in any
  // order.
  return check_whole(c, p);
}

}  // namespace

ModelFile parse_model_file(const std::string& text, const std::string& name) {
  ModelFile m = parse_with(name, [&](Sax& sax) {
    // The text is already in memory, so its size is compared once, before parsing; the file reader
    // counts while it reads.
    if (static_cast<long long>(text.size()) > kMaxModelFileBytes)
      throw ModelFileError{name + ": larger than the " + std::to_string(kMaxModelFileBytes >> 20) + " MiB a run writes; not a model file"};
    // The result is not looked at: the handlers return true, and errors leave as exceptions.
    Json::sax_parse(text.begin(), text.end(), &sax);
  });
  m.file = name;
  return m;
}

ModelFile read_model_file(const std::string& path) {
  std::error_code ec;
  // On some systems a directory opens like a file and fails only when read, so it is refused here
  // with a clear message. With ec the test does not throw; if it cannot tell, fopen reports the
  // trouble.
  if (std::filesystem::is_directory(path, ec)) throw ModelFileError{"cannot read model file \"" + path + "\": it is a directory"};
  // Closes the file on every way out, including a refusal thrown in the middle of the parse.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    const int err = errno;
    throw ModelFileError{"cannot open model file \"" + path + "\": " + (err ? std::strerror(err) : "open failed")};
  }
  ChunkSource source;
  source.f = f.get();
  Check c{path};
  // c and f are locals of this function and so live longer than the parse that uses source.
  source.check = &c;
  ModelFile m = parse_with(path, [&](Sax& sax) { Json::sax_parse(ChunkIterator(&source), ChunkIterator(), &sax); });
  m.file = path;
  return m;
}

// Works out what take_node left undone for nodes with more than 16 kept outcomes. Those already
// known are at least 1 and are skipped, so a second call changes nothing. The cost doubles with
// each further outcome, and a normaliser that is not finite throws.
void complete_normalisers(ModelFile& m) {
  for (std::size_t t = 0; t < m.nodes.size(); t++) {
    ModelNode& node = m.nodes[t];
    if (node.norm == 0 && node.m > 0) fill_normaliser(node, m.n_out, m.file, t);
  }
}
