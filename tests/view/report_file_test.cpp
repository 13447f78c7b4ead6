// The report reader: what it takes from each section of hand-written reports, and the line
// it names for every kind of damaged or foreign file.
#include <gtest/gtest.h>

#include <cmath>

#include "support/peak_memory.h"
#include "view/bounded_read.h"
#include "view/report_file.h"
#include "view_test_util.h"

using view_test::fixture;
using view_test::slurp;

namespace {

const std::string kHeader =
    "                daugther-nodes   split   split\n"
    "node # \t cases \t left \t right \t var # \t value\t likelihood \n";
// Root split on column 2 into two terminal nodes.
const std::string kTable = kHeader +
                           "0 \t 300 \t 1 \t 2 \t 2 7.500000 \t 400.000000\n"
                           "1 \t 150 \t 0 \t 0 \t 2 0.000000 \t 180.000000\n"
                           "2 \t 150 \t 0 \t 0 \t 2 0.000000 \t 190.000000\n";
const std::string kListing = "\n1th 0.000000: \n2th 30.000000: 0 \n";

// Turns a refusal into its message so that a table of cases can compare strings. An accepted text
// gives "(accepted)", which no expected message starts with, so a damaged file that gets through
// fails its case. An exception of another type is not caught here and fails the test that called.
std::string message_of(const std::string& text) {
  try {
    parse_report(text, "infor");
  } catch (const ViewError& e) {
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_EQ(e.status, 1);
    return e.message;
  }
  return "(accepted)";
}

}  // namespace

TEST(ParseReport, ReadsAllThreeSections) {
  Report r = parse_report(slurp(fixture("mixed_3reps.infor")), "mixed");
  ASSERT_EQ(r.nodes.size(), 11u);
  EXPECT_EQ(r.nodes[0].cases, 500);
  EXPECT_EQ(r.nodes[0].left, 1);
  EXPECT_EQ(r.nodes[0].var, 1);
  EXPECT_FALSE(r.nodes[0].nominal);
  EXPECT_EQ(r.nodes[0].cut, "45.500000");
  EXPECT_DOUBLE_EQ(r.nodes[0].deviance, 980.123456);
  EXPECT_TRUE(r.nodes[2].nominal);
  EXPECT_EQ(r.nodes[2].categories, "1,3");
  EXPECT_EQ(r.nodes[2].var, 2);
  EXPECT_TRUE(r.nodes[4].terminal());
  EXPECT_EQ(r.nodes[4].line, 7);

  ASSERT_EQ(r.thresholds.size(), 4u);
  EXPECT_EQ(r.thresholds[1].value_text, "1.250000");
  // The order within the line is kept. Node 1 has to be cut before the root, because cutting the
  // root first would already have pruned it away.
  EXPECT_EQ(r.thresholds[3].cut, (std::vector<int>{1, 0}));
  EXPECT_TRUE(r.thresholds[0].cut == std::vector<int>{6});

  ASSERT_EQ(r.cv.size(), 3u);
  // One inner vector per repetition, with one value per threshold in the order of the listing.
  EXPECT_EQ(r.cv[1], (std::vector<double>{118.0, 109.5, 109.5, 131.0}));

  // Node 6 is cut at threshold 1 and goes with node 2's branch at threshold 3; node 1 is cut at
  // threshold 4 and then goes with the root, cut after it on the same line.
  EXPECT_EQ(r.cut_at, (std::vector<int>{4, 4, 3, 2, 0, 0, 1, 0, 0, 0, 0}));
  // Thresholds count from 1, so 0 is free to mean "not at any threshold": the root is never
  // removed. A cut node stays in the tree as a terminal node and only its descendants go: node 6
  // has cut_at 1, while its daughters 9 and 10 have removed_at 1.
  EXPECT_EQ(r.removed_at, (std::vector<int>{0, 4, 4, 4, 4, 3, 3, 2, 2, 1, 1}));
}

TEST(ParseReport, NominalTerminalRowsRootAloneAndWindowsLineEnds) {
  Report b = parse_report(slurp(fixture("nominal_1rep.infor")), "b");
  EXPECT_TRUE(b.nodes[1].terminal());
  // A terminal row can still be marked nominal, so the kind of split must not be used to tell
  // whether a node has daughters.
  EXPECT_TRUE(b.nodes[1].nominal);
  EXPECT_TRUE(b.thresholds[0].cut.empty());
  EXPECT_EQ(b.cv.size(), 1u);

  // The smallest complete report: with no split there is nothing to prune, so there is a single
  // threshold and each repetition has a single value.
  Report c = parse_report(slurp(fixture("root_2reps.infor")), "c");
  EXPECT_EQ(c.nodes.size(), 1u);
  EXPECT_EQ(c.thresholds.size(), 1u);
  EXPECT_EQ(c.cv, (std::vector<std::vector<double>>{{812.4}, {815.6}}));

  std::string crlf;
  // Every line end becomes \r\n, the empty line before the listing included. A \r left in place
  // would make that line look non-empty and would stick to the last field of each row.
  for (char ch : kTable + kListing) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  Report d = parse_report(crlf, "d");
  EXPECT_EQ(d.nodes.size(), 3u);
  EXPECT_EQ(d.thresholds[1].cut, std::vector<int>{0});
}

