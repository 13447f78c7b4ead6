// The model file infor.json: valid against docs/model-file.schema.json on runs with missing data
// and companions, nominal covariates, dropped outcomes, no repetition and a root-only tree; its
// figures agree with the report "infor" to the report's own digits; its subtrees follow from
// its cut lists; the same bytes at every thread count; a stale file never survives a new
// report; a file that cannot be written ends the run with one line and leaves the report.
// In-process: the refitted nodes are growing's fits to the bit, cuts read back to the split
// values, and the per-case standard error and the one-standard-error rule on known figures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/json_schema.h"
#include "model/count_record.h"
#include "prune/cross_validation.h"
#include "modelfile/model_write.h"
#include "run/tool_run.h"
#include "tree/grow.h"
#include "tree/tree_fixtures.h"

namespace {

using nlohmann::json;

// The macro has to be a string literal, since it is joined to the rest of the path at compile
// time. The schema is found from the test data directory, not from the directory a test runs in.
const std::string kSchemaPath = NALVO_TEST_DATA "/../../docs/model-file.schema.json";

json load_json(const std::string& path) { return json::parse(tool_run::slurp(path)); }

// A newline at the end of the text adds no empty last line, but a blank line inside it is kept as
// an empty string. parse_report depends on that, because the blank line ends the tree section.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// Two separators in a row give an empty field, while a separator at the very end gives none, so
// "a\tb\t" has two fields. The field count and row.back() in check_model_file rest on this.
std::vector<std::string> fields_of(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, sep);) out.push_back(f);
  return out;
}

// A string of blanks and tabs only has no first position, so it comes back empty before b is used.
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  const auto b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The float a number of the file stands for: written with nine digits, it reads back exactly.
float as_float(const json& v) { return static_cast<float>(v.get<double>()); }

// A data set whose right-hand side drops outcomes: beyond x = 0.6 outcome 0 is always 0 and
// outcome 1 always 1, beyond x = 0.85 every outcome is constant.
std::string dropped_outcome_data(int n) {
  // The standard fixes the sequence of mt19937 for a given seed, and dividing by 2^32 gives values
  // in [0, 1). The distributions of <random> may differ between libraries, so going through them
  // could change the data and with it the tree.
  std::mt19937 gen(5);
  auto u = [&] { return static_cast<double>(gen()) / 4294967296.0; };
  std::ostringstream out;
  // The header gives the cases, two non-outcome columns and three outcomes. The second line has
  // one code per column in the order the loop prints them: -1 for y0, y1 and y2, 1 for x, and 3
  // for k, which takes the values 0 to 2.
  out << n << " 2 3\n-1 1 -1 3 -1\n";
  for (int i = 0; i < n; i++) {
    const double x = u();
    const int k = static_cast<int>(gen() % 3);
    int y0, y1, y2;
    if (x > 0.85) {
      y0 = 0, y1 = 1, y2 = 0;
    } else if (x > 0.6) {
      y0 = 0, y1 = 1, y2 = u() < 0.5;
    } else {
      // Outcome 0 depends on k and outcome 1 on outcome 0, so y0 has to be drawn first. The
      // branches use up different numbers of draws, so one added or removed changes the cases that
      // follow as well.
      y0 = u() < (k == 1 ? 0.7 : 0.3);
      y1 = u() < (y0 ? 0.6 : 0.3);
      y2 = u() < 0.4;
    }
    out << y0 << ' ' << fmt("%.4f", x) << ' ' << y1 << ' ' << k << ' ' << y2 << '\n';
  }
  return out.str();
}

// The report's three sections.
struct Report {
  std::vector<std::vector<std::string>> tree;  // per node: the tab-separated fields
  std::vector<std::string> listing;            // "1th ...", ...
  std::vector<std::string> rows;
};

// Splits the report by position and shape: two heading lines skipped, the tree up to the blank
// line, then listing lines for as long as they hold both "th " and ": ", and whatever is left as
// rows. The number rows hold neither mark, so the first of them ends the listing. A text that is
// too short gives empty sections.
Report parse_report(const std::string& text) {
  Report r;
  const std::vector<std::string> lines = lines_of(text);
  std::size_t i = 2;
  for (; i < lines.size() && !lines[i].empty(); i++) r.tree.push_back(fields_of(lines[i], '\t'));
  for (i++; i < lines.size() && lines[i].find("th ") != std::string::npos && lines[i].find(": ") != std::string::npos; i++)
    r.listing.push_back(lines[i]);
  for (; i < lines.size(); i++) r.rows.push_back(lines[i]);
  return r;
}

// Every check of the file against the schema, its own invariants and the report.
// The number of columns the header of a data file declares: the outcomes and the others.
std::size_t header_columns_of(const std::string& data_path) {
  // Read from the data file itself, so that the column count of the model file is compared with
  // something the writer did not produce. A header "1500 2 3" gives 5; an empty file gives 0
  // because the counts start at 0.
  std::istringstream in(tool_run::slurp(data_path));
  long n_obs = 0, n_meas = 0, q = 0;
  in >> n_obs >> n_meas >> q;
  return static_cast<std::size_t>(n_meas + q);
}

