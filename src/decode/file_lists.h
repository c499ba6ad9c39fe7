// What the driver writes about a decoded file: the descriptor text, the
// file's time stamp, and its entries in FILES.BBS and DESCRIPT.ION. The
// screen shows each step and "Ok", or "Error!" for a list entry or a
// descriptor that could not be written; the results tell the driver. A
// failed entry leaves its list as it was before ("Can't update: " logged),
// and a failed descriptor leaves none, so that a later run can write them
// again without finding a torn one.
#pragma once

#include <cstdint>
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

/// Writes the descriptor `descriptorPath`: a heading naming `destPath` and
/// `encodedName`, then the lines of the section file `sectionPath` with
/// its UUE code, checksum lines and {$UUE_DESCR} blocks replaced by short
/// markers and a leading byte 1 written as "@". Appends to an existing
/// descriptor when `fileResultExist` is rename, else creates it anew.
/// False when a path exceeds 255 characters or the descriptor could not
/// be written in full: a descriptor created anew is then removed, one
/// appended to is cut back to its old length.
/// `held`, when not null, holds the section file's bytes as read before:
/// they are copied instead of reading the file again.
[[nodiscard]] bool writeDescriptor(const DecodeContext& context, const FileOptions& options,
                                   std::string_view sectionPath, std::string_view descriptorPath,
                                   std::string_view destPath, std::string_view encodedName,
                                   const std::string* held = nullptr);

/// The name of the descriptor of `fileName`: the name with the extension
/// `extension` (UD_EXTENSION); a name that has that extension already keeps
/// it whole, with the extension added ("A.UD" gets "A.UD.UD").
std::string descriptorNameFor(std::string_view fileName, std::string_view extension);

/// The file a descriptor describes, as its heading names it.
struct DescribedFile {
  std::string path;  ///< the path in the heading, as written there
  std::string name;  ///< its name part
};

/// The file that the descriptor `path` describes. Nothing when `path` is no
/// regular file or does not begin with a descriptor's heading (a decoded
/// file of the descriptor's name, say).
std::optional<DescribedFile> describedFile(Platform& platform, std::string_view path);

/// The time stamp the decoded file gets, or none: the index's fileTime
/// when it names a real moment and CORRECTFILETIME is on, else the first
/// section's message time when it names a real moment and USEMESSAGEDATE
/// and CORRECTFILETIME are on. A time of 0, or one such as 30 February or
/// second 62 (see `isValidDosTime`), counts as none.
std::optional<std::uint32_t> decodedFileTime(const Settings& settings, const IndexRecord& record);

/// Gives the file `path` the packed DOS date and time `dosTime` (date in
/// the high word). Shows "Correcting file time..." and "Ok" either way;
/// false when the time could not be set.
[[nodiscard]] bool setFileTime(const DecodeContext& context, std::string_view path,
                               std::uint32_t dosTime);

/// How an entry goes into a file list.
enum class EntryWrite {
  kAppend,  ///< appended to the list
  /// appended unless the list holds that very entry already (at the start
  /// of a line), as when a stopped run is completed: a list whose last
  /// line has no line end gets one first, and a torn start of the entry
  /// there is cut off instead.
  kUnlessListed,
};

/// The FILES.BBS entry of `fileName`: the name in 12 columns (a longer one
/// whole; one holding a blank in double quotes), a blank, ZEROCOUNTER and
/// the first line; every further line after LONGDESCCHAR, or after
/// IDENTFILL - 1 blanks when IDENTFILL is set. Lines end in CR LF. Empty
/// when `lines` is.
std::string filesBbsEntry(const Settings& settings, std::string_view fileName,
                          const std::vector<std::string>& lines);

/// The DESCRIPT.ION entry of `fileName`: "name first-line" (a name holding
/// a blank in double quotes, as file managers read it) and CR LF. Empty
/// when `lines` is.
std::string descriptIonEntry(std::string_view fileName, const std::vector<std::string>& lines);

/// Appends the `filesBbsEntry` of `fileName` to the FILES.BBS file
/// `listPath` (created when missing) in one write. Shows "Updating
/// FILES.BBS..." and "Ok", or "Error!" when the entry could not be written
/// whole: the list is then cut back to the length it had (a list the
/// append created is removed) and "Can't update: " with the path and the
/// reason is logged. False then, and when `lines` is empty.
[[nodiscard]] bool appendFilesBbs(const DecodeContext& context, std::string_view listPath,
                                  std::string_view fileName, const std::vector<std::string>& lines,
                                  EntryWrite mode = EntryWrite::kAppend);

/// Appends the `descriptIonEntry` of `fileName` to the DESCRIPT.ION file
/// `listPath` (opened for appending, created when missing, hidden or not)
/// as `appendFilesBbs` does and marks it hidden and archive.
[[nodiscard]] bool appendDescriptIon(const DecodeContext& context, std::string_view listPath,
                                     std::string_view fileName,
                                     const std::vector<std::string>& lines,
                                     EntryWrite mode = EntryWrite::kAppend);

/// Takes the entries of `names` out of the file list `listPath` (FILES.BBS
/// or DESCRIPT.ION): each line whose first word (the text between double
/// quotes when the line begins with one) is one of the names without
/// regard to case, with the continuation lines after it (beginning with a
/// blank, a tab or LONGDESCCHAR). Every other line stays byte for byte. The
/// list is rewritten only when an entry was found, through a hidden
/// temporary file that keeps its attributes, mode and link
/// (`rewriteExistingFile`). True when nothing was to be taken out (a
/// missing list included) or the list was rewritten; false, and the list
/// unchanged, when it could not be read or rewritten.
[[nodiscard]] bool removeListEntries(const DecodeContext& context, std::string_view listPath,
                                     const std::vector<std::string>& names);

}  // namespace zumbra
