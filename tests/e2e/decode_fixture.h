// A home, a base and its file areas in a temporary directory, and the built
// zumbra run on them: the helpers of the end-to-end tests of the decode.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/encoded_base.h"
#include "common/index_builder.h"
#include "common/log_reader.h"
#include "common/run_binary.h"
#include "common/temp_dir.h"
#include "common/uue_sections.h"

namespace zumbra::testing {

namespace fs = std::filesystem;

/// Compares file contents without printing binary data: sizes and the
/// first differing offset.
inline ::testing::AssertionResult sameBytes(const std::string& actual,
                                            const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << "contents differ: " << actual.size() << " bytes, "
                                       << expected.size() << " expected, first difference at " << i;
}

class DecodeBase : public ::testing::Test {
 protected:
  DecodeBase() {
    for (const char* d : {"home", "base", "files", "bad", "temp", "dupes"}) {
      fs::create_directories(dir / d);
    }
  }

  /// Lines of the configuration besides the defaults below; a later line
  /// of the same keyword wins, as in the reader.
  std::vector<std::string> config;
  /// Where the program runs; empty: the fixture's directory.
  std::string workingDirectory;
  /// The program is killed after this long.
  int timeoutMs = 120000;
  /// The temporary directory comes from $TEMP (the run then works in a
  /// private directory made inside "temp") instead of TEMP_PATH.
  bool tempFromEnvironment = false;

  std::string defaults() const {
    std::string tempLine = tempFromEnvironment ? "" : "TEMP_PATH " + dir / "temp" + "\r\n";
    return "UUE_PATH " + dir / "base" + "\r\n" + "RESULT_PATH " + dir / "files" + "\r\n" +
           "BAD_PATH " + dir / "bad" + "\r\n" + tempLine + "DUPE_PATH " + dir / "dupes" + "\r\n" +
           "LOGFILE " + dir / "zumbra.log" + "\r\n" + "LOGGING FULL\r\n" +
           "DECODERNAME uudecode\r\n" + "DECODERPARAMS -o %F %S\r\n" + "UPDATEFILESBBS YES\r\n" +
           // No archiver list unless a test writes one.
           "DIZINFO NO\r\n";
  }

  void writeConfig() {
    std::string text = defaults();
    for (const std::string& line : config) text += line + "\r\n";
    writeFile(dir / "home/VORLANX.CFG", text);
  }

  /// Writes the sections and the index of `file` into `baseDir` (default:
  /// the base).
  WrittenFile add(EncodedFile file, const std::string& baseDir = "") {
    return writeEncodedFile(baseDir.empty() ? dir / "base/" : baseDir, std::move(file), ++counter_);
  }

  static constexpr const char* kStrace = "/usr/bin/strace";
  /// True when strace is installed and may trace here.
  static bool straceWorks() {
    return fileExists(kStrace) &&
           std::system(
               (std::string(kStrace) + " -f -qq -o /dev/null true >/dev/null 2>&1").c_str()) == 0;
  }
  /// Runs "zumbra /RUN" under strace with the given strace options (fault
  /// injection: "-e", "inject=write:error=ENOSPC:when=3", "-P", path).
  RunResult runUnderStrace(std::vector<std::string> straceOptions) {
    writeConfig();
    RunRequest request;
    request.program = kStrace;
    request.arguments = std::move(straceOptions);
    request.arguments.insert(request.arguments.end(), {ZUMBRA_BINARY, "/RUN"});
    request.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
    if (tempFromEnvironment) request.setEnv.push_back({"TEMP", dir / "temp"});
    request.workingDirectory = workingDirectory.empty() ? dir.path() : workingDirectory;
    request.timeoutMs = timeoutMs;
    return runBinary(request);
  }

  /// Runs zumbra /RUN with `arguments` in the fixture's directory.
  RunResult run(std::vector<std::string> arguments = {},
                std::vector<std::pair<std::string, std::string>> env = {},
                std::vector<RunEvent> events = {}) {
    writeConfig();
    RunRequest request;
    request.arguments.push_back("/RUN");
    for (std::string& a : arguments) request.arguments.push_back(std::move(a));
    request.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
    if (tempFromEnvironment) request.setEnv.push_back({"TEMP", dir / "temp"});
    for (auto& e : env) request.setEnv.push_back(std::move(e));
    request.workingDirectory = workingDirectory.empty() ? dir.path() : workingDirectory;
    request.events = std::move(events);
    request.timeoutMs = timeoutMs;
    last = runBinary(request);
    return last;
  }

