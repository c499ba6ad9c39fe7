// Runs killed at chosen system calls, each followed by one rerun: whatever
// the moment of the kill, no encoded file is lost or placed twice, every
// placed file has one entry in each file list and one dupe record, nothing
// is set aside as a dupe that is none, and nothing of the dead run is left
// behind. Each test prints its figures: the kills made and the violations
// by kind.
#include <stdlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

// Under the sanitizers a traced run takes many times as long.
bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  const char* flag = std::getenv("ZUMBRA_SANITIZED");
  return flag != nullptr && *flag != '\0' && std::string(flag) != "0";
#endif
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The CRC-32 of the dupe records, computed here bit by bit so that a fault
// in the system's own tables cannot hide one in the records.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    reg ^= c;
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
  }
  return ~reg;
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// --- Traces ------------------------------------------------------------------

// The system calls that change (or may change) what is on the disk. A kill
// at the entry of each one in turn reaches every state a kill can leave
// behind: the calls between two of them change nothing.
const std::vector<std::string>& changingCallNames() {
  static const std::vector<std::string> names = {
      "open",        "openat",          "openat2",     "creat",     "write",     "writev",
      "pwrite64",    "pwritev",         "pwritev2",    "rename",    "renameat",  "renameat2",
      "link",        "linkat",          "symlink",     "symlinkat", "unlink",    "unlinkat",
      "mkdir",       "mkdirat",         "rmdir",       "truncate",  "ftruncate", "fallocate",
      "sendfile",    "copy_file_range", "utimensat",   "utimes",    "utime",     "futimesat",
      "chmod",       "fchmod",          "fchmodat",    "setxattr",  "lsetxattr", "fsetxattr",
      "removexattr", "lremovexattr",    "fremovexattr"};
  return names;
}

// One system call of the program in a traced run.
struct TracedCall {
  std::string name;
  /// Its number among the program's calls of this name, from 1: what
  /// strace's "when=" counts.
  int ordinal = 0;
  std::string text;
  /// The host paths under the watched directories it names (as path
  /// arguments or as the files behind its descriptors).
  std::vector<std::string> paths;
  bool changing = false;
};

bool opensForReadingOnly(const TracedCall& call) {
  if (call.name != "open" && call.name != "openat" && call.name != "openat2") return false;
  for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"}) {
    if (call.text.find(flag) != std::string::npos) return false;
  }
  return true;
}

