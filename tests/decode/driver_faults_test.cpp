// The decode driver in process, on fixture bases in a temporary directory,
// with faults injected through the host layer: what becomes of the file,
// its index and sections, its list entries and the log, and which single
// counter of the summary it raises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/encoded_base.h"
#include "common/fault_platform.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "config/run_setup.h"
#include "decode/base_scan.h"
#include "decode/decode_context.h"
#include "decode/decode_driver.h"
#include "decode/place_marker.h"
#include "decode/run_stats.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "support/crc32.h"
#include "support/dupe_base.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::EncodedFile;
using testing::Fault;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::readFile;
using testing::readIndexStatus;
using testing::RecordingPlatform;
using testing::TempDir;
using testing::writeEncodedFile;
using testing::WrittenFile;

// A run of the driver over one base: the real host layer under a fault
// wrapper, settings made by hand as the configuration would give them.
class DriverRun {
 public:
  DriverRun() : faults(recording), console(faults), log(faults, "zumbra test") {
    for (const char* d : {"base", "files", "temp", "bad", "dupes", "home"}) {
      fs::create_directories(dir / d);
    }
    Settings& s = setup.settings;
    s.basePath = dir / "base/";
    s.resultPath = dir / "files/";
    s.tempPath = dir / "temp/";
    s.badPath = dir / "bad/";
    s.dupePath = dir / "dupes/";
    s.updateFilesBbs = true;
    s.updateDescription = true;
    s.eraseBadDecoded = false;
    setup.foundDecoder = "/bin/false";  // the internal decoder does the work
  }

  WrittenFile add(EncodedFile file) { return writeEncodedFile(dir / "base/", file, ++serial_); }

  /// Walks the base with the driver; the log is read back afterwards.
  void run() {
    log.open(console, dir / "home/zumbra.log", kLogFull, dir / "home/", "start");
    std::unique_ptr<DupeBase> dupes = openDupeBase(faults, dir / "home/");
    {
      DecodeContext context(faults, console, log, setup, stats, decodedNames);
      DecodeDriver driver(context, dupes.get(), eraseGroup);
      BaseScanContext scan{faults, console, log, stats, driver};
      BaseScanSettings walk;
      walk.basePath = setup.settings.basePath;
      scanBase(scan, walk, "*.J*");
      driver.finish();
    }
    closeDupeBase(dupes);
    log.close();
    events = testing::logFileEvents(dir / "home/zumbra.log");
  }

  bool logged(const std::string& line) const {
    return std::find(events.begin(), events.end(), line) != events.end();
  }
  std::string logText() const {
    std::string out;
    for (const std::string& line : events) out += line + "\n";
    return out;
  }

  TempDir dir;
  RecordingPlatform recording;
  FaultPlatform faults;
  Console console;
  LogWriter log;
  RunSetup setup;
  RunStats stats;
  StringSet decodedNames;
  std::vector<std::string> events;
  std::size_t eraseGroup = DeferredErases::kGroupSize;

 private:
  int serial_ = 0;
};

// One row: a fault and the settings it meets, and today's outcome.
struct FaultRow {
  const char* name;
  std::function<void(DriverRun&)> arrange;
  // Counters after the run: Ok, Bad.
  int ok;
  int bad;
  bool placed;          // FOO.ZIP in the file area, byte for byte
  bool indexKept;       // the index file still in the base
  bool sectionsKept;    // every section file still in the base
  int badErrorLevel;    // the index's mark afterwards (when kept)
  const char* logLine;  // a line the log must hold ("" for none)
};

// Puts a quoted bare block of another file before the section in the first
// section file of the one file in the base.
void quoteBeforeTheSection(DriverRun& r) {
  for (const auto& entry : fs::directory_iterator(r.dir / "base")) {
    std::string name = entry.path().filename().string();
    if (name.size() > 7 && name.substr(name.size() - 7) == "001.UUE") {
      std::string text = readFile(entry.path().string());
      testing::writeFile(entry.path().string(),
                         "> You wrote:\r\nbegin 644 x\r\n#86)C\r\n`\r\nend\r\n" + text);
    }
  }
}

