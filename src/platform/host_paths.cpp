#include "platform/host_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <climits>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"

namespace zumbra {

namespace {

std::string currentDirectoryOrDot() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return ".";  // the current directory was removed
    buffer.resize(buffer.size() * 2);
  }
}

// Drops the last component of a normalised path ("/a/b" to "/a"); "/" stays.
void dropLastComponent(std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return;
  path.resize(slash == 0 ? 1 : slash);
}

void appendComponent(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string normalizeHostPath(std::string_view hostPath) {
  std::string out;
  if (!hostPath.empty() && hostPath.front() == '/') {
    out.assign(1, '/');  // assign(const char*) trips a false -Wrestrict in g++ 12
  } else {
    out = currentDirectoryOrDot();
  }
  std::size_t i = 0;
  while (i < hostPath.size()) {
    std::size_t end = hostPath.find('/', i);
    if (end == std::string_view::npos) end = hostPath.size();
    std::string_view part = hostPath.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      dropLastComponent(out);
      continue;
    }
    appendComponent(out, part);
  }
  return out;
}

std::pair<std::string, std::string> splitHostPath(const std::string& normalized) {
  std::string::size_type slash = normalized.rfind('/');
  if (slash == std::string::npos) return {".", normalized};
  if (normalized == "/") return {"/", ""};
  return {slash == 0 ? std::string("/") : normalized.substr(0, slash),
          normalized.substr(slash + 1)};
}

// --- DirectoryCache ------------------------------------------------------

namespace {

constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Counts the SIGIO signals of the process's inotify instances. A lookup
// reads its instance only when this moved since it last did: most lookups
// then cost no call at all, where reading every time would find nothing
// nearly always.
std::atomic<unsigned> inotifySignals{0};

void onInotifySignal(int) {
  inotifySignals.fetch_add(1, std::memory_order_release);
}

// Installs the SIGIO handler once; false when SIGIO belongs to somebody
// else (a handler of its own, or ignored).
bool takeSigio() {
  static const bool taken = [] {
    struct sigaction old {};
    if (::sigaction(SIGIO, nullptr, &old) != 0) return false;
    if (old.sa_handler != SIG_DFL && old.sa_handler != onInotifySignal) return false;
    struct sigaction action {};
    action.sa_handler = onInotifySignal;
    action.sa_flags = SA_RESTART;  // interrupted calls go on
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGIO, &action, nullptr) == 0;
  }();
  return taken;
}

// Has the kernel send SIGIO to this process when `fd` gets events.
bool signalEvents(int fd) {
  if (!takeSigio()) return false;
  if (::fcntl(fd, F_SETOWN, ::getpid()) != 0) return false;
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
}

// Size of the buffer that `sync` reads events into; a read that leaves
// room for one more event of the longest name has emptied the queue.
constexpr std::size_t kEventBuffer = 16384;
constexpr std::size_t kLongestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;

}  // namespace

DirectoryCache::DirectoryCache() = default;

DirectoryCache::~DirectoryCache() {
  if (inotify_ >= 0) ::close(inotify_);
}

void DirectoryCache::openInstance() {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Read the counter first: a signal of the new instance then counts.
  signalsSeen_ = inotifySignals.load(std::memory_order_acquire);
  signalled_ = inotify_ >= 0 && signalEvents(inotify_);
}

bool DirectoryCache::openWatches() {
  if (!inotifyTried_) {
    inotifyTried_ = true;
    openInstance();
  }
  return inotify_ >= 0;
}

bool DirectoryCache::keepsListings() {
  return openWatches();
}

void DirectoryCache::Names::insert(const std::string& name) {
  std::string key = upperCase(name);
  if (key == name) {
    upper_.insert(std::move(key));
    return;
  }
  std::vector<std::string>& spellings = other_[key];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
  if (at == spellings.end() || *at != name) spellings.insert(at, name);
}

void DirectoryCache::Names::remove(const std::string& name) {
  std::string key = upperCase(name);
  if (key == name) {
    upper_.erase(key);
    return;
  }
  auto found = other_.find(key);
  if (found == other_.end()) return;
  std::vector<std::string>& spellings = found->second;
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
  if (at != spellings.end() && *at == name) spellings.erase(at);
  if (spellings.empty()) other_.erase(found);
}

std::string DirectoryCache::Names::spelling(std::string_view name) const {
  std::string key = upperCase(name);
  const bool upperThere = upper_.contains(key);
  auto found = other_.find(key);
  const std::vector<std::string>* spellings = found != other_.end() ? &found->second : nullptr;
  if (upperThere && key == name) return key;
  if (spellings && std::binary_search(spellings->begin(), spellings->end(), name)) {
    return std::string(name);
  }
  if (!spellings) return upperThere ? key : std::string();
  if (upperThere && key < spellings->front()) return key;
  return spellings->front();
}

int DirectoryCache::watch(const std::string& directory) {
  if (!openWatches()) return -1;
  int wd = ::inotify_add_watch(inotify_, directory.c_str(), kWatchedEvents);
  if (wd < 0) return -1;
  std::vector<std::string>& directories = watched_[wd];
  if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
    directories.push_back(directory);
  }
  return wd;
}

