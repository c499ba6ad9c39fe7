// Real external decoders run by the built program: sharutils uudecode on a
// single section, uudeview on the merged sections, the alternative decoder
// after a failing one, and paths with blanks handed to a decoder.
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

class DecodeExternal : public DecodeBase {};

TEST_F(DecodeExternal, UudecodeOnASingleSection) {
  config = {"INTERNALDECODER NO"};
  EncodedFile file;
  file.data = randomBytes(20000, 5);
  WrittenFile foo = add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  EXPECT_NE(r.out.find("Running external decoder 'uudecode'...\n"), std::string::npos) << r.out;
  EXPECT_FALSE(logged("= INT: 20000b, Ok!"));
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

TEST_F(DecodeExternal, InternalDecoderFirstThenTheExternalOne) {
  // A checksum that does not match: the internal decoder refuses the
  // file, uudecode (which knows no checksums) decodes it, and its result
  // is refused in turn, since it is not what the sum line says.
  EncodedFile file;
  file.data = randomBytes(5000, 8);
  WrittenFile foo = add(file);
  std::string path = findName(dir / "base", foo.sectionFiles[0]);
  std::string text = readFile(path);
  std::size_t at = text.find("sum -r/size ");
  std::size_t entire = text.find(" entire input file");
  ASSERT_NE(entire, std::string::npos);
  at = text.rfind("sum -r/size ", entire);
  text.replace(at, entire - at, "sum -r/size 1/5000");
  writeFile(path, text);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_TRUE(logged("! Internal decoder error!")) << logText();
  EXPECT_NE(r.out.find("Running external decoder 'uudecode'"), std::string::npos);
  EXPECT_TRUE(logged("! Size or sum differs: sum/size 1/5000 expected, " +
                     std::to_string(bsdSum(foo.data)) + "/5000 decoded"))
      << logText();
  EXPECT_FALSE(has("files", "FOO.ZIP"));
}

TEST_F(DecodeExternal, UudeviewOnTheMergedSections) {
  // uudeview takes every line between "begin" and "end" of one file for
  // data, so the merged sections carry no per-section trailers here. It
  // writes into its working directory, the run's private one.
  config = {"INTERNALDECODER NO", "DECODERNAME uudeview", "DECODERPARAMS -i -o -q %M -n"};
  EncodedFile file;
  file.sections = 4;
  file.data = randomBytes(30000, 21);
  file.text.headers = false;
  file.text.sectionSums = false;
  file.text.entireSum = false;
  WrittenFile foo = add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("Merging sections...Ok.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  // The merged file is gone again.
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
  EXPECT_TRUE(inBase(foo));
}

TEST_F(DecodeExternal, AlternativeDecoderAfterAFailingOne) {
  std::string failing = script("fail2", "printf partial > \"$2\"\nexit 2");
  config = {"INTERNALDECODER NO", "DECODERNAME " + failing, "ALTDECODERNAME uudecode",
            "ALTDECODERPARAMS -o %F %S"};
  WrittenFile foo = add(EncodedFile{});
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("\nStandard decoder error - running alternative decoder...\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(logged("! External 'fail2', ErrorLevel: 2")) << logText();
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  EXPECT_EQ(indexStatus(foo).badErrorLevel, 0);
}

TEST_F(DecodeExternal, PathsWithBlanksReachTheDecoderWhole) {
  // The destination directory holds a blank: the decoder must get it as
  // one argument.
  fs::create_directories(dir / "my files");
  std::string decoder =
      script("checkdir", "[ -d \"$4\" ] || exit 7\nexec uudecode -o \"$2\" \"$3\"");
  config = {"INTERNALDECODER NO", "DECODERNAME " + decoder, "DECODERPARAMS -o %F %S %D"};
  WrittenFile foo = add(EncodedFile{});
  RunResult r = run({"-D" + dir / "my files"});
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0, 1)) << r.out;
  EXPECT_TRUE(sameBytes(contents("my files", "FOO.ZIP"), foo.data));
  EXPECT_FALSE(logged("! External 'checkdir', ErrorLevel: 7")) << logText();
}

}  // namespace
}  // namespace zumbra::testing
