// REPLACES requests of a posting: which of them may be carried out, whether
// one names the new file's own destination, and the deletion of the older
// versions, with their descriptors and file list entries, once the new file
// is in its place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

struct DecodeContext;
struct FileOptions;

/// The REPLACES requests of one file, checked.
struct ReplacePlan {
  std::vector<std::string> names;    ///< requests that may be carried out, in order
  std::vector<std::string> refused;  ///< requests refused, in order
  /// One of `names` matches the destination name of the new file itself.
  bool ownName = false;
};

/// True when a request may be carried out: a name without wildcards, or a
/// wildcard that has at least three other characters before its first "*"
/// or "?" ("OLDVER*.ZIP", not "*.*", "*.ZIP" or "AB*.ZIP"); never the name
/// of a file list.
bool replaceRequestAllowed(std::string_view name);

/// Checks `requests` for a new file whose destination name is `destName`.
/// A file list name is never its own name.
ReplacePlan planReplaces(const std::vector<std::string>& requests, std::string_view destName);

/// Carries out `plan` once the new file `placedName` is in its place in
/// `options.destDir` (and surely on the disk): shows and logs "Replace
/// refused: " per refused request, shows "Replacing files: " per name, and
/// deletes every ordinary file of the directory that a name matches (a
/// name without wildcards only the file of exactly that name) except the
/// new file, the file lists and descriptors. With each file deleted
/// ("Replaced: " logged) go its descriptor and its entries in FILES.BBS and
/// DESCRIPT.ION (where the area keeps them); failures are logged ("Can't
/// erase: ", "Can't update list: ").
void carryOutReplaces(const DecodeContext& context, const FileOptions& options,
                      const ReplacePlan& plan, std::string_view placedName);

/// The new file took the place of an older file of its name in
/// `options.destDir`: the older file's list entries and its descriptor go
/// ("Replaced: " logged for the file; failures logged as above).
void dropReplacedFile(const DecodeContext& context, const FileOptions& options,
                      std::string_view name);

}  // namespace zumbra
