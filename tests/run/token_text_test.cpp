// Real tokens read as strtof reads them: the short path for plain decimals must give strtof's
// bits on every token, and refuse what strtof refuses.
#include "run/token_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// What strtof makes of the whole token: the value, or nothing when it is not a finite real.
bool strtof_reads(const std::string& token, float& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  value = std::strtof(token.c_str(), &end);
  return end == token.c_str() + token.size() && std::isfinite(value);
}

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

void expect_as_strtof(const std::string& token) {
  float want = 0, got = 0;
  const bool ok = strtof_reads(token, want);
  ASSERT_EQ(parse_real_token(token.c_str(), token.size(), got), ok) << token;
  if (ok) {
    ASSERT_EQ(bits(got), bits(want)) << token;
  }
}

TEST(RealToken, ReadsAsStrtofOnHandPickedTokens) {
  for (const char* t :
       {"0", "-0", "+0", "0.000", "-0.0e5", "0e999", "1", "-1", "+1", ".5", "5.", "-.5e-3", "1.e5",
        "16777216", "16777217", "16777218", "167772161", "0.16777217", "3.4028235e38", "1e10",
        "1e-10", "1e11", "1e-11", "9.999", "0.001", "123456.7", "1234567.8", "0.1", "0.3",
        "2.5e-7", "7e-46", "1e-50", "1e39", "3.5E+2", "00000000000000000012.50", "1.50000000000",
        "0x1p3", "inf", "-infinity", "nan", "1e", "1e+", "e5", ".", "-", "+", "--1", "1..2",
        "1.2.3", "1e5e5", "12a", "1,5", " 1"})
    expect_as_strtof(t);
}

TEST(RealToken, ReadsAsStrtofOnEveryShortDecimal) {
  // Every value of the form d.ddd and dddd.d up to 5 digits, with and without sign: the data
  // sets' usual shape.
  char buf[32];
  for (int v = 0; v < 100000; v++) {
    struct Shape {
      const char* format;
      int divisor;
    };
    for (const Shape& s : {Shape{"%d.%03d", 1000}, Shape{"-%d.%03d", 1000}, Shape{"%d.%01d", 10}}) {
      std::snprintf(buf, sizeof buf, s.format, v / s.divisor, v % s.divisor);
      expect_as_strtof(buf);
    }
  }
}

TEST(RealToken, ReadsAsStrtofOnRandomTokens) {
  std::mt19937 rng(29);
  const auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
  };
  for (int i = 0; i < 1000000; i++) {
    std::string t;
    if (rng() % 4 == 0) t += rng() % 2 ? "-" : "+";
    t += digits(static_cast<int>(rng() % 10));
    if (rng() % 3 != 0) t += "." + digits(static_cast<int>(rng() % 10));
    if (rng() % 3 == 0) {
      t += rng() % 2 ? "e" : "E";
      if (rng() % 2) t += rng() % 2 ? "-" : "+";
      t += digits(static_cast<int>(rng() % 3));
    }
    expect_as_strtof(t);
  }
}

}  // namespace
