#include "decode/replacing.h"

#include <optional>
#include <utility>

#include "base/text.h"
#include "base/wildcard.h"
#include "decode/decode_context.h"
#include "decode/destination.h"
#include "decode/file_lists.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"

namespace zumbra {

namespace {

constexpr std::string_view kFilesBbsName = "FILES.BBS";
constexpr std::string_view kDescriptIonName = "DESCRIPT.ION";
// Characters a wildcard must have before its first "*" or "?", so that one
// posting cannot empty a whole area ("*.*", "*.ZIP").
constexpr std::size_t kWildcardPrefix = 3;

bool isFileListName(std::string_view name) {
  return equalsNoCase(name, kFilesBbsName) || equalsNoCase(name, kDescriptIonName);
}

bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// True when the request `name` takes the file `fileName`: the very name,
// or the 8.3 match of a wildcard (what a directory search finds).
bool requestMatches(std::string_view name, std::string_view fileName) {
  if (!hasWildcard(name)) return equalsNoCase(name, fileName);
  return matchFileName(upperCase(fileName), upperCase(name));
}

// Takes the entries of the files `names` out of the area's lists, as far as
// the area keeps them.
void dropListEntries(const DecodeContext& context, const FileOptions& options,
                     const std::vector<std::string>& names) {
  if (names.empty()) return;
  for (auto [list, skipped] : {std::pair{kFilesBbsName, options.skipFilesBbs},
                               std::pair{kDescriptIonName, options.skipDescriptIon}}) {
    if (skipped) continue;
    std::string path = options.destDir + std::string(list);
    if (!removeListEntries(context, path, names)) {
      const std::string reason = context.platform.lastErrorText();
      context.log.line("Can't update list: " + shownPath(context.platform, path) + ": " + reason,
                       logkind::kError);
    }
  }
}

// Deletes the descriptor of the deleted file `name`, when one beside it
// names that file.
void dropDescriptor(const DecodeContext& context, const FileOptions& options,
                    std::string_view name) {
  std::string path = options.destDir + descriptorNameFor(name, context.settings.udExtension);
  if (path.size() > kStr255) return;
  std::optional<DescribedFile> described = describedFile(context.platform, path);
  if (!described || !equalsNoCase(described->name, name)) return;
  if (context.platform.removeFile(path)) {
    context.log.line("Replaced: " + shownPath(context.platform, path), logkind::kAction);
  } else {
    context.log.line("Can't erase: " + shownPath(context.platform, path), logkind::kError);
  }
}

void refuse(const DecodeContext& context, std::string_view name) {
  context.console.writeColored("Replace refused: " + std::string(name) + "\r\n", color::kLightRed);
  context.log.line("Replace refused: " + std::string(name), logkind::kError);
}

}  // namespace

bool replaceRequestAllowed(std::string_view name) {
  if (name.empty() || isFileListName(name)) return false;
  std::size_t wildcard = name.find_first_of("*?");
  return wildcard == std::string_view::npos || wildcard >= kWildcardPrefix;
}

ReplacePlan planReplaces(const std::vector<std::string>& requests, std::string_view destName) {
  ReplacePlan plan;
  for (const std::string& name : requests) {
    if (!replaceRequestAllowed(name)) {
      plan.refused.push_back(name);
      continue;
    }
    plan.names.push_back(name);
    if (!isFileListName(destName) && requestMatches(name, destName)) plan.ownName = true;
  }
  return plan;
}

void carryOutReplaces(const DecodeContext& context, const FileOptions& options,
                      const ReplacePlan& plan, std::string_view placedName) {
  Platform& platform = context.platform;
  for (const std::string& name : plan.refused) refuse(context, name);
  std::vector<std::string> deleted;
  for (const std::string& name : plan.names) {
    context.console.writePlain("Replacing files: " + name + "\r\n");
    std::string pattern = options.destDir + name;
    if (pattern.size() > kStr255) continue;
    // A name without wildcards names one file: the 8.3 match of the search
    // would also take longer names that only begin like it.
    bool exact = !hasWildcard(name);
    for (const DirEntry& entry : platform.findFiles(pattern, attr::kArchive)) {
      if (exact && !equalsNoCase(entry.name, name)) continue;
      if (isFileListName(entry.name) || equalsNoCase(entry.name, placedName)) continue;
      std::string path = options.destDir + entry.name;
      // A descriptor goes only with the file it describes.
      if (describedFile(platform, path)) {
        if (exact) refuse(context, name);
        continue;
      }
      if (platform.removeFile(path)) {
        context.log.line("Replaced: " + shownPath(context.platform, path), logkind::kAction);
        dropDescriptor(context, options, entry.name);
        deleted.push_back(entry.name);
      } else {
        context.log.line("Can't erase: " + shownPath(context.platform, path), logkind::kError);
      }
    }
  }
  dropListEntries(context, options, deleted);
}

void dropReplacedFile(const DecodeContext& context, const FileOptions& options,
                      std::string_view name) {
  context.log.line("Replaced: " + shownPath(context.platform, options.destDir + std::string(name)),
                   logkind::kAction);
  dropDescriptor(context, options, name);
  dropListEntries(context, options, {std::string(name)});
}

}  // namespace zumbra
