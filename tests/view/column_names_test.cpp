// The names file: one name per line, and the refusals that keep names on their columns.
#include <gtest/gtest.h>

#include "view/column_names.h"
#include "view_test_util.h"

namespace {
std::string refusal(const std::string& text) {
  try {
    parse_column_names(text, "names.txt");
  } catch (const ViewError& e) {
    return e.message;
  }
  return "(accepted)";
}
}  // namespace

TEST(ColumnNames, OneNamePerLineTrimmed) {
  EXPECT_EQ(parse_column_names("age\n  body mass \t\r\nsex", "n"), (std::vector<std::string>{"age", "body mass", "sex"}));
  EXPECT_EQ(parse_column_names("\xEF\xBB\xBF" "age\nsex\n\n\n", "n"), (std::vector<std::string>{"age", "sex"}));
}

TEST(ColumnNames, EmptyNamesAreRefused) {
  EXPECT_EQ(refusal(""), "names.txt: the names file holds no name");
  EXPECT_EQ(refusal(" \n\n"), "names.txt: the names file holds no name");
  EXPECT_EQ(refusal("age\n\nsex\n"), "names.txt:2: empty name; the names file has one name per data-file column, one per line");
}

TEST(ColumnNames, LookupAndCoverage) {
  const std::vector<std::string> names = {"age", "colour"};
  EXPECT_EQ(column_name(names, 2), "colour");
  EXPECT_EQ(column_name({}, 3), "var 3");
  Report r = parse_report(view_test::slurp(view_test::fixture("mixed_3reps.infor")), "infor");
  // The tree splits on columns 1, 2 and 3; terminal rows show column 1 and need no name.
  EXPECT_NO_THROW(check_names_cover({"a", "b", "c"}, "n", r));
  try {
    check_names_cover(names, "names.txt", r);
    FAIL();
  } catch (const ViewError& e) {
    EXPECT_EQ(e.message, "names.txt: 2 names, but the tree in infor splits on data-file column 3 (line 4)");
  }
}
