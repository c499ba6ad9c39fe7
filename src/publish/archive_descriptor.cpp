#include "publish/archive_descriptor.h"

#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "publish/archive_context.h"
#include "publish/archiver_list.h"
#include "publish/shell_commands.h"
#include "support/crc32.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::size_t kTypeLength = 3;
// A packer writes its archive: about the size of what it packs, and a
// little more where nothing compresses.
constexpr std::uint64_t kPackSlack = 1024 * 1024;

std::uint64_t sizeOf(Platform& platform, std::string_view path) {
  FileInfo info;
  if (!platform.stat(path, info) || info.isDirectory) return 0;
  return info.size;
}

// The CRC-32 of the file at `path`, 0 when it cannot be read.
std::uint32_t crcOf(Platform& platform, std::string_view path) {
  FileCrc crc = fileCrc32(platform, path);
  return crc.ok ? crc.crc : 0;
}

// The name of the descriptor's copy inside the archive: "*.EXT" is the
// archive's own name with that extension, any other name lies beside it.
std::string copyNameFor(std::string_view filePath, std::string_view descriptorName) {
  if (!descriptorName.empty() && descriptorName.front() == '*') {
    std::string_view name = descriptorName;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return stripExtension(filePath);
    return forceExtension(filePath, cut(name.substr(dot + 1), kTypeLength));
  }
  return addSeparator(justPathName(filePath)) + justFileName(descriptorName);
}

class DescriptorAdder {
 public:
  DescriptorAdder(ArchiveContext& context, std::string_view filePath,
                  std::string_view descriptorPath)
      : context_(context),
        platform_(context.platform),
        console_(context.console),
        entryPath_(filePath),
        descriptorPath_(descriptorPath) {}

  DescriptorResult add(bool repacked, ArchiveWish& wish);

 private:
  bool createArchive(const ArchiverTool& packer, const std::string& archivePath,
                     const std::vector<std::string>& names);
  bool updateArchive(const ArchiverTool& packer, const std::string& archivePath,
                     const std::vector<std::string>& names);
  ProgramResult runPacker(const ArchiverTool& packer, const std::string& archivePath,
                          const std::vector<std::string>& names, std::string_view directory);

  ArchiveContext& context_;
  Platform& platform_;
  Console& console_;
  std::string entryPath_;
  std::string descriptorPath_;
};

DescriptorResult DescriptorAdder::add(bool repacked, ArchiveWish& wish) {
  const std::string name = stripExtension(justFileName(entryPath_));
  const std::string extension =
      upperCase(cut(justExtension(justFileName(entryPath_)), kTypeLength));
  const ArchiverList& archivers = context_.archivers;
  std::string type = upperCase(cut(wish.archiveType, kTypeLength));

  // A file that is an archive of a known type keeps its type.
  if (!wish.archivePlus && isKnownArchiveType(archivers, extension)) type.clear();
  wish.archiveType = type;
  bool newArchive = false;
  std::string inUse = extension;
  if (!type.empty() && type != extension) {
    newArchive = true;
    inUse = type;
  }
  std::string path = entryPath_;
  if (!type.empty() && !repacked) {
    inUse = type;
    // The file's own spelling stays where the type is its own already.
    if (type != extension) path = forceExtension(path, type);
  }

  // The descriptor goes in under the name the area wants, as a copy; one
  // that would be the archive or the file itself is never written over
  // them: the descriptor goes in under its own name then.
  std::string descriptor = descriptorPath_;
  std::string copy;
  if (!wish.descriptorName.empty()) {
    std::string wanted = copyNameFor(path, wish.descriptorName);
    if (!sameFile(platform_, wanted, path) && !sameFile(platform_, wanted, entryPath_) &&
        !sameFile(platform_, wanted, descriptorPath_)) {
      if (moveFile(platform_, descriptorPath_, wanted, false)) {
        copy = wanted;
        descriptor = wanted;
      } else {
        context_.log.line(
            "Can't write: " + shownPath(platform_, wanted) + " (" + platform_.lastErrorText() + ")",
            logkind::kError);
      }
    }
  }

  DescriptorResult result{path, false};
  ArchiverTool packer = findArchiver(archivers, name, inUse, true);
  bool run = true;
  if (packer.found()) {
    console_.writePlain("Adding descriptor to archive (" + inUse + ")...");
    context_.log.line("ADD(" + inUse + "): " + shownPath(platform_, path), logkind::kAction);
  } else if (const ArchiverEntry* fallback = archivers.defaultEntry()) {
    packer = ArchiverTool{fallback->packer, fallback->packTemplate};
    inUse = fallback->name;
    path = forceExtension(path, inUse);
    newArchive = true;
    context_.log.line("CR&MOV(" + inUse + "): " + shownPath(platform_, path), logkind::kAction);
    console_.writeColored("Creating new archive (" + inUse + ")...", color::kCyan);
  } else {
    run = false;
    result.path = path;
  }

  if (run) {
    // The file's own spelling is kept where its type is the one in use.
    std::string archivePath =
        upperCase(justExtension(justFileName(path))) == inUse ? path : forceExtension(path, inUse);
    // A new archive whose name is the decoded file's own ("foo.ZIP" and
    // ZIP) is that file: it is updated, never deleted.
    if (newArchive && sameFile(platform_, archivePath, entryPath_)) {
      newArchive = false;
      archivePath = entryPath_;
    }
    std::vector<std::string> names;
    if (newArchive) names.push_back(platform_.hostPath(entryPath_));
    names.push_back(platform_.hostPath(descriptor));
    bool ok = newArchive ? createArchive(packer, archivePath, names)
                         : updateArchive(packer, archivePath, names);
    if (ok) {
      result.path = archivePath;
      result.changed = true;
      if (newArchive) {
        [[maybe_unused]] bool removed = deleteIfExists(platform_, entryPath_);
      }
    } else {
      result.path = entryPath_;
    }
  }

  console_.setColor(color::kCyan);
  if (!copy.empty()) {
    // A copy left behind goes with the run's temporary directory.
    [[maybe_unused]] bool removed = deleteIfExists(platform_, copy);
  }
  return result;
}

