// Text for the page: escaping of everything taken from files, and the number formats used in
// tables, labels and plot axes.
#pragma once

#include <string>

// Escapes & < > " ' so that text read from files can stand in element content and attributes.
std::string html_escape(const std::string& s);
// printf "%.*f", with "nan", "inf" and "-inf" written out for values that are not finite.
std::string fixed(double v, int decimals);
// At most `digits` significant digits ("%.*g"): 138.5, 0.2, 1.235e+06; "nan", "inf", "-inf".
std::string significant(double v, int digits);
// A "%f" text without its trailing zeros: "12.570000" reads "12.57", "3.000000" reads "3".
std::string trim_zeros(const std::string& s);
// "1 terminal node", "2 terminal nodes": the count and the noun that agrees with it.
std::string count_of(long n, const char* one, const char* many);
// Shortens to at most `max` characters (UTF-8 aware), ending with an ellipsis when cut.
std::string shorten(const std::string& s, std::size_t max);
