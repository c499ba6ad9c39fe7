#include "app/command_line.h"

#include <iterator>

#include "base/fatal_error.h"
#include "base/text.h"
#include "config/directories.h"
#include "output/console.h"
#include "platform/platform.h"

namespace zumbra {

namespace {

// Paths are kept whole: a cut path would name another file.
constexpr std::size_t kMaxPathArgument = 255;
constexpr std::size_t kMaxOptionValue = 255;
constexpr std::size_t kOptionBLength = 12;

// True when the option word `word` stands right after the first character
// of the upper-cased argument, whatever follows it.
bool hasWord(const std::string& upper, std::string_view word) {
  return upper.size() > word.size() && std::string_view(upper).substr(1, word.size()) == word;
}

bool hasLetter(const std::string& upper, char letter) {
  return upper.size() >= 2 && upper[1] == letter;
}

// The value of a one-letter option as typed: the characters from the
// third on.
std::string optionValue(const std::string& argument) {
  return trimBlanks(std::string_view(argument).substr(2));
}

// A path of the command line, kept as typed; one that a setting cannot
// hold whole stops the run.
std::string pathArgument(std::string path) {
  if (path.size() > kMaxPathArgument) fatalError("Path too long: " + hostText(path));
  return path;
}

// A mask of -A or -F in the system's code page, upper-cased for matching
// in any letter case.
std::string maskValue(const std::string& typed, Platform& platform) {
  return upperCase(platform.systemText(cut(typed, kMaxOptionValue)));
}

// "$E+" / "$E-" and their kind: 1 for "+", 2 for "-".
bool readSwitch(const std::string& upper, char letter, std::uint8_t& target) {
  const char plus[] = {'$', letter, '+', '\0'};
  const char minus[] = {'$', letter, '-', '\0'};
  if (hasWord(upper, plus)) {
    target = 1;
    return true;
  }
  if (hasWord(upper, minus)) {
    target = 2;
    return true;
  }
  return false;
}

// An argument that begins with "/" and holds a second "/" is an absolute
// path of an index file, not an option.
bool isAbsoluteIndexPath(std::string_view argument) {
  return argument.size() > 1 && argument[0] == '/' &&
         argument.find('/', 1) != std::string_view::npos;
}

void readOption(const std::string& argument, RunOptions& options, Console& console,
                Platform& platform) {
  std::string upper = upperCase(argument);
  if (hasWord(upper, "DEBUG") || hasWord(upper, "DRVNFO")) return;
  if (hasWord(upper, "NOCOLOR")) {
    options.noColor = true;
    console.setNoColor(true);
  } else if (hasWord(upper, "QUIET")) {
    options.quiet = true;
    console.setQuiet(true);
  } else if (hasWord(upper, "NOCHECK")) {
    options.noDirCheck = true;
  } else if (hasWord(upper, "SORT")) {
    options.sortByArea = true;
  } else if (hasWord(upper, "RUN")) {
    options.runRequested = true;
  } else if (hasLetter(upper, 'F')) {
    options.fileWildcard = maskValue(optionValue(argument), platform);
  } else if (hasLetter(upper, 'A')) {
    options.onlyAreaTyped = cut(optionValue(argument), kMaxOptionValue);
    options.onlyArea = maskValue(optionValue(argument), platform);
  } else if (hasLetter(upper, 'B')) {
    options.optionB = trimBlanks(std::string_view(upper).substr(2, kOptionBLength));
  } else if (hasLetter(upper, 'L')) {
    options.indexListFile = pathArgument(optionValue(argument));
  } else if (hasLetter(upper, 'C')) {
    options.noDupeCheck = true;
  } else if (hasLetter(upper, 'D')) {
    // The configuration is not read yet: CREATEDIRS is still off here.
    std::string path = pathArgument(addSeparator(optionValue(argument)));
    checkPath(path, platform, console, false, options.noDirCheck);
    options.destinationOverride = path.empty() ? ".\\" : path;
  } else if (readSwitch(upper, 'E', options.eraseSwitch) ||
             readSwitch(upper, 'F', options.filesBbsSwitch) ||
             readSwitch(upper, 'U', options.descriptIonSwitch) ||
             readSwitch(upper, 'D', options.descriptorSwitch) ||
             readSwitch(upper, 'I', options.indexCopySwitch)) {
    return;
  } else if (hasLetter(upper, '?') || hasLetter(upper, 'H')) {
    options.runRequested = false;
  } else {
    fatalError("Unknown parameter: " + upper);
  }
}

void writeBanner(Console& console) {
  console.setColor(color::kLightGreen);
  console.writePlain(bannerLine() + "\r\n");
}

struct HelpRow {
  std::string_view name;
  std::string_view description;
};

constexpr HelpRow kHelpFirstBlock[] = {
    {" IndexName      ", "Name of info file to decode"},
    {" -C             ", "Don't check & update dupebase"},
    {" -A<Area>       ", "Decode only files from this <area>"},
    {" -F<WildCard>   ", "Decode only <wildcard> matched files"},
    {" -L<FileName>   ", "<FileName> is a list of indexes to decode"},
    {" -D<Path>       ", "<Path> - path to new destination directory"},
};

constexpr HelpRow kHelpSecondBlock[] = {
    {" -Quiet     ", "Be quiet"},
    {" -NoColor   ", "B/W mode"},
    {" -NoCheck   ", "Don't check directories on start"},
    {" -Sort      ", "Sort files by areatag before decoding"},
    {" -?, -H     ", "This help"},
};

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kShellNote =
    "\r\n Quote masks and the $ options for the shell: '*.J01' '-$E+'";

void writeRow(Console& console, std::uint8_t color, std::string_view text, bool lineEnd) {
  console.setColor(color);
  console.writeDirect(text);
  if (lineEnd) console.writeDirect(kLineEnd);
}

void writeRows(Console& console, const HelpRow* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    writeRow(console, color::kLightCyan, rows[i].name, false);
    writeRow(console, color::kCyan, rows[i].description, true);
  }
}

}  // namespace