// The calls of the program (the first process of the trace) in the strace
// output at `path`, made with -f -y.
std::vector<TracedCall> readTrace(const std::string& path, const std::vector<std::string>& roots) {
  std::vector<TracedCall> calls;
  std::string trace = readFile(path);
  std::map<std::string, int> counts;
  std::string program;
  const std::set<std::string> changing(changingCallNames().begin(), changingCallNames().end());
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string pid = line.substr(0, blank);
    std::size_t start = line.find_first_not_of(' ', blank);
    if (start == std::string::npos) continue;
    std::string rest = line.substr(start);
    if (program.empty()) program = pid;
    if (pid != program) continue;
    std::size_t open = rest.find('(');
    if (open == std::string::npos || rest[0] == '<' || rest[0] == '-' || rest[0] == '+') continue;
    TracedCall call;
    call.name = rest.substr(0, open);
    call.ordinal = ++counts[call.name];
    call.text = rest;
    // The arguments only: the result may name a file as well.
    std::string arguments = rest.substr(0, rest.rfind(") = "));
    for (const std::string& root : roots) {
      for (char mark : {'"', '<'}) {
        char close = mark == '"' ? '"' : '>';
        std::string begin = std::string(1, mark) + root;
        for (std::size_t p = arguments.find(begin); p != std::string::npos;
             p = arguments.find(begin, p + 1)) {
          std::size_t stop = arguments.find(close, p + 1);
          if (stop == std::string::npos) break;
          call.paths.push_back(arguments.substr(p + 1, stop - p - 1));
        }
      }
    }
    call.changing =
        changing.count(call.name) != 0 && !call.paths.empty() && !opensForReadingOnly(call);
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool namesPath(const TracedCall& call, const std::string& hostPath) {
  for (const std::string& p : call.paths) {
    if (upper(p) == upper(hostPath)) return true;
  }
  return false;
}

bool namesFileIn(const TracedCall& call, const std::string& directory) {
  for (const std::string& p : call.paths) {
    if (startsWith(p, directory) && p.find('/', directory.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

bool isRename(const TracedCall& call) {
  return call.name == "rename" || call.name == "renameat" || call.name == "renameat2" ||
         call.name == "link" || call.name == "linkat";
}

bool isWrite(const TracedCall& call) {
  return call.name == "write" || call.name == "writev" || call.name == "pwrite64" ||
         call.name == "pwritev" || call.name == "pwritev2";
}

// --- Findings ----------------------------------------------------------------

struct Findings {
  int points = 0;     // kill points tried
  int kills = 0;      // runs that the kill ended
  int notKilled = 0;  // runs that ended before reaching their kill point
  int offAim = 0;     // kills that met another call than the one aimed at
  std::map<std::string, int> byKind;
  std::vector<std::string> examples;

  void add(const std::string& kind, const std::string& where) {
    ++byKind[kind];
    if (examples.size() < 40) examples.push_back(kind + ": " + where);
  }
  int total() const {
    int n = 0;
    for (const auto& [kind, count] : byKind) n += count;
    return n;
  }
  std::string figures(const std::string& title) const {
    std::string out = title + ": " + std::to_string(points) + " kill points, " +
                      std::to_string(kills) + " kills made (" + std::to_string(offAim) +
                      " off their aim), " + std::to_string(notKilled) + " runs not killed; " +
                      std::to_string(total()) + " violations";
    for (const auto& [kind, count] : byKind) out += "\n  " + kind + ": " + std::to_string(count);
    return out;
  }
  std::string details() const {
    std::string out;
    for (const std::string& e : examples) out += e + "\n";
    return out;
  }
};

// --- The fixture ---------------------------------------------------------------

// A directory in /dev/shm, removed with its contents.
class ShmDir {
 public:
  ShmDir() {
    std::string pattern = "/dev/shm/zumbra-kill-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class KillConsistency : public DecodeBase {
 protected:
  // An encoded file put into the base, and what the checks compare with.
  struct Posted {
    WrittenFile written;
    std::vector<std::string> texts;  // the section files as the scanner left them
    int dupeCopies = 0;              // copies it is to leave in DUPE_PATH
  };

  KillConsistency() {
    config = {"ERASEAFTERDECODING YES", "UPDATEDESCRIPTION YES", "DESCRIPTORMODE NORMAL",
              "DUPECHECK MOVE"};
  }

  static bool skipKills(std::string& why) {
    if (sanitizedBuild()) {
      why = "the kill test runs in the plain build only";
      return true;
    }
    if (!straceWorks()) {
      why = "strace cannot trace here";
      return true;
    }
    return false;
  }

  Posted& post(EncodedFile file, int dupeCopies = 0) {
    Posted p;
    p.written = add(std::move(file));
    for (const std::string& s : p.written.sectionFiles) p.texts.push_back(contents("base", s));
    p.dupeCopies = dupeCopies;
    posted.push_back(std::move(p));
    return posted.back();
  }

  // A file whose first section file holds a whole foreign file before its
  // own code: the gathering cleans it.
  static EncodedFile withForeignSection(EncodedFile file, std::uint32_t seed) {
    std::string other = randomBytes(700, seed);
    std::vector<std::string> lines = {"Hello All!", "section 1 of 1 of file other.zip", ""};
    for (const std::string& l : uuencodeLines(other, "other.zip")) lines.push_back(l);
    lines.push_back("sum -r/size " + std::to_string(bsdSum(other)) + "/" +
                    std::to_string(other.size()) + " entire input file");
    lines.push_back("COMMENT " + file.name + " after a foreign one");
    file.text.firstMessageLines = lines;
    return file;
  }

  // --- The base as it was before the first run --------------------------------

  void keepBase() {
    fs::remove_all(dir / "kept-base");
    fs::copy(dir / "base", dir / "kept-base", fs::copy_options::recursive);
  }

  // Everything as before the first run: the base from its copy, the other
  // directories empty, no dupe base, no log.
  void restoreBase() {
    clearAll();
    fs::copy(dir / "kept-base", dir / "base", fs::copy_options::recursive);
    // The files keep their times: the scanner writes an index after its
    // sections, and a run may go by which of them is newer.
    for (const auto& entry : fs::directory_iterator(dir / "kept-base")) {
      fs::last_write_time(dir / "base/" + entry.path().filename().string(),
                          fs::last_write_time(entry.path()));
    }
  }

  // The base and every directory the runs write to empty, no dupe base,
  // no log.
  void clearAll() {
    for (const char* d : {"base", "files", "bad", "temp", "dupes"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    if (!shmTemp.empty()) {
      fs::remove_all(shmTemp);
      fs::create_directories(shmTemp);
    }
    for (const auto& entry : fs::directory_iterator(dir / "home")) {
      if (entry.path().filename() != "VORLANX.CFG") fs::remove_all(entry.path());
    }
    fs::remove(findName(dir.path(), "zumbra.log"));
  }

  std::vector<std::string> roots() const {
    std::vector<std::string> r = {dir.path()};
    if (!shmTemp.empty()) r.push_back(shmTemp + "/");
    return r;
  }

  // The program's system calls in a whole run over the restored base.
  std::vector<TracedCall> traceWholeRun() {
    restoreBase();
    std::string names;
    for (const std::string& n : changingCallNames()) names += (names.empty() ? "?" : ",?") + n;
    RunResult r =
        runUnderStrace({"-f", "-qq", "-y", "-o", dir / "trace.txt", "-e", "trace=" + names});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return readTrace(dir / "trace.txt", roots());
  }

  static std::vector<TracedCall> changingCalls(const std::vector<TracedCall>& calls) {
    std::vector<TracedCall> out;
    for (const TracedCall& c : calls) {
      if (c.changing) out.push_back(c);
    }
    return out;
  }

  static std::string describe(const TracedCall& call) {
    return call.name + " #" + std::to_string(call.ordinal) + " " + call.text.substr(0, 160);
  }

  // The paths a call names, with the names a run makes up afresh each
  // time (hidden temporaries, private directories) masked.
  std::vector<std::string> stablePaths(const TracedCall& call) const {
    std::vector<std::string> out;
    for (const std::string& path : call.paths) {
      std::string stable;
      for (const std::string& root : roots()) {
        if (!startsWith(path, root)) continue;
        stable = root;
        std::size_t at = root.size();
        while (at <= path.size()) {
          std::size_t slash = path.find('/', at);
          if (slash == std::string::npos) slash = path.size();
          std::string part = path.substr(at, slash - at);
          stable += isTemporaryName(part, true) ? "*" : part;
          if (slash < path.size()) stable += "/";
          at = slash + 1;
        }
        break;
      }
      out.push_back(stable.empty() ? path : stable);
    }
    return out;
  }

  // One run killed at the entry of `call`, as the trace counted it; true
  // when the kill met that very call.
  bool runKilledAt(const TracedCall& call, Findings& findings) {
    ++findings.points;
    std::string trace = dir / "kill-trace.txt";
    RunResult r = runUnderStrace(
        {"-f", "-qq", "-y", "-o", trace, "-e", "trace=" + call.name, "-e",
         "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.ordinal)});
    if (r.termSignal != SIGKILL) {
      ++findings.notKilled;
      return false;
    }
    ++findings.kills;
    std::vector<TracedCall> calls = readTrace(trace, roots());
    bool onAim = !calls.empty() && endsWith(calls.back().text, "= ?") &&
                 stablePaths(calls.back()) == stablePaths(call);
    if (!onAim) ++findings.offAim;
    return onAim;
  }

  // The kill at `call` and one rerun, with the checks after each; false
  // when the kill did not meet `call`.
  bool killAndRerun(const TracedCall& call, Findings& findings, const std::string& where) {
    restoreBase();
    bool onAim = runKilledAt(call, findings);
    std::string at = where + ", killed at " + describe(call);
    checkAfterKill(findings, at);
    RunResult r = run();
    if (r.exitCode != 0) findings.add("rerun failed", at + "\n" + r.out.substr(0, 400));
    checkAfterRerun(findings, at);
    return onAim;
  }

  // --- What the directories hold ------------------------------------------

  struct Entry {
    std::string path;
    std::string name;
    bool isDirectory = false;
  };

  static std::vector<Entry> entries(const std::string& directory, bool recursive) {
    std::vector<Entry> out;
    std::error_code ec;
    if (recursive) {
      for (auto it = fs::recursive_directory_iterator(directory, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back({it->path().string(), it->path().filename().string(), it->is_directory()});
      }
    } else {
      for (const auto& e : fs::directory_iterator(directory, ec)) {
        out.push_back({e.path().string(), e.path().filename().string(), e.is_directory()});
      }
    }
    return out;
  }

  static bool isLockFile(const std::string& name) { return name == ".zumbra.lock"; }

  // A temporary file or directory of a run, by its name: the hidden names
  // and those of older builds. `inTemp`: the private directories made in
  // the temporary directory count as well.
  static bool isTemporaryName(const std::string& name, bool inTemp) {
    if (isLockFile(name)) return false;
    std::string u = upper(name);
    if (startsWith(name, ".zumbra-")) return true;
    if (u == "TMP_SECT.TMP" || (startsWith(u, "~ZMB") && endsWith(u, ".TMP"))) return true;
    return inTemp && startsWith(name, "zumbra-");
  }

  static bool isListName(const std::string& name) {
    std::string u = upper(name);
    return u == "FILES.BBS" || u == "DESCRIPT.ION";
  }

  static bool isDescriptor(const std::string& text) {
    return startsWith(text, "* Description of file ");
  }

  std::vector<std::string> areaDirs() const { return {dir / "files"}; }
  std::string tempDir() const { return shmTemp.empty() ? dir / "temp" : shmTemp; }

  // The decoded files in the file areas: path and contents.
  std::vector<std::pair<std::string, std::string>> areaFiles() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& area : areaDirs()) {
      for (const Entry& e : entries(area, true)) {
        if (e.isDirectory || isListName(e.name) || isLockFile(e.name) ||
            isTemporaryName(e.name, false)) {
          continue;
        }
        out.push_back({e.path, readFile(e.path)});
      }
    }
    return out;
  }

  // True when the index and the sections of `p` are in the base as the
  // scanner left them. The first section may be cleaned: it counts when it
  // still holds the file's own code whole, or when its original is kept in
  // the base.
  bool wholeInBase(const Posted& p, const std::vector<std::string>& baseTexts) const {
    if (!has("base", p.written.indexName)) return false;
    for (std::size_t i = 0; i < p.texts.size(); ++i) {
      std::string text = contents("base", p.written.sectionFiles[i]);
      if (text == p.texts[i]) continue;
      if (i != 0) return false;
      // The file's own code begins at the last "begin" line of the first
      // section; a foreign file's code may stand before it.
      std::size_t own = p.texts[0].rfind("\r\nbegin ");
      bool codeWhole =
          own != std::string::npos && text.find(p.texts[0].substr(own)) != std::string::npos;
      bool kept = std::find(baseTexts.begin(), baseTexts.end(), p.texts[0]) != baseTexts.end();
      if (!codeWhole && !kept) return false;
    }
    return true;
  }

  std::vector<std::string> baseTexts() const {
    std::vector<std::string> out;
    for (const Entry& e : entries(dir / "base", false)) {
      if (!e.isDirectory) out.push_back(readFile(e.path));
    }
    return out;
  }

  // Copies of `data` among `files`.
  static int copiesOf(const std::string& data,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    int n = 0;
    for (const auto& [path, text] : files) {
      if (text == data) ++n;
    }
    return n;
  }

  // A file in an area that is no whole decoded file and no descriptor.
  void checkAreaFiles(Findings& findings, const std::string& where,
                      const std::vector<std::pair<std::string, std::string>>& files) const {
    for (const auto& [path, text] : files) {
      if (isDescriptor(text)) continue;
      bool known = false;
      for (const Posted& p : posted) known = known || text == p.written.data;
      if (!known) findings.add("torn or foreign file in a file area", where + ": " + path);
    }
  }

  // Right after the kill: every file whole in the base or placed whole,
  // no torn file in an area, no torn line in the log.
  void checkAfterKill(Findings& findings, const std::string& where) const {
    std::vector<std::pair<std::string, std::string>> files = areaFiles();
    std::vector<std::string> texts = baseTexts();
    for (const Posted& p : posted) {
      if (copiesOf(p.written.data, files) == 0 && !wholeInBase(p, texts)) {
        findings.add("file neither in the base nor placed after the kill",
                     where + ": " + p.written.indexName);
      }
    }
    checkAreaFiles(findings, where, files);
    std::string log = readFile(findName(dir.path(), "zumbra.log"));
    if (!log.empty() && !endsWith(log, "\r\n")) findings.add("torn log line", where);
  }

  // The entries of a file list by the names they begin with (upper-cased);
  // false when a line does not end in CR LF.
  static bool listEntries(const std::string& text, bool descriptIon,
                          std::map<std::string, int>& found) {
    bool crlf = text.empty() || endsWith(text, "\r\n");
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf = false;
      if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) crlf = false;
    }
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      // Further lines of a FILES.BBS description begin with blanks or
      // the long-description character.
      if (!descriptIon && (line[0] == ' ' || line[0] == '\t' || line[0] == '>' || line[0] == '+' ||
                           line[0] == '|')) {
        continue;
      }
      std::string name;
      if (line[0] == '"') {
        std::size_t close = line.find('"', 1);
        name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      } else {
        name = line.substr(0, line.find(' '));
      }
      ++found[upper(name)];
    }
    return crlf;
  }

  void checkLists(Findings& findings, const std::string& where) const {
    for (const std::string& area : areaDirs()) {
      // The decoded files of the area, by name.
      std::set<std::string> placedNames;
      std::set<std::string> present;
      for (const Entry& e : entries(area, false)) {
        if (e.isDirectory) continue;
        present.insert(upper(e.name));
        if (isListName(e.name) || isTemporaryName(e.name, false) || isLockFile(e.name)) continue;
        std::string text = readFile(e.path);
        for (const Posted& p : posted) {
          if (text == p.written.data) placedNames.insert(upper(e.name));
        }
      }
      for (const char* list : {"FILES.BBS", "DESCRIPT.ION"}) {
        std::map<std::string, int> found;
        std::string path = findName(area, list);
        if (!listEntries(readFile(path), std::string(list) == "DESCRIPT.ION", found)) {
          findings.add("list line without CR LF", where + ": " + path);
        }
        for (const std::string& name : placedNames) {
          auto it = found.find(name);
          int n = it == found.end() ? 0 : it->second;
          if (n == 0) findings.add(std::string(list) + " entry missing", where + ": " + name);
          if (n > 1) findings.add(std::string(list) + " entry repeated", where + ": " + name);
        }
        for (const auto& [name, count] : found) {
          if (present.count(name) == 0) {
            findings.add(std::string(list) + " entry without its file", where + ": " + name);
          }
        }
      }
    }
  }

  void checkDupeBase(Findings& findings, const std::string& where,
                     const std::set<std::string>& placedData) const {
    std::string base = readFile(findName(dir / "home", "vorlanx.dup"));
    if (base.size() % 12 != 0) findings.add("dupe base not in whole records", where);
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> records;
    for (std::size_t at = 0; at + 12 <= base.size(); at += 12) {
      ++records[{get32(base, at), get32(base, at + 8)}];
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> placedKeys;
    for (const std::string& data : placedData) {
      std::pair<std::uint32_t, std::uint32_t> key{static_cast<std::uint32_t>(data.size()),
                                                  crc32(data)};
      placedKeys.insert(key);
      auto it = records.find(key);
      int n = it == records.end() ? 0 : it->second;
      if (n == 0) findings.add("dupe record missing", where);
      if (n > 1) findings.add("dupe record repeated", where);
    }
    for (const auto& [key, count] : records) {
      if (placedKeys.count(key) == 0) findings.add("dupe record of a file not placed", where);
    }
  }

  // After the rerun: the whole invariant.
  void checkAfterRerun(Findings& findings, const std::string& where) const {
    std::vector<std::pair<std::string, std::string>> files = areaFiles();
    std::vector<std::string> texts = baseTexts();
    std::vector<std::pair<std::string, std::string>> dupes;
    for (const Entry& e : entries(dir / "dupes", true)) {
      if (!e.isDirectory && !isTemporaryName(e.name, false) && !isLockFile(e.name)) {
        dupes.push_back({e.path, readFile(e.path)});
      }
    }

    // Each content: placed once, or all its posts still whole in the base.
    std::map<std::string, std::vector<const Posted*>> byData;
    for (const Posted& p : posted) byData[p.written.data].push_back(&p);
    std::set<std::string> placedData;
    for (const auto& [data, posts] : byData) {
      int copies = copiesOf(data, files);
      bool anyWhole = false;
      int dupeCopies = 0;
      for (const Posted* p : posts) {
        anyWhole = anyWhole || wholeInBase(*p, texts);
        dupeCopies += p->dupeCopies;
      }
      const std::string& name = posts.front()->written.indexName;
      if (copies == 0) {
        findings.add(anyWhole ? "file not placed by the rerun" : "file lost", where + ": " + name);
      }
      if (copies > 1) findings.add("file placed twice", where + ": " + name);
      if (copies > 0) {
        placedData.insert(data);
        for (const Posted* p : posts) {
          if (has("base", p->written.indexName)) {
            findings.add("placed file left in the base", where + ": " + p->written.indexName);
          }
        }
      }
      int setAside = copiesOf(data, dupes);
      if (setAside > dupeCopies) {
        findings.add("copy in DUPE_PATH that was not a dupe", where + ": " + name);
      } else if (setAside < dupeCopies) {
        findings.add("dupe not set aside", where + ": " + name);
      }
    }
    for (const auto& [path, text] : dupes) {
      if (byData.count(text) == 0) {
        findings.add("copy in DUPE_PATH that was not a dupe", where + ": " + path);
      }
    }
    checkAreaFiles(findings, where, files);
    checkLists(findings, where);
    checkDupeBase(findings, where, placedData);

    // No section without an index: every file of the base belongs to an
    // index that is there.
    std::set<std::string> owned;
    std::set<std::string> keptTexts;
    for (const Posted& p : posted) {
      if (!has("base", p.written.indexName)) continue;
      owned.insert(upper(p.written.indexName));
      for (const std::string& s : p.written.sectionFiles) owned.insert(upper(s));
      keptTexts.insert(p.texts[0]);
    }
    for (const Entry& e : entries(dir / "base", false)) {
      if (e.isDirectory || isLockFile(e.name) || isTemporaryName(e.name, false)) continue;
      if (owned.count(upper(e.name)) != 0 || keptTexts.count(readFile(e.path)) != 0) continue;
      findings.add("section without an index", where + ": " + e.name);
    }

    // Nothing of a dead run is left where the runs work: the base, the
    // file areas, DUPE_PATH and the temporary directory.
    std::vector<std::pair<std::string, bool>> watched = {
        {dir / "base", false}, {dir / "dupes", false}, {tempDir(), true}};
    for (const std::string& area : areaDirs()) watched.push_back({area, false});
    for (const auto& [directory, inTemp] : watched) {
      for (const Entry& e : entries(directory, true)) {
        bool top = fs::path(e.path).parent_path() == fs::path(directory);
        if (isTemporaryName(e.name, inTemp && top)) {
          findings.add("temporary of a dead run left", where + ": " + e.path);
        }
      }
    }
  }

  void report(const Findings& findings, const std::string& title) {
    std::cout << findings.figures(title) << std::endl;
    EXPECT_EQ(findings.total(), 0) << findings.figures(title) << "\n" << findings.details();
    EXPECT_GT(findings.kills, 0);
    // A kill point the run does not reach again means the runs differ.
    EXPECT_LE((findings.notKilled + findings.offAim) * 10, findings.points)
        << findings.figures(title);
  }

  std::vector<Posted> posted;
  std::string shmTemp;  // TEMP_PATH when on /dev/shm
};

// The first call after `calls[from]` that changes the disk; `calls.size()`
// when none.
std::size_t nextChanging(const std::vector<TracedCall>& calls, std::size_t from) {
  for (std::size_t i = from + 1; i < calls.size(); ++i) {
    if (calls[i].changing) return i;
  }
  return calls.size();
}

template <typename Test>
std::size_t lastWhere(const std::vector<TracedCall>& calls, Test test) {
  for (std::size_t i = calls.size(); i > 0; --i) {
    if (test(calls[i - 1])) return i - 1;
  }
  return calls.size();
}

template <typename Test>
std::size_t firstWhere(const std::vector<TracedCall>& calls, Test test) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (test(calls[i])) return i;
  }
  return calls.size();
}

// --- Tests ---------------------------------------------------------------------

TEST_F(KillConsistency, KilledAtEveryChangingCallOfASmallBase) {
  std::string why;
  if (skipKills(why)) GTEST_SKIP() << why;
  EncodedFile cleaned;
  cleaned.name = "CLEANED.ZIP";
  cleaned.data = randomBytes(2500, 11);
  post(withForeignSection(cleaned, 12));
  EncodedFile two;
  two.name = "TWO.ZIP";
  two.sections = 2;
  two.data = randomBytes(3500, 13);
  two.text.firstMessageLines = {"COMMENT two sections"};
  post(two);
  EncodedFile three;
  three.name = "THREE.ZIP";
  three.sections = 3;
  three.data = randomBytes(4200, 14);
  post(three);
  keepBase();

  Findings findings;
  for (bool fromEnvironment : {false, true}) {
    tempFromEnvironment = fromEnvironment;
    std::string variant = fromEnvironment ? "private directory in $TEMP" : "TEMP_PATH";
    std::vector<TracedCall> points = changingCalls(traceWholeRun());
    ASSERT_FALSE(points.empty());
    for (const TracedCall& call : points) killAndRerun(call, findings, variant);
  }
  report(findings, "kill at every changing call of three files");
}

TEST_F(KillConsistency, RandomKillsOverAHundredFiles) {
  std::string why;
  if (skipKills(why)) GTEST_SKIP() << why;
  constexpr int kFiles = 100;
  constexpr int kKillsPerVariant = 6;
  for (int i = 0; i < kFiles; ++i) {
    EncodedFile f;
    f.name = "R" + std::to_string(1000 + i) + ".ZIP";
    f.sections = 1 + i % 3;
    f.data =
        randomBytes(1200 + 61 * static_cast<std::size_t>(i), 500 + static_cast<std::uint32_t>(i));
    if (i % 10 == 3) f = withForeignSection(f, 900 + static_cast<std::uint32_t>(i));
    if (i % 4 == 1) f.text.firstMessageLines = {"COMMENT file " + std::to_string(i)};
    post(f);
  }
  keepBase();

  ShmDir shm;
  Findings findings;
  std::mt19937 random(20240611);
  for (bool onShm : {false, true}) {
    if (onShm && shm.path().empty()) {
      std::cout << "no directory can be made in /dev/shm: that half is left out" << std::endl;
      continue;
    }
    shmTemp = onShm ? shm.path() : "";
    config.erase(std::remove_if(config.begin(), config.end(),
                                [](const std::string& l) { return startsWith(l, "TEMP_PATH "); }),
                 config.end());
    if (onShm) config.push_back("TEMP_PATH " + shmTemp);
    std::string variant = onShm ? "TEMP_PATH on /dev/shm" : "TEMP_PATH on the same file system";
    std::vector<TracedCall> points = changingCalls(traceWholeRun());
    ASSERT_GT(points.size(), static_cast<std::size_t>(kKillsPerVariant));
    std::vector<std::size_t> chosen(points.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
    std::shuffle(chosen.begin(), chosen.end(), random);
    chosen.resize(kKillsPerVariant);
    std::sort(chosen.begin(), chosen.end());
    for (std::size_t i : chosen) killAndRerun(points[i], findings, variant);
  }
  report(findings, "random kills over a hundred files");
}

// The cleaned first section file is in place, its original kept, when the
// run dies: the rerun puts the original back and the file decodes, also
// when only the original holds the file's code.
TEST_F(KillConsistency, KilledBetweenCleaningAndDecodeKeepsTheOriginal) {
  std::string why;
  if (skipKills(why)) GTEST_SKIP() << why;
  struct Row {
    const char* what;
    bool ownCodeCut;
  };
  const Row rows[] = {{"a foreign file's code before its own", false},
                      {"a message line like a section header", true}};
  Findings findings;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    posted.clear();
    clearAll();
    EncodedFile file;
    file.sections = 2;
    file.data = randomBytes(3000, 21);
    if (row.ownCodeCut) {
      file.text.firstMessageLines = {"Hello All!", "Section 2 of the FAQ follows below.",
                                     "COMMENT The FAQ"};
    } else {
      file = withForeignSection(file, 22);
    }
    const Posted& foo = post(file);
    keepBase();
    std::string first = findName(dir / "base", foo.written.sectionFiles[0]);

    std::vector<TracedCall> calls = traceWholeRun();
    std::size_t cleaned =
        firstWhere(calls, [&](const TracedCall& c) { return isRename(c) && namesPath(c, first); });
    // A message line like a section header names no other file, so it is
    // copied and nothing is cleaned: there is no moment to kill at.
    if (row.ownCodeCut && cleaned == calls.size()) continue;
    ASSERT_LT(cleaned, calls.size()) << "no cleaning in the trace";
    // The first change after the cleaning that is the decoder's, not the
    // cleaning's.
    std::size_t kill = cleaned;
    do {
      kill = nextChanging(calls, kill);
    } while (kill < calls.size() && namesFileIn(calls[kill], dir / "base"));
    ASSERT_LT(kill, calls.size());

    restoreBase();
    EXPECT_TRUE(runKilledAt(calls[kill], findings)) << describe(calls[kill]);
    std::string where = std::string(row.what) + ", killed at " + describe(calls[kill]);
    checkAfterKill(findings, where);
    std::vector<std::string> texts = baseTexts();
    if (std::find(texts.begin(), texts.end(), foo.texts[0]) == texts.end()) {
      findings.add("original of the cleaned section not kept", where);
    }
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    checkAfterRerun(findings, where);
    EXPECT_TRUE(sameBytes(contents("files", file.name), foo.written.data));
  }
  report(findings, "kill between the cleaning and the decode");
}

// A run dies after the file was moved into its area, at each later step;
// the rerun finishes it under every RESULTEXIST and DUPECHECK setting
// without a second copy, entry or record; and a genuine re-post of the
// same file afterwards is still a dupe.
TEST_F(KillConsistency, KilledAfterTheMoveTheRerunFinishesTheFile) {
  std::string why;
  if (skipKills(why)) GTEST_SKIP() << why;
  EncodedFile file;
  file.sections = 2;
  file.data = randomBytes(5000, 31);
  file.text.firstMessageLines = {"COMMENT the one and only"};
  post(file);
  keepBase();
  const std::vector<std::string> baseConfig = config;
  std::vector<TracedCall> calls = traceWholeRun();
  std::string placed = dir / "files/FOO.ZIP";
  std::string base = dir / "base/";
  struct Point {
    const char* what;
    std::size_t at;
  };
  auto after = [&](std::size_t i) { return i < calls.size() ? nextChanging(calls, i) : i; };
  const Point points[] = {
      {"after the move",
       after(lastWhere(calls,
                       [&](const TracedCall& c) { return isRename(c) && namesPath(c, placed); }))},
      {"after the list entries",
       after(lastWhere(calls,
                       [&](const TracedCall& c) {
                         return isWrite(c) && (namesPath(c, dir / "files/FILES.BBS") ||
                                               namesPath(c, dir / "files/DESCRIPT.ION"));
                       }))},
      {"after the dupe record", after(lastWhere(calls,
                                                [&](const TracedCall& c) {
                                                  return isWrite(c) &&
                                                         namesPath(c, dir / "home/vorlanx.dup");
                                                }))},
      {"at the last step of the erase",
       lastWhere(calls, [&](const TracedCall& c) { return c.changing && namesFileIn(c, base); })},
  };
  Findings findings;
  for (const char* exist : {"OVERWRITE", "SKIP", "RENAME"}) {
    for (const char* dupeCheck : {"MOVE", "IGNORE"}) {
      for (const Point& point : points) {
        std::string where =
            std::string("RESULTEXIST ") + exist + ", DUPECHECK " + dupeCheck + ", " + point.what;
        SCOPED_TRACE(where);
        ASSERT_LT(point.at, calls.size()) << "not found in the trace";
        config = baseConfig;
        config.push_back(std::string("RESULTEXIST ") + exist);
        config.push_back(std::string("DUPECHECK ") + dupeCheck);
        posted.resize(1);
        EXPECT_TRUE(killAndRerun(calls[point.at], findings, where)) << describe(calls[point.at]);

        // The re-post: no marker of its own, so it keeps its dupe outcome.
        EncodedFile again = file;
        again.text.firstMessageLines = {"COMMENT posted again"};
        Posted& repost = post(again, std::string(dupeCheck) == "MOVE" ? 1 : 0);
        RunResult r = run();
        checkAfterRerun(findings, where + ", then re-posted");
        std::string outcome = repost.dupeCopies ? "$ Dupe moved: " : "$ Dupe ignored.";
        std::vector<std::string> lines = logLines();
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return startsWith(l, outcome); })) {
          findings.add("re-post not taken for a dupe", where + "\n" + summary(r));
        }
      }
    }
  }
  report(findings, "kill after the move, then rerun and re-post");
}

// Without any kill: a file posted again after it was placed is a dupe,
// set aside or ignored as DUPECHECK says, and nothing of it is listed.
TEST_F(KillConsistency, GenuineRepostKeepsItsDupeOutcome) {
  for (const char* dupeCheck : {"MOVE", "IGNORE"}) {
    SCOPED_TRACE(dupeCheck);
    posted.clear();
    clearAll();
    config.push_back(std::string("DUPECHECK ") + dupeCheck);
    EncodedFile file;
    file.data = randomBytes(4000, 41);
    file.text.firstMessageLines = {"COMMENT first post"};
    post(file);
    ASSERT_EQ(summary(run()), counters(1, 1, 0, 0, 0)) << last.out;
    EncodedFile again = file;
    again.text.firstMessageLines = {"COMMENT second post"};
    bool move = std::string(dupeCheck) == "MOVE";
    post(again, move ? 1 : 0);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_TRUE(logged(move ? "$ Dupe moved: FOO.ZIP" : "$ Dupe ignored.")) << logText();
    Findings findings;
    checkAfterRerun(findings, dupeCheck);
    EXPECT_EQ(findings.total(), 0) << findings.figures("re-post") << "\n" << findings.details();
    EXPECT_EQ(contents("files", "FILES.BBS"), "FOO.ZIP      first post\r\n");
  }
}

// A mask that takes every name ('*.*') or the default one: hidden files of
// the base (the markers and journals of the system, or anybody's) are never
// handed to the driver, whatever they hold.
TEST_F(KillConsistency, HiddenFilesAreNeverHandedToTheDriver) {
  config = {"ERASEAFTERDECODING NO"};
  struct Row {
    std::vector<std::string> arguments;
    int scanned;  // the visible files the mask takes
    int invalid;
  };
  const Row rows[] = {{{dir / "base/*.*"}, 2, 1}, {{dir / "base/*.*", "-Sort"}, 2, 1}, {{}, 1, 0}};
  for (const Row& row : rows) {
    std::string what = row.arguments.empty() ? "the default mask" : row.arguments.back();
    SCOPED_TRACE(what);
    clearAll();
    EncodedFile file;
    WrittenFile foo = add(file);
    EncodedFile hidden;
    hidden.name = "HIDDEN.ZIP";
    hidden.prefix = ".HIDD";
    WrittenFile hid = add(hidden);
    // A copy of a real index and a text, under names of the system's own.
    writeFile(dir / "base/.zumbra-planted.J01", contents("base", foo.indexName));
    writeFile(dir / "base/.zumbra-marker", "FOO.ZIP\r\n");
    RunResult r = run(row.arguments);
    EXPECT_EQ(summary(r), counters(row.scanned, 1, 0, 0, row.invalid)) << r.out;
    EXPECT_FALSE(has("files", "HIDDEN.ZIP"));
    EXPECT_TRUE(inBase(hid));
    // No line of the screen or the log shows a hidden file decoded or
    // refused.
    std::string shown = upper(r.out + logText());
    for (const char* name :
         {"/.HIDD", "\\.HIDD", "/.ZUMBRA-", "\\.ZUMBRA-", " .HIDD", " .ZUMBRA-"}) {
      for (std::size_t at = shown.find(name); at != std::string::npos;
           at = shown.find(name, at + 1)) {
        std::size_t begin = shown.rfind('\n', at);
        std::size_t end = shown.find('\n', at);
        std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        std::string line = shown.substr(from, end == std::string::npos ? end : end - from);
        EXPECT_TRUE(line.find("INVALID") == std::string::npos &&
                    line.find("DECODE") == std::string::npos &&
                    line.find("UUENCODE") == std::string::npos)
            << line;
      }
    }
  }
}

}  // namespace
}  // namespace zumbra::testing