// Returns void because the ASSERT macros leave the function with a plain return. A failed one ends
// these checks only, and the calling test goes on after the call.
void check_model_file(const json& m, const std::string& report_text, const std::string& what,
                      std::size_t data_columns) {
  SCOPED_TRACE(what);
  json_schema::Validator validator(load_json(kSchemaPath));
  for (const std::string& e : validator.errors(m)) ADD_FAILURE() << "schema: " << e;

  const Report rep = parse_report(report_text);
  const json& run = m["run"];
  const int q = run["n_out"].get<int>();
  const json& nodes = m["nodes"];
  const json& covs = m["covariates"];
  // Fatal, unlike the checks around them, because the loops below use node and covariate numbers
  // as indices into the report's lines and into covs.
  ASSERT_EQ(nodes.size(), rep.tree.size());
  ASSERT_EQ(covs.size(), run["n_meas"].get<std::size_t>());
  EXPECT_EQ(m["columns"].size(), run["column_codes"].size());
  // One entry per column of the data file: the outcomes and the non-outcome columns.
  EXPECT_EQ(m["columns"].size(), data_columns);

  for (const json& c : covs) {
    const int e = c["covariate"].get<int>();
    if (c["companion"].get<bool>()) {
      // A covariate and its companion are the same column with missing entries placed at opposite
      // ends. With values from 0 to 9 the original takes them as -1 and the companion as 10, so a
      // cut between the values sends them left in the one and right in the other.
      const json& of = covs[c["companion_of"].get<std::size_t>()];
      EXPECT_EQ(of["column"], c["column"]) << e;
      EXPECT_EQ(as_float(c["missing_value"]), as_float(of["max"]) + 1.0f) << e;
      EXPECT_EQ(as_float(of["missing_value"]), as_float(of["min"]) - 1.0f) << e;
    }
    // Missing entries of a nominal covariate form a category of their own, numbered last: with 5
    // categories, 0 to 4, it is 4.
    if (!c["missing_category"].is_null()) {
      EXPECT_EQ(c["missing_category"].get<int>(), c["categories"].get<int>() - 1);
    }
  }

  for (std::size_t t = 0; t < nodes.size(); t++) {
    SCOPED_TRACE("node " + std::to_string(t));
    const json& nd = nodes[t];
    const std::vector<std::string>& row = rep.tree[t];
    // Six tab-separated fields in the ordered form, seven in the nominal one ("{...}" apart).
    ASSERT_TRUE(row.size() == 6u || row.size() == 7u) << row.size();
    EXPECT_EQ(nd["node"].get<std::size_t>(), t);
    EXPECT_EQ(std::to_string(nd["cases"].get<int>()), trim(row[1]));
    // Node 0 is the root and nobody's daughter, so the report can use 0 for "no daughter" where
    // the model file has null. The right daughter directly follows the left one, which is why left
    // + 1 is enough here and below.
    const int left = nd["left"].is_null() ? 0 : nd["left"].get<int>();
    EXPECT_EQ(std::to_string(left), trim(row[2]));
    EXPECT_EQ(std::to_string(left ? left + 1 : 0), trim(row[3]));
    // The deviance to the report's six decimals.
    EXPECT_EQ(fmt("%f", as_float(nd["deviance"])), trim(row.back()));
    if (t == 0) {
      EXPECT_TRUE(nd["parent"].is_null());
      EXPECT_EQ(nd["depth"].get<int>(), 0);
    } else {
      // The link is checked from both ends: the node names its parent, and that parent must name
      // the node as one of its two daughters.
      const json& p = nodes[nd["parent"].get<std::size_t>()];
      EXPECT_EQ(nd["depth"].get<int>(), p["depth"].get<int>() + 1);
      EXPECT_TRUE(p["left"].get<std::size_t>() == t || p["right"].get<std::size_t>() == t);
    }
    const json& ones = nd["counts"]["ones"];
    ASSERT_EQ(ones.size(), static_cast<std::size_t>(q));
    const long n = nd["cases"].get<long>();
    for (int j = 0; j < q; j++) {
      const long s = ones[j].get<long>();
      // An outcome stays in the fit only if it varies within the node. Among 100 cases, 1 to 99
      // ones keep it, while 0 or 100 drop it.
      EXPECT_EQ(nd["fit"]["kept"][j].get<bool>(), s > 0 && s < n) << j;
      EXPECT_EQ(as_float(nd["rates"][j]), static_cast<float>(s) / static_cast<float>(n)) << j;
      const float p = as_float(nd["probabilities"][j]);
      EXPECT_TRUE(p >= 0 && p <= 1) << j;
      // A dropped outcome has no parameter to be estimated, so its probability is simply its rate,
      // which is 0 or 1, and its main effect is null.
      if (!nd["fit"]["kept"][j].get<bool>()) {
        EXPECT_EQ(p, as_float(nd["rates"][j])) << j;
        EXPECT_TRUE(nd["fit"]["main_effects"][j].is_null()) << j;
      }
    }

    const json& split = nd["split"];
    if (left == 0) {
      EXPECT_TRUE(split.is_null());
      EXPECT_TRUE(nd["right"].is_null());
      continue;
    }
    // Daughters add up to their parent.
    const json& L = nodes[static_cast<std::size_t>(left)];
    const json& R = nodes[static_cast<std::size_t>(left + 1)];
    // Counts are whole numbers, so these sums must match exactly: daughters of 120 and 180 cases
    // need a parent of 300. Rates could not be added up like this.
    EXPECT_EQ(L["cases"].get<long>() + R["cases"].get<long>(), n);
    EXPECT_EQ(L["counts"]["pairs"].get<long>() + R["counts"]["pairs"].get<long>(), nd["counts"]["pairs"].get<long>());
    for (int j = 0; j < q; j++)
      EXPECT_EQ(L["counts"]["ones"][j].get<long>() + R["counts"]["ones"][j].get<long>(), ones[j].get<long>()) << j;

    const json& cov = covs[split["covariate"].get<std::size_t>()];
    EXPECT_EQ(split["column"], cov["column"]);
    EXPECT_EQ(split["companion"], cov["companion"]);
    // The report's "var # value" field: one blank between them in the ordered form.
    const std::string var_value = trim(row[4]);
    // The report names the column, not the covariate number, and a companion shares its column
    // with the original. With position 0, rfind matches at the start only. Column 1 would also
    // pass for a field starting with 12, but the full comparisons below rule that out.
    const std::string var = std::to_string(split["column"].get<int>());
    ASSERT_EQ(var_value.rfind(var, 0), 0u) << var_value;
    const json& mv = cov["missing_value"];
    if (split["kind"] == "ordered") {
      const float cut = as_float(split["cut"]);
      EXPECT_EQ(var + " " + fmt("%f", cut), var_value);
      EXPECT_TRUE(split["left_categories"].is_null());
      if (!mv.is_null()) {
        EXPECT_EQ(split["missing_goes"], as_float(mv) <= cut ? "left" : "right");
      }
    } else {
      EXPECT_TRUE(split["cut"].is_null());
      // In the nominal form field 4 holds the column alone and field 5 the right-hand categories,
      // such as "{1,3}" without blanks, in the order in which the file lists them.
      std::string right;
      for (const json& k : split["right_categories"]) right += (right.empty() ? "" : ",") + std::to_string(k.get<int>());
      EXPECT_EQ(var, var_value);
      ASSERT_EQ(row.size(), 7u);
      EXPECT_EQ(row[5], "{" + right + "}");
      // Left and right categories partition the covariate's categories.
      std::vector<int> all;
      for (const json& k : split["left_categories"]) all.push_back(k.get<int>());
      for (const json& k : split["right_categories"]) all.push_back(k.get<int>());
      // After sorting, position k must hold category k, which finds gaps, repeats and numbers out
      // of range in one pass. Left {0,2} and right {1,3} give 0,1,2,3; with right {1,1} the result
      // is 0,1,1,2, which fails at position 2.
      std::sort(all.begin(), all.end());
      ASSERT_EQ(all.size(), cov["categories"].get<std::size_t>());
      for (std::size_t k = 0; k < all.size(); k++) EXPECT_EQ(all[k], static_cast<int>(k));
      if (!mv.is_null()) {
        bool left_has = false;
        // For a nominal covariate the missing value is a category number, so its side is found by
        // membership and not by comparing sizes.
        for (const json& k : split["left_categories"]) left_has = left_has || k.get<int>() == mv.get<int>();
        EXPECT_EQ(split["missing_goes"], left_has ? "left" : "right");
      }
    }
  }

  // Pruning: the listing's lines, and the subtrees derived here from the cut lists alone.
  const json& pruning = m["pruning"];
  ASSERT_EQ(pruning.size(), rep.listing.size());
  // Kept across the thresholds and not reset: each cut list names only the nodes newly cut at its
  // threshold, and the subtree follows from all the lists up to there.
  std::vector<bool> cut(nodes.size(), false);
  for (std::size_t k = 0; k < pruning.size(); k++) {
    const json& p = pruning[k];
    std::string line = std::to_string(k + 1) + "th " + fmt("%f", as_float(p["alpha"])) + ": ";
    for (const json& c : p["cut"]) {
      line += std::to_string(c.get<int>()) + " ";
      cut[c.get<std::size_t>()] = true;
    }
    EXPECT_EQ(line, rep.listing[k]);
    std::vector<int> terminals;
    for (std::size_t t = 0; t < nodes.size(); t++) {
      bool removed = false;
      // Climbs from t to the root and stops at the first ancestor that is cut. The cut flag of t
      // itself is left out here, since a cut node stays as a terminal node: cutting node 1 with
      // daughters 3 and 4 removes 3 and 4 and makes 1 terminal. The test for 0 comes before the
      // parent is read because the root's parent is null.
      for (std::size_t u = t; u != 0 && !removed;) {
        u = nodes[u]["parent"].get<std::size_t>();
        removed = cut[u];
      }
      if (!removed && (cut[t] || nodes[t]["left"].is_null())) terminals.push_back(static_cast<int>(t));
    }
    EXPECT_EQ(p["terminal_nodes"].get<std::vector<int>>(), terminals) << k;
    EXPECT_EQ(p["terminal_count"].get<std::size_t>(), terminals.size()) << k;
  }

  // Cross-validation: the rows to the report's two decimals, then the summaries.
  const json& cv = m["cross_validation"];
  const json& rows = cv["rows"];
  ASSERT_EQ(rows.size(), rep.rows.size());
  const int reps = run["repetitions"].get<int>();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(reps));
  for (std::size_t r = 0; r < rows.size(); r++) {
    std::string line;
    // Each figure is followed by a blank, the last one too, so the trailing blank is part of what
    // is compared.
    for (const json& v : rows[r]) line += fmt("%8.2f ", as_float(v));
    EXPECT_EQ(line, rep.rows[r]) << r;
  }
  if (reps == 0) {
    // Without a repetition there is nothing to summarise, so these are null and not zero.
    // Returning here also keeps the division by reps below from meeting a zero.
    for (const char* f : {"mean", "sd", "se", "best_min", "best_1se"}) EXPECT_TRUE(cv[f].is_null()) << f;
    EXPECT_TRUE(run["fold_size"].is_null());
    return;
  }
  // Whole-number division: 1000 cases in 3 folds give a fold size of 333.
  EXPECT_EQ(run["fold_size"].get<int>(), run["n_obs"].get<int>() / run["folds"].get<int>());
  std::size_t best = 0;
  for (std::size_t k = 0; k < pruning.size(); k++) {
    double sum = 0;
    for (const json& row : rows) sum += static_cast<double>(as_float(row[k]));
    EXPECT_NEAR(cv["mean"][k].get<double>(), sum / reps, 1e-9 * std::fabs(sum)) << k;
    if (cv["mean"][k].get<double>() < cv["mean"][best].get<double>()) best = k;
    // The spread between repetitions needs at least two of them. The standard error comes from the
    // terms of single cases within a repetition, so it is there even for one.
    EXPECT_EQ(cv["sd"][k].is_null(), reps == 1) << k;
    EXPECT_GT(cv["se"][k].get<double>(), 0.0) << k;
  }
  // The file counts thresholds from 1, as the listing does, while the index here starts at 0.
  EXPECT_EQ(cv["best_min"].get<std::size_t>(), best + 1);
  // The one-standard-error rule, worked out again from the file's own figures: among the
  // thresholds whose mean is within the limit, the one with the fewest terminal nodes. Starting
  // from best means there is always a choice, and the strict comparison keeps the earlier of two
  // equal counts.
  const double limit = cv["mean"][best].get<double>() + cv["se"][best].get<double>();
  std::size_t chosen = best;
  for (std::size_t k = 0; k < pruning.size(); k++)
    if (cv["mean"][k].get<double>() <= limit && pruning[k]["terminal_count"] < pruning[chosen]["terminal_count"]) chosen = k;
  EXPECT_EQ(cv["best_1se"].get<std::size_t>(), chosen + 1);
}

