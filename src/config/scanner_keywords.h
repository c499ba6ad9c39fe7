// The companion scanner's own keywords: accepted, checked and stored so
// that one configuration file serves both programs. Nothing in this program
// reads the fields they fill.
#pragma once

namespace zumbra {

struct ConfigContext;
struct ConfigLine;

void readPacketPath(const ConfigLine& line, ConfigContext& ctx);     ///< PKT_PATH
void readFlagsPath(const ConfigLine& line, ConfigContext& ctx);      ///< FLAGS_PATH
void readReadyList(const ConfigLine& line, ConfigContext& ctx);      ///< READYLIST
void readSectionExist(const ConfigLine& line, ConfigContext& ctx);   ///< SECTIONEXIST
void readBadScanMode(const ConfigLine& line, ConfigContext& ctx);    ///< BADSCANMODE
void readEnableRepack(const ConfigLine& line, ConfigContext& ctx);   ///< ENABLEREPACK
void readIgnoreNetmail(const ConfigLine& line, ConfigContext& ctx);  ///< IGNORENETMAIL
void readCreateBackup(const ConfigLine& line, ConfigContext& ctx);   ///< CREATEBACKUP
void readIgnorePacket(const ConfigLine& line, ConfigContext& ctx);   ///< IGNOREPACKET
void readTwitCheckMode(const ConfigLine& line, ConfigContext& ctx);  ///< TWITCHECKMODE
void readTwitAddress(const ConfigLine& line, ConfigContext& ctx);    ///< TWITADDRESS
void readTwitSubject(const ConfigLine& line, ConfigContext& ctx);    ///< TWITSUBJ
void readTwitName(const ConfigLine& line, ConfigContext& ctx);       ///< TWITNAME
void readTwitList(const ConfigLine& line, ConfigContext& ctx);       ///< TWITLIST
void readDisableRepack(const ConfigLine& line, ConfigContext& ctx);  ///< DISABLEREPACK
void readRepackNetmail(const ConfigLine& line, ConfigContext& ctx);  ///< REPACKNETMAIL
void readCheckUuCode(const ConfigLine& line, ConfigContext& ctx);    ///< CHECKUUCODE, SCANDAMAGED
void readCheckDepth(const ConfigLine& line, ConfigContext& ctx);     ///< CHECKDEEP, DAMAGEDDEEP
void readKeepSeenBy(const ConfigLine& line, ConfigContext& ctx);     ///< KEEPSEENBY
void readKeepKludges(const ConfigLine& line, ConfigContext& ctx);    ///< KEEPKLUDGES
void readPacketExtensions(const ConfigLine& line, ConfigContext& ctx);  ///< PKT_EXTENSIONS
void readFakeUueMode(const ConfigLine& line, ConfigContext& ctx);       ///< FAKEUUEMODE
void readFakeUueArea(const ConfigLine& line, ConfigContext& ctx);       ///< FAKEUUEAREA
void readFakeTag(const ConfigLine& line, ConfigContext& ctx);           ///< FAKETAG, ADDTAG
void readChangeAddress(const ConfigLine& line, ConfigContext& ctx);     ///< CHANGEADDRESS
void readExcludeArea(const ConfigLine& line, ConfigContext& ctx);       ///< EXCLUDEAREA
void readScanArea(const ConfigLine& line, ConfigContext& ctx);          ///< SCANAREA
void readSkipFile(const ConfigLine& line, ConfigContext& ctx);          ///< SKIPFILE
void readDaysToKeep(const ConfigLine& line, ConfigContext& ctx);        ///< DAYS2KEEP
void readDeleteAfterScan(const ConfigLine& line, ConfigContext& ctx);   ///< DELETEAFTERSCAN

}  // namespace zumbra
