// The nalvo-view command as a user runs it: defaults, options, and the one-line refusals
// with their exit statuses (1 for bad files, 2 for a bad command line).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "view_test_util.h"

namespace fs = std::filesystem;
using view_test::fixture;
using view_test::slurp;
using view_test::write_file;

namespace {

struct Outcome {
  int status;
  std::string err;
};

Outcome run_in(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && '" NALVO_VIEW_EXE "' " + args + " > out.txt 2> err.txt";
  int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp((dir / "err.txt").string())};
}

}  // namespace

TEST(NalvoView, DefaultsReadInforAndWriteReportHtml) {
  const fs::path dir = view_test::scratch_dir();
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
  EXPECT_NE(page.find("<section id=\"tree-chosen\" data-threshold=\"4\">"), std::string::npos);
  EXPECT_NE(page.find("left: age &lt;= 45.5"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "report.html"));
}

TEST(NalvoView, RefusesWithOneLineAndStatus) {
  const std::string table = slurp(fixture("mixed_0reps.infor"));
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
       "nalvo-view: two.txt: 2 names, but the tree in"},
      {"page not writable", nullptr, "--out no/such/dir/p.html '" + fixture("mixed_3reps.infor") + "'", 1,
       "nalvo-view: cannot write \"no/such/dir/p.html\""},
      {"unknown option", nullptr, "--colour", 2, "nalvo-view: unknown option --colour; usage: nalvo-view [--names FILE]"},
      {"option without value", nullptr, "--out", 2, "nalvo-view: --out needs a value; usage:"},
      {"threshold zero", nullptr, "--threshold 0", 2, "nalvo-view: --threshold 0: a threshold number"},
      {"threshold text", nullptr, "--threshold 2x", 2, "nalvo-view: --threshold 2x: a threshold number"},
      {"threshold too large", nullptr, "--threshold 5 '" + fixture("mixed_3reps.infor") + "'", 2, "nalvo-view: --threshold 5: "},
      {"two reports", nullptr, "a b", 2, "nalvo-view: more than one report file given"},
  };
  for (const Case& c : cases) {
    const fs::path dir = view_test::scratch_dir();
    if (c.infor) write_file(dir / "infor", c.infor);
    write_file(dir / "short", table.substr(0, table.find("\n\n") + 1));
    write_file(dir / "two.txt", "age\ncolour\n");
    Outcome o = run_in(dir, c.args);
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_EQ(o.err.rfind(c.starts, 0), 0u) << c.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what;
    EXPECT_FALSE(fs::exists(dir / "report.html")) << c.what;
  }
}
