// The archiver list: which programs unpack and pack which archive types,
// and the one program that repacks decoded archives into the preferred
// type. Read once at start from COMPRESS.LST when DIZINFO is on.
//
// The file is a text of blocks:
//
//     ARCHIVER ZIP DEFAULT
//       UNPACK unzip -o -j -C %s %z -d %d
//       PACK   zip -j -q %s %d
//       REPACK /usr/local/lib/zumbra/repack-zip %d
//     END
//
// A type is known by the extension of a file name alone, compared upper
// cased ("in-yan.zip" is a ZIP). The templates keep the letter case they
// are written in: Linux archivers read their switches case-sensitively.
// Every value put into a template is quoted for /bin/sh on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class Console;
class Platform;
struct Settings;

/// One block of the list.
struct ArchiverEntry {
  std::string name;            ///< the archive type: the block name, upper case, at most 3
  std::string packer;          ///< host path of the packer, found at load time
  std::string unpacker;        ///< host path of the unpacker
  std::string unpackTemplate;  ///< arguments for extracting (%S, %D, %Z)
  std::string packTemplate;    ///< arguments for adding (%S, %D)
};

/// The repacker of the default block.
struct Repacker {
  bool defined = false;
  std::string program;         ///< host path, found at load time
  std::string repackTemplate;  ///< its arguments (%D)
  std::string typeName;        ///< the whole block name: the extension repacked archives get
};

/// A program and its argument template, as `findArchiver` gives them.
struct ArchiverTool {
  std::string program;
  std::string argumentTemplate;
  bool found() const { return !program.empty(); }
};

struct ArchiverList {
  /// False when the list was not loaded (DIZINFO off): nothing is found.
  bool created = false;
  std::vector<ArchiverEntry> entries;  ///< in the order of their blocks
  int defaultIndex = -1;               ///< the DEFAULT block's entry, -1 none
  Repacker repacker;

  /// The entry of the DEFAULT block; null when there is none.
  const ArchiverEntry* defaultEntry() const;
};

/// Reads the list from `settings.archiverListFile` into `list` when
/// `settings.dizInfo` is on (otherwise the file is not opened). Shows
/// "Compress config: " and the file, and "Archiver '...' is now default"
/// for a DEFAULT block. Every error stops the run through `fatalError`.
void loadArchiverList(ArchiverList& list, Platform& platform, Console& console,
                      const Settings& settings);

/// The packer (`pack`) or unpacker of the first entry whose type matches
/// the file `name` with `extension` (without the dot), compared upper
/// cased; nothing when no entry matches.
ArchiverTool findArchiver(const ArchiverList& list, std::string_view name,
                          std::string_view extension, bool pack);

/// True when an entry has the type `extension` (compared upper-cased).
bool isKnownArchiveType(const ArchiverList& list, std::string_view extension);

/// The argument text of an archiver template: "%%" gives "%", "%S" the
/// quoted `source`, "%D" the quoted `destination` words (each quoted on
/// its own, separated by a blank), "%Z" "FILE_ID.DIZ"; any other "%" pair
/// and a "%" at the end vanish. The letters in either case. Never cut.
std::string expandArchiverCommand(std::string_view argumentTemplate, std::string_view source,
                                  const std::vector<std::string>& destination);

/// The argument text of the repacker: "%%" gives "%", "%D" the quoted
/// `path`; any other "%" pair vanishes.
std::string expandRepackCommand(std::string_view repackTemplate, std::string_view path);

/// Frees the entries; afterwards nothing is found.
void releaseArchiverList(ArchiverList& list);

}  // namespace zumbra
