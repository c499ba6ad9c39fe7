/*
 * Turns errno values into DOS codes, and codes into message text. dosErrorFromErrno is a plain
 * switch; ENOENT alone can need a second step, since DOS tells a missing file from a missing
 * directory and a stat of the parent shows which it is. dosErrorFor takes that step at once, while
 * settledDosCode takes it when the code is asked for, from the path left in the ErrorState.
 */
#include "platform/dos_errors.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "platform/platform.h"

namespace zumbra {

namespace {

// DOS "insufficient memory"; the system itself never tests for it.
constexpr int kNotEnoughMemory = 8;

}  // namespace

int dosErrorFromErrno(int errnoValue, IoContext context) {
  switch (errnoValue) {
    case 0:
      return dos::kOk;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case EINVAL:
      // A rename of a directory into itself; elsewhere a bad open mode.
      return context == IoContext::kRename ? dos::kAccessDenied : dos::kInvalidAccess;
    case EXDEV:
      return dos::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos::kWriteError;
    case EROFS:
      return dos::kWriteProtected;
    case ENOMEM:
      return kNotEnoughMemory;
    case EIO:  // as any other error: by the direction of the transfer
    default:
      if (context == IoContext::kRead) return dos::kReadError;
      if (context == IoContext::kWrite) return dos::kWriteError;
      return dos::kGeneralFailure;
  }
}

int notFoundCode(const std::string& hostPath) {
  // The bound of 1 keeps the slash of "/" itself. For "a/b/" `end` drops from 4 to 3, the search
  // back from index 2 finds the slash at 1, and the parent is "a"; "x" has no slash and gives ".".
  std::string::size_type end = hostPath.size();
  while (end > 1 && hostPath[end - 1] == '/') --end;  // "a/b/" names b
  std::string::size_type slash = hostPath.rfind('/', end - 1);
  std::string parent;
  if (slash == std::string::npos) {
    parent = ".";
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent = hostPath.substr(0, slash);
  }
  // stat follows links, so a link to a directory counts as one; a stat that fails for whatever
  // reason gives path not found.
  struct stat st;
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos::kFileNotFound;
  return dos::kPathNotFound;
}

int settledDosCode(ErrorState& state) {
  // A pending path overrides the code in `dos`, so whoever records another failure must empty
  // missingPath too. Clearing it here lets later calls repeat the answer without a new stat.
  if (!state.missingPath.empty()) {
    state.dos = notFoundCode(state.missingPath);
    state.missingPath.clear();
  }
  return state.dos;
}

int dosErrorFor(int errnoValue, const std::string& hostPath, IoContext context) {
  if (errnoValue == ENOENT) return notFoundCode(hostPath);
  return dosErrorFromErrno(errnoValue, context);
}

std::string errorText(int dosError, int hostError) {
  if (hostError == kHostNotRegular) return "Not a regular file";
  // The host's text is finer: EEXIST and EBUSY share one DOS code.
  if (hostError > 0) return std::strerror(hostError);
  switch (dosError) {
    case dos::kOk:
      return "No error";
    case dos::kFileNotFound:
      return "File not found";
    case dos::kPathNotFound:
      return "Path not found";
    case dos::kTooManyOpenFiles:
      return "Too many open files";
    case dos::kAccessDenied:
      return "Access denied";
    case dos::kInvalidHandle:
      return "Invalid handle";
    case dos::kInvalidAccess:
      return "Invalid access";
    case dos::kNotSameDevice:
      return "Not the same device";
    case dos::kNoMoreFiles:
      return "No more files";
    case dos::kLockViolation:
      return "Lock violation";
    case dos::kReadError:
      return "Read error";
    case dos::kWriteError:
      return "Write error";
    case dos::kWriteProtected:
      return "Write protected";
    default:
      return "Error " + std::to_string(dosError);
  }
}

}  // namespace zumbra
