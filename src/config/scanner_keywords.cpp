/*
 * Takes one configuration line per call, picks out its value and puts it into ctx.settings. File
 * and directory names are read from line.raw, which keeps them as written, while words compared
 * with capital literals come from line.text. An unknown mode word stops the run through
 * fatalError, except in readFakeUueMode; a number that is malformed or out of range is ignored and
 * the field stays as it was. Lines that fill a set add up over repeated keywords. Order matters
 * between readExcludeArea and readScanArea, which share one set and a flag telling whose it is.
 */
#include "config/scanner_keywords.h"

#include "base/fatal_error.h"
#include "base/text.h"
#include "config/config_reader.h"
#include "config/keywords.h"
#include "config/settings.h"

namespace zumbra {

namespace {

// A whole number from the word value inside [low, high]; false otherwise.
bool numberInRange(std::string_view line, long long low, long long high, long long& value) {
  long long n = 0;
  // The range is tested in long long, before a caller narrows the number: 258 cast to eight bits
  // first would become 2 and pass as a valid depth. On failure value is left untouched.
  if (!parseNumber(wordValue(line), n) || n < low || n > high) return false;
  value = n;
  return true;
}

}  // namespace

void readPacketPath(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = trimBlanks(wordValue(line.raw));
  // A value starting with "@" goes to addSetValue whole, without a separator or the join to the
  // configuration's home that a plain directory gets below. An empty value adds nothing.
  if (!value.empty() && value.front() == '@') {
    addSetValue(value, ctx.settings.packetPaths, ctx);
  } else if (!value.empty()) {
    ctx.settings.packetPaths.insert(configPath(addSeparator(value), ctx));
  }
}

void readFlagsPath(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.flagsPath = readDirectory(wordValue(line.raw), ctx);
}

void readReadyList(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.readyList = configPath(wordValue(line.raw), ctx);
}

void readSectionExist(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  std::uint8_t& field = ctx.settings.sectionExist;
  if (value == "OVERWRITE")
    field = kSectionOverwrite;
  else if (value == "APPEND")
    field = kSectionAppend;
  else if (value == "RENAME")
    field = kSectionRename;
  else if (value == "SKIP")
    field = kSectionSkip;
  else
    fatalError("Incorrect parameter: " + value);
}

void readBadScanMode(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  if (value == "MODE1")
    ctx.settings.badScanMode = kBadScanMode1;
  else if (value == "MODE2")
    ctx.settings.badScanMode = kBadScanMode2;
  else
    fatalError("Incorrect mode: " + value);
}

void readEnableRepack(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.enableRepack = yesValue(line.text);
}

void readIgnoreNetmail(const ConfigLine& line, ConfigContext& ctx) {
  addAddressList(line, ctx.settings.ignoreNetmail, true, ctx);
}

void readCreateBackup(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.createBackup = notNoValue(line.text);
}

void readIgnorePacket(const ConfigLine& line, ConfigContext& ctx) {
  addAddressList(line, ctx.settings.ignorePackets, true, ctx);
}

void readTwitCheckMode(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  // NORM is a second spelling of NO; both store kTwitCheckNo.
  if (value == "NO" || value == "NORM")
    ctx.settings.twitCheckMode = kTwitCheckNo;
  else if (value == "FULL")
    ctx.settings.twitCheckMode = kTwitCheckFull;
  else
    fatalError("Incorrect mode: " + value);
}

void readTwitAddress(const ConfigLine& line, ConfigContext& ctx) {
  addAddressList(line, ctx.settings.twitAddresses, true, ctx);
}

void readTwitSubject(const ConfigLine& line, ConfigContext& ctx) {
  // The number follows the keyword's length: TWITSUBJ has 8 letters, and 10 is two more. A keyword
  // of another length needs another number, as 13 for the 11 letters of FAKEUUEAREA.
  addSetValue(restSetText(line.raw, 10), ctx.settings.twitSubjects, ctx);
}

void readTwitName(const ConfigLine& line, ConfigContext& ctx) {
  addSetValue(restSetText(line.raw, 10), ctx.settings.twitNames, ctx);
}

void readTwitList(const ConfigLine& line, ConfigContext& ctx) {
  const std::string name = configPath(restValue(line.raw, 10, std::string::npos), ctx);
  // The listed names join the set that readTwitName fills, so both keywords can be used together.
  includeList(name, ctx.settings.twitNames, ctx.platform, ctx.console);
}

void readDisableRepack(const ConfigLine& line, ConfigContext& ctx) {
  addAddressList(line, ctx.settings.noRepackAddresses, false, ctx);
}

void readRepackNetmail(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.repackNetmail = yesValue(line.text);
}

void readCheckUuCode(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.checkUuCode = yesValue(line.text);
}

void readCheckDepth(const ConfigLine& line, ConfigContext& ctx) {
  long long n = 0;
  // The upper limit of 250 fits the eight-bit field, so the cast loses nothing. With 251 the depth
  // stays at its default of 10 or at what an earlier line set.
  if (numberInRange(line.text, 2, 250, n)) ctx.settings.checkDepth = static_cast<std::uint8_t>(n);
}

void readKeepSeenBy(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.keepSeenBy = notNoValue(line.text);
}

void readKeepKludges(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.keepKludges = notNoValue(line.text);
}

void readPacketExtensions(const ConfigLine& line, ConfigContext& ctx) {
  // Every position is tried: a missing word in the middle does not end it.
  for (std::size_t i = 2; i <= 34; ++i) {
    // Word 1 is the keyword itself, so values start at 2: in "PKT_EXTENSIONS=PKT,P2K" word 2 is
    // PKT and word 3 is P2K. Words past position 34 are not read.
    const std::string word = extractWord(i, line.text, " ,=");
    if (!word.empty()) ctx.settings.packetExtensions.insert(cut(word, 3));
  }
}

void readFakeUueMode(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  // Any other word, NO included, is passed over without an error and leaves the mode as it was.
  if (value == "YES")
    ctx.settings.fakeUueMode = kFakeUueYes;
  else if (value == "SINGLE")
    ctx.settings.fakeUueMode = kFakeUueSingle;
}

void readFakeUueArea(const ConfigLine& line, ConfigContext& ctx) {
  addSetValue(restSetText(line.raw, 13), ctx.settings.fakeUueAreas, ctx);
}

void readFakeTag(const ConfigLine& line, ConfigContext& ctx) {
  // Only the blank delimits here, so an "=" belongs to the tag.
  std::string tag = cut(extractWord(2, line.text, " "), 40);
  // Used when the line has no second word. Trailing dots are dropped afterwards, so "TAG.." is
  // stored as "TAG".
  if (tag.empty()) tag = "VORLANX";
  while (!tag.empty() && tag.back() == '.') tag.pop_back();
  ctx.settings.fakeTag = tag;
}

void readChangeAddress(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.changeAddress = cut(restValue(line.text, 15), 25);
}

void readExcludeArea(const ConfigLine& line, ConfigContext& ctx) {
  // Catches a ScanArea line that came earlier. Further ExcludeArea lines pass, since they leave
  // the flag false.
  if (ctx.settings.areaFilterIsScanList) {
    fatalError("You can't use ExcludeArea and ScanArea at the same time");
  }
  addSetValue(restSetText(line.raw, 12), ctx.settings.areaFilter, ctx);
}

void readScanArea(const ConfigLine& line, ConfigContext& ctx) {
  // Catches the opposite order: a filled set without the flag can only come from ExcludeArea. An
  // ExcludeArea line that added nothing does not count.
  if (!ctx.settings.areaFilterIsScanList && !ctx.settings.areaFilter.empty()) {
    fatalError("You can't use ScanArea and ExcludeArea at the same time");
  }
  addSetValue(restSetText(line.raw, 10), ctx.settings.areaFilter, ctx);
  // Must be set once names are stored; otherwise a second ScanArea line would take the first one's
  // names for excluded areas and stop the run.
  ctx.settings.areaFilterIsScanList = true;
}

void readSkipFile(const ConfigLine& line, ConfigContext& ctx) {
  addSetValue(restSetText(line.raw, 9), ctx.settings.skipFiles, ctx);
}

void readDaysToKeep(const ConfigLine& line, ConfigContext& ctx) {
  long long n = 0;
  // Days go up to 360, beyond the 255 of an eight-bit field, hence the sixteen-bit cast.
  if (numberInRange(line.text, 1, 360, n)) ctx.settings.daysToKeep = static_cast<std::uint16_t>(n);
}

void readDeleteAfterScan(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.deleteAfterScan = yesValue(line.text);
}

}  // namespace zumbra
