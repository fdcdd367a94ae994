// The standard's normalisation conformance file, filtered to code points assigned in Unicode 5.2
// (tools/unicode/gen_unicode_test_data.py --normalization-test, run by the build).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/unicode/SlUnicode.h"

namespace {

using CodePoints = std::vector<int32_t>;

// Reads hex words split by white space, so "00C5 0301" gives {0xC5, 0x301} and an empty column
// gives an empty vector. A word that does not start as hex makes stoi throw, which fails the test.
CodePoints parse(const std::string& column) {
  CodePoints cps;
  std::istringstream in(column);
  std::string word;
  while (in >> word) cps.push_back(std::stoi(word, nullptr, 16));
  return cps;
}

CodePoints normalize(int32_t form, const CodePoints& input) {
  // U+FDFA grows to 18 code points under NFKD, the longest expansion there is, so 18 slots for
  // each input code point are enough. The extra slot keeps the buffer non-empty for empty input.
  CodePoints out(input.size() * 18 + 1);
  int32_t produced = 0;
  EXPECT_EQ(slNormalize(form, input.data(), static_cast<int32_t>(input.size()), out.data(),
                        static_cast<int32_t>(out.size()), &produced),
            kSlOk);
  out.resize(static_cast<size_t>(produced));
  return out;
}

std::string hex(const CodePoints& cps) {
  std::string text;
  char buffer[16];
  for (int32_t c : cps) {
    snprintf(buffer, sizeof buffer, "%s%04X", text.empty() ? "" : " ", static_cast<unsigned>(c));
    text += buffer;
  }
  return text;
}

TEST(SlNormalization, ConformanceFileForUnicode52) {
  std::ifstream in(NORMALIZATION_TEST_FILE);
  if (!in)
    GTEST_SKIP() << "no " << NORMALIZATION_TEST_FILE << " (Debian's unicode-data is missing)";
  std::string line;
  int lines = 0;
  int failures = 0;
  std::string examples;
  while (std::getline(in, line)) {
    std::vector<CodePoints> c;
    std::istringstream fields(line);
    std::string column;
    while (std::getline(fields, column, ';')) c.push_back(parse(column));
    // The checks index c[0] to c[4], so a line of another shape has to stop the test here. A
    // semicolon at the end of the line adds no sixth field.
    ASSERT_EQ(c.size(), 5u) << line;
    ++lines;
    // NFC: c2 = NFC(c1, c2, c3), c4 = NFC(c4, c5); NFD: c3 = NFD(c1, c2, c3), c5 = NFD(c4, c5);
    // NFKC: c4 = NFKC(any); NFKD: c5 = NFKD(any).
    const struct {
      // The indexes count from zero: {kSlNfd, 3, 4} means that NFD of column c4 must equal column
      // c5.
      int32_t form;
      int source;
      int expected;
    } checks[] = {
        {kSlNfc, 0, 1},  {kSlNfc, 1, 1},  {kSlNfc, 2, 1},  {kSlNfc, 3, 3},  {kSlNfc, 4, 3},
        {kSlNfd, 0, 2},  {kSlNfd, 1, 2},  {kSlNfd, 2, 2},  {kSlNfd, 3, 4},  {kSlNfd, 4, 4},
        {kSlNfkc, 0, 3}, {kSlNfkc, 1, 3}, {kSlNfkc, 2, 3}, {kSlNfkc, 3, 3}, {kSlNfkc, 4, 3},
        {kSlNfkd, 0, 4}, {kSlNfkd, 1, 4}, {kSlNfkd, 2, 4}, {kSlNfkd, 3, 4}, {kSlNfkd, 4, 4},
    };
    for (const auto& check : checks) {
      const CodePoints got = normalize(check.form, c[static_cast<size_t>(check.source)]);
      // The && counts a failure only on a mismatch. All mismatches are counted, but only the first
      // ten are described.
      if (got != c[static_cast<size_t>(check.expected)] && ++failures <= 10) {
        examples += "form " + std::to_string(check.form) + " of " +
                    hex(c[static_cast<size_t>(check.source)]) + ": " + hex(got) + ", expected " +
                    hex(c[static_cast<size_t>(check.expected)]) + "\n";
      }
    }
  }
  // An empty or cut-off file would otherwise pass with no failures.
  EXPECT_GT(lines, 10000);
  EXPECT_EQ(failures, 0) << examples;
}

}  // namespace
