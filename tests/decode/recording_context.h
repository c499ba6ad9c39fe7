// A run context over the real host layer in a temporary directory, with the
// screen text recorded and the log read back without its time stamps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_context.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/posix_platform.h"

namespace zumbra::testing {

/// The run's context, handed to the decoding functions as their view of it.
struct TestRun : RunContext {
  using RunContext::RunContext;
  operator DecodeContext() { return decodeContext(); }
};

class RealHostContextTest : public ::testing::Test {
 protected:
  RealHostContextTest()
      : console(platform), log(platform, "zumbra test"), context(platform, console, log) {}

  /// Opens the log in the temporary directory at `level`; forgets what the
  /// screen showed so far.
  void openLog(std::uint8_t level = 2) {
    log.open(console, dir / "ZUMBRA.LOG", level, dir.path(), "start");
    clearScreen();
  }

  /// Closes the log and returns its event lines as mark, blank and text
  /// ("+ Replaced: ..."), without the block lines and the first entry.
  std::vector<std::string> logLines() {
    log.close();
    std::vector<std::string> lines = logFileEvents(dir / "ZUMBRA.LOG");
    if (!lines.empty()) lines.erase(lines.begin());  // "  start", from openLog
    return lines;
  }

  std::string screen() const { return platform.screen(); }
  void clearScreen() { platform.writes.clear(); }

  /// Drops the host layer's cached directory listings after a test changed
  /// a directory behind its back.
  void forgetDirectories() {
    if (auto* posix = dynamic_cast<PosixPlatform*>(&platform.target())) posix->forgetDirectories();
  }

  /// Host path of `relative` inside the temporary directory.
  std::string path(const std::string& relative) const { return dir / relative; }

  TempDir dir;
  RecordingPlatform platform;
  Console console;
  LogWriter log;
  TestRun context;
};

}  // namespace zumbra::testing
