// The exact fit in the model file: beside it every growing-fit field keeps the bytes a file
// without it had; read back, a kept outcome's fitted probability is its rate; a boundary node
// carries its face; and the reader refuses exact fits no fit produces.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "modelfile/model_read.h"
#include "run/tool_run.h"

namespace {

// The model file's text with every node's exact_fit object taken out, and its search section,
// which counts the fits the bounded search scored and skipped (a sharper bound skips more).
std::string without_exact_fit(const std::string& text) {
  static const std::regex exact(R"(, "exact_fit": \{[^{}]*(\{[^{}]*\}[^{}]*)?\})");
  const std::string s = std::regex_replace(text, exact, "");
  const std::size_t at = s.find(",\n  \"search\": {");
  return at == std::string::npos ? s : s.substr(0, at) + "\n}\n";
}

struct FileRun {
  std::string dir, text;
};

FileRun run_on(const std::string& data, const std::string& answers, const char* gen_args = nullptr) {
  FileRun r{tool_run::make_dir(), ""};
  if (gen_args != nullptr)
    EXPECT_EQ(tool_run::shell("'" NALVO_GEN_EXE "' " + std::string(gen_args) + " --out '" + r.dir + "/' > /dev/null"), 0);
  else
    tool_run::write_file(r.dir + "/data.txt", data);
  const tool_run::Outcome o = tool_run::run_in(r.dir, answers);
  EXPECT_EQ(o.status, 0) << o.err;
  r.text = tool_run::slurp(r.dir + "/infor.json");
  return r;
}

// 300 cases of two outcomes and one covariate: outcome 2 occurs only with outcome 1.
std::string boundary_data() {
  std::string s = "300 1 2\n1 -1 -1\n";
  for (int i = 0; i < 300; i++) {
    const int a = i % 3 != 0, b = a && i % 4 == 1;
    s += std::to_string(i % 10) + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
  }
  return s;
}

std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  std::string s = text;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(ExactFitFile, GrowingFieldsKeepTheirBytesAndKeptProbabilitiesAreTheRates) {
  struct Case {
    const char* fixture;
    std::string data, answers;
    const char* gen_args;
  } cases[] = {
      {"example-growing.json", tool_run::slurp(NALVO_EXAMPLES "/data.txt"), tool_run::slurp(NALVO_EXAMPLES "/answers.txt"),
       nullptr},
      {"generated-growing.json", "", "data.txt\n1\n-9\n4\n0\n",
       "--cases 3000 --outcomes 3 --continuous 1 --ordinal 1 --nominal 2 --categories 7 --missing-rate 0.05 --depth 3 --seed 9"},
  };
  for (const Case& c : cases) {
    const FileRun r = run_on(c.data, c.answers, c.gen_args);
    EXPECT_EQ(without_exact_fit(r.text), without_exact_fit(tool_run::slurp(NALVO_TEST_DATA "/modelfile/" + std::string(c.fixture))))
        << c.fixture;
    const ModelFile m = parse_model_file(r.text, c.fixture);
    for (const ModelNode& n : m.nodes) {
      ASSERT_TRUE(n.has_exact);
      EXPECT_TRUE(n.exact.converged);
      // The exact value is the maximum: never below the growing fit's beyond float rounding.
      EXPECT_LE(-n.exact.value, n.deviance * (1 + 1e-6) + 1e-3);
      for (std::size_t j = 0; j < n.ones.size(); j++)
        EXPECT_NEAR(n.exact.probability[j], static_cast<double>(n.ones[j]) / static_cast<double>(n.cases), 1e-9);
    }
    tool_run::remove_dir(r.dir);
  }
}

TEST(ExactFitFile, ABoundaryNodeCarriesItsFaceAndFiniteParameters) {
  const FileRun r = run_on(boundary_data(), "data.txt\n0\n2\n0\n");
  const ModelFile m = parse_model_file(r.text, "boundary");
  const ExactFit& f = m.nodes[0].exact;
  ASSERT_TRUE(f.boundary);
  ASSERT_EQ(f.face.size(), 3u);
  // Outcome 2 without outcome 1 is off the face, every other pattern on it.
  EXPECT_FALSE(exact_on_support(f, 2));
  EXPECT_TRUE(exact_on_support(f, 0) && exact_on_support(f, 1) && exact_on_support(f, 3));
  for (double t : f.theta) EXPECT_LT(std::fabs(t), 50);
  EXPECT_GT(f.face[2], 0);  // the association runs to +infinity
  tool_run::remove_dir(r.dir);
}

TEST(ExactFitFile, TheReaderRefusesExactFitsNoFitProduces) {
  const FileRun r = run_on(boundary_data(), "data.txt\n0\n2\n0\n");
  const std::string& t = r.text;
  auto refusal = [](const std::string& text) {
    try {
      parse_model_file(text, "m");
    } catch (const ModelFileError& e) {
      return e.message;
    }
    return std::string("accepted");
  };
  const std::size_t at = t.find("\"exact_fit\": {");
  const std::string exact = t.substr(at, t.find("\"iterations\"", at) - at);
  const std::size_t p = exact.find("\"probabilities\": [") + 18;
  const std::string first_probability = exact.substr(p, exact.find(',', p) - p);
  struct Case {
    std::string text, message;
  } cases[] = {
      {replaced(t, ", \"exact_fit\": {", ", \"exact\": {"), "m: nodes[0].exact_fit: missing (other nodes have theirs)"},
      {replaced(t, "\"version\": 2", "\"version\": 1"), "m: nodes[0].exact_fit: not part of version 1"},
      {replaced(t, "\"probabilities\": [" + first_probability, "\"probabilities\": [1.5"),
       "m: nodes[0].exact_fit.probabilities[0]: outside 0 to 1"},
      {replaced(t, "\"probabilities\": [" + first_probability, "\"probabilities\": [0.5"),
       "m: nodes[0].exact_fit.probabilities[0]: a converged fit's probability of a kept outcome is its rate"},
      {replaced(t, "\"boundary\": true", "\"boundary\": false"), "m: nodes[0].exact_fit.face: expected null off the boundary"},
      {replaced(t, "\"log_normaliser\": ", "\"log_normaliser\": 1"),
       "m: nodes[0].exact_fit.log_normaliser: not the normaliser of the parameters over the face"},
      {replaced(t, "\"value\": -", "\"value\": "), "m: nodes[0].exact_fit.value: outside -415.888308 (every outcome an even chance) to 0"},
      {replaced(t, "\"iterations\": 5", "\"iterations\": 500"), "m: nodes[0].exact_fit.iterations: 500 is outside 0 to 200"},
      {replaced(t, "\"main_effects\": [0.4", "\"main_effects\": [null, 0.4"), ""},
  };
  for (const Case& c : cases) {
    const std::string got = refusal(c.text);
    if (c.message.empty())
      EXPECT_NE(got, "accepted");
    else
      EXPECT_EQ(got, c.message);
  }
  EXPECT_EQ(refusal(t), "accepted");
  tool_run::remove_dir(r.dir);
}
