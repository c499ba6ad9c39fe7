// Renames that never replace an existing destination.
#pragma once

namespace zumbra {

/// Renames `from` to `to` unless `to` exists. Uses renameat2 with
/// RENAME_NOREPLACE, and `renameNoReplaceFallback` where the file system
/// or the kernel lacks it. Returns 0 or an errno value (EEXIST when `to`
/// exists; both names are then left as they were).
int renameNoReplace(const char* from, const char* to);

/// The fall-back of `renameNoReplace`: a file is linked under the new name
/// (which fails atomically when the name exists) and the old name is then
/// unlinked; a directory, or a file on a file system without hard links,
/// is renamed after a check that `to` does not exist (a small window in
/// which another process could create `to` remains there).
int renameNoReplaceFallback(const char* from, const char* to);

}  // namespace zumbra
