// The keyword table of the configuration file and the value readers its
// entries use. Every entry reads its values from the current line and
// stores them in Settings: keywords and option words from the upper-cased
// text, the values that name files, directories and programs as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_set.h"

namespace zumbra {

struct ConfigContext;
struct ConfigLine;

using KeywordHandler = void (*)(const ConfigLine& line, ConfigContext& ctx);

struct KeywordEntry {
  std::string_view name;
  KeywordHandler apply;
};

/// The keyword table in the order the reader compares keywords with it.
const std::vector<KeywordEntry>& keywordTable();

/// The first table entry named exactly `keyword`; nullptr when none is.
const KeywordEntry* findKeyword(std::string_view keyword);

/// Stops the run unless `value` is not empty and every character is a
/// digit or one of ":/.!*"; the messages name `keyword`.
void validateAddress(const std::string& value, const std::string& keyword);

// --- Value readers -----------------------------------------------------

/// Word 2 of the line, blank and "=" delimited.
std::string wordValue(std::string_view line);
/// The line from 1-based `column` on, at most `max` characters, trimmed.
std::string restValue(std::string_view line, std::size_t column, std::size_t max = 128);
/// The rest value of a set keyword from 1-based `column`: an "@" list file
/// name is taken whole, since a path is never cut; any other entry is the
/// rest value of at most 128 characters.
std::string restSetText(std::string_view line, std::size_t column);
/// True exactly when the word value is "YES".
bool yesValue(std::string_view line);
/// False exactly when the word value is "NO".
bool notNoValue(std::string_view line);
/// Stops the run when a path value is longer than a setting keeps.
void checkPathLength(const std::string& value, const ConfigContext& ctx);
/// A path value as written: length-checked, and a relative one taken
/// against `ctx.baseDirectory` (cron and systemd start programs in "/").
/// Stops the run with "Path too long: " when the joined path would not fit.
std::string configPath(const std::string& value, const ConfigContext& ctx);
/// A program value: a bare name stays as it is (it is searched in PATH),
/// a name with a directory is a `configPath`.
std::string programPath(const std::string& value, const ConfigContext& ctx);
/// A directory value as written: `addSeparator`, `configPath`, then
/// checkPath (which may create it or stop the run). Returns the stored form.
std::string readDirectory(const std::string& value, ConfigContext& ctx);
/// A set value as written: "@" and a file name adds that list file's lines
/// (the name a `configPath`), any other non-empty value is added upper-cased
/// as one entry, an empty value adds nothing.
void addSetValue(const std::string& value, StringSet& set, ConfigContext& ctx);
/// An address list: words 2 to 34 until the first missing one, each checked
/// with validateAddress; with `allowListFile`, a word value beginning with
/// "@" names a list file instead.
void addAddressList(const ConfigLine& line, StringSet& set, bool allowListFile, ConfigContext& ctx);

}  // namespace zumbra