TEST(DecodeDriverFaults, EachFaultHasItsOutcome) {
  const FaultRow rows[] = {
      {"full temporary directory",
       [](DriverRun& r) {
         r.faults.fail({FaultOp::kWrite, "/temp/", 0, ENOSPC});
       },
       0, 1, false, true, true, 0, ""},
      {"unreadable second section",
       [](DriverRun& r) {
         r.setup.settings.eraseBadDecoded = true;
         r.faults.fail({FaultOp::kRead, "F0001002.UUE", 1, EIO});
       },
       0, 1, false, true, true, 0, ""},
      {"full destination",
       [](DriverRun& r) {
         // The rename crosses file systems, the copy finds no room.
         r.faults.fail({FaultOp::kRename, "/temp/FOO.ZIP", 1, EXDEV});
         r.faults.fail({FaultOp::kWrite, "/files/", 0, ENOSPC});
       },
       0, 1, false, true, true, 0, "! Error moving to destination!"},
      {"failed move",
       [](DriverRun& r) {
         r.faults.fail({FaultOp::kRename, "/files/FOO.ZIP", 1, EIO});
       },
       0, 1, false, true, true, 0, "! Error moving to destination!"},
      {"failed sync before the erase",
       [](DriverRun& r) {
         r.setup.settings.eraseAfterDecoding = true;
         r.faults.fail({FaultOp::kSync, "/files/FOO.ZIP", 1, EIO});
       },
       1, 0, true, true, true, 0, ""},
      {"failed status rewrite",
       [](DriverRun& r) {
         // A dupe that is ignored gets its status written back.
         r.setup.settings.dupeCheckMode = kDupeIgnore;
         r.faults.fail({FaultOp::kCreate, "/base/", 0, ENOSPC});
       },
       1, 0, false, true, true, 0, ""},
      {"failed delete of a section",
       [](DriverRun& r) {
         r.setup.settings.eraseAfterDecoding = true;
         r.faults.fail({FaultOp::kDelete, "F0001002.UUE", 1, EIO});
       },
       1, 0, true, false, false, 0, ""},
      {"torn append to FILES.BBS",
       [](DriverRun& r) {
         r.faults.fail({FaultOp::kWrite, "/files/FILES.BBS", 1, ENOSPC, 5});
       },
       1, 0, true, true, true, 0, ""},
      // A quote to be cleaned out of the first section file, and the
      // cleaned copy that cannot be made: the file waits for the next run
      // and is never decoded with the quote in it.
      {"cleaned copy not created",
       [](DriverRun& r) {
         quoteBeforeTheSection(r);
         r.faults.fail({FaultOp::kCreate, "/base/.zumbra-", 1, EROFS});
       },
       0, 1, false, true, true, 0, ""},
      {"torn write of the cleaned copy",
       [](DriverRun& r) {
         quoteBeforeTheSection(r);
         r.faults.fail({FaultOp::kWrite, "/base/.zumbra-", 1, ENOSPC, 10});
       },
       0, 1, false, true, true, 0, ""},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    DriverRun r;
    EncodedFile file;
    file.sections = 3;
    file.text.firstMessageLines = {"A file for the test"};
    WrittenFile written = r.add(file);
    const bool dupeRow = std::string(row.name) == "failed status rewrite";
    if (dupeRow) {
      // Known to the dupe base before the run.
      std::unique_ptr<DupeBase> dupes = openDupeBase(r.recording, r.dir / "home/");
      ASSERT_TRUE(dupes->append(static_cast<std::uint32_t>(written.data.size()),
                                dupeNameValue("FOO.ZIP"), crc32Of(written.data)));
      closeDupeBase(dupes);
    }
    row.arrange(r);
    const std::string firstSection = r.dir / "base/" + written.sectionFiles[0];
    const std::string firstBefore = readFile(firstSection);
    r.run();

    EXPECT_EQ(r.stats.scannedIndexes, 1);
    EXPECT_EQ(r.stats.decodedFiles, row.ok) << r.logText();
    EXPECT_EQ(r.stats.badFiles, row.bad) << r.logText();
    EXPECT_GT(r.faults.injected(), 0);
    const std::string placed = r.dir / "files/FOO.ZIP";
    EXPECT_EQ(fileExists(placed) && readFile(placed) == written.data, row.placed);
    const std::string index = r.dir / "base/" + written.indexName;
    EXPECT_EQ(fileExists(index), row.indexKept);
    if (row.indexKept) {
      EXPECT_EQ(readIndexStatus(index).badErrorLevel, row.badErrorLevel);
    }
    bool allSections = true;
    for (const std::string& section : written.sectionFiles) {
      allSections = allSections && fileExists(r.dir / "base/" + section);
    }
    EXPECT_EQ(allSections, row.sectionsKept);
    if (row.sectionsKept) {
      EXPECT_EQ(readFile(firstSection), firstBefore);
    }
    if (*row.logLine) {
      EXPECT_TRUE(r.logged(row.logLine)) << r.logText();
    }
    // Faults of the system: no external decoder is tried, the index is not
    // marked, and the log says why.
    const std::string faultLines[][2] = {
        {"full temporary directory",
         "! Can't write: " + r.setup.settings.tempPath + "FOO.ZIP (No space left on device)"},
        {"unreadable second section", "! Can't read: " + r.setup.settings.basePath +
                                          written.sectionFiles[1] + " (Input/output error)"},
    };
    for (const auto& [name, line] : faultLines) {
      if (name != row.name) continue;
      EXPECT_TRUE(r.logged(line)) << r.logText();
      EXPECT_EQ(r.recording.screen().find("Running external decoder"), std::string::npos);
    }
    if (std::string(row.name) == "failed sync before the erase") {
      EXPECT_TRUE(r.logged("! Can't sync: " + r.setup.settings.resultPath + "FOO.ZIP"))
          << r.logText();
    }
    if (dupeRow) {
      EXPECT_TRUE(
          r.logged("! Can't update index: " + r.setup.settings.basePath + written.indexName))
          << r.logText();
    }
    if (std::string(row.name) == "failed delete of a section") {
      EXPECT_TRUE(r.logged("! Can't erase: " + r.setup.settings.basePath + written.sectionFiles[1]))
          << r.logText();
      // The other sections went.
      EXPECT_FALSE(fileExists(r.dir / "base/" + written.sectionFiles[0]));
    }
    if (std::string(row.name).find("cleaned copy") != std::string::npos) {
      const char* reason =
          std::string(row.name) == "cleaned copy not created" ? "creating " : "writing ";
      bool logged = false;
      for (const std::string& line : r.events) {
        logged = logged || line.rfind(std::string("! Can't clean: ") + reason, 0) == 0;
      }
      EXPECT_TRUE(logged) << r.logText();
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(r.dir / "base")) {
        left.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(left.size(), written.sectionFiles.size() + 1) << ::testing::PrintToString(left);
      EXPECT_EQ(fs::file_size(r.dir / "home/vorlanx.dup"), 0u);
    }
    if (std::string(row.name) == "torn append to FILES.BBS") {
      // The torn entry is cut off again; the list that only the entry made
      // goes with it, and the screen says so.
      EXPECT_FALSE(fileExists(r.dir / "files/FILES.BBS"));
      EXPECT_NE(r.recording.screen().find("Updating FILES.BBS...Error!"), std::string::npos);
    }
  }
}

