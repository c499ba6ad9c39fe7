/*
 * Settles which directories hold the configuration, the state and the log of a run.
 * findProgramHome tries the choices in a fixed order: the first two use one directory for all
 * three purposes, and the last takes three separate ones from installedHome. Every directory ends
 * in "/", so file names are simply appended. homeDescription turns the result into text for the
 * screen.
 */
#include "config/program_home.h"

#include "base/text.h"
#include "platform/platform.h"

namespace zumbra {

namespace {

constexpr const char* kConfigurationFile = "VORLANX.CFG";
constexpr const char* kInstalledConfig = "/etc/zumbra/";
constexpr const char* kInstalledState = "/var/lib/zumbra/";
constexpr const char* kInstalledLog = "/var/log/zumbra/";

std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string kindText(HomeKind kind) {
  switch (kind) {
    case HomeKind::kEnvironment:
      return "ZUMBRA_HOME";
    case HomeKind::kBesideProgram:
      return "the program's directory (VORLANX.CFG beside the program)";
    case HomeKind::kInstalled:
      break;
  }
  return "installed (no ZUMBRA_HOME, no VORLANX.CFG beside the program)";
}

}  // namespace

ProgramHome installedHome(const std::string& root) {
  // The constants begin with "/", so slashes at the end of the root are dropped first: "/tmp/t/"
  // gives "/tmp/t/etc/zumbra/", and both "/" and "" give "/etc/zumbra/".
  std::string prefix = root;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return {HomeKind::kInstalled, prefix + kInstalledConfig, prefix + kInstalledState,
          prefix + kInstalledLog};
}

ProgramHome findProgramHome(Platform& platform) {
  // The program directory is ZUMBRA_HOME when that is set, else the
  // directory of the binary (links not resolved).
  const std::string directory = withSlash(platform.programDirectory());
  if (!platform.getEnv("ZUMBRA_HOME").empty()) {
    return {HomeKind::kEnvironment, directory, directory, directory};
  }
  // The name is looked up in any letter case, as the reader opens it.
  FileInfo info;
  // A directory with the name of the configuration file does not count, and the search goes on to
  // the installed home.
  if (platform.stat(directory + kConfigurationFile, info) && !info.isDirectory) {
    return {HomeKind::kBesideProgram, directory, directory, directory};
  }
  return installedHome(platform.getEnv("ZUMBRA_TEST_ROOT"));
}

std::string homeDescription(const ProgramHome& home) {
  return "\r\n Home: " + kindText(home.kind) + "\r\n" + "  configuration  " +
         hostText(home.config + kConfigurationFile) + "\r\n" + "  state          " +
         hostText(home.state) + " (vorlanx.dup, uu_error.log)\r\n" + "  log            " +
         hostText(home.log) + " (a LOGFILE name without a directory)\r\n";
}

}  // namespace zumbra
