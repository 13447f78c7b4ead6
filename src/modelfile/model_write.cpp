// The model file: a JSON document written with plain formatted output, in a fixed field order
// and layout. Floats are written with nine significant digits, which read back to the same
// float; doubles with seventeen.
#include "modelfile/model_write.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/fatal_error.h"

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(const std::string& s, std::size_t i, unsigned& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 110xxxxx starts two bytes, 1110xxxx three,
  // 11110xxx four. A lone continuation byte (10xxxxxx) or 0xF8 and above gives 0. The caller must
  // pass i inside s.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the string is refused here, before the loop below reads s[i +
  // j].
  if (len == 0 || i + len > s.size()) return 0;
  // Drops the length bits and keeps the payload. For C3 A9 this leaves 3, and the loop then makes
  // (3 << 6) | 0x29 = 0xE9.
  cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t j = 1; j < len; j++) {
    const unsigned char d = static_cast<unsigned char>(s[i + j]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  // least is indexed by the length: C0 80 decodes to 0, which is below 0x80, so it is refused. cp
  // is already set by then, so it means something only when the returned length is not 0.
  if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return len;
}

// A JSON text under construction: values, keys and nesting, with commas and line breaks in
// place. A multi-line object or array puts each element on its own indented line.
class JsonText {
 public:
  std::string text;
  // One entry for each string value that had bytes recoded, in writing order. Keys pass through
  // append_string too, but their result is dropped.
  std::vector<std::string> recoded;

  void begin_object(bool multiline = false) { open('{', multiline); }
  void end_object() { close('}'); }
  void begin_array(bool multiline = false) { open('[', multiline); }
  void end_array() { close(']'); }

  // Must be followed by one value, scalar or bracketed: after_key_ makes that value's separate()
  // add nothing, since the comma and line break were already placed before the key. Returning
  // *this lets the value be chained on.
  JsonText& key(const char* name) {
    separate();
    append_string(name);
    text += ": ";
    after_key_ = true;
    return *this;
  }
  void null() { raw("null"); }
  void boolean(bool b) { raw(b ? "true" : "false"); }
  void integer(long long v) { raw(std::to_string(v)); }
  void real(float v) {
    // JSON has no NaN or infinity, so a non-finite number becomes null and a reader cannot tell
    // which of them it was.
    if (!std::isfinite(v)) return null();
    // A negative zero (the deviance of a node whose fit is 0) keeps its sign for readers
    // that take "-0" for the integer 0: the report prints it as -0.000000.
    if (v == 0.0f && std::signbit(v)) return raw("-0.0");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    raw(buf);
  }
  void real(double v) {
    if (!std::isfinite(v)) return null();
    if (v == 0.0 && std::signbit(v)) return raw("-0.0");
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    raw(buf);
  }
  // where: the field, for the note on recoded bytes.
  void string(const std::string& s, const std::string& where = "") {
    separate();
    if (append_string(s)) recoded.push_back(where);
  }
  // An int that stands for nothing when negative.
  void index_or_null(long long v) { v < 0 ? null() : integer(v); }

 private:
  // One entry per bracket still open. first stays true until an element is written, which is how
  // separate() knows to leave out the comma and close() knows the bracket pair is empty.
  struct Level {
    bool multiline, first;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;

  void newline() {
    text += '\n';
    text.append(2 * levels_.size(), ' ');
  }
  // Before a value or a key: the comma after the previous element, then a line break or blank.
  void separate() {
    // The flag is cleared as it is used, so the next element at this level gets its comma again.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The outermost value belongs to no container and takes no separator.
    if (levels_.empty()) return;
    Level& l = levels_.back();
    // On one line, two elements come out as [1, 2]. In a multi-line level the comma ends the old
    // line and newline() indents the next one, so even the first element starts on its own line.
    if (!l.first) text += ',';
    if (l.multiline)
      newline();
    else if (!l.first)
      text += ' ';
    l.first = false;
  }
  void raw(const std::string& s) {
    separate();
    text += s;
  }
  void open(char bracket, bool multiline) {
    // The separator belongs to the enclosing level, so it has to be written before the new level
    // is pushed.
    separate();
    text += bracket;
    levels_.push_back({multiline, true});
  }
  void close(char bracket) {
    // Needs an open level, and the caller must pair the brackets: nothing here checks that a ']'
    // closes a '['. The level is popped before newline(), so the closing bracket is indented like
    // the line that opened it. An empty multi-line array stays "[]".
    const Level l = levels_.back();
    levels_.pop_back();
    if (l.multiline && !l.first) newline();
    text += bracket;
  }
  void escaped_byte(unsigned char b) {
    // Writes the character as three UTF-8 bytes. Byte 0xE9 becomes U+F7E9, stored as EF 9F A9.
    // Bytes below 0x80 are valid UTF-8 by themselves, so those arriving here are 0x80 or above and
    // land in U+F780..U+F7FF.
    const unsigned cp = kByteEscapeBase + b;
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  // Returns true when some byte had to be written as a private-use character.
  bool append_string(const std::string& s) {
    bool recoded_any = false;
    text += '"';
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      unsigned cp = 0;
      const std::size_t len = utf8_length(s, i, cp);
      // U+F7E9 already in a name (EF 9F A9) is written as U+F7EF U+F79F U+F7A9. Copied through
      // unchanged, it would look the same as a recoded single byte E9 and read back as that byte.
      if (len == 0 || (cp >= kByteEscapeBase + 0x80 && cp <= kByteEscapeBase + 0xFF)) {
        // Not UTF-8, or a character that stands for a byte: each byte on its own.
        const std::size_t n = len == 0 ? 1 : len;
        for (std::size_t j = 0; j < n; j++) escaped_byte(static_cast<unsigned char>(s[i + j]));
        recoded_any = true;
        i += n;
        continue;
      }
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x20) {
        // The escape takes six characters and the terminating zero, which fits in eight.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        text += buf;
      } else {
        text.append(s, i, len);
      }
      i += len;
    }
    text += '"';
    return recoded_any;
  }
};

// The split search and the node fits each tree's searches made and left out.
void write_search(JsonText& j, const ModelFile& m) {
  j.key("search").begin_object(true);
  j.key("exhaustive").boolean(m.exhaustive);
  j.key("trees").begin_array(true);
  // Entry 0 is the grown tree; the rest are the fold trees, repetition after repetition.
  for (std::size_t i = 0; i < m.tree_counts.size(); i++) {
    j.begin_object();
    if (i == 0) {
      j.key("tree").string("grown");
      j.key("repetition").null();
      j.key("fold").null();
    } else {
      // With 10 folds, entry 12 gives k = 11, so repetition 11 / 10 + 1 = 2 and fold 11 % 10 + 1 =
      // 2.
      const long k = static_cast<long>(i) - 1;
      // Keeps the division and remainder below from dividing by zero when no folds are set.
      const long folds = m.folds > 0 ? m.folds : 1;
      j.key("tree").string("fold");
      j.key("repetition").integer(k / folds + 1);
      j.key("fold").integer(k % folds + 1);
    }
    j.key("fits_scored").integer(m.tree_counts[i].fits_scored);
    j.key("fits_skipped").integer(m.tree_counts[i].fits_skipped);
    j.end_object();
  }
  j.end_array();
  j.end_object();
}

void write_run(JsonText& j, const ModelFile& m) {
  j.key("run").begin_object(true);
  j.key("data_file").string(m.data_file, "run.data_file");
  j.key("fit").string(m.exact_fit ? "exact" : "growing", "run.fit");
  if (m.csv) {
    const CsvRoles& c = *m.csv;
    j.key("csv").begin_object();
    j.key("file").string(c.file, "run.csv.file");
    // Holds pointers to the lists, so the names are not copied. The key also completes the field
    // name used in the note on recoded bytes, which carries no index within the list.
    const std::pair<const char*, const std::vector<std::string>*> roles[] = {
        {"outcomes", &c.outcomes}, {"nominal", &c.nominal}, {"ordinal", &c.ordinal}, {"ignore", &c.ignore}};
    for (const auto& [key, names] : roles) {
      j.key(key).begin_array();
      for (const std::string& n : *names) j.string(n, std::string("run.csv.") + key);
      j.end_array();
    }
    if (!c.write_data)
      j.key("write_data").null();
    else
      j.key("write_data").string(*c.write_data, "run.csv.write_data");
    j.end_object();
  } else {
    j.key("csv").null();
  }
  j.key("n_obs").integer(m.n_obs);
  // Counts the entries of covariates, companions included, so it can differ from the number of
  // covariate columns.
  j.key("n_meas").integer(static_cast<long long>(m.covariates.size()));
  j.key("n_out").integer(m.n_out);
  j.key("column_codes").begin_array();
  for (int code : m.column_codes) j.integer(code);
  j.end_array();
  j.key("missing").begin_object();
  j.key("present").boolean(m.has_missing);
  if (m.has_missing)
    j.key("code").real(m.missing_code);
  else
    j.key("code").null();
  j.end_object();
  j.key("folds").integer(m.folds);
  j.key("repetitions").integer(m.repetitions);
  j.key("seed").integer(m.seed);
  j.key("maxnodes").integer(m.maxnodes);
  j.key("min_daughter").integer(m.min_daughter);
  // Without cross-validation there is no fold size, and a fold count of 0 must not reach the
  // division.
  if (m.repetitions > 0 && m.folds > 0) {
    // Rounds down, and the remainder is reported as never_tested: 103 cases in 10 folds give a
    // fold size of 10 and 3 cases never tested. The product is taken in long long so that it
    // cannot overflow an int.
    const int c = m.n_obs / m.folds;
    j.key("fold_size").integer(c);
    j.key("never_tested").integer(static_cast<long long>(m.n_obs) - static_cast<long long>(m.folds) * c);
  } else {
    j.key("fold_size").null();
    j.key("never_tested").null();
  }
  j.end_object();
}

void write_columns(JsonText& j, const ModelFile& m) {
  j.key("columns").begin_array(true);
  for (std::size_t c = 0; c < m.column_codes.size(); c++) {
    // The sign of the code picks the role: negative is an outcome, 0 ignored, positive a covariate
    // whose kind comes from the code. The vectors read below run parallel to column_codes and must
    // be as long.
    const int code = m.column_codes[c];
    j.begin_object();
    // Columns are numbered from 1 in the file but from 0 in memory, while covariates and nodes
    // count from 0 in both.
    j.key("column").integer(static_cast<long long>(c) + 1);
    if (code < 0) {
      j.key("role").string("outcome");
      j.key("outcome").integer(m.outcome_of_column[c]);
    } else if (code == 0) {
      j.key("role").string("ignored");
    } else {
      j.key("role").string("covariate");
      j.key("kind").string(kind_name(kind_of_code(code)));
      j.key("covariate").integer(m.covariate_of_column[c]);
    }
    if (m.column_named[c])
      j.key("name").string(m.column_names[c], "columns[" + std::to_string(c) + "].name");
    else
      j.key("name").null();
    j.end_object();
  }
  j.end_array();
}

void write_covariates(JsonText& j, const ModelFile& m) {
  j.key("covariates").begin_array(true);
  for (std::size_t e = 0; e < m.covariates.size(); e++) {
    const ModelCovariate& c = m.covariates[e];
    j.begin_object();
    j.key("covariate").integer(static_cast<long long>(e));
    j.key("column").integer(c.column + 1);
    j.key("kind").string(kind_name(c.kind));
    j.key("companion").boolean(c.companion);
    j.key("companion_of").index_or_null(c.companion ? c.source : -1);
    if (c.has_missing_value)
      j.key("missing_value").real(c.missing_value);
    else
      j.key("missing_value").null();
    j.key("min").real(c.min);
    j.key("max").real(c.max);
    // Fewer than two categories means the covariate has no category list to describe, and both
    // fields become null.
    if (c.categories >= 2) {
      j.key("categories").integer(c.categories);
      // The missing value takes the last category: with 4 categories it is number 3.
      j.key("missing_category").index_or_null(c.has_missing_value ? c.categories - 1 : -1);
    } else {
      j.key("categories").null();
      j.key("missing_category").null();
    }
    j.end_object();
  }
  j.end_array();
}

void write_split(JsonText& j, const ModelFile& m, const ModelNode& n) {
  if (!n.has_split) {
    j.key("split").null();
    return;
  }
  const ModelSplit& s = n.split;
  j.key("split").begin_object();
  j.key("covariate").integer(s.covariate);
  // s.covariate must be a valid index into covariates; it is not checked here.
  j.key("column").integer(m.covariates[static_cast<std::size_t>(s.covariate)].column + 1);
  j.key("companion").boolean(s.companion);
  j.key("kind").string(s.nominal ? "nominal" : "ordered");
  if (s.nominal) {
    j.key("cut").null();
    for (const auto& [key, list] : {std::pair{"left_categories", &s.left_categories},
                                    std::pair{"right_categories", &s.right_categories}}) {
      j.key(key).begin_array();
      for (int k : *list) j.integer(k);
      j.end_array();
    }
  } else {
    j.key("cut").real(s.cut);
    j.key("left_categories").null();
    j.key("right_categories").null();
  }
  // The sign carries the direction: negative is left, positive right, and 0 is written as null.
  if (s.missing_goes != 0)
    j.key("missing_goes").string(s.missing_goes < 0 ? "left" : "right");
  else
    j.key("missing_goes").null();
  j.end_object();
}

// Last in a node, so that every field before it reads as in a file without it.
void write_exact_fit(JsonText& j, const ExactFit& f, int q) {
  j.key("exact_fit").begin_object();
  j.key("value").real(f.value);
  j.key("main_effects").begin_array();
  // theta holds values for the kept outcomes only, so i advances just on those. With kept = 1, 0,
  // 1 the output is theta[0], null, theta[1], and the array still has one place per outcome.
  for (int o = 0, i = 0; o < q; o++) {
    if (f.kept[static_cast<std::size_t>(o)])
      j.real(f.theta[static_cast<std::size_t>(i++)]);
    else
      j.null();
  }
  j.end_array();
  // The association sits in theta behind the first f.m entries.
  if (f.m > 0)
    j.key("association").real(f.theta[static_cast<std::size_t>(f.m)]);
  else
    j.key("association").null();
  j.key("log_normaliser").real(f.log_norm);
  j.key("probabilities").begin_array();
  for (double p : f.probability) j.real(p);
  j.end_array();
  j.key("boundary").boolean(f.boundary);
  if (f.boundary) {
    j.key("face").begin_object();
    j.key("direction").begin_array();
    for (double d : f.face) j.real(d);
    j.end_array();
    j.key("level").real(f.face_level);
    j.end_object();
  } else {
    j.key("face").null();
  }
  j.key("converged").boolean(f.converged);
  j.key("iterations").integer(f.iterations);
  j.end_object();
}

void write_nodes(JsonText& j, const ModelFile& m) {
  const int q = m.n_out;
  j.key("nodes").begin_array(true);
  for (std::size_t t = 0; t < m.nodes.size(); t++) {
    const ModelNode& n = m.nodes[t];
    j.begin_object();
    j.key("node").integer(static_cast<long long>(t));
    j.key("parent").index_or_null(n.parent);
    j.key("depth").integer(n.depth);
    // A left of 0 marks a node without children, as 0 is the first node's own index. The right
    // child is not stored: it is the node directly after the left one.
    j.key("left").index_or_null(n.left == 0 ? -1 : n.left);
    j.key("right").index_or_null(n.left == 0 ? -1 : n.left + 1);
    j.key("cases").integer(n.cases);
    // Narrowed to float, so it is written with nine digits, unlike the values of the exact fit,
    // which stay doubles.
    j.key("deviance").real(static_cast<float>(n.deviance));
    write_split(j, m, n);

    j.key("counts").begin_object();
    j.key("ones").begin_array();
    for (long long s : n.ones) j.integer(s);
    j.end_array();
    j.key("pairs").integer(n.pairs);
    j.end_object();

    j.key("fit").begin_object();
    j.key("kept").begin_array();
    for (int o = 0; o < q; o++) j.boolean(n.kept[o] != 0);
    j.end_array();
    j.key("main_effects").begin_array();
    // The same packing as in write_exact_fit: i moves only past kept outcomes, and a dropped one
    // gets null.
    for (int o = 0, i = 0; o < q; o++) {
      if (n.kept[o])
        j.real(n.theta[i++]);
      else
        j.null();
    }
    j.end_array();
    if (n.has_association)
      j.key("association").real(static_cast<float>(n.association));
    else
      j.key("association").null();
    if (n.norm_written)
      j.key("normaliser").real(n.norm);
    else
      j.key("normaliser").null();
    j.end_object();

    j.key("rates").begin_array();
    for (float r : n.rates) j.real(r);
    j.end_array();
    j.key("probabilities").begin_array();
    for (float p : n.probability) j.real(p);
    j.end_array();
    if (n.has_exact) write_exact_fit(j, n.exact, q);
    j.end_object();
  }
  j.end_array();
}

void write_pruning(JsonText& j, const ModelFile& m) {
  j.key("pruning").begin_array(true);
  for (std::size_t k = 0; k < m.pruning.size(); k++) {
    const ModelThreshold& th = m.pruning[k];
    j.begin_object();
    j.key("threshold").integer(static_cast<long long>(k) + 1);
    j.key("alpha").real(th.alpha);
    j.key("cut").begin_array();
    for (int t : th.cut) j.integer(t);
    j.end_array();
    j.key("terminal_count").integer(static_cast<long long>(th.terminals.size()));
    j.key("terminal_nodes").begin_array();
    for (int t : th.terminals) j.integer(t);
    j.end_array();
    j.end_object();
  }
  j.end_array();
}

// Takes the presence from the caller, so an absent list (null) stays distinct from an empty one
// ([]).
void write_doubles(JsonText& j, const char* name, const std::vector<double>& v, bool present) {
  if (!present) {
    j.key(name).null();
    return;
  }
  j.key(name).begin_array();
  for (double d : v) j.real(d);
  j.end_array();
}

void write_cross_validation(JsonText& j, const ModelFile& m) {
  j.key("cross_validation").begin_object(true);
  j.key("rows").begin_array(true);
  for (const FloatVec& row : m.rows) {
    j.begin_array();
    for (float d : row) j.real(d);
    j.end_array();
  }
  j.end_array();
  write_doubles(j, "mean", m.mean, m.has_cv);
  write_doubles(j, "sd", m.sd, m.has_cv);
  write_doubles(j, "se", m.se, m.has_cv);
  // A best threshold of 0 or below counts as none and becomes null.
  j.key("best_min").index_or_null(m.best_min > 0 ? m.best_min : -1);
  j.key("best_1se").index_or_null(m.best_1se > 0 ? m.best_1se : -1);
  j.end_object();
}

}  // namespace

