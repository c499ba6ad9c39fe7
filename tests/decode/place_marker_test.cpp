// The place marker beside an index: what it holds, what counts as one cut
// short before the move, that no sweep of temporaries takes it, and the
// markers whose index is gone.
#include "decode/place_marker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "support/file_utils.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::fileExists;
using testing::readFile;
using testing::RecordingPlatform;
using testing::TempDir;
using testing::writeFile;

class PlaceMarkerTest : public ::testing::Test {
 protected:
  std::string marker() const { return dir / ".zumbra-place-FOO.J01"; }

  TempDir dir;
  RecordingPlatform platform;
};

// One path is used throughout: a marker is created, extended, reopened and read back, then written
// anew as a dupe and as a repacked archive, and at last refused.
TEST_F(PlaceMarkerTest, HoldsTheDestinationTheFileAndTheStepsDone) {
  PlaceMarker written;
  written.destination = "C:\\FILES\\MY TOOL.ZIP";
  // Above 2147483647, so a size handled as a signed 32-bit number would not come back right.
  written.size = 4000000000u;
  // The leading zero shows in the file as 0A1B2C3D: the CRC is written with all eight digits.
  written.crc = 0x0A1B2C3Du;
  written.replacesOwnName = true;
  written.replaces = {"OLDVER*.ZIP", "TOOL10.ZIP"};
  std::unique_ptr<File> file = createPlaceMarker(platform, marker(), written);
  ASSERT_TRUE(file);
  // On the disk before the move, whole, while it stays open.
  EXPECT_EQ(readFile(marker()),
            "ZUMBRA PLACE\r\nDEST C:\\FILES\\MY TOOL.ZIP\r\nSIZE 4000000000\r\nCRC 0A1B2C3D\r\n"
            "KIND NEW\r\nOWN\r\nREPLACES OLDVER*.ZIP\r\nREPLACES TOOL10.ZIP\r\nEND\r\n");
  ASSERT_TRUE(notePlaceStep(*file, PlaceStep::kFilesBbs));
  ASSERT_TRUE(file->close());
  // A later run notes further steps in the marker it found.
  file = openPlaceMarker(platform, marker());
  ASSERT_TRUE(file);
  // kFilesBbs was noted before the marker was reopened. It is noted again here, yet the list read
  // back holds it once, at its first place.
  for (PlaceStep step : {PlaceStep::kDupeRecord, PlaceStep::kFilesBbs}) {
    ASSERT_TRUE(notePlaceStep(*file, step));
  }
  // Gives up the open file before the marker is read back.
  file.reset();

  std::optional<PlaceMarker> read = readPlaceMarker(platform, marker());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->destination, written.destination);
  EXPECT_EQ(read->size, written.size);
  EXPECT_EQ(read->crc, written.crc);
  EXPECT_FALSE(read->dupe);
  EXPECT_TRUE(read->replacesOwnName);
  EXPECT_EQ(read->replaces, written.replaces);
  EXPECT_EQ(read->done, (std::vector<PlaceStep>{PlaceStep::kFilesBbs, PlaceStep::kDupeRecord}));
  EXPECT_TRUE(read->hasDone(PlaceStep::kDupeRecord));
  EXPECT_FALSE(read->hasDone(PlaceStep::kDescriptIon));

  PlaceMarker dupe;
  dupe.destination = "/srv/dupes/FOO.000";
  dupe.dupe = true;
  // The returned file is a temporary of this statement, so it is closed again before the marker is
  // read.
  ASSERT_TRUE(createPlaceMarker(platform, marker(), dupe));
  read = readPlaceMarker(platform, marker());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->dupe);
  EXPECT_TRUE(read->done.empty());  // written anew, not appended to
  EXPECT_TRUE(read->replaces.empty());
  EXPECT_FALSE(read->decodedDiffers);

  // A repacked archive: the file moved and the file decoded each have
  // their size and CRC, the dupe record takes the decoded one.
  PlaceMarker repacked;
  repacked.destination = "/srv/files/TOOL.ZIP";
  repacked.size = 1200;
  repacked.crc = 0x11223344u;
  repacked.decodedDiffers = true;
  repacked.decodedSize = 1500;
  repacked.decodedCrc = 0xFFEEDDCCu;
  ASSERT_TRUE(createPlaceMarker(platform, marker(), repacked));
  // The line ends around the pattern pin it to a whole line of its own.
  EXPECT_NE(readFile(marker()).find("\r\nDECODED 1500 FFEEDDCC\r\n"), std::string::npos);
  read = readPlaceMarker(platform, marker());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size, 1200u);
  EXPECT_EQ(read->crc, 0x11223344u);
  EXPECT_TRUE(read->decodedDiffers);
  EXPECT_EQ(read->decodedSize, 1500u);
  EXPECT_EQ(read->decodedCrc, 0xFFEEDDCCu);

  // A destination that no line can carry is refused, and nothing is left.
  dupe.destination = "A\r\nB";
  // The repacked marker from above is still at this path, so a refusal must also end with that
  // older file gone.
  EXPECT_FALSE(createPlaceMarker(platform, marker(), dupe));
  EXPECT_FALSE(fileExists(marker()));
}