// The external decoders need about three quarters of the section bytes in
// the temporary directory, and twice that and more with the merged file;
// below that they are not started and the file waits for room.
TEST(DecodeDriverFaults, NoRoomForTheExternalDecoderKeepsTheIndexUnmarked) {
  for (bool merged : {false, true}) {
    SCOPED_TRACE(merged ? "with the merged file" : "sections as they are");
    DriverRun r;
    EncodedFile file;
    file.sections = 2;
    WrittenFile written = r.add(file);
    std::uint64_t bytes = 0;
    for (const std::string& section : written.sectionFiles) {
      bytes += fs::file_size(r.dir / "base/" + section);
    }
    const std::uint64_t need = bytes - bytes / 4 + (merged ? bytes : 0);
    Settings& s = r.setup.settings;
    s.internalDecoder = false;
    s.eraseBadDecoded = true;
    s.decoderTakesList = merged;
    // One byte short of the need.
    r.faults.freeSpaceBytes = need - 1;
    r.run();
    EXPECT_EQ(r.stats.badFiles, 1);
    EXPECT_TRUE(r.logged("! Not enough free space: " + s.tempPath + " (" +
                         std::to_string(need - 1) + " bytes free, " + std::to_string(need) +
                         " needed)"))
        << r.logText();
    EXPECT_EQ(r.recording.screen().find("Running external decoder"), std::string::npos);
    EXPECT_EQ(readIndexStatus(r.dir / "base/" + written.indexName).badErrorLevel, 0);
    for (const std::string& section : written.sectionFiles) {
      EXPECT_TRUE(fileExists(r.dir / "base/" + section)) << section;
    }
    // With exactly the need the decoder runs (and fails: it is /bin/false).
    DriverRun again;
    again.add(file);
    again.setup.settings = s;
    again.setup.settings.basePath = again.dir / "base/";
    again.setup.settings.tempPath = again.dir / "temp/";
    again.faults.freeSpaceBytes = need;
    again.run();
    EXPECT_NE(again.recording.screen().find("Running external decoder"), std::string::npos);
  }
}

