// The data file reader: the missing-data questions, then the header, the column codes and the
// rows of a whitespace-separated text file, each token read in full and checked, then the pair
// counts, covariate preparation and the summary lines.
#include "run/data_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/fatal_error.h"
#include "base/output.h"
#include "run/answers.h"
#include "run/covariates.h"
#include "run/token_text.h"

namespace {

// Big blocks keep a file of millions of tokens off the per-character stdio path.
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr int kMaxOutcomes = 30;  // the node fit enumerates 2^q outcome patterns
constexpr int kSlowOutcomes = 13;
// No number needs more characters; a longer token (a binary file, /dev/zero) is refused before
// it is held in full, so a token that never ends cannot exhaust memory.
constexpr std::size_t kMaxToken = std::size_t{1} << 16;

struct DataTokens {
  std::FILE* f = nullptr;
  const std::string* where = nullptr;  // "nalvo: data file "name"", the start of every message
  std::vector<char> buf;               // kBlock bytes and a '\0' after the last one read
  std::size_t pos = 0, end = 0;
  bool at_eof = false;
  std::string carry;  // a token that runs across the end of a block
  // Where the next token belongs, for the message about an overlong one: case 0 is the header
  // (column 0) or the column codes (column c); case -1 is past the last case.
  long at_case = 0, at_column = 0;
};

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool refill(DataTokens& t) {
  if (t.at_eof) return false;
  errno = 0;
  const std::size_t n = std::fread(t.buf.data(), 1, kBlock, t.f);
  if (n < kBlock) {
    if (std::ferror(t.f))
      input_error(*t.where + ": read error: " + (errno ? std::strerror(errno) : "unknown error"));
    t.at_eof = true;
  }
  t.pos = 0;
  t.end = n;
  t.buf[n] = '\0';
  return n > 0;
}

[[noreturn]] void overlong_token(const DataTokens& t) {
  std::string place;
  if (t.at_case < 0)
    place = ", after the last case";
  else if (t.at_case > 0)
    place = ", case " + std::to_string(t.at_case) + ", column " + std::to_string(t.at_column);
  else if (t.at_column > 0)
    place = ", column code of column " + std::to_string(t.at_column);
  else
    place = ", header";
  input_error(*t.where + place + ": found a token of more than " + std::to_string(kMaxToken) +
              " characters; no number is that long");
}

// The next token; text[len] is white space or '\0', as the token parsers need.
bool next_token(DataTokens& t, const char*& text, std::size_t& len) {
  for (;;) {
    while (t.pos < t.end && is_space(t.buf[t.pos])) t.pos++;
    if (t.pos < t.end) break;
    if (!refill(t)) return false;
  }
  const std::size_t start = t.pos;
  while (t.pos < t.end && !is_space(t.buf[t.pos])) t.pos++;
  if (t.pos < t.end) {
    text = t.buf.data() + start;
    len = t.pos - start;
    if (len > kMaxToken) overlong_token(t);
    return true;
  }
  t.carry.assign(t.buf.data() + start, t.pos - start);
  while (refill(t)) {
    const std::size_t s = t.pos;
    while (t.pos < t.end && !is_space(t.buf[t.pos]) && t.pos - s <= kMaxToken) t.pos++;
    t.carry.append(t.buf.data() + s, t.pos - s);
    if (t.carry.size() > kMaxToken) overlong_token(t);
    if (t.pos < t.end) break;
  }
  if (t.carry.size() > kMaxToken) overlong_token(t);
  text = t.carry.c_str();
  len = t.carry.size();
  return true;
}

int read_header_count(DataTokens& t, const char* what, int least) {
  const char* text = nullptr;
  std::size_t len = 0;
  if (!next_token(t, text, len)) input_error(*t.where + ": the file ends in the header, before " + what);
  long value = 0;
  if (!parse_int_token(text, len, value) || value < least)
    input_error(*t.where + ", header: found " + quoted(text, len) + ", expected " + what +
                " (a whole number of at least " + std::to_string(least) + ")");
  return static_cast<int>(value);
}

// Rows are stored as they are read, so no size taken from the header is allocated before the
// tokens that fill it exist: a regular file bounds the number of cases it can hold (every token
// takes at least one character and one separator); other streams (a pipe) start from 2^16
// tokens in all, shared by the items, and grow as they go, so a header promising many cases
// of many columns cannot reserve a block per column before a single row has arrived.
std::size_t capacity_bound(std::FILE* f, long long wanted, long long tokens_per_item) {
  long long bound = (1 << 16) / tokens_per_item + 1;
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) bound = st.st_size / (2 * tokens_per_item) + 1;
  return static_cast<std::size_t>(bound < wanted ? bound : wanted);
}

// The answers to the missing-data questions.
struct MissingCode {
  int has_missing = 0;
  float code = 0;
};

MissingCode ask_missing_code(PromptAnswers& answers) {
  MissingCode m;
  print_out("Are there any missing data?\n");
  m.has_missing = answer_int(answers, answers.has_missing, "the missing-data question",
                             "a whole number: enter 1 for yes, 0 for no");
  if (m.has_missing) {
    print_out("Enter the missing value\n");
    m.code = answer_float(answers, answers.missing_code, "the missing value");
  }
  return m;
}

