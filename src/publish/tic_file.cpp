#include "publish/tic_file.h"

#include <array>
#include <memory>
#include <optional>

#include "base/fatal_error.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "publish/published_file.h"
#include "support/crc32.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::size_t kLineMax = 255;
// A template is a page of lines: anything far larger is no template.
constexpr std::int64_t kTemplateMax = 1 << 20;
// Names a run tries before it gives up on a TIC directory.
constexpr std::uint32_t kTicNameTries = 65536;

enum class Marker { kVersion, kArea, kFile, kPath, kAddress, kCrc, kPassword, kDesc, kLdesc };

struct MarkerWord {
  Marker marker;
  std::string_view text;
};

// In the order the markers are filled.
constexpr std::array<MarkerWord, 9> kMarkers = {{
    {Marker::kVersion, "@VERSION@"},
    {Marker::kArea, "@AREA@"},
    {Marker::kFile, "@FILE@"},
    {Marker::kPath, "@PATH@"},
    {Marker::kAddress, "@ADDRESS@"},
    {Marker::kCrc, "@CRC@"},
    {Marker::kPassword, "@PASSWORD@"},
    {Marker::kDesc, "@DESC@"},
    {Marker::kLdesc, "@LDESC@"},
}};

// One piece of a template line: the template's own text, where markers
// are looked for, or a value put in, where they never are.
struct Piece {
  std::string text;
  bool own = true;
  bool longDescription = false;  ///< where the LDESC value goes
};

// Finds the first `word` in the template's own pieces, in any letter case,
// and puts `value` in its place. False when the line holds none.
bool fill(std::vector<Piece>& pieces, std::string_view word, const std::string& value,
          bool longDescription = false) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].own) continue;
    std::size_t at = upperCase(pieces[i].text).find(word);
    if (at == std::string::npos) continue;
    std::string after = pieces[i].text.substr(at + word.size());
    pieces[i].text.resize(at);
    Piece inserted{value, false, longDescription};
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, inserted);
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 2, Piece{after, true, false});
    return true;
  }
  return false;
}

std::string joined(const std::vector<Piece>& pieces, std::string_view longLine) {
  std::string line;
  for (const Piece& piece : pieces)
    line += piece.longDescription ? std::string(longLine) : piece.text;
  return cut(line, kLineMax);
}

// A description line as it goes into the TIC: control bytes blanked, the
// En written as "H", trimmed; empty when it has no text.
std::string ticDescription(std::string_view line) {
  return trimBlanks(replaceEnWithH(blankControls(line)));
}

const std::string& valueOf(Marker marker, const TicValues& v) {
  switch (marker) {
    case Marker::kVersion:
      return v.version;
    case Marker::kArea:
      return v.area;
    case Marker::kFile:
      return v.file;
    case Marker::kPath:
      return v.path;
    case Marker::kAddress:
      return v.address;
    case Marker::kCrc:
      return v.crc;
    case Marker::kPassword:
      return v.password;
    case Marker::kDesc:
    case Marker::kLdesc:
      break;
  }
  static const std::string kNone;
  return kNone;
}

// The TIC lines of one template line.
std::string ticLines(std::string_view templateLine, const TicValues& values) {
  std::string line = cut(trimBlanks(templateLine), kLineMax);
  if (line.empty() || line.front() == ';') return {};
  std::vector<Piece> pieces{Piece{line, true, false}};
  bool shortDescription = false;
  bool longDescription = false;
  for (const MarkerWord& m : kMarkers) {
    if (m.marker == Marker::kDesc) {
      shortDescription = fill(pieces, m.text, "");
    } else if (m.marker == Marker::kLdesc) {
      longDescription = fill(pieces, m.text, "", true);
    } else if (fill(pieces, m.text, valueOf(m.marker, values)) && m.marker == Marker::kPassword &&
               values.password.empty()) {
      return {};
    }
  }
  std::string out;
  if (shortDescription) {
    // The description stands after all of the line's own text.
    out = joined(pieces, "");
    if (values.shortLines.empty()) {
      out += "No description";
    } else {
      for (const std::string& d : values.shortLines) {
        std::string text = ticDescription(d);
        if (!text.empty()) out += text + " ";
      }
    }
    return out + "\r\n";
  }
  if (longDescription) {
    for (const std::string& d : values.longLines) {
      std::string text = ticDescription(d);
      if (!text.empty()) out += joined(pieces, text) + "\r\n";
    }
    return out;
  }
  out = joined(pieces, "");
  return out.empty() ? out : out + "\r\n";
}

// The whole template, or nothing when it cannot be read.
std::optional<std::string> readTemplate(Platform& platform, const std::string& path) {
  return readWholeFile(platform, path, static_cast<std::size_t>(kTemplateMax));
}

}  // namespace

std::string replaceEnWithH(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) == 0x8D) c = 'H';
  }
  return out;
}

