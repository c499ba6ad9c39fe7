// An archive context over the real host layer in a temporary directory:
// the screen recorded, the log read back, archivers written as small
// shell scripts or taken from the system (zip, unzip, arj, 7z).
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "config/settings.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "publish/archive_context.h"
#include "publish/archiver_list.h"

namespace zumbra::testing {

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : console(platform), log(platform, "zumbra test") {
    makeDirs(dir / "tmp");
    settings.tempPath = dir / "tmp/";
    log.open(console, dir / "ZUMBRA.LOG", 2, dir.path(), "start");
    platform.writes.clear();
  }

  ArchiveContext context() {
    return ArchiveContext{platform, console, log, settings, archivers, quiet};
  }

  /// Writes an executable shell script `name` in the fixture's directory;
  /// returns its host path.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  /// Adds an entry of type `name` to the archiver list.
  void addArchiver(const std::string& name, const std::string& unpacker,
                   const std::string& unpackTemplate, const std::string& packer,
                   const std::string& packTemplate, bool isDefault = false) {
    archivers.created = true;
    if (isDefault) archivers.defaultIndex = static_cast<int>(archivers.entries.size());
    archivers.entries.push_back({name, packer, unpacker, unpackTemplate, packTemplate});
  }

  /// The log's event lines without the first entry.
  std::vector<std::string> logLines() {
    log.close();
    std::vector<std::string> lines = logFileEvents(dir / "ZUMBRA.LOG");
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  /// A program of the system, empty when it is not installed.
  static std::string systemProgram(const std::string& name) {
    for (const char* directory : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
      std::string path = std::string(directory) + name;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
  }

  /// Runs `command` through /bin/sh; its standard output.
  static std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
      ::pclose(pipe);
    }
    return text;
  }

  std::string screen() const { return platform.screen(); }

  TempDir dir;
  RecordingPlatform platform;
  Console console;
  LogWriter log;
  Settings settings;
  ArchiverList archivers;
  bool quiet = false;
};

}  // namespace zumbra::testing
