// Reading the cases to predict from a data file in the run's layout: every token read in full
// by the run's own token rules, the header and column codes compared with the model's run, an
// outcome either 0, 1 or the missing code.
#include "predict/cases.h"

#include <cerrno>
#include <cstring>

#include "run/token_text.h"

namespace predict {

namespace {

// The six characters are tested directly, so the locale plays no part. '\0' is not among them: the
// scan for tokens ends by its end pointer, not by the terminator.
inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The whole stream in memory with a '\0' after it, so that every token ends at white space or
// '\0' as the token parsers need.
std::vector<char> slurp(std::FILE* f, const std::string& where) {
  std::vector<char> buf;
  // Blocks grow with what was read, so a small file costs no large buffer.
  std::size_t block = std::size_t{1} << 16;
  std::size_t used = 0;
  for (;;) {
    // The block is multiplied by four once four blocks' worth has been read: 64 KiB up to 256 KiB
    // read, then 256 KiB up to 1 MiB, then 1 MiB up to 4 MiB, and 4 MiB from there on.
    if (used >= 4 * block && block < (std::size_t{1} << 22)) block *= 4;
    const std::size_t kBlock = block;
    // The extra byte keeps room for the terminator.
    buf.resize(used + kBlock + 1);
    // Cleared so that a read error below reports the cause of this read and not a stale one.
    errno = 0;
    const std::size_t got = std::fread(buf.data() + used, 1, kBlock, f);
    // A data file is text: a NUL byte is refused at once, before an endless device fills memory.
    if (const void* nul = std::memchr(buf.data() + used, '\0', got)) {
      // The offset counts from the start of the whole input, not of this block, and the message
      // adds one: a NUL in the very first place is byte 1.
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nul) - buf.data());
      throw PredictError{where + ": a NUL byte at byte " + std::to_string(at + 1) +
                         ", so this is not a text data file (UTF-16?)"};
    }
    used += got;
    // A short count means the end or an error, and ferror tells them apart. Input that fills its
    // last block exactly needs one more read, which returns 0.
    if (got < kBlock) {
      if (std::ferror(f)) throw PredictError{where + ": read error: " + (errno ? std::strerror(errno) : "unknown error")};
      break;
    }
  }
  // The size becomes exactly the text plus its terminator; read_data_stream takes size() - 1 as
  // the end of the text. Empty input leaves the terminator alone.
  buf.resize(used + 1);
  buf[used] = '\0';
  return buf;
}

// A cursor over the buffer. The tokens handed out point into it and are not copied, so the buffer
// must outlive them. At the end next() returns false and leaves text and len as they were.
struct Tokens {
  const char* p;
  const char* end;
  bool next(const char*& text, std::size_t& len) {
    while (p < end && is_space(*p)) p++;
    if (p >= end) return false;
    text = p;
    while (p < end && !is_space(*p)) p++;
    len = static_cast<std::size_t>(p - text);
    return true;
  }
};

}  // namespace