// A descriptor is written only where it is kept: beside the file, in the
// description directory, or (later) in the archive.
TEST(DecodeDriverFaults, NoDescriptorIsWrittenWhenNoneIsKept) {
  for (std::uint8_t mode : {kDescriptorNone, kDescriptorNormal}) {
    SCOPED_TRACE(static_cast<int>(mode));
    DriverRun r;
    r.setup.settings.descriptorMode = mode;
    EncodedFile file;
    file.text.firstMessageLines = {"A file for the test"};
    r.add(file);
    r.run();
    EXPECT_EQ(r.stats.decodedFiles, 1) << r.logText();
    EXPECT_EQ(r.faults.touchedPath(FaultOp::kCreate, "FOO.UD"), mode != kDescriptorNone);
    EXPECT_EQ(fileExists(r.dir / "files/FOO.UD"), mode != kDescriptorNone);
  }
}

TEST(DecodeDriverFaults, AFailedDupeRecordIsLogged) {
  DriverRun r;
  WrittenFile written = r.add(EncodedFile{});
  r.faults.fail({FaultOp::kWrite, "vorlanx.dup", 1, EIO});
  r.run();
  EXPECT_EQ(r.stats.decodedFiles, 1);
  EXPECT_EQ(readFile(r.dir / "files/FOO.ZIP"), written.data);
  EXPECT_TRUE(r.logged("! Can't update: " + r.dir / "home/vorlanx.dup (Input/output error)"))
      << r.logText();
  EXPECT_EQ(fs::file_size(r.dir / "home/vorlanx.dup"), 0u);
}

// The older lists of the file area in the tests below.
const std::string kOldBbs = "OLD.ZIP      An older file\r\n";
const std::string kOldIon = "OLD.ZIP An older file\r\n";

// What a file placed once leaves, whatever way it took: one entry in each
// list after the older ones, one record in the dupe base, nothing of it in
// the base (no marker either), no second copy.
void checkPlacedOnce(const DriverRun& r, const WrittenFile& written) {
  EXPECT_EQ(readFile(r.dir / "files/FOO.ZIP"), written.data);
  EXPECT_EQ(readFile(r.dir / "files/FILES.BBS"), kOldBbs + "FOO.ZIP      A file for the test\r\n");
  EXPECT_EQ(readFile(r.dir / "files/DESCRIPT.ION"), kOldIon + "FOO.ZIP A file for the test\r\n");
  std::string dupes = readFile(r.dir / "home/vorlanx.dup");
  ASSERT_EQ(dupes.size(), 12u);
  EXPECT_EQ(dupes.substr(0, 4), std::string("\x40\x1f\0\0", 4)) << "the size, 8000";
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(r.dir / "files")) {
    files.push_back(entry.path().filename());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", "FOO.ZIP"}));
  EXPECT_TRUE(fs::is_empty(r.dir / "dupes"));
  for (const auto& entry : fs::directory_iterator(r.dir / "base")) {
    ADD_FAILURE() << "left in the base: " << entry.path().filename();
  }
}

