// The descriptor into the archive (DESCRIPTORMODE COPY and MOVE): added to
// a decoded archive with the packer of its type, or packed with the file
// into a new archive of the area's type or of the default archiver.
#pragma once

#include <string>
#include <string_view>

namespace zumbra {

struct ArchiveContext;

/// The area's wishes for the file's archive.
struct ArchiveWish {
  std::string archiveType;     ///< the rule's $A type (at most 3), empty: none
  bool archivePlus = false;    ///< "+": pack even an archive of a known type
  std::string descriptorName;  ///< the descriptor's name inside the archive, empty: its own
};

/// What became of the decoded file.
struct DescriptorResult {
  std::string path;      ///< the file now: the archive, or the file as it was
  bool changed = false;  ///< the file at `path` is not the file handed in
};

/// Puts the descriptor `descriptorPath` into the decoded file `filePath`
/// (in the temporary directory), `repacked` telling that the repacker made
/// it an archive of the repack type just before. An archive is updated on
/// a copy that replaces it only once the packer exited with 0 and changed
/// it, so a failed update leaves the file byte-identical. A new archive
/// counts only when the packer exited with 0 and left a non-empty file;
/// the decoded file is deleted then, and a failed one's output removed.
/// `wish.archiveType` is emptied when the file keeps its own type.
DescriptorResult addDescriptorToArchive(ArchiveContext& context, std::string_view filePath,
                                        std::string_view descriptorPath, bool repacked,
                                        ArchiveWish& wish);

}  // namespace zumbra
