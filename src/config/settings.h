// Every configuration value of the run with its default: one record,
// filled from the configuration file at start, completed by the start-up
// checks, then only read. Values that name files, directories and programs
// keep the bytes written (a relative one joined to the home of the
// configuration), and so do the two decoder parameter templates, since
// Linux programs read their options case-sensitively; the other text values
// are upper case.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/string_set.h"
#include "config/area_rule.h"

namespace zumbra {

// LOGGING
constexpr std::uint8_t kLogOff = 0;
constexpr std::uint8_t kLogNormal = 1;
constexpr std::uint8_t kLogFull = 2;

// DUPECHECK
constexpr std::uint8_t kDupeNo = 0;
constexpr std::uint8_t kDupeIgnore = 1;
constexpr std::uint8_t kDupeMove = 2;

// RESULTEXIST and AreaRule::ruleResultExist
constexpr std::uint8_t kExistOverwrite = 0;
constexpr std::uint8_t kExistRename = 1;
constexpr std::uint8_t kExistSkip = 2;

// DESCRIPTORMODE and AreaRule::ruleDescriptorMode (0 there = no override)
constexpr std::uint8_t kDescriptorNone = 1;
constexpr std::uint8_t kDescriptorNormal = 2;
constexpr std::uint8_t kDescriptorCopy = 3;
constexpr std::uint8_t kDescriptorMove = 4;

// COPYDESCRIPTION
constexpr std::uint8_t kCopyDescNo = 0;
constexpr std::uint8_t kCopyDescYes = 1;
constexpr std::uint8_t kCopyDescIndex = 2;

// TICMODE
constexpr std::uint8_t kTicNo = 0;
constexpr std::uint8_t kTicFake = 1;
constexpr std::uint8_t kTicHatch = 2;

// POSTSTAT
constexpr std::uint8_t kPostNo = 0;
constexpr std::uint8_t kPostFile = 1;
constexpr std::uint8_t kPostMsg = 2;

// SECTIONEXIST (scanner)
constexpr std::uint8_t kSectionOverwrite = 0;
constexpr std::uint8_t kSectionAppend = 1;
constexpr std::uint8_t kSectionRename = 2;
constexpr std::uint8_t kSectionSkip = 3;

// BADSCANMODE (scanner)
constexpr std::uint8_t kBadScanMode1 = 0;
constexpr std::uint8_t kBadScanMode2 = 1;

// TWITCHECKMODE (scanner)
constexpr std::uint8_t kTwitCheckNo = 0;
constexpr std::uint8_t kTwitCheckFull = 1;

// FAKEUUEMODE (scanner)
constexpr std::uint8_t kFakeUueNo = 0;
constexpr std::uint8_t kFakeUueYes = 1;
constexpr std::uint8_t kFakeUueSingle = 2;

/// One TICAREANAME mapping: echo area pattern and the file area name.
using TicAreaEntry = std::pair<std::string, std::string>;

struct Settings {
  // --- Directories and files (paths at most 255 characters) ---
  std::string basePath;     ///< UUE_PATH
  std::string resultPath;   ///< RESULT_PATH, required
  std::string badPath;      ///< BAD_PATH, required, differs from resultPath
  std::string tempBadPath;  ///< TEMPORARYBADPATH
  /// TEMP_PATH as read; from start-up on the run's private working
  /// directory (a host path ending in "/") made inside `tempParentPath`.
  std::string tempPath;
  /// TEMP_PATH, else TEMP / TMP / TMPDIR: where the private directory is
  /// made; nothing else of the run goes there.
  std::string tempParentPath;
  std::string dupePath;                           ///< DUPE_PATH
  std::string logFile;                            ///< LOGFILE; empty = no log
  std::string lastDecodedList;                    ///< LASTDECODEDLIST
  std::string missingList;                        ///< MISSINGLIST
  std::string processFile;                        ///< PROCESSFILE
  std::string archiverListFile = "COMPRESS.LST";  ///< COMPRESSFILE
  std::string ticTemplate = "TIC.TPL";            ///< TICTEMPLATE
  std::string hatchTemplate = "HATCH.TPL";        ///< HATCHTEMPLATE
  bool createDirs = false;                        ///< CREATEDIRS

  // --- Logging ---
  std::uint8_t logLevel = kLogFull;  ///< LOGGING

  // --- Decoding ---
  bool internalDecoder = true;               ///< INTERNALDECODER
  std::string decoderName = "uudecode.exe";  ///< DECODERNAME
  std::string decoderParams;                 ///< DECODERPARAMS, required, case kept
  std::string altDecoderName;                ///< ALTDECODERNAME
  std::string altDecoderParams;              ///< ALTDECODERPARAMS, case kept
  bool decoderTakesList = false;             ///< later params line holds "%M "
  bool eraseAfterDecoding = false;           ///< ERASEAFTERDECODING
  bool eraseBadDecoded = false;              ///< ERASEBADDECODED
  bool correctFileTime = true;               ///< CORRECTFILETIME
  bool useMessageDate = false;               ///< USEMESSAGEDATE
  bool rearchKnown = false;                  ///< REARCHKNOWN
  std::string udExtension = "UD";            ///< UD_EXTENSION (3)
  std::uint8_t dupeCheckMode = kDupeMove;    ///< DUPECHECK