// A marker cut short was being written when the run stopped, before the
// move: it counts as none. So does anything that is no marker.
TEST_F(PlaceMarkerTest, OnlyAWholeHeadCounts) {
  // Holds everything before the END line, so each case decides how, or whether, the head is
  // completed.
  const std::string head = "ZUMBRA PLACE\r\nDEST /f/FOO.ZIP\r\nSIZE 12\r\nCRC FFFFFFFF\r\n";
  struct Case {
    const char* label;
    std::string text;
    bool counts;
  };
  // END with its line end is what makes a head count; DONE lines come after it and cannot spoil
  // it. 4294967296 is one more than 32 bits can hold. The last row passes a length to std::string,
  // because its leading zero bytes would otherwise end the text at once.
  const Case cases[] = {
      {"whole", head + "END\r\n", true},
      {"lines ending in LF alone", "ZUMBRA PLACE\nDEST /f/FOO.ZIP\nSIZE 12\nCRC 0\nEND\n", true},
      {"steps of a kind not known", head + "END\r\nDONE SOMETHING NEW\r\nDONE FILES.BBS\r\n", true},
      {"a step noted half", head + "END\r\nDONE FILES.B", true},
      {"empty", "", false},
      {"cut before END", head, false},
      {"END without its line end", head + "END", false},
      {"no head line", "DEST /f/FOO.ZIP\r\nSIZE 12\r\nCRC 0\r\nEND\r\n", false},
      {"no destination", "ZUMBRA PLACE\r\nSIZE 12\r\nCRC 0\r\nEND\r\n", false},
      {"no size", "ZUMBRA PLACE\r\nDEST /f/FOO.ZIP\r\nCRC 0\r\nEND\r\n", false},
      {"a size too large", "ZUMBRA PLACE\r\nDEST /f/X\r\nSIZE 4294967296\r\nCRC 0\r\nEND\r\n",
       false},
      {"a CRC that is no number", "ZUMBRA PLACE\r\nDEST /f/X\r\nSIZE 1\r\nCRC 12G4\r\nEND\r\n",
       false},
      {"an index file", std::string("\0\0\0\x14", 4) + "FOO.ZIP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(marker(), c.text);
    std::optional<PlaceMarker> read = readPlaceMarker(platform, marker());
    EXPECT_EQ(read.has_value(), c.counts);
    // The unknown step is skipped, and the known one behind it still counts.
    if (read && std::string(c.label) == "steps of a kind not known") {
      EXPECT_EQ(read->done, std::vector<PlaceStep>{PlaceStep::kFilesBbs});
    }
    // A step cut short is not taken as done, although the marker itself stays valid.
    if (read && std::string(c.label) == "a step noted half") {
      EXPECT_TRUE(read->done.empty());
    }
  }
  // Neither a missing file nor a directory of that name counts as a marker. The file has to go
  // first, since a directory cannot be created over it.
  fs::remove(marker());
  EXPECT_FALSE(readPlaceMarker(platform, marker()));
  fs::create_directory(marker());
  EXPECT_FALSE(readPlaceMarker(platform, marker()));
}

TEST_F(PlaceMarkerTest, NoSweepOfTemporariesTakesAMarker) {
  // isTemporaryName judges by the name alone, so the index names vary in length, letter case and
  // digits.
  for (const char* index : {"A", "FOO.J01", "ABCDEF", "abcdefgh12345678", "F0001"}) {
    SCOPED_TRACE(index);
    std::string name = placeMarkerName(index);
    EXPECT_EQ(name, std::string(".zumbra-place-") + index);
    EXPECT_FALSE(isTemporaryName(name));
  }
}

TEST_F(PlaceMarkerTest, AMarkerWhoseIndexIsGoneIsRemoved) {
  // Ends in a slash because the file names are appended to it directly.
  const std::string base = dir / "base/";
  fs::create_directories(base);
  writeFile(base + "KEPT.J01", "index");
  writeFile(base + ".zumbra-place-KEPT.J01", "ZUMBRA PLACE\r\n");
  // Index names are looked up without regard to case.
  writeFile(base + ".zumbra-place-kept.j01", "ZUMBRA PLACE\r\n");
  // The head here is incomplete and would not count when read, but the marker is removed all the
  // same: what matters is that GONE.J01 does not exist.
  writeFile(base + ".zumbra-place-GONE.J01", "ZUMBRA PLACE\r\n");
  // This one has no index either, but its prefix is another one, so it has to stay.
  writeFile(base + ".zumbra-erase-OTHER.J01", "journal");
  Console console(platform);
  LogWriter log(platform, "banner");
  // The log lies in the outer directory, so it does not show up in the listing of base.
  log.open(console, dir / "test.log", 2, dir.path(), "start");
  dropOrphanPlaceMarkers(platform, log, base);
  // Closed before its events are read back from the file.
  log.close();

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(base)) left.push_back(entry.path().filename());
  // directory_iterator gives no fixed order. Sorted by bytes, the dot comes before the letters and
  // KEPT before kept.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".zumbra-erase-OTHER.J01", ".zumbra-place-KEPT.J01",
                                            ".zumbra-place-kept.j01", "KEPT.J01"}));
  std::vector<std::string> events = testing::logFileEvents(dir / "test.log");
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "+ Marker removed, its index is gone: " + base + ".zumbra-place-GONE.J01"),
            events.end())
      << ::testing::PrintToString(events);
}

}  // namespace
}  // namespace zumbra
