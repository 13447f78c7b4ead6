// Parsing and checking of the generator's options. Every number must be a whole token within
// its range, so a typing slip is refused instead of silently producing another data set.
#include "gen/gen_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

// The tool reads the data file name as one token and accepts names of up to 35 characters.
constexpr std::size_t kMaxDataName = 35;

// Accepts text only if all of it is a number from lo to hi, and leaves out untouched otherwise.
// strtoll would skip leading blanks, so they are refused first; errno catches overflow, and the
// end pointer catches trailing characters as in "12x" as well as text without digits.
bool parse_int64(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The first character must be a digit because strtoull also takes a minus sign and wraps the
// result: "-1" would become 18446744073709551615.
bool parse_uint64(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// A rate from 0 to 0.9 as parts per million; strtod rounds correctly, so the result is the same
// on every platform.
bool parse_rate(const std::string& text, std::int64_t& ppm) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (errno != 0 || *end != '\0' || !(v >= 0.0 && v <= 0.9)) return false;
  // 0.05 becomes 50000. A rate below half a millionth rounds to 0 and from then on counts as no
  // missing entries.
  ppm = static_cast<std::int64_t>(std::llround(v * 1e6));
  return true;
}

bool has_space(const std::string& s) {
  // The cast matters for bytes above 127: where char is signed they would reach isspace as
  // negative values, for which its behaviour is undefined.
  for (char c : s)
    if (std::isspace(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace

// The ranges and defaults in this text are typed by hand. A change to the table in
// parse_gen_options or to the initial values in GenOptions has to be repeated here.
std::string gen_usage() {
  return "usage: nalvo-gen --cases N --out PREFIX [options]\n"
         "Writes a data file with a planted tree and the answers to the tool's prompts.\n"
         "\n"
         "  --cases N          number of cases, 1..50000000 (required)\n"
         "  --out PREFIX       write PREFIX.txt and PREFIX-answers.txt; a PREFIX ending in '/'\n"
         "                     is a folder (created if absent) that gets data.txt and answers.txt\n"
         "                     (required)\n"
         "  --outcomes Q       binary outcomes, 1..30 (default 3)\n"
         "  --continuous N     continuous covariates, values 0.000..9.999 (default 3)\n"
         "  --ordinal N        ordinal covariates, values 1..L (default 3)\n"
         "  --nominal N        nominal covariates, categories 0..K-1 (default 2)\n"
         "                     (each count 0..1000, at least one covariate in all)\n"
         "  --levels L         levels of the ordinal covariates, 2..25 (default 5)\n"
         "  --categories K     categories of the nominal covariates, 2..25 (default 4)\n"
         "  --ignored N        extra columns coded 0, 0..1000 (default 0)\n"
         "  --depth D          depth of the planted tree, 0..3; 0 gives pure noise (default 2)\n"
         "  --missing-rate R   chance that a covariate entry is missing, 0..0.9 (default 0)\n"
         "  --missing-code C   integer written for a missing entry, outside 0..25 (default -9)\n"
         "  --seed S           seed of the generator, 0..2^64-1 (default 1)\n"
         "  --folds V          folds of cross validation for the answers file, 2..1000 (default "
         "5)\n"
         "  --reps R           repetitions of cross validation, 0..1000 (default 1)\n"
         "  --data-name NAME   data file name written to the answers file, at most 35\n"
         "                     characters, no blanks (default: the data file's own name)\n"
         "  --no-shuffle       columns in the order outcomes, continuous, ordinal, nominal,\n"
         "                     ignored (default: a seeded interleaving of all columns)\n"
         "  --help             print this text\n"
         "\n"
         "The same options and seed give the same bytes on every platform. A description of\n"
         "the planted tree goes to standard output.\n";
}

// Goes through the arguments from left to right and stops at the first error or at --help, then
// checks what depends on several options together. After an early stop the options are only partly
// filled, so help and error must be looked at before they are used.
GenCommand parse_gen_options(const std::vector<std::string>& args) {
  GenCommand cmd;
  GenOptions& o = cmd.options;
  auto fail = [&cmd](std::string msg) {
    cmd.error = std::move(msg);
    return cmd;
  };

  // Builds a setter for one int field. The setter holds a reference into cmd, so it may be used
  // only while this call runs; the bounds are copied into it. They must fit in an int for the cast
  // to keep the value.
  auto int_option = [](int& field, std::int64_t lo, std::int64_t hi) {
    return [&field, lo, hi](const std::string& v) {
      std::int64_t x;
      if (!parse_int64(v, lo, hi, x)) return false;
      field = static_cast<int>(x);
      return true;
    };
  };
  // One row for each option that takes a value. set stores the value and returns false to refuse
  // it, in which case expected completes the message.
  struct Option {
    const char* name;
    const char* expected;  // what the value must be, for the message
    std::function<bool(const std::string&)> set;
  };
  const Option table[] = {
      {"--cases", "a whole number from 1 to 50000000",
       [&o](const std::string& v) { return parse_int64(v, 1, 50000000, o.n_cases); }},
      {"--outcomes", "a whole number from 1 to 30", int_option(o.n_out, 1, 30)},
      {"--continuous", "a whole number from 0 to 1000", int_option(o.n_cont, 0, 1000)},
      {"--ordinal", "a whole number from 0 to 1000", int_option(o.n_ord, 0, 1000)},
      {"--nominal", "a whole number from 0 to 1000", int_option(o.n_nom, 0, 1000)},
      {"--levels", "a whole number from 2 to 25", int_option(o.levels, 2, 25)},
      {"--categories", "a whole number from 2 to 25", int_option(o.categories, 2, 25)},
      {"--ignored", "a whole number from 0 to 1000", int_option(o.n_ignored, 0, 1000)},
      {"--depth", "a whole number from 0 to 3", int_option(o.depth, 0, 3)},
      {"--missing-rate", "a number from 0 to 0.9",
       [&o](const std::string& v) { return parse_rate(v, o.missing_ppm); }},
      {"--missing-code", "a whole number from -1000000 to 1000000 outside 0..25",
       [&o](const std::string& v) {
         // 0 to 25 is closed to the code because categories reach 24 and levels reach 25, so a
         // missing entry could otherwise look like a real value.
         std::int64_t x;
         if (!parse_int64(v, -1000000, 1000000, x) || (x >= 0 && x <= 25)) return false;
         o.missing_code = static_cast<int>(x);
         return true;
       }},
      {"--seed", "a whole number from 0 to 18446744073709551615",
       [&o](const std::string& v) { return parse_uint64(v, o.seed); }},
      {"--folds", "a whole number from 2 to 1000", int_option(o.n_folds, 2, 1000)},
      {"--reps", "a whole number from 0 to 1000", int_option(o.n_reps, 0, 1000)},
      {"--out", "a non-empty path",
       [&o](const std::string& v) {
         // Storing before checking does no harm, since a refusal ends the parsing with an error.
         o.out = v;
         return !v.empty();
       }},
      {"--data-name", "a name of 1 to 35 characters without blanks",
       [&o](const std::string& v) {
         o.data_name = v;
         return !v.empty() && v.size() <= kMaxDataName && !has_space(v);
       }},
  };

  // A repeated option is no error: the later value replaces the earlier one.
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      cmd.help = true;
      return cmd;
    }
    if (arg == "--no-shuffle") {
      o.shuffle = false;
      continue;
    }
    std::string name = arg, value;
    bool inline_value = false;
    // Splits "--cases=100" into name and value. Only the first equals sign counts, so "--out=a=b"
    // gives the value "a=b". An argument that does not start with two dashes is left whole.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const Option* opt = nullptr;
    for (const Option& t : table)
      if (name == t.name) opt = &t;
    if (!opt) return fail("nalvo-gen: unknown option \"" + arg + "\" (see nalvo-gen --help)");
    // inline_value separates "--out=", whose empty value goes to the setter and is refused there,
    // from "--out" with its value in the next argument. That next argument is taken whatever it
    // looks like, which lets "--missing-code -9" work; "--cases --out x" therefore fails with
    // "--out" as the number of cases.
    if (!inline_value) {
      if (i + 1 >= args.size()) return fail("nalvo-gen: " + name + " needs a value");
      value = args[++i];
    }
    if (!opt->set(value))
      return fail("nalvo-gen: " + name + " must be " + opt->expected + ", not \"" + value + "\"");
  }

  // The setter accepts nothing below 1, so a negative count can only be the initial -1, meaning
  // that --cases was not given.
  if (o.n_cases < 0) return fail("nalvo-gen: --cases is required (see nalvo-gen --help)");
  if (o.out.empty()) return fail("nalvo-gen: --out is required (see nalvo-gen --help)");
  if (o.n_cont + o.n_ord + o.n_nom == 0)
    return fail("nalvo-gen: at least one covariate is needed (--continuous, --ordinal, --nominal)");
  // A name from --data-name was checked by its setter; one derived from --out is checked here. A
  // prefix of 31 characters without a slash gives 35 with ".txt" and passes, while 32 gives 36 and
  // is refused.
  if (o.data_name.empty()) {
    std::string file = gen_paths(o).data_file;
    // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole name is
    // kept.
    std::string base = file.substr(file.find_last_of('/') + 1);
    if (base.size() > kMaxDataName || has_space(base))
      return fail("nalvo-gen: the data file name \"" + base +
                  "\" is longer than 35 characters or has blanks; choose a shorter --out or "
                  "give --data-name");
  }
  return cmd;
}

// The last character of out picks the form. "set/" gives the folder "set/" with set/data.txt and
// set/answers.txt. "out/big" gives out/big.txt and out/big-answers.txt and leaves folder empty, so
// the directory "out" is not reported as one to create.
GenPaths gen_paths(const GenOptions& o) {
  GenPaths p;
  if (!o.out.empty() && o.out.back() == '/') {
    p.folder = o.out;
    p.data_file = o.out + "data.txt";
    p.answers_file = o.out + "answers.txt";
  } else {
    p.data_file = o.out + ".txt";
    p.answers_file = o.out + "-answers.txt";
  }
  // --data-name changes only the name given in the answers, not where the data file is written. By
  // default "out/big.txt" is named "big.txt".
  p.data_name =
      o.data_name.empty() ? p.data_file.substr(p.data_file.find_last_of('/') + 1) : o.data_name;
  return p;
}
