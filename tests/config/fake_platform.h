// An in-memory host layer for the configuration tests: files, directories,
// environment, program search and the screen, with the DOS error answers
// that the readers and the directory checks depend on.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/memory_file.h"

namespace zumbra::testing {

// Answers Platform calls from sets and maps in memory, so a test decides what exists and can read
// back what was asked for. Tests fill it through the set-up methods, run the code, then look at
// the screen, the error stream and the directory requests. Paths go through normalize before they
// are stored or looked up, which makes different spellings meet at one key. Failing calls leave
// their code in lastError_ and lastHostError_ through setError or fail, and successful calls do
// not clear it. Apart from creating directories, changes to the file system are mostly refused or
// do nothing.
class FakePlatform : public Platform {
 public:
  FakePlatform() {
    // The root goes in directly because addDirectory stops before it. /SITE must exist since
    // relative paths are resolved against it.
    directories_.insert("/");
    addDirectory("/SITE");
    addDirectory("/HOME");
  }

  // --- Set-up ------------------------------------------------------------
  /// Adds a directory and every directory above it.
  void addDirectory(std::string_view path) {
    std::string p = normalize(path);
    // Climbs by parentOf: /A/B adds /A/B, then /A, and stops at "/". The empty test ends the climb
    // for an unmapped drive, where Q:/A leads to Q: and then to an empty string.
    while (p != "/" && !p.empty()) {
      directories_.insert(p);
      p = parentOf(p);
    }
  }
  /// Adds a file (its directory must have been added).
  void addFile(std::string_view path, std::string content) {
    // Adding the same path again replaces the content. The directory is not created here, and
    // without it a missing neighbour would be reported as path not found instead of file not
    // found.
    files_[normalize(path)] = std::move(content);
  }
  /// A device under `path` (its directory must have been added): it
  /// exists, and an open that takes only regular files refuses it.
  void addDevice(std::string_view path) { devices_.insert(normalize(path)); }
  /// Reads of this file fail after `offset` bytes.
  void failReadsAt(std::string_view path, std::uint64_t offset) {
    // Only stored here; open hands the offset to the MemoryFile it creates, so it must be set
    // before the file is opened.
    readFailures_[normalize(path)] = offset;
  }
  /// Looking at this directory is denied (stat fails with code 5).
  void denyAccess(std::string_view path) { denied_.insert(normalize(path)); }
  // Set a ZUMBRA_DRIVE_ variable before adding paths on that drive: normalize reads it at each
  // call, so keys stored earlier would keep their unmapped form.
  void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  /// A program that findProgram finds under `name`.
  void addProgram(const std::string& name, const std::string& found) { programs_[name] = found; }

  // --- Inspection --------------------------------------------------------
  bool hasDirectory(std::string_view path) { return directories_.count(normalize(path)) > 0; }
  /// Directories made by makeDirectory, in order, as asked for.
  const std::vector<std::string>& madeDirectories() const { return made_; }
  /// Everything written to the screen.
  const std::string& screen() const { return screen_; }
  /// What was written to the error stream.
  const std::string& errors() const { return errors_; }
  /// The screen text written in one attribute's foreground colour.
  std::string screenInColor(std::uint8_t color) const {
    std::string text;
    for (const auto& [piece, attribute] : pieces_) {
      // The low four bits of an attribute are the foreground colour, so a piece counts whatever
      // its background: 0x1B and 0x0B both match colour 11.
      if ((attribute & 0x0F) == color) text += piece;
    }
    return text;
  }
  int temporaryDirectoriesMade() const { return temporaryMade_; }

  // --- Platform ----------------------------------------------------------
  std::string hostPath(std::string_view path) override { return normalize(path); }
  // Must name the same directory that normalize puts in front of relative paths.
  std::string currentDirectory() override { return "/SITE/"; }
  std::string absolutePath(std::string_view path) override { return normalize(path); }

