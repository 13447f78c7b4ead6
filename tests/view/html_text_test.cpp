// Escaping and the number formats of the page.
#include <gtest/gtest.h>

#include <cmath>

#include "view/html_text.h"

TEST(HtmlText, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(html_escape("<b a=\"1\" c='2'>&amp;</b>"), "&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt;");
  EXPECT_EQ(html_escape("pl\xC3\xA4in"), "pl\xC3\xA4in");
}

TEST(HtmlText, NumberFormats) {
  const struct {
    const char* in;
    const char* out;
  } trims[] = {{"12.570000", "12.57"}, {"3.000000", "3"}, {"0.000000", "0"}, {"100.000000", "100"}, {"-0.500000", "-0.5"}, {"nan", "nan"}};
  for (const auto& t : trims) EXPECT_EQ(trim_zeros(t.in), t.out);
  EXPECT_EQ(fixed(2.5, 3), "2.500");
  EXPECT_EQ(fixed(std::nan(""), 2), "nan");
  EXPECT_EQ(fixed(-INFINITY, 2), "-inf");
}

TEST(HtmlText, ShortenCountsCharactersNotBytes) {
  EXPECT_EQ(shorten("abcdef", 6), "abcdef");
  EXPECT_EQ(shorten("abcdefg", 4), "abc\xE2\x80\xA6");
  // Four two-byte letters cut to three characters: two letters and the ellipsis.
  EXPECT_EQ(shorten("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4", 3), "\xC3\xA4\xC3\xB6\xE2\x80\xA6");
}