  // --- Destinations and descriptions ---
  std::uint8_t resultExist = kExistRename;                  ///< RESULTEXIST
  std::string autoCreatePath;                               ///< AUTOCREATERESULT
  bool autoCreateResult = false;                            ///< set by AUTOCREATERESULT
  StringSet noAutoCreateAreas;                              ///< DISABLEAUTOCREATE
  bool updateFilesBbs = false;                              ///< UPDATEFILESBBS
  bool updateDescription = false;                           ///< UPDATEDESCRIPTION
  std::string longDescChar = ">";                           ///< LONGDESCCHAR
  std::uint8_t identFill = 0;                               ///< IDENTFILL (3..250, 0 = off)
  std::string zeroCounter;                                  ///< ZEROCOUNTER (20), ends in a blank
  bool cutNumbers = true;                                   ///< CUTNUMBERS
  StringSet cutWords;                                       ///< CUTWORD
  DescFields descFields{false, false, true, false, false};  ///< USEFIELDS
  bool fieldsChosen = false;                                ///< USEFIELDS or a rule's $P seen
  bool dizInfo = true;                                      ///< DIZINFO
  std::uint8_t descriptorMode = kDescriptorNone;            ///< DESCRIPTORMODE
  std::string descriptorFile;                               ///< DESCRIPTORMODE COPY/MOVE name (12)
  std::uint8_t copyDescription = kCopyDescNo;               ///< COPYDESCRIPTION
  std::string descriptionPath;                              ///< COPYDESCRIPTION directory

  // --- TIC files ---
  std::uint8_t ticMode = kTicNo;         ///< TICMODE word 2
  std::string ticAddress;                ///< TICMODE word 3
  std::string ticOutPath;                ///< TICMODE word 4
  std::vector<TicAreaEntry> ticAreaMap;  ///< TICAREANAME, in order
  std::string ticPassword;               ///< TICPASSWORD (30)

  // --- Reports ---
  std::uint8_t postStat = kPostNo;  ///< POSTSTAT word 2
  std::string reportAddress;        ///< POSTSTAT word 3
  std::string reportPath;           ///< POSTSTAT word 4

  // --- Area rules ---
  std::vector<AreaRule> resultRules;     ///< RESULTRULES lines in order
  std::vector<AreaRule> resultDirRules;  ///< RESULTDIR lines in order

  // --- Companion scanner keywords (accepted, checked, stored) ---
  StringSet packetPaths;                       ///< PKT_PATH
  std::string flagsPath;                       ///< FLAGS_PATH
  std::string readyList;                       ///< READYLIST
  std::uint8_t sectionExist = kSectionRename;  ///< SECTIONEXIST
  std::uint8_t badScanMode = kBadScanMode2;    ///< BADSCANMODE
  bool enableRepack = false;                   ///< ENABLEREPACK
  StringSet ignoreNetmail;                     ///< IGNORENETMAIL
  bool createBackup = true;                    ///< CREATEBACKUP
  StringSet ignorePackets;                     ///< IGNOREPACKET
  std::uint8_t twitCheckMode = kTwitCheckNo;   ///< TWITCHECKMODE
  StringSet twitAddresses;                     ///< TWITADDRESS
  StringSet twitSubjects;                      ///< TWITSUBJ
  StringSet twitNames;                         ///< TWITNAME, TWITLIST
  StringSet noRepackAddresses;                 ///< DISABLEREPACK
  bool repackNetmail = false;                  ///< REPACKNETMAIL
  bool checkUuCode = true;                     ///< CHECKUUCODE, SCANDAMAGED
  std::uint8_t checkDepth = 10;                ///< CHECKDEEP, DAMAGEDDEEP (2..250)
  bool keepSeenBy = true;                      ///< KEEPSEENBY
  bool keepKludges = true;                     ///< KEEPKLUDGES
  StringSet packetExtensions;                  ///< PKT_EXTENSIONS
  std::uint8_t fakeUueMode = kFakeUueNo;       ///< FAKEUUEMODE
  StringSet fakeUueAreas;                      ///< FAKEUUEAREA
  std::string fakeTag = "VORLANX.";            ///< FAKETAG, ADDTAG (40)
  std::string changeAddress;                   ///< CHANGEADDRESS (25)
  StringSet areaFilter;                        ///< EXCLUDEAREA / SCANAREA
  bool areaFilterIsScanList = false;           ///< set by SCANAREA
  StringSet skipFiles;                         ///< SKIPFILE
  std::uint16_t daysToKeep = 25;               ///< DAYS2KEEP (1..360)
  bool deleteAfterScan = false;                ///< DELETEAFTERSCAN
};

}  // namespace zumbra
