/*
 * Builds multi-part uuencoded posts for tests from given bytes. makeSectionTexts hands the data to
 * uuencodeLines, which runs the system's uuencode on files in a TempDir and returns the output as
 * lines. It then cuts the data lines into sections and wraps them in message text, header and
 * checksum lines. bsdSum supplies the sums, over a section's encoded lines or over the raw data.
 * randomBytes stands apart and makes repeatable input.
 */
#include "common/uue_sections.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/temp_dir.h"

namespace zumbra::testing {

namespace {

std::string sumLine(std::uint16_t sum, std::size_t size, const std::string& what) {
  return "sum -r/size " + std::to_string(sum) + "/" + std::to_string(size) + " " + what;
}

}  // namespace

std::vector<std::string> uuencodeLines(const std::string& data, const std::string& name) {
  TempDir dir;
  writeFile(dir / "in.bin", data);
  std::string command =
      "uuencode '" + dir / "in.bin" + "' '" + name + "' > '" + dir / "out.uue" + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("uuencode failed");
  std::string text = readFile(dir / "out.uue");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The line feed that ends the last line adds no empty entry, as start then equals the text's
  // size.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::uint16_t bsdSum(const std::string& data) {
  std::uint32_t sum = 0;
  for (unsigned char c : data) {
    // Rotates the 16-bit sum right by one before adding the byte. For "ab": 97 after "a", then 48
    // + 32768 = 32816, plus 98 gives 32914.
    sum = (sum >> 1) + ((sum & 1) << 15);
    sum = (sum + c) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(sum);
}

std::string randomBytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // With seed 0 the + 1 gives state 1; a zero state would stay zero through the shifts and xors
  // below.
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::vector<std::string> makeSectionTexts(const std::string& data, const std::string& name,
                                          int count, const SectionTextOptions& options) {
  std::vector<std::string> lines = uuencodeLines(data, name);
  // lines: "begin ...", data lines, "`", "end".
  if (lines.size() < 3) throw std::runtime_error("short uuencode output");
  std::string beginLine = lines.front();
  std::vector<std::string> dataLines(lines.begin() + 1, lines.end() - 2);
  // Rounds up, so early sections are full and late ones short: 10 lines in 3 sections give 4, 4
  // and 2. With 5 lines in 4 sections the last gets only the terminator. count must not be 0.
  std::size_t perSection = (dataLines.size() + count - 1) / count;
  if (perSection == 0) perSection = 1;
  std::vector<std::string> texts;
  std::size_t next = 0;
  const std::string& eol = options.lineEnd;
  for (int s = 1; s <= count; ++s) {
    std::string text;
    const auto& message = s == 1 ? options.firstMessageLines : options.otherMessageLines;
    for (const std::string& l : message) text += l + eol;
    if (options.headers) {
      text += (options.header ? options.header(s, count, name)
                              : "section " + std::to_string(s) + " of uuencode 5.25 of file " +
                                    name + "    by R.E.M.") +
              eol + eol;
    }
    // The section's own sum line covers its lines as the encoder wrote
    // them, each with a line feed: from "begin" or the first data line to
    // the last data line or "end".
    std::string posted;
    if (s == 1) {
      text += beginLine + eol;
      posted += beginLine + "\n";
    }
    for (std::size_t i = 0; i < perSection && next < dataLines.size(); ++i, ++next) {
      text += dataLines[next] + eol;
      posted += dataLines[next] + "\n";
    }
    if (s == count) {
      text += "`" + eol + "end" + eol;
      posted += "`\nend\n";
      if (options.sectionSums) {
        text += sumLine(bsdSum(posted), posted.size(),
                        s == 1 ? "section (from \"begin\" to \"end\")"
                               : "section (from first encoded line to \"end\")") +
                eol;
      }
      // Unlike the section sums, this one covers the bytes before encoding.
      if (options.entireSum) text += sumLine(bsdSum(data), data.size(), "entire input file") + eol;
      for (const std::string& l : options.trailerLines) text += l + eol;
    } else if (options.sectionSums) {
      text += sumLine(bsdSum(posted), posted.size(),
                      s == 1 ? "section (from \"begin\" to last encoded line)"
                             : "section (from first encoded line to last encoded line)") +
              eol;
    }
    texts.push_back(text);
  }
  return texts;
}

}  // namespace zumbra::testing