// The header's three counts, checked and echoed; sets ds.n_obs and ds.n_out.
void read_header(DataTokens& t, DataSet& ds, int& n_meas) {
  const std::string& where = *t.where;
  const int n_obs = read_header_count(t, "the number of cases", 1);
  n_meas = read_header_count(t, "the number of non-outcome columns", 0);
  const int n_out = read_header_count(t, "the number of outcome columns", 1);
  if (n_out > kMaxOutcomes)
    input_error(where + ", header: " + std::to_string(n_out) + " outcome columns; at most " +
                std::to_string(kMaxOutcomes) + " are allowed, since each node fit enumerates 2^q outcome patterns");
  // col_map and catg hold 2 * n_meas + n_out + 1 entries, indexed by int.
  if (n_meas > (INT_MAX - 1 - n_out) / 2)
    input_error(where + ", header: " + std::to_string(n_meas) + " non-outcome columns are more than can be indexed");
  print_out("%d %d %d\n", n_obs, n_meas, n_out);
  if (n_out >= kSlowOutcomes) {
    flush_out();
    std::fprintf(stderr,
                 "nalvo: warning: %d outcomes: each node fit enumerates 2^%d = %ld outcome patterns, so the "
                 "run can take hours\n",
                 n_out, n_out, 1L << n_out);
  }
  ds.n_obs = n_obs;
  ds.n_out = n_out;
}

// The n_cols column codes into ds.cflag (and a spare slot); returns the number of covariate
// columns, after checking the outcome columns against the header.
int read_column_codes(DataTokens& t, int n_cols, DataSet& ds) {
  const std::string& where = *t.where;
  const char* text = nullptr;
  std::size_t len = 0;
  try {
    ds.cflag.clear();
    ds.cflag.reserve(capacity_bound(t.f, n_cols + 1LL, 1));
  } catch (const std::exception&) {
    memory_error("allocation failure in ivector()", static_cast<double>(capacity_bound(t.f, n_cols + 1LL, 1)) * sizeof(int));
  }
  int n_neg = 0, k = 0;
  for (int c = 0; c < n_cols; c++) {
    t.at_column = c + 1;
    if (!next_token(t, text, len))
      input_error(where + ": the file ends in the column codes, after " + std::to_string(c) + " of the " +
                  std::to_string(n_cols) + " codes the header promises");
    long code = 0;
    if (!parse_int_token(text, len, code))
      input_error(where + ", column code of column " + std::to_string(c + 1) + ": found " + quoted(text, len) +
                  ", expected a whole number");
    ds.cflag.push_back(static_cast<int>(code));
    if (code < 0) n_neg++;
    if (code > 0) k++;
  }
  ds.cflag.push_back(0);  // the spare slot of the header-sized table
  ds.n_columns = n_cols;
  if (n_neg != ds.n_out)
    input_error(where + ": the column codes mark " + std::to_string(n_neg) +
                " outcome columns (negative codes), the header promises " + std::to_string(ds.n_out));
  if (k == 0) input_error(where + ": no covariate column (code 1 or more); a tree needs at least one");
  return k;
}

// Where each column's tokens go: covariate row, outcome row, or nowhere.
enum Kind : char { kIgnored, kCovariate, kOutcome };
struct ColumnPlan {
  std::vector<Kind> kind;  // per file column
  IntVec slot;             // per file column: its covariate or outcome row
};

// The plan of the n_cols columns from their codes; fills ds.col_map and sizes ds.catg.
ColumnPlan plan_columns(int n_cols, int n_meas, DataSet& ds) {
  const long table_len = 2L * n_meas + ds.n_out + 1;
  ds.catg = ivector(table_len);
  ds.col_map = ivector(table_len);
  ColumnPlan plan;
  plan.kind.assign(static_cast<std::size_t>(n_cols), kIgnored);
  plan.slot = ivector(n_cols);
  int j = 0, l = 0;
  for (int c = 0; c < n_cols; c++) {
    const int code = ds.cflag[c];
    if (code > 0) {
      ds.col_map[j] = c;
      plan.kind[c] = kCovariate;
      plan.slot[c] = j++;
    } else if (code < 0) {
      plan.kind[c] = kOutcome;
      plan.slot[c] = l++;
    }
  }
  return plan;
}