void DirectoryCache::unwatch(int wd, const std::string& directory) {
  auto found = watched_.find(wd);
  if (found == watched_.end()) return;
  std::vector<std::string>& directories = found->second;
  directories.erase(std::remove(directories.begin(), directories.end(), directory),
                    directories.end());
  // The same directory may be cached under another path (a link to it).
  if (directories.empty()) {
    watched_.erase(found);
    ::inotify_rm_watch(inotify_, wd);
  }
}

void DirectoryCache::erase(std::map<std::string, Listing>::iterator at) {
  if (at->second.watch >= 0) unwatch(at->second.watch, at->first);
  listings_.erase(at);
}

bool DirectoryCache::read(const std::string& directory, std::vector<std::string>& names,
                          int& error) {
  names.clear();
  // Watch first: a change made while the directory is read is then seen
  // as an event afterwards, and applying it again does no harm.
  const bool owned = owned_.contains(directory);
  int wd = owned ? -1 : watch(directory);
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) {
    error = errno;
    if (wd >= 0) unwatch(wd, directory);
    auto old = listings_.find(directory);
    if (old != listings_.end()) erase(old);
    return false;
  }
  ++listingsRead_;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());

  Names keyed;
  for (const std::string& name : names) keyed.insert(name);
  if (wd >= 0 || owned) {
    Listing& listing = listings_[directory];
    if (listing.watch >= 0 && listing.watch != wd) unwatch(listing.watch, directory);
    listing.names = std::move(keyed);
    listing.watch = wd;
  } else {
    // Without a watch nobody would tell us of changes: use it this once.
    auto old = listings_.find(directory);
    if (old != listings_.end()) erase(old);
    scratch_ = std::move(keyed);
  }
  return true;
}

std::string DirectoryCache::find(const std::string& directory, std::string_view name) {
  const Names* names = nullptr;
  auto found = listings_.find(directory);
  if (found != listings_.end()) {
    names = &found->second.names;
  } else {
    // Host paths and names already spelled right need no listing at all.
    std::string path = directory;
    appendComponent(path, name);
    if (spelledDirectories_.contains(path)) return std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) spelledDirectories_.insert(path);
      return std::string(name);
    }
    std::vector<std::string> read_names;
    int error = 0;
    if (!read(directory, read_names, error)) return {};
    found = listings_.find(directory);
    names = found != listings_.end() ? &found->second.names : &scratch_;
  }
  return names->spelling(name);
}

bool DirectoryCache::knownAbsent(const std::string& directory, std::string_view name) const {
  if (name.empty() || name == "." || name == "..") return false;
  auto found = listings_.find(directory);
  return found != listings_.end() && !found->second.names.contains(upperCase(name));
}

void DirectoryCache::sync() {
  const bool pending = readPending_;
  readPending_ = false;
  if (inotify_ >= 0 && signalled_) {
    // Taken before the read: an event that comes after it signals anew.
    unsigned signals = inotifySignals.load(std::memory_order_acquire);
    if (signals == signalsSeen_ && !pending) return;  // no event since the last read
    signalsSeen_ = signals;
  }
  if (inotify_ < 0 || listings_.empty()) {
    if (inotify_ >= 0) {
      // Nothing is cached, but events of dropped watches may still wait.
      alignas(struct inotify_event) char drain[4096];
      while (::read(inotify_, drain, sizeof drain) > 0) {
      }
    }
    return;
  }
  alignas(struct inotify_event) char buffer[kEventBuffer];
  for (bool more = true; more;) {
    ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length <= 0) break;  // EAGAIN: no more events
    // The kernel hands over as many events as fit: room left means none
    // was waiting beyond these.
    more = static_cast<std::size_t>(length) + kLongestEvent > sizeof buffer;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        clear();  // events were lost: trust nothing kept
        return;
      }
      auto watched = watched_.find(event->wd);
      if (watched == watched_.end()) continue;
      std::vector<std::string> directories = watched->second;  // the map may change
      for (const std::string& directory : directories) {
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
          forgetTree(directory);
          continue;
        }
        if (event->len == 0) continue;
        std::string name(event->name);
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) added(directory, name);
        if (event->mask & (IN_DELETE | IN_MOVED_FROM)) removed(directory, name);
      }
    }
  }
}

void DirectoryCache::added(const std::string& directory, const std::string& name) {
  auto found = listings_.find(directory);
  if (found == listings_.end() || name.empty()) return;
  found->second.names.insert(name);
}

void DirectoryCache::removed(const std::string& directory, const std::string& name) {
  std::string below = directory;
  appendComponent(below, name);
  forgetTree(below);
  auto found = listings_.find(directory);
  if (found == listings_.end()) return;
  found->second.names.remove(name);
}

