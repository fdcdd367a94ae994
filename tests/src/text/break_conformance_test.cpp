// The break iterator against the standard's break test files (Debian's unicode-data, 15.0),
// keeping the lines whose code points are all assigned in Unicode 5.2, the version of the
// iterator's tables (tests/src/unicode/data/unicode-5.2-changes.txt lists them).
//
// Where the iterator's answer differs from the file, the line must be in
// tests/src/text/data/break_disagreements.txt, each with the rule of the file that decides the
// differing position and why the iterator answers otherwise (a rule or a property newer than
// 5.2, or the iterator's own pair tables). A pinned line that now agrees fails too, so the list
// stays exact. The iterator's backward walk must find the same boundaries as its forward walk.
//
// BREAK_PRINT_DISAGREEMENTS=1 prints the unpinned lines in the list's format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/text/SlBreakIterator.h"

namespace {

struct Line {
  std::string cases;    // "÷ 0020 × 0308 ÷"
  std::string comment;  // the file's comment, with the rule of each position
  std::vector<uint16_t> text;
  std::vector<int32_t> breaks;     // boundaries after position 0, in units
  std::vector<std::string> rules;  // the rule before each code point and at the end
};

std::vector<std::pair<int32_t, int32_t>> assignedRanges() {
  std::vector<std::pair<int32_t, int32_t>> out;
  std::ifstream in(QJ_SOURCE_DIR "/tests/src/unicode/data/unicode-5.2-changes.txt");
  std::string word, first, last;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> word >> first >> last) || word != "assigned") continue;
    out.emplace_back(std::stoi(first, nullptr, 16), std::stoi(last, nullptr, 16));
  }
  return out;
}

bool assigned(const std::vector<std::pair<int32_t, int32_t>>& ranges, int32_t c) {
  size_t lo = 0;
  size_t hi = ranges.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (ranges[mid].second < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < ranges.size() && ranges[lo].first <= c;
}

void append(std::vector<uint16_t>* text, int32_t c) {
  if (c >= 0x10000) {
    text->push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
    text->push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    text->push_back(static_cast<uint16_t>(c));
  }
}

// The surviving lines of one file, and the number of lines it has.
std::vector<Line> loadLines(const std::string& name, int* total) {
  static const auto ranges = assignedRanges();
  std::vector<Line> out;
  std::ifstream in("/usr/share/unicode/auxiliary/" + name);
  EXPECT_TRUE(in.good()) << name << " is missing: install unicode-data (scripts/setup.sh)";
  std::string raw;
  *total = 0;
  while (std::getline(in, raw)) {
    size_t hash = raw.find('#');
    std::string body = raw.substr(0, hash);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.pop_back();
    if (body.empty()) continue;
    ++*total;
    Line line;
    line.cases = body;
    line.comment = hash == std::string::npos ? "" : raw.substr(hash + 1);
    std::istringstream tokens(body);
    std::string token;
    bool keep = true;
    while (tokens >> token) {
      if (token == "\xC3\xB7") {  // ÷
        if (!line.text.empty()) line.breaks.push_back(static_cast<int32_t>(line.text.size()));
      } else if (token != "\xC3\x97") {  // ×
        int32_t c = std::stoi(token, nullptr, 16);
        if (!assigned(ranges, c)) keep = false;
        append(&line.text, c);
      }
    }
    // The rule numbers in brackets, one per position from the start.
    for (size_t at = line.comment.find('['); at != std::string::npos;
         at = line.comment.find('[', at + 1)) {
      line.rules.push_back(line.comment.substr(at + 1, line.comment.find(']', at) - at - 1));
    }
    if (keep) out.push_back(line);
  }
  return out;
}

std::vector<int32_t> forwardBreaks(SlBreakIteratorHandle* it) {
  std::vector<int32_t> out;
  it->first();
  for (int32_t b = it->next(); b != kSlBreakDone; b = it->next()) out.push_back(b);
  return out;
}

std::vector<int32_t> backwardBreaks(SlBreakIteratorHandle* it) {
  std::vector<int32_t> out;
  int32_t end = it->last();
  if (end > 0) out.push_back(end);
  for (int32_t b = it->previous(); b != kSlBreakDone && b > 0; b = it->previous()) {
    out.insert(out.begin(), b);
  }
  return out;
}

struct Pinned {
  std::string rule;
  std::string cause;
};

// "TYPE<tab>CASES<tab>RULE<tab>CAUSE" lines; '#' starts a comment line.
std::map<std::pair<int, std::string>, Pinned> pinnedLines() {
  std::map<std::pair<int, std::string>, Pinned> out;
  std::ifstream in(QJ_SOURCE_DIR "/tests/src/text/data/break_disagreements.txt");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    EXPECT_EQ(fields.size(), 4u) << line;
    if (fields.size() != 4) continue;
    EXPECT_FALSE(fields[3].empty()) << "no cause given: " << line;
    out[{std::stoi(fields[0]), fields[1]}] = {fields[2], fields[3]};
  }
  return out;
}

