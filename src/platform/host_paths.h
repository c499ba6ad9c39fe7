// From the system's DOS paths to host paths.
//
// A system path separates its components with "\" or "/", may begin with a
// drive "X:" (the directory named by ZUMBRA_DRIVE_X) and may spell names in
// any letter case. Each component that does not exist under its exact
// spelling is looked up case-insensitively (`upperCase` on both sides, first
// match in byte order); a component that does not exist at all keeps the
// spelling given, so new files get the names the system gives them.
//
// Listings of the directories looked into are kept in a `DirectoryCache`, so
// a run over thousands of files lists each directory once. The listings are
// kept right across the layer's own creates, renames and deletes and, through
// inotify, across changes made by other processes; the host layer drops them
// all after every child program.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include "platform/environment.h"

namespace zumbra {

/// `hostPath` made absolute against the current directory and cleaned
/// lexically: empty and "." components dropped, ".." takes away the
/// component before it (never above "/"), no trailing "/" except for "/".
std::string normalizeHostPath(std::string_view hostPath);

/// Splits a normalised host path into its directory and its last name:
/// "/a/b" gives "/a" and "b", "/a" gives "/" and "a", "/" gives "/" and "".
std::pair<std::string, std::string> splitHostPath(const std::string& normalized);

/// Listings of host directories, kept for case-insensitive name lookup.
/// Directories are named by normalised host paths.
///
/// Each kept listing is watched with inotify, so changes that other
/// processes make are applied to it too (at the next `sync`, which
/// `mapSystemPath` calls first). Where inotify is not available, listings
/// are not kept: each lookup that needs one reads the directory again.
class DirectoryCache {
 public:
  DirectoryCache();
  ~DirectoryCache();
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;

  /// The name under which `name` exists in `directory`: `name` itself when
  /// it exists so, else the first name in byte order that equals it after
  /// `upperCase`. Empty when there is none or the directory cannot be read.
  /// A directory that is not cached yet is read only when `name` does not
  /// exist in it under its exact spelling.
  std::string find(const std::string& directory, std::string_view name);

  /// True when `directory` has a kept listing that holds no name equal to
  /// `name` in any case: the name does not exist there, and no stat needs
  /// to ask. False when that cannot be told without one.
  bool knownAbsent(const std::string& directory, std::string_view name) const;

  /// Reads `directory` afresh into `names` (byte order, without "." and
  /// "..") and keeps the listing. False with the errno value in `error`
  /// when it cannot be read.
  bool read(const std::string& directory, std::vector<std::string>& names, int& error);

  /// Applies the changes that the watches have seen since the last call.
  void sync();

  /// Records that `name` now exists in `directory` (when it is cached).
  void added(const std::string& directory, const std::string& name);
  /// Records that `name` no longer exists in `directory` (when it is
  /// cached), and forgets the listings of whatever lay below that name.
  void removed(const std::string& directory, const std::string& name);
  /// Replaces the listing of `directory` with `names` (for a directory
  /// just made, known to be empty).
  void store(const std::string& directory, const std::vector<std::string>& names);
  /// `store` for a directory that only this process changes (a private
  /// directory made with mode 0700): kept without a watch, so the run's
  /// own changes there raise no events. A child program may change it:
  /// every child drops the whole cache.
  void storeOwned(const std::string& directory, const std::vector<std::string>& names);
  /// From now on only this process changes `directory` (see
  /// `Platform::claimDirectory`): what its watch saw so far is applied,
  /// then it is kept without one, as `storeOwned` keeps its listings.
  void claim(const std::string& directory);
  /// Drops `directory` and every cached directory below it.
  void forgetTree(const std::string& directory);
  /// Drops every listing; the next lookups read the directories again.
  void clear();
  /// A child program ended: what it changed is in the watches' events,
  /// which the next `sync` reads whether or not their signal was seen yet.
  /// Listings kept without a watch are dropped. Without watches nothing is
  /// kept that it could have made stale.
  void childEnded();

  /// Number of directories read from the disk so far.
  std::size_t listingsRead() const { return listingsRead_; }
  /// True when listings are kept (inotify is available).
  bool keepsListings();

 private:
  // The names of one directory, found by their `upperCase`. A name that is
  // its own upper case (the usual DOS name) is kept once in a set; the
  // others under their key, in byte order. A base of 200,000 files takes
  // half the memory a list per key would.
  class Names {
   public:
    void insert(const std::string& name);
    void remove(const std::string& name);
    bool contains(const std::string& key) const {
      return upper_.contains(key) || other_.contains(key);
    }
    // `name` when it is there so, else the first name of its key in byte
    // order; empty when the key has none.
    std::string spelling(std::string_view name) const;

   private:
    std::unordered_set<std::string> upper_;
    std::unordered_map<std::string, std::vector<std::string>> other_;
  };
  struct Listing {
    Names names;
    int watch = -1;
  };

  // Starts watching `directory`; -1 when that is not possible.
  int watch(const std::string& directory);
  void unwatch(int watch, const std::string& directory);
  void erase(std::map<std::string, Listing>::iterator at);
  bool openWatches();
  // Opens the inotify instance and has the kernel signal its events.
  void openInstance();

  std::map<std::string, Listing> listings_;
  // Directories outside the kept listings (the ancestors of the run's
  // directories, mostly) that were found under their exact spelling: each
  // lookup through them would otherwise cost one lstat per component.
  // They are forgotten with the tree they lie in (the run's own removals
  // and renames, a watched directory's events) and by `clear`.
  std::set<std::string> spelledDirectories_;
  // Directories only this process changes (`storeOwned`): listed without
  // a watch, whenever they are read.
  std::set<std::string> owned_;
  std::unordered_map<int, std::vector<std::string>> watched_;  // watch to directories
  int inotify_ = -1;
  bool inotifyTried_ = false;
  // The instance raises SIGIO when events arrive; `sync` then reads it only
  // after a signal (seen by the count of signals it last acted on).
  bool signalled_ = false;
  unsigned signalsSeen_ = 0;
  // The next `sync` reads the events without waiting for their signal.
  bool readPending_ = false;
  std::size_t listingsRead_ = 0;
  // A listing read for one lookup where it cannot be kept.
  Names scratch_;
};

/// Looks up the components of the relative system path `relative` below
/// the host directory `base` (a normalised host path, taken as it is) and
/// returns the host path; ".." never leaves `base`.
std::string mapBelow(const std::string& base, std::string_view relative, DirectoryCache& cache);

/// Maps `systemPath` to an absolute host path through `cache` (see the top
/// of this file); a trailing separator is kept as "/". Returns false when
/// the path names a drive whose ZUMBRA_DRIVE_X variable (looked up in
/// `environment`) is unset or empty, or holds a NUL byte: such a path does
/// not exist.
bool mapSystemPath(std::string_view systemPath, DirectoryCache& cache,
                   const Environment& environment, std::string& hostPath);

}  // namespace zumbra