void DirectoryCache::store(const std::string& directory, const std::vector<std::string>& names) {
  int wd = watch(directory);
  if (wd < 0) return;  // not kept without a watch
  Names keyed;
  for (const std::string& name : names) keyed.insert(name);
  Listing& listing = listings_[directory];
  if (listing.watch >= 0 && listing.watch != wd) unwatch(listing.watch, directory);
  listing.names = std::move(keyed);
  listing.watch = wd;
}

void DirectoryCache::storeOwned(const std::string& directory,
                                const std::vector<std::string>& names) {
  owned_.insert(directory);
  Names keyed;
  for (const std::string& name : names) keyed.insert(name);
  Listing& listing = listings_[directory];
  if (listing.watch >= 0) unwatch(listing.watch, directory);
  listing.names = std::move(keyed);
  listing.watch = -1;
}

void DirectoryCache::claim(const std::string& directory) {
  auto found = listings_.find(directory);
  if (found != listings_.end() && found->second.watch >= 0) {
    // Changes of others up to now are applied before the watch goes.
    readPending_ = true;
    sync();
    found = listings_.find(directory);
  }
  owned_.insert(directory);
  if (found != listings_.end() && found->second.watch >= 0) {
    unwatch(found->second.watch, directory);
    found->second.watch = -1;
  }
}

void DirectoryCache::forgetTree(const std::string& directory) {
  auto top = listings_.find(directory);
  if (top != listings_.end()) erase(top);
  std::string prefix = directory;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  spelledDirectories_.erase(directory);
  owned_.erase(directory);
  for (auto known = spelledDirectories_.lower_bound(prefix);
       known != spelledDirectories_.end() && known->compare(0, prefix.size(), prefix) == 0;) {
    known = spelledDirectories_.erase(known);
  }
  auto at = listings_.lower_bound(prefix);
  while (at != listings_.end() && at->first.compare(0, prefix.size(), prefix) == 0) {
    auto next = std::next(at);
    erase(at);
    at = next;
  }
}

void DirectoryCache::childEnded() {
  if (inotify_ >= 0) {
    // Its events are queued already: the kernel queued each one in the
    // call that made the change, before the child ended.
    readPending_ = true;
    // Listings kept without a watch (the run's own directories) saw
    // nothing of it, nor did the directories known by their spelling: they
    // are read again when next needed.
    for (auto at = listings_.begin(); at != listings_.end();) {
      auto next = std::next(at);
      if (at->second.watch < 0) erase(at);
      at = next;
    }
    spelledDirectories_.clear();
  } else {
    clear();
  }
}

void DirectoryCache::clear() {
  listings_.clear();
  spelledDirectories_.clear();
  watched_.clear();
  // A fresh inotify instance drops every watch and every pending event.
  if (inotify_ >= 0) {
    ::close(inotify_);
    openInstance();
  }
}

// --- mapSystemPath ----------------------------------------------------------

namespace {

// Appends the components of `path` from position `i` to `current`, looking
// each up in `cache`. With `bounded`, ".." stops at `current` as given.
std::string resolveComponents(std::string current, bool bounded, std::string_view path,
                              std::size_t i, DirectoryCache& cache) {
  // Each step down remembers the length before it and whether lookups were
  // still on, so ".." returns to exactly that state.
  struct Step {
    std::size_t length;
    bool lookingUp;
  };
  std::vector<Step> steps;
  bool lookingUp = true;  // off below the first component that does not exist

  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!steps.empty()) {
        current.resize(steps.back().length);
        lookingUp = steps.back().lookingUp;
        steps.pop_back();
      } else if (!bounded) {
        dropLastComponent(current);
      }
      continue;
    }
    steps.push_back({current.size(), lookingUp});
    std::string name;
    if (lookingUp) {
      name = cache.find(current, part);
      if (name.empty()) lookingUp = false;
    }
    appendComponent(current, name.empty() ? part : std::string_view(name));
  }
  if (!path.empty() && isPathSeparator(path.back()) && current != "/") current += '/';
  return current;
}

}  // namespace

std::string mapBelow(const std::string& base, std::string_view relative, DirectoryCache& cache) {
  cache.sync();
  return resolveComponents(base, true, relative, 0, cache);
}

bool mapSystemPath(std::string_view systemPath, DirectoryCache& cache,
                   const Environment& environment, std::string& hostPath) {
  hostPath.clear();
  if (systemPath.find('\0') != std::string_view::npos) return false;
  if (systemPath.empty()) return true;
  cache.sync();

  if (systemPath.size() >= 2 && systemPath[1] == ':' && isDriveLetter(systemPath[0])) {
    std::string variable = "ZUMBRA_DRIVE_";
    variable += static_cast<char>(upperChar(static_cast<unsigned char>(systemPath[0])));
    const std::string root = environment(variable);
    if (root.empty()) return false;
    // ".." never leaves the directory that stands for the drive.
    hostPath = resolveComponents(normalizeHostPath(root), true, systemPath, 2, cache);
  } else if (isPathSeparator(systemPath.front())) {
    hostPath = resolveComponents("/", false, systemPath, 0, cache);
  } else {
    hostPath = resolveComponents(currentDirectoryOrDot(), false, systemPath, 0, cache);
  }
  return true;
}

}  // namespace zumbra
