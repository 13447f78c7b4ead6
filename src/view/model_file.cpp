// The model file is parsed with a callback that turns every node object into a ModelNode as
// soon as it is complete and drops it from the document, so the memory held is the viewer's
// own structs, not a document of the whole tree.
#include "view/model_file.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "view/bounded_read.h"
#include "view/html_text.h"

using json = nlohmann::json;

namespace {

[[noreturn]] void bad(const std::string& file, const std::string& where, const std::string& what) {
  throw ViewError{file + ": " + where + ": " + what};
}

// Looks up a required field and returns a reference into `o`, so `o` must outlive the result. A
// field that holds null counts as present: callers that allow null test for it themselves.
const json& field(const std::string& file, const json& o, const std::string& where, const char* key) {
  if (!o.is_object()) bad(file, where, "an object is expected");
  auto it = o.find(key);
  if (it == o.end()) bad(file, where, std::string("the field \"") + key + "\" is missing");
  return *it;
}

// Reads an integer and checks it against lo..hi, both included. A number written with a fraction,
// such as 3.0, is refused. Callers choose bounds that fit the type they cast the result to.
long long integer(const std::string& file, const json& v, const std::string& where, long long lo, long long hi) {
  if (!v.is_number_integer()) bad(file, where, "an integer is expected");
  long long x;
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    // The library keeps non-negative integers as unsigned, so a value above the largest long long
    // is possible and has to be refused before the cast changes it.
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) bad(file, where, "the integer is too large");
    x = static_cast<long long>(u);
  } else {
    x = v.get<long long>();
  }
  if (x < lo || x > hi) bad(file, where, std::to_string(x) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return x;
}

// A number, or null read as NaN when `null_ok`.
double real(const std::string& file, const json& v, const std::string& where, bool null_ok) {
  if (v.is_null() && null_ok) return std::nan("");
  if (!v.is_number()) bad(file, where, null_ok ? "a number or null is expected" : "a number is expected");
  return v.get<double>();
}

// The entries are cast to int after the range check, so `hi` must not exceed the int range. The
// calls here pass 0 to 2^30.
std::vector<int> int_list(const std::string& file, const json& v, const std::string& where, long long lo, long long hi) {
  if (!v.is_array()) bad(file, where, "an array is expected");
  std::vector<int> out;
  for (std::size_t i = 0; i < v.size(); i++)
    out.push_back(static_cast<int>(integer(file, v[i], where + "[" + std::to_string(i) + "]", lo, hi)));
  return out;
}

// `size` < 0: any length (checked by the caller).
std::vector<double> real_list(const std::string& file, const json& v, const std::string& where, long long size) {
  if (!v.is_array() || (size >= 0 && v.size() != static_cast<std::size_t>(size)))
    bad(file, where, "an array of " + std::to_string(size) + " numbers is expected");
  std::vector<double> out;
  for (std::size_t i = 0; i < v.size(); i++) out.push_back(real(file, v[i], where + "[" + std::to_string(i) + "]", true));
  return out;
}

