// Whole-token number conversion with the checks the input rules need: nothing left over, no
// out-of-range integer, no infinite or not-a-number real.
#include "run/token_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

bool parse_int_token(const char* text, std::size_t len, long& value) {
  if (len == 0) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  if (end != text + len || errno == ERANGE) return false;
  return value >= INT_MIN && value <= INT_MAX;
}

namespace {
// 10^0 .. 10^10: each is exact in single precision (5^10 < 2^24).
constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// A plain decimal token ([sign] digits [. digits] [e [sign] digits]) whose digits, read as a
// whole number m, satisfy m <= 2^24, with a power of ten of at most 10 to apply: m and the
// power are exact floats, so one correctly rounded multiplication or division gives the
// nearest float to the token's value, which is what strtof returns. Anything else (more
// digits, hexadecimal, inf, nan, a malformed token) is left to strtof.
bool plain_decimal(const char* text, std::size_t len, float& value) {
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  std::uint32_t m = 0;
  int digits = 0, scale = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; i++, digits++) {
    if (m > (1u << 24)) return false;
    m = m * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (i < len && text[i] == '.') {
    for (i++; i < len && text[i] >= '0' && text[i] <= '9'; i++, digits++, scale--) {
      if (m > (1u << 24)) return false;
      m = m * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
  }
  if (digits == 0 || m > (1u << 24)) return false;
  if (i < len && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool negative_exponent = false;
    if (i < len && (text[i] == '-' || text[i] == '+')) negative_exponent = text[i++] == '-';
    if (i == len) return false;
    int e = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; i++) {
      if (e > 100) return false;
      e = e * 10 + (text[i] - '0');
    }
    scale += negative_exponent ? -e : e;
  }
  if (i != len) return false;
  float v = static_cast<float>(m);
  if (m != 0) {
    if (scale < -10 || scale > 10) return false;
    v = scale >= 0 ? v * kPowersOfTen[scale] : v / kPowersOfTen[-scale];
  }
  value = negative ? -v : v;
  return true;
}
}  // namespace

bool parse_real_token(const char* text, std::size_t len, float& value) {
  if (len == 0) return false;
  if (plain_decimal(text, len, value)) return true;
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