// A file of 8000 bytes with a description, the area's older lists, and
// erasing on.
WrittenFile addListedFile(DriverRun& r) {
  r.setup.settings.eraseAfterDecoding = true;
  testing::writeFile(r.dir / "files/FILES.BBS", kOldBbs);
  testing::writeFile(r.dir / "files/DESCRIPT.ION", kOldIon);
  EncodedFile file;
  file.data = testing::randomBytes(8000, 31);
  file.sections = 2;
  file.text.firstMessageLines = {"COMMENT A file for the test"};
  return r.add(file);
}

// Erasing waits for a group of placed files: one sync of their file system
// makes them all durable, then their indexes go. A group whose sync fails
// keeps every index with its marker, and the next run erases them without
// placing or listing anything twice.
TEST(DecodeDriverErase, PlacedFilesAreSyncedOnceAsAGroupBeforeTheirIndexesGo) {
  for (bool syncFails : {false, true}) {
    SCOPED_TRACE(syncFails ? "the sync fails" : "the sync succeeds");
    DriverRun r;
    r.setup.settings.eraseAfterDecoding = true;
    std::vector<WrittenFile> written;
    for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) {
      EncodedFile file;
      file.name = name;
      written.push_back(r.add(file));
    }
    if (syncFails) r.faults.fail({FaultOp::kSync, "/files/", 0, EIO});
    r.run();
    EXPECT_EQ(r.stats.decodedFiles, 3) << r.logText();
    std::vector<std::string> synced = r.faults.touchedPaths(FaultOp::kSync);
    EXPECT_EQ(std::count_if(synced.begin(), synced.end(),
                            [](const std::string& p) { return p.find("/files/") != p.npos; }),
              1)
        << r.logText();
    for (const WrittenFile& w : written) {
      EXPECT_EQ(fileExists(r.dir / ("base/" + w.indexName)), syncFails) << w.indexName;
      EXPECT_EQ(fileExists(r.dir / ("base/" + placeMarkerName(w.indexName))), syncFails);
    }
    if (!syncFails) continue;
    EXPECT_TRUE(r.logged("! Can't sync: " + r.dir / "files/ONE.ZIP")) << r.logText();
    r.faults.clearFaults();
    r.run();
    for (const WrittenFile& w : written) {
      EXPECT_FALSE(fileExists(r.dir / ("base/" + w.indexName))) << w.indexName;
      EXPECT_FALSE(fileExists(r.dir / ("base/" + placeMarkerName(w.indexName))));
    }
    std::string list = readFile(r.dir / "files/FILES.BBS");
    for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) {
      EXPECT_EQ(std::count_if(list.begin(), list.end(), [](char c) { return c == '\n'; }), 3)
          << list;
      EXPECT_NE(list.find(name), std::string::npos) << list;
    }
  }
}

// Groups follow each other: a group's sync runs while the next group is
// decoded, and its indexes go when that group is full or the walks end.
// Only the group whose sync failed keeps its indexes and markers.
TEST(DecodeDriverErase, EachGroupIsErasedOnceItsOwnSyncSucceeded) {
  DriverRun r;
  r.setup.settings.eraseAfterDecoding = true;
  r.eraseGroup = 2;
  const std::vector<std::string> names = {"A1.ZIP", "A2.ZIP", "B1.ZIP", "B2.ZIP", "C1.ZIP"};
  std::vector<WrittenFile> written;
  for (const std::string& name : names) {
    EncodedFile file;
    file.name = name;
    written.push_back(r.add(file));
  }
  r.faults.fail({FaultOp::kSync, "/files/", 2, EIO});  // the second group's
  r.run();
  EXPECT_EQ(r.stats.decodedFiles, 5) << r.logText();
  std::vector<std::string> synced = r.faults.touchedPaths(FaultOp::kSync);
  EXPECT_EQ(std::count_if(synced.begin(), synced.end(),
                          [](const std::string& p) { return p.find("/files/") != p.npos; }),
            3)
      << r.logText();
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const WrittenFile& w = written[i];
    const bool kept = names[i][0] == 'B';
    EXPECT_EQ(fileExists(r.dir / ("base/" + w.indexName)), kept);
    EXPECT_EQ(fileExists(r.dir / ("base/" + placeMarkerName(w.indexName))), kept);
    EXPECT_TRUE(fileExists(r.dir / ("files/" + names[i])));
  }
  EXPECT_TRUE(r.logged("! Can't sync: " + r.dir / "files/B1.ZIP")) << r.logText();
  EXPECT_FALSE(r.logged("! Can't sync: " + r.dir / "files/A1.ZIP")) << r.logText();
}

