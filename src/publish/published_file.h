// Files that other programs read (TIC files, report files, netmail
// messages) are never seen half-written: the whole text goes into a hidden
// temporary beside its place, is synced, and is renamed into place without
// replacing. The number in the name is taken at the rename: when another
// program took a name meanwhile, the next number is tried.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zumbra {

class Platform;

/// What became of a publish.
struct Published {
  bool ok = false;
  std::string path;     ///< the name the file took (ok), or the one tried
  std::string failure;  ///< the host path and the reason (not ok)
};

/// The name of the file numbered `n` in its directory.
using NumberedName = std::function<std::string(std::uint32_t n)>;

/// Renames the complete file `fromPath` (in `directory`) to the first free
/// name `nameFor(n)` there, for n from `counter` on, never replacing; at
/// most `tries` names are tried. On success `counter` is the number taken
/// plus one; otherwise `fromPath` is left as it was.
Published placeNumbered(Platform& platform, const std::string& fromPath, std::string_view directory,
                        const NumberedName& nameFor, std::uint32_t& counter, std::uint32_t tries);

/// Writes `content` as the first free name `nameFor(n)` in `directory`
/// (ending in a separator), for n from `counter` on; at most `tries` names
/// are tried. On success `counter` is the number taken plus one. Nothing is
/// left under a temporary name when it fails.
Published publishNumbered(Platform& platform, std::string_view directory, std::string_view content,
                          const NumberedName& nameFor, std::uint32_t& counter, std::uint32_t tries);

}  // namespace zumbra
