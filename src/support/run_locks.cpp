/*
 * Locks each directory at most once per run, using its host path without trailing slashes to
 * recognise one already held; the object owns the locks until it goes.
 */
#include "support/run_locks.h"

#include "base/text.h"

namespace zumbra {

std::string shownDirectory(Platform& platform, std::string_view directory) {
  std::string host = platform.hostPath(directory);
  if (host.empty()) return std::string(directory);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

RunLocks::Taken RunLocks::lockDirectory(Platform& platform, std::string_view directory) {
  std::string host = shownDirectory(platform, directory);
  for (const auto& [held, lock] : directories_) {
    // A second lock of this process on the same file would be refused.
    if (held == host) return Taken::kHeld;
  }
  std::unique_ptr<FileLock> lock =
      platform.lock(addBackslash(directory) + std::string(kRunLockName), LockTarget::kLockFile);
  if (!lock) {
    // Only a lock violation means another holder; any other error is a failure. Nothing is
    // recorded in either case, so a later call tries again.
    return platform.lastError() == dos::kLockViolation ? Taken::kBusy : Taken::kFailed;
  }
  directories_.emplace_back(std::move(host), std::move(lock));
  return Taken::kHeld;
}

void RunLocks::keep(std::unique_ptr<FileLock> lock) {
  if (lock) others_.push_back(std::move(lock));
}

}  // namespace zumbra