// A list entry or the dupe record that cannot be written: the list keeps
// its old bytes, the screen says "Error!", and the index stays with its
// marker; the next run writes what is missing, once.
TEST(DecodeDriverResume, AFailedEntryIsWrittenByTheNextRun) {
  struct Row {
    const char* name;
    std::function<void(DriverRun&)> arrange;
    const char* failed;  // the file that was not updated, in the fixture
    const char* reason;
  };
  const Row rows[] = {
      {"torn FILES.BBS entry",
       [](DriverRun& r) {
         r.faults.fail({FaultOp::kWrite, "/files/FILES.BBS", 1, ENOSPC, 9});
       },
       "files/FILES.BBS", "No space left on device"},
      {"FILES.BBS on a disk that is full",
       [](DriverRun& r) { r.faults.fillUp(4, "/files/FILES.BBS"); }, "files/FILES.BBS",
       "No space left on device"},
      {"FILES.BBS entry lost at the close",
       [](DriverRun& r) {
         r.faults.fail({FaultOp::kClose, "/files/FILES.BBS", 1, EIO});
       },
       "files/FILES.BBS", "Input/output error"},
      {"DESCRIPT.ION that cannot be opened",
       [](DriverRun& r) {
         r.faults.fail({FaultOp::kCreate, "/files/DESCRIPT.ION", 1, EACCES});
       },
       "files/DESCRIPT.ION", "Permission denied"},
      {"torn dupe record",
       [](DriverRun& r) {
         r.faults.fail({FaultOp::kWrite, "vorlanx.dup", 1, ENOSPC, 5});
       },
       "home/vorlanx.dup", "No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DriverRun r;
    WrittenFile written = addListedFile(r);
    const std::string failed = r.dir / row.failed;
    const std::string before = readFile(failed);
    row.arrange(r);
    r.run();
    EXPECT_GT(r.faults.injected(), 0);
    EXPECT_EQ(r.stats.decodedFiles, 1) << r.logText();
    EXPECT_EQ(readFile(r.dir / "files/FOO.ZIP"), written.data);
    EXPECT_EQ(readFile(failed), before);
    EXPECT_NE(r.recording.screen().find("...Error!\r\n"), std::string::npos);
    EXPECT_TRUE(r.logged("! Can't update: " + failed + " (" + row.reason + ")")) << r.logText();
    // Neither erased nor known to the dupe base: the next run completes it.
    EXPECT_TRUE(fileExists(r.dir / "base/" + written.indexName));
    for (const std::string& section : written.sectionFiles) {
      EXPECT_TRUE(fileExists(r.dir / "base/" + section)) << section;
    }
    EXPECT_TRUE(fileExists(r.dir / "base/.zumbra-place-" + written.indexName));
    EXPECT_EQ(fs::file_size(r.dir / "home/vorlanx.dup"), 0u);

    r.faults.clearFaults();
    r.run();
    EXPECT_EQ(r.stats.decodedFiles, 2) << r.logText();
    EXPECT_EQ(r.stats.badFiles, 0);
    EXPECT_TRUE(r.logged("+ Resume: " + r.setup.settings.resultPath + "FOO.ZIP")) << r.logText();
    checkPlacedOnce(r, written);
  }
}

// A run stopped after the move leaves the file in its place, the index and
// sections in the base, and the marker with the steps done: the next run
// completes the file under every RESULTEXIST and DUPECHECK setting,
// repeating no step and making no second copy. A marker whose destination
// does not hold the file is stale: the file decodes as ever.
TEST(DecodeDriverResume, AFileStoppedAfterItsMoveIsCompleted) {
  struct Row {
    const char* name;
    std::uint8_t resultExist;
    std::uint8_t dupeCheck;
    // The state the stopped run left, beside the placed file and the
    // marker's head.
    std::function<void(DriverRun&, const WrittenFile&, PlaceMarker&)> arrange;
    bool resumed;
  };
  auto writeDupeRecord = [](DriverRun& r, const WrittenFile& w) {
    std::unique_ptr<DupeBase> dupes = openDupeBase(r.recording, r.dir / "home/");
    ASSERT_TRUE(dupes->append(static_cast<std::uint32_t>(w.data.size()), dupeNameValue("FOO.ZIP"),
                              crc32Of(w.data)));
    closeDupeBase(dupes);
  };
  const Row rows[] = {
      {"RENAME, stopped before the list entries", kExistRename, kDupeMove,
       [](DriverRun&, const WrittenFile&, PlaceMarker&) {}, true},
      {"SKIP, stopped before the list entries", kExistSkip, kDupeMove,
       [](DriverRun&, const WrittenFile&, PlaceMarker&) {}, true},
      {"OVERWRITE, stopped after an entry before it was noted", kExistOverwrite, kDupeMove,
       [](DriverRun& r, const WrittenFile&, PlaceMarker& m) {
         m.done = {PlaceStep::kDescriptIon};
         testing::writeFile(r.dir / "files/DESCRIPT.ION",
                            kOldIon + "FOO.ZIP A file for the test\r\n");
         testing::writeFile(r.dir / "files/FILES.BBS",
                            kOldBbs + "FOO.ZIP      A file for the test\r\n");
       },
       true},
      {"MOVE, stopped after the dupe record", kExistRename, kDupeMove,
       [&](DriverRun& r, const WrittenFile& w, PlaceMarker& m) {
         m.done = {PlaceStep::kDescriptIon, PlaceStep::kFilesBbs, PlaceStep::kDescriptor,
                   PlaceStep::kDupeRecord};
         testing::writeFile(r.dir / "files/DESCRIPT.ION",
                            kOldIon + "FOO.ZIP A file for the test\r\n");
         testing::writeFile(r.dir / "files/FILES.BBS",
                            kOldBbs + "FOO.ZIP      A file for the test\r\n");
         writeDupeRecord(r, w);
       },
       true},
      {"IGNORE, stopped after the dupe record was written but not noted", kExistRename, kDupeIgnore,
       [&](DriverRun& r, const WrittenFile& w, PlaceMarker& m) {
         m.done = {PlaceStep::kDescriptIon, PlaceStep::kFilesBbs};
         testing::writeFile(r.dir / "files/DESCRIPT.ION",
                            kOldIon + "FOO.ZIP A file for the test\r\n");
         testing::writeFile(r.dir / "files/FILES.BBS",
                            kOldBbs + "FOO.ZIP      A file for the test\r\n");
         writeDupeRecord(r, w);
       },
       true},
      {"REPLACES still to carry out", kExistRename, kDupeMove,
       [](DriverRun& r, const WrittenFile&, PlaceMarker& m) {
         m.replaces = {"OLD.ZIP"};
         testing::writeFile(r.dir / "files/OLD.ZIP", "the older version");
       },
       true},
      {"a stale marker: stopped before the move", kExistRename, kDupeMove,
       [](DriverRun& r, const WrittenFile&, PlaceMarker& m) {
         fs::remove(r.dir / "files/FOO.ZIP");
         m.done = {PlaceStep::kDescriptIon};
       },
       false},
      {"a stale marker: another file at its destination", kExistOverwrite, kDupeMove,
       [](DriverRun& r, const WrittenFile&, PlaceMarker&) {
         testing::writeFile(r.dir / "files/FOO.ZIP", "another file of the name");
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DriverRun r;
    WrittenFile written = addListedFile(r);
    r.setup.settings.resultExist = row.resultExist;
    r.setup.settings.dupeCheckMode = row.dupeCheck;
    testing::writeFile(r.dir / "files/FOO.ZIP", written.data);
    PlaceMarker marker;
    marker.destination = r.setup.settings.resultPath + "FOO.ZIP";
    marker.size = static_cast<std::uint32_t>(written.data.size());
    marker.crc = crc32Of(written.data);
    row.arrange(r, written, marker);
    const std::string markerPath = r.dir / "base/.zumbra-place-" + written.indexName;
    std::vector<PlaceStep> done = marker.done;
    std::unique_ptr<File> file = createPlaceMarker(r.recording, markerPath, marker);
    ASSERT_TRUE(file);
    for (PlaceStep step : done) ASSERT_TRUE(notePlaceStep(*file, step));
    file.reset();

    r.run();
    EXPECT_EQ(r.stats.decodedFiles, 1) << r.logText();
    EXPECT_EQ(r.stats.badFiles, 0);
    EXPECT_EQ(r.logged("+ Resume: " + marker.destination), row.resumed) << r.logText();
    EXPECT_EQ(r.logged("+ Stale marker removed: " + r.setup.settings.basePath + ".zumbra-place-" +
                       written.indexName),
              !row.resumed)
        << r.logText();
    if (std::string(row.name).find("REPLACES") != std::string::npos) {
      // The older version went, and its entries with it.
      EXPECT_FALSE(fileExists(r.dir / "files/OLD.ZIP"));
      EXPECT_EQ(readFile(r.dir / "files/FILES.BBS"), "FOO.ZIP      A file for the test\r\n");
      EXPECT_EQ(readFile(r.dir / "files/DESCRIPT.ION"), "FOO.ZIP A file for the test\r\n");
      EXPECT_TRUE(fs::is_empty(r.dir / "base"));
      continue;
    }
    checkPlacedOnce(r, written);
  }
}

// Every index file raises exactly one of Ok, Bad, Inc and Inv, or none
// (filtered out, freezed and erased, first section missing), and "Scnd"
// counts every index file handed to the driver.
TEST(DecodeDriverOutcomes, EachFileRaisesOneCounter) {
  struct Case {
    const char* name;
    std::function<void(DriverRun&)> write;
    int ok, bad, inc, inv;
  };
  const Case cases[] = {
      {"decoded", [](DriverRun& r) { r.add(EncodedFile{}); }, 1, 0, 0, 0},
      {"not placed",
       [](DriverRun& r) {
         r.add(EncodedFile{});
         r.faults.fail({FaultOp::kRename, "/files/", 0, EIO});
       },
       0, 1, 0, 0},
      {"damaged code",
       [](DriverRun& r) {
         WrittenFile w = r.add(EncodedFile{});
         std::string path = r.dir / "base/" + w.sectionFiles[0];
         std::string text = readFile(path);
         text.replace(text.find("\nM") + 2, 4, "!!!!");
         testing::writeFile(path, text);
       },
       0, 1, 0, 0},
      {"incomplete",
       [](DriverRun& r) {
         EncodedFile f;
         f.sections = 3;
         f.listed = {1, 3};
         r.add(f);
       },
       0, 0, 1, 0},
      {"invalid", [](DriverRun& r) { testing::writeFile(r.dir / "base/BROKEN.J01", "junk"); }, 0, 0,
       0, 1},
      {"freezed and erased",
       [](DriverRun& r) {
         EncodedFile f;
         f.index.freezed = 1;
         r.add(f);
       },
       0, 0, 0, 0},
      {"filtered out",
       [](DriverRun& r) {
         EncodedFile f;
         f.name = "SKIP.ZIP";
         r.add(f);
         r.setup.options.fileWildcard = "!SKIP.ZIP";
       },
       0, 0, 0, 0},
      {"first section missing",
       [](DriverRun& r) {
         WrittenFile w = r.add(EncodedFile{});
         fs::remove(r.dir / "base/" + w.sectionFiles[0]);
       },
       0, 0, 0, 0},
  };
  DriverRun all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun r;
    c.write(r);
    r.run();
    EXPECT_EQ(r.stats.scannedIndexes, 1);
    EXPECT_EQ(r.stats.decodedFiles, c.ok) << r.logText();
    EXPECT_EQ(r.stats.badFiles, c.bad) << r.logText();
    EXPECT_EQ(r.stats.incompleteFiles, c.inc);
    EXPECT_EQ(r.stats.invalidIndexes, c.inv);
    // All but the injected fault again in one base.
    if (std::string(c.name) != "not placed") c.write(all);
  }
  all.run();
  EXPECT_EQ(all.stats.scannedIndexes, 7);
  EXPECT_EQ(all.stats.decodedFiles, 1);
  EXPECT_EQ(all.stats.badFiles, 1);
  EXPECT_EQ(all.stats.incompleteFiles, 1);
  EXPECT_EQ(all.stats.invalidIndexes, 1);
}

}  // namespace
}  // namespace zumbra