  /// The counters line of the summary on the screen, without its line end.
  static std::string summary(const RunResult& result) {
    std::size_t at = result.out.find("Scnd: ");
    if (at == std::string::npos) return "(no summary)";
    std::size_t end = result.out.find('\n', at);
    return result.out.substr(at, end - at);
  }
  static std::string counters(int scanned, int ok, int bad, int inc, int inv, int redir = 0) {
    return "Scnd: " + std::to_string(scanned) + ", Ok: " + std::to_string(ok) +
           ", Bad: " + std::to_string(bad) + ", Inc: " + std::to_string(inc) +
           ", Inv: " + std::to_string(inv) + ", TIC(s): 0, Redir: " + std::to_string(redir) +
           ", DiZ: 0";
  }

  /// The log lines of the last run: mark, blank and text, without times.
  std::vector<std::string> logLines() const {
    return logFileEvents(findName(dir.path(), "zumbra.log"), true);
  }
  /// True when a log line of the last run equals `line`.
  bool logged(const std::string& line) const {
    std::vector<std::string> lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string logText() const {
    std::string out;
    for (const std::string& l : logLines()) out += l + "\n";
    return out;
  }

  /// The host path of `name` in the host directory `directory`, found
  /// without regard to letter case (the given spelling when missing).
  static std::string findName(const std::string& directory, const std::string& name) {
    std::string want = upper(name);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
      if (upper(entry.path().filename().string()) == want) return entry.path().string();
    }
    std::string d = directory;
    if (!d.empty() && d.back() != '/') d += '/';
    return d + name;
  }
  /// The names in a directory of the fixture, sorted, without the lock
  /// file every run leaves in its base and home.
  std::vector<std::string> names(const std::string& relative) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / relative, ec)) {
      std::string name = entry.path().filename().string();
      if (name != ".zumbra.lock") out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  /// Contents of a file of the fixture, its name found without regard to case.
  std::string contents(const std::string& relativeDir, const std::string& name) const {
    return readFile(findName(dir / relativeDir, name));
  }
  bool has(const std::string& relativeDir, const std::string& name) const {
    return fileExists(findName(dir / relativeDir, name));
  }
  /// True when the index and every section file of `file` are in the base
  /// unchanged.
  bool inBase(const WrittenFile& file, const std::string& baseDir = "base") const {
    if (!has(baseDir, file.indexName)) return false;
    for (const std::string& s : file.sectionFiles) {
      if (!has(baseDir, s)) return false;
    }
    return true;
  }
  /// True when nothing of `file` is left in the base.
  bool goneFromBase(const WrittenFile& file, const std::string& baseDir = "base") const {
    if (has(baseDir, file.indexName)) return false;
    for (const std::string& s : file.sectionFiles) {
      if (has(baseDir, s)) return false;
    }
    return true;
  }
  TestIndexStatus indexStatus(const WrittenFile& file) const {
    return readIndexStatus(findName(dir / "base", file.indexName));
  }

  static std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }

  /// A shell script in the home directory, made executable; returns its path.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir / ("home/" + name);
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  TempDir dir;
  RunResult last;

 private:
  int counter_ = 0;
};

/// A tmpfs mounted on a directory for the life of the object (root only).
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& path, const std::string& options) : path_(path) {
    mounted_ = ::getuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  /// Makes the file system read-only.
  bool makeReadOnly() {
    return mounted_ &&
           ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

/// Makes a directory read-only for the program: a read-only tmpfs holding
/// `files` when running as root (root ignores permission bits), else the
/// permission bits. False when neither can be had.
class ReadOnlyDirectory {
 public:
  ReadOnlyDirectory(const std::string& path, const std::map<std::string, std::string>& files)
      : path_(path) {
    if (::getuid() == 0) {
      tmpfs_ = std::make_unique<ScopedTmpfs>(path, "size=1m,mode=0755");
      if (!tmpfs_->mounted()) return;
      for (const auto& [name, text] : files) writeFile(path + "/" + name, text);
      ok_ = tmpfs_->makeReadOnly();
    } else {
      for (const auto& [name, text] : files) writeFile(path + "/" + name, text);
      ok_ = ::chmod(path.c_str(), 0555) == 0;
    }
  }
  ~ReadOnlyDirectory() {
    if (!tmpfs_) ::chmod(path_.c_str(), 0755);
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  std::unique_ptr<ScopedTmpfs> tmpfs_;
  bool ok_ = false;
};

}  // namespace zumbra::testing
