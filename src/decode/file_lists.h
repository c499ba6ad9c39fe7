// What the driver writes about a decoded file: the descriptor text, the
// file's time stamp, and its entries in FILES.BBS and DESCRIPT.ION. The
// screen shows each step and "Ok" whatever came of it (a file list that
// cannot be written loses its entry); the results tell the driver.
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
/// be written in full.
[[nodiscard]] bool writeDescriptor(const DecodeContext& context, const FileOptions& options,
                     std::string_view sectionPath, std::string_view descriptorPath,
                     std::string_view destPath, std::string_view encodedName);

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
std::optional<std::uint32_t> decodedFileTime(const Settings& settings,
                                             const IndexRecord& record);

/// Gives the file `path` the packed DOS date and time `dosTime` (date in
/// the high word). Shows "Correcting file time..." and "Ok" either way;
/// false when the time could not be set.
[[nodiscard]] bool setFileTime(const DecodeContext& context, std::string_view path, std::uint32_t dosTime);

/// Appends the entry of `fileName` to the FILES.BBS file `listPath`
/// (created when missing): the name in 12 columns (a longer one whole; one
/// holding a blank in double quotes), a blank, ZEROCOUNTER and the first
/// line; every further line after LONGDESCCHAR, or after
/// IDENTFILL - 1 blanks when IDENTFILL is set. Lines end in CR LF. False
/// when `lines` is empty, the path exceeds 255 characters or a write failed.
[[nodiscard]] bool appendFilesBbs(const DecodeContext& context, std::string_view listPath,
                    std::string_view fileName, const std::vector<std::string>& lines);

/// Appends "name first-line" (a name holding a blank in double quotes, as
/// file managers read it) to the DESCRIPT.ION file `listPath` (opened
/// for appending, created when missing, hidden or not) and marks it hidden
/// and archive. False when `lines` is empty, the path exceeds 255
/// characters or a write failed.
[[nodiscard]] bool appendDescriptIon(const DecodeContext& context, std::string_view listPath,
                       std::string_view fileName, const std::vector<std::string>& lines);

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
