// The generator of the example and benchmark bases (bench/make_base.cpp):
// what it writes is what `uuencode` writes, and the built zumbra decodes it
// to the very bytes it was given.
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

class MakeBase : public DecodeBase {
 protected:
  RunResult generate(std::vector<std::string> arguments) {
    RunRequest request;
    request.program = ZUMBRA_MAKE_BASE;
    request.arguments = std::move(arguments);
    RunResult r = runBinary(request);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
  }
  // The UUE lines of the section files PREFIX001.UUE, PREFIX002.UUE...
  // together: those between the blank line after the "section" header and
  // the first "sum -r" line of each (line ends dropped).
  std::vector<std::string> uueLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (int s = 1;; ++s) {
      std::string name = prefix + "00" + std::to_string(s) + ".UUE";
      if (!has("base", name)) break;
      std::string text = contents("base", name);
      std::size_t start = text.find(" of uuencode 5.25 of file ");
      start = text.find("\r\n\r\n", start) + 4;
      while (start < text.size() && text.compare(start, 6, "sum -r") != 0) {
        std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
      }
    }
    return lines;
  }
};

TEST_F(MakeBase, DataDecodesToTheSameBytes) {
  struct Case {
    std::string name;
    std::size_t size;
    std::vector<std::string> cut;
  };
  const std::vector<Case> cases = {
      {"one.bin", 1, {}},
      {"line.bin", 45, {}},
      {"three.zip", 4000, {"--sections", "3"}},
      {"lines.arj", 4001, {"--lines", "30"}},
      {"short.txt", 46, {"--sections", "3"}},  // more sections than lines
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string data = randomBytes(c.size, static_cast<std::uint32_t>(i + 1));
    writeFile(dir / c.name, data);
    std::string prefix = "G000" + std::to_string(i);
    std::vector<std::string> args = {"--prefix", prefix};
    args.insert(args.end(), c.cut.begin(), c.cut.end());
    args.insert(args.end(), {dir / "base", dir / c.name});
    generate(args);
    // The UUE lines of all sections together are uuencode's.
    EXPECT_EQ(uueLines(prefix), uuencodeLines(data, c.name)) << c.name;
  }
  // Two of three sections arrived: incomplete, left in the base.
  writeFile(dir / "late.zip", randomBytes(5000, 99));
  generate(
      {"--sections", "3", "--arrived", "2", "--prefix", "LATE0", dir / "base", dir / "late.zip"});
  EXPECT_FALSE(has("base", "LATE0003.UUE"));

  RunResult r = run();
  const int n = static_cast<int>(cases.size());
  EXPECT_EQ(summary(r), counters(n + 1, n, 0, 1, 0)) << r.out;
  for (const Case& c : cases) {
    EXPECT_TRUE(sameBytes(contents("files", upper(c.name)), readFile(dir / c.name))) << c.name;
  }
  EXPECT_TRUE(has("base", "LATE0.J01"));
  EXPECT_FALSE(has("files", "LATE.ZIP"));
}

TEST_F(MakeBase, BenchmarkFilesDecode) {
  generate({"--files", "3", "--size", "1000-1999", "--sections", "3", "--area", "BENCH.AREA",
            "--areas", "2", dir / "base"});
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(3, 3, 0, 0, 0)) << r.out;
  // Zumbra checked each against its "sum -r ... entire" line.
  for (const char* name : {"FILE0000.ZIP", "FILE0001.ZIP", "FILE0002.ZIP"}) {
    std::size_t size = contents("files", name).size();
    EXPECT_GE(size, 1000u) << name;
    EXPECT_LE(size, 1999u) << name;
  }
}

}  // namespace
}  // namespace zumbra::testing