ModelText model_file_text(const ModelFile& m) {
  JsonText j;
  j.begin_object(true);
  j.key("format").begin_object();
  j.key("name").string("nalvo-model");
  j.key("version").integer(kModelFormatVersion);
  j.end_object();
  j.key("tool").begin_object();
  j.key("name").string("nalvo");
  j.key("version").string(m.tool_version);
  j.end_object();
  write_run(j, m);
  write_columns(j, m);
  write_covariates(j, m);
  write_nodes(j, m);
  write_pruning(j, m);
  write_cross_validation(j, m);
  write_search(j, m);
  j.end_object();
  j.text += '\n';
  return ModelText{std::move(j.text), std::move(j.recoded)};
}

namespace {
[[noreturn]] void model_file_failed(const std::string& path, const std::string& tmp, const std::string& why) {
  // The error code overload keeps a failed removal from throwing, so the message still gives the
  // first cause. Callers go on without a return after this call, relying on it not coming back.
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);
  input_error("nalvo: cannot write model file \"" + path + "\": " + why);
}
}  // namespace

void write_model_file(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  // Checked before anything on disk is touched, so an earlier file at path stays as it was.
  if (static_cast<long long>(text.size()) > kMaxModelFileBytes)
    input_error("nalvo: cannot write model file \"" + path + "\": its " + std::to_string(text.size()) +
                " bytes exceed the " + std::to_string(kMaxModelFileBytes >> 20) + " MiB its readers take");
  // Same folder as the final name, so that the rename never crosses file systems.
  // A leftover of a stopped run is removed (a link itself, never its target), then the file is
  // created exclusively, so nothing planted under this name is ever written through.
  const std::string tmp = path + ".part";
  // The result is ignored because usually there is nothing to remove. If a leftover does stay,
  // O_EXCL makes the open below fail.
  unlink(tmp.c_str());
  errno = 0;
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno ? errno : EIO;
    // Calls input_error directly, without removing tmp, because this run has not created that
    // file.
    input_error("nalvo: cannot write model file \"" + path + "\": " + tmp + ": " + std::strerror(err));
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    // Saved before close(), which may change errno. The descriptor is still ours to close, since
    // fdopen takes it over only on success.
    const int err = errno ? errno : EIO;
    close(fd);
    model_file_failed(path, tmp, std::strerror(err));
  }
  // Cleared so that an old errno is not reported as the reason for a failed write.
  errno = 0;
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Flushing pushes the buffered bytes out here, so that a full disk, for one, shows before the
  // rename. errno is then saved before fclose can change it.
  bool bad = !wrote || std::fflush(f) != 0 || std::ferror(f);
  int err = errno;
  // The file is closed whether or not the write went well, but a failure to close supplies the
  // reason only when nothing failed earlier.
  if (std::fclose(f) != 0 && !bad) {
    bad = true;
    err = errno;
  }
  if (bad) model_file_failed(path, tmp, err ? std::strerror(err) : "write error");
  std::error_code ec;
  // Gives a clearer message than the failed rename would. ec is not examined here, and a path that
  // does not exist yet simply is not a directory.
  if (fs::is_directory(path, ec)) model_file_failed(path, tmp, "a directory of that name is in the way");
  // Replaces an earlier file in one step, and only after the complete text was written and closed.
  fs::rename(tmp, path, ec);
  if (ec) model_file_failed(path, tmp, ec.message());
}

void remove_model_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // fs::remove would delete an empty directory, hence this test. symlink_status looks at the link
  // itself, so a link to a directory is removed and its target left alone.
  if (fs::is_directory(fs::symlink_status(path, ec))) return;
  // A path where nothing exists is not an error, and a failed removal is passed over silently.
  fs::remove(path, ec);
}
