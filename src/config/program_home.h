// The home of a run: where the configuration is read, where the state (the
// dupe base, its backup and lock, the run-time error record, the
// scanner's state) is kept, and where a bare LOGFILE name lies.
#pragma once

#include <string>

namespace zumbra {

class Platform;

/// How the home was chosen, in this order.
enum class HomeKind {
  kEnvironment,    ///< ZUMBRA_HOME is set: everything lies there
  kBesideProgram,  ///< a VORLANX.CFG (any case) lies beside the program
  kInstalled,      ///< neither: /etc/zumbra, /var/lib/zumbra, /var/log/zumbra
};

struct ProgramHome {
  HomeKind kind = HomeKind::kInstalled;
  /// VORLANX.CFG, INCLUDE and "@" lists (relative paths of the
  /// configuration are taken against it), COMPRESS.LST, the process list,
  /// TIC.TPL and HATCH.TPL. Host paths ending in "/".
  std::string config;
  /// vorlanx.dup, vorlanx.dbk, the lock beside them, uu_error.log and the
  /// scanner's state.
  std::string state;
  /// Where a LOGFILE name without a directory lies.
  std::string log;
};

/// The directories of an installed program (below `root`, "" for "/").
ProgramHome installedHome(const std::string& root);

/// Chooses the home: ZUMBRA_HOME when set and not empty; else the program's
/// directory when it holds a configuration file; else the installed
/// directories. ZUMBRA_TEST_ROOT, a host directory, stands in for "/" in
/// front of the installed ones, so that tests never touch the real /etc.
ProgramHome findProgramHome(Platform& platform);

/// The lines that tell which home was taken and its directories (the end
/// of the --help screen), each ending in CR LF.
std::string homeDescription(const ProgramHome& home);

}  // namespace zumbra