  std::unique_ptr<File> open(std::string_view path, OpenMode mode) override {
    const std::string p = normalize(path);
    // Opening for writing is refused before the path is looked at, so file contents change only
    // through addFile.
    if (mode != OpenMode::kRead && mode != OpenMode::kReadRegular) return fail(dos::kAccessDenied);
    if (devices_.count(p)) {
      // The host code is what separates a refused device from an ordinary access denied answer.
      if (mode == OpenMode::kReadRegular) return fail(dos::kAccessDenied, kHostNotRegular);
      // Endless zeros would never end a reader: a device here is read once.
      return std::make_unique<MemoryFile>(std::string(64, '\0'));
    }
    auto it = files_.find(p);
    if (it == files_.end())
      return fail(directories_.count(parentOf(p)) ? dos::kFileNotFound : dos::kPathNotFound);
    // The reader gets its own MemoryFile made from the stored content, so each open starts afresh.
    auto file = std::make_unique<MemoryFile>(it->second);
    auto failure = readFailures_.find(p);
    if (failure != readFailures_.end()) file->failReadsAt(failure->second);
    return file;
  }
  bool stat(std::string_view path, FileInfo& info) override {
    const std::string p = normalize(path);
    // Tested before existence, so a denied path gives access denied whether or not it was added.
    if (denied_.count(p)) return setError(dos::kAccessDenied);
    if (directories_.count(p)) {
      // Clears whatever the caller's structure held, so only the fields set here differ from the
      // defaults.
      info = FileInfo{};
      info.isDirectory = true;
      return true;
    }
    auto it = files_.find(p);
    if (it != files_.end() || devices_.count(p)) {
      info = FileInfo{};
      // A device has no stored content and reports size 0, although a plain read open of it yields
      // 64 zero bytes.
      info.size = it != files_.end() ? it->second.size() : 0;
      return true;
    }
    return setError(directories_.count(parentOf(p)) ? dos::kFileNotFound : dos::kPathNotFound);
  }
  std::vector<DirEntry> findFiles(std::string_view, std::uint8_t) override {
    // An empty result comes with the code for an ended search, so a caller can tell it from a
    // failed one.
    setError(dos::kNoMoreFiles);
    return {};
  }
  bool getAttributes(std::string_view, std::uint8_t&) override {
    return setError(dos::kFileNotFound);
  }
  bool setAttributes(std::string_view, std::uint8_t) override {
    return setError(dos::kFileNotFound);
  }
  bool getFileTime(std::string_view, std::uint32_t&) override {
    return setError(dos::kFileNotFound);
  }
  bool setFileTime(std::string_view, std::uint32_t) override {
    return setError(dos::kFileNotFound);
  }
  bool rename(std::string_view, std::string_view) override { return setError(dos::kAccessDenied); }
  bool replace(std::string_view, std::string_view) override { return setError(dos::kAccessDenied); }
  bool removeFile(std::string_view) override { return setError(dos::kAccessDenied); }
  bool makeDirectory(std::string_view path) override {
    // Recorded before any check, so refused requests are listed too, in the caller's spelling and
    // not the normalised one.
    made_.emplace_back(path);
    const std::string p = normalize(path);
    // Only an unmapped drive still looks like "Q:" here; a mapped one has already become its root
    // directory.
    if (p.size() == 2 && p[1] == ':') return setError(dos::kAccessDenied);  // a drive itself
    // An existing name gives access denied, not a separate code, so a caller building a chain has
    // to cope with that answer for parents already there.
    if (directories_.count(p) || files_.count(p)) return setError(dos::kAccessDenied);
    // One level at a time: the parent must exist, and missing parents are not filled in.
    if (!directories_.count(parentOf(p))) return setError(dos::kPathNotFound);
    directories_.insert(p);
    return true;
  }
  bool removeDirectory(std::string_view) override { return setError(dos::kAccessDenied); }
  std::string resolveLinks(std::string_view path) override {
    std::string p = normalize(path);
    if (files_.count(p) || directories_.count(p)) return p;
    setError(dos::kFileNotFound);
    return {};
  }
  bool copyPermissions(std::string_view, std::string_view) override { return true; }
  bool copyFileTime(std::string_view, std::string_view) override { return true; }
  bool syncDirectory(std::string_view) override { return true; }
  bool syncFileSystem(std::string_view) override { return true; }
  std::string makeTemporaryDirectory(std::string_view parent) override {
    const std::string p = normalize(parent);
    // A missing parent gives an empty string and leaves both the error code and the counter alone.
    if (!directories_.count(p)) return {};
    ++temporaryMade_;
    // The number makes names unique and predictable: the first one under /SITE is /SITE/ZUMBRA-1.
    // The root is replaced by an empty string so that the name does not start with two slashes.
    const std::string made = (p == "/" ? "" : p) + "/ZUMBRA-" + numberText(temporaryMade_);
    directories_.insert(made);
    // The caller gets a trailing slash, while the set keeps the form without it that normalize
    // produces.
    return made + "/";
  }
  void removeTree(std::string_view) override {}
  bool emptyDirectory(std::string_view) override { return true; }
  /// Locks are always free: a lock file is "made" in any directory there is.
  std::unique_ptr<FileLock> lock(std::string_view path, LockTarget) override {
    const std::string p = normalize(path);
    // Accepts a directory itself or a name directly inside one; the lock target makes no
    // difference.
    if (!directories_.count(p) && !directories_.count(parentOf(p))) {
      setError(dos::kPathNotFound);
      return nullptr;
    }
    return std::make_unique<FileLock>();
  }
  std::vector<std::string> listNames(std::string_view, std::string_view) override {
    setError(dos::kNoMoreFiles);
    return {};
  }
  bool removeUnlocked(std::string_view) override { return setError(dos::kAccessDenied); }
  int lastError() override { return lastError_; }

