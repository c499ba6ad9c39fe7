// DOS file attributes of host files.
//
// Read-only is the owner's write bit and the directory bit comes from the
// file type. Hidden, system and archive are kept in an extended attribute
// ("user.DOSATTRIB") as "0x" and hex digits, the text form that Samba reads
// too. A file without that attribute counts as archive (a directory as
// nothing), so most files never carry one. Where the file system has no
// extended attributes, hidden, system and archive are silently dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace zumbra {

/// The attribute bits kept in the extended attribute.
inline constexpr std::uint8_t kStoredAttributes = 0x02 | 0x04 | 0x20;

/// Reads "0x" and hex digits (what follows them, such as a NUL or a binary
/// tail, is ignored); nothing when the text does not start so.
std::optional<std::uint8_t> parseAttributeText(std::string_view text);
/// "0x" and the lower-case hex digits of `attributes` ("0x22").
std::string formatAttributeText(std::uint8_t attributes);

/// Reads and writes DOS attributes through one extended attribute name.
class AttributeStore {
 public:
  explicit AttributeStore(std::string attributeName = "user.DOSATTRIB")
      : name_(std::move(attributeName)) {}

  /// The attributes of the host file `hostPath`, whose stat is `st`.
  std::uint8_t read(const std::string& hostPath, const struct stat& st) const;
  /// Sets the attributes of `hostPath` (volume and directory bits are
  /// ignored). Returns 0 or the errno value of the failure.
  int write(const std::string& hostPath, std::uint8_t attributes) const;

 private:
  std::string name_;
};

}  // namespace zumbra
