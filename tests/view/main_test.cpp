// The nalvo-view command as a user runs it: defaults, options, and the one-line refusals
// with their exit statuses (1 for bad files, 2 for a bad command line).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "view_test_util.h"

using view_test::count;

namespace fs = std::filesystem;
using view_test::fixture;
using view_test::slurp;
using view_test::write_file;

namespace {

// Drives the nalvo-view executable through the shell and judges it by what a user can see: exit
// status, standard error, standard output and the files left in its working folder. Each run
// happens in a scratch folder that the test first fills with the input it needs, sound or damaged.
// run_in hands back the status and standard error, while pages and text output are read from the
// folder afterwards. Tests that involve a model file start from model_dir, which edits the
// fixture's JSON as plain text so that runs differ in known details.
struct Outcome {
  int status;
  std::string err;
};

// The folder is quoted, but args is pasted in as shell text, so a caller must quote paths itself.
// Relative names in args are resolved against dir. The status is -1 unless the shell exited
// normally. Standard output stays in out.txt, and a later run in the same folder overwrites both
// files.
Outcome run_in(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && '" NALVO_VIEW_EXE "' " + args + " > out.txt 2> err.txt";
  int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp((dir / "err.txt").string())};
}

}  // namespace

TEST(NalvoView, DefaultsReadInforAndWriteReportHtml) {
  const fs::path dir = view_test::scratch_dir();
  // The copy is called infor because the empty argument list leaves the program to its default
  // report name. No names are given and no model file lies beside it, so the condition checked
  // below has to fall back on the column number, var 2.
  fs::copy_file(fixture("mixed_3reps.infor"), dir / "infor");
  Outcome o = run_in(dir, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::string page = slurp((dir / "report.html").string());
  EXPECT_NE(page.find("<td id=\"n-nodes\">11</td>"), std::string::npos);
  EXPECT_NE(page.find("var 2 in {1,3}"), std::string::npos);
}

TEST(NalvoView, OptionsAndZeroRepetitions) {
  const fs::path dir = view_test::scratch_dir();
  Outcome o = run_in(dir, "--names '" + fixture("names.txt") + "' --threshold 4 --out page.html '" +
                              fixture("mixed_0reps.infor") + "'");
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string page = slurp((dir / "page.html").string());
  EXPECT_NE(page.find("id=\"no-cv\""), std::string::npos);
  EXPECT_NE(page.find("<section id=\"subtree\" data-threshold=\"4\">"), std::string::npos);
  // The page holds the name between the isolates U+2068 and U+2069 and the less-than sign as an
  // entity, so the search text needs both.
  EXPECT_NE(page.find("\u2068age\u2069 &lt;= 45.5"), std::string::npos);
  // A name given with --out replaces the default page name; it does not add a second page.
  EXPECT_FALSE(fs::exists(dir / "report.html"));
}

TEST(NalvoView, RefusesWithOneLineAndStatus) {
  const std::string table = slurp(fixture("mixed_0reps.infor"));
  // The pointer tells an absent report from an empty one: nullptr writes no ./infor, while ""
  // creates a file of zero bytes, and the two get different refusals. A threshold above the
  // report's count, 5 where the fixture lists 4, ends in status 2 like the other command line
  // errors, although the report must be read to notice it.
  struct Case {
    const char* what;
    const char* infor;  // contents of ./infor; nullptr: no such file
    std::string args;
    int status;
    std::string starts;
  } cases[] = {
      {"missing", nullptr, "", 1, "nalvo-view: cannot open report file \"infor\": No such file or directory"},
      {"empty", "", "", 1, "nalvo-view: infor: the file is empty"},
      {"cut short", nullptr, "short", 1, "nalvo-view: short:13: the report is cut short: the tree table is not followed"},
      {"not a report", "5 3 3\n1 1 2 5 5 5\n", "", 1, "nalvo-view: infor:1: not a report file"},
      {"names missing", "", "--names nowhere.txt '" + fixture("mixed_3reps.infor") + "'", 1,
       "nalvo-view: cannot open names file \"nowhere.txt\""},
      {"names too few", nullptr, "--names two.txt '" + fixture("mixed_3reps.infor") + "'", 1,
       "nalvo-view: two.txt: 2 names, but the data file has 6 columns"},
      {"page not writable", nullptr, "--out no/such/dir/p.html '" + fixture("mixed_3reps.infor") + "'", 1,
       "nalvo-view: cannot write \"no/such/dir/p.html\""},
      {"unknown option", nullptr, "--colour", 2, "nalvo-view: unknown option --colour; usage: nalvo-view [--model FILE] [--names FILE]"},
      {"option without value", nullptr, "--out", 2, "nalvo-view: --out needs a value; usage:"},
      {"threshold zero", nullptr, "--threshold 0", 2, "nalvo-view: --threshold 0: a threshold number"},
      {"threshold text", nullptr, "--threshold 2x", 2, "nalvo-view: --threshold 2x: a threshold number"},
      {"threshold too large", nullptr, "--threshold 5 '" + fixture("mixed_3reps.infor") + "'", 2, "nalvo-view: --threshold 5: "},
      {"two reports", nullptr, "a b", 2, "nalvo-view: more than one report file given"},
  };
  for (const Case& c : cases) {
    // Each case asks for its own folder, because an infor or a page left by an earlier case would
    // falsify the checks for a missing report and for an unwritten page.
    const fs::path dir = view_test::scratch_dir();
    if (c.infor) write_file(dir / "infor", c.infor);
    // Cuts after the first of the two newlines that end the tree table. The last row stays whole,
    // and just the blank line and what follows it are gone, which is the damage that the case "cut
    // short" expects to see named.
    write_file(dir / "short", table.substr(0, table.find("\n\n") + 1));
    write_file(dir / "two.txt", "age\ncolour\n");
    Outcome o = run_in(dir, c.args);
    EXPECT_EQ(o.status, c.status) << c.what;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of a message, such as the usage text after an unknown option, may change without
    // breaking the case.
    EXPECT_EQ(o.err.rfind(c.starts, 0), 0u) << c.what << ": " << o.err;
    // Exactly one newline means a single, finished line: a message without its line end fails just
    // as one with two lines does.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what;
    EXPECT_FALSE(fs::exists(dir / "report.html")) << c.what;
  }
}

namespace {

// A folder holding the fixture report as "infor", its model file as "infor.json" (edited by
// `edit`: pairs of text to find and its replacement) and the names file.
fs::path model_dir(const std::vector<std::pair<std::string, std::string>>& edit = {}) {
  const fs::path dir = view_test::scratch_dir();
  // copy_file throws when the target exists, so this relies on scratch_dir giving a folder without
  // an infor at every call, also for repeated calls within one test.
  fs::copy_file(fixture("mixed_3reps.infor"), dir / "infor");
  std::string json = slurp(fixture("mixed_3reps.infor.json"));
  // The pairs are applied in order, each to the text left by the one before, and each replaces the
  // first match alone. A search text must therefore be specific enough to meet the intended node
  // or field first.
  for (const auto& [from, to] : edit) {
    const std::size_t at = json.find(from);
    // A search text that is no longer in the fixture fails the test here, so that an unedited file
    // cannot pass for an edited one. The fatal ASSERT form does not compile in a function that
    // returns a value, hence the separate guard below: replace at npos would throw.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) json.replace(at, from.size(), to);
  }
  write_file(dir / "infor.json", json);
  fs::copy_file(fixture("names.txt"), dir / "names.txt");
  return dir;
}

}  // namespace

TEST(NalvoView, ModelFileBesideTheReportOrNamed) {
  struct Case {
    const char* what;
    std::string args;
  } cases[] = {{"beside", ""}, {"named", "--model infor.json infor"}, {"absent", ""}};
  for (const Case& c : cases) {
    const fs::path dir = model_dir();
    if (std::string(c.what) == "absent") {
      // Renaming takes the model file away from its default name but keeps its contents. The same
      // folder can then show first the page without a model and, after --model, the page with one.
      fs::rename(dir / "infor.json", dir / "elsewhere.json");
      Outcome o = run_in(dir, "");
      EXPECT_EQ(o.status, 0) << o.err;
      const std::string page = slurp((dir / "report.html").string());
      EXPECT_NE(page.find("id=\"no-model\""), std::string::npos);
      EXPECT_NE(page.find("No model file (infor.json) was found"), std::string::npos);
      EXPECT_EQ(page.find("class=\"bar\""), std::string::npos);
      o = run_in(dir, "--model elsewhere.json");
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(slurp((dir / "report.html").string()).find("id=\"no-model\""), std::string::npos);
      // The checks below expect bars on the page of a plain run, which is the opposite of this
      // case.
      continue;
    }
    Outcome o = run_in(dir, c.args);
    EXPECT_EQ(o.status, 0) << c.what << ": " << o.err;
    const std::string page = slurp((dir / "report.html").string());
    EXPECT_EQ(page.find("id=\"no-model\""), std::string::npos) << c.what;
    // Threshold 3 comes from best_min in the fixture. It leaves 3 terminal nodes and, with two
    // daughters per split, 2 inner ones, together the 5 nodes; times 3 outcomes that gives 15
    // bars.
    EXPECT_EQ(count(page, "class=\"bar\""), 5 * 3) << c.what;  // 5 nodes at threshold 3, 3 outcomes
  }
}

// The page says how the tree was grown: the node fit and the daughters' minimum (61 where a file
// of the first format does not record them).
TEST(NalvoView, PageStatesTheFitAndTheDaughtersMinimum) {
  // The second edit adds the two fields but leaves the file's version at 1, so the page has to go
  // by the fields being there and not by the version number.
  struct Case {
    std::vector<std::pair<std::string, std::string>> edit;
    const char* fit;
    const char* minimum;
  } cases[] = {{{}, "growing (the method's iteration)", "61"},
               {{{"\"maxnodes\": 200", "\"maxnodes\": 200, \"fit\": \"exact\", \"min_daughter\": 20"}},
                "exact (maximum likelihood)", "20"}};
  for (const Case& c : cases) {
    const fs::path dir = model_dir(c.edit);
    const Outcome o = run_in(dir, "");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string page = slurp((dir / "report.html").string());
    EXPECT_NE(page.find(std::string("<td id=\"fit\">") + c.fit + "</td>"), std::string::npos) << c.minimum;
    EXPECT_NE(page.find(std::string("<td id=\"min-daughter\">") + c.minimum + "</td>"), std::string::npos);
    // The report's deviances are the values of the fit that grew the tree, and named so.
    const bool exact = std::string(c.minimum) == "20";
    // The two checks mirror each other, so a page with both wordings fails, and so does a page
    // with neither.
    EXPECT_EQ(page.find("deviance (exact fit)") != std::string::npos, exact);
    EXPECT_EQ(page.find("deviance (growing fit)") != std::string::npos, !exact);
  }
}

TEST(NalvoView, TextOutputRuleAndThresholdOne) {
  // The fixture has threshold 3 for both rules. Moving best_1se to 2 sets them apart, so the
  // threshold in the output shows which rule was followed.
  const fs::path dir = model_dir({{"\"best_1se\": 3", "\"best_1se\": 2"}});
  // A terminal shows names as they are, a direction override escaped; isolates are for the page.
  write_file(dir / "odd.txt", "age\u202E\ncolour\nscore\nout 1\nout\t2\nout 3\n");
  Outcome o = run_in(dir, "--text --rule min --names odd.txt");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string text = slurp((dir / "out.txt").string());
  EXPECT_FALSE(fs::exists(dir / "report.html"));
  EXPECT_NE(text.find("subtree at threshold 3 (4.500000), chosen by the smallest mean"), std::string::npos) << text;
  // Node 3 is the left daughter of node 1, itself the left daughter of the root, which gives the
  // two conditions. The rates 0.25, 0.2 and 0.4 are shown as percentages, and the odds ratio is
  // the exponential of the association: exp(0.2) is 1.221.
  EXPECT_NE(text.find("node 3: (age\\u202E <= 45.5 or missing) and score <= 12.57\n"
                      "  180 cases, deviance (growing fit) 320.50; rates out 1 25.0%, out\\x092 20.0%, out 3 40.0%; "
                      "assoc. 0.2 \u00B7 odds ratio 1.221 (growing fit)\n"),
            std::string::npos)
      << text;
  // The newline in the search text counts line starts alone. Threshold 3 has 3 terminal nodes, so
  // 3 are listed.
  EXPECT_EQ(view_test::count(text, "\nnode "), 3);
  for (const char* mark : {"\u2068", "\u2069", "\u202E", "\t"}) EXPECT_EQ(text.find(mark), std::string::npos);

  o = run_in(dir, "--text --rule 1se");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp((dir / "out.txt").string()).find("subtree at threshold 2 (1.250000), chosen by the one-standard-error rule: 4 terminal nodes"),
            std::string::npos);
  // Without a rule the page recommends what nalvo-predict uses by default: the smallest mean.
  o = run_in(dir, "--text");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp((dir / "out.txt").string()).find("subtree at threshold 3 (4.500000), chosen by the smallest mean"),
            std::string::npos);
  // The model file's smallest mean, over the rows at full precision, decides over the report's.
  const fs::path full = model_dir({{"\"best_min\": 3", "\"best_min\": 2"}});
  // The same arguments gave threshold 3 in dir, where best_min is 3. Here it is 2 beside an
  // identical report, so a choice made from the report alone would fail.
  o = run_in(full, "--text --rule min");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp((full / "out.txt").string()).find("subtree at threshold 2 (1.250000), chosen by the smallest mean"),
            std::string::npos);
  // Back in dir, this is its first run without --text, so the page found there must come from this
  // run. The explicit threshold 1 wins over the 3 that best_min would pick.
  o = run_in(dir, "--threshold 1");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp((dir / "report.html").string()).find("<section id=\"subtree\" data-threshold=\"1\">"), std::string::npos);
}

