// CSV files with named columns: the run is the run of the equivalent data file, byte for byte,
// missing entries included; bad files are refused with the row and the column by name, and
// nothing is written.
#include "run/csv_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/fatal_error.h"
#include "support/peak_memory.h"
#include "tool_run.h"

namespace {

using tool_run::slurp;
using tool_run::write_file;

// Builds the settings from comma-separated lists, so that a test names its columns in one line. An
// empty list gives no names at all, not one empty name.
CsvSettings roles(const std::string& outcomes, const std::string& nominal = "", const std::string& ignore = "") {
  CsvSettings s;
  s.file = "t.csv";
  auto split = [](const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The condition only keeps an empty list out; the loop itself ends at the break. For "y1,y2"
    // the first pass takes "y1" and moves start to 3, the second finds no comma and takes the
    // rest.
    while (!list.empty()) {
      const std::size_t comma = list.find(',', start);
      // Without a further comma the length is a huge number, which substr cuts to what is left of
      // the list.
      out.push_back(list.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return out;
  };
  s.outcomes = split(outcomes);
  s.nominal = split(nominal);
  s.ignore = split(ignore);
  return s;
}

// Reads the text with no missing code given and returns the message of the refusal. The fallback
// text equals no expected message, so an accepted file shows up as a difference.
std::string refusal(const std::string& text, const CsvSettings& s, bool no_missing = false) {
  try {
    csv_from_text(text, "t.csv", s, std::nullopt, no_missing);
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    return e.message;
  }
  return "(accepted)";
}

TEST(CsvReader, FieldsQuotesLineEndsAndMissingEntries) {
  // One text for many forms: a byte order mark, both line ends, a quoted name with a blank,
  // doubled quotes, blanks around numbers, an empty line to skip, NA and an empty field, and a
  // last row without a line end.
  const std::string text =
      "\xEF\xBB\xBF" "id,\"y 1\",x,\"kind\"\r\n"
      "a, 1,2.5 ,0\r\n"
      "\"b,\"\"c\"\"\",0,NA,1\n"
      "\n"
      "c,1,,\"2\"\n"
      "d,0,-3,1";
  const CsvData d = csv_from_text(text, "t.csv", roles("y 1", "kind", "id"), std::nullopt, false);
  EXPECT_EQ(d.names, (std::vector<std::string>{"id", "y 1", "x", "kind"}));
  EXPECT_EQ(d.codes, (std::vector<int>{0, -1, 1, 3}));
  EXPECT_EQ(d.has_missing, 1);
  EXPECT_EQ(d.missing_code, "-4");  // a whole number below -3
  // The first line counts 4 cases, 3 columns that are not outcomes (the ignored id among them) and
  // 1 outcome; the second holds the column codes. Ignored entries stay in place so that columns
  // keep their positions, and text that is no number is written as 0.
  EXPECT_EQ(d.data_text, "4 3 1\n0 -1 1 3\n0 1 2.5 0\n0 0 -4 1\n0 1 -4 2\n0 0 -3 1\n");

  // No missing entry: the missing-data question is answered 0; --missing keeps its own code.
  const CsvData full = csv_from_text("y,x\n1,3\n0,4\n", "t.csv", roles("y"), std::nullopt, false);
  EXPECT_EQ(full.has_missing, 0);
  // A code given by the caller is written as it stands, in place of one derived from the data.
  const CsvData coded = csv_from_text("y,x\n1,\n0,4\n", "t.csv", roles("y"), std::string("-99"), false);
  EXPECT_EQ(coded.missing_code, "-99");
  EXPECT_EQ(coded.data_text, "2 1 1\n-1 1\n1 -99\n0 4\n");
}

TEST(CsvReader, BadFilesNameTheRowAndTheColumn) {
  const std::string good = "id,y1,y2,age,region\n7,0,1,30,2\n8,1,1,40,0\n";
  // Where several things are wrong, the expected message shows which is reported: with b in
  // columns 3, 4 and 6 and a in 1 and 5, the repeat at column 4 comes first. A UTF-32 mark begins
  // with the bytes of the UTF-16 one, so the longer must be tried first. Texts with NUL bytes are
  // built with their length, as they would otherwise end at the first NUL.
  struct Case {
    std::string text;
    CsvSettings settings;
    const char* message;  // the line without the file's prefix
    bool no_missing = false;
  } cases[] = {
      {"", roles("y1"), ": the file is empty; a header row of column names is expected"},
      {"\n\r\n", roles("y1"), ": the file is empty; a header row of column names is expected"},
      {"id,y1,age\n", roles("y1"), ": the file has a header row and no data rows"},
      {good, roles("y1,y3"), ": --outcomes names \"y3\", and no column of the header has that name"},
      {good, roles("y1", "age", "age"), ": the column \"age\" is given twice, in --nominal and in --ignore"},
      {good, roles("y1,y1"), ": the column \"y1\" is given twice, in --outcomes and in --outcomes"},
      {"id,y1,id\n1,0,2\n", roles("y1"), ", header: the name \"id\" is used by columns 1 and 3"},
      {"a,y1,b,b,a,b\n1,0,2,3,4,5\n", roles("y1"), ", header: the name \"b\" is used by columns 3 and 4"},
      {"id,,age\n1,0,2\n", roles("y1"), ", header, column 2: the column has no name"},
      {good + "9,0,1,50,1,5\n", roles("y1"), ", row 3 (line 4): 6 fields, the header names 5 columns"},
      {good + "9,0,1\n", roles("y1"), ", row 3 (line 4): the row ends after column \"y2\", 3 of the 5 fields"},
      {good + "9,2,1,50,1\n", roles("y1,y2"), ", row 3 (line 4), column \"y1\": found \"2\", expected an outcome, 0 or 1"},
      {good + "9,0,,50,1\n", roles("y1,y2"),
       ", row 3 (line 4), column \"y2\": found \"\", expected an outcome, 0 or 1 (an outcome cannot be missing)"},
      {good + "9,0,1,fifty,1\n", roles("y1,y2"),
       ", row 3 (line 4), column \"age\": found \"fifty\", expected a number (or an empty field or NA when missing)"},
      {good + "9,0,1,inf,1\n", roles("y1,y2"),
       ", row 3 (line 4), column \"age\": found \"inf\", expected a number (or an empty field or NA when missing)"},
      {good + "9,0,1,NA,1\n", roles("y1,y2"),
       ", row 3 (line 4), column \"age\": an empty or NA entry, and --no-missing says there are none", true},
      {"id,y1\n\"7,0\n", roles("y1"), ", line 2: the file ends inside a quoted field opened on that line"},
      {"id,y1\n\"7\"x,0\n", roles("y1"), ", line 2, field 1: text after the closing quote of a quoted field"},
      {"id,y1\n7\",0\n", roles("y1"),
       ", line 2, field 1: a double quote inside an unquoted field (quote the whole field and double the quote)"},
      {good + "9,0,1,50,-1\n", roles("y1", "region"),
       ", row 3 (line 4), column \"region\": found \"-1\", a nominal column holds category numbers 0, 1, 2, ..."},
      // Encodings other than UTF-8 or ASCII, named before any name is looked up.
      {std::string("\xFF\xFEy\0,\0x\0", 8), roles("y"),
       ": the file is UTF-16 text (it starts with a UTF-16 byte order mark); save it as UTF-8 or ASCII text"},
      {std::string("\xFF\xFE\0\0y\0\0\0", 8), roles("y"),
       ": the file is UTF-32 text (it starts with a UTF-32 byte order mark); save it as UTF-8 or ASCII text"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFy,x\n1,2\n", roles("y"),
       ": the file is text that starts with two UTF-8 byte order marks, where one at most belongs; save it as "
       "UTF-8 or ASCII text"},
      {std::string("y\0,\0x\0\n\0", 8), roles("y"),
       ", header: a NUL byte at byte 2; the file is not UTF-8 or ASCII text (UTF-16 text is; save it as UTF-8)"},
      {good, roles("", "", "id"), ": no outcome column; name the 0/1 columns with --outcomes"},
      {good, roles("y1,y2", "", "id,age,region"),
       ": every column is an outcome or ignored; a tree needs at least one covariate"},
  };
  // The whole message is compared, prefix and line end included, so a second complaint about the
  // same file would fail as well.
  for (const Case& c : cases)
    EXPECT_EQ(refusal(c.text, c.settings, c.no_missing), "nalvo: CSV file \"t.csv\"" + std::string(c.message) + "\n")
        << c.text;
}

// Quotes around a number often come with blanks (" 75.5"), even a line break; each field must
// still be one token of its row in the twin, which other readers split by blanks and lines.
TEST(CsvReader, BlanksAroundAQuotedNumberStayOutOfTheTwin) {
  // The ignored column follows the same rule: " 7" is a number and becomes 7, while "a b" would be
  // two tokens and becomes 0.
  const CsvData d = csv_from_text("y,x,id\n1,\" 75.5\",\" 7\"\n0,\"\n-3\t\",\"a b\"\n", "t.csv",
                                  roles("y", "", "id"), std::nullopt, false);
  EXPECT_EQ(d.data_text, "2 2 1\n-1 1 0\n1 75.5 7\n0 -3 0\n");
  // Blanks are dropped at the ends of a field only. Inside a number they make it invalid, and the
  // message quotes the field as found.
  EXPECT_EQ(refusal("y,x\n1,\"7 5\"\n", roles("y")),
            "nalvo: CSV file \"t.csv\", row 1 (line 2), column \"x\": found \"7 5\", expected a number (or an empty "
            "field or NA when missing)\n");
}

TEST(CsvReader, LoneCarriageReturnsEndLinesAsLineFeedsDo) {
  const std::string lf = "id,y,x\n\"a\nb\",1,3\n\nc,0,4\n";
  const CsvData want = csv_from_text(lf, "t.csv", roles("y", "", "id"), std::nullopt, false);
  // Carriage returns throughout, then a mixture of the three line ends, then a single one at the
  // very end of the file.
  for (const std::string& text : {std::string("id,y,x\r\"a\nb\",1,3\r\rc,0,4\r"),
                                  std::string("id,y,x\r\n\"a\nb\",1,3\n\r\nc,0,4\r"),
                                  std::string("id,y,x\n\"a\nb\",1,3\n\nc,0,4\r")}) {
    const CsvData d = csv_from_text(text, "t.csv", roles("y", "", "id"), std::nullopt, false);
    EXPECT_EQ(d.data_text, want.data_text);
    EXPECT_EQ(d.names, want.names);
  }
  // Lines are counted the same way in every form: row 2 starts on line 5.
  EXPECT_EQ(refusal("id,y,x\r\"a\rb\",1,3\r\rc,2,4\r", roles("y", "", "id")),
            "nalvo: CSV file \"t.csv\", row 2 (line 5), column \"y\": found \"2\", expected an outcome, 0 or 1\n");
}

TEST(CsvReader, AnOverlongRowOrHeaderIsRefusedWithoutBeingHeld) {
  // Ten million empty fields take 10 MB of text; held as fields they took hundreds of MB.
  const std::string commas(10000000, ',');
  // The two places where a long line can occur: a data row, which is still counted to its end for
  // the message, and the header, where the empty first name is reported.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"y,x\n1,2\n" + commas + "\n", ", row 2 (line 3): 10000001 fields, the header names 2 columns"},
      {commas + "\n1,2\n", ", header, column 1: the column has no name"},
  };
  for (const Case& c : cases) {
    std::string message;
    // The function runs under the memory measurement and its result comes back in message, so one
    // run is checked for both its text and its growth.
    const long growth = peak_growth_kb(
        [&] {
          try {
            csv_from_text(c.text, "t.csv", roles("y"), std::nullopt, false);
          } catch (const FatalError& e) {
            return e.message;
          }
          // Both returns of the lambda must have the same type, so the literal is made a
          // std::string.
          return std::string("(accepted)");
        },
        message);
    EXPECT_EQ(message, "nalvo: CSV file \"t.csv\"" + std::string(c.message) + "\n");
    // A negative growth would slip under the limit below, so it is ruled out first.
    EXPECT_GE(growth, 0);
    // The limit is 60 MB, room for a few copies of the 10 MB text. Even 24 bytes per field would
    // come to 240 MB.
    EXPECT_LT(growth, 60 * 1024) << c.message;
  }
}

// Runs of the built tool, each test in a directory of its own with copies of the example files, so
// that a test can overwrite them without touching the originals.
class CsvRun : public testing::Test {
 protected:
  void SetUp() override {
    dir = tool_run::make_dir();
    write_file(dir + "/data.txt", slurp(NALVO_EXAMPLES "/data.txt"));
    write_file(dir + "/data.csv", slurp(NALVO_EXAMPLES "/data.csv"));
  }
  void TearDown() override { tool_run::remove_dir(dir); }
  // Runs the tool in the test's directory and returns its exit status. The arguments go to the
  // shell unquoted, so one string can hold several options. Each call overwrites answers, out and
  // err; what a later comparison needs must be read before the next call.
  int nalvo(const std::string& args, const std::string& answers) {
    write_file(dir + "/answers", answers);
    return tool_run::shell("cd '" + dir + "' && '" NALVO_EXE "' " + args + " < answers > out 2> err");
  }
  std::string dir;
};

// The age column has no role here and is therefore taken as a continuous covariate, code 1 in the
// twin's second line.
const char* const kRoles =
    "--csv data.csv --outcomes asthma,eczema,rhinitis --ordinal income_band --nominal region --ignore id";

TEST_F(CsvRun, IsTheRunOfItsDataFileTwin) {
  // The shipped example twice: plain with missing code -9, CSV with empty fields.
  ASSERT_EQ(nalvo("", "data.txt 1 -9 4 2"), 0) << slurp(dir + "/err");
  const std::string plain_out = slurp(dir + "/out"), plain_report = slurp(dir + "/infor");
  // Only folds and repetitions are left to answer: the options name the file, and the reader finds
  // out about missing entries itself. Equal output also means that the different missing codes, -9
  // and -1, leave no trace in it.
  ASSERT_EQ(nalvo(std::string(kRoles) + " --write-data twin.txt", "4 2"), 0) << slurp(dir + "/err");
  EXPECT_EQ(slurp(dir + "/err"), "");
  EXPECT_EQ(slurp(dir + "/infor"), plain_report);
  EXPECT_EQ(slurp(dir + "/out"), plain_out);
  EXPECT_EQ(slurp(dir + "/twin.txt.names"), "id\nasthma\nage\neczema\nincome_band\nregion\nrhinitis\n");
  // The model file carries the names and the settings.
  const std::string model = slurp(dir + "/infor.json");
  EXPECT_NE(model.find("\"csv\": {\"file\": \"data.csv\", \"outcomes\": [\"asthma\", \"eczema\", \"rhinitis\"], "
                       "\"nominal\": [\"region\"], \"ordinal\": [\"income_band\"], \"ignore\": [\"id\"], "
                       "\"write_data\": \"twin.txt\"}"),
            std::string::npos);
  // The two numbers count differently: column 5 is the place in the file from 1, covariate 1 the
  // place among the covariates from 0, after age.
  EXPECT_NE(model.find("{\"column\": 5, \"role\": \"covariate\", \"kind\": \"ordinal\", \"covariate\": 1, "
                       "\"name\": \"income_band\"}"),
            std::string::npos);
  EXPECT_NE(model.find("\"missing\": {\"present\": true, \"code\": -1}"), std::string::npos);
  // The written twin with its own missing code (below every value, so -1 here) is the same run.
  const std::string twin = slurp(dir + "/twin.txt");
  // The inner find gives the end of the first line and the outer one the end of the second, so the
  // comparison covers the two header lines and leaves out the cases.
  EXPECT_EQ(twin.substr(0, twin.find('\n', twin.find('\n') + 1) + 1), "600 4 3\n0 -1 1 -1 2 3 -1\n");
  // Without this, the report of the CSV run would still be there and the comparison below could
  // pass on the old file.
  std::remove((dir + "/infor").c_str());
  // Every question is answered by an option, so the answers file is empty.
  ASSERT_EQ(nalvo("--data twin.txt --missing -1 --folds 4 --repetitions 2", ""), 0) << slurp(dir + "/err");
  EXPECT_EQ(slurp(dir + "/infor"), plain_report);
}

TEST_F(CsvRun, ABadFileWritesNothing) {
  write_file(dir + "/data.csv", slurp(dir + "/data.csv") + "1600,1,30,0,2,1\n");
  EXPECT_EQ(nalvo(std::string(kRoles) + " --write-data twin.txt --folds 4 --repetitions 2", ""), 1);
  EXPECT_EQ(slurp(dir + "/err"),
            "nalvo: CSV file \"data.csv\", row 601 (line 602): the row ends after column \"region\", 6 of the 7 fields\n");
  // A failing stat means that the file does not exist. The directory is new and this is its first
  // run, so nothing can be left from an earlier one.
  struct stat st {};
  for (const char* name : {"infor", "infor.json", "twin.txt", "twin.txt.names"})
    EXPECT_NE(stat((dir + "/" + name).c_str(), &st), 0) << name;
  // Nor is the report or the CSV itself a place for the twin.
  write_file(dir + "/data.csv", slurp(NALVO_EXAMPLES "/data.csv"));
  // The good CSV is back in place, so the refusal comes from the name given for the twin.
  EXPECT_EQ(nalvo(std::string(kRoles) + " --write-data infor --folds 4 --repetitions 2", ""), 1);
  EXPECT_NE(slurp(dir + "/err").find("is the report file"), std::string::npos);
  EXPECT_EQ(nalvo(std::string(kRoles) + " --write-data data.csv --folds 4 --repetitions 2", ""), 1);
  // The input must come through unchanged, since writing the twin to that name would destroy it.
  EXPECT_EQ(slurp(dir + "/data.csv"), slurp(NALVO_EXAMPLES "/data.csv"));
}

}  // namespace
