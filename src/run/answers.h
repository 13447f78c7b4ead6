// Answers to the prompts, read token by token from the answer stream (standard input).
#pragma once

#include <cstdio>
#include <string>

// One whitespace-delimited token of any length; the end of input ends the run.
std::string read_answer_token(std::FILE* in, const char* what);
// A whole token that reads as an int / a finite float; anything else ends the run.
int read_answer_int(std::FILE* in, const char* what);
float read_answer_float(std::FILE* in, const char* what);