// Converts one node object. `index` is the number of nodes read so far, and the object's own
// "node" field must equal it, so a node's position in Model::nodes is also its number. What needs
// the rest of the document is left to parse_model and check_model_matches.
ModelNode read_node(const std::string& file, const json& o, std::size_t index) {
  const std::string where = "nodes[" + std::to_string(index) + "]";
  auto at = [&](const char* key) -> const json& { return field(file, o, where, key); };
  auto sub = [&](const char* key) { return where + "." + key; };
  ModelNode n;
  if (integer(file, at("node"), sub("node"), 0, std::numeric_limits<int>::max()) != static_cast<long long>(index))
    bad(file, sub("node"), "node " + std::to_string(index) + " is expected here (nodes are listed in order)");
  n.cases = integer(file, at("cases"), sub("cases"), 0, std::numeric_limits<long long>::max());
  n.deviance = real(file, at("deviance"), sub("deviance"), true);
  const json& left = at("left");
  // Null leaves `left` at 0, the mark of a terminal node. The value starts at 1 because node 0,
  // the root, is nobody's daughter, and it stops one short of the int maximum so that left + 1,
  // the right daughter, still fits. Whether such a node exists is not tested here:
  // check_model_matches compares `left` with the report.
  if (!left.is_null()) n.left = static_cast<int>(integer(file, left, sub("left"), 1, std::numeric_limits<int>::max() - 1));
  const json& split = at("split");
  if (!split.is_null()) {
    const std::string sw = sub("split");
    // Set apart from `left`. check_model_matches later insists that a node has a split exactly
    // when it has daughters.
    n.has_split = true;
    const json& kind = field(file, split, sw, "kind");
    if (kind != "ordered" && kind != "nominal") bad(file, sw + ".kind", "\"ordered\" or \"nominal\" is expected");
    n.split.nominal = kind == "nominal";
    const json& companion = field(file, split, sw, "companion");
    if (!companion.is_boolean()) bad(file, sw + ".companion", "true or false is expected");
    n.split.companion = companion.get<bool>();
    // Just the fields of the node's own kind are required: a nominal split needs no "cut" and an
    // ordered one needs no category lists. The members that do not apply keep their defaults.
    if (n.split.nominal) {
      n.split.left_categories = int_list(file, field(file, split, sw, "left_categories"), sw + ".left_categories", 0, 1 << 30);
      n.split.right_categories = int_list(file, field(file, split, sw, "right_categories"), sw + ".right_categories", 0, 1 << 30);
    } else {
      n.split.cut = real(file, field(file, split, sw, "cut"), sw + ".cut", false);
    }
    const json& goes = field(file, split, sw, "missing_goes");
    // Null passes both comparisons and leaves `missing_goes` at 0, so condition() adds "or
    // missing" to neither side.
    if (goes == "left") n.split.missing_goes = -1;
    else if (goes == "right") n.split.missing_goes = 1;
    else if (!goes.is_null()) bad(file, sw + ".missing_goes", "\"left\", \"right\" or null is expected");
  }
  // The length is left open because the node may be read before "run", which holds the number of
  // outcomes. parse_model compares it once the document is complete.
  n.rates = real_list(file, at("rates"), sub("rates"), -1);
  const json& fit = at("fit");
  if (!fit.is_null()) {
    const json& a = field(file, fit, sub("fit"), "association");
    // A null "fit" and a "fit" whose association is null both end with `has_association` false.
    // When the flag is set, the value is a number and not NaN from a null.
    n.has_association = !a.is_null();
    if (n.has_association) n.association = real(file, a, sub("fit.association"), false);
  }
  return n;
}

}  // namespace

bool Model::any_name() const {
  for (const auto& s : column_names)
    if (!s.empty()) return true;
  return false;
}