struct Case {
  // More than a label: the first test picks its extra checks by how this text starts ("dropped",
  // "a root-only", "example"). Rewording a title would switch those checks off without a failure.
  const char* what;
  std::string data;  // data file text, or empty for a generated one
  // If not null, the generator makes the data and the data member is ignored.
  const char* gen_args;
  // One answer per line, in the order of the tool's prompts, ending with the number of folds and
  // the number of repetitions.
  std::string answers;
};

std::vector<Case> cases() {
  return {
      {"example data: missing entries, companions, a nominal covariate, two repetitions",
       tool_run::slurp(NALVO_EXAMPLES "/data.txt"), nullptr, tool_run::slurp(NALVO_EXAMPLES "/answers.txt")},
      {"generated: nominal covariates of 7 categories, missing entries, no repetition", "",
       "--cases 3000 --outcomes 3 --continuous 1 --ordinal 1 --nominal 2 --categories 7 --missing-rate 0.05 --depth 3 --seed 9",
       "data.txt\n1\n-9\n4\n0\n"},
      {"dropped outcomes and constant nodes, one repetition", dropped_outcome_data(1500), nullptr, "data.txt\n0\n3\n1\n"},
      {"a root-only tree", dropped_outcome_data(100), nullptr, "data.txt\n0\n2\n3\n"},
  };
}

