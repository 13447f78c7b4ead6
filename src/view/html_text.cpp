// Escaping and number formatting for the page.
#include "view/html_text.h"

#include <cmath>
#include <cstdio>

// Turns file text and numbers into strings ready for the page. The functions share no state and
// call none of each other; a caller chains them, for instance trimming the zeros from a formatted
// number. Escaping goes byte by byte, so UTF-8 sequences pass through unchanged.
std::string html_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // snprintf returns the length it needed, so a value like 1e300 is caught here instead of being
  // returned cut; the fallback ignores `decimals`.
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return std::to_string(v);
  return buf;
}

std::string significant(double v, int digits) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string count_of(long n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string trim_zeros(const std::string& s) {
  std::size_t point = s.find('.');
  if (point == std::string::npos) return s;
  std::size_t end = s.find_last_not_of('0');
  // For "3.000000" the search stops at the point, which must go too.
  if (end == point) end--;
  return s.substr(0, end + 1);
}

std::string shorten(const std::string& s, std::size_t max) {
  auto starts_char = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  std::size_t chars = 0;
  for (char c : s) chars += starts_char(c);
  if (chars <= max || max == 0) return s;
  std::size_t kept = 0, i = 0;
  // With max 3, "abcd" stops at i = 2 and gives "ab" plus the ellipsis, three characters in all.
  for (; i < s.size(); i++)
    if (starts_char(s[i]) && kept++ == max - 1) break;
  return s.substr(0, i) + "\xE2\x80\xA6";
}
