// Names and conditions in words: isolation of names from the text around them, visible
// control characters, and the condition of each daughter with and without the model file.
#include <gtest/gtest.h>

#include "view/model_file.h"
#include "view/node_text.h"
#include "view_test_util.h"

using view_test::fixture;
using view_test::slurp;

TEST(NodeText, NamesShowWhatTheyHoldAndCannotReorderTheText) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"age", "age"},
      {"\u05D2\u05D9\u05DC", "\u05D2\u05D9\u05DC"},  // Hebrew stays as written, inside the isolate
      {"age\u202E", "age\\u202E"},                    // an override would reverse what follows
      {"a\u2069b", "a\\u2069b"},                      // a closing isolate would end ours early
      {"a\u200Fb\u061C", "a\\u200Fb\\u061C"},
      {"tab\there\x01", "tab\\x09here\\x01"},
      {"\x7f\xC2\x85", "\\x7F\\x85"},                 // DEL and the C1 control NEL
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFF\xC3", "bad\\xFF\\xC3"},               // not UTF-8
      {"\xC0\xAF", "\\xC0\\xAF"},                     // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},            // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible(c.name), c.shown) << c.shown;
    EXPECT_EQ(isolate(c.name), fsi + c.shown + pdi) << c.shown;
  }
  EXPECT_EQ(column_label({"age", ""}, 2), "var 2");
  EXPECT_EQ(column_label({"age"}, 3), "var 3");
  EXPECT_EQ(column_label({"a much longer name"}, 1, 6), fsi + "a muc\u2026" + pdi);
}

TEST(NodeText, ConditionsOfBothDaughtersAndThePath) {
  const Report r = read_report(fixture("mixed_3reps.infor"));
  const Model m = read_model(fixture("mixed_3reps.infor.json"));
  ViewInput alone;
  alone.report = &r;
  ViewInput with = alone;
  with.model = &m;
  with.names = {"age", "colour", "score", "a", "b", "c"};
  const std::string age = "\u2068age\u2069", colour = "\u2068colour\u2069", score = "\u2068score\u2069";
  struct Case {
    const ViewInput* v;
    int parent, side;
    std::string text;
  } cases[] = {
      {&alone, 0, 0, "var 1 <= 45.5"},
      {&alone, 0, 1, "var 1 > 45.5"},
      {&alone, 2, 1, "var 2 in {1,3}"},
      {&alone, 2, 0, "var 2 not in {1,3}"},
      {&alone, 6, 0, "var 3 <= 5"},
      {&with, 0, 0, "(" + age + " <= 45.5 or missing)"},  // missing values go left at the root
      {&with, 0, 1, age + " > 45.5"},
      {&with, 2, 0, colour + " in {0,2}"},
      {&with, 2, 1, colour + " in {1,3}"},
      {&with, 1, 1, score + " > 12.57"},
  };
  for (const Case& c : cases) EXPECT_EQ(condition(*c.v, c.parent, c.side), c.text);
  const std::vector<int> parent = parents(r);
  EXPECT_EQ(parent, (std::vector<int>{-1, 0, 0, 1, 1, 2, 2, 3, 3, 6, 6}));
  EXPECT_EQ(path_of(alone, parent, 0), "all cases");
  EXPECT_EQ(path_of(alone, parent, 9), "var 1 > 45.5 and var 2 in {1,3} and var 3 <= 5");
  EXPECT_EQ(path_of(with, parent, 4), "(" + age + " <= 45.5 or missing) and " + score + " > 12.57");
}
