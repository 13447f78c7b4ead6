// Where a run writes (--out), the lock by which it owns its report while it runs, the earlier
// result it supersedes, the least daughter size (--min-daughter) and the warning about
// identifier columns: end to end, on the built executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/output_files.h"
#include "run/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tool_run::slurp;
using tool_run::write_file;

// Starts the built nalvo in a scratch folder and judges it by its exit status, its two output
// streams and the files it leaves behind. The fixture gives each of its tests a new folder holding
// the example data, run_nalvo runs the program there to its end, and names_in and exists look at
// what is in the folder afterwards. Tests that must catch a run halfway start it themselves, in a
// thread or a child process, and poll a file it writes until it has got far enough. Reports and
// model files are compared as whole texts with those of an undisturbed run.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// nalvo with `args` in dir, standard output and error kept under `tag`.
ToolRun run_nalvo(const std::string& dir, const std::string& args, const std::string& tag = "run") {
  ToolRun r;
  // With /dev/null as input, a run that asks a question meets the end of its input and does not
  // wait at a terminal. The two captured streams land in dir itself, so tests that compare folder
  // listings have to leave out the names beginning with the tag.
  r.status = tool_run::shell("cd '" + dir + "' && '" NALVO_EXE "' " + args + " < /dev/null > " + tag +
                             ".out 2> " + tag + ".err");
  r.out = slurp(dir + "/" + tag + ".out");
  r.err = slurp(dir + "/" + tag + ".err");
  return r;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator gives entries in no fixed order; sorted lists can be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

class OutputFilesRun : public testing::Test {
 protected:
  void SetUp() override {
    dir = tool_run::make_dir();
    write_file(dir + "/data.txt", slurp(NALVO_EXAMPLES "/data.txt"));
  }
  // Called after a failed ASSERT too, so a test may return early without leaving its folder
  // behind.
  void TearDown() override { tool_run::remove_dir(dir); }
  std::string dir;
  // Answers in advance what the program would otherwise ask, which is why these runs need no
  // input.
  const std::string kArgs = "--data data.txt --missing -9 --folds 3 --repetitions 1";
};

}  // namespace

TEST(OutputFiles, NamesFollowTheReport) {
  // An ending slash makes the name a folder, in which the report gets its default name infor;
  // otherwise the last part is the report's own name. The model and lock names add their endings
  // to the whole report path, so runs/a gives runs/a.json and runs/a.lock.
  struct Row {
    const char* out;
    const char* report;
  } rows[] = {{"", "infor"}, {"runs/", "runs/infor"}, {"runs/a", "runs/a"}, {"b", "b"}};
  for (const Row& r : rows) {
    const OutputFiles f = output_files(r.out);
    EXPECT_EQ(f.report, r.report) << r.out;
    EXPECT_EQ(f.model, std::string(r.report) + ".json") << r.out;
    EXPECT_EQ(f.lock, std::string(r.report) + ".lock") << r.out;
  }
  // A folder that exists is a folder without the slash too.
  const std::string dir = tool_run::make_dir();
  EXPECT_EQ(output_files(dir).report, dir + "/infor");
  tool_run::remove_dir(dir);
}

TEST_F(OutputFilesRun, AnotherFolderLeavesTheWorkingFolderUntouched) {
  const ToolRun here = run_nalvo(dir, kArgs);
  ASSERT_EQ(here.status, 0) << here.err;
  const std::string report = slurp(dir + "/infor"), model = slurp(dir + "/infor.json");
  // The first run's files are removed so that a later run writing here by mistake would show as a
  // new name in the listing.
  std::remove((dir + "/infor").c_str());
  std::remove((dir + "/infor.json").c_str());
  ASSERT_EQ(mkdir((dir + "/runs").c_str(), 0755), 0);
  // Taken after the first run, so its run.out and run.err are in the list; of the files made later
  // in this folder, only the other.* captures are expected, and they are filtered out below.
  const std::vector<std::string> before = names_in(dir);
  for (const char* out : {"runs", "runs/", "runs/study"}) {
    const ToolRun r = run_nalvo(dir, kArgs + " --out " + out, "other");
    ASSERT_EQ(r.status, 0) << out << "\n" << r.err;
    EXPECT_EQ(r.out, here.out) << out;
    EXPECT_EQ(r.err, "") << out;
    std::vector<std::string> now = names_in(dir);
    now.erase(std::remove_if(now.begin(), now.end(), [](const std::string& n) { return n.rfind("other.", 0) == 0; }),
              now.end());
    EXPECT_EQ(now, before) << out;
    // Both spellings of the folder lead to infor inside it, the second replacing the files of the
    // first; only runs/study names its own report.
    const std::string name = std::string(out).find("study") != std::string::npos ? "study" : "infor";
    EXPECT_EQ(slurp(dir + "/runs/" + name), report) << out;
    EXPECT_EQ(slurp(dir + "/runs/" + name + ".json"), model) << out;
    EXPECT_FALSE(exists(dir + "/runs/" + name + ".lock")) << out;
  }
}

