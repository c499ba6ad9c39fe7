// What an external decoder is given, looked at before it runs. Every
// section file of the encoded file is opened and read through as a regular
// file, so that a section the system cannot read is known as such and not
// taken for bad data by the decoder's exit code; and every begin line must
// name a plain file, since a decoder that takes the name from the begin
// line writes wherever that name points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zumbra {

class Platform;
struct IndexRecord;

/// The file name of a begin line: after blanks and control characters at
/// its start, "begin" (any letter case, also "begin-base64"), blanks, an
/// octal mode, blanks and the name up to the end of the line, without the
/// blanks, tabs and line-end characters behind it. False when `line` is no
/// begin line or names no file.
bool beginLineName(std::string_view line, std::string& name);

/// True when a decoder that writes `name` in its working directory writes
/// there and nowhere else: not empty and not ".", no "/", "\" or "..", no
/// drive ("X:"), no leading "~" (a home directory to some decoders), no
/// control character.
bool isPlainFileName(std::string_view name);

/// `name` for a message: control characters in caret form ("^[").
std::string printableName(std::string_view name);

/// What the look at the section files found.
enum class InputVerdict {
  kReady,       ///< all there, readable, every begin line names a plain file
  kMissing,     ///< a section file does not exist (or is a directory)
  kNotRegular,  ///< a section file is a device, a FIFO or the like
  kUnreadable,  ///< a section file cannot be opened or read
  kUnsafeName,  ///< a begin line names no plain file
};

struct DecoderInput {
  InputVerdict verdict = InputVerdict::kReady;
  std::string path;    ///< the section file the verdict is about
  std::string detail;  ///< the system's error text, or the unsafe name
  /// Bytes of the section files, each counted once (when ready).
  std::uint64_t sectionBytes = 0;
};

/// Looks at the section files of every section `record` lists, in
/// `basePath`, and stops at the first that is not ready.
DecoderInput checkDecoderInput(Platform& platform, const IndexRecord& record,
                               std::string_view basePath);

}  // namespace zumbra
