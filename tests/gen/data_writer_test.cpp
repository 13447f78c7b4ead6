// Generated data files read back token by token: the format the tool reads, the value ranges of
// each kind, the missing entries, and the planted tree showing in the outcomes.
#include "gen/data_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string generate(const GenOptions& o) {
  GenLayout layout = make_layout(o);
  PlantedTree tree = make_planted_tree(o, layout);
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(write_data(f, o, layout, tree));
  std::string s(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(s.data(), 1, s.size(), f), s.size());
  std::fclose(f);
  return s;
}

struct Parsed {
  int n = 0, n_meas = 0, q = 0;
  std::vector<int> codes;
  std::vector<std::vector<std::string>> rows;  // tokens of each line after the codes
};

Parsed parse(const std::string& text) {
  Parsed p;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::istringstream(line) >> p.n >> p.n_meas >> p.q;
  std::getline(in, line);
  std::istringstream codes(line);
  for (int c; codes >> c;) p.codes.push_back(c);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::vector<std::string> tokens;
    for (std::string t; row >> t;) tokens.push_back(t);
    p.rows.push_back(tokens);
  }
  return p;
}

GenOptions base(std::int64_t n) {
  GenOptions o;
  o.n_cases = n;
  o.out = "x/";
  return o;
}

}  // namespace

TEST(DataWriter, FileFollowsTheFormatForEveryKindOfColumn) {
  GenOptions o = base(3000);
  o.n_out = 4;
  o.n_cont = 2;
  o.n_ord = 2;
  o.n_nom = 3;
  o.levels = 6;
  o.categories = 25;
  o.n_ignored = 2;
  o.missing_ppm = 100000;
  o.missing_code = -9;
  o.depth = 3;
  o.seed = 11;
  const std::string text = generate(o);
  ASSERT_EQ(text.back(), '\n');
  Parsed p = parse(text);
  EXPECT_EQ(p.n, 3000);
  EXPECT_EQ(p.n_meas, 2 + 2 + 3 + 2);
  EXPECT_EQ(p.q, 4);
  ASSERT_EQ(p.codes.size(), 13u);
  int per_code[5] = {0, 0, 0, 0, 0};  // codes -1, 0, 1, 2, 3
  for (int c : p.codes) per_code[c + 1]++;
  EXPECT_EQ(per_code[0], 4);
  EXPECT_EQ(per_code[1], 2);
  EXPECT_EQ(per_code[2], 2);
  EXPECT_EQ(per_code[3], 2);
  EXPECT_EQ(per_code[4], 3);
  // The columns are interleaved, not grouped by role.
  EXPECT_FALSE(p.codes[0] == -1 && p.codes[1] == -1 && p.codes[2] == -1 && p.codes[3] == -1);

  ASSERT_EQ(p.rows.size(), 3000u);
  long missing = 0, covariate_entries = 0;
  std::vector<int> max_nominal(13, -1);
  for (const auto& row : p.rows) {
    ASSERT_EQ(row.size(), 13u);
    for (std::size_t c = 0; c < row.size(); c++) {
      const std::string& t = row[c];
      const int code = p.codes[c];
      char* end = nullptr;
      if (code == -1) {
        ASSERT_TRUE(t == "0" || t == "1") << t;
        continue;
      }
      if (code != 0) covariate_entries++;
      if (code != 0 && t == "-9") {
        missing++;
        continue;
      }
      if (code == 1 || code == 0) {
        ASSERT_EQ(t.size() - t.find('.'), 4u) << "three decimals: " << t;
        double v = std::strtod(t.c_str(), &end);
        ASSERT_TRUE(*end == '\0' && v >= 0.0 && v < 10.0) << t;
      } else {
        long v = std::strtol(t.c_str(), &end, 10);
        ASSERT_EQ(*end, '\0') << t;
        if (code == 2) {
          ASSERT_TRUE(v >= 1 && v <= 6) << t;
        }
        if (code == 3) {
          ASSERT_TRUE(v >= 0 && v <= 24) << t;
          max_nominal[c] = std::max<int>(max_nominal[c], static_cast<int>(v));
        }
      }
    }
  }
  EXPECT_NEAR(static_cast<double>(missing) / covariate_entries, 0.1, 0.01);
  for (std::size_t c = 0; c < 13; c++)
    if (p.codes[c] == 3) {
      EXPECT_EQ(max_nominal[c], 24) << "column " << c;
    }
}