int exitCodeFor(CommandLineAction action) {
  return action == CommandLineAction::kHelpShown ? 255 : 0;
}

std::string bannerLine() {
  return "* " + std::string(kProductBanner) + " Decoder part.";
}

void writeHelpScreen(Console& console) {
  writeRow(console, color::kCyan, "\n\rSyntax: ", false);
  writeRow(console, color::kYellow, "ZUMBRA.EXE /RUN [<IndexName>] [<Options>]\r\n", true);
  writeRow(console, color::kCyan, " where:\r\n", true);
  writeRows(console, kHelpFirstBlock, std::size(kHelpFirstBlock));
  writeRow(console, color::kCyan, "\r\n options:\r\n", true);
  writeRows(console, kHelpSecondBlock, std::size(kHelpSecondBlock));
  // On Linux the shell sees the arguments first: masks and the "$" options
  // must reach the program unexpanded.
  writeRow(console, color::kCyan, kShellNote, true);
  writeRow(console, color::kLightRed, "\r\nSee the dox for more information...", false);
  writeRow(console, color::kLightGrey, "", true);
}

CommandLineAction parseCommandLine(const std::vector<std::string>& arguments, RunOptions& options,
                                   Console& console, Platform& platform) {
  // --help and --version stand for themselves wherever they are; the other
  // arguments are then not looked at.
  bool helpAsked = false;
  bool versionAsked = false;
  for (const std::string& argument : arguments) {
    if (argument == "--help") helpAsked = true;
    if (argument == "--version") versionAsked = true;
  }
  if (helpAsked) {
    writeBanner(console);
    writeHelpScreen(console);
    return CommandLineAction::kHelpAsked;
  }
  if (versionAsked) {
    console.setColor(color::kLightGreen);
    console.writeDirect("zumbra " + std::string(kProgramVersion) + "\r\n");
    console.writeDirect(bannerLine() + "\r\n");
    return CommandLineAction::kVersionShown;
  }

  for (const std::string& argument : arguments) {
    // An empty argument names nothing.
    if (argument.empty()) continue;
    if ((argument[0] != '-' && argument[0] != '/') || isAbsoluteIndexPath(argument)) {
      options.indexArguments.push_back(pathArgument(argument));
      continue;
    }
    readOption(argument, options, console, platform);
  }

  if (!options.quiet) writeBanner(console);
  if (!options.runRequested) {
    writeHelpScreen(console);
    return CommandLineAction::kHelpShown;
  }
  return CommandLineAction::kRun;
}

}  // namespace zumbra
