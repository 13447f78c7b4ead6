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
#include "base/fatal_error.h"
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

std::string answer_token(PromptAnswers& a, const std::optional<std::string>& given, const char* what) {
  if (given) return *given;
  std::string token = read_answer_token(a.in, what);
  if (a.at_start) {
    a.at_start = false;
    // Editors on some systems open a text file with a byte-order mark; it belongs to no answer.
    static const char kBom[] = "\xEF\xBB\xBF";
    if (token.compare(0, 3, kBom) == 0) {
      token.erase(0, 3);
      if (token.empty()) token = read_answer_token(a.in, what);
    }
  }
  return token;
}

int answer_int(PromptAnswers& a, const std::optional<std::string>& given, const char* what,
               const char* expected) {
  const std::string token = answer_token(a, given, what);
  long value = 0;
  if (!parse_int_token(token.data(), token.size(), value)) bad_answer(what, token, expected);
  return static_cast<int>(value);
}

float answer_float(PromptAnswers& a, const std::optional<std::string>& given, const char* what) {
  const std::string token = answer_token(a, given, what);
  float value = 0;
  if (!parse_real_token(token.data(), token.size(), value)) bad_answer(what, token, "a finite number");
  return value;
}
