// FILE_ID.DIZ: the description an archive carries, taken out with the
// unpacker of its type for the file lists; and the test that tells a
// FILE_ID.DIZ line of words from one of art.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

struct ArchiveContext;

/// A FILE_ID.DIZ larger than this, or of more lines, is not read: it comes
/// from mail.
inline constexpr std::size_t kDizSizeLimit = 64 * 1024;
inline constexpr std::size_t kDizLineLimit = 100;

/// Takes FILE_ID.DIZ out of the archive `archivePath`, whose type the
/// extension of `listName` tells, and appends its lines to `lines`. The
/// unpacker writes into a directory of its own made for it, so a file left
/// by anybody is never taken. A member that is no regular file (a link),
/// larger than 64 KiB or of more than 100 lines is not read. Each line is
/// cut to 255 characters and its control bytes become blanks. True when
/// lines were taken; nothing is shown when no archiver handles the type.
bool getFileIdDiz(ArchiveContext& context, std::string_view archivePath, std::string_view listName,
                  std::vector<std::string>& lines);

/// True when `line` holds five letters in a row, or ends in three or four
/// (Latin and CP866 Cyrillic letters): a line of words, not of art.
bool hasLetterRun(std::string_view line);

}  // namespace zumbra
