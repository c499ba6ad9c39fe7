// The place marker: a hidden file beside an index file that says where the
// index's decoded file was moved and which of the steps after the move are
// done. A run stopped after the move (killed, or failing to write a list
// entry) leaves it, and the next run completes the steps still missing
// instead of decoding the file again, which would make a second copy or a
// dupe of a file that was never listed.
//
// The marker is written whole before the move and kept open; each later
// step appends one line once it is done. It goes after the index has its
// fate. Its name is
// '.zumbra-place-' and the index name: hidden, matched by no index mask,
// and never of the form of a temporary, which sweeps remove.
//
// Text, lines ending in CR LF:
//
//     ZUMBRA PLACE
//     DEST <the path the file is moved to>
//     SIZE <decimal size>
//     CRC <eight hexadecimal digits>
//     KIND NEW | DUPE
//     DECODED <size> <crc> (the file as decoded, when the file moved is
//                           another: repacked, or given its descriptor)
//     OWN                  (the move replaced an older file of its name)
//     REPLACES <name>      (each REPLACES request to carry out, in order)
//     END
//     DONE <step>          (one line per step finished, appended)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class File;
class LogWriter;
class Platform;

/// The steps after the move, each noted in the marker once done.
enum class PlaceStep {
  kOldEntries,   ///< the list entries and descriptor of the replaced older file taken out
  kDescriptIon,  ///< the DESCRIPT.ION entry written
  kFilesBbs,     ///< the FILES.BBS entry written
  kDescriptor,   ///< the descriptor placed
  kTic,          ///< the TIC file made
  kReport,       ///< the new-files report entry made
  kDescIndex,    ///< the description index written
  kProcesses,    ///< the process rules run
  kDupeRecord,   ///< the dupe base record written
  kReplaces,     ///< the older versions REPLACES names deleted
};

/// What a marker holds.
struct PlaceMarker {
  std::string destination;  ///< the path the file is moved to
  std::uint32_t size = 0;   ///< size of the file moved
  std::uint32_t crc = 0;    ///< CRC-32 of the file moved
  /// The file moved is not the file decoded (a repacked archive, one that
  /// got its descriptor): size and CRC of the file as decoded, for its
  /// dupe record. `size` and `crc` are then those of the file moved.
  bool decodedDiffers = false;
  std::uint32_t decodedSize = 0;
  std::uint32_t decodedCrc = 0;
  bool dupe = false;  ///< a dupe moved into the dupe directory
  /// The move replaced an older file of the destination's name.
  bool replacesOwnName = false;
  /// The REPLACES requests to carry out once the file is placed.
  std::vector<std::string> replaces;
  /// The steps done, in the order they were noted.
  std::vector<PlaceStep> done;

  bool hasDone(PlaceStep step) const;
};

/// The prefix of every marker name.
inline constexpr std::string_view kPlaceMarkerPrefix = ".zumbra-place-";

/// The name of the marker of the index `indexName`, in the index's directory.
std::string placeMarkerName(std::string_view indexName);

/// Creates (or truncates) the marker `path` and writes `marker` without its
/// done steps in one write. Returns the marker still open, for the steps to
/// be noted in; null, with nothing left under the name, when it could not be
/// written whole.
std::unique_ptr<File> createPlaceMarker(Platform& platform, std::string_view path,
                                        const PlaceMarker& marker);

/// Opens the existing marker `path` for noting further steps; null when it
/// cannot be opened.
std::unique_ptr<File> openPlaceMarker(Platform& platform, std::string_view path);

/// Appends the line of `step` to the open marker `file`, in one write.
/// False when it could not be written.
[[nodiscard]] bool notePlaceStep(File& file, PlaceStep step);

/// The marker `path`: nothing when there is none, it is no regular file, or
/// its head is not complete (cut short before its END line, as by a kill
/// while it was written, which came before the move). Step lines of a kind
/// not known are passed over.
std::optional<PlaceMarker> readPlaceMarker(Platform& platform, std::string_view path);

/// Removes the markers of `basePath` (ending in a separator) whose index
/// file is gone, the erase journals being finished already: a run killed
/// after erasing the index and before removing its marker leaves one.
/// Logs each one removed.
void dropOrphanPlaceMarkers(Platform& platform, LogWriter& log, std::string_view basePath);

}  // namespace zumbra