ProgramResult DescriptorAdder::runPacker(const ArchiverTool& packer, const std::string& archivePath,
                                         const std::vector<std::string>& names,
                                         std::string_view directory) {
  std::uint64_t need = sizeOf(platform_, archivePath);
  for (const std::string& added : names) need += sizeOf(platform_, added);
  std::string arguments =
      expandArchiverCommand(packer.argumentTemplate, platform_.hostPath(archivePath), names);
  return runShellCommand(context_, packer.program, arguments, 2 * need + kPackSlack, directory);
}

// A new archive: nothing stale under its name is taken for it, and the
// output of a packer that failed goes.
bool DescriptorAdder::createArchive(const ArchiverTool& packer, const std::string& archivePath,
                                    const std::vector<std::string>& names) {
  bool ok = deleteIfExists(platform_, archivePath);
  if (ok) {
    ProgramResult run = runPacker(packer, archivePath, names, {});
    ok = succeeded(run) && sizeOf(platform_, archivePath) > 0 && crcOf(platform_, archivePath) != 0;
  }
  if (ok) {
    console_.writeColored("Ok\r\n", color::kLightGreen);
    return true;
  }
  [[maybe_unused]] bool removed = deleteIfExists(platform_, archivePath);
  console_.writeColored("Error creating archive!\r\n", color::kLightRed);
  context_.log.line("Error creating archive", logkind::kError);
  return false;
}

// An update: the packer works on a copy in a directory of its own, which
// replaces the archive only once the packer exited with 0 and changed it.
bool DescriptorAdder::updateArchive(const ArchiverTool& packer, const std::string& archivePath,
                                    const std::vector<std::string>& names) {
  WorkDirectory directory(platform_, context_.settings.tempPath, context_.workspace);
  bool ok = !directory.path().empty();
  if (ok) {
    std::string work = directory.path() + justFileName(platform_.hostPath(archivePath));
    ok = copyFile(platform_, archivePath, work);
    std::uint32_t before = ok ? crcOf(platform_, work) : 0;
    if (ok) {
      ProgramResult run = runPacker(packer, work, names, {});
      ok = succeeded(run) && sizeOf(platform_, work) > 0 && crcOf(platform_, work) != before;
    }
    ok = ok && moveReplacing(platform_, work, archivePath);
  }
  if (ok) {
    console_.writeColored("Ok\r\n", color::kLightGreen);
    return true;
  }
  console_.writeColored("Error updating archive!\r\n", color::kLightRed);
  context_.log.line("Error updating archive", logkind::kError);
  return false;
}

}  // namespace

DescriptorResult addDescriptorToArchive(ArchiveContext& context, std::string_view filePath,
                                        std::string_view descriptorPath, bool repacked,
                                        ArchiveWish& wish) {
  DescriptorAdder adder(context, filePath, descriptorPath);
  return adder.add(repacked, wish);
}

}  // namespace zumbra