// Builds the model in two stages. While the text is parsed, the callback fills `nodes`; afterwards
// the remaining document gives the format, outcomes, columns, thresholds and cross-validation
// results, and the checks that need several of these together are made. The order matters below,
// since the number of outcomes and of thresholds bounds what is read later.
Model parse_model(const std::string& text, const std::string& file) {
  check_json_text(text, file);
  Model m;
  m.file = file;
  std::string top_key;
  json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json& parsed) {
    // Keys at depth 1 belong to the top-level object, so `top_key` names the section being parsed.
    if (event == json::parse_event_t::key && depth == 1) top_key = parsed.get<std::string>();
    // An object that ends at depth 2 is a direct entry of its section. Objects inside a node, such
    // as its split, end deeper and stay in place until the node itself is complete, so read_node
    // sees them.
    if (event == json::parse_event_t::object_end && depth == 2 && top_key == "nodes") {
      m.nodes.push_back(read_node(file, parsed, m.nodes.size()));
      // False tells the parser to discard the object just read. `doc` therefore holds no node
      // objects afterwards, and the nodes must be taken from `m.nodes`.
      return false;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, keep);
  } catch (const json::exception& e) {
    std::string what = e.what();
    // The library's own prefix ("[json.exception.parse_error.101] ") says nothing to a user.
    if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    throw ViewError{file + ": not a model file: " + shorten(what, 160)};
  }
  if (!doc.is_object()) bad(file, "the top level", "an object is expected");
  const json& format = field(file, doc, "the top level", "format");
  if (field(file, format, "format", "name") != "nalvo-model") bad(file, "format.name", "\"nalvo-model\" is expected");
  const long long version = integer(file, field(file, format, "format", "version"), "format.version", 1, 1 << 30);
  if (version != 1)
    bad(file, "format.version", "version " + std::to_string(version) + " is newer than this viewer reads (1)");
  const json& run = field(file, doc, "the top level", "run");
  // The upper bound limits the size of `outcome_column`, which is allocated from this number
  // before the columns are read.
  const int q = static_cast<int>(integer(file, field(file, run, "run", "n_out"), "run.n_out", 0, 4096));
  m.n_out = q;
  const json& codes = field(file, run, "run", "column_codes");
  if (!codes.is_array()) bad(file, "run.column_codes", "an array is expected");
  // The length of this list gives the number of data-file columns. The codes themselves are not
  // used.
  const std::size_t n_columns = codes.size();
  m.column_names.assign(n_columns, "");
  m.column_outcome.assign(n_columns, -1);
  // Columns are numbered from 1, so 0 can mark an outcome whose column has not been met yet. Both
  // checks below rely on that.
  m.outcome_column.assign(static_cast<std::size_t>(q), 0);
  const json& columns = field(file, doc, "the top level", "columns");
  if (!columns.is_array() || columns.size() != n_columns)
    bad(file, "columns", "one entry per data-file column (" + std::to_string(n_columns) + ") is expected");
  for (std::size_t i = 0; i < n_columns; i++) {
    const std::string where = "columns[" + std::to_string(i) + "]";
    const json& c = columns[i];
    // Entry i must describe column i + 1, so the vectors can be indexed by column number less one
    // without a search.
    if (integer(file, field(file, c, where, "column"), where + ".column", 1, 1 << 30) != static_cast<long long>(i + 1))
      bad(file, where + ".column", "column " + std::to_string(i + 1) + " is expected here");
    const json& name = field(file, c, where, "name");
    if (name.is_string()) m.column_names[i] = name.get<std::string>();
    else if (!name.is_null()) bad(file, where + ".name", "a string or null is expected");
    if (field(file, c, where, "role") == "outcome") {
      // Outcomes run from 0 to q - 1. With q = 0 that range is empty, and a column with the role
      // "outcome" is refused.
      const int j = static_cast<int>(integer(file, field(file, c, where, "outcome"), where + ".outcome", 0, q - 1));
      // This refuses a second column for an outcome, and the loop after the columns refuses an
      // outcome without one. Together they make `outcome_column` and `column_outcome` inverses of
      // each other.
      if (m.outcome_column[j] != 0) bad(file, where + ".outcome", "outcome " + std::to_string(j) + " has two columns");
      m.outcome_column[j] = static_cast<int>(i + 1);
      m.column_outcome[i] = j;
    }
  }
  for (int j = 0; j < q; j++)
    if (m.outcome_column[j] == 0) bad(file, "columns", "no column holds outcome " + std::to_string(j));
  // The callback would also take objects out of a "nodes" section that is itself an object, so the
  // section's kind is checked here. `m.nodes` tells whether nodes were found, since the array in
  // `doc` has been emptied.
  if (doc.contains("nodes") && !doc["nodes"].is_array()) bad(file, "nodes", "an array is expected");
  if (m.nodes.empty()) bad(file, "nodes", "the model file lists no node");
  // The check that read_node left open: code that reads a rate for outcome j can then rely on q
  // entries in each node.
  for (std::size_t t = 0; t < m.nodes.size(); t++)
    if (m.nodes[t].rates.size() != static_cast<std::size_t>(q))
      bad(file, "nodes[" + std::to_string(t) + "].rates", "one rate per outcome (" + std::to_string(q) + ") is expected");

  const json& pruning = field(file, doc, "the top level", "pruning");
  if (!pruning.is_array() || pruning.empty()) bad(file, "pruning", "an array of one entry per threshold is expected");
  for (std::size_t k = 0; k < pruning.size(); k++) {
    const std::string where = "pruning[" + std::to_string(k) + "]";
    m.terminal_count.push_back(static_cast<int>(
        integer(file, field(file, pruning[k], where, "terminal_count"), where + ".terminal_count", 1, m.nodes.size())));
  }
  const json& cv = field(file, doc, "the top level", "cross_validation");
  const json& rows = field(file, cv, "cross_validation", "rows");
  if (!rows.is_array()) bad(file, "cross_validation.rows", "an array is expected");
  // Only the number of rows is kept, and check_model_matches compares it with the report's rows.
  // With 0 rows nothing more is read: `se` stays empty and both choices stay 0.
  m.repetitions = static_cast<int>(rows.size());
  if (m.repetitions > 0) {
    // One entry per threshold. A null entry is accepted and becomes NaN, so users of `se` must
    // expect it.
    m.se = real_list(file, field(file, cv, "cross_validation", "se"), "cross_validation.se",
                     static_cast<long long>(pruning.size()));
    const long long n_alp = static_cast<long long>(pruning.size());
    // The same steps for both choices, with `out` pointing at the member to fill. Thresholds count
    // from 1, so null can leave the default 0 to mean that there is no choice.
    for (auto [key, out] : {std::pair{"best_min", &m.best_min}, std::pair{"best_1se", &m.best_1se}}) {
      const json& v = field(file, cv, "cross_validation", key);
      if (!v.is_null()) *out = static_cast<int>(integer(file, v, std::string("cross_validation.") + key, 1, n_alp));
    }
  }
  return m;
}

