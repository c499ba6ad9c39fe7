#include "support/packet_repack.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// The cuts lie in order inside the packet, none over another.
bool cutsInOrder(const std::vector<PacketCut>& cuts, std::uint64_t size) {
  std::uint64_t from = 0;
  for (const PacketCut& c : cuts) {
    if (c.offset < from || c.length > size || c.offset > size - c.length) return false;
    from = c.offset + c.length;
  }
  return true;
}

// The new packet's bytes: the old ones with the cuts applied, summed on
// the way (the old bytes too, to see that they are the ones read).
class CutCopier {
 public:
  CutCopier(const std::vector<PacketCut>& cuts, BufferedWriter& out) : cuts_(cuts), out_(out) {}

  void block(const unsigned char* data, std::size_t size) {
    oldCrc_ = crc32Update(oldCrc_, data, size);
    std::size_t at = 0;
    while (at < size) {
      const std::uint64_t position = read_ + at;
      if (next_ < cuts_.size() && position >= cuts_[next_].offset) {
        const PacketCut& cut = cuts_[next_];
        if (position == cut.offset) emit(cut.text.data(), cut.text.size());
        const std::uint64_t left = cut.offset + cut.length - position;
        const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(left, size - at));
        at += skip;
        if (skip == left) ++next_;
        continue;
      }
      std::size_t take = size - at;
      if (next_ < cuts_.size()) {
        take =
            static_cast<std::size_t>(std::min<std::uint64_t>(take, cuts_[next_].offset - position));
      }
      emit(data + at, take);
      at += take;
    }
    read_ += size;
  }

  /// A cut with nothing after it in the packet still gets its text.
  void finish() {
    while (next_ < cuts_.size() && cuts_[next_].length == 0 && cuts_[next_].offset == read_) {
      emit(cuts_[next_].text.data(), cuts_[next_].text.size());
      ++next_;
    }
  }

  std::uint64_t read() const { return read_; }
  std::uint32_t oldCrc() const { return ~oldCrc_; }
  std::uint64_t written() const { return written_; }
  std::uint32_t newCrc() const { return ~newCrc_; }

 private:
  void emit(const void* data, std::size_t size) {
    if (size == 0) return;
    newCrc_ = crc32Update(newCrc_, data, size);
    written_ += size;
    [[maybe_unused]] bool ok = out_.write(data, size);  // a failure shows at the sync
  }

  const std::vector<PacketCut>& cuts_;
  BufferedWriter& out_;
  std::size_t next_ = 0;
  std::uint64_t read_ = 0;
  std::uint32_t oldCrc_ = 0xFFFFFFFFu;
  std::uint64_t written_ = 0;
  std::uint32_t newCrc_ = 0xFFFFFFFFu;
};

// Keeps the packet under `request.backupPath`: a synced copy renamed over
// any older one, so the name never holds half a packet.
bool keepBackup(Platform& platform, const RepackRequest& request, RepackResult& result) {
  if (!copyFile(platform, request.path, request.backupPath)) {
    result.failure = "Can't keep backup " + shownPath(platform, request.backupPath) + " (" +
                     platform.lastErrorText() + ")";
    return false;
  }
  // Its mode is the packet's; its time is that of the repacking, which
  // DAYS2KEEP counts from. Neither is worth the packet's repacking.
  [[maybe_unused]] bool mode = platform.copyPermissions(request.path, request.backupPath);
  [[maybe_unused]] bool time = platform.setFileTime(request.backupPath, request.backupTime);
  // The copy is durable before the packet is replaced.
  if (!platform.syncDirectory(justPathName(request.path) + "/")) {
    result.failure = "Can't sync " + shownPath(platform, justPathName(request.path) + "/") + " (" +
                     platform.lastErrorText() + ")";
    return false;
  }
  return true;
}

}  // namespace

std::string packetBackupPath(std::string_view path) {
  return std::string(path) + ".BAK";
}

bool repackPacket(Platform& platform, const RepackRequest& request, RepackResult& result) {
  result = RepackResult{};
  const std::string shown = shownPath(platform, request.path);
  if (!cutsInOrder(request.cuts, request.size)) {
    result.failure = "Cuts outside the packet, left as it is: " + shown;
    return false;
  }
  const std::string target = platform.resolveLinks(request.path);
  if (target.empty() || target != platform.hostPath(request.path)) {
    result.failure = target.empty() ? "Can't find " + shown + " (" + platform.lastErrorText() + ")"
                                    : "A link, left as it is: " + shown;
    return false;
  }
  std::uint8_t attributes = 0;
  if (!platform.getAttributes(request.path, attributes)) {
    result.failure = "Can't read attributes of " + shown + " (" + platform.lastErrorText() + ")";
    return false;
  }
  std::string tempPath;
  std::unique_ptr<File> temp = createHiddenTemporaryBeside(platform, request.path, tempPath);
  if (!temp) {
    result.failure =
        "Can't create a temporary file beside " + shown + " (" + platform.lastErrorText() + ")";
    return false;
  }
  // The temporary goes whatever failed; the reason is the failed step's.
  auto drop = [&]() {
    [[maybe_unused]] bool plain = platform.setAttributes(tempPath, attr::kArchive);
    [[maybe_unused]] bool gone = platform.removeFile(tempPath);  // else swept
    return false;
  };
  auto fail = [&](const std::string& what) {
    result.failure = what + " (" + platform.lastErrorText() + ")";
    return drop();
  };
  BufferedWriter out(*temp, kBlock);
  CutCopier copier(request.cuts, out);
  const std::int64_t read = readFileBlocks(
      platform, request.path,
      [&](const unsigned char* data, std::size_t size) { copier.block(data, size); });
  if (read < 0) return fail("Can't read " + shown);
  copier.finish();
  if (copier.read() != request.size || copier.oldCrc() != request.crc) {
    result.failure = "Changed since it was read, left as it is: " + shown;
    return drop();
  }
  if (!out.flush()) return fail("Can't write " + shownPath(platform, tempPath));
  // What the packet is, given to the new one before its sync, so that its
  // time is the old one's once it is in place. The attributes go before
  // the permission bits, which then hold exactly.
  if (!platform.setAttributes(
          tempPath, static_cast<std::uint8_t>(attributes & ~(attr::kDirectory | attr::kVolume))) ||
      !platform.copyPermissions(request.path, tempPath) ||
      !platform.copyFileTime(request.path, tempPath)) {
    return fail("Can't give the packet's mode and time to " + shownPath(platform, tempPath));
  }
  if (!out.sync() || !out.close()) return fail("Can't write " + shownPath(platform, tempPath));
  FileInfo info;
  if (!platform.stat(tempPath, info)) return fail("Can't read " + shownPath(platform, tempPath));
  if (!request.backupPath.empty() && !keepBackup(platform, request, result)) return drop();
  // A packet a tosser took meanwhile (one run at the same time) must not
  // come back by the rename.
  FileInfo now;
  if (!platform.stat(request.path, now) || now.size != request.size) {
    result.failure = "Gone or changed meanwhile, left as it is: " + shown;
    return drop();
  }
  if (!platform.replace(tempPath, request.path)) return fail("Can't replace " + shown);
  // The new packet is in place either way; a failed directory sync only
  // leaves it less sure to outlive a crash, after which the old one is
  // read again and repacked again.
  [[maybe_unused]] bool synced = platform.syncDirectory(justPathName(request.path) + "/");
  result.size = copier.written();
  result.crc = copier.newCrc();
  result.dosTime = info.dosTime;
  return true;
}

}  // namespace zumbra