  std::string getEnv(std::string_view name) override {
    auto it = env_.find(std::string(name));
    // An unset variable and one set to an empty string look the same to the caller.
    return it == env_.end() ? std::string() : it->second;
  }
  std::string programDirectory() override { return "/HOME/"; }
  std::uint64_t freeMemory() override { return 1 << 30; }
  // A default value each time, so output that holds a time does not change between runs.
  LocalTime now() override { return LocalTime{}; }
  // Counts 1, 2, 3 and so on, so names or choices drawn from it repeat exactly in each run.
  std::uint64_t randomNumber() override { return ++randomDrawn_; }
  std::string systemText(std::string_view typed) override { return std::string(typed); }
  std::string findProgram(std::string_view name) override {
    // The name must match the one given to addProgram exactly, including case.
    auto it = programs_.find(std::string(name));
    return it == programs_.end() ? std::string() : it->second;
  }

  ProgramResult runProgram(std::string_view, std::string_view, const ProgramOptions&) override {
    return {};
  }
  ProgramResult runShell(std::string_view, const ProgramOptions&) override { return {}; }

  // The screen as a terminal shows it: host pieces without their marks.
  void consoleWrite(std::string_view marked, std::uint8_t attribute) override {
    const std::string text = withoutMarks(marked);
    // screen_ and pieces_ receive the same text, so joining the pieces of all colours gives the
    // whole screen.
    screen_ += text;
    pieces_.emplace_back(text, attribute);
  }
  void consoleFlush() override {}
  void consoleProgress(std::string_view text, std::uint8_t attribute) override {
    // Progress text is added like any other output; nothing written earlier is overwritten.
    consoleWrite(text, attribute);
  }
  void errorWrite(std::string_view text, std::uint8_t) override { errors_ += withoutMarks(text); }
  void consoleRestore() override {}
  std::uint8_t consoleStartAttribute() override { return 0x07; }
  bool escapeRequested() override { return false; }
  void installInterruptHandlers() override {}
  StopCauses stopCauses() override { return {}; }
  int lastHostError() override { return lastHostError_; }
  bool freeSpace(std::string_view, std::uint64_t& bytes) override {
    bytes = 1ull << 40;
    return true;
  }

  /// The fake's own path form: upper case, "/" separators, absolute against
  /// /SITE, drives through ZUMBRA_DRIVE_X when set, no trailing "/".
  std::string normalize(std::string_view path) const {
    std::string p = upperCase(path);
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    if (p.size() >= 2 && p[1] == ':') {
      auto it = env_.find(std::string("ZUMBRA_DRIVE_") + p[0]);
      // With C mapped to /DRIVEC, "C:\A" becomes /DRIVEC//A; the doubled slash vanishes when empty
      // components are dropped below.
      if (it != env_.end()) p = upperCase(it->second) + "/" + p.substr(2);
    }
    if (p.empty() || p[0] != '/') {
      // An unmapped drive keeps its letter and is not placed under /SITE, so it cannot match a
      // directory there by accident.
      if (!(p.size() >= 2 && p[1] == ':')) p = "/SITE/" + p;
    }
    // Components: empty and "." dropped, ".." takes the one before.
    std::vector<std::string> parts;
    std::string part;
    const std::string root = p[0] == '/' ? "/" : p.substr(0, 2) + "/";
    // Starts behind the leading slash at index 1, or right behind the colon at index 2, so "Q:A"
    // and "Q:/A" give the same result. Running up to and including p.size() lets the last
    // component be stored without a slash after it.
    for (std::size_t i = root.size() - (p[0] == '/' ? 0 : 1); i <= p.size(); ++i) {
      if (i == p.size() || p[i] == '/') {
        if (part == "..") {
          // At the root there is nothing to take away, so "/../A" stays /A.
          if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
          parts.push_back(part);
        }
        part.clear();
      } else {
        part += p[i];
      }
    }
    std::string clean = root == "/" ? "" : root.substr(0, 2);
    for (const std::string& each : parts) clean += "/" + each;
    // Only the root has no components and no drive; a drive alone stays "Q:".
    if (clean.empty()) clean = "/";
    return clean;
  }

 private:
  // Expects a normalised path. /SITE/A gives /SITE, /SITE gives "/", "/" gives itself, and a bare
  // "Q:" gives an empty string.
  static std::string parentOf(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return p.substr(0, slash);
  }
  // Returns false so that a failing method can record its code and return in one statement. The
  // host code is reset, or one left by an earlier open would be read as part of this failure.
  bool setError(int code) {
    lastError_ = code;
    lastHostError_ = 0;
    return false;
  }
  // The counterpart of setError for open, which reports failure with a null pointer and may add a
  // host code.
  std::unique_ptr<File> fail(int code, int hostError = 0) {
    lastError_ = code;
    lastHostError_ = hostError;
    return nullptr;
  }

  std::set<std::string> directories_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::uint64_t> readFailures_;
  std::set<std::string> denied_;
  std::set<std::string> devices_;
  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> programs_;
  std::vector<std::string> made_;
  std::string screen_;
  std::string errors_;
  std::vector<std::pair<std::string, std::uint8_t>> pieces_;
  int temporaryMade_ = 0;
  std::uint64_t randomDrawn_ = 0;
  int lastError_ = 0;
  int lastHostError_ = 0;
};

}  // namespace zumbra::testing