// Leaves data.txt in dir in both cases, the name the answers give to the tool. The path is quoted
// for the shell.
void prepare(const std::string& dir, const Case& c) {
  if (c.gen_args != nullptr)
    ASSERT_EQ(tool_run::shell("'" NALVO_GEN_EXE "' " + std::string(c.gen_args) + " --out '" + dir + "/' > /dev/null"), 0);
  else
    tool_run::write_file(dir + "/data.txt", c.data);
}

}  // namespace

TEST(ModelFile, ValidAndAgreesWithTheReportOnEveryKindOfRun) {
  for (const Case& c : cases()) {
    const std::string dir = tool_run::make_dir();
    prepare(dir, c);
    const tool_run::Outcome o = tool_run::run_in(dir, c.answers);
    ASSERT_EQ(o.status, 0) << c.what << "\n" << o.err;
    const json m = load_json(dir + "/infor.json");
    check_model_file(m, o.report, c.what, header_columns_of(dir + "/data.txt"));
    EXPECT_FALSE(access((dir + "/infor.json.part").c_str(), F_OK) == 0) << c.what;
    const std::string w = c.what;
    if (w.rfind("dropped", 0) == 0) {
      // These flags show that the data really produce such nodes. Without them a change to the
      // data or to growing could leave the checks for dropped outcomes with nothing to look at,
      // and the test would still pass.
      bool dropped = false, none_kept = false, no_norm = false;
      for (const json& nd : m["nodes"]) {
        int kept = 0;
        for (const json& k : nd["fit"]["kept"]) kept += k.get<bool>();
        dropped = dropped || kept < 3;
        none_kept = none_kept || kept == 0;
        no_norm = no_norm || nd["fit"]["normaliser"].is_null();
        if (kept == 0) {
          EXPECT_TRUE(nd["fit"]["association"].is_null());
        }
      }
      EXPECT_TRUE(dropped && none_kept && no_norm) << "the data should give nodes with dropped outcomes";
    }
    if (w.rfind("a root-only", 0) == 0) {
      EXPECT_EQ(m["nodes"].size(), 1u);
      EXPECT_EQ(m["pruning"].size(), 1u);
    }
    if (w.rfind("example", 0) == 0) {
      EXPECT_FALSE(m["covariates"].back()["companion_of"].is_null());
    }
    tool_run::remove_dir(dir);
  }
}