// Pins the stream, the draw order and the number format: benchmark figures of different
// machines and dates are only comparable on the same bytes.
TEST(DataWriter, SmallFileIsPinnedByteForByte) {
  GenOptions o = base(4);
  o.n_out = 2;
  o.n_cont = o.n_ord = o.n_nom = 1;
  o.n_ignored = 1;
  o.missing_ppm = 300000;
  o.seed = 7;
  EXPECT_EQ(generate(o),
            "4 4 2\n"
            "1 -1 0 -1 2 3\n"
            "-9 1 5.516 0 5 -9\n"
            "-9 0 6.813 1 5 2\n"
            "8.815 1 0.001 1 1 1\n"
            "6.651 0 4.150 1 4 1\n");
}

TEST(DataWriter, NoMissingCodeWithoutAMissingRate) {
  GenOptions o = base(2000);
  o.missing_code = -77;
  EXPECT_EQ(generate(o).find("-77"), std::string::npos);
}

TEST(DataWriter, SameOptionsSameBytesAndTheSeedChangesThem) {
  GenOptions o = base(500);
  o.missing_ppm = 50000;
  const std::string a = generate(o);
  EXPECT_EQ(generate(o), a);
  o.seed = 2;
  EXPECT_NE(generate(o), a);
}

// The planted root split on the first continuous covariate at 4.999 must move the mean of every
// outcome by far more than a median split of a noise covariate does; so must the nominal split
// below it on the left (even against odd categories).
TEST(DataWriter, PlantedSplitsShowInTheOutcomeMeans) {
  GenOptions o = base(8000);
  o.shuffle = false;  // outcomes 0..2, continuous 3..5, ordinal 6..8, nominal 9..10
  o.seed = 5;
  Parsed p = parse(generate(o));
  ASSERT_EQ(p.rows.size(), 8000u);
  auto mean_gap = [&p](int k, auto in_a, auto in_b) {
    double sa = 0, sb = 0;
    int na = 0, nb = 0;
    for (const auto& r : p.rows) {
      int y = std::atoi(r[k].c_str());
      if (in_a(r)) {
        sa += y;
        na++;
      } else if (in_b(r)) {
        sb += y;
        nb++;
      }
    }
    EXPECT_GT(na, 1000);
    EXPECT_GT(nb, 1000);
    return sb / nb - sa / na;
  };
  auto value = [](const std::vector<std::string>& r, int c) { return std::atof(r[c].c_str()); };
  auto root_left = [&](const auto& r) { return value(r, 3) <= 4.999; };
  auto root_right = [&](const auto& r) { return value(r, 3) > 4.999; };
  auto noise_low = [&](const auto& r) { return value(r, 5) <= 4.999; };
  auto noise_high = [&](const auto& r) { return value(r, 5) > 4.999; };
  auto left_even = [&](const auto& r) {
    return root_left(r) && static_cast<int>(value(r, 9)) % 2 == 0;
  };
  auto left_odd = [&](const auto& r) {
    return root_left(r) && static_cast<int>(value(r, 9)) % 2 == 1;
  };
  for (int k = 0; k < 3; k++) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;  // odd outcomes fall where even ones rise
    EXPECT_GT(sign * mean_gap(k, root_left, root_right), 0.35) << "outcome " << k;
    EXPECT_LT(std::abs(mean_gap(k, noise_low, noise_high)), 0.05) << "outcome " << k;
    EXPECT_GT(sign * mean_gap(k, left_even, left_odd), 0.15) << "outcome " << k;
  }
}

TEST(DataWriter, AnswersInPromptOrder) {
  GenOptions o = base(10);
  o.n_folds = 4;
  o.n_reps = 2;
  EXPECT_EQ(answers_text(o, "data.txt"), "data.txt\n0\n4\n2\n");
  o.missing_ppm = 1;
  o.missing_code = 999;
  EXPECT_EQ(answers_text(o, "big.txt"), "big.txt\n1\n999\n4\n2\n");
}
