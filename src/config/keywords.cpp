/*
 * Turns a prepared configuration line into changes of the Settings held in the context.
 * findKeyword picks the table entry, and its handler takes option words from the upper-cased text
 * and path names from the raw line, either by word number or by fixed column. configPath joins
 * relative paths to the base directory, and checkPath then tests directories, creates them or
 * stops the run. All handlers share one ConfigContext, so the order of lines matters: a directory
 * check uses createDirs as it stands at that moment. ctx.keyword must already name the current
 * line, because error messages quote it.
 */
#include "config/keywords.h"

#include "base/fatal_error.h"
#include "base/text.h"
#include "config/area_rule.h"
#include "config/config_reader.h"
#include "config/directories.h"
#include "config/scanner_keywords.h"
#include "config/settings.h"
#include "platform/platform.h"

namespace zumbra {

// --- Value readers -----------------------------------------------------

std::string wordValue(std::string_view line) {
  // Word 1 is the keyword, so "LOGGING=FULL" and "LOGGING FULL" both give "FULL".
  return extractWord(2, line, " =");
}

// The limit counts columns before trimming, so leading blanks use up part of `max`. A line that
// ends before `column` gives an empty value; this test also keeps substr within its range.
std::string restValue(std::string_view line, std::size_t column, std::size_t max) {
  if (column == 0 || column > line.size()) return {};
  return trimBlanks(line.substr(column - 1, max));
}

// The first read has no limit, since only the trimmed value shows whether it begins with "@".
// Anything else is read again with the default limit of 128.
std::string restSetText(std::string_view line, std::size_t column) {
  std::string whole = restValue(line, column, std::string::npos);
  if (!whole.empty() && whole.front() == '@') return whole;
  return restValue(line, column);
}

// Compares with upper case, so callers pass the upper-cased text. A missing value counts as not
// YES.
bool yesValue(std::string_view line) {
  return wordValue(line) == "YES";
}

// The opposite default to yesValue: a missing or unknown value counts as true.
bool notNoValue(std::string_view line) {
  return wordValue(line) != "NO";
}

// A value of exactly 255 characters passes and one of 256 stops the run.
void checkPathLength(const std::string& value, const ConfigContext& ctx) {
  if (value.size() > kMaxPathLength) fatalError("Path too long in keyword " + ctx.keyword + "!");
}

namespace {

// A ":" in second place marks a drive, so "C:dir" counts as absolute even without a separator
// after it.
bool isAbsolute(std::string_view path) {
  return (!path.empty() && isPathSeparator(path.front())) || (path.size() >= 2 && path[1] == ':');
}

}  // namespace

// The value's own length is checked first, so an absolute or empty value is covered too, although
// it returns before the joined length is looked at.
std::string configPath(const std::string& value, const ConfigContext& ctx) {
  checkPathLength(value, ctx);
  if (value.empty() || ctx.baseDirectory.empty() || isAbsolute(value)) return value;
  // Plain joining relies on baseDirectory ending in "/": "/etc/zumbra/" and "in/" give
  // "/etc/zumbra/in/". With that base of 12 characters, a relative value of 250 passes the first
  // check but stops the run here, at 262.
  std::string joined = ctx.baseDirectory + value;
  // A cut path would name another file or directory than the one written.
  if (joined.size() > kMaxPathLength) fatalError("Path too long: " + hostText(joined));
  return joined;
}

// The length is checked before the bare-name return, so a long bare name is refused as well.
std::string programPath(const std::string& value, const ConfigContext& ctx) {
  checkPathLength(value, ctx);
  if (justPathName(value).empty()) return value;
  return configPath(value, ctx);
}

// The separator is added before the length check, so it counts towards the 255 characters.
// checkPath sees the joined path, the same one that is stored. Only a CREATEDIRS line read earlier
// lets a missing directory be created here.
std::string readDirectory(const std::string& value, ConfigContext& ctx) {
  std::string path = configPath(addSeparator(value), ctx);
  checkPath(path, ctx.platform, ctx.console, ctx.settings.createDirs, ctx.noDirCheck);
  return path;
}

// The "@" is recognised in first place only, so callers pass a trimmed value. They also pass it as
// written, because upper-casing would change the name of the list file.
void addSetValue(const std::string& value, StringSet& set, ConfigContext& ctx) {
  if (value.empty()) return;
  if (value.front() == '@') {
    // Blanks between "@" and the name are dropped, so "@ areas.lst" and "@areas.lst" name the same
    // file.
    const std::string name = configPath(trimBlanks(std::string_view(value).substr(1)), ctx);
    includeList(name, set, ctx.platform, ctx.console);
    return;
  }
  // Upper-casing happens here, after the list file case, and gives direct entries the same form as
  // the lines includeList adds.
  set.insert(upperCase(value));
}

// Looks at the characters, not at their arrangement: "1:2/3.*" passes, while any letter stops the
// run.
void validateAddress(const std::string& value, const std::string& keyword) {
  if (value.empty()) fatalError("Address can't be empty! ('" + keyword + "')");
  for (char c : value) {
    const bool allowed =
        (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.' || c == '!' || c == '*';
    if (!allowed) {
      // fatalError does not return, so the concatenation runs once.
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
      fatalError("Invalid characters in address definition: " + value + "! ('" + keyword + "')");
    }
  }
}

// The list file name comes from the raw line to keep its spelling, the addresses from the
// upper-cased text. When "@" is not allowed, such a value reaches validateAddress and stops the
// run, since "@" is not among its characters.
void addAddressList(const ConfigLine& line, StringSet& set, bool allowListFile,
                    ConfigContext& ctx) {
  const std::string value = trimBlanks(wordValue(line.raw));
  if (allowListFile && !value.empty() && value.front() == '@') {
    addSetValue(value, set, ctx);
    return;
  }
  // Words 2 to 34 make at most 33 addresses; later words are not read. A line without addresses
  // adds nothing and is no error.
  for (std::size_t i = 2; i <= 34; ++i) {
    const std::string address = extractWord(i, line.text, " =");
    if (address.empty()) break;
    validateAddress(address, ctx.keyword);
    set.insert(address);
  }
}

namespace {

// A file-name word value as written, kept whole or refused.
std::string pathWord(const ConfigLine& line, ConfigContext& ctx) {
  return configPath(wordValue(line.raw), ctx);
}

// The line as written, for the messages that quote it.
std::string quoted(const ConfigLine& line) {
  return hostText(line.raw);
}

// A bare LOGFILE name stays bare: the log writer puts it in the home's log
// directory (/var/log/zumbra for an installed program). A name with a
// directory is a path of the configuration.
void logFileValue(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.logFile = programPath(wordValue(line.raw), ctx);
}

// Every value but NORM and FULL turns logging off, a missing one included; no value stops the run,
// unlike in readDupeCheck.
void readLogging(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  if (value == "NORM")
    ctx.settings.logLevel = kLogNormal;
  else if (value == "FULL")
    ctx.settings.logLevel = kLogFull;
  else
    ctx.settings.logLevel = kLogOff;
}

// There is no default: a missing value ends in the last branch and stops the run.
void readDupeCheck(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  if (value == "NO")
    ctx.settings.dupeCheckMode = kDupeNo;
  else if (value == "IGNORE")
    ctx.settings.dupeCheckMode = kDupeIgnore;
  else if (value == "MOVE")
    ctx.settings.dupeCheckMode = kDupeMove;
  else
    fatalError("Incorrect parameter: " + value);
}

// As with DUPECHECK, a missing or unknown word stops the run instead of leaving the earlier
// setting.
void readResultExist(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  if (value == "OVERWRITE")
    ctx.settings.resultExist = kExistOverwrite;
  else if (value == "RENAME")
    ctx.settings.resultExist = kExistRename;
  else if (value == "SKIP")
    ctx.settings.resultExist = kExistSkip;
  else
    fatalError("Incorrect parameter: " + value);
}

// Commas part words here too: "TICMODE HATCH,1:2/3,out" gives the mode HATCH, the address 1:2/3
// and the directory "out". The first two are required, the directory is optional.
void readTicMode(const ConfigLine& line, ConfigContext& ctx) {
  const std::string mode = extractWord(2, line.text, " ,=");
  if (mode.empty()) fatalError("'TicMode' keyword needs more parameters!");
  std::uint8_t code = kTicNo;
  if (mode == "FAKE")
    code = kTicFake;
  else if (mode == "HATCH")
    code = kTicHatch;
  else if (mode == "NO")
    code = kTicNo;
  else
    fatalError("Incorrect parameter: " + mode);
  // The address is checked for every mode, NO included.
  const std::string address = extractWord(3, line.text, " ,=");
  validateAddress(address, ctx.keyword);
  ctx.settings.ticMode = code;
  ctx.settings.ticAddress = cut(address, 255);
  // Taken from the raw line to keep the letter case. Without a fourth word the output path set
  // earlier stays.
  const std::string outPath = extractWord(4, line.raw, " ,=");
  if (!outPath.empty()) ctx.settings.ticOutPath = readDirectory(outPath, ctx);
}

// Each pattern becomes its own pair with the file area: "TICAREANAME FILES,A,B" appends (A, FILES)
// and (B, FILES). Words 3 to 33 allow 31 patterns a line, and further lines add to the map instead
// of replacing it.
void readTicAreaName(const ConfigLine& line, ConfigContext& ctx) {
  const std::string fileArea = extractWord(2, line.text, " ,=");
  if (fileArea.empty()) fatalError("'TicAreaName' keyword needs more parameters!");
  // The patterns are counted with blank and "," alone, so a name joined to
  // the keyword by "=" shifts them by one.
  for (std::size_t i = 3; i <= 33; ++i) {
    const std::string pattern = extractWord(i, line.text, " ,");
    if (pattern.empty()) break;
    ctx.settings.ticAreaMap.emplace_back(pattern, fileArea);
  }
}

// The words after the kind are the report address and the report directory. For NO they are not
// read, so no directory is checked or created and the earlier values stay.
void readPostStat(const ConfigLine& line, ConfigContext& ctx) {
  const std::string kind = extractWord(2, line.text, " =");
  std::uint8_t code = kPostNo;
  if (kind == "FILE")
    code = kPostFile;
  else if (kind == "MSG")
    code = kPostMsg;
  else if (kind == "NO")
    code = kPostNo;
  else
    fatalError("Unknown parameter in keyword: " + line.text);
  ctx.settings.postStat = code;
  if (code == kPostNo) return;
  ctx.settings.reportAddress = cut(extractWord(3, line.text, " ="), 255);
  ctx.settings.reportPath = readDirectory(extractWord(4, line.raw, " ="), ctx);
}

// The rest starts at column 15, right after the 14 letters of the keyword, and is searched for
// parts of words. NORM has to be tested before NO, because "NORM" contains "NO" and would
// otherwise switch the descriptor off.
void readDescriptorMode(const ConfigLine& line, ConfigContext& ctx) {
  const std::string rest = restValue(line.text, 15);
  std::uint8_t mode = 0;
  if (rest.find("NORM") != std::string::npos || rest.find("YES") != std::string::npos)
    mode = kDescriptorNormal;
  else if (rest.find("COPY") != std::string::npos)
    mode = kDescriptorCopy;
  else if (rest.find("MOVE") != std::string::npos)
    mode = kDescriptorMove;
  else if (rest.find("NO") != std::string::npos)
    mode = kDescriptorNone;
  else
    fatalError("Unknown parameter in keyword: " + rest);
  if (mode == kDescriptorCopy || mode == kDescriptorMove) {
    // Words are counted in the rest, not in the line: "COPY FILES.BBS" has the mode as word 1 and
    // the name as word 2. The name is in upper case, and one over 12 characters stops the run
    // instead of being cut.
    const std::string name = trimBlanks(extractWord(2, rest, " ="));
    if (name.size() > 12) fatalError("Filename too long: " + name);
    ctx.settings.descriptorFile = name;
  }
  ctx.settings.descriptorMode = mode;
}

// The names are searched in the whole line in a fixed order, and the first one found decides. A
// new DescFields is filled each time, so a later line replaces the choice of an earlier one.
void readUseFields(const ConfigLine& line, ConfigContext& ctx) {
  DescFields fields;
  if (line.text.find("SUBJ") != std::string::npos)
    fields.subject = true;
  else if (line.text.find("FROM") != std::string::npos)
    fields.from = true;
  else if (line.text.find("TO") != std::string::npos)
    fields.to = true;
  else if (line.text.find("AREA") != std::string::npos)
    fields.area = true;
  else if (line.text.find("INFO") != std::string::npos)
    fields.info = true;
  else
    fatalError("Unknown field in command: " + line.text);
  ctx.settings.fieldsChosen = true;
  ctx.settings.descFields = fields;
}

// YES and INDEX need a directory as word 3; NO needs none and leaves descriptionPath as it was.
void readCopyDescription(const ConfigLine& line, ConfigContext& ctx) {
  const std::string value = wordValue(line.text);
  std::uint8_t code = kCopyDescNo;
  if (value == "NO")
    code = kCopyDescNo;
  else if (value == "YES")
    code = kCopyDescYes;
  else if (value == "INDEX")
    code = kCopyDescIndex;
  else
    fatalError("Incorrect parameter: " + value);
  ctx.settings.copyDescription = code;
  if (code != kCopyDescNo) {
    // Without its directory the descriptions would go to the current one.
    const std::string directory = extractWord(3, line.raw, " =");
    if (directory.empty()) fatalError("Parameter need: " + quoted(line));
    ctx.settings.descriptionPath = readDirectory(directory, ctx);
  }
}

void readAutoCreateResult(const ConfigLine& line, ConfigContext& ctx) {
  // The switch is set even for an empty value. The prefix keeps the
  // spelling written; only the directory names made from area tags are
  // upper case.
  const std::string value = restValue(line.raw, 18, std::string::npos);
  // The same steps as in readDirectory, but on the whole rest of the line, so the directory name
  // may contain blanks. The rest is read without a limit, so that configPath refuses a long name
  // instead of getting a cut one.
  const std::string path = configPath(addSeparator(value), ctx);
  checkPath(path, ctx.platform, ctx.console, ctx.settings.createDirs, ctx.noDirCheck);
  ctx.settings.autoCreatePath = path;
  ctx.settings.autoCreateResult = true;
}

// The included file is read to its end with the same context before this handler returns. Lines
// after the INCLUDE therefore override single values set inside it, while sets and maps keep
// growing.
void readInclude(const ConfigLine& line, ConfigContext& ctx) {
  const std::string name = configPath(restValue(line.raw, 8, std::string::npos), ctx);
  if (name.empty() || !ctx.platform.exists(name)) {
    fatalError("Config include file not found: \"" + shownPath(ctx.platform, name) + "\"");
  }
  readConfiguration(name, ctx);
}

// Decoder parameter templates keep the letter case written in the file,
// since the decoders read their options case-sensitively; the "%M " test
// ignores case.
void readDecoderParams(const ConfigLine& line, std::size_t column, std::string& field,
                       ConfigContext& ctx) {
  // restValue keeps 128 columns by default. Text and raw line share their columns, so the flag
  // below is judged on the same part that is stored.
  field = cut(restValue(line.raw, column), 255);
  ctx.settings.decoderTakesList = restValue(line.text, column).find("%M ") != std::string::npos;
}

// Gives a keyword an entry without any effect, so that findKeyword still knows it and does not
// return nullptr.
void ignoreLine(const ConfigLine&, ConfigContext&) {}

// Entry makers for the common value forms.
template <std::string Settings::*Field>
void directoryValue(const ConfigLine& line, ConfigContext& ctx) {
  // The field is a template argument because KeywordHandler is a plain function pointer and can
  // carry no data; each field thus gets a function of its own.
  ctx.settings.*Field = readDirectory(wordValue(line.raw), ctx);
}

// For files: the path is length-checked and joined to the base directory, but the file need not
// exist yet.
template <std::string Settings::*Field>
void pathWordValue(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.*Field = pathWord(line, ctx);
}

// A program: a bare name is searched in PATH, a name with a directory is
// a path of the configuration.
template <std::string Settings::*Field>
void programValue(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.*Field = programPath(wordValue(line.raw), ctx);
}

// Writes the flag either way, so anything but YES, a missing value included, clears what an
// earlier line set.
template <bool Settings::*Field>
void yesField(const ConfigLine& line, ConfigContext& ctx) {
  ctx.settings.*Field = yesValue(line.text);
}

// Column is 1-based and tied to the length of the keyword: CUTWORD has 7 letters, so its value
// starts at column 9 after one separator. A renamed keyword needs a new column.
template <StringSet Settings::*Field, std::size_t Column>
void restSetValue(const ConfigLine& line, ConfigContext& ctx) {
  addSetValue(restSetText(line.raw, Column), ctx.settings.*Field, ctx);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references and entry
// pointers to it stay valid. Names must be in upper case, as the keywords of prepared lines are.
// Two names may share a handler, as CHECKUUCODE and SCANDAMAGED do.
const std::vector<KeywordEntry>& keywordTable() {
  // Compared in this order, exactly; the first equal name wins.
  static const std::vector<KeywordEntry> table = {
      {"PKT_PATH", readPacketPath},
      {"UUE_PATH", directoryValue<&Settings::basePath>},
      {"DUPE_PATH", directoryValue<&Settings::dupePath>},
      {"TEMP_PATH", directoryValue<&Settings::tempPath>},
      {"RESULT_PATH", directoryValue<&Settings::resultPath>},
      {"BAD_PATH", directoryValue<&Settings::badPath>},
      {"FLAGS_PATH", readFlagsPath},
      {"READYLIST", readReadyList},
      {"LOGFILE", logFileValue},
      {"LOGGING", readLogging},
      {"SECTIONEXIST", readSectionExist},
      {"DUPECHECK", readDupeCheck},
      {"BADSCANMODE", readBadScanMode},
      {"CREATEDIRS", yesField<&Settings::createDirs>},
      {"ENABLEREPACK", readEnableRepack},
      {"IGNORENETMAIL", readIgnoreNetmail},
      {"CREATEBACKUP", readCreateBackup},
      {"IGNOREPACKET", readIgnorePacket},
      {"TWITCHECKMODE", readTwitCheckMode},
      {"TWITADDRESS", readTwitAddress},
      {"TWITSUBJ", readTwitSubject},
      {"TWITNAME", readTwitName},
      {"TWITLIST", readTwitList},
      {"DISABLEAUTOCREATE", restSetValue<&Settings::noAutoCreateAreas, 18>},
      {"DISABLEREPACK", readDisableRepack},
      {"REPACKNETMAIL", readRepackNetmail},
      {"CHECKUUCODE", readCheckUuCode},
      {"SCANDAMAGED", readCheckUuCode},
      {"CHECKDEEP", readCheckDepth},
      {"DAMAGEDDEEP", readCheckDepth},
      {"KEEPSEENBY", readKeepSeenBy},
      {"KEEPKLUDGES", readKeepKludges},
      {"PKT_EXTENSIONS", readPacketExtensions},
      {"FAKEUUEMODE", readFakeUueMode},
      {"FAKEUUEAREA", readFakeUueArea},
      {"FAKETAG", readFakeTag},
      {"ADDTAG", readFakeTag},
      {"TICMODE", readTicMode},
      {"TICAREANAME", readTicAreaName},
      {"TICPASSWORD",
       [](const ConfigLine& l, ConfigContext& c) {
         // Comes from the upper-cased text, so the password is stored in upper case, at most 30
         // characters long.
         c.settings.ticPassword = cut(wordValue(l.text), 30);
       }},
      {"INTERNALDECODER", yesField<&Settings::internalDecoder>},
      {"CHANGEADDRESS", readChangeAddress},
      {"AUTOCREATERESULT", readAutoCreateResult},
      {"LONGDESCCHAR", [](const ConfigLine& l,
                          ConfigContext& c) { c.settings.longDescChar = restValue(l.text, 14); }},
      {"INCLUDE", readInclude},
      {"EXCLUDEAREA", readExcludeArea},
      {"SCANAREA", readScanArea},
      {"SKIPFILE", readSkipFile},
      {"CUTWORD", restSetValue<&Settings::cutWords, 9>},
      {"DAYS2KEEP", readDaysToKeep},
      {"IDENTFILL",
       [](const ConfigLine& l, ConfigContext& c) {
         long long n = 0;
         // A value that is no number or lies outside 3 to 250 is passed over without a message,
         // and the earlier setting stays. The upper bound also keeps the cast to 8 bits from
         // losing anything.
         if (parseNumber(wordValue(l.text), n) && n >= 3 && n <= 250) {
           c.settings.identFill = static_cast<std::uint8_t>(n);
         }
       }},
      {"CUTNUMBERS", yesField<&Settings::cutNumbers>},
      {"POSTSTAT", readPostStat},
      {"DIZINFO", yesField<&Settings::dizInfo>},
      {"DESCRIPTORMODE", readDescriptorMode},
      {"USEMESSAGEDATE", yesField<&Settings::useMessageDate>},
      {"UPDATEFILESBBS", yesField<&Settings::updateFilesBbs>},
      {"USEFIELDS", readUseFields},
      {"UPDATEDESCRIPTION", yesField<&Settings::updateDescription>},
      {"RESULTEXIST", readResultExist},
      {"COPYDESCRIPTION", readCopyDescription},
      {"TEMPORARYBADPATH", directoryValue<&Settings::tempBadPath>},
      {"RESULTDIR", [](const ConfigLine& l,
                       ConfigContext& c) { parseAreaRule(l, RuleList::resultDirRules, c); }},
      {"RESULTRULES",
       [](const ConfigLine& l, ConfigContext& c) { parseAreaRule(l, RuleList::resultRules, c); }},
      {"DECODERNAME", programValue<&Settings::decoderName>},
      {"DECODERPARAMS",
       [](const ConfigLine& l, ConfigContext& c) {
         // The 13 letters of the keyword and one separator put the value at column 15; the 16
         // letters of ALTDECODERPARAMS put it at 18.
         readDecoderParams(l, 15, c.settings.decoderParams, c);
       }},
      {"ALTDECODERNAME", programValue<&Settings::altDecoderName>},
      {"ALTDECODERPARAMS",
       [](const ConfigLine& l, ConfigContext& c) {
         readDecoderParams(l, 18, c.settings.altDecoderParams, c);
       }},
      {"PROCESSFILE", pathWordValue<&Settings::processFile>},
      {"COMPRESSFILE", pathWordValue<&Settings::archiverListFile>},
      {"TICTEMPLATE", pathWordValue<&Settings::ticTemplate>},
      {"HATCHTEMPLATE", pathWordValue<&Settings::hatchTemplate>},
      {"ZEROCOUNTER",
       [](const ConfigLine& l, ConfigContext& c) {
         // The blank is added after trimming, which would remove it, and before the cut, so it
         // counts towards the 20 characters: "000" is stored as "000 ".
         c.settings.zeroCounter = cut(trimBlanks(wordValue(l.text)) + " ", 20);
       }},
      {"REARCHKNOWN", yesField<&Settings::rearchKnown>},
      {"UD_EXTENSION",
       [](const ConfigLine& l, ConfigContext& c) {
         c.settings.udExtension = cut(wordValue(l.text), 3);
       }},
      {"LASTDECODEDLIST", pathWordValue<&Settings::lastDecodedList>},
      {"CORRECTFILETIME", yesField<&Settings::correctFileTime>},
      {"DELETEAFTERSCAN", readDeleteAfterScan},
      {"ERASEBADDECODED", yesField<&Settings::eraseBadDecoded>},
      {"ERASEAFTERDECODING", yesField<&Settings::eraseAfterDecoding>},
      {"VIEWER", ignoreLine},
      {"EDITOR", ignoreLine},
      {"EXTFILE", ignoreLine},
      {"PALETTE", ignoreLine},
      // The keywords of this system alone, after those it shares.
      {"MISSINGLIST", pathWordValue<&Settings::missingList>},
  };
  return table;
}

// The comparison is exact, so the keyword must already be in upper case. The result points into
// the static table and is not the caller's to free.
const KeywordEntry* findKeyword(std::string_view keyword) {
  for (const KeywordEntry& entry : keywordTable()) {
    if (entry.name == keyword) return &entry;
  }
  return nullptr;
}

}  // namespace zumbra
