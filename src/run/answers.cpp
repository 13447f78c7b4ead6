// The prompt answers: whitespace-delimited tokens from the answer stream, each read in full as
// the number its prompt needs. A bad or missing answer ends the run with one line; the run
// never asks again, so answers piped from a file cannot get out of step with the prompts.
#include "run/answers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "numeric/arrays.h"
#include "numeric/fatal_error.h"
#include "run/token_text.h"

namespace {
constexpr std::size_t kMaxAnswer = std::size_t{1} << 20;

[[noreturn]] void bad_answer(const char* what, const std::string& token, const char* expected) {
  input_error("nalvo: standard input: the answer for " + std::string(what) + " is \"" +
              shown_token(token) + "\", expected " + expected);
}
}  // namespace

std::string read_answer_token(std::FILE* in, const char* what) {
  int ch;
  do ch = std::getc(in);
  while (ch != EOF && std::isspace(ch));
  if (ch == EOF) {
    if (std::ferror(in)) input_error(std::string("nalvo: standard input: read error before ") + what);
    input_error(std::string("nalvo: standard input: the answers end before ") + what);
  }
  std::string token;
  while (ch != EOF && !std::isspace(ch)) {
    // Far beyond any path the system can open; an answer stream of one endless token (a
    // binary file, /dev/zero) must not be held in full.
    if (token.size() == kMaxAnswer)
      input_error("nalvo: standard input: the answer for " + std::string(what) + " is longer than " +
                  std::to_string(kMaxAnswer) + " characters");
    token.push_back(static_cast<char>(ch));
    ch = std::getc(in);
  }
  return token;
}

int read_answer_int(std::FILE* in, const char* what) {
  const std::string token = read_answer_token(in, what);
  long value = 0;
  if (!parse_int_token(token.data(), token.size(), value)) bad_answer(what, token, "a whole number");
  return static_cast<int>(value);
}

float read_answer_float(std::FILE* in, const char* what) {
  const std::string token = read_answer_token(in, what);
  float value = 0;
  if (!parse_real_token(token.data(), token.size(), value)) bad_answer(what, token, "a finite number");
  return value;
}