TEST(ModelFile, SameBytesAtOneTwoAndSevenThreads) {
  const Case c{"threads", "", "--cases 4000 --outcomes 3 --nominal 2 --categories 9 --missing-rate 0.05 --depth 3 --seed 31", "data.txt\n1\n-9\n3\n2\n"};
  const std::string dir = tool_run::make_dir();
  prepare(dir, c);
  // The run with one thread supplies the reference and is the only one checked in full; the later
  // runs need only match it byte for byte. They share one directory and overwrite each other's
  // files, so each result is read before the next run.
  std::string first, first_report, first_out;
  for (const char* threads : {"1", "2", "7"}) {
    tool_run::write_file(dir + "/answers", c.answers);
    const int status = tool_run::shell("cd '" + dir + "' && OMP_NUM_THREADS=" + threads + " '" NALVO_EXE "' < answers > out 2> err");
    ASSERT_EQ(status, 0) << threads;
    const std::string text = tool_run::slurp(dir + "/infor.json");
    if (first.empty()) {
      first = text;
      first_report = tool_run::slurp(dir + "/infor");
      first_out = tool_run::slurp(dir + "/out");
      check_model_file(json::parse(text), first_report, "threads", header_columns_of(dir + "/data.txt"));
      continue;
    }
    EXPECT_EQ(text, first) << threads << " threads";
    EXPECT_EQ(tool_run::slurp(dir + "/infor"), first_report) << threads << " threads";
    EXPECT_EQ(tool_run::slurp(dir + "/out"), first_out) << threads << " threads";
  }
  tool_run::remove_dir(dir);
}

TEST(ModelFile, AStaleFileGoesWhenTheReportIsStartedAndOnlyACompleteRunWritesOne) {
  const std::string dir = tool_run::make_dir();
  tool_run::write_file(dir + "/data.txt", tool_run::slurp(NALVO_EXAMPLES "/data.txt"));
  // Planted before the run, so that finding no file afterwards means it was removed and not merely
  // never written.
  tool_run::write_file(dir + "/infor.json", "{\"stale\": true}\n");
  // One fold: the report's first sections are written, then the first fold tree stops the run.
  const tool_run::Outcome o = tool_run::run_in(dir, "data.txt\n1\n-9\n1\n2\n");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(o.has_report);
  EXPECT_NE(access((dir + "/infor.json").c_str(), F_OK), 0) << "a stale model file beside a new report";
  tool_run::remove_dir(dir);
}