// The file's rule at the first position where the answers differ, and that position's index
// among the line's positions.
std::string firstDifferingRule(const Line& line, const std::vector<int32_t>& ours,
                               size_t* position = nullptr) {
  std::set<int32_t> a(line.breaks.begin(), line.breaks.end());
  std::set<int32_t> b(ours.begin(), ours.end());
  int32_t unit = 0;
  size_t index = 0;
  // Position index i lies before the i-th code point (and the last one at the end).
  for (int32_t end = static_cast<int32_t>(line.text.size()); unit <= end; ++index) {
    if (unit > 0 && a.count(unit) != b.count(unit)) {
      if (position) *position = index;
      return index < line.rules.size() ? line.rules[index] : "?";
    }
    if (unit == end) break;
    unit += (line.text[unit] >= 0xD800 && line.text[unit] <= 0xDBFF) ? 2 : 1;
  }
  return "?";
}

struct FileCase {
  const char* file;
  int type;
  int surviving;
};

class BreakConformance : public testing::TestWithParam<FileCase> {};

TEST_P(BreakConformance, AgreesOrIsPinned) {
  const FileCase& fc = GetParam();
  int total = 0;
  std::vector<Line> lines = loadLines(fc.file, &total);
  // The filter itself: the lines that survive it are the same as when the list was reviewed.
  EXPECT_EQ(static_cast<int>(lines.size()), fc.surviving) << "of " << total;
  auto pinned = pinnedLines();
  std::set<std::string> seen;
  bool print = std::getenv("BREAK_PRINT_DISAGREEMENTS") != nullptr;
  int agreeing = 0;
  for (const Line& line : lines) {
    int error = -1;
    SlBreakIteratorHandle* it = slCreateBreakIterator(&error, fc.type, line.text.data(),
                                                      static_cast<int32_t>(line.text.size()));
    ASSERT_NE(it, nullptr);
    std::vector<int32_t> forward = forwardBreaks(it);
    EXPECT_EQ(backwardBreaks(it), forward) << fc.file << ": " << line.cases;
    delete it;
    auto entry = pinned.find({fc.type, line.cases});
    if (forward == line.breaks) {
      ++agreeing;
      EXPECT_EQ(entry, pinned.end()) << "pinned but agrees now: " << line.cases;
      continue;
    }
    seen.insert(line.cases);
    if (entry == pinned.end()) {
      size_t position = 0;
      std::string rule = firstDifferingRule(line, forward, &position);
      ADD_FAILURE() << fc.file << ": " << line.cases << " (rule " << rule << ")";
      if (print) {
        printf("%d\t%s\t%s\t%zu\t#%s\n", fc.type, line.cases.c_str(), rule.c_str(), position,
               line.comment.c_str());
      }
    }
  }
  for (const auto& [key, value] : pinned) {
    if (key.first == fc.type && !seen.count(key.second)) {
      bool present = false;
      for (const Line& line : lines) present = present || line.cases == key.second;
      EXPECT_TRUE(present) << "pinned line not in the file: " << key.second;
    }
  }
  RecordProperty("agreeing", agreeing);
}

std::string fileName(const testing::TestParamInfo<FileCase>& param) {
  static const char* const kNames[] = {"Grapheme", "Word", "Line", "Sentence"};
  return kNames[param.param.type];
}

const FileCase kFiles[] = {
    {"GraphemeBreakTest.txt", 0, 463},
    {"WordBreakTest.txt", 1, 1695},
    {"LineBreakTest.txt", 2, 6650},
    {"SentenceBreakTest.txt", 3, 502},
};

INSTANTIATE_TEST_SUITE_P(Files, BreakConformance, testing::ValuesIn(kFiles), fileName);

}  // namespace
