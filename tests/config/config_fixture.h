// Reads configuration texts into Settings over the in-memory host layer.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "config/config_reader.h"
#include "config/settings.h"
#include "fake_platform.h"
#include "output/console.h"

namespace zumbra::testing {

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    for (const char* dir : {"/SITE/FILES", "/SITE/BAD", "/SITE/TMP", "/SITE/BASE", "/SITE/DUPE",
                            "/SITE/DESC", "/SITE/TIC", "/SITE/NET", "/SITE/AREA"}) {
      platform.addDirectory(dir);
    }
    // A list file with a line of blanks and a tab before its entry, a
    // comment, an empty line and an entry with a blank inside.
    platform.addFile("/SITE/LIST.TXT", "  \t area1\r\n;note\r\n\r\n  Area Two  \r\n");
  }

  /// Reads `text` as /HOME/VORLANX.CFG into `settings`; fatal errors pass.
  void read(const std::string& text, bool noDirCheck = false) {
    platform.addFile("/HOME/VORLANX.CFG", text);
    ConfigContext ctx(settings, platform, console, noDirCheck);
    ctx.baseDirectory = baseDirectory;
    readConfiguration("/HOME/VORLANX.CFG", ctx);
  }

  /// The fatal message that reading `text` into fresh settings stops with;
  /// empty when it reads cleanly.
  std::string errorOf(const std::string& text, bool noDirCheck = false) {
    settings = Settings{};
    try {
      read(text, noDirCheck);
    } catch (const FatalError& e) {
      return withoutMarks(e.what());
    }
    return {};
  }

  FakePlatform platform;
  Console console{platform};
  Settings settings;
  /// Relative paths are taken against it; empty: the current directory.
  std::string baseDirectory;
};

}  // namespace zumbra::testing
