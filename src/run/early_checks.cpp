// Early refusals: stat and access only, so that a check never touches an earlier report.
#include "run/early_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fatal_error.h"

namespace {
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

void check_report_writable(const std::string& report) {
  const std::string name = "nalvo: cannot write report file \"" + report + "\": ";
  struct stat st {};
  if (stat(report.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) input_error(name + std::strerror(EISDIR));
    if (access(report.c_str(), W_OK) != 0) input_error(name + std::strerror(errno));
  } else if (errno != ENOENT) {
    input_error(name + std::strerror(errno));
  }
  const std::string folder = folder_of(report);
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    input_error(name + "its folder \"" + folder + "\" cannot be written: " + std::strerror(errno));
}

void check_not_same(const std::string& path, const char* what, const std::string& other, const char* other_what) {
  struct stat a {}, b {};
  if (stat(path.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0) {
    if (path != other) return;
  } else if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
    return;
  }
  input_error("nalvo: the " + std::string(what) + " \"" + path + "\" is the " + other_what + " \"" + other +
              "\", which the run would write over");
}
