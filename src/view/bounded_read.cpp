// Chunked reading: every chunk is checked before the next is read, so a refusal comes after
// at most one line's worth of bytes past the bound.
#include "view/bounded_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "view/report_file.h"

namespace {

// A row of cross-validated deviances has one entry per threshold, and every threshold has a
// line of its own above the rows: so a row may pass 1 MiB when it is made of the characters of
// printed reals only and holds at most kRowBytesPerLine bytes for every line before it.
constexpr std::size_t kRowBytesPerLine = 48;

// Besides digits, sign, point and space, the letters are the ones that spell nan and inf, and '\r'
// keeps a row with CRLF line ends row-like. A letter such as 'e' is not in the set, so a number
// printed with an exponent makes its line an ordinary one.
bool row_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ' ' || c == 'n' || c == 'a' || c == 'i' || c == 'f' ||
         c == '\r';
}

// Lives across chunks, so a line split between two reads is still measured as one. `line` counts
// from 1 because it is printed in messages.
struct TextScan {
  bool long_rows = false;
  std::size_t line = 1, length = 0;
  bool row_like = true;
};

// The newline itself is not counted, so a line of exactly 1 MiB passes and the next byte is the
// first that can be refused.
void scan_text(TextScan& s, const char* p, std::size_t n, const std::string& file, const std::string& what) {
  for (std::size_t i = 0; i < n; i++) {
    if (p[i] == '\n') {
      s.line++;
      s.length = 0;
      s.row_like = true;
      continue;
    }
    if (p[i] == '\0') throw ViewError{file + ":" + std::to_string(s.line) + ": not a " + what + " (it holds binary data)"};
    s.row_like = s.row_like && row_char(p[i]);
    if (++s.length <= kMaxLineBytes) continue;
    if (!s.long_rows || !s.row_like || s.length > kRowBytesPerLine * s.line)
      throw ViewError{file + ":" + std::to_string(s.line) + ": a line longer than 1 MiB; not a " + what};
  }
}

struct JsonScan {
  std::size_t offset = 0, token = 0;
  int depth = 0;
  bool in_string = false, escape = false;
};

// This tracks only strings, brackets and separators and does not validate the JSON. The offset
// advances in the loop header so that every `continue` still counts its byte.
void scan_json(JsonScan& s, const char* p, std::size_t n, const std::string& file) {
  for (std::size_t i = 0; i < n; i++, s.offset++) {
    const char c = p[i];
    auto where = [&] { return file + ": byte " + std::to_string(s.offset + 1) + ": "; };
    if (c == '\0') throw ViewError{where() + "not a model file (it holds binary data)"};
    if (s.in_string) {
      if (s.escape)
        s.escape = false;
      else if (c == '\\')
        s.escape = true;
      else if (c == '"') {
        s.in_string = false;
        s.token = 0;
        continue;
      }
    } else if (c == '"') {
      s.in_string = true;
      s.token = 0;
      continue;
    } else if (c == '{' || c == '[') {
      if (++s.depth > kMaxJsonDepth) throw ViewError{where() + "nested deeper than a model file ever is"};
      s.token = 0;
      continue;
    } else if (c == '}' || c == ']') {
      s.depth--;
      s.token = 0;
      continue;
    } else if (c == ',' || c == ':' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      s.token = 0;
      continue;
    }
    // Only bytes within a string or an unquoted value get here; quotes, brackets and separators
    // reset the count.
    if (++s.token > kMaxLineBytes) throw ViewError{where() + "a token longer than 1 MiB; not a model file"};
  }
}

template <class Scan>
std::string read_checked(const std::string& path, const std::string& what, Scan&& scan) {
  std::error_code ec;
  // The error_code overload does not throw, so a missing path falls through to fopen, whose errno
  // gives the message.
  if (std::filesystem::is_directory(path, ec))
    throw ViewError{"cannot read " + what + " \"" + path + "\": it is a directory"};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    // Copied at once, since building the message could change errno.
    int err = errno;
    throw ViewError{"cannot open " + what + " \"" + path + "\": " + (err ? std::strerror(err) : "open failed")};
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
    if (got > 0) {
      scan(buf, got);
      text.append(buf, got);
    }
    // A short read means end of file or a read error; ferror below tells them apart.
    if (got < sizeof buf) break;
  }
  if (std::ferror(f.get())) throw ViewError{"cannot read " + what + " \"" + path + "\""};
  return text;
}

}  // namespace

std::string read_text_file(const std::string& path, const std::string& what, bool long_rows) {
  TextScan s;
  s.long_rows = long_rows;
  return read_checked(path, what, [&](const char* p, std::size_t n) { scan_text(s, p, n, path, what); });
}

std::string read_json_file(const std::string& path, const std::string& what) {
  JsonScan s;
  return read_checked(path, what, [&](const char* p, std::size_t n) { scan_json(s, p, n, path); });
}

void check_text(const std::string& text, const std::string& file, const std::string& what, bool long_rows) {
  TextScan s;
  s.long_rows = long_rows;
  scan_text(s, text.data(), text.size(), file, what);
}

void check_json_text(const std::string& text, const std::string& file) {
  JsonScan s;
  scan_json(s, text.data(), text.size(), file);
}
