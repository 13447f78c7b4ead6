// Answers to the prompts, read token by token from the answer stream (standard input), or
// given on the command line in place of the stream.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// One whitespace-delimited token of any length; the end of input ends the run.
std::string read_answer_token(std::FILE* in, const char* what);
// A whole token that reads as an int / a finite float; anything else ends the run.
int read_answer_int(std::FILE* in, const char* what);
float read_answer_float(std::FILE* in, const char* what);

// The prompts of a run and where their answers come from: an answer given here (from an
// option) is taken as it stands and nothing is read for it; every other one is the next token
// of `in`. The prompt itself is printed either way, so the run's output does not depend on
// where its answers came from.
struct PromptAnswers {
  std::FILE* in = nullptr;
  bool at_start = true;  // the stream may open with a UTF-8 byte-order mark
  std::optional<std::string> data_file, has_missing, missing_code, folds, reps;
};

std::string answer_token(PromptAnswers& a, const std::optional<std::string>& given, const char* what);
// expected: how the message describes a good answer.
int answer_int(PromptAnswers& a, const std::optional<std::string>& given, const char* what,
               const char* expected = "a whole number");
float answer_float(PromptAnswers& a, const std::optional<std::string>& given, const char* what);
