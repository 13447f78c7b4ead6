// nalvo-gen: writes a data file with a planted tree and the answers that run the tool on it,
// for benchmarks and for tests that need inputs too large to keep in the repository.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gen/data_writer.h"
#include "gen/gen_options.h"
#include "gen/output_file.h"
#include "gen/planted_tree.h"

namespace {

// Returns the exit status 1, so a caller can print the line and end the program in one expression.
int refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  GenCommand cmd = parse_gen_options(args);
  if (cmd.help) {
    std::fputs(gen_usage().c_str(), stdout);
    std::string error;
    return flush_stdout(error) ? 0 : refuse(error);
  }
  // Tested after help, so a request for help prints the usage and exits before any error is looked
  // at.
  if (!cmd.error.empty()) return refuse(cmd.error);
  const GenOptions& o = cmd.options;
  const GenPaths paths = gen_paths(o);

  // The folder has to exist before the first write, because the temporary file is created beside
  // its target.
  if (!paths.folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(paths.folder, ec);
    // The error code decides, not the return value, which is also false when the folder already
    // exists.
    if (ec)
      return refuse("nalvo-gen: cannot create folder \"" + paths.folder + "\": " + ec.message());
  }
  const GenLayout layout = make_layout(o);
  const PlantedTree tree = make_planted_tree(o, layout);
  const std::string answers = answers_text(o, paths.data_name);
  std::string error;
  // The && fixes the order: the answers are written only once the data file is in place. If the
  // answers then fail, the data file stays.
  const bool written =
      write_file_atomically(
          paths.data_file, [&](std::FILE* f) { return write_data(f, o, layout, tree); }, error) &&
      write_file_atomically(
          paths.answers_file,
          [&](std::FILE* f) { return std::fwrite(answers.data(), 1, answers.size(), f) == answers.size(); },
          error);
  if (!written) return refuse(error);

  std::printf("wrote %s (%lld cases, %d outcomes, %d covariates, %d ignored columns) and %s\n",
              paths.data_file.c_str(), static_cast<long long>(o.n_cases), layout.n_out,
              layout.n_cov, layout.n_ignored, paths.answers_file.c_str());
  std::fputs(describe_planted_tree(tree, layout).c_str(), stdout);
  // The prints above go unchecked; a failure shows up here and gives status 1, although both files
  // are already in place.
  return flush_stdout(error) ? 0 : refuse(error);
}