// The n_obs rows into the k covariate rows of ds.X and the outcome rows of ds.y, each token
// checked; then checks that nothing follows the last row.
void read_rows(DataTokens& t, const ColumnPlan& plan, int k, DataSet& ds) {
  const std::string& where = *t.where;
  const int n_obs = ds.n_obs, n_out = ds.n_out;
  const int n_cols = static_cast<int>(plan.kind.size());
  // Companion columns get their rows from covariate preparation; slots k..2k-1 start empty.
  const std::size_t cap = capacity_bound(t.f, n_obs, n_cols);
  try {
    ds.X.rows.assign(2 * static_cast<std::size_t>(k), FloatVec());
    for (int j = 0; j < k; j++) ds.X.rows[j].reserve(cap);
    ds.y.rows.assign(static_cast<std::size_t>(n_out) + 1, IntVec());
    for (int l = 0; l < n_out; l++) ds.y.rows[l].reserve(cap);
  } catch (const std::exception&) {
    memory_error("error in matrix", static_cast<double>(cap) * (static_cast<double>(k) + n_out) * 4.0);
  }

  const char* text = nullptr;
  std::size_t len = 0;
  try {
    for (int i = 0; i < n_obs; i++) {
      t.at_case = i + 1;
      for (int c = 0; c < n_cols; c++) {
        t.at_column = c + 1;
        if (!next_token(t, text, len))
          input_error(where + ": the file ends after " + std::to_string(i) + " complete cases, in case " +
                      std::to_string(i + 1) + " before column " + std::to_string(c + 1) + "; the header promises " +
                      std::to_string(n_obs) + " cases of " + std::to_string(n_cols) + " columns");
        const Kind kind = plan.kind[c];
        if (kind == kOutcome) {
          long v = 0;
          if (!parse_int_token(text, len, v) || (v != 0 && v != 1))
            input_error(where + ", case " + std::to_string(i + 1) + ", column " + std::to_string(c + 1) +
                        ": found " + quoted(text, len) + ", expected an outcome, 0 or 1");
          ds.y.rows[plan.slot[c]].push_back(static_cast<int>(v));
        } else {
          float v = 0;
          if (!parse_real_token(text, len, v))
            input_error(where + ", case " + std::to_string(i + 1) + ", column " + std::to_string(c + 1) +
                        ": found " + quoted(text, len) + ", expected a finite real number" +
                        (kind == kIgnored ? " (ignored column)" : ""));
          if (kind == kCovariate) ds.X.rows[plan.slot[c]].push_back(v);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // A row grown as the cases come: the size of that one request is not known here.
    memory_error("error in matrix", -1);
  }
  // A token after the last row means the header and the rows disagree; reading on would hide it.
  t.at_case = -1;
  if (next_token(t, text, len))
    input_error(where + ": a token " + quoted(text, len) + " follows the last of the " + std::to_string(n_obs) +
                " cases the header promises; the header's counts and the rows disagree");
}

// Each case's pair_count, the number of pairs of its outcomes that are 1, into row n_out of y.
void derive_pair_counts(DataSet& ds) {
  IntVec& pairs = ds.y.rows[ds.n_out];
  pairs = ivector(ds.n_obs);
  for (int i = 0; i < ds.n_obs; i++) {
    int s = 0;
    for (int l = 0; l < ds.n_out; l++) s += ds.y[l][i];
    pairs[i] = (s - 1) * s / 2;
  }
}

// The summary lines: covariates and outcomes, each outcome's count of ones, and the companion
// columns' sources.
void print_data_summary(const DataSet& ds) {
  print_out("%d covariates %d outcomes\n", ds.n_meas, ds.n_out);
  print_out("outcome: ");
  for (int l = 0; l < ds.n_out; l++) {
    int ones = 0;
    for (int i = 0; i < ds.n_obs; i++) ones += ds.y[l][i];
    print_out("%d ", ones);
  }
  print_out("\n");
  for (int i = 0; i < ds.n_meas; i++)
    if (ds.col_map[i] != i) print_out("(%d->%d)", i, ds.col_map[i]);
  print_out("\n");
}

}  // namespace

void input(std::FILE* data, const std::string& file_name, std::FILE* answers, DataSet& ds) {
  PromptAnswers a;
  a.in = answers;
  a.at_start = false;
  input(data, file_name, a, ds);
}

void input(std::FILE* data, const std::string& file_name, PromptAnswers& answers, DataSet& ds) {
  const MissingCode missing = ask_missing_code(answers);

  const std::string where = "nalvo: data file \"" + file_name + "\"";
  DataTokens t;
  t.f = data;
  t.where = &where;
  t.buf.resize(kBlock + 1);
  // A byte-order mark that an editor put before the header is not part of it.
  if (refill(t) && t.end >= 3 && std::memcmp(t.buf.data(), "\xEF\xBB\xBF", 3) == 0) t.pos = 3;

  int n_meas = 0;
  read_header(t, ds, n_meas);
  const int n_cols = ds.n_out + n_meas;
  const int k = read_column_codes(t, n_cols, ds);
  const ColumnPlan plan = plan_columns(n_cols, n_meas, ds);
  read_rows(t, plan, k, ds);
  print_out("data in\n");

  ds.n_meas = k;
  finish_data_set(missing.has_missing, missing.code, ds, file_name);
}

void finish_data_set(int has_missing, float missing_code, DataSet& ds, const std::string& file_name) {
  derive_pair_counts(ds);
  enlarge_data(has_missing, missing_code, ds, file_name);
  print_data_summary(ds);
  ds.X.rows.resize(static_cast<std::size_t>(ds.n_meas));
}
