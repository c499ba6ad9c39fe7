// The message text of the first section file: the description of the
// encoded file (COMMENT lines, {$UUE_DESCR} blocks, message fields, a
// fixed line), the REPLACES requests, and the cleaning of UUE sections of
// other files out of that section file. Also the merged section file for
// decoders that take one input file.
#pragma once

#include <cstddef>
#include <optional>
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
/// The default description line.
inline constexpr std::string_view kDefaultDescription = "Decoded by vorlanx. No comments... ;)";

/// A first section file that gathering rewrote without foreign sections.
/// The original stays under its kept name until the driver settles it with
/// `keepCleanedSection` (decoded) or `restoreOriginalSection` (failed).
struct SectionCleaning {
  std::string sectionPath;  ///< the first section file, now the cleaned copy
  std::string keptPath;     ///< the original; empty when nothing was rewritten
  /// The cut took the "begin" line of the file itself, so only the
  /// original holds the code. Cuts stop at the file's own header or begin
  /// line, so this is a guard only.
  bool cutOwnCode = false;
  bool pending() const { return !keptPath.empty(); }
};

/// What gathering found in the first section file.
struct GatheredDescription {
  std::vector<std::string> lines;  ///< the description, never empty
  /// Names or wildcards of REPLACES lines (their name part, whole), in
  /// file order; weighed and carried out by the driver (decode/replacing.h).
  std::vector<std::string> replaceRequests;
  SectionCleaning cleaning;
  /// False when a working path would exceed 255 characters: the section
  /// file was then left as it was and the file should count as bad.
  bool pathsFit = true;
  /// Why the cleaning failed (the step, its file and the host's text);
  /// empty when it did not. The section file was left as it was, and the
  /// file must not be decoded in this run: its foreign code would be.
  std::string cleaningFailure;
};

/// The name under which the original of a cleaned section file is kept:
/// "~ZK", the section file's name and ".KEP", beside it, so that no mask
/// of the system ("*.J*", "*.UUE", the five-letter section prefix) takes
/// it. Empty when that path would exceed 255 characters.
std::string keptSectionPath(std::string_view sectionPath);

/// Splits `text` into pieces of at most `firstWidth` (the first) and
/// `width` (the others) characters, broken after whole words, without
/// trailing blanks; a longer word is cut; an empty text gives one piece.
std::vector<std::string> wrapText(std::string_view text, std::size_t firstWidth, std::size_t width);

/// Reads the first section file `firstPath` of `record`: collects the
/// description and the REPLACES requests, and, when it holds code of other
/// files (a section whose header names another file, a bare begin ... end
/// block whose begin line does, each judged by `judgeLine`), replaces it
/// atomically by a copy without them while the original is kept (see
/// `SectionCleaning`). Each cut leaves "[Unexpected uu-code of NAME
/// skipped]"; none takes a header or begin line of the file itself. A kept original left by an
/// interrupted run is put back first. Shows "Preparing to decode..." and
/// "Ok"; an unreadable file gives the fallback description.
/// `held`, when it has a value, holds the bytes of the first section file
/// as read before: they are read instead of the file, and dropped (reset)
/// once the file on disk changes (a kept original put back, a cleaning).
GatheredDescription gatherDescription(const DecodeContext& context, const FileOptions& options,
                                      std::string_view firstPath, const IndexRecord& record,
                                      std::optional<std::string>* held = nullptr);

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
/// are no regular files are passed over. Shows "Merging sections..." and "Ok." ("Error!" when it
/// failed). False when a path would exceed 255 characters or the merged file could not be written
/// in full.
[[nodiscard]] bool mergeSections(const DecodeContext& context, const IndexRecord& record);

}  // namespace zumbra
