// The description index: one small file of fixed layout per decoded file,
// written into the description directory (COPYDESCRIPTION INDEX) for
// another program to pick up. Its name is the index file's name with the
// extension Q00 to QFF, the first that is free.
//
// Layout (little-endian; a text is a length byte and that many bytes):
//
//     61 bytes   the index's status block, bytes 20 to 23 the file's size
//     texts      areaTag, fromName, toName, subject, messageDate, fileName,
//                its own name, the decoded file's host path ("/"), the
//                decoded file's extension (up to 3 characters, no dot)
//     12 bytes   zero
//     texts      the descriptor's lines in order, a leading "@" as byte 1
//
// The file ends after the last line. Control bytes of the texts that come
// from mail become blanks, so a reader that takes the texts as lines never
// meets a line end inside one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class LogWriter;
class Platform;

inline constexpr std::size_t kDescriptionStatusSize = 61;
/// Extensions Q00 to QFF: the names a description index may take.
inline constexpr int kDescriptionIndexNames = 256;

/// The fields of the index record that go into the description index, as
/// plain values.
struct DescriptionIndexEntry {
  std::array<std::uint8_t, kDescriptionStatusSize> status{};
  std::string areaTag;
  std::string fromName;
  std::string toName;
  std::string subject;
  std::string messageDate;
  std::string fileName;
  std::string indexName;  ///< the index file's name, without directory
};

/// The decoded file as the description index names it.
struct DescribedDecodedFile {
  std::string path;            ///< system path of the placed file
  std::string descriptorPath;  ///< the descriptor text, deleted once written
  std::string extension;       ///< the file's extension (up to 3 characters)
  std::uint32_t size = 0;
};

enum class DescriptionIndexWrite {
  kNew,            ///< always a new file under the first free name
  kUnlessWritten,  ///< none when one of the names holds these bytes already
};

enum class DescriptionIndexOutcome {
  kWritten,      ///< written (or found written already), the descriptor deleted
  kNoFreeName,   ///< Q00 to QFF all taken: logged, nothing written
  kPathTooLong,  ///< the host path does not fit its field: logged, nothing written
  kFailed,       ///< could not be written: logged, nothing left under the name
};

/// The bytes of the description index named `ownName` (without directory)
/// for `entry` and `file` at the host path `hostPath`, with the
/// descriptor's lines `descriptorLines`; false when the path or the name
/// does not fit its length byte (nothing is ever cut).
[[nodiscard]] bool descriptionIndexBytes(const DescriptionIndexEntry& entry,
                                         const DescribedDecodedFile& file,
                                         std::string_view hostPath, std::string_view ownName,
                                         const std::vector<std::string>& descriptorLines,
                                         std::string& out);

/// Writes the description index of `file` into `descriptionPath` (a
/// directory ending in a separator): under a hidden temporary name, synced,
/// then renamed into the first free name without replacing one; then the
/// descriptor is deleted.
[[nodiscard]] DescriptionIndexOutcome writeDescriptionIndex(
    Platform& platform, LogWriter& log, std::string_view descriptionPath,
    const DescriptionIndexEntry& entry, const DescribedDecodedFile& file,
    DescriptionIndexWrite mode = DescriptionIndexWrite::kNew);

}  // namespace zumbra
