// Whole-token number conversion with the checks the input rules need: nothing left over, no
// out-of-range integer, no infinite or not-a-number real.
#include "run/token_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

bool parse_int_token(const char* text, std::size_t len, long& value) {
  if (len == 0) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  if (end != text + len || errno == ERANGE) return false;
  return value >= INT_MIN && value <= INT_MAX;
}

bool parse_real_token(const char* text, std::size_t len, float& value) {
  if (len == 0) return false;
  char* end = nullptr;
  value = std::strtof(text, &end);
  return end == text + len && std::isfinite(value);
}

std::string shown_token(const char* text, std::size_t len) {
  const std::size_t kShown = 40;
  std::string out;
  for (std::size_t i = 0; i < len && i < kShown; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c >= 0x20 && c < 0x7f && c != '"' ? static_cast<char>(c) : '?');
  }
  if (len > kShown) out += "...";
  return out;
}