TEST(ParseReport, ValuesThatAreNotFiniteAreRead) {
  // The words take the place of a number in a row, with the same padding by blanks, and must still
  // count as one value per threshold.
  Report r = parse_report(kTable + kListing + "  410.00      inf \n     nan   400.00 \n", "infor");
  EXPECT_TRUE(std::isinf(r.cv[0][1]));
  EXPECT_TRUE(std::isnan(r.cv[1][0]));
}

TEST(ParseReport, RefusesDamagedAndForeignFilesNamingTheLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // start of the message
  };
  // The three rows without the header, so that a case can replace the root's row and keep the
  // other two as they are.
  const std::string rows = kTable.substr(kHeader.size());
  const Case cases[] = {
      {"empty", "", "infor: the file is empty"},
      {"a data file", "3 2 2\n1 1 0 0\n", "infor:1: not a report file"},
      {"binary", std::string("\x7f" "ELF\0\0", 6), "infor:1: not a report file"},
      {"second header", kHeader.substr(0, kHeader.find('\n') + 1) + "node cases\n", "infor:2: not a report file"},
      {"headers only", kHeader, "infor:2: the report is cut short: the tree table has no rows"},
      {"tree table only", kTable, "infor:5: the report is cut short: the tree table is not followed"},
      {"last line without end", kTable + "\n1th 0.000000: \n2th 30.0", "infor:8: the report is cut short: its last line"},
      {"listing missing", kTable + "\n", "infor:6: the report is cut short: the pruning listing"},
      {"no rows before blank", kHeader + "\n1th 0.000000: \n", "infor:3: the tree table has no rows"},
      {"six fields", kHeader + "0 \t 300 \t 0 \t 0 \t 2 7.500000\n" + kListing, "infor:3: a row of the tree table has 7 fields"},
      {"node out of order", kHeader + "1 \t 300 \t 0 \t 0 \t 2 0.000000 \t 1.000000\n" + kListing, "infor:3: node 1 where node 0"},
      {"right not next to left", kHeader + "0 \t 300 \t 1 \t 3 \t 2 7.500000 \t 400.000000\n" + rows.substr(rows.find('\n') + 1) + kListing,
       "infor:3: node 0 has daughters 1 and 3"},
      {"daughters past the table", kHeader + "0 \t 300 \t 1 \t 2 \t 2 7.500000 \t 400.000000\n" +
                                       "1 \t 150 \t 0 \t 0 \t 2 0.000000 \t 180.000000\n" + kListing,
       "infor:3: node 0 has daughters 1 and 2, but the tree table ends at node 1"},
      {"orphan node", kHeader + "0 \t 300 \t 0 \t 0 \t 2 0.000000 \t 400.000000\n1 \t 150 \t 0 \t 0 \t 2 0.000000 \t 180.000000\n" + kListing,
       "infor:4: node 1 is not the daughter of any node"},
      {"value with one decimal", kHeader + "0 \t 300 \t 0 \t 0 \t 2 7.5 \t 400.000000\n" + kListing, "infor:3: split value \"7.5\""},
      {"categories out of order", kHeader + "0 \t 300 \t 0 \t 0 \t 2  \t{2,1}\t 400.000000\n" + kListing, "infor:3: category set \"{2,1}\""},
      {"negative cases", kHeader + "0 \t -3 \t 0 \t 0 \t 2 0.000000 \t 400.000000\n" + kListing, "infor:3: number of cases \"-3\""},
      {"listing not starting at 1th", kTable + "\n2th 0.000000: \n", "infor:7: threshold line \"2th\" where \"1th\" was expected"},
      {"listing of something else", kTable + "\nsplit 0 \n", "infor:7: the pruning listing starts with the line of threshold 1"},
      {"threshold skipped", kTable + "\n1th 0.000000: \n3th 30.000000: 0 \n", "infor:8: threshold line \"3th\" where \"2th\""},
      {"threshold without colon", kTable + "\n1th 0.000000 \n", "infor:7: a threshold line reads"},
      {"cut node outside the tree", kTable + "\n1th 0.000000: 5 \n", "infor:7: node 5 is cut, but the tree has only 3 nodes"},
      {"cut terminal node", kTable + "\n1th 0.000000: 2 \n", "infor:7: node 2 is cut, but it is a terminal node"},
      {"listing without the root cut", kTable + "\n1th 0.000000: \n", "infor:7: the pruning listing is cut short: after its last threshold the tree still has 2 terminal nodes"},
      {"rows after a short listing", kTable + "\n1th 0.000000: \n  400.00 \n", "infor:7: the pruning listing is cut short"},
      {"cut twice", kTable + "\n1th 0.000000: 0 \n2th 1.000000: 0 \n", "infor:8: node 0 is cut again"},
      {"empty line in listing", kTable + "\n1th 0.000000: \n\n", "infor:8: empty line inside the pruning listing"},
      {"row too short", kTable + kListing + "  410.00 \n", "infor:9: a row of cross-validated deviances has one value per threshold (2); this one has 1"},
      {"row not numbers", kTable + kListing + "  410.00   abc \n", "infor:9: deviance \"abc\""},
      {"row with %f values", kTable + kListing + "410.000000 400.000000 \n", "infor:9: deviance \"410.000000\""},
      {"threshold after rows", kTable + kListing + "  410.00   400.00 \n3th 40.000000: \n", "infor:10: threshold line \"3th\""},
      {"empty line among rows", kTable + kListing + "  410.00   400.00 \n\n", "infor:10: empty line among the cross-validation rows"},
      // The right daughter of INT_MAX is past int: compared without overflow.
      {"left daughter INT_MAX", kHeader + "0 \t 300 \t 2147483647 \t 2147483647 \t 2 7.500000 \t 400.000000\n" + kListing,
       "infor:3: node 0 has daughters 2147483647 and 2147483647"},
      {"left daughter INT_MAX, right wrapped", kHeader + "0 \t 300 \t 2147483647 \t 0 \t 2 7.500000 \t 400.000000\n" + kListing,
       "infor:3: node 0 has daughters 2147483647 and 0"},
      {"endless line", kHeader + std::string(kMaxLineBytes + 1, '1'), "infor:3: a line longer than 1 MiB; not a report file"},
      {"long line of text", kTable + "\n1th 0.000000: \n" + std::string(kMaxLineBytes + 1, 'x'), "infor:8: a line longer than 1 MiB"},
      {"long row, few thresholds", kTable + kListing + std::string(kMaxLineBytes + 1, '1'),
       "infor:9: a line longer than 1 MiB; not a report file"},
  };
  // Searching backwards from position 0 can match only at the start, so this compares a prefix:
  // the result is 0 if the message begins with the expected text and npos otherwise.
  for (const Case& c : cases) EXPECT_EQ(message_of(c.text).rfind(c.expected, 0), 0u) << c.what << ": " << message_of(c.text);
}

