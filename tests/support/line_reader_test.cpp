// Line splitting of text files: every line end, Ctrl-Z, the byte-order
// mark and long lines, whatever the size of the blocks the file delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/line_reader.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

// Serves at most `chunk` bytes per read, so that line ends fall on every
// possible block boundary.
class ChunkedFile : public MemoryFile {
 public:
  ChunkedFile(std::string content, std::size_t chunk)
      : MemoryFile(std::move(content)), chunk_(chunk) {}
  long read(void* buffer, std::size_t size) override {
    return MemoryFile::read(buffer, std::min(size, chunk_));
  }

 private:
  std::size_t chunk_;
};

std::vector<std::string> readLines(File& file, LineReaderOptions options = {}) {
  LineReader reader(file, options);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  EXPECT_FALSE(reader.failed());
  return lines;
}

using Lines = std::vector<std::string>;

struct Case {
  std::string input;
  Lines lines;
};

// Every case is read with blocks of 1 to 7 bytes and in one piece.
void expectLines(const std::vector<Case>& cases, LineReaderOptions options) {
  for (const Case& c : cases) {
    for (std::size_t chunk : {1, 2, 3, 4, 5, 7, 1 << 20}) {
      ChunkedFile file(c.input, chunk);
      EXPECT_EQ(readLines(file, options), c.lines)
          << "input '" << c.input << "' in blocks of " << chunk;
    }
  }
}

TEST(LineReaderTest, EveryLineEnd) {
  expectLines(
      {
          {"", {}},
          {"a", {"a"}},
          {"a\r\n", {"a"}},
          {"a\n", {"a"}},
          {"a\r", {"a"}},
          {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
          {"\r\n", {""}},
          {"\n\n", {"", ""}},
          {"\r\r", {"", ""}},
          {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
          {"a\r\r\nb", {"a", "", "b"}},
          {"a\r\n\r\nb\r\n", {"a", "", "b"}},
          {"last line without end", {"last line without end"}},
      },
      {});
}

TEST(LineReaderTest, CtrlZEndsTheFileWhenAsked) {
  expectLines({{"a\r\nb\x1A"
                "c\r\nd\r\n",
                {"a", "b"}},
               {"a\r\x1A\n", {"a"}},
               {"\x1A"
                "abc",
                {}}},
              {});
  LineReaderOptions keep;
  keep.stopAtCtrlZ = false;
  expectLines({{"a\r\nb\x1A"
                "c\r\n",
                {"a",
                 "b\x1A"
                 "c"}}},
              keep);
}

TEST(LineReaderTest, ByteOrderMarkIsSkippedOnlyAtTheStartAndWhenAsked) {
  LineReaderOptions skip;
  skip.skipByteOrderMark = true;
  expectLines(
      {
          {"\xEF\xBB\xBF"
           "abc\r\n",
           {"abc"}},
          {"\xEF\xBB\xBF", {}},
          {"\xEF\xBB", {"\xEF\xBB"}},  // a short file is no mark
          {"a\r\n\xEF\xBB\xBF"
           "b",
           {"a",
            "\xEF\xBB\xBF"
            "b"}},
      },
      skip);
  expectLines({{"\xEF\xBB\xBF"
                "abc",
                {"\xEF\xBB\xBF"
                 "abc"}}},
              {});
}

TEST(LineReaderTest, LinesLongerThanTheBuffer) {
  LineReaderOptions small;
  small.bufferSize = 1;  // raised to the reader's smallest buffer
  std::vector<Case> cases;
  for (std::size_t length : {255, 256, 257, 511, 512, 513, 100000}) {
    std::string longLine(length, 'x');
    longLine[0] = 'A';
    longLine[length - 1] = 'Z';
    cases.push_back({longLine + "\r\n" + longLine + "\rend", {longLine, longLine, "end"}});
    cases.push_back({"a\n" + longLine, {"a", longLine}});
  }
  expectLines(cases, small);
}

TEST(LineReaderTest, CrLfSplitAtTheEndOfEveryBufferPosition) {
  // With the smallest buffer and whole-buffer reads, the CR of a CR LF
  // lands on each position of the buffer once.
  LineReaderOptions small;
  small.bufferSize = 256;
  for (std::size_t prefix = 250; prefix < 262; ++prefix) {
    std::string first(prefix, 'p');
    MemoryFile file(first + "\r\nsecond\r\nthird");
    EXPECT_EQ(readLines(file, small), (Lines{first, "second", "third"})) << prefix;
  }
}

TEST(LineReaderTest, ReadErrorEndsTheLinesAndIsReported) {
  MemoryFile file("one\r\ntwo\r\nthree\r\n");
  file.failReadsAt(7);
  LineReader reader(file);
  std::string_view line;
  std::vector<std::string> lines;
  while (reader.next(line)) lines.emplace_back(line);
  EXPECT_TRUE(reader.failed());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "one");
}

TEST(LineReaderTest, OverLongLinesAreCutAndTheirRestDropped) {
  LineReaderOptions options;
  options.bufferSize = 256;
  options.maxLineLength = 300;
  std::string huge(5000, 'h');
  std::string atLimit(300, 'l');
  std::vector<Case> cases = {
      {huge + "\r\nnext", {huge.substr(0, 300), "next"}},
      {huge + "\nnext\n", {huge.substr(0, 300), "next"}},
      {huge + "\rnext", {huge.substr(0, 300), "next"}},
      {huge, {huge.substr(0, 300)}},
      {atLimit + "\r\n" + atLimit, {atLimit, atLimit}},
      {"a\n" + atLimit + "x\r\nb", {"a", atLimit, "b"}},
  };
  expectLines(cases, options);
}

}  // namespace
}  // namespace zumbra