std::string ticAreaName(const std::vector<TicAreaEntry>& map, std::string_view areaTag) {
  static constexpr std::string_view kAreaWord = "%AREA%";
  for (const auto& [pattern, name] : map) {
    if (!matchPatternList(upperCase(areaTag), pattern)) continue;
    std::string area = name;
    // Replaced from the left, in the name as written only: a tag holding
    // "%AREA%" itself is put in once.
    std::size_t from = 0;
    for (std::size_t at; (at = area.find(kAreaWord, from)) != std::string::npos;) {
      area.replace(at, kAreaWord.size(), areaTag);
      from = at + areaTag.size();
    }
    return cut(area, kLineMax);
  }
  return {};
}

bool safeTicArea(std::string_view area) {
  if (area.empty() || area.find("..") != std::string_view::npos) return false;
  for (char c : area) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string ticText(std::string_view templateText, const TicValues& values) {
  std::string out;
  std::size_t from = 0;
  while (from < templateText.size()) {
    std::size_t end = templateText.find('\n', from);
    if (end == std::string_view::npos) end = templateText.size();
    out += ticLines(templateText.substr(from, end - from), values);
    from = end + 1;
  }
  return out;
}

TicMaker::TicMaker(Platform& platform, Console& console, LogWriter& log, const Settings& settings,
                   std::string banner)
    : platform_(platform),
      console_(console),
      log_(log),
      settings_(settings),
      banner_(std::move(banner)) {}

void TicMaker::checkTemplate(bool hatch) {
  const std::string& path = hatch ? settings_.hatchTemplate : settings_.ticTemplate;
  if (!readTemplate(platform_, path)) fatalError("TIC or HATCH template not found!");
}

TicResult TicMaker::refuse(const std::string& reason) {
  console_.writeColored("Error!\r\n", color::kLightRed);
  log_.line(reason, logkind::kError);
  return TicResult::kRefused;
}

TicResult TicMaker::fail(const std::string& reason) {
  console_.writeColored("Error!\r\n", color::kLightRed);
  log_.line(reason, logkind::kError);
  return TicResult::kFailed;
}

// True when a TIC of exactly `text` waits in `directory`.
bool TicMaker::sameTicWaiting(const std::string& directory, const std::string& text) {
  for (const DirEntry& entry : platform_.findFiles(directory + "*.TIC", attr::kArchive)) {
    if (entry.size != text.size()) continue;
    std::optional<std::string> there = readTemplate(platform_, directory + entry.name);
    if (there && *there == text) return true;
  }
  return false;
}

TicResult TicMaker::makeTic(const TicRequest& request) {
  console_.writeColored("Making TIC for '" + blankControls(request.area) + "'...", color::kCyan);
  if (!safeTicArea(request.area)) {
    return refuse("Bad TIC area: '" + blankControls(request.area) + "' for " + request.fileName);
  }
  if (settings_.ticAddress.empty()) return refuse("No TIC address for: " + request.fileName);

  const std::string& templatePath = request.hatch ? settings_.hatchTemplate : settings_.ticTemplate;
  std::optional<std::string> templateText = readTemplate(platform_, templatePath);
  if (!templateText) {
    return fail("Can't read: " + shownPath(platform_, templatePath) + " (" +
                failureReason(platform_, templatePath) + ")");
  }

  const std::string filePath = request.fileDir + request.fileName;
  FileCrc crc = fileCrc32(platform_, filePath);
  TicValues values;
  values.version = banner_;
  values.area = request.area;
  values.file = request.fileName;
  values.path = platform_.hostPath(request.fileDir);
  values.address = settings_.ticAddress;
  values.crc = formatText("%08x", {crc.ok ? crc.crc : 0u});
  values.password = settings_.ticPassword;
  values.shortLines = request.shortLines;
  values.longLines = request.longLines;
  const std::string text = ticText(*templateText, values);

  const std::string outDir = settings_.ticOutPath.empty() ? request.fileDir : settings_.ticOutPath;
  if (request.resuming && sameTicWaiting(outDir, text)) {
    console_.writeColored("Ok\r\n", color::kLightGreen);
    return TicResult::kWaiting;
  }
  if (!request.hatch && !settings_.ticOutPath.empty() &&
      !sameDirectory(platform_, outDir, request.fileDir)) {
    // The copy is in place before its TIC, and never overwrites a file
    // of the name that waits there already.
    const std::string copyPath = outDir + request.fileName;
    if (!copyFileNoReplace(platform_, filePath, copyPath)) {
      if (!platform_.exists(copyPath)) {
        return fail("Can't copy: " + shownPath(platform_, copyPath) + " (" +
                    failureReason(platform_, copyPath) + ")");
      }
      FileCrc waiting = fileCrc32(platform_, copyPath);
      bool ours = request.resuming && crc.ok && waiting.ok && waiting.size == crc.size &&
                  waiting.crc == crc.crc;
      if (!ours) return refuse("File waits in TIC directory: " + shownPath(platform_, copyPath));
    }
  }
  Published tic = publishNumbered(
      platform_, outDir, text, [](std::uint32_t n) { return formatText("%08x.TIC", {n}); },
      counter_, kTicNameTries);
  if (!tic.ok) return fail("Can't write: " + tic.failure);
  console_.writeColored("Ok\r\n", color::kLightGreen);
  log_.line((request.hatch ? "HATCH => " : "TIC => ") + request.area, logkind::kAction);
  return TicResult::kMade;
}

}  // namespace zumbra
