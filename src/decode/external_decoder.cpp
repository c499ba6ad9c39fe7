/*
 * Hands the decoding of a file to an external program in steps that the caller joins together.
 * Paths become host paths in a `DecoderMacros`, a parameter template is expanded with those values
 * into one tail string, and the program is run with that tail. The tail may be used only if its
 * expansion returned true, since a refused value leaves it half built. The outcome of a run stays
 * in the caller's `DecoderStatus`, which each run overwrites.
 */
#include "decode/external_decoder.h"

#include <memory>
#include <vector>

#include "base/text.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"

namespace zumbra {

namespace {

// A macro value as it goes into the tail; false when the host layer's
// argument splitting could not carry it unchanged, or when the decoder
// could take it for an option (a file name from the index beginning "-").
bool quoteValue(std::string_view value, std::string& out) {
  // Double quotes would not help here, as they only group words and the dash would still come
  // first. An empty value passes and adds nothing.
  if (!value.empty() && value.front() == '-') return false;
  bool blank = false;
  // The bytes are read as unsigned because a signed char from 128 up would be negative, hence
  // below 32, and accented names would be refused. A tab is refused as a control character, which
  // leaves the space as the one blank that needs quotes.
  for (unsigned char c : value) {
    if (c == '"' || c < 32) return false;
    if (c == ' ') blank = true;
  }
  if (blank) {
    out += '"';
    out.append(value);
    out += '"';
  } else {
    out.append(value);
  }
  return true;
}

}  // namespace

DecoderMacros decoderMacros(Platform& platform, std::string_view firstPath,
                            std::string_view workPath, std::string_view destDir,
                            std::string_view fileName, std::string_view prefixPath,
                            std::string_view mergedPath) {
  DecoderMacros macros;
  macros.section = platform.hostPath(firstPath);
  macros.output = platform.hostPath(workPath);
  macros.destination = platform.hostPath(destDir);
  macros.fileName = std::string(fileName);
  macros.prefix = platform.hostPath(prefixPath);
  macros.merged = platform.hostPath(mergedPath);
  return macros;
}

bool checkSectionFiles(Platform& platform, LogWriter& log, const IndexRecord& record,
                       std::string_view basePath) {
  for (const SectionEntry& section : record.sections) {
    // The two parts are joined as they are, so `basePath` must bring its own trailing separator.
    std::string path = std::string(basePath) + section.sectionFile;
    FileInfo info;
    if (!platform.stat(path, info) || info.isDirectory) {
      log.line("Section not exist: " + path, logkind::kError);
      return false;
    }
  }
  return true;
}

bool expandDecoderParams(std::string_view parameters, const DecoderMacros& macros,
                         std::string& tail) {
  tail.clear();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    char c = parameters[i];
    if (c != '%') {
      tail += c;
      continue;
    }
    if (i + 1 >= parameters.size()) break;  // a final lone "%" is dropped
    // The letter is consumed together with its "%", so "%%S" gives the literal text "%S" and not
    // the section path.
    char letter = static_cast<char>(upperChar(static_cast<unsigned char>(parameters[++i])));
    const std::string* value = nullptr;
    switch (letter) {
      case 'S':
        value = &macros.section;
        break;
      case 'F':
        value = &macros.output;
        break;
      case 'D':
        value = &macros.destination;
        break;
      case 'R':
        value = &macros.fileName;
        break;
      case 'A':
        value = &macros.prefix;
        break;
      case 'M':
        value = &macros.merged;
        break;
      case '%':
        tail += '%';
        break;
      default:
        break;  // unknown macros vanish with their letter
    }
    if (value && !quoteValue(*value, tail)) return false;
  }
  // The length is checked once at the end, with added quotes counted: 255 characters pass, 256 do
  // not.
  return tail.size() <= kMaxCommandTail;
}

bool runExternalDecoder(Platform& platform, Console& console, LogWriter& log,
                        std::string_view program, std::string_view tail, DecoderStatus& status,
                        std::string_view workingDirectory) {
  std::string name = justFileName(program);
  console.writePlain("Running external decoder '" + name + "'...\r\n");
  console.setColor(color::kLightGrey);
  console.writeDirect("\r\n");
  ProgramOptions options;
  options.workingDirectory = std::string(workingDirectory);
  ProgramResult result = platform.runProgram(program, tail, options);
  console.setColor(color::kCyan);
  status.lastErrorLevel = static_cast<std::uint16_t>(result.started ? result.exitCode : 0);
  // A failed start that reports no error number is recorded as 2, because 0 would make it look
  // like a success below.
  status.lastStartError = result.started ? 0 : (result.startError ? result.startError : 2);
  if (status.lastErrorLevel != 0) {
    log.line("External '" + name + "', ErrorLevel: " + numberText(status.lastErrorLevel),
             logkind::kError);
  }
  if (status.lastStartError != 0) {
    log.line("Exec error #" + numberText(status.lastStartError), logkind::kError);
  }
  return status.lastStartError == 0 && status.lastErrorLevel == 0;
}

}  // namespace zumbra
