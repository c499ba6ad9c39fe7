#include "support/file_utils.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/text.h"
#include "output/console.h"

namespace zumbra {

// --- BufferedWriter ----------------------------------------------------------

BufferedWriter::BufferedWriter(File& target, std::size_t bufferSize)
    : target_(target), capacity_(std::max<std::size_t>(bufferSize, 1)) {
  buffer_.reserve(capacity_);
}

BufferedWriter::~BufferedWriter() {
  // A writer dropped without close has no one left to tell of a failure.
  if (!closed_) {
    [[maybe_unused]] bool flushed = flush();
  }
}

long BufferedWriter::read(void*, std::size_t) {
  return -1;
}

bool BufferedWriter::write(const void* data, std::size_t size) {
  if (closed_) return false;
  if (buffer_.size() + size > capacity_ && !flush()) return false;
  if (size >= capacity_) {
    if (!target_.write(data, size)) failed_ = true;
    return !failed_;
  }
  buffer_.append(static_cast<const char*>(data), size);
  return !failed_;
}

bool BufferedWriter::flush() {
  if (!buffer_.empty()) {
    if (!target_.write(buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
  }
  return !failed_;
}

bool BufferedWriter::seek(std::uint64_t offset) {
  return flush() && target_.seek(offset);
}

std::int64_t BufferedWriter::size() {
  if (!flush()) return -1;
  return target_.size();
}

bool BufferedWriter::truncate(std::uint64_t length) {
  return flush() && target_.truncate(length);
}

bool BufferedWriter::sync() {
  return flush() && target_.sync();
}

bool BufferedWriter::close() {
  if (closed_) return false;
  bool ok = flush();
  closed_ = true;
  bool closedOk = target_.close();
  return ok && closedOk;
}

// --- Lines and deletion ------------------------------------------------------

bool writeLine(File& file, std::string_view text) {
  bool ok = file.write(text);
  return file.write("\r\n", 2) && ok;
}

void writeBufferedLine(BufferedWriter& writer, std::string_view text) {
  // A failure is remembered by the writer and reported by its close.
  [[maybe_unused]] bool written = writeLine(writer, text);
}

bool deleteIfExists(Platform& platform, std::string_view path) {
  if (!platform.exists(path)) return true;
  return platform.removeFile(path);
}

// --- Temporary files ---------------------------------------------------------

namespace {

constexpr std::size_t kCopyBufferSize = 16384;

// The directory part of `path` with its final separator ("" when the path
// is a bare name), so that a name appended to it lies beside `path`.
std::string directoryPrefix(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !isPathSeparator(path[i - 1]) && path[i - 1] != ':') --i;
  return std::string(path.substr(0, i));
}

// The directory of `path` as a name of its own, for syncing it.
std::string directoryName(std::string_view path) {
  std::string prefix = directoryPrefix(path);
  if (prefix.empty()) return ".";
  if (prefix.size() > 1 && isPathSeparator(prefix.back()) && prefix[prefix.size() - 2] != ':') {
    prefix.pop_back();
  }
  return prefix;
}

constexpr std::size_t kRandomPartMin = 6;
constexpr std::size_t kRandomPartMax = 16;
constexpr int kTemporaryAttempts = 100;

// Twelve lower-case hexadecimal digits of `value`.
std::string randomPart(std::uint64_t value) {
  constexpr std::size_t kDigits = 12;
  std::string text(kDigits, '0');
  for (std::size_t i = kDigits; i-- > 0; value >>= 4) text[i] = "0123456789abcdef"[value & 0xF];
  return text;
}

// The directories swept in this process, as host paths, and the texts
// that named them (so a directory named again costs no mapping).
std::mutex sweptMutex;
std::set<std::string> sweptDirectories;
std::set<std::string, std::less<>> sweptTexts;

// Copies the contents of `from` into `out`; false on a failed open, read
// or write.
bool copyContents(Platform& platform, std::string_view from, File& out) {
  std::unique_ptr<File> in = platform.open(from, OpenMode::kRead);
  if (!in) return false;
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    long got = in->read(buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    if (!out.write(buffer.data(), static_cast<std::size_t>(got))) return false;
  }
  return in->close();
}

// Removes a temporary file left by a failed step; a read-only attribute
// given to it must not keep it alive.
void discardTemporary(Platform& platform, const std::string& tempPath) {
  platform.setAttributes(tempPath, attr::kArchive);
  platform.removeFile(tempPath);
}

// Makes a complete, synced copy of `from` (contents, attributes and DOS
// time) under a temporary name beside `to`; `out` keeps the temporary
// locked until the caller has put it in place.
bool copyBeside(Platform& platform, std::string_view from, std::string_view to,
                std::string& tempPath, std::unique_ptr<File>& out) {
  std::uint8_t attributes = 0;
  std::uint32_t dosTime = 0;
  if (!platform.getAttributes(from, attributes)) return false;
  if (!platform.getFileTime(from, dosTime)) return false;
  out = createTemporaryBeside(platform, to, tempPath);
  if (!out) return false;
  bool ok = copyContents(platform, from, *out);
  ok = ok && out->sync();
  bool closed = out->close();
  if (!ok || !closed) {
    discardTemporary(platform, tempPath);
    return false;
  }
  // Attributes and time are given on a best-effort basis, as a copy whose
  // time could not be set is still a good copy.
  platform.setFileTime(tempPath, dosTime);
  platform.setAttributes(
      tempPath, static_cast<std::uint8_t>(attributes & ~(attr::kDirectory | attr::kVolume)));
  return true;
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  std::string_view random = name.substr(kTemporaryPrefix.size());
  if (random.size() < kRandomPartMin || random.size() > kRandomPartMax) return false;
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::unique_ptr<File> createTemporaryBeside(Platform& platform, std::string_view nearPath,
                                            std::string& tempPath) {
  std::string prefix = directoryPrefix(nearPath);
  sweepTemporaries(platform, directoryName(nearPath));
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string candidate =
        prefix + std::string(kTemporaryPrefix) + randomPart(platform.randomNumber());
    // Made and locked through one open: a sweep of another process can
    // only take it in between, and then another name is drawn.
    std::unique_ptr<File> file = platform.open(candidate, OpenMode::kCreateNewLocked);
    if (!file) {
      if (platform.lastError() == dos::kLockViolation) continue;
      // Only a name taken already is worth another try; a missing or
      // unwritable directory or a full disk fails at once, with the
      // reason of the open (the look for the name would replace it).
      if (platform.lastError() != dos::kAccessDenied || !platform.exists(candidate)) {
        return nullptr;
      }
      continue;
    }
    tempPath = candidate;
    return file;
  }
  return nullptr;
}

void sweepTemporaries(Platform& platform, std::string_view directory) {
  {
    std::lock_guard<std::mutex> guard(sweptMutex);
    if (sweptTexts.find(directory) != sweptTexts.end()) return;
  }
  std::string host = platform.hostPath(directory);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (host.empty()) return;
  {
    std::lock_guard<std::mutex> guard(sweptMutex);
    sweptTexts.emplace(directory);
    if (!sweptDirectories.insert(host).second) return;
  }
  const std::string prefix = host + '/';
  for (const std::string& name : platform.listNames(host, kTemporaryPrefix)) {
    if (!isTemporaryName(name)) continue;
    // A live run's temporary, or another user's, is left.
    [[maybe_unused]] bool removed = platform.removeUnlocked(prefix + name);
  }
}

std::unique_ptr<File> createHiddenTemporaryBeside(Platform& platform, std::string_view nearPath,
                                                  std::string& tempPath) {
  std::unique_ptr<File> file = createTemporaryBeside(platform, nearPath, tempPath);
  if (file && !platform.setAttributes(tempPath, attr::kHidden | attr::kArchive)) {
    file.reset();
    // A temporary of a dead run by its name: the next sweep takes it.
    [[maybe_unused]] bool removed = platform.removeFile(tempPath);
    return nullptr;
  }
  return file;
}

// --- Copy and move -----------------------------------------------------------

bool copyFile(Platform& platform, std::string_view from, std::string_view to) {
  if (platform.hostPath(from) == platform.hostPath(to)) return platform.exists(from);
  std::string tempPath;
  std::unique_ptr<File> temporary;
  if (!copyBeside(platform, from, to, tempPath, temporary)) return false;
  if (!platform.replace(tempPath, to)) {
    discardTemporary(platform, tempPath);
    return false;
  }
  return true;
}

bool copyFileNoReplace(Platform& platform, std::string_view from, std::string_view to) {
  if (platform.exists(to)) return false;
  std::string tempPath;
  std::unique_ptr<File> temporary;
  if (!copyBeside(platform, from, to, tempPath, temporary)) return false;
  if (!platform.rename(tempPath, to)) {
    discardTemporary(platform, tempPath);
    return false;
  }
  return true;
}

bool moveFile(Platform& platform, std::string_view from, std::string_view to, bool allowRename) {
  sweepTemporaries(platform, directoryName(to));
  if (!allowRename) return copyFile(platform, from, to);
  if (platform.rename(from, to)) return true;
  if (platform.lastError() != dos::kNotSameDevice) return false;
  // Another file system: the source goes only once its copy is in place.
  std::string tempPath;
  std::unique_ptr<File> temporary;
  if (!copyBeside(platform, from, to, tempPath, temporary)) return false;
  if (!platform.rename(tempPath, to)) {
    discardTemporary(platform, tempPath);
    return false;
  }
  platform.syncDirectory(directoryName(to));
  return platform.removeFile(from);
}

namespace {

// Fills `file` through a buffer, then syncs and closes it; false when the
// content could not be made or any write, the sync or the close failed.
bool writeSynced(File& file, const std::function<bool(File&)>& writeContent,
                 std::size_t bufferSize) {
  BufferedWriter writer(file, bufferSize);
  bool ok = writeContent(writer);
  ok = writer.sync() && ok;
  return writer.close() && ok;
}

}  // namespace

bool replaceFileAtomically(Platform& platform, std::string_view path,
                           const std::function<bool(File&)>& writeContent, std::size_t bufferSize) {
  std::string tempPath;
  std::unique_ptr<File> file = createTemporaryBeside(platform, path, tempPath);
  if (!file) return false;
  bool ok = writeSynced(*file, writeContent, bufferSize);
  if (!ok || !platform.replace(tempPath, path)) {
    platform.removeFile(tempPath);
    return false;
  }
  platform.syncDirectory(directoryName(path));
  return true;
}

bool rewriteExistingFile(Platform& platform, std::string_view path,
                         const std::function<bool(File&)>& writeContent, std::size_t bufferSize) {
  // A link stays a link: its target is the file written anew.
  std::string target = platform.resolveLinks(path);
  if (target.empty()) return false;
  std::uint8_t attributes = 0;
  if (!platform.getAttributes(target, attributes)) return false;
  std::string tempPath;
  std::unique_ptr<File> file = createHiddenTemporaryBeside(platform, target, tempPath);
  if (!file) return false;
  bool ok = writeSynced(*file, writeContent, bufferSize);
  // The file's own attributes before its permission bits, which then hold
  // exactly (a read-only attribute is the owner's write bit).
  ok = ok &&
       platform.setAttributes(
           tempPath, static_cast<std::uint8_t>(attributes & ~(attr::kDirectory | attr::kVolume)));
  ok = ok && platform.copyPermissions(target, tempPath);
  if (!ok || !platform.replace(tempPath, target)) {
    discardTemporary(platform, tempPath);
    return false;
  }
  // The new entry is in place either way; a failed directory sync only
  // leaves it less sure to outlive a crash, as with every rename.
  [[maybe_unused]] bool synced = platform.syncDirectory(directoryName(target));
  return true;
}

namespace {

// The directory without its trailing separators, as the host layer wants it
// for a lookup; a root ("\", "/") or a drive root ("C:\") keeps its own.
std::string withoutTrailingSeparator(const std::string& path) {
  std::string result = path;
  while (result.size() > 1 && isPathSeparator(result.back()) && result[result.size() - 2] != ':') {
    result.pop_back();
  }
  return result;
}

}  // namespace

// Only "path not found" counts (and "file not found", which a host lookup
// gives for a missing last component); a plain file in the directory's
// place is missing too: nothing could be found below it.
bool directoryMissing(const std::string& path, Platform& platform) {
  FileInfo info;
  if (platform.stat(withoutTrailingSeparator(path), info)) return !info.isDirectory;
  const int error = platform.lastError();
  return error == dos::kPathNotFound || error == dos::kFileNotFound;
}

bool makePath(const std::string& path, Platform& platform, Console& console, std::string& reason) {
  reason.clear();
  std::string growing;
  std::string component;
  bool first = true;
  auto step = [&]() {
    if (component.empty()) return;
    if (first && !path.empty() && isPathSeparator(path.front())) growing += path.front();
    first = false;
    growing += component;
    growing += '\\';
    // A drive ("C:") is never created; its directories are. A directory
    // that exists already fails to be made, which is no failure; the first
    // one that is still missing tells why the path could not be made.
    const std::string directory = growing.substr(0, growing.size() - 1);
    if (component.find(':') == std::string::npos && !platform.makeDirectory(directory) &&
        reason.empty()) {
      const std::string failure = failureReason(platform, directory);
      if (directoryMissing(directory, platform)) reason = failure;
    }
    component.clear();
  };
  for (char c : path) {
    if (isPathSeparator(c)) {
      step();
    } else {
      component += c;
    }
  }
  step();
  if (path.empty() || directoryMissing(path, platform)) {
    if (reason.empty()) reason = failureReason(platform, path);
    return false;
  }
  console.writeColored("\xFE Created dir: " + shownPath(platform, path) + "\r\n",
                       color::kLightCyan);
  return true;
}

namespace {

constexpr std::size_t kCompareBlock = 64 * 1024;

// Reads up to `size` bytes, looping over short reads; -1 on error.
long readFull(File& file, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    long n = file.read(buffer + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

bool sameContents(Platform& platform, std::string_view a, std::string_view b) {
  std::unique_ptr<File> first = platform.open(a, OpenMode::kRead);
  if (!first) return false;
  std::unique_ptr<File> second = platform.open(b, OpenMode::kRead);
  if (!second) return false;
  std::int64_t size = first->size();
  if (size < 0 || size != second->size()) return false;
  std::vector<char> left(kCompareBlock);
  std::vector<char> right(kCompareBlock);
  for (;;) {
    long n = readFull(*first, left.data(), left.size());
    long m = readFull(*second, right.data(), right.size());
    if (n < 0 || m < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::char_traits<char>::compare(left.data(), right.data(), static_cast<std::size_t>(n)) !=
        0) {
      return false;
    }
  }
}

}  // namespace

bool filesEqual(Platform& platform, Console& console, std::string_view existing,
                std::string_view fresh) {
  bool equal = sameContents(platform, existing, fresh);
  console.writeColored(equal ? " match Ok, " : "different, ", color::kLightGreen);
  return equal;
}

bool moveReplacing(Platform& platform, std::string_view from, std::string_view to) {
  if (!platform.exists(from)) return false;
  sweepTemporaries(platform, directoryName(to));
  if (platform.replace(from, to)) return true;
  if (platform.lastError() != dos::kNotSameDevice) return false;
  // Another file system: the copy replaces `to` atomically, then the
  // source goes.
  if (!copyFile(platform, from, to)) return false;
  return platform.removeFile(from);
}

std::optional<std::string> readWholeFile(Platform& platform, std::string_view path,
                                         std::size_t maxBytes) {
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    long got = file->read(buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > maxBytes) return std::nullopt;
  }
  return text;
}

bool sameDirectory(Platform& platform, std::string_view a, std::string_view b) {
  // Two existing directories are one when the host says so (any spelling,
  // a link or a bind mount); otherwise their host paths must be equal.
  FileInfo infoA;
  FileInfo infoB;
  if (platform.stat(a, infoA) && platform.stat(b, infoB) && infoA.inode != 0 && infoB.inode != 0) {
    return infoA.device == infoB.device && infoA.inode == infoB.inode;
  }
  std::string hostA = platform.hostPath(a);
  std::string hostB = platform.hostPath(b);
  while (hostA.size() > 1 && hostA.back() == '/') hostA.pop_back();
  while (hostB.size() > 1 && hostB.back() == '/') hostB.pop_back();
  return !hostA.empty() && hostA == hostB;
}

bool DirectoryIdentities::identity(Platform& platform, std::string_view path, Identity& id) {
  std::string key(path);
  auto found = known_.find(key);
  if (found != known_.end()) {
    id = found->second;
    return true;
  }
  FileInfo info;
  if (!platform.stat(path, info) || info.inode == 0) return false;
  id = {info.device, info.inode};
  known_.emplace(std::move(key), id);
  return true;
}

bool DirectoryIdentities::same(Platform& platform, std::string_view a, std::string_view b) {
  Identity idA;
  Identity idB;
  if (identity(platform, a, idA) && identity(platform, b, idB)) {
    return idA.device == idB.device && idA.inode == idB.inode;
  }
  return sameDirectory(platform, a, b);
}

bool makeDurable(Platform& platform, std::string_view path) {
  std::unique_ptr<File> file = platform.open(path, OpenMode::kRead);
  if (!file) return false;
  bool ok = file->sync();
  ok = file->close() && ok;
  std::string directory = justPathName(path);
  if (directory.empty()) directory = ".";
  return platform.syncDirectory(directory) && ok;
}

}  // namespace zumbra
