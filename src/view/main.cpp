// nalvo-view: turns a report file into one HTML page. Reads its arguments, the report and
// the names file, and writes the page; every refusal is one line on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <string>

#include "view/column_names.h"
#include "view/html_page.h"
#include "view/report_file.h"

namespace {

const char* const kUsage = "usage: nalvo-view [--names FILE] [--threshold K] [--out report.html] [infor]";

struct Arguments {
  std::string report = "infor";
  std::string names;
  std::string out = "report.html";
  int threshold = 0;
  bool help = false;
};

[[noreturn]] void usage_error(const std::string& what) { throw ViewError{what + "; " + kUsage, 2}; }

Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  bool have_report = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--names") {
      a.names = value();
    } else if (arg == "--out") {
      a.out = value();
    } else if (arg == "--threshold") {
      std::string v = value();
      char* end = nullptr;
      errno = 0;
      long k = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno != 0 || k < 1 || k > 1000000000)
        usage_error("--threshold " + v + ": a threshold number (1, 2, ...) is expected");
      a.threshold = static_cast<int>(k);
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else if (have_report) {
      usage_error("more than one report file given");
    } else {
      a.report = arg;
      have_report = true;
    }
  }
  return a;
}

void write_page(const std::string& path, const std::string& page) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    int err = errno;
    throw ViewError{"cannot write \"" + path + "\": " + (err ? std::strerror(err) : "open failed")};
  }
  out << page;
  out.close();
  if (!out) throw ViewError{"cannot write \"" + path + "\": write error"};
}

int run(int argc, char** argv) {
  Arguments a = parse_arguments(argc, argv);
  if (a.help) {
    std::printf("%s\nWrites one self-contained HTML page (default report.html) from the report file "
                "(default infor).\n--names FILE: one name per data-file column, one per line.\n"
                "--threshold K: also draw the subtree at threshold number K.\n",
                kUsage);
    return 0;
  }
  Report report = read_report(a.report);
  PageOptions o;
  if (!a.names.empty()) {
    o.names = read_column_names(a.names);
    check_names_cover(o.names, a.names, report);
  }
  const int n_alp = static_cast<int>(report.thresholds.size());
  if (a.threshold > n_alp)
    throw ViewError{"--threshold " + std::to_string(a.threshold) + ": " + a.report + " has thresholds 1 to " +
                        std::to_string(n_alp),
                    2};
  o.threshold = a.threshold;
  write_page(a.out, render_page(report, o));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ViewError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "nalvo-view: %s\n", e.message.c_str());
    return e.status;
  } catch (const std::bad_alloc&) {
    std::fputs("nalvo-view: out of memory\n", stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nalvo-view: internal error: %s\n", e.what());
    return 1;
  }
}
