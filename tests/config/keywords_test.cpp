// The keyword table: every keyword's default, each value form it accepts
// and each error message it gives.
#include "config/keywords.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"

namespace zumbra::testing {
namespace {

// Checks the keyword table from several sides: defaults and accepted values, coverage, order and
// error messages. One list pairs each keyword with a function that turns its setting into text, so
// booleans, numbers, sets and combined fields can all be compared as strings. The show overloads
// do that conversion, errorOf reads a piece of configuration text and gives back its error
// message, and the result is then found in the fixture's settings. The last tests call the address
// and value helpers directly.
std::string show(bool b) {
  return b ? "1" : "0";
}
// Numbers and enumerations are cast to long long at the call. A plain int converts to bool and to
// long long equally well, so without the cast the call would be ambiguous.
std::string show(long long n) {
  return std::to_string(n);
}
// Lets FIELD wrap a string setting, or a string already joined from several settings, in the same
// way as the other kinds.
std::string show(const std::string& s) {
  return s;
}
std::string show(const StringSet& set) {
  std::string out;
  // The separator is left out while nothing has been written yet, so the text does not begin with
  // "|".
  for (const std::string& s : set) out += (out.empty() ? "" : "|") + s;
  return out;
}
// Five digits in the fixed order from, to, subject, area, info. The default 00100 therefore means
// subject only, and 10000 means from only.
std::string show(const DescFields& f) {
  return show(f.from) + show(f.to) + show(f.subject) + show(f.area) + show(f.info);
}

// One row of the table: a keyword, how to read the setting it changes, that setting's text before
// any configuration, and the inputs to try.
struct KeywordCase {
  std::string keyword;
  // Takes the settings as an argument, so the same function reads a fresh Settings for the default
  // and the fixture's settings after a read.
  std::function<std::string(const Settings&)> field;
  std::string defaultValue;
  /// Configuration text and the field's value after reading it.
  std::vector<std::pair<std::string, std::string>> forms;
};

// The expression must use the name s, the parameter of the lambda it is put into. Fields that
// belong together are shown and joined with "|" inside the expression, so one row can catch a
// change in any of them.
#define FIELD(expr) [](const Settings& s) { return show(expr); }

// Built on the first call and shared by the value test and the coverage test. A new keyword needs
// a row here, or the coverage test fails. VIEWER, EDITOR, EXTFILE and PALETTE have no setting to
// read, so their rows watch logFile stay empty: they prove only that the line is accepted without
// an error.
const std::vector<KeywordCase>& keywordCases() {
  // Some keywords write the same setting, and the later line wins: CHECKUUCODE NO then SCANDAMAGED
  // YES gives 1. Numbers out of range leave the setting as it was, so CHECKDEEP 20 then CHECKDEEP
  // 0 stays 20. Switches differ in what they take: CREATEDIRS and CHECKUUCODE are on only for YES,
  // so Y gives 0, while CREATEBACKUP is off only for NO, so OFF gives 1. USEFIELDS keeps one
  // field, chosen in the order SUBJ, FROM, TO, AREA, INFO: "TO FROM" gives 10000. Long texts are
  // cut without an error, as with FAKETAG from 45 characters to 40.
  static const std::vector<KeywordCase> cases = {
      {"PKT_PATH",
       FIELD(s.packetPaths),
       "",
       {{"PKT_PATH in", "in/"},
        {"PKT_PATH = in\\", "in\\"},
        {"PKT_PATH @list.txt", "AREA TWO|AREA1"},
        {"PKT_PATH", ""},
        {"PKT_PATH a\nPKT_PATH b", "a/|b/"}}},
      {"UUE_PATH",
       FIELD(s.basePath),
       "",
       {{"UUE_PATH base", "base/"},
        {"uue_path=base\\", "base\\"},
        {"UUE_PATH = base", "base/"},
        {"UUE_PATH\tbase", "base/"},
        {"UUE_PATH", ""},
        {"UUE_PATH /site/base/", "/site/base/"}}},
      {"DUPE_PATH", FIELD(s.dupePath), "", {{"DUPE_PATH dupe", "dupe/"}}},
      {"TEMP_PATH", FIELD(s.tempPath), "", {{"TEMP_PATH tmp", "tmp/"}}},
      {"RESULT_PATH",
       FIELD(s.resultPath),
       "",
       {{"result_path=files", "files/"}, {"RESULT_PATH   FILES", "FILES/"}}},
      {"BAD_PATH", FIELD(s.badPath), "", {{"BAD_PATH bad", "bad/"}}},
      {"FLAGS_PATH", FIELD(s.flagsPath), "", {{"FLAGS_PATH tmp", "tmp/"}}},
      {"READYLIST", FIELD(s.readyList), "", {{"READYLIST ready.lst", "ready.lst"}}},
      {"LOGFILE",
       FIELD(s.logFile),
       "",
       {{"LOGFILE x.log", "x.log"}, {"LOGFILE x.log more words", "x.log"}}},
      {"LOGGING",
       FIELD((long long)s.logLevel),
       "2",
       {{"LOGGING NORM", "1"},
        {"LOGGING FULL", "2"},
        {"LOGGING NONE", "0"},
        {"LOGGING OFF", "0"},
        {"LOGGING", "0"}}},
      {"SECTIONEXIST",
       FIELD((long long)s.sectionExist),
       "2",
       {{"SECTIONEXIST OVERWRITE", "0"},
        {"SECTIONEXIST APPEND", "1"},
        {"SECTIONEXIST RENAME", "2"},
        {"SECTIONEXIST SKIP", "3"}}},
      {"DUPECHECK",
       FIELD((long long)s.dupeCheckMode),
       "2",
       {{"DUPECHECK NO", "0"}, {"DUPECHECK IGNORE", "1"}, {"DUPECHECK MOVE", "2"}}},
      {"BADSCANMODE",
       FIELD((long long)s.badScanMode),
       "1",
       {{"BADSCANMODE MODE1", "0"}, {"BADSCANMODE MODE2", "1"}}},
      {"CREATEDIRS", FIELD(s.createDirs), "0", {{"CREATEDIRS YES", "1"}, {"CREATEDIRS Y", "0"}}},
      {"ENABLEREPACK", FIELD(s.enableRepack), "0", {{"ENABLEREPACK YES", "1"}}},
      {"IGNORENETMAIL",
       FIELD(s.ignoreNetmail),
       "",
       {{"IGNORENETMAIL 2:5020/1 2:5020/2.1", "2:5020/1|2:5020/2.1"},
        {"IGNORENETMAIL=1:*/* !2:5020/1", "!2:5020/1|1:*/*"},
        {"IGNORENETMAIL @list.txt", "AREA TWO|AREA1"},
        {"IGNORENETMAIL", ""}}},
      {"CREATEBACKUP",
       FIELD(s.createBackup),
       "1",
       {{"CREATEBACKUP NO", "0"}, {"CREATEBACKUP", "1"}, {"CREATEBACKUP OFF", "1"}}},
      {"IGNOREPACKET", FIELD(s.ignorePackets), "", {{"IGNOREPACKET 2:5020/1", "2:5020/1"}}},
      {"TWITCHECKMODE",
       FIELD((long long)s.twitCheckMode),
       "0",
       {{"TWITCHECKMODE FULL", "1"},
        {"TWITCHECKMODE FULL\nTWITCHECKMODE NORM", "0"},
        {"TWITCHECKMODE FULL\nTWITCHECKMODE NO", "0"}}},
      {"TWITADDRESS", FIELD(s.twitAddresses), "", {{"TWITADDRESS 2:5020/1.*", "2:5020/1.*"}}},
      {"TWITSUBJ",
       FIELD(s.twitSubjects),
       "",
       {{"TWITSUBJ  Buy now!", "BUY NOW!"},
        {"TWITSUBJ=spam", "SPAM"},
        {"TWITSUBJ @list.txt", "AREA TWO|AREA1"},
        {"TWITSUBJ", ""}}},
      {"TWITNAME",
       FIELD(s.twitNames),
       "",
       {{"TWITNAME Joe Doe", "JOE DOE"},
        {"TWITNAME Joe\nTWITLIST list.txt", "AREA TWO|AREA1|JOE"}}},
      {"TWITLIST", FIELD(s.twitNames), "", {{"TWITLIST list.txt", "AREA TWO|AREA1"}}},
      {"DISABLEAUTOCREATE",
       FIELD(s.noAutoCreateAreas),
       "",
       {{"DISABLEAUTOCREATE  my.area other", "MY.AREA OTHER"},
        {"DISABLEAUTOCREATE=X", "=X"},
        {"DISABLEAUTOCREATE @list.txt", "AREA TWO|AREA1"}}},
      {"DISABLEREPACK",
       FIELD(s.noRepackAddresses),
       "",
       {{"DISABLEREPACK 2:5020/1 2:5020/9", "2:5020/1|2:5020/9"}}},
      {"REPACKNETMAIL", FIELD(s.repackNetmail), "0", {{"REPACKNETMAIL YES", "1"}}},
      {"CHECKUUCODE", FIELD(s.checkUuCode), "1", {{"CHECKUUCODE NO", "0"}, {"CHECKUUCODE Y", "0"}}},
      {"SCANDAMAGED",
       FIELD(s.checkUuCode),
       "1",
       {{"SCANDAMAGED NO", "0"}, {"CHECKUUCODE NO\nSCANDAMAGED YES", "1"}}},
      {"CHECKDEEP",
       FIELD((long long)s.checkDepth),
       "10",
       {{"CHECKDEEP 2", "2"},
        {"CHECKDEEP 250", "250"},
        {"CHECKDEEP 1", "10"},
        {"CHECKDEEP 251", "10"},
        {"CHECKDEEP ABC", "10"},
        {"CHECKDEEP", "10"},
        {"CHECKDEEP 20\nCHECKDEEP 0", "20"}}},
      {"DAMAGEDDEEP", FIELD((long long)s.checkDepth), "10", {{"DAMAGEDDEEP 20", "20"}}},
      {"KEEPSEENBY", FIELD(s.keepSeenBy), "1", {{"KEEPSEENBY NO", "0"}, {"KEEPSEENBY YES", "1"}}},
      {"KEEPKLUDGES", FIELD(s.keepKludges), "1", {{"KEEPKLUDGES NO", "0"}}},
      {"PKT_EXTENSIONS",
       FIELD(s.packetExtensions),
       "",
       {{"PKT_EXTENSIONS PKT,TMP OUTBOUND", "OUT|PKT|TMP"},
        {"PKT_EXTENSIONS=pkt,,tmp", "PKT|TMP"}}},
      {"FAKEUUEMODE",
       FIELD((long long)s.fakeUueMode),
       "0",
       {{"FAKEUUEMODE YES", "1"},
        {"FAKEUUEMODE SINGLE", "2"},
        {"FAKEUUEMODE SINGLE\nFAKEUUEMODE NO", "2"},
        {"FAKEUUEMODE ON", "0"}}},
      {"FAKEUUEAREA", FIELD(s.fakeUueAreas), "", {{"FAKEUUEAREA  fido.uue", "FIDO.UUE"}}},
      {"FAKETAG",
       FIELD(s.fakeTag),
       "VORLANX.",
       {{"FAKETAG ABC...", "ABC"},
        {"FAKETAG", "VORLANX"},
        {"FAKETAG A=B.", "A=B"},
        {"FAKETAG " + std::string(45, 'T'), std::string(40, 'T')}}},
      {"ADDTAG", FIELD(s.fakeTag), "VORLANX.", {{"ADDTAG X.", "X"}, {"ADDTAG=X", "VORLANX"}}},
      {"TICMODE",
       FIELD(show((long long)s.ticMode) + "|" + s.ticAddress + "|" + s.ticOutPath),
       "0||",
       {{"TICMODE FAKE 2:5020/1", "1|2:5020/1|"},
        {"TICMODE HATCH,2:5020/1,tic", "2|2:5020/1|tic/"},
        {"TICMODE=NO 1:1/1", "0|1:1/1|"}}},
      {"TICAREANAME",
       [](const Settings& s) {
         // The map needs a loop, which a FIELD expression cannot hold, so this row spells out its
         // own lambda.
         std::string out;
         // Each pattern is shown with the name it leads to, the reverse of the written order:
         // "NEWFILES AREA1,AREA2" gives AREA1>NEWFILES;AREA2>NEWFILES; because one name may serve
         // several patterns.
         for (const auto& [pattern, name] : s.ticAreaMap) out += pattern + ">" + name + ";";
         return out;
       },
       "",
       {{"TICAREANAME NEWFILES AREA1,AREA2", "AREA1>NEWFILES;AREA2>NEWFILES;"},
        {"TICAREANAME NEW A\nTICAREANAME OLD B", "A>NEW;B>OLD;"},
        {"TICAREANAME NEWFILES", ""},
        // The patterns are counted with blank and "," only.
        {"TICAREANAME=NEWFILES AREA1", ""}}},
      {"TICPASSWORD",
       FIELD(s.ticPassword),
       "",
       {{"TICPASSWORD secret", "SECRET"},
        {"TICPASSWORD " + std::string(35, 'P'), std::string(30, 'P')}}},
      {"INTERNALDECODER",
       FIELD(s.internalDecoder),
       "1",
       {{"INTERNALDECODER NO", "0"}, {"INTERNALDECODER Y", "0"}, {"INTERNALDECODER YES", "1"}}},
      {"CHANGEADDRESS",
       FIELD(s.changeAddress),
       "",
       {{"CHANGEADDRESS 2:5020/1 2:5020/2", "2:5020/1 2:5020/2"},
        {"CHANGEADDRESS " + std::string(30, '1'), std::string(25, '1')}}},
      {"AUTOCREATERESULT",
       FIELD(show(s.autoCreateResult) + "|" + s.autoCreatePath),
       "0|",
       {{"AUTOCREATERESULT area", "1|area/"}, {"AUTOCREATERESULT", "1|"}}},
      {"LONGDESCCHAR",
       FIELD(s.longDescChar),
       ">",
       {{"LONGDESCCHAR  +  ", "+"}, {"LONGDESCCHAR=|", "|"}, {"LONGDESCCHAR", ""}}},
      {"EXCLUDEAREA",
       FIELD(show(s.areaFilter) + "|" + show(s.areaFilterIsScanList)),
       "|0",
       {{"EXCLUDEAREA BAD.AREA", "BAD.AREA|0"},
        {"EXCLUDEAREA=X", "=X|0"},
        {"EXCLUDEAREA A\nEXCLUDEAREA B", "A|B|0"}}},
      {"SCANAREA",
       FIELD(show(s.areaFilter) + "|" + show(s.areaFilterIsScanList)),
       "|0",
       {{"SCANAREA GOOD.AREA", "GOOD.AREA|1"},
        {"SCANAREA", "|1"},
        {"SCANAREA A\nSCANAREA B", "A|B|1"},
        {"SCANAREA @list.txt", "AREA TWO|AREA1|1"},
        {"EXCLUDEAREA\nSCANAREA A", "A|1"}}},
      {"SKIPFILE",
       FIELD(s.skipFiles),
       "",
       {{"SKIPFILE *.EXE", "*.EXE"}, {"SKIPFILE=*.EXE", "=*.EXE"}}},
      {"CUTWORD",
       FIELD(s.cutWords),
       "",
       {{"CUTWORD [FREE]", "[FREE]"}, {"CUTWORD=X", "X"}, {"CUTWORD @list.txt", "AREA TWO|AREA1"}}},
      {"DAYS2KEEP",
       FIELD((long long)s.daysToKeep),
       "25",
       {{"DAYS2KEEP 1", "1"},
        {"DAYS2KEEP 360", "360"},
        {"DAYS2KEEP 0", "25"},
        {"DAYS2KEEP 400", "25"},
        {"DAYS2KEEP ABC", "25"}}},
      {"IDENTFILL",
       FIELD((long long)s.identFill),
       "0",
       {{"IDENTFILL 3", "3"},
        {"IDENTFILL 250", "250"},
        {"IDENTFILL 2", "0"},
        {"IDENTFILL 300", "0"},
        {"IDENTFILL X", "0"}}},
      {"CUTNUMBERS", FIELD(s.cutNumbers), "1", {{"CUTNUMBERS NO", "0"}}},
      {"POSTSTAT",
       FIELD(show((long long)s.postStat) + "|" + s.reportAddress + "|" + s.reportPath),
       "0||",
       {{"POSTSTAT FILE 2:5020/1 net", "1|2:5020/1|net/"},
        {"POSTSTAT MSG=2:5020/1=net", "2|2:5020/1|net/"},
        {"POSTSTAT NO 1:1/1 net", "0||"},
        {"POSTSTAT FILE", "1||"}}},
      {"DIZINFO", FIELD(s.dizInfo), "1", {{"DIZINFO NO", "0"}}},
      {"DESCRIPTORMODE",
       FIELD(show((long long)s.descriptorMode) + "|" + s.descriptorFile),
       "1|",
       {{"DESCRIPTORMODE NORMAL", "2|"},
        {"DESCRIPTORMODE YES", "2|"},
        {"DESCRIPTORMODE NOTHING", "1|"},
        {"DESCRIPTORMODE COPY FILE_ID.DIZ", "3|FILE_ID.DIZ"},
        {"DESCRIPTORMODE MOVE DESC.TXT", "4|DESC.TXT"},
        {"DESCRIPTORMODE=COPY X.TXT", "3|X.TXT"},
        {"DESCRIPTORMODE COPY ABCDEFGH.DIZ", "3|ABCDEFGH.DIZ"},
        // Tested in the order NORM, YES, COPY, MOVE, NO: the first found wins.
        {"DESCRIPTORMODE COPY NORM.TXT", "2|"},
        {"DESCRIPTORMODE COPY YES.TXT", "2|"},
        {"DESCRIPTORMODE MOVE COPY.TXT", "3|COPY.TXT"},
        {"DESCRIPTORMODE NO MOVE.TXT", "4|MOVE.TXT"}}},
      {"USEMESSAGEDATE", FIELD(s.useMessageDate), "0", {{"USEMESSAGEDATE YES", "1"}}},
      {"UPDATEFILESBBS", FIELD(s.updateFilesBbs), "0", {{"UPDATEFILESBBS YES", "1"}}},
      {"USEFIELDS",
       FIELD(show(s.descFields) + "|" + show(s.fieldsChosen)),
       "00100|0",
       {{"USEFIELDS FROM SUBJ", "00100|1"},
        {"USEFIELDS FROM AREA", "10000|1"},
        {"USEFIELDS TO", "01000|1"},
        {"USEFIELDS AREA INFO", "00010|1"},
        {"USEFIELDS INFO", "00001|1"},
        {"USEFIELDS TO FROM", "10000|1"},
        {"USEFIELDS AREA TO", "01000|1"},
        {"USEFIELDS INFO\nUSEFIELDS FROM", "10000|1"}}},
      {"UPDATEDESCRIPTION", FIELD(s.updateDescription), "0", {{"UPDATEDESCRIPTION YES", "1"}}},
      {"RESULTEXIST",
       FIELD((long long)s.resultExist),
       "1",
       {{"RESULTEXIST OVERWRITE", "0"}, {"RESULTEXIST RENAME", "1"}, {"RESULTEXIST SKIP", "2"}}},
      {"COPYDESCRIPTION",
       FIELD(show((long long)s.copyDescription) + "|" + s.descriptionPath),
       "0|",
       {{"COPYDESCRIPTION YES desc", "1|desc/"},
        {"COPYDESCRIPTION INDEX=desc", "2|desc/"},
        {"COPYDESCRIPTION NO desc", "0|"}}},
      {"TEMPORARYBADPATH", FIELD(s.tempBadPath), "", {{"TEMPORARYBADPATH bad", "bad/"}}},
      {"RESULTDIR",
       FIELD((long long)s.resultDirRules.size()),
       "0",
       {{"RESULTDIR A files\nRESULTDIR B files", "2"}}},
      {"RESULTRULES", FIELD((long long)s.resultRules.size()), "0", {{"RESULTRULES A files", "1"}}},
      {"DECODERNAME", FIELD(s.decoderName), "uudecode.exe", {{"DECODERNAME uudeview", "uudeview"}}},
      // Parameter templates keep the case written; the "%M " test ignores it.
      {"DECODERPARAMS",
       FIELD(s.decoderParams + "|" + show(s.decoderTakesList)),
       "|0",
       {{"DECODERPARAMS -i %S -o %F", "-i %S -o %F|0"},
        {"DecoderParams %m -o %F", "%m -o %F|1"},
        {"DECODERPARAMS -o %F %M", "-o %F %M|0"},
        {"DECODERPARAMS=%M x", "%M x|1"},
        {"%LINUX% DECODERPARAMS -o %f %m -", "-o %f %m -|1"},
        {"DECODERPARAMS %M x\nALTDECODERPARAMS y", "%M x|0"}}},
      {"ALTDECODERNAME", FIELD(s.altDecoderName), "", {{"ALTDECODERNAME uudeview", "uudeview"}}},
      {"ALTDECODERPARAMS",
       FIELD(s.altDecoderParams + "|" + show(s.decoderTakesList)),
       "|0",
       {{"ALTDECODERPARAMS -i %M -o", "-i %M -o|1"},
        {"DECODERPARAMS y\nALTDECODERPARAMS %M x", "%M x|1"}}},
      {"PROCESSFILE", FIELD(s.processFile), "", {{"PROCESSFILE process.lst", "process.lst"}}},
      {"COMPRESSFILE",
       FIELD(s.archiverListFile),
       "COMPRESS.LST",
       {{"COMPRESSFILE /etc/arc.lst", "/etc/arc.lst"}}},
      {"TICTEMPLATE", FIELD(s.ticTemplate), "TIC.TPL", {{"TICTEMPLATE my.tpl", "my.tpl"}}},
      {"HATCHTEMPLATE", FIELD(s.hatchTemplate), "HATCH.TPL", {{"HATCHTEMPLATE my.tpl", "my.tpl"}}},
      {"ZEROCOUNTER",
       FIELD(s.zeroCounter),
       "",
       {{"ZEROCOUNTER [00]", "[00] "},
        {"ZEROCOUNTER", " "},
        {"ZEROCOUNTER " + std::string(25, 'Z'), std::string(20, 'Z')}}},
      {"REARCHKNOWN", FIELD(s.rearchKnown), "0", {{"REARCHKNOWN YES", "1"}}},
      {"UD_EXTENSION", FIELD(s.udExtension), "UD", {{"UD_EXTENSION desc", "DES"}}},
      {"LASTDECODEDLIST", FIELD(s.lastDecodedList), "", {{"LASTDECODEDLIST last.lst", "last.lst"}}},
      {"MISSINGLIST",
       FIELD(s.missingList),
       "",
       {{"MISSINGLIST Ask/Again.Lst", "Ask/Again.Lst"}, {"MISSINGLIST", ""}}},
      {"CORRECTFILETIME",
       FIELD(s.correctFileTime),
       "1",
       {{"CORRECTFILETIME NO", "0"}, {"CORRECTFILETIME YES", "1"}}},
      {"DELETEAFTERSCAN", FIELD(s.deleteAfterScan), "0", {{"DELETEAFTERSCAN YES", "1"}}},
      {"ERASEBADDECODED", FIELD(s.eraseBadDecoded), "0", {{"ERASEBADDECODED YES", "1"}}},
      {"ERASEAFTERDECODING", FIELD(s.eraseAfterDecoding), "0", {{"ERASEAFTERDECODING YES", "1"}}},
      {"VIEWER", FIELD(s.logFile), "", {{"VIEWER list.com /x", ""}}},
      {"EDITOR", FIELD(s.logFile), "", {{"EDITOR edit.com", ""}}},
      {"EXTFILE", FIELD(s.logFile), "", {{"EXTFILE ext.cfg", ""}}},
      {"PALETTE", FIELD(s.logFile), "", {{"PALETTE 1 2 3", ""}}},
  };
  return cases;
}

#undef FIELD

using KeywordTableTest = ConfigTest;

// Walks through the rows, checking first the default and then each form. The forms do not build on
// one another: CHECKDEEP ABC expects the default 10 although an earlier form set 250, so the test
// depends on errorOf starting each text from fresh settings.
TEST_F(KeywordTableTest, EachKeywordHasItsDefaultAndReadsEachValueForm) {
  for (const KeywordCase& c : keywordCases()) {
    // Adds the keyword to the report of any failure in this turn of the loop, since the compared
    // values alone, such as 0 and 1, would not tell which row failed.
    SCOPED_TRACE(c.keyword);
    // Uses a new Settings rather than the fixture's, which still holds the values of the form read
    // last.
    EXPECT_EQ(c.field(Settings{}), c.defaultValue) << "default";
    for (const auto& [text, expected] : c.forms) {
      const std::string error = errorOf(text);
      // An expectation rather than an assertion, so one rejected form does not hide the results of
      // those after it.
      EXPECT_EQ(error, "") << text;
      // Must come after errorOf, which fills settings. The text is printed because a row can hold
      // many forms with the same expected value.
      EXPECT_EQ(c.field(settings), expected) << text;
    }
  }
}

// Guards the other direction: the test above sees only keywords that have a row, so a table entry
// without one would go unnoticed there.
TEST_F(KeywordTableTest, EveryTableKeywordIsCoveredAboveOrByTheReaderTests) {
  for (const KeywordEntry& entry : keywordTable()) {
    if (entry.name == "INCLUDE") continue;  // config_reader_test
    bool found = false;
    // Compares names only. A keyword listed in the table passes once some row carries its name,
    // whatever that row tests.
    for (const KeywordCase& c : keywordCases()) found = found || c.keyword == entry.name;
    EXPECT_TRUE(found) << entry.name;
  }
}

// Pins the exact sequence of the table, so inserting, moving or removing an entry fails here until
// this list is changed with it. INCLUDE is listed too, although it has no row above.
TEST(KeywordTableOrder, IsTheSharedOrder) {
  const std::vector<std::string> order = {
      "PKT_PATH",        "UUE_PATH",         "DUPE_PATH",         "TEMP_PATH",
      "RESULT_PATH",     "BAD_PATH",         "FLAGS_PATH",        "READYLIST",
      "LOGFILE",         "LOGGING",          "SECTIONEXIST",      "DUPECHECK",
      "BADSCANMODE",     "CREATEDIRS",       "ENABLEREPACK",      "IGNORENETMAIL",
      "CREATEBACKUP",    "IGNOREPACKET",     "TWITCHECKMODE",     "TWITADDRESS",
      "TWITSUBJ",        "TWITNAME",         "TWITLIST",          "DISABLEAUTOCREATE",
      "DISABLEREPACK",   "REPACKNETMAIL",    "CHECKUUCODE",       "SCANDAMAGED",
      "CHECKDEEP",       "DAMAGEDDEEP",      "KEEPSEENBY",        "KEEPKLUDGES",
      "PKT_EXTENSIONS",  "FAKEUUEMODE",      "FAKEUUEAREA",       "FAKETAG",
      "ADDTAG",          "TICMODE",          "TICAREANAME",       "TICPASSWORD",
      "INTERNALDECODER", "CHANGEADDRESS",    "AUTOCREATERESULT",  "LONGDESCCHAR",
      "INCLUDE",         "EXCLUDEAREA",      "SCANAREA",          "SKIPFILE",
      "CUTWORD",         "DAYS2KEEP",        "IDENTFILL",         "CUTNUMBERS",
      "POSTSTAT",        "DIZINFO",          "DESCRIPTORMODE",    "USEMESSAGEDATE",
      "UPDATEFILESBBS",  "USEFIELDS",        "UPDATEDESCRIPTION", "RESULTEXIST",
      "COPYDESCRIPTION", "TEMPORARYBADPATH", "RESULTDIR",         "RESULTRULES",
      "DECODERNAME",     "DECODERPARAMS",    "ALTDECODERNAME",    "ALTDECODERPARAMS",
      "PROCESSFILE",     "COMPRESSFILE",     "TICTEMPLATE",       "HATCHTEMPLATE",
      "ZEROCOUNTER",     "REARCHKNOWN",      "UD_EXTENSION",      "LASTDECODEDLIST",
      "CORRECTFILETIME", "DELETEAFTERSCAN",  "ERASEBADDECODED",   "ERASEAFTERDECODING",
      "VIEWER",          "EDITOR",           "EXTFILE",           "PALETTE",
      "MISSINGLIST"};
  std::vector<std::string> names;
  for (const KeywordEntry& entry : keywordTable()) names.emplace_back(entry.name);
  // Comparing the whole vectors catches a missing, extra, repeated or misplaced name, which a
  // search for each name would not.
  EXPECT_EQ(names, order);
}

// Each text must stop with exactly the message beside it. Some messages repeat only the value,
// others the whole line: DUPECHECK YES reports "YES", while POSTSTAT YES reports "POSTSTAT YES".
// Paths appear in the fake host's form, in upper case below /SITE.
TEST_F(KeywordTableTest, ValueErrorsStopTheRunWithTheirMessages) {
  // One character more than the 255 a path setting can hold. No such directory exists either, so
  // the cases with it also show that the length is reported rather than a missing path.
  const std::string longPath(256, 'P');
  // A missing value is an error for some keywords and leaves nothing after the colon, as in
  // "Incorrect parameter: ". SCANAREA without a value still conflicts with a later EXCLUDEAREA,
  // because the keyword alone marks the filter as a scan list. File names have their own, shorter
  // limit: ABCDEFGHIJK.LMN with 15 characters is refused, while the table above accepts
  // ABCDEFGH.DIZ with 12.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SECTIONEXIST KEEP", "Incorrect parameter: KEEP"},
      {"DUPECHECK YES", "Incorrect parameter: YES"},
      {"DUPECHECK", "Incorrect parameter: "},
      {"RESULTEXIST APPEND", "Incorrect parameter: APPEND"},
      {"COPYDESCRIPTION MAYBE", "Incorrect parameter: MAYBE"},
      {"COPYDESCRIPTION YES nodesc", "Path not found: /SITE/NODESC (File not found)"},
      // Without their directory the descriptions would go to the current one.
      {"COPYDESCRIPTION YES", "Parameter need: COPYDESCRIPTION YES"},
      {"COPYDESCRIPTION=index", "Parameter need: COPYDESCRIPTION=index"},
      {"BADSCANMODE MODE3", "Incorrect mode: MODE3"},
      {"TWITCHECKMODE YES", "Incorrect mode: YES"},
      {"IGNORENETMAIL 2:5020/1 bob",
       "Invalid characters in address definition: BOB! ('IGNORENETMAIL')"},
      {"IGNOREPACKET 2:5020/1,2",
       "Invalid characters in address definition: 2:5020/1,2! ('IGNOREPACKET')"},
      {"TWITADDRESS 2:5020/1x",
       "Invalid characters in address definition: 2:5020/1X! ('TWITADDRESS')"},
      // DISABLEREPACK has no "@" form: the list name is an address.
      {"DISABLEREPACK @list.txt",
       "Invalid characters in address definition: @LIST.TXT! ('DISABLEREPACK')"},
      {"IGNORENETMAIL @nolist.txt", "List not found: /SITE/NOLIST.TXT"},
      {"TWITLIST nolist.txt", "List not found: /SITE/NOLIST.TXT"},
      {"TWITLIST", "List not found: "},
      {"CUTWORD @ ", "List not found: "},
      {"TICMODE", "'TicMode' keyword needs more parameters!"},
      {"TICMODE YES 1:1/1", "Incorrect parameter: YES"},
      {"TICMODE NO", "Address can't be empty! ('TICMODE')"},
      {"TICMODE FAKE 2:5020/X", "Invalid characters in address definition: 2:5020/X! ('TICMODE')"},
      {"TICMODE FAKE 1:1/1 notic", "Path not found: /SITE/NOTIC (File not found)"},
      {"TICAREANAME", "'TicAreaName' keyword needs more parameters!"},
      {"POSTSTAT YES", "Unknown parameter in keyword: POSTSTAT YES"},
      {"POSTSTAT", "Unknown parameter in keyword: POSTSTAT"},
      {"POSTSTAT FILE 1:1/1 nonet", "Path not found: /SITE/NONET (File not found)"},
      {"DESCRIPTORMODE COPY ABCDEFGHIJK.LMN", "Filename too long: ABCDEFGHIJK.LMN"},
      {"DESCRIPTORMODE X", "Unknown parameter in keyword: X"},
      {"DESCRIPTORMODE", "Unknown parameter in keyword: "},
      {"USEFIELDS NONE", "Unknown field in command: USEFIELDS NONE"},
      {"USEFIELDS", "Unknown field in command: USEFIELDS"},
      {"EXCLUDEAREA A\nSCANAREA B", "You can't use ScanArea and ExcludeArea at the same time"},
      {"SCANAREA A\nEXCLUDEAREA B", "You can't use ExcludeArea and ScanArea at the same time"},
      {"SCANAREA\nEXCLUDEAREA B", "You can't use ExcludeArea and ScanArea at the same time"},
      {"AUTOCREATERESULT noarea", "Path not found: /SITE/NOAREA (File not found)"},
      {"RESULT_PATH nofiles", "Path not found: /SITE/NOFILES (File not found)"},
      {"UUE_PATH " + longPath, "Path too long in keyword UUE_PATH!"},
      {"LOGFILE " + longPath, "Path too long in keyword LOGFILE!"},
      {"DECODERNAME " + longPath, "Path too long in keyword DECODERNAME!"},
      {"AUTOCREATERESULT " + longPath, "Path too long in keyword AUTOCREATERESULT!"},
      {"INCLUDE " + longPath, "Path too long in keyword INCLUDE!"},
      {"CUTWORD @" + longPath, "Path too long in keyword CUTWORD!"},
      {"SCANAREA @ " + longPath, "Path too long in keyword SCANAREA!"},
      {"RESULTDIR A " + longPath, "Path too long in keyword RESULTDIR!"},
  };
  for (const auto& [text, message] : cases) {
    // The full message is compared, so a change of wording, case or punctuation in a message has
    // to be made here as well.
    EXPECT_EQ(errorOf(text), message) << text;
  }
}

// Tests both sides of the limit, counting the separator that is added at the end of a directory.
TEST_F(KeywordTableTest, PathsUpTo255CharactersAreKeptWhole) {
  // 254 characters and the backslash: the longest directory a setting keeps.
  const std::string path = "/SITE/" + std::string(248, 'D');
  // The directory does not exist, so its check is switched off; otherwise the path would fail as
  // not found. An assertion is used because the settings compared next mean nothing if the read
  // failed.
  ASSERT_EQ(errorOf("UUE_PATH " + path, /*noDirCheck=*/true), "");
  EXPECT_EQ(settings.basePath, path + "/");
  EXPECT_EQ(settings.basePath.size(), 255u);
  // One more D makes 255 characters before the separator and 256 with it, so the path is refused
  // although what was typed would fit by itself.
  EXPECT_EQ(errorOf("UUE_PATH " + path + "D", true), "Path too long in keyword UUE_PATH!");
}

// Both keywords fill the same set, and a flag tells which kind it is. Only a change of kind is a
// conflict, so repeating one keyword must go on adding to the set.
TEST_F(KeywordTableTest, AreaFilterConflictsAllowRepeatsOfOneKind) {
  EXPECT_EQ(errorOf("SCANAREA A\nSCANAREA B"), "");
  EXPECT_EQ(errorOf("EXCLUDEAREA A\nEXCLUDEAREA B"), "");
  // An EXCLUDEAREA without a value leaves the set empty, so SCANAREA may follow.
  EXPECT_EQ(errorOf("EXCLUDEAREA\nSCANAREA B"), "");
}

// Shows how little is checked: digits and the signs : / . * ! may stand in any order and number.
// That is why ":::" and "1/2:3" pass although neither has the usual form of an address.
TEST(ValidateAddress, ChecksCharactersOnly) {
  for (const std::string ok : {"2:5020/1", "2:5020/1.5", "*", "!1:*", "1/2:3", ":::"}) {
    EXPECT_NO_THROW(validateAddress(ok, "KEY")) << ok;
  }
  try {
    validateAddress("", "IGNORENETMAIL");
    // Reached only when nothing was thrown. Without it a call that wrongly accepts the address
    // would let the test pass, as the message is compared only in the handler.
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Address can't be empty! ('IGNORENETMAIL')");
  }
  try {
    // The hyphen is the one character here outside the accepted ones. The message repeats the
    // address and then names the keyword that was passed in.
    validateAddress("2:50-20/1", "TWITADDRESS");
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Invalid characters in address definition: 2:50-20/1! ('TWITADDRESS')");
  }
}

// Tests the helpers on plain lines, without a settings object, so a fault in splitting a line
// shows up apart from the keywords that use it.
TEST(ValueReaders, WordRestYesAndNotNo) {
  // Blanks and "=" both separate, and a run of them counts as one: the value is the second word,
  // and MORE is ignored.
  EXPECT_EQ(wordValue("KEY = VALUE MORE"), "VALUE");
  EXPECT_EQ(wordValue("KEY=VALUE"), "VALUE");
  EXPECT_EQ(wordValue("KEY"), "");
  // The number is the keyword's length plus two: 7 + 2 = 9 for CUTWORD and 12 + 2 = 14 for
  // LONGDESCCHAR. Counted from 1, that is the place right behind a single separator. Blanks around
  // the rest are removed, but the one between A and B stays.
  EXPECT_EQ(restValue("CUTWORD  A B  ", 9), "A B");
  // The line has 7 characters, so the start lies beyond its end; the answer is an empty string and
  // not an error.
  EXPECT_EQ(restValue("CUTWORD", 9), "");
  // Of the 200 characters only 128 are kept; a longer rest is cut silently.
  EXPECT_EQ(restValue("LONGDESCCHAR " + std::string(200, 'X'), 14).size(), 128u);
  EXPECT_TRUE(yesValue("KEY YES"));
  // The whole word must be YES. A longer word that merely begins with it does not count.
  EXPECT_FALSE(yesValue("KEY YESS"));
  EXPECT_FALSE(yesValue("KEY"));
  EXPECT_FALSE(notNoValue("KEY NO"));
  // Likewise only the exact word NO switches off, so NOPE leaves the switch on.
  EXPECT_TRUE(notNoValue("KEY NOPE"));
  // A missing value is not NO, so the answer is true, whereas yesValue gives false for the same
  // line. A keyword therefore behaves differently without a value depending on which helper reads
  // it.
  EXPECT_TRUE(notNoValue("KEY"));
}

// Single values and sets treat repeated lines differently: the second LOGFILE replaces the first,
// while each CUTWORD joins those before it.
TEST_F(KeywordTableTest, LaterLinesReplaceAndSetsAdd) {
  // The five lines go in as one text, so they act on the same settings; separate calls would not
  // show how lines add up.
  ASSERT_EQ(errorOf("LOGFILE a.log\nLOGFILE b.log\nCUTWORD x\nCUTWORD y\nCUTWORD x"), "");
  EXPECT_EQ(settings.logFile, "b.log");
  // Three CUTWORD lines leave two entries: the words are stored in upper case, and the second x is
  // already there.
  EXPECT_EQ(show(settings.cutWords), "X|Y");
}

}  // namespace
}  // namespace zumbra::testing
