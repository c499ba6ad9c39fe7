#include "platform/host_rename.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zumbra {

int renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  // EINVAL also means "a directory into itself"; the fall-back then fails
  // with the same error, so trying it costs nothing.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
    return renameNoReplaceFallback(from, to);
  }
  return error;
}

int renameNoReplaceFallback(const char* from, const char* to) {
  struct stat source;
  if (::lstat(from, &source) != 0) return errno;
  if (!S_ISDIR(source.st_mode)) {
    if (::link(from, to) == 0) {
      if (::unlink(from) == 0) return 0;
      int error = errno;
      ::unlink(to);  // keep the old name only
      return error;
    }
    int error = errno;
    // No hard links here (FAT, some network file systems): check and rename.
    if (error != EPERM && error != EMLINK && error != ENOTSUP && error != EOPNOTSUPP) {
      return error;
    }
  }
  struct stat target;
  if (::lstat(to, &target) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (::rename(from, to) != 0) return errno;
  return 0;
}

}  // namespace zumbra
