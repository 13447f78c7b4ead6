// placeholder until the prompt answers land
#include "run/answers.h"
#include <cstdlib>
#include "numeric/arrays.h"
std::string read_answer_token(std::FILE* in, const char* what) {
  char buf[4096];
  if (std::fscanf(in, "%4095s", buf) != 1) input_error(std::string("nalvo: no answer for ") + what);
  return buf;
}
int read_answer_int(std::FILE* in, const char* what) { return std::atoi(read_answer_token(in, what).c_str()); }
float read_answer_float(std::FILE* in, const char* what) { return std::strtof(read_answer_token(in, what).c_str(), nullptr); }
