// Reading one numeric token in full, shared by the prompt answers and the data file reader, and
// showing a token in a message.
#pragma once

#include <cstddef>
#include <string>

// Both parsers need text[len] to be white space or '\0', so that the conversion cannot run on
// past the token; the whole token must be consumed.
// An integer as strtol reads it, within the range of int.
bool parse_int_token(const char* text, std::size_t len, long& value);
// A real as strtof reads it (never through a double), finite; an underflow is kept as
// strtof gives it.
bool parse_real_token(const char* text, std::size_t len, float& value);
// The token as a message shows it: at most 40 characters, unprintable bytes as '?'.
std::string shown_token(const char* text, std::size_t len);
inline std::string shown_token(const std::string& token) { return shown_token(token.data(), token.size()); }
// The shown token between double quotes.
inline std::string quoted(const char* text, std::size_t len) {
  std::string out(1, '"');
  out += shown_token(text, len);
  out += '"';
  return out;
}
inline std::string quoted(const std::string& token) { return quoted(token.data(), token.size()); }
