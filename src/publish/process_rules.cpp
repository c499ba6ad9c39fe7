#include "publish/process_rules.h"

#include <algorithm>
#include <memory>

#include "base/fatal_error.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/line_reader.h"

namespace zumbra {

namespace {

constexpr std::size_t kReadBuffer = 8192;
// The start error of a command the system refuses as too long (E2BIG).
constexpr int kCommandTooLong = 10;

// The keywords in the order they are tried: a line that begins with the
// letters of one is taken for it (OPTIONS is OPT).
enum class ProcessKeyword { kProcess, kRun, kOpt, kFile, kBreak, kEnd, kOther };

ProcessKeyword keywordOf(std::string_view text) {
  static constexpr std::pair<std::string_view, ProcessKeyword> kKeywords[] = {
      {"PROCESS", ProcessKeyword::kProcess}, {"RUN", ProcessKeyword::kRun},
      {"OPT", ProcessKeyword::kOpt},         {"FILE", ProcessKeyword::kFile},
      {"BREAK", ProcessKeyword::kBreak},     {"END", ProcessKeyword::kEnd},
  };
  for (const auto& [word, keyword] : kKeywords) {
    if (text.starts_with(word)) return keyword;
  }
  return ProcessKeyword::kOther;
}

// One line of the list ready to be looked at: tabs made blanks, trimmed,
// the own system's prefix taken off. `text` is upper case for the
// keywords, `raw` the same columns as written for the values that keep
// their case. False for a line that is skipped.
struct ProcessLine {
  std::string text;
  std::string raw;
};

bool prepareProcessLine(std::string_view physical, ProcessLine& out) {
  std::string raw(physical);
  std::replace(raw.begin(), raw.end(), '\t', ' ');
  raw = trimBlanks(raw);
  std::string text = upperCase(raw);
  if (text.empty() || text.front() == ';') return false;
  if (text.front() == '%') {
    std::size_t prefix = 0;
    for (std::string_view own : {"%DOS%", "%LINUX%"}) {
      if (text.starts_with(own)) prefix = own.size();
    }
    if (prefix == 0) return false;
    raw = trimBlanks(std::string_view(raw).substr(prefix));
    text = trimBlanks(std::string_view(text).substr(prefix));
    if (text.empty()) return false;
  }
  out.text = std::move(text);
  out.raw = std::move(raw);
  return true;
}

// The value of a keyword: the second word, blanks the only separator.
std::string valueOf(std::string_view line) {
  return extractWord(2, line, " ");
}

bool isAbsolute(std::string_view path) {
  return (!path.empty() && isPathSeparator(path.front())) || (path.size() >= 2 && path[1] == ':');
}

// The program of a block: a bare name is searched in PATH only (never in
// the current directory, which cron and systemd set to "/"); a relative
// path is taken against the home, as the configuration's paths are. The
// result is absolute, since it is put into a shell command.
std::string findProcessProgram(const ProcessListSource& source, const std::string& value) {
  std::string wanted = value;
  if (!justPathName(value).empty() && !isAbsolute(value)) wanted = source.homeDirectory + value;
  std::string found = source.platform.findProgram(wanted);
  if (!found.empty() && found.front() != '/') found = source.platform.absolutePath(found);
  return found;
}

void closeBlock(const ProcessListSource& source, ProcessRule& rule, ProcessList& list) {
  const std::string written = rule.program;
  rule.program = findProcessProgram(source, written);
  if (rule.program.empty()) fatalError("Process to run not found: " + hostText(written));
  if (rule.fileMask.empty()) fatalError("Wildcard not defined for process " + rule.name);
  if (rule.options.empty()) rule.options = "%s";
  list.rules.push_back(std::move(rule));
}

}  // namespace

void loadProcessList(const std::string& fileName, bool dizInfo, const ProcessListSource& source,
                     ProcessList& list) {
  if (!dizInfo) return;
  Platform& platform = source.platform;
  source.console.writePlain("Process list '" + shownPath(platform, fileName) + "'...\r\n");
  // Only a regular file: a FIFO or a device named here would hang the read.
  std::unique_ptr<File> file = platform.open(fileName, OpenMode::kReadRegular);
  if (!file) fatalError("Not found: " + shownPath(platform, fileName));
  LineReaderOptions options;
  options.bufferSize = kReadBuffer;
  LineReader reader(*file, options);

  bool open = false;
  ProcessRule rule;
  std::string_view physical;
  ProcessLine line;
  while (reader.next(physical)) {
    if (!prepareProcessLine(physical, line)) continue;
    ProcessKeyword keyword = keywordOf(line.text);
    if (keyword == ProcessKeyword::kProcess) {
      if (open) fatalError("Previous block is not closed: " + rule.name);
      rule = ProcessRule{};
      rule.name = valueOf(line.text);
      if (rule.name.empty()) fatalError("Process name not defined!");
      open = true;
      continue;
    }
    // Lines outside a block are free text.
    if (!open) continue;
    switch (keyword) {
      case ProcessKeyword::kRun:
        rule.program = valueOf(line.raw);
        break;
      case ProcessKeyword::kOpt:
        rule.options = valueOf(line.raw);
        break;
      case ProcessKeyword::kFile:
        rule.fileMask = valueOf(line.text);
        break;
      case ProcessKeyword::kBreak:
        rule.stopAfter = true;
        break;
      case ProcessKeyword::kEnd:
        closeBlock(source, rule, list);
        open = false;
        break;
      case ProcessKeyword::kProcess:
      case ProcessKeyword::kOther:
        fatalError("Unknown parameter: " + extractWord(1, line.text, " ") + " at block '" +
                   rule.name + "'");
    }
  }
  if (reader.failed()) {
    fatalError("Can't read: " + shownPath(platform, fileName) + " (" + platform.lastErrorText() +
               ")");
  }
  if (open) fatalError("\"End\" expected for process block " + rule.name);
}

std::string expandProcessOptions(std::string_view options, std::string_view hostDecodedPath) {
  std::string result;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] != '%') {
      result += options[i];
      continue;
    }
    if (++i == options.size()) break;
    if (options[i] == 's' || options[i] == 'S') {
      result += shellQuote(hostDecodedPath);
    } else if (options[i] == '%') {
      result += '%';
    }
  }
  return result;
}

