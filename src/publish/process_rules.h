// Process rules: outside programs the operator has run on every decoded
// file whose name matches a wildcard list. The rules come from the process
// list file (PROCESSFILE), read once at start, one block per program:
//
//     PROCESS <name>
//       RUN   <program>        (a name searched in PATH, or a path)
//       OPT   <template>       ("%s" the decoded file's path; one word)
//       FILE  <wildcards>      (comma separated, compared upper-cased)
//       BREAK                  (no later rule once this one has run)
//     END
//
// Keywords are found upper-cased; the values of RUN and OPT keep the case
// written. Lines beginning with "%DOS%" or "%LINUX%" are read without that
// prefix, other lines beginning with "%" are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class Console;
class LogWriter;
class Platform;

/// One block of the process list.
struct ProcessRule {
  std::string name;      ///< the block's name, upper case
  std::string program;   ///< absolute host path of the program found at start
  std::string fileMask;  ///< wildcard list, upper case
  std::string options;   ///< parameter template as written; "%s" the decoded path
  bool stopAfter = false;
};

/// The rules of the run, in file order, and the description directory the
/// description index is written into (the process rules keep their own
/// copy of it, handed over at start).
struct ProcessList {
  std::vector<ProcessRule> rules;
  std::string descriptionPath;
};

/// Where the list is read: the host layer, the screen, and the home the
/// relative RUN paths are taken against (a host directory ending in "/").
struct ProcessListSource {
  Platform& platform;
  Console& console;
  std::string homeDirectory;
};

/// Reads the process list `fileName` into `list` when `dizInfo` is on;
/// does nothing otherwise. Every fault of the list stops the run through
/// fatalError ("Not found: ", "Previous block is not closed: ", "Process
/// name not defined!", "Process to run not found: ", "Wildcard not defined
/// for process ", "Unknown parameter: ", "\"End\" expected for process
/// block ").
void loadProcessList(const std::string& fileName, bool dizInfo, const ProcessListSource& source,
                     ProcessList& list);

/// What a process run needs of the run.
struct ProcessRun {
  Platform& platform;
  Console& console;
  LogWriter& log;
};

/// Runs the rules whose wildcards match `encodedName` (the name from the
/// index, compared upper-cased), in list order, each through /bin/sh with
/// the decoded file's path (`decodedPath`, a system path) put into its
/// options as one quoted word; a rule with BREAK ends the list once it has
/// run. Logs "E/L: " and the exit status, or the start error.
void runProcesses(const ProcessList& list, const ProcessRun& run, std::string_view decodedPath,
                  std::string_view encodedName);

/// The parameters of `rule` for the decoded file at the host path
/// `hostDecodedPath`: "%s" (any case) gives the path quoted for the shell,
/// "%%" one percent sign, a percent sign before any other character
/// nothing. Nothing is cut.
std::string expandProcessOptions(std::string_view options, std::string_view hostDecodedPath);

/// Frees the list at the end of the run.
void freeProcessList(ProcessList& list);

}  // namespace zumbra
