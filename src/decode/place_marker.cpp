#include "decode/place_marker.h"

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "decode/index_file.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::string_view kHead = "ZUMBRA PLACE";
constexpr std::string_view kEnd = "END";
// A marker is a few lines; anything longer is no marker of this system.
constexpr std::size_t kMarkerLimit = 64 * 1024;

struct StepName {
  PlaceStep step;
  std::string_view name;
};

constexpr StepName kStepNames[] = {
    {PlaceStep::kOldEntries, "OLD ENTRIES"},
    {PlaceStep::kDescriptIon, "DESCRIPT.ION"},
    {PlaceStep::kFilesBbs, "FILES.BBS"},
    {PlaceStep::kDescriptor, "DESCRIPTOR"},
    {PlaceStep::kTic, "TIC"},
    {PlaceStep::kReport, "REPORT"},
    {PlaceStep::kDescIndex, "DESCRIPTION INDEX"},
    {PlaceStep::kProcesses, "PROCESSES"},
    {PlaceStep::kDupeRecord, "DUPE RECORD"},
    {PlaceStep::kReplaces, "REPLACES"},
};

std::string_view stepName(PlaceStep step) {
  for (const StepName& entry : kStepNames) {
    if (entry.step == step) return entry.name;
  }
  return {};
}

// A value that a line of its own can carry: no line end, no control byte.
bool fitsOnALine(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::string hexText(std::uint32_t value) {
  std::string text(8, '0');
  for (std::size_t i = 8; i-- > 0; value >>= 4) text[i] = "0123456789ABCDEF"[value & 0xF];
  return text;
}

bool parseHex(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t result = 0;
  for (char c : text) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
    result = result << 4 | digit;
  }
  value = result;
  return true;
}

// The text after "KEY " when `line` begins with it.
bool valueOf(std::string_view line, std::string_view key, std::string_view& value) {
  if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ') {
    return false;
  }
  value = line.substr(key.size() + 1);
  return true;
}

// Reads the whole of a small regular file; false when it cannot be read or
// is larger than a marker can be.
bool readSmallFile(Platform& platform, std::string_view path, std::string& text) {
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
  if (!file) return false;
  char block[4096];
  for (;;) {
    long got = file->read(block, sizeof block);
    if (got < 0) return false;
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
    if (text.size() > kMarkerLimit) return false;
  }
  [[maybe_unused]] bool closed = file->close();  // only read
  return true;
}

}  // namespace

bool PlaceMarker::hasDone(PlaceStep step) const {
  return std::find(done.begin(), done.end(), step) != done.end();
}

std::string placeMarkerName(std::string_view indexName) {
  return std::string(kPlaceMarkerPrefix) + std::string(indexName);
}

std::unique_ptr<File> createPlaceMarker(Platform& platform, std::string_view path,
                                        const PlaceMarker& marker) {
  if (!fitsOnALine(marker.destination)) {
    // No older marker may speak for this move either.
    [[maybe_unused]] bool removed = deleteIfExists(platform, path);
    return nullptr;
  }
  std::string text = std::string(kHead) + "\r\n";
  text += "DEST " + marker.destination + "\r\n";
  text += "SIZE " + numberText(marker.size) + "\r\n";
  text += "CRC " + hexText(marker.crc) + "\r\n";
  text += marker.dupe ? "KIND DUPE\r\n" : "KIND NEW\r\n";
  if (marker.decodedDiffers) {
    text += "DECODED " + numberText(marker.decodedSize) + " " + hexText(marker.decodedCrc) + "\r\n";
  }
  if (marker.replacesOwnName) text += "OWN\r\n";
  for (const std::string& name : marker.replaces) {
    // A request that cannot stand on a line is one no file can match.
    if (fitsOnALine(name) && !name.empty()) text += "REPLACES " + name + "\r\n";
  }
  text += std::string(kEnd) + "\r\n";
  std::unique_ptr<File> file = platform.open(path, OpenMode::kWrite);
  if (!file) return nullptr;
  // One write: a run killed meanwhile leaves the marker without its END
  // line or not at all, and the move has not happened yet either way.
  if (!file->write(text)) {
    [[maybe_unused]] bool closed = file->close();  // failed already
    file.reset();
    // A marker that is not whole would be taken for a stale one; it goes
    // now, since the move must not rely on it.
    [[maybe_unused]] bool removed = platform.removeFile(path);
  }
  return file;
}

std::unique_ptr<File> openPlaceMarker(Platform& platform, std::string_view path) {
  return platform.open(path, OpenMode::kAppend);
}

bool notePlaceStep(File& file, PlaceStep step) {
  return file.write("DONE " + std::string(stepName(step)) + "\r\n");
}

std::optional<PlaceMarker> readPlaceMarker(Platform& platform, std::string_view path) {
  std::string text;
  if (!readSmallFile(platform, path, text)) return std::nullopt;
  PlaceMarker marker;
  bool head = false;
  bool complete = false;
  bool haveDest = false;
  bool haveSize = false;
  bool haveCrc = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without its line end was cut short: it does not count.
    if (end == std::string::npos) break;
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view value;
    if (!head) {
      if (line != kHead) return std::nullopt;
      head = true;
    } else if (!complete) {
      long long number = 0;
      if (line == kEnd) {
        complete = true;
      } else if (valueOf(line, "DEST", value)) {
        marker.destination = std::string(value);
        haveDest = !value.empty();
      } else if (valueOf(line, "SIZE", value)) {
        if (!parseNumber(value, number) || number < 0 || number > 0xFFFFFFFFll) {
          return std::nullopt;
        }
        marker.size = static_cast<std::uint32_t>(number);
        haveSize = true;
      } else if (valueOf(line, "CRC", value)) {
        if (!parseHex(value, marker.crc)) return std::nullopt;
        haveCrc = true;
      } else if (line == "KIND DUPE") {
        marker.dupe = true;
      } else if (valueOf(line, "DECODED", value)) {
        std::size_t blank = value.find(' ');
        if (blank == std::string_view::npos || !parseNumber(value.substr(0, blank), number) ||
            number < 0 || number > 0xFFFFFFFFll ||
            !parseHex(value.substr(blank + 1), marker.decodedCrc)) {
          return std::nullopt;
        }
        marker.decodedSize = static_cast<std::uint32_t>(number);
        marker.decodedDiffers = true;
      } else if (line == "OWN") {
        marker.replacesOwnName = true;
      } else if (valueOf(line, "REPLACES", value)) {
        marker.replaces.emplace_back(value);
      }
    } else if (valueOf(line, "DONE", value)) {
      for (const StepName& entry : kStepNames) {
        if (entry.name == value && !marker.hasDone(entry.step)) marker.done.push_back(entry.step);
      }
    }
  }
  if (!complete || !haveDest || !haveSize || !haveCrc) return std::nullopt;
  return marker;
}

void dropOrphanPlaceMarkers(Platform& platform, LogWriter& log, std::string_view basePath) {
  std::string host = platform.hostPath(basePath);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (host.empty()) return;
  for (const std::string& name : platform.listNames(host, kPlaceMarkerPrefix)) {
    std::string_view indexName = std::string_view(name).substr(kPlaceMarkerPrefix.size());
    if (!isSafeFileName(indexName)) continue;
    std::string index(basePath);
    index += indexName;
    if (platform.exists(index)) continue;
    std::string marker(basePath);
    marker += name;
    if (platform.removeFile(marker)) {
      log.line("Marker removed, its index is gone: " + marker, logkind::kAction);
    } else {
      log.line("Can't erase: " + marker, logkind::kError);
    }
  }
}

}  // namespace zumbra
