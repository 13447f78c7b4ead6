// nalvo-gen: writes a data file with a planted tree and the answers that run the tool on it,
// for benchmarks and for tests that need inputs too large to keep in the repository.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gen/data_writer.h"
#include "gen/gen_options.h"
#include "gen/planted_tree.h"

namespace {

int refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

// Binary mode, so that the bytes are the same where text mode would translate line ends.
bool write_file(const std::string& path, const std::string* text, const GenOptions* o,
                const GenLayout* layout, const PlantedTree* tree, std::string& error) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "nalvo-gen: cannot write \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  bool ok = text ? std::fwrite(text->data(), 1, text->size(), f) == text->size()
                 : write_data(f, *o, *layout, *tree);
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok)
    error =
        "nalvo-gen: writing \"" + path + "\" failed: " + (err ? std::strerror(err) : "write error");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  GenCommand cmd = parse_gen_options(args);
  if (cmd.help) {
    std::fputs(gen_usage().c_str(), stdout);
    return 0;
  }
  if (!cmd.error.empty()) return refuse(cmd.error);
  const GenOptions& o = cmd.options;
  const GenPaths paths = gen_paths(o);

  if (!paths.folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(paths.folder, ec);
    if (ec)
      return refuse("nalvo-gen: cannot create folder \"" + paths.folder + "\": " + ec.message());
  }
  const GenLayout layout = make_layout(o);
  const PlantedTree tree = make_planted_tree(o, layout);
  const std::string answers = answers_text(o, paths.data_name);
  std::string error;
  if (!write_file(paths.data_file, nullptr, &o, &layout, &tree, error) ||
      !write_file(paths.answers_file, &answers, nullptr, nullptr, nullptr, error))
    return refuse(error);

  std::printf("wrote %s (%lld cases, %d outcomes, %d covariates, %d ignored columns) and %s\n",
              paths.data_file.c_str(), static_cast<long long>(o.n_cases), layout.n_out,
              layout.n_cov, layout.n_ignored, paths.answers_file.c_str());
  std::fputs(describe_planted_tree(tree, layout).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
