// Rows of a generated data set. Each case draws, in a fixed order, its covariate values, its
// outcomes from its planted leaf, its missing entries and its ignored columns; all numbers are
// integers until written, so no floating-point formatting can make two platforms differ.
#include "gen/data_writer.h"

#include <charconv>
#include <vector>

#include "gen/rng.h"

namespace {

// Rows are collected in memory up to this many bytes, 65536, before they are written.
constexpr std::size_t kFlushAt = 1 << 16;

// A long long takes at most 20 characters with its sign, so the buffer always suffices and the
// result needs no error check.
void put_int(std::string& s, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// Thousandths written with three decimals: 4217 is "4.217".
void put_thousandths(std::string& s, int v) {
  // Needs v to be 0 or more, since a negative remainder would not give a digit. The leading zeros
  // of the fraction are kept: 42 becomes "0.042".
  put_int(s, v / 1000);
  char frac[4] = {static_cast<char>('0' + v / 100 % 10), static_cast<char>('0' + v / 10 % 10),
                  static_cast<char>('0' + v % 10), '\0'};
  s += '.';
  s += frac;
}

// Empties the buffer even when the write fails, so the return value is the only trace of the
// failure.
bool flush(std::FILE* out, std::string& buf) {
  bool ok = std::fwrite(buf.data(), 1, buf.size(), out) == buf.size();
  buf.clear();
  return ok;
}

}  // namespace

int column_code(VarKind kind) {
  switch (kind) {
    case VarKind::outcome:
      return -1;
    case VarKind::continuous:
      return 1;
    case VarKind::ordinal:
      return 2;
    case VarKind::nominal:
      return 3;
    case VarKind::ignored:
      return 0;
  }
  // Reached when no case matches; the column is then coded like an ignored one.
  return 0;
}

bool write_data(std::FILE* out, const GenOptions& o, const GenLayout& layout,
                const PlantedTree& tree) {
  std::string buf;
  buf.reserve(kFlushAt + 4096);
  put_int(buf, o.n_cases);
  buf += ' ';
  put_int(buf, layout.n_cov + layout.n_ignored);
  buf += ' ';
  put_int(buf, layout.n_out);
  buf += '\n';
  for (std::size_t c = 0; c < layout.column_var.size(); c++) {
    if (c) buf += ' ';
    put_int(buf, column_code(layout.kind[layout.column_var[c]]));
  }
  buf += '\n';

  GenRng rng = make_gen_rng(o.seed);
  const int n_var = static_cast<int>(layout.kind.size());
  const int cov0 = layout.n_out, ign0 = layout.n_out + layout.n_cov;
  std::vector<int> value(n_var);
  std::vector<char> missing(layout.n_cov);
  std::vector<int> cov_value(layout.n_cov);
  for (std::int64_t i = 0; i < o.n_cases; i++) {
    for (int j = 0; j < layout.n_cov; j++) {
      switch (layout.kind[cov0 + j]) {
        case VarKind::continuous:
          cov_value[j] = static_cast<int>(draw_below(rng, kThousandths));
          break;
        case VarKind::ordinal:
          cov_value[j] = 1 + static_cast<int>(draw_below(rng, o.levels));
          break;
        default:
          cov_value[j] = static_cast<int>(draw_below(rng, o.categories));
          break;
      }
      value[cov0 + j] = cov_value[j];
    }
    // The outcomes follow the true values; entries are hidden afterwards, as in a survey.
    const PlantedLeaf& leaf = tree.leaves[planted_leaf(tree, layout, cov_value)];
    const int shared = static_cast<int>(draw_below(rng, 1000));
    for (int k = 0; k < layout.n_out; k++) {
      bool use_shared = static_cast<int>(draw_below(rng, 1000)) < leaf.share_permille;
      int u = use_shared ? shared : static_cast<int>(draw_below(rng, 1000));
      value[k] = u < leaf.p_permille[k] ? 1 : 0;
    }
    for (int j = 0; j < layout.n_cov; j++)
      missing[j] =
          o.missing_ppm > 0 && static_cast<std::int64_t>(draw_below(rng, 1000000)) < o.missing_ppm;
    for (int g = 0; g < layout.n_ignored; g++)
      value[ign0 + g] = static_cast<int>(draw_below(rng, kThousandths));

    for (int c = 0; c < n_var; c++) {
      if (c) buf += ' ';
      const int v = layout.column_var[c];
      const VarKind kind = layout.kind[v];
      if (kind != VarKind::outcome && kind != VarKind::ignored && missing[v - cov0])
        put_int(buf, o.missing_code);
      else if (kind == VarKind::continuous || kind == VarKind::ignored)
        put_thousandths(buf, value[v]);
      else
        put_int(buf, value[v]);
    }
    buf += '\n';
    // A full disk stops the writing at once, with the cause still in errno.
    if (buf.size() >= kFlushAt && !flush(out, buf)) return false;
  }
  return flush(out, buf);
}

std::string answers_text(const GenOptions& o, const std::string& data_name) {
  std::string s = data_name + "\n";
  s += o.missing_ppm > 0 ? "1\n" + std::to_string(o.missing_code) + "\n" : "0\n";
  s += std::to_string(o.n_folds) + "\n" + std::to_string(o.n_reps) + "\n";
  return s;
}
