// The message text of the first section file: the description of the
// encoded file (COMMENT lines, {$UUE_DESCR} blocks, message fields, a
// fixed line), the REPLACES requests, and the cleaning of UUE sections of
// other files out of that section file. Also the merged section file for
// decoders that take one input file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class Platform;
struct FileOptions;
struct IndexRecord;
struct DecodeContext;
struct Settings;

/// Name of the merged section file in the temporary directory.
inline constexpr std::string_view kMergedSectionName = "_TEMP_.UUE";
/// Name of the cleaned copy written beside a first section file.
inline constexpr std::string_view kCleanedSectionName = "tmp_sect.tmp";
/// The default description line.
inline constexpr std::string_view kDefaultDescription = "Decoded by vorlanx. No comments... ;)";

/// A first section file that gathering rewrote without foreign sections.
/// The original stays under its kept name until the driver settles it with
/// `keepCleanedSection` (decoded) or `restoreOriginalSection` (failed).
struct SectionCleaning {
  std::string sectionPath;  ///< the first section file, now the cleaned copy
  std::string keptPath;     ///< the original; empty when nothing was rewritten
  /// The cut took the "begin" line of the file itself: a message line was
  /// taken for a foreign header, and only the original holds the code.
  bool cutOwnCode = false;
  bool pending() const { return !keptPath.empty(); }
};

/// What gathering found in the first section file.
struct GatheredDescription {
  std::vector<std::string> lines;  ///< the description, never empty
  /// Names or wildcards of REPLACES lines (name part, at most 12
  /// characters), in file order; carried out later by `replaceFiles`.
  std::vector<std::string> replaceRequests;
  SectionCleaning cleaning;
  /// False when a working path would exceed 255 characters: the section
  /// file was then left as it was and the file should count as bad.
  bool pathsFit = true;
};

/// The name under which the original of a cleaned section file is kept:
/// "~ZK", the section file's name and ".KEP", beside it, so that no mask
/// of the system ("*.J*", "*.UUE", the five-letter section prefix) takes
/// it. Empty when that path would exceed 255 characters.
std::string keptSectionPath(std::string_view sectionPath);

/// Splits `text` into pieces of at most `firstWidth` (the first) and
/// `width` (the others) characters, broken after whole words, without
/// trailing blanks; a longer word is cut; an empty text gives one piece.
std::vector<std::string> wrapText(std::string_view text, std::size_t firstWidth,
                                  std::size_t width);

/// Reads the first section file `firstPath` of `record` once: collects
/// the description and the REPLACES requests, and, when it holds sections
/// of other files, replaces it atomically by a copy without them while the
/// original is kept (see `SectionCleaning`). A kept original left by an
/// interrupted run is put back first. Shows "Preparing to decode..." and
/// "Ok"; an unreadable file gives the fallback description.
GatheredDescription gatherDescription(const DecodeContext& context, const FileOptions& options,
                                      std::string_view firstPath, const IndexRecord& record);

/// Carries out REPLACES requests: deletes the ordinary files of `destDir`
/// matching each name (a name without wildcards only the file of exactly
/// that name), never FILES.BBS or DESCRIPT.ION; shows
/// "Replacing files: " per name and logs "Replaced: " or "Can't erase: "
/// per file (kind 2). Call it once the new file has decoded and is no dupe.
void replaceFiles(const DecodeContext& context, std::string_view destDir,
                  const std::vector<std::string>& names);

/// The file decoded: deletes the kept original, so the cleaned copy stays.
/// True when nothing is pending afterwards.
[[nodiscard]] bool keepCleanedSection(Platform& platform, SectionCleaning& cleaning);

/// No decoder produced the file: the kept original replaces the cleaned
/// copy again (atomically). True when nothing is pending afterwards.
[[nodiscard]] bool restoreOriginalSection(Platform& platform, SectionCleaning& cleaning);

/// `tempPath` followed by "_TEMP_.UUE".
std::string mergedSectionPath(const Settings& settings);

/// Writes the merged file: the section files of sections 1 to the number
/// of listed sections, in order, byte for byte; missing ones and those that
/// are no regular files are passed over. Shows "Merging sections..." and "Ok." ("Error!" when it failed).
/// False when a path would exceed 255 characters or the merged file could
/// not be written in full.
[[nodiscard]] bool mergeSections(const DecodeContext& context, const IndexRecord& record);

}  // namespace zumbra