TEST(ModelFile, AFileThatCannotBeWrittenEndsWithOneLineAndKeepsTheReport) {
  const std::string answers = tool_run::slurp(NALVO_EXAMPLES "/answers.txt");
  const std::string data = tool_run::slurp(NALVO_EXAMPLES "/data.txt");
  std::string good_report;
  {
    const std::string dir = tool_run::make_dir();
    tool_run::write_file(dir + "/data.txt", data);
    // The report of an undisturbed run on the same data, against which the report of a run that
    // fails at the model file is compared.
    good_report = tool_run::run_in(dir, answers).report;
    tool_run::remove_dir(dir);
  }
  struct Failure {
    const char* what;
    // The whole of standard error, compared exactly. Null marks the case in which the run has to
    // succeed.
    const char* message;
  } failures[] = {
      {"a directory of that name", "nalvo: cannot write model file \"infor.json\": a directory of that name is in the way\n"},
      {"a file size limit", "nalvo: cannot write model file \"infor.json\": File too large\n"},
      {"a link planted under the temporary name", nullptr},
  };
  for (const Failure& f : failures) {
    const std::string dir = tool_run::make_dir();
    tool_run::write_file(dir + "/data.txt", data);
    const std::string what = f.what;
    if (what == "a directory of that name") {
      ASSERT_EQ(mkdir((dir + "/infor.json").c_str(), 0755), 0);
      // A directory with something in it cannot be removed by a plain remove or rmdir, and the
      // file also shows later that its content was left alone.
      tool_run::write_file(dir + "/infor.json/keep", "x");
    } else if (what == "a link planted under the temporary name") {
      tool_run::write_file(dir + "/victim", "x");
      // The link's target is relative to the link's own directory. Opening the temporary name in
      // the ordinary way would follow it and overwrite victim.
      ASSERT_EQ(symlink("victim", (dir + "/infor.json.part").c_str()), 0);
    }
    tool_run::Outcome o;
    if (what == "a file size limit") {
      // Room for the report but not for the model file; standard output goes to a device.
      tool_run::write_file(dir + "/answers", answers);
      // Going over the file size limit normally raises SIGXFSZ, which kills the process. Ignored
      // signals stay ignored across exec, so here the write fails with EFBIG instead and the tool
      // can print its message.
      o.status = tool_run::shell("cd '" + dir + "' && (trap '' XFSZ; ulimit -f 16; '" NALVO_EXE
                                 "' < answers > /dev/null 2> err)");
      o.err = tool_run::slurp(dir + "/err");
      o.report = tool_run::slurp(dir + "/infor");
    } else {
      o = tool_run::run_in(dir, answers);
    }
    struct stat st {};
    if (f.message == nullptr) {
      EXPECT_EQ(o.status, 0) << f.what << "\n" << o.err;
      EXPECT_EQ(tool_run::slurp(dir + "/victim"), "x") << "written through the planted link";
      // Uses lstat, not stat, because stat follows a link and would report a dangling one as
      // absent.
      EXPECT_NE(lstat((dir + "/infor.json.part").c_str(), &st), 0) << f.what;
      tool_run::remove_dir(dir);
      continue;
    }
    EXPECT_EQ(o.status, 1) << f.what;
    EXPECT_EQ(o.err, f.message) << f.what;
    // A directory is found before the run starts: nothing is written.
    EXPECT_EQ(o.report, what == "a directory of that name" ? "" : good_report) << f.what;
    if (what == "a directory of that name") {
      EXPECT_EQ(tool_run::slurp(dir + "/infor.json/keep"), "x");
    } else {
      EXPECT_NE(stat((dir + "/infor.json").c_str(), &st), 0) << "a partial model file under the final name";
    }
    EXPECT_NE(lstat((dir + "/infor.json.part").c_str(), &st), 0) << f.what << ": the temporary file stays";
    tool_run::remove_dir(dir);
  }
}

