/*
 * Reads each distinct section file of a record to its end and stops at the first one that fails,
 * so one result describes one file. checkDecoderInput passes every line to beginLineName, and a
 * name found there must then satisfy isPlainFileName. A rejected name goes through printableName
 * before it enters the result.
 */
#include "decode/decoder_input.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text.h"
#include "decode/index_file.h"
#include "platform/platform.h"
#include "support/line_reader.h"

namespace zumbra {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool isControl(unsigned char c) {
  return c < 32 || c == 127;
}

// Takes a run of at least one blank from the front of `text`.
bool takeBlanks(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && isBlank(text[n])) ++n;
  text.remove_prefix(n);
  return n > 0;
}

bool isMissing(int dosError) {
  return dosError == dos::kFileNotFound || dosError == dos::kPathNotFound;
}

}  // namespace

bool beginLineName(std::string_view line, std::string& name) {
  // The cast matters where char is signed: bytes from 128 up would otherwise be negative and be
  // skipped as control characters.
  std::size_t start = 0;
  while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) ++start;
  line.remove_prefix(start);
  constexpr std::string_view kBegin = "begin";
  if (line.size() < kBegin.size() || !equalsNoCase(line.substr(0, kBegin.size()), kBegin)) {
    return false;
  }
  line.remove_prefix(kBegin.size());
  constexpr std::string_view kBase64 = "-base64";
  if (line.size() >= kBase64.size() && equalsNoCase(line.substr(0, kBase64.size()), kBase64)) {
    line.remove_prefix(kBase64.size());
  }
  if (!takeBlanks(line)) return false;
  // The mode must be octal digits up to the next blank: "begin 644 a.txt" gives three digits and
  // the name "a.txt", while "begin 689 x" stops after the 6, finds no blank and is no begin line.
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '7') ++digits;
  if (digits == 0) return false;
  line.remove_prefix(digits);
  if (!takeBlanks(line)) return false;
  // Only the end is trimmed, so blanks inside a name stay part of it. A rest of just "\r" trims to
  // nothing and counts as no name.
  std::size_t end = line.size();
  while (end > 0 && (isBlank(line[end - 1]) || line[end - 1] == '\r' || line[end - 1] == '\n')) {
    --end;
  }
  if (end == 0) return false;
  name.assign(line.substr(0, end));
  return true;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == ".") return false;
  if (name.front() == '~') return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  // Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
  if (name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || isControl(static_cast<unsigned char>(c));
  });
}

std::string printableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (!isControl(byte)) {
      out += c;
      continue;
    }
    out += '^';
    // Adding 64 turns byte 27 into "[", shown as "^[". Byte 127 would overflow that scheme and is
    // shown as "^?".
    out += byte == 127 ? '?' : static_cast<char>(byte + 64);
  }
  return out;
}

DecoderInput checkDecoderInput(Platform& platform, const IndexRecord& record,
                               std::string_view basePath) {
  DecoderInput input;
  std::vector<std::string> seen;
  for (const SectionEntry& section : record.sections) {
    std::string path = std::string(basePath) + section.sectionFile;
    // Sections may share a file; it is read and added to sectionBytes just once.
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    // Set before the checks, so that every early return below already names the file at fault.
    input.path = path;
    FileInfo info;
    if (!platform.stat(path, info) || info.isDirectory) {
      // The directory test comes first because stat succeeded in that case and left no error of
      // its own to look at.
      bool missing = info.isDirectory || isMissing(platform.lastError());
      input.verdict = missing ? InputVerdict::kMissing : InputVerdict::kUnreadable;
      if (!missing) input.detail = platform.lastErrorText();
      return input;
    }
    std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
    if (!file) {
      input.verdict = platform.lastHostError() == kHostNotRegular ? InputVerdict::kNotRegular
                                                                  : InputVerdict::kUnreadable;
      input.detail = platform.lastErrorText();
      return input;
    }
    LineReaderOptions options;
    options.stopAtCtrlZ = false;  // the decoders read past a Ctrl-Z
    LineReader reader(*file, options);
    std::string_view line;
    std::string name;
    // The loop does not stop at an acceptable begin line: a later one in the same file may carry a
    // bad name, and a read error may still lie ahead.
    while (reader.next(line)) {
      if (beginLineName(line, name) && !isPlainFileName(name)) {
        input.verdict = InputVerdict::kUnsafeName;
        input.detail = printableName(name);
        return input;
      }
    }
    if (reader.failed()) {
      input.verdict = InputVerdict::kUnreadable;
      input.detail = platform.lastErrorText();
      return input;
    }
    std::int64_t size = file->size();
    if (size > 0) input.sectionBytes += static_cast<std::uint64_t>(size);
    // Closing a file that was only read loses nothing.
    [[maybe_unused]] bool closed = file->close();
  }
  // No file is at fault once all have passed, so the path of the last one must not remain.
  input.path.clear();
  return input;
}

}  // namespace zumbra
