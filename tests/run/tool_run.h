// Running the built executable in a scratch directory, for the end-to-end tests: the directory
// is prepared by the test, the answers go to standard input, and what the run leaves behind
// (status, standard output and error, the report file) is collected.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch.h"

namespace tool_run {

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string make_dir() {
  std::string dir = test_scratch_dir() + "nalvo_e2e_XXXXXX";
  if (!mkdtemp(dir.data())) ADD_FAILURE() << "mkdtemp";
  return dir;
}

inline int shell(const std::string& cmd) {
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct Outcome {
  int status = -1;
  std::string out, err;
  bool has_report = false;
  std::string report;
};

// Runs the tool in dir with `answers` on standard input. Standard output goes to the file
// "out" of dir, or to stdout_to when given (then Outcome::out stays empty).
inline Outcome run_in(const std::string& dir, const std::string& answers, const std::string& stdout_to = "") {
  write_file(dir + "/answers", answers);
  const std::string out = stdout_to.empty() ? "out" : stdout_to;
  Outcome o;
  o.status = shell("cd '" + dir + "' && '" NALVO_EXE "' < answers > '" + out + "' 2> err");
  if (stdout_to.empty()) o.out = slurp(dir + "/out");
  o.err = slurp(dir + "/err");
  struct stat st {};
  o.has_report = stat((dir + "/infor").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (o.has_report) o.report = slurp(dir + "/infor");
  return o;
}

// Runs `command` with /bin/sh in dir; the command should exec the tool last, so that the peak
// resident memory returned (in kilobytes) is the tool's own. Returns the exit status, -1 for a
// signal.
inline int run_measured(const std::string& dir, const std::string& command, long& max_rss_kb) {
  max_rss_kb = -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const std::string cmd = "cd '" + dir + "' && " + command;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  struct rusage ru {};
  if (wait4(pid, &raw, 0, &ru) != pid) return -1;
  max_rss_kb = ru.ru_maxrss;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

inline void remove_dir(const std::string& dir) { shell("rm -rf '" + dir + "'"); }

}  // namespace tool_run