TEST(ModelFile, ProgressAndRowsReachTheirFilesAsTheRunGoes) {
  // The answers go through a pipe: the prompt for the folds must be on standard output (a file)
  // while the tool waits for the answer, and once "round k" is there, infor holds k-1 rows.
  const std::string dir = tool_run::make_dir();
  tool_run::write_file(dir + "/data.txt", tool_run::slurp(NALVO_EXAMPLES "/data.txt"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The pipe becomes standard input, and then both original ends are closed. A child still
    // holding the write end would keep its own input open and never see the end of it.
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // With exec the tool takes the place of the shell and keeps its process number, so the SIGKILL
    // below reaches the tool and not just a shell around it.
    const std::string cmd = "exec '" NALVO_EXE "' > out 2> err";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. Using _exit ends the child without running the exit handlers or
    // flushing the buffers it copied from the test program.
    _exit(127);
  }
  close(fds[0]);
  auto write_answers = [&](const std::string& s) { ASSERT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); };
  // Polls the output file up to 3000 times with 10 ms between, so it gives up after about 30
  // seconds, and returns false instead of hanging the test.
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 3000; i++) {
      if (tool_run::slurp(dir + "/out").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // Stops just before the answer for the folds. Standard output to a file is normally buffered in
  // full, so the prompt shows up there only if the tool flushes before it reads.
  write_answers("data.txt\n1\n-9\n");
  EXPECT_TRUE(wait_for("how many folds of cross validation?\n(Hint: enter 2 if you don't want to run too long. Don't go over 5)\n"))
      << "the prompt did not reach the file while the tool waited";
  // With 400 repetitions the run is very likely still going when "round 4" appears, so the rows
  // are seen in an unfinished report.
  write_answers("5\n400\n");
  close(fds[1]);
  EXPECT_TRUE(wait_for("round 4\n"));
  const Report rep = parse_report(tool_run::slurp(dir + "/infor"));
  // At least three and not exactly three, because the tool goes on writing while the report is
  // read.
  EXPECT_GE(rep.rows.size(), 3u);
  kill(pid, SIGKILL);
  int raw = 0;
  // Collects the killed child, so that the process is gone before its directory is removed.
  waitpid(pid, &raw, 0);
  tool_run::remove_dir(dir);
}

namespace {
// A grown large tree of the mixed test data, with its model copy.
struct GrownFixture {
  DataSet ds = mixed_data(2500, 3, 4);
  TreeArrays T;
  FitScratch fs;
  GrownFixture() {
    const int len = cov_len(ds.n_out);
    T = make_tree_arrays(200, len);
    SplitScratch sp = make_split_scratch(len);
    fs = make_fit_scratch(ds.n_out);
    // What growing prints is caught and dropped, to keep it out of the test's own output.
    testing::internal::CaptureStdout();
    grow_large_tree(ds.X, ds.y, ds.n_obs, ds, T, sp, fs);
    testing::internal::GetCapturedStdout();
    // What covariate preparation records, for the writer: no missing entries here.
    ds.cflag = IntVec{-1, -1, -1, 1, 3, 2, 3, 1, 0};  // the reader's spare slot last
    ds.n_columns = 8;
    // Columns 0 to 2 are the outcomes, coded -1 above, so covariates 0 to 4 lie in columns 3 to 7.
    // These fields are set after growing and cannot influence the tree; -1 in companion_of means
    // no companion.
    ds.col_map = IntVec{3, 4, 5, 6, 7};
    ds.cov_min = FloatVec(5, 0.0f);
    ds.cov_max = FloatVec(5, 9.0f);
    ds.cov_missing = IntVec(5, 0);
    ds.companion_of = IntVec(5, -1);
  }
};
}  // namespace

TEST(ModelFile, RefittedNodesAreGrowingsFitsAndCutsReadBackToTheSplitValues) {
  GrownFixture g;
  ASSERT_GT(g.T.n_nodes, 5);
  const GrownTree tree = keep_grown_tree(g.T, g.ds, g.fs);
  // One place per outcome and one more for the association: four for three outcomes.
  FloatVec theta(4), means(4);
  for (int t = 0; t < tree.n_nodes; t++) {
    float norm = 0;
    const float value = entropy(tree.node_counts[t].data(), tree.node_size[t], theta.data(), means.data(), norm, g.fs);
    const float deviance = -value;
    // Compares the bits, which is stricter than ==: 0 and -0 would count as different. The refit
    // must repeat growing's arithmetic exactly, not just come close.
    EXPECT_EQ(std::memcmp(&deviance, &tree.node_risk[t], sizeof(float)), 0) << t;
  }
  PruneSeq seq{{0.0f}, 1};
  std::vector<IntVec> pruned{IntVec{0}};
  ModelRun run;
  // A quote and a backslash both have to be escaped in JSON, so the name survives only if the
  // writer does so.
  run.data_file = "odd \"name\"\\.txt";
  run.folds = 2;
  run.maxnodes = 200;
  const json m = json::parse(model_file_text(fitted_model(run, g.ds, tree, seq, pruned, {}, {})).text);
  EXPECT_EQ(m["run"]["data_file"], run.data_file);
  int ordered = 0;
  for (int t = 0; t < tree.n_nodes; t++) {
    const json& split = m["nodes"][static_cast<std::size_t>(t)]["split"];
    if (split.is_null() || split["kind"] != "ordered") continue;
    const float cut = as_float(split["cut"]);
    EXPECT_EQ(std::memcmp(&cut, &tree.split_value[t], sizeof(float)), 0) << t;
    ordered++;
  }
  // Without an ordered split the loop would have compared nothing.
  EXPECT_GT(ordered, 0);
}

TEST(ModelFile, PerCaseTermsAddUpToTheFoldDeviance) {
  DataSet ds = mixed_data(1500, 3, 8);
  const int len = cov_len(3);
  TreeArrays T = make_tree_arrays(200, len);
  SplitScratch sp = make_split_scratch(len);
  FitScratch fs = make_fit_scratch(3);
  FoldMatrices fm = make_fold_matrices(ds);
  PruneSeq seq{{0, 1.0f, 4.0f, 30.0f}, 4};
  IntVec perm(1500);
  // 611 and 1500 have no common factor, so each case occurs exactly once: 0, 611, 1222, 333 and so
  // on. Another multiplier must keep this property.
  for (int a = 0; a < 1500; a++) perm[a] = (a * 611) % 1500;
  testing::internal::CaptureStdout();
  form_fold(ds, perm, 300, 2, fm);
  std::vector<FloatVec> terms;
  std::vector<TermMoments> moments;
  // 1200 cases to grow on and the 300 held out make up the 1500, and each of the four thresholds
  // gets its own terms and moments.
  find_rcv_terms(fm, 1200, terms, 300, ds, T, sp, fs, seq, &moments);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(moments.size(), 4u);
  for (int i = 0; i < 4; i++) {
    double sum = 0;
    for (float d : terms[i]) sum += d;
    EXPECT_GT(moments[i].n, 250) << i;
    // The terms are single-precision values, so the two sums agree only to a relative tolerance.
    EXPECT_NEAR(moments[i].mean * static_cast<double>(moments[i].n), sum, 1e-5 * std::fabs(sum)) << i;
    EXPECT_GT(moments[i].m2, 0.0) << i;
  }
}

TEST(ModelFile, StandardErrorAndTheOneStandardErrorRule) {
  // Terms 1, 2, 3, 4: variance 5/3, SE sqrt(4 * 5/3); one term has none.
  TermMoments four, split_a, split_b, one;
  for (double d : {1.0, 2.0, 3.0, 4.0}) add_term(four, d);
  add_term(split_a, 1.0);
  add_term(split_a, 2.0);
  add_term(split_b, 3.0);
  add_term(split_b, 4.0);
  // Merging must give the same as adding the four terms one by one. The halves have means 1.5 and
  // 3.5 and m2 of 0.5 each; the distance of the means adds 2 * 2 / 4 * 2^2 = 4, so m2 is 5.
  merge_terms(split_a, split_b);
  EXPECT_EQ(split_a.n, 4);
  EXPECT_NEAR(split_a.mean, 2.5, 1e-15);
  EXPECT_NEAR(split_a.m2, 5.0, 1e-12);
  add_term(one, 7.0);
  const std::vector<double> se = repetition_se({four, one, TermMoments()});
  EXPECT_NEAR(se[0], std::sqrt(4.0 * 5.0 / 3.0), 1e-12);
  EXPECT_TRUE(std::isnan(se[1]) && std::isnan(se[2]));

  // Thresholds with 5, 4, 2, 1 terminal nodes; the smallest mean at the second (10.5), within
  // its SE (2.0 on average) the third, not the fourth.
  const std::vector<IntVec> terminals{{1, 2, 3, 4, 5}, {1, 2, 3, 4}, {1, 2}, {0}};
  // The column means are 11.5, 10.5, 12 and 20.5. The limit is 10.5 + 2 = 12.5, so 12 with two
  // terminal nodes is within it and 20.5 is not.
  const std::vector<FloatVec> rows{{11.0f, 10.0f, 12.0f, 20.0f}, {12.0f, 11.0f, 12.0f, 21.0f}};
  auto moments_with_se = [](double s) {
    // Two terms a and b with (a-b)^2 / 2 * 2 = s^2: SE = sqrt(2 * (a-b)^2 / 2) = |a-b|.
    TermMoments m;
    add_term(m, 0.0);
    add_term(m, s);
    return m;
  };
  std::vector<std::vector<TermMoments>> terms(2, std::vector<TermMoments>(4));
  for (auto& rep : terms)
    for (int k = 0; k < 4; k++) rep[static_cast<std::size_t>(k)] = moments_with_se(k == 1 ? 2.0 : 1.0);
  terms[1][1] = moments_with_se(2.0);
  CvSummary s = summarise_cv(rows, terms, 4, terminals);
  EXPECT_DOUBLE_EQ(s.mean[1], 10.5);
  EXPECT_NEAR(s.sd[0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(s.se[1], 2.0, 1e-12);
  // Indices here start at 0, unlike the numbers in the model file, and -1 stands for no choice.
  EXPECT_EQ(s.best_min, 1);
  EXPECT_EQ(s.best_1se, 2);
  // Equal smallest means: the subtree with fewer terminal nodes, wherever it lies among them; a
  // standard error that does not exist: no choice.
  std::vector<std::vector<TermMoments>> none(1, std::vector<TermMoments>(4));
  const struct {
    FloatVec row;
    int best_min;
  } ties[] = {{{3.0f, 3.0f, 3.0f, 3.0f}, 3}, {{12.0f, 10.0f, 10.0f, 20.0f}, 2}, {{10.0f, 10.0f, 11.0f, 20.0f}, 1},
              {{9.0f, 10.0f, 10.0f, 20.0f}, 0}};
  // In the second row thresholds 1 and 2 share the mean 10 with 4 and 2 terminal nodes, so 2 wins.
  // In the last row 9 is the smallest on its own and wins despite its five terminal nodes. The
  // moments hold no terms, hence no standard error and -1.
  for (const auto& t : ties) {
    s = summarise_cv({t.row}, none, 4, terminals);
    EXPECT_EQ(s.best_min, t.best_min) << t.row[0] << " " << t.row[1];
    EXPECT_EQ(s.best_1se, -1);
  }
  const std::vector<FloatVec> flat{{3.0f, 3.0f, 3.0f, 3.0f}};
  s = summarise_cv(flat, none, 4, terminals);
  EXPECT_TRUE(std::isnan(s.sd[0]));
  // No repetition: nothing.
  s = summarise_cv({}, {}, 4, terminals);
  EXPECT_EQ(s.best_min, -1);
  EXPECT_TRUE(std::isnan(s.mean[0]));
}