TEST(ParseReport, NodePrunedAwayCannotBeCutLater) {
  const std::string deeper = kHeader +
                             "0 \t 300 \t 1 \t 2 \t 2 7.500000 \t 400.000000\n"
                             "1 \t 150 \t 3 \t 4 \t 2 3.000000 \t 180.000000\n"
                             "2 \t 150 \t 0 \t 0 \t 2 0.000000 \t 190.000000\n"
                             "3 \t 70 \t 0 \t 0 \t 2 0.000000 \t 80.000000\n"
                             "4 \t 80 \t 0 \t 0 \t 2 0.000000 \t 90.000000\n";
  EXPECT_EQ(message_of(deeper + "\n1th 0.000000: 0 \n2th 1.000000: 1 \n"),
            "infor:10: node 1 is cut, but it was pruned away at threshold 1");
}

TEST(ReadReport, MissingFileAndDirectory) {
  // FAIL is reached only if nothing was thrown, and it returns from the test. The messages are
  // searched for fragments because they may also contain the scratch path, which is not fixed.
  try {
    read_report((view_test::scratch_dir() / "nothing-here").string());
    FAIL();
  } catch (const ViewError& e) {
    EXPECT_NE(e.message.find("cannot open report file"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("No such file"), std::string::npos) << e.message;
  }
  // On Linux a directory can be opened for reading and only the read fails, so a check of the open
  // alone would let it pass.
  try {
    read_report(view_test::scratch_dir().string());
    FAIL();
  } catch (const ViewError& e) {
    EXPECT_NE(e.message.find("is a directory"), std::string::npos) << e.message;
  }
}

TEST(ParseReport, EveryPrefixAndDamagedByteIsAcceptedOrRefusedCleanly) {
  const std::string text = slurp(fixture("mixed_3reps.infor"));
  // Only ViewError counts as a refusal; anything else thrown escapes and fails the test. The
  // message has to stay on one line even when the damaged text it quotes came from the file.
  auto parses = [](const std::string& t) {
    try {
      parse_report(t, "infor");
      return true;
    } catch (const ViewError& e) {
      EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
      return false;
    }
  };
  int accepted = 0;
  // n stops before the full length, so the whole report is not among the accepted ones. A cut that
  // loses nothing but the final line end is refused too.
  for (std::size_t n = 0; n < text.size(); n++) accepted += parses(text.substr(0, n));
  // Only the cuts right after the pruning listing and after each full row but the last leave
  // a complete report.
  EXPECT_EQ(accepted, 3);
  // Bytes replaced by characters that matter to the layout, at positions from a fixed sequence.
  const char replacements[] = {'\n', ' ', '\t', '0', '9', '-', '{', '}', ',', '.', 'x', ':'};
  // A fixed start makes every run damage the same bytes, so a failure can be repeated. The
  // arithmetic is unsigned because it is meant to wrap around.
  unsigned state = 12345;
  for (int i = 0; i < 2000; i++) {
    state = state * 1103515245u + 12345u;
    std::string damaged = text;
    // The low bits of such a sequence repeat after a few steps, the lowest one simply alternating,
    // so position and character are both taken from higher bits.
    damaged[(state >> 8) % text.size()] = replacements[(state >> 20) % sizeof replacements];
    // The result is ignored: one digit swapped for another can leave a valid report. What counts
    // is that the reader neither crashes nor throws anything but a ViewError.
    parses(damaged);
  }
}

// A row of cross-validated deviances may pass 1 MiB when the listing above it has that many
// thresholds; the report is then read whole.
TEST(ParseReport, RowsOfManyThresholdsPassTheLineBound) {
  // Gives 2 * 60000 + 1 = 120001 nodes. The tree is also 60000 levels deep, so walking it by
  // recursion would nest as many calls.
  const int n_int = 60000;  // a chain: node 2i splits into the terminal 2i+1 and 2i+2
  std::string table = kHeader;
  for (int i = 0; i <= 2 * n_int; i++) {
    // The last node, 120000, has an even number too but ends the chain, hence the second
    // condition.
    const bool internal = i % 2 == 0 && i < 2 * n_int;
    table += std::to_string(i) + " \t 10 \t " + (internal ? std::to_string(i + 1) + " \t " + std::to_string(i + 2) : "0 \t 0") +
             " \t 1 1.000000 \t 5.000000\n";
  }
  std::string listing = "\n1th 0.000000: \n", row;
  // Cuts run from the deepest split up to the root, one per threshold: threshold 2 cuts node
  // 119998 and threshold 60001 cuts node 0. The other way round, the first cut would prune away
  // all the nodes still to be cut.
  for (int j = n_int - 1, k = 2; j >= 0; j--, k++) listing += std::to_string(k) + "th " + std::to_string(k) + ".000000: " + std::to_string(2 * j) + " \n";
  // One value of 21 bytes for each of the 60001 thresholds makes 1260021 bytes, above the bound of
  // 1048576.
  for (int k = 0; k <= n_int; k++) row += "12345678901234567.00 ";
  ASSERT_GT(row.size(), kMaxLineBytes);
  const Report r = parse_report(table + listing + row + "\n", "infor");
  EXPECT_EQ(r.thresholds.size(), static_cast<std::size_t>(n_int + 1));
  EXPECT_EQ(r.cv.size(), 1u);
  // Threshold 1 cuts nothing, so all leaves are there: each of the 60000 splits adds one to the
  // single leaf of a root alone.
  EXPECT_EQ(r.leaves[1], n_int + 1);
  EXPECT_EQ(r.depth[2 * n_int], n_int);
}

// Lines are split into tokens one at a time: 40 MB of short tokens (which as a whole would be
// ten million strings) are refused at their first line, or at the first bad row of the tree
// table, without being held.
TEST(ParseReport, AForeignFileIsRefusedWithoutBeingSplitWhole) {
  std::string line;
  // 524287 tokens of two bytes and the line end make 1048575 bytes, one below 1 MiB. The line
  // therefore passes the length bound and has to be refused for what it contains.
  for (int i = 0; i < 524287; i++) line += "7 ";
  line += "\n";
  std::string tokens;
  for (int i = 0; i < 40; i++) tokens += line;
  struct Case {
    std::string text, message;
  } cases[] = {
      {tokens, "infor:1: not a report file: the first line is not the header of the tree table"},
      {kTable + tokens, "infor:6: a row of the tree table has 7 fields (node, cases, left, right, var, value, "
                        "likelihood); this one has 524287"},
  };
  for (const Case& c : cases) {
    std::string message;
    // Both texts are built before the measurement, so their own size is not meant to count as
    // growth.
    const long growth = peak_growth_kb([&] { return message_of(c.text); }, message);
    EXPECT_EQ(message, c.message);
    EXPECT_GE(growth, 0);
    // In kilobytes, so 100 MB. That leaves room for copies of the 40 MB input, but not for a
    // string object per token, which would take several hundred.
    EXPECT_LT(growth, 100 * 1024);
  }
}