// Takes the tokens strictly in order: three header numbers, one code per column, then n rows. Line
// breaks count as any other white space, so a row is n_cols tokens and not a line, and a dropped
// value shifts everything after it. The stream is left open for the caller.
CaseTable read_data_stream(std::FILE* f, const std::string& where, const PredictModel& model) {
  const std::vector<char> buf = slurp(f, where);
  Tokens t{buf.data(), buf.data() + buf.size() - 1};
  const char* text = nullptr;
  std::size_t len = 0;

  long header[3] = {0, 0, 0};
  const char* names[3] = {"the number of cases", "the number of non-outcome columns", "the number of outcome columns"};
  for (int h = 0; h < 3; h++) {
    if (!t.next(text, len)) throw PredictError{where + ": the file ends in the header, before " + names[h]};
    // Only the number of non-outcome columns may be 0; cases and outcome columns need at least
    // one.
    if (!parse_int_token(text, len, header[h]) || header[h] < (h == 1 ? 0 : 1))
      throw PredictError{where + ", header: found " + quoted(text, len) + ", expected " + names[h]};
  }
  // Checked before the codes are read, because from here on the model's arrays are indexed by
  // column.
  if (header[1] != model.n_meas || header[2] != model.n_out)
    throw PredictError{where + ", header: " + std::to_string(header[1]) + " non-outcome and " +
                       std::to_string(header[2]) + " outcome columns; the model's run had " +
                       std::to_string(model.n_meas) + " and " + std::to_string(model.n_out)};
  const int n_cols = model.n_meas + model.n_out;
  for (int c = 0; c < n_cols; c++) {
    if (!t.next(text, len))
      throw PredictError{where + ": the file ends in the column codes, after " + std::to_string(c) + " of " +
                         std::to_string(n_cols)};
    long code = 0;
    if (!parse_int_token(text, len, code))
      throw PredictError{where + ", column code of column " + std::to_string(c + 1) + ": found " + quoted(text, len) +
                         ", expected a whole number"};
    if (code != model.column_codes[c])
      throw PredictError{where + ", column code of column " + std::to_string(c + 1) + ": " + std::to_string(code) +
                         "; the model's run had " + std::to_string(model.column_codes[c])};
  }

  CaseTable cases;
  cases.where = where;
  cases.has_missing = model.has_missing;
  cases.missing_code = model.missing_code;
  const long n = header[0];
  cases.n = n;
  cases.values.assign(static_cast<std::size_t>(model.n_read), FloatVec());
  cases.outcomes.assign(static_cast<std::size_t>(model.n_out), std::vector<signed char>());
  // Reserve what the file can hold at most, never what the header merely promises.
  const std::size_t bound = static_cast<std::size_t>(n) < buf.size() / (2 * static_cast<std::size_t>(n_cols)) + 1
                                ? static_cast<std::size_t>(n)
                                : buf.size() / (2 * static_cast<std::size_t>(n_cols)) + 1;
  for (auto& v : cases.values) v.reserve(bound);
  for (auto& v : cases.outcomes) v.reserve(bound);
  for (long i = 0; i < n; i++) {
    for (int c = 0; c < n_cols; c++) {
      if (!t.next(text, len))
        throw PredictError{where + ": the file ends after " + std::to_string(i) + " complete cases, in case " +
                           std::to_string(i + 1) + " before column " + std::to_string(c + 1) + "; the header promises " +
                           std::to_string(n) + " cases"};
      const int o = model.outcome_of_column[c];
      if (o >= 0) {
        long v = 0;
        float x = 0;
        signed char y;
        // 0 and 1 are tried first, so they stay outcomes even where the missing code has the same
        // value. The code is compared as a float, not as text, and becomes -1.
        if (parse_int_token(text, len, v) && (v == 0 || v == 1))
          y = static_cast<signed char>(v);
        else if (model.has_missing && parse_real_token(text, len, x) && x == model.missing_code)
          y = -1;
        else
          throw PredictError{where + ", case " + std::to_string(i + 1) + ", column " + std::to_string(c + 1) +
                             ": found " + quoted(text, len) + ", expected an outcome, 0 or 1" +
                             (model.has_missing ? " or the missing code" : "")};
        // Each case adds exactly one entry per outcome, which keeps entry i of every vector on
        // case i.
        cases.outcomes[o].push_back(y);
      } else {
        float x = 0;
        // Parsed before the column's role is looked up, so even a column the model does not use
        // must hold numbers here. A missing code is stored as the number it is; the table's
        // has_missing and missing_code let later steps recognise it.
        if (!parse_real_token(text, len, x))
          throw PredictError{where + ", case " + std::to_string(i + 1) + ", column " + std::to_string(c + 1) +
                             ": found " + quoted(text, len) + ", expected a finite real number"};
        const int e = model.covariate_of_column[c];
        if (e >= 0) cases.values[e].push_back(x);
      }
    }
  }
  // Left-over tokens mean that the header's count is too small or a row has an extra value.
  // Without this check such cases would be dropped silently.
  if (t.next(text, len))
    throw PredictError{where + ": a token " + quoted(text, len) + " follows the last of the " + std::to_string(n) +
                       " cases the header promises"};
  return cases;
}

CaseTable read_data_file(const std::string& path, const PredictModel& model) {
  if (path == "-") return read_data_stream(stdin, "standard input", model);
  const std::string where = "data file \"" + path + "\"";
  // Binary mode, so that the byte position in the NUL message is the one in the file.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw PredictError{"cannot open " + where + ": " + std::strerror(errno)};
  // The file is closed on both paths, since read_data_stream reports every refusal by throwing.
  // Standard input, handled above, is not closed.
  try {
    CaseTable cases = read_data_stream(f, where, model);
    std::fclose(f);
    return cases;
  } catch (...) {
    std::fclose(f);
    throw;
  }
}

}  // namespace predict