Model read_model(const std::string& path) { return parse_model(read_json_file(path, "model file"), path); }

namespace {

// The report prints the float with "%f": the two agree to the report's six decimals and to
// the float's own precision (a relative 2^-23), whichever is coarser.
bool same_deviance(double model, double report) {
  // The model file writes null, read as NaN, where the report may print another non-finite value,
  // so two non-finite values agree whichever they are. One finite and one not do not.
  if (!std::isfinite(model) || !std::isfinite(report)) return !std::isfinite(model) && !std::isfinite(report);
  // At a deviance of 1000 the allowed difference is 0.000001 + 0.00012 = 0.000121, mostly the
  // float's precision. Near 0 the fixed part decides.
  return std::fabs(model - report) <= 1e-6 + std::fabs(report) * 1.2e-7;
}

}  // namespace

// Stops at the first difference and throws a message with both values. Sizes are compared before
// the loops that index both files with one counter, so a shorter list is refused and not read past
// its end. Once this returns, a node number from the report is valid for the model too.
void check_model_matches(const Model& m, const Report& r) {
  const std::string pair = m.file + " does not belong to " + r.file + ": ";
  auto refuse = [&](const std::string& what) { throw ViewError{pair + what}; };
  if (m.nodes.size() != r.nodes.size())
    refuse("the tree has " + std::to_string(r.nodes.size()) + " nodes in the report and " +
           std::to_string(m.nodes.size()) + " in the model file");
  for (std::size_t t = 0; t < r.nodes.size(); t++) {
    const TreeRow& a = r.nodes[t];
    const ModelNode& b = m.nodes[t];
    const std::string node = "node " + std::to_string(t) + " ";
    if (a.cases != b.cases)
      refuse(node + "has " + std::to_string(a.cases) + " cases in the report and " + std::to_string(b.cases) +
             " in the model file");
    // The second half ties the split to the daughters, so a node that is split in the report also
    // has its ModelSplit filled in.
    if (a.left != b.left || (b.left != 0) != b.has_split)
      refuse(node + "has other daughters in the report than in the model file");
    if (!same_deviance(b.deviance, a.deviance))
      refuse(node + "has deviance " + fixed(a.deviance, 6) + " in the report and " + fixed(b.deviance, 6) +
             " in the model file");
  }
  if (m.terminal_count.size() != r.thresholds.size())
    refuse("the report lists " + std::to_string(r.thresholds.size()) + " thresholds and the model file " +
           std::to_string(m.terminal_count.size()));
  // `leaves` is indexed by the threshold number, while `terminal_count` starts at threshold 1: k =
  // 0 compares terminal_count[0] with leaves[1].
  for (std::size_t k = 0; k < r.thresholds.size(); k++)
    if (m.terminal_count[k] != r.leaves[k + 1])
      refuse("the subtree at threshold " + std::to_string(k + 1) + " has " + std::to_string(r.leaves[k + 1]) +
             " terminal nodes in the report and " + std::to_string(m.terminal_count[k]) + " in the model file");
  if (static_cast<std::size_t>(m.repetitions) != r.cv.size())
    refuse("the report has " + std::to_string(r.cv.size()) + " cross-validation rows and the model file " +
           std::to_string(m.repetitions));
}
