// REPLACES through the built program: an older version goes only once the
// new file is in its place, only by a name or a narrow wildcard, and with
// its file list entries and descriptor; a request naming the new file's own
// name replaces that file in one move.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"
#include "platform/platform.h"

namespace zumbra::testing {
namespace {

using Names = std::vector<std::string>;

// The text an entry gets when the message has no COMMENT line. The REPLACES line must not end up
// as the description.
const std::string kDefaultEntry = "Decoded by vorlanx. No comments... ;)";

// Each row lays out older files and their lists, posts a new file whose message holds a REPLACES
// line, and compares what is left.
class DecodeReplaces : public DecodeBase {
 protected:
  std::string sys(const std::string& relative) const { return dir / relative + "/"; }
  // Clears what one row could pass on to the next, the dupe record included. It leaves `config`
  // alone, so each row has to set that itself.
  void reset() {
    for (const char* d : {"base", "files", "lists"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/vorlanx.dup");
  }
  // The name is padded to 12 and followed by a space, so the text starts at offset 13. The
  // substr(13) calls below rely on this, which holds for names of up to 12 characters.
  static std::string entry(std::string name, const std::string& text) {
    if (name.size() < 12) name.resize(12, ' ');
    return name + " " + text + "\r\n";
  }
};

// One row succeeds; in the other seven something stops the new file from being placed for certain,
// and OLD.ZIP with its entry must survive.
TEST_F(DecodeReplaces, TheOlderVersionGoesOnlyOnceTheNewFileIsPlaced) {
  struct Case {
    const char* label;
    // Sets up the row (config, files); false when it cannot be had here.
    std::function<bool(EncodedFile&)> prepare;
    // Says whether OLD.ZIP may go, not whether a NEW.ZIP exists: in the SKIP and identical rows a
    // file of that name is there, and OLD.ZIP still stays.
    bool placed;
    // A fault injected by strace into the calls on files/NEW.ZIP.
    std::string inject = "";
  };
  const std::string oldEntry = entry("OLD.ZIP", "The only copy");
  // Declared outside the table because the mount is made in prepare() and must last until the row
  // has been checked.
  std::unique_ptr<ScopedTmpfs> tmpfs;
  const Case cases[] = {
      {"placed", [](EncodedFile&) { return true; }, true},
      {"the move fails on a full destination",
       [&](EncodedFile& file) {
         // 64k is 65536 bytes, far less than the 200000 of the decoded file, while the small
         // OLD.ZIP and its list still fit.
         tmpfs = std::make_unique<ScopedTmpfs>(dir / "files", "size=64k");
         file.data = randomBytes(200000, 11);
         file.sections = 2;
         return tmpfs->mounted();
       },
       false},
      {"the move fails on a read-only destination", [](EncodedFile&) { return straceWorks(); },
       false, "inject=rename,renameat,renameat2,link,linkat,open,openat:error=EROFS"},
      {"placed, but not surely on the disk before the index is erased",
       [this](EncodedFile&) {
         // Erasing is on, so the sections would go after the move. A failed sync of NEW.ZIP must
         // therefore also hold back the deletion of OLD.ZIP.
         config = {"ERASEAFTERDECODING YES"};
         return straceWorks();
       },
       false, "inject=fsync,fdatasync:error=EIO"},
      {"RESULTEXIST SKIP with the name present",
       [this](EncodedFile&) {
         config = {"RESULTEXIST SKIP"};
         writeFile(dir / "files/NEW.ZIP", "an older NEW.ZIP");
         return true;
       },
       false},
      {"a dupe ignored",
       [this](EncodedFile& file) {
         // A first file of the same bytes makes the new one a dupe.
         config = {"DUPECHECK IGNORE"};
         EncodedFile known;
         known.name = "KNOWN.ZIP";
         known.data = file.data = randomBytes(4000, 12);
         add(known);
         // If this first run does not go as planned, the row is skipped, since the new file would
         // not be a dupe.
         bool ok = summary(run()) == counters(1, 1, 0, 0, 0);
         // The index of KNOWN.ZIP must not be met again; its dupe record stays in the home
         // directory.
         fs::remove_all(dir / "base");
         fs::create_directories(dir / "base");
         return ok;
       },
       false},
      {"identical to the file of its name",
       [this](EncodedFile& file) {
         file.data = randomBytes(4000, 13);
         writeFile(dir / "files/NEW.ZIP", file.data);
         return true;
       },
       false},
      {"the decode fails",
       [this](EncodedFile&) {
         config = {"INTERNALDECODER NO", "DECODERNAME " + script("fail3", "exit 3")};
         return true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Comes before prepare(), which may already mount over these directories or write into them.
    reset();
    config = {};
    EncodedFile file;
    file.name = "NEW.ZIP";
    file.text.firstMessageLines = {"REPLACES OLD.ZIP"};
    if (!c.prepare(file)) {
      std::printf("row skipped, its fault cannot be made here: %s\n", c.label);
      continue;
    }
    // Written only after prepare(): a tmpfs mounted there would hide files written earlier.
    writeFile(dir / "files/OLD.ZIP", "the only copy");
    writeFile(dir / "files/FILES.BBS", oldEntry);
    add(file);
    // With -P strace touches only calls on files/NEW.ZIP, so OLD.ZIP and the lists work normally
    // and the fault hits the new file alone. -f follows child processes as well.
    RunResult r = c.inject.empty() ? run()
                                   : runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P",
                                                     dir / "files/NEW.ZIP", "-e", c.inject});
    std::string bbs = contents("files", "FILES.BBS");
    if (c.placed) {
      EXPECT_FALSE(has("files", "OLD.ZIP"));
      EXPECT_TRUE(logged("+ Replaced: " + sys("files") + "OLD.ZIP")) << logText();
      // The whole list is compared: the old entry is gone and the new one stands alone.
      EXPECT_EQ(bbs, entry("NEW.ZIP", kDefaultEntry));
    } else {
      EXPECT_EQ(contents("files", "OLD.ZIP"), "the only copy") << r.out;
      // Only the start is compared, because some rows may add an entry for the new file after the
      // old one.
      EXPECT_EQ(bbs.substr(0, oldEntry.size()), oldEntry);
      EXPECT_FALSE(logged("+ Replaced: " + sys("files") + "OLD.ZIP")) << logText();
    }
    // Unmounts before the next reset(), which removes the directory; a mount point cannot be
    // removed.
    tmpfs.reset();
  }
}

// AB*.ZIP would match just ABC.ZIP and is still refused, so the form of the pattern decides and
// not the number of files it hits. A list file is refused even by its exact name.
TEST_F(DecodeReplaces, OnlyANameOrANarrowWildcardDeletesAndTheEntriesGoWithTheFile) {
  const std::string descriptor =
      "* Description of file " + sys("files") + "OLDVER1.ZIP (OLDVER1.ZIP)\r\n\r\nold\r\n\r\n";
  // The entry of OLDVER1.ZIP has a second line starting with '>', which must go with the first.
  // README has no extension, for the patterns that would reach it.
  const std::vector<std::pair<std::string, std::string>> older = {
      {"ABC.ZIP", entry("ABC.ZIP", "Abc")},
      {"KEEP.ARJ", entry("KEEP.ARJ", "Keep")},
      {"OLDVER1.ZIP", entry("OLDVER1.ZIP", "Old version") + ">second line\r\n"},
      {"Q.ZIP", entry("Q.ZIP", "Q")},
      {"README", entry("README", "Read me")},
  };
  struct Case {
    std::string pattern;
    Names deleted;  // besides a descriptor going with its file
  };
  const Case cases[] = {
      {"*.*", {}},
      {"*", {}},
      {"????????.???", {}},
      {"*.ZIP", {}},
      {"AB*.ZIP", {}},
      {"FILES.BBS", {}},
      {"OLDVER*.ZIP", {"OLDVER1.ZIP"}},
      {"Q.ZIP", {"Q.ZIP"}},
  };
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    reset();
    config = {"UPDATEDESCRIPTION YES"};
    std::string bbs;
    std::string ion;
    for (const auto& [name, text] : older) {
      writeFile(dir / "files/" + name, "older " + name);
      bbs += text;
      // Cutting 13 characters drops the padded name, so the entry for Q.ZIP becomes "Q.ZIP Q". A
      // continuation line is carried over unchanged.
      ion += name + " " + text.substr(13);
    }
    writeFile(dir / "files/OLDVER1.UD", descriptor);
    // FILES.BBS lies elsewhere, linked into the area, with a mode of its own.
    writeFile(dir / "lists/FILES.BBS", bbs);
    // The mode is set explicitly rather than left to the umask, so a list created anew in place of
    // this one would show.
    ASSERT_EQ(::chmod((dir / "lists/FILES.BBS").c_str(), 0660), 0);
    fs::create_symlink(dir / "lists/FILES.BBS", dir / "files/FILES.BBS");
    writeFile(dir / "files/DESCRIPT.ION", ion);
    ASSERT_TRUE(
        platform->setAttributes(dir / "files/DESCRIPT.ION", attr::kHidden | attr::kArchive));

    EncodedFile file;
    file.name = "NEW.ZIP";
    file.text.firstMessageLines = {"REPLACES " + c.pattern};
    add(file);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;

    Names left = {"DESCRIPT.ION", "FILES.BBS", "NEW.ZIP"};
    std::string bbsLeft;
    std::string ionLeft;
    for (const auto& [name, text] : older) {
      // What is not deleted keeps its place, so the loop builds both expected lists in their old
      // order.
      if (std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end()) continue;
      left.push_back(name);
      bbsLeft += text;
      ionLeft += name + " " + text.substr(13);
    }
    // The only pattern here that deletes OLDVER1.ZIP, and so the only one that takes its
    // descriptor along.
    bool descriptorGoes = c.pattern == "OLDVER*.ZIP";
    if (!descriptorGoes) left.push_back("OLDVER1.UD");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names("files"), left);
    // The new entry is added at the end, after the entries that stay.
    EXPECT_EQ(contents("files", "FILES.BBS"), bbsLeft + entry("NEW.ZIP", kDefaultEntry));
    EXPECT_EQ(contents("files", "DESCRIPT.ION"), ionLeft + "NEW.ZIP " + kDefaultEntry + "\r\n");
    if (c.deleted.empty()) {
      EXPECT_TRUE(logged("! Replace refused: " + c.pattern)) << logText();
    } else {
      for (const std::string& name : c.deleted) {
        EXPECT_TRUE(logged("+ Replaced: " + sys("files") + name)) << logText();
      }
    }
    // The lists were rewritten as they were: the link still a link, the
    // mode and the hidden attribute kept.
    EXPECT_TRUE(fs::is_symlink(dir / "files/FILES.BBS"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "lists/FILES.BBS").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    std::uint8_t attributes = 0;
    ASSERT_TRUE(platform->getAttributes(dir / "files/DESCRIPT.ION", attributes));
    // Only the hidden bit is compared; the archive bit is left open.
    EXPECT_EQ(attributes & attr::kHidden, attr::kHidden);
    EXPECT_EQ(names("temp"), Names{});
  }
}

// The request outranks RESULTEXIST: without it, RENAME would give FOO.000 and SKIP would keep the
// older file. The rows also vary its form, with the exact name, lower case and a wildcard.
TEST_F(DecodeReplaces, ItsOwnNameReplacesTheOlderFileInOneMove) {
  struct Case {
    const char* resultExist;
    const char* request;
  };
  const Case cases[] = {
      {"RENAME", "REPLACES FOO.ZIP"},
      {"SKIP", "REPLACES foo.zip"},
      {"OVERWRITE", "REPLACES FOO*.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resultExist) + ", " + c.request);
    reset();
    config = {std::string("RESULTEXIST ") + c.resultExist};
    writeFile(dir / "files/FOO.ZIP", "older");
    writeFile(dir / "files/FOO.UD",
              "* Description of file " + sys("files") + "FOO.ZIP (FOO.ZIP)\r\n\r\nolder\r\n\r\n");
    writeFile(dir / "files/FILES.BBS", entry("FOO.ZIP", "The older one") + ">more of it\r\n");
    EncodedFile file;
    file.text.firstMessageLines = {c.request};
    WrittenFile foo = add(file);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
    // No numbered name, and the older file's descriptor went with it.
    EXPECT_EQ(names("files"), (Names{"FILES.BBS", "FOO.ZIP"}));
    // One entry is left: the older one is gone with its continuation line, and the new one is not
    // added beside it.
    EXPECT_EQ(contents("files", "FILES.BBS"), entry("FOO.ZIP", kDefaultEntry));
    // The log shows the name of the file on disk, even where the request was in lower case or a
    // wildcard.
    EXPECT_TRUE(logged("+ Replaced: " + sys("files") + "FOO.ZIP")) << logText();
  }
}

}  // namespace
}  // namespace zumbra::testing