TEST_F(OutputFilesRun, EarlyRefusalsApplyToTheChosenPlace) {
  write_file(dir + "/data.csv", slurp(NALVO_EXAMPLES "/data.csv"));
  ASSERT_EQ(mkdir((dir + "/runs").c_str(), 0755), 0);
  // Directories that occupy the name of the model file and the .part name beside it, so neither
  // can be written as a file.
  ASSERT_EQ(mkdir((dir + "/runs/m.json").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/runs/p.json.part").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0555), 0);
  const std::string csv = "--csv data.csv --outcomes asthma,eczema,rhinitis --ignore id --folds 3 --repetitions 1 ";
  struct Row {
    std::string args, line;
  } rows[] = {
      {kArgs + " --out nowhere/r", "nalvo: cannot write report file \"nowhere/r\": its folder \"nowhere\" cannot be written: No such file or directory"},
      {kArgs + " --out data.txt", "nalvo: the data file \"data.txt\" is the report file \"data.txt\", which the run would write over"},
      {kArgs + " --out runs/m", "nalvo: cannot write model file \"runs/m.json\": a directory of that name is in the way"},
      {kArgs + " --out runs/p", "nalvo: cannot write model file \"runs/p.json.part\": a directory of that name is in the way"},
      {csv + "--out runs/x --write-data runs/x.json", "nalvo: the --write-data file \"runs/x.json\" is the model file \"runs/x.json\", which the run would write over"},
      {csv + "--write-data infor", "nalvo: the --write-data file \"infor\" is the report file \"infor\", which the run would write over"},
  };
  // Root may write to a folder whatever its mode, so this refusal can be provoked only for an
  // ordinary user. It takes the place of the first row, and the run as root keeps the row with the
  // folder that does not exist.
  if (access((dir + "/locked").c_str(), W_OK) != 0)  // not when the tests run as root
    rows[0] = {kArgs + " --out locked/", "nalvo: cannot write report file \"locked/infor\": its folder \"locked\" cannot be written: Permission denied"};
  const std::vector<std::string> before = names_in(dir);
  for (const Row& r : rows) {
    const ToolRun run = run_nalvo(dir, r.args, "refused");
    EXPECT_EQ(run.status, 1) << r.args;
    EXPECT_EQ(run.err, r.line + "\n") << r.args;
    // The refusal has to come before the program reaches its question about missing data, not
    // after the user has begun to answer.
    EXPECT_EQ(run.out.find("Are there any missing data?"), std::string::npos) << r.args;
    // The listing must be unchanged but for the captured streams: a refused run leaves no report,
    // model or lock file in the working folder.
    std::vector<std::string> now = names_in(dir);
    now.erase(std::remove_if(now.begin(), now.end(), [](const std::string& n) { return n.rfind("refused.", 0) == 0; }),
              now.end());
    EXPECT_EQ(now, before) << r.args;
  }
  // Entries cannot be deleted from a folder without write permission, so it is given back before
  // TearDown removes the tree.
  chmod((dir + "/locked").c_str(), 0755);
}

// A second run on the same report is refused with the first's process id while the first
// runs, or waits for it with --wait; the report and model file are then the run's own bytes.
TEST_F(OutputFilesRun, OneRunPerReport) {
  // The generator adds .txt to the prefix, giving big.txt. The 6000 cases are there to keep the
  // first run busy while the second one starts.
  ASSERT_EQ(tool_run::shell("'" NALVO_GEN_EXE "' --cases 6000 --seed 3 --out '" + dir + "/big' > /dev/null"), 0);
  const std::string args = "--data big.txt --no-missing --folds 2 --repetitions 2 --threads 2";
  const ToolRun alone = run_nalvo(dir, args, "alone");
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::string report = slurp(dir + "/infor"), model = slurp(dir + "/infor.json");

  const std::string first = "cd '" + dir + "' && exec '" NALVO_EXE "' " + args + " < /dev/null > first.out 2> first.err";
  // The shell call returns only when the run ends, so it gets a thread of its own while this one
  // starts the rival runs.
  std::thread runner([&] { EXPECT_EQ(tool_run::shell(first), 0); });
  // Waits up to 2000 times 5 ms, about 10 seconds, for text in the lock file. Its mere existence
  // is not enough, since the process id is read from its content.
  for (int i = 0; i < 2000 && slurp(dir + "/infor.lock").empty(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string holder = slurp(dir + "/infor.lock");
  ASSERT_FALSE(holder.empty());
  // The lock's text begins with the process id, up to the first blank; the refusal must name the
  // same id.
  const std::string pid = holder.substr(0, holder.find(' '));
  const ToolRun refused = run_nalvo(dir, args, "second");
  const ToolRun waited = run_nalvo(dir, args + " --wait", "third");
  // Joined before first.out is read, so that the first run has written all of it.
  runner.join();
  // The first may have ended before the second looked: then there was nothing to refuse.
  if (refused.status != 0) {
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("nalvo: report file \"infor\" is being written by the run of process " + pid + " (started ", 0), 0u)
        << refused.err;
    EXPECT_NE(refused.err.find("give --wait"), std::string::npos);
  }
  EXPECT_EQ(waited.status, 0) << waited.err;
  // Waiting for the lock must add nothing to standard output, so this run prints exactly what the
  // run alone printed.
  EXPECT_EQ(waited.out, alone.out);
  EXPECT_EQ(slurp(dir + "/first.out"), alone.out);
  EXPECT_EQ(slurp(dir + "/infor"), report);
  EXPECT_EQ(slurp(dir + "/infor.json"), model);
  EXPECT_FALSE(exists(dir + "/infor.lock"));
}

// A run killed while it grows leaves an empty report and no model file, not the earlier ones
// to be read as its own, and its lock file is taken over by the next run.
TEST_F(OutputFilesRun, AKilledRunLeavesNoEarlierResultAndAStaleLock) {
  // 40000 cases with 12 continuous covariates on one thread make growing long enough for the kill
  // to land within it.
  ASSERT_EQ(tool_run::shell("'" NALVO_GEN_EXE "' --cases 40000 --continuous 12 --seed 5 --out '" + dir + "/big' > /dev/null"), 0);
  write_file(dir + "/infor", "an earlier report\n");
  write_file(dir + "/infor.json", "{}\n");
  // exec replaces the shell by nalvo under the same process id. Without it, the signal sent to the
  // child could end the shell alone and leave nalvo running.
  const std::string cmd = "cd '" + dir + "' && exec '" NALVO_EXE "' --data big.txt --no-missing --folds 2 --repetitions 1 "
                          "--threads 1 < /dev/null > killed.out 2> killed.err";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which must run or be flushed only in the parent.
    _exit(127);
  }
  // Waits up to about 20 seconds for the word that shows growing has begun; by then the earlier
  // report and model file must already be gone.
  for (int i = 0; i < 4000 && slurp(dir + "/killed.out").find("growing") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // SIGKILL cannot be caught, so the program gets no chance to tidy up, and its lock file stays
  // behind.
  kill(child, SIGKILL);
  int raw = 0;
  // Collects the child, so that it is no longer a running or defunct process when the next run
  // looks at the lock.
  waitpid(child, &raw, 0);
  ASSERT_TRUE(WIFSIGNALED(raw)) << "the run ended before it was killed";
  // Together with the check above, this rules out a kill that came too late, in which case the
  // expectations below would describe another stage of the run.
  ASSERT_EQ(slurp(dir + "/killed.out").find("done"), std::string::npos) << "killed after growing";
  EXPECT_EQ(slurp(dir + "/infor"), "");
  EXPECT_FALSE(exists(dir + "/infor.json"));
  EXPECT_TRUE(exists(dir + "/infor.lock"));
  const ToolRun next = run_nalvo(dir, kArgs, "next");
  EXPECT_EQ(next.status, 0) << next.err;
  // The left-over lock is taken over silently: not even a warning is printed.
  EXPECT_EQ(next.err, "");
  EXPECT_TRUE(exists(dir + "/infor.json"));
  EXPECT_FALSE(exists(dir + "/infor.lock"));
}

// The least daughter size: 61 is today's run to the byte; below it, a daughter of exactly that
// many cases is admitted and one fewer is not, in every search.
TEST_F(OutputFilesRun, LeastDaughterSize) {
  const ToolRun plain = run_nalvo(dir, kArgs, "plain");
  ASSERT_EQ(plain.status, 0);
  const std::string report = slurp(dir + "/infor"), model = slurp(dir + "/infor.json");
  // Giving the default explicitly must change nothing, in the output or in either file.
  const ToolRun same = run_nalvo(dir, kArgs + " --min-daughter 61", "same");
  EXPECT_EQ(same.out, plain.out);
  EXPECT_EQ(slurp(dir + "/infor"), report);
  EXPECT_EQ(slurp(dir + "/infor.json"), model);
  EXPECT_NE(model.find("\"min_daughter\": 61,"), std::string::npos);

  // 200 cases, the first outcome mostly 1 on the first 19 and mostly 0 after them: the best cut
  // puts 19 cases left, and where that is not admitted, the nearest cut that is.
  std::string data = "200 1 2\n-1 -1 1\n";
  for (int i = 0; i < 200; i++) {
    // Among the first 19 cases only case 5 has a 0, so 18 of 19 are 1. After them only 23, 33 and
    // so on up to 193 have a 1, 18 of 181. The exceptions keep both sides mixed, while the
    // sharpest change stays between cases 18 and 19.
    const bool first = (i < 19 && i != 5) || (i >= 19 && i % 10 == 3);
    // The covariate is the case number plus a half, different and rising in every case, so a cut
    // can fall between any two neighbours and leave any number of cases on the left.
    data += std::to_string(first ? 1 : 0) + " " + std::to_string(i % 3 == 0 ? 1 : 0) + " " + std::to_string(i) + ".5\n";
  }
  write_file(dir + "/steps.txt", data);
  for (const char* search : {"", " --exhaustive"})
    for (const char* threads : {" --threads 1", " --threads 3"})
      for (int least : {18, 19, 20, 21}) {
        // Without repetitions there is no cross-validation to wait for; only the grown tree's
        // first split is examined.
        const std::string args = std::string("--data steps.txt --no-missing --folds 2 --repetitions 0 --min-daughter ") +
                                 std::to_string(least) + search + threads;
        const ToolRun r = run_nalvo(dir, args, "steps");
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
        const std::string table = slurp(dir + "/infor");
        // Node 1 is the root's left daughter: "1 \t <cases> \t ..."
        const std::size_t at = table.find("\n1 \t ");
        ASSERT_NE(at, std::string::npos) << args << "\n" << table;
        // The text searched for is five characters long, so the number of cases starts at at + 5,
        // and atoi stops at the blank after it.
        const int left = std::atoi(table.c_str() + at + 5);
        // A least size of 18 or 19 admits the best cut, with 19 cases on the left. For 20 and 21
        // that cut is barred, and the nearest one allowed leaves exactly 20 or 21.
        EXPECT_EQ(left, least < 19 ? 19 : least) << args;
        EXPECT_NE(slurp(dir + "/infor.json").find("\"min_daughter\": " + std::to_string(least) + ","), std::string::npos);
      }
}

TEST_F(OutputFilesRun, IdentifierColumnsAreWarnedOfAndListsTakeBlanks) {
  write_file(dir + "/data.csv", slurp(NALVO_EXAMPLES "/data.csv"));
  const std::string roles = " --ordinal income_band --nominal region --folds 3 --repetitions 1";
  const ToolRun ignored = run_nalvo(dir, "--csv data.csv --outcomes asthma,eczema,rhinitis --ignore id" + roles, "ignored");
  ASSERT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_EQ(ignored.err, "");
  const std::string report = slurp(dir + "/infor");
  // The quotes keep each list with its blanks as one argument. Trimmed, the names are the same as
  // in the run before, so output and report must be too.
  const ToolRun blanks = run_nalvo(dir, "--csv data.csv --outcomes 'asthma, eczema , rhinitis' --ignore ' id'" + roles, "blanks");
  ASSERT_EQ(blanks.status, 0) << blanks.err;
  EXPECT_EQ(blanks.out, ignored.out);
  EXPECT_EQ(slurp(dir + "/infor"), report);
  // Here id is neither ignored nor given a role, so it becomes a continuous covariate. That earns
  // a warning on standard error, but the run still ends with status 0.
  const ToolRun used = run_nalvo(dir, "--csv data.csv --outcomes asthma,eczema,rhinitis" + roles, "used");
  ASSERT_EQ(used.status, 0) << used.err;
  EXPECT_EQ(used.err,
            "nalvo: warning: column \"id\" holds a different whole number in every case, as an identifier does, and is "
            "used as a continuous covariate; give --ignore id to leave it out\n");
}