void runProcesses(const ProcessList& list, const ProcessRun& run, std::string_view decodedPath,
                  std::string_view encodedName) {
  if (list.rules.empty()) return;
  // Names from mail keep their case; the masks are upper case.
  const std::string name = upperCase(encodedName);
  const std::string hostDecoded = run.platform.hostPath(decodedPath);
  for (const ProcessRule& rule : list.rules) {
    if (!matchFileNameList(name, rule.fileMask)) continue;
    run.console.writeColored("\xFE Starting process " + rule.name + "\r\n", color::kLightCyan);
    run.log.line("Start process: " + rule.name, logkind::kAction);

    // The program and the file are quoted words of their own; the options
    // around the file are the operator's shell text. Standard output goes
    // to the null device.
    const std::string command =
        shellQuote(rule.program) + " >/dev/null " + expandProcessOptions(rule.options, hostDecoded);
    const bool quiet = run.console.quiet();
    if (!quiet) run.console.setColor(color::kLightGrey);
    ProgramOptions options;
    options.quiet = quiet;
    ProgramResult result = run.platform.runShell(command, options);
    if (!quiet) run.console.setColor(color::kCyan);

    if (!result.started && result.startError == kCommandTooLong) {
      run.log.line("Command too long for process " + rule.name, logkind::kError);
    } else if (!result.started) {
      run.log.line("Err: " + numberText(result.startError), logkind::kError);
    } else {
      run.log.line("E/L: " + numberText(result.exitCode & 0xFFFF),
                   result.exitCode == 0 ? logkind::kResult : logkind::kError);
    }
    run.console.writeColored("Ok\r\n", color::kLightGreen);
    if (rule.stopAfter) return;
  }
}

void freeProcessList(ProcessList& list) {
  list.rules.clear();
  list.rules.shrink_to_fit();
}

}  // namespace zumbra