// Refusals that involve the model file, the names and the page's own name; none of them may
// change a file that was read.
TEST(NalvoView, RefusesPairsThatDoNotBelongTogetherAndOutputOverAnInput) {
  // With 181 cases the rate 0.25 would stand for 45.25 ones, where 180 gives 45. In "thresholds
  // differ" the first edit closes the pruning list after three entries and moves the fourth into a
  // member x. The se list is cut to three as well, so the rows, still four long, are what the
  // message names.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edit;
    std::string args;
    int status;
    std::string starts;
  } cases[] = {
      {"cases do not add up", {{"\"cases\": 180", "\"cases\": 181"}}, "", 1,
       "nalvo-view: infor.json: nodes[3].rates[0]: not the node's count of ones over its cases"},
      {"deviance differs", {{"\"deviance\": 210.125", "\"deviance\": 210.25"}}, "", 1,
       "nalvo-view: infor.json does not belong to infor: node 4 has deviance 210.125000 in the report and 210.250000"},
      {"thresholds differ", {{", {\"threshold\": 4", "], \"x\": [{\"threshold\": 4"}, {"\"se\": [4.0, 3.5, 3.0, 5.0]", "\"se\": [4.0, 3.5, 3.0]"}}, "", 1,
       "nalvo-view: infor.json: cross_validation.rows[0]: expected 3 entries, one per threshold"},
      {"not json", {{"{\"format\"", "{format"}}, "", 1, "nalvo-view: infor.json: byte 3: not a model file: "},
      {"newer version", {{"\"version\": 1}", "\"version\": 3}"}}, "", 1,
       "nalvo-view: infor.json: format.version: version 3; this program reads versions 1 to 2"},
      {"names one too many", {}, "--names names7.txt", 1,
       "nalvo-view: names7.txt: 7 names, but the data file has 6 columns (model file infor.json)"},
      {"names one too few", {}, "--names names5.txt", 1, "nalvo-view: names5.txt: 5 names, but the data file has 6 columns"},
      {"out is the report", {}, "--out infor", 2, "nalvo-view: --out infor names the report file \"infor\""},
      {"out is the report by another path", {}, "--out ./sub/../infor infor", 2, "nalvo-view: --out ./sub/../infor names the report file"},
      {"out is the model file", {}, "--out infor.json", 2, "nalvo-view: --out infor.json names the model file"},
      {"out is the names file", {}, "--names names.txt --out names.txt", 2, "nalvo-view: --out names.txt names the names file"},
      {"1se without model", {}, "--rule 1se --model none.json", 1, "nalvo-view: cannot open model file \"none.json\""},
      {"bad rule", {}, "--rule best", 2, "nalvo-view: --rule best: \"min\" or \"1se\" is expected"},
  };
  for (const Case& c : cases) {
    const fs::path dir = model_dir(c.edit);
    // The case with ./sub/../infor needs a real sub, since the system resolves a path step by step
    // and cannot pass through a folder that does not exist.
    fs::create_directories(dir / "sub");
    // The extra line turns six names into seven. This relies on names.txt ending with a newline;
    // otherwise the text would lengthen the sixth name.
    write_file(dir / "names7.txt", slurp(fixture("names.txt")) + "extra\n");
    write_file(dir / "names5.txt", "a\nb\nc\nd\ne\n");
    // Taken before the run and compared after it, which matters most where --out names one of
    // these very files.
    const std::string before = slurp((dir / "infor").string()) + slurp((dir / "infor.json").string()) +
                               slurp((dir / "names.txt").string());
    Outcome o = run_in(dir, c.args);
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_EQ(o.err.rfind(c.starts, 0), 0u) << c.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what;
    EXPECT_FALSE(fs::exists(dir / "report.html")) << c.what;
    EXPECT_EQ(slurp((dir / "infor").string()) + slurp((dir / "infor.json").string()) + slurp((dir / "names.txt").string()),
              before)
        << c.what;
  }
  // Without a model file the rule has nothing to choose from.
  const fs::path dir = view_test::scratch_dir();
  fs::copy_file(fixture("mixed_3reps.infor"), dir / "infor");
  Outcome o = run_in(dir, "--rule 1se");
  // Status 2, because this command line asks for a rule that it gives no basis for. In the table
  // above, the same rule with --model none.json ends in 1, since there a named file cannot be
  // opened.
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err.rfind("nalvo-view: --rule 1se needs the model file", 0), 0u) << o.err;
}

// An endless stream is refused after a bounded read: zero bytes at once, one endless line
// after 1 MiB.
TEST(NalvoView, EndlessInputIsRefusedEarly) {
  const fs::path dir = view_test::scratch_dir();
  Outcome o = run_in(dir, "/dev/zero");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "nalvo-view: /dev/zero:1: not a report file (it holds binary data)\n");
  // run_in has no place for a feeding pipe, so the command is built by hand. tr strips the
  // newlines from the endless output of yes, which leaves one line without end. A pipeline's
  // status is that of its last command, so the check below sees the status of nalvo-view itself.
  const std::string cmd = "cd '" + dir.string() + "' && yes | tr -d '\\n' | '" NALVO_VIEW_EXE "' /dev/stdin 2> err.txt";
  int raw = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_EQ(slurp((dir / "err.txt").string()), "nalvo-view: /dev/stdin:1: a line longer than 1 MiB; not a report file\n");
}
