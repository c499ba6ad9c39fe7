/*
 * Merges three sources into one DOS attribute byte: the file type, the owner's write bit and a
 * text value in an extended attribute. AttributeStore::read starts from a default that a parsable
 * value replaces; write goes the other way and removes the value when the default already says the
 * same. write also calls read to learn whether the extended attribute needs touching, so both must
 * agree on defaultStored and kStoredAttributes.
 */
#include "platform/file_attributes.h"

#include <cerrno>

#include <sys/xattr.h>

#include "platform/platform.h"

namespace zumbra {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file system keeps no extended attributes (or none of this name space).
bool unsupported(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP;
}

std::uint8_t defaultStored(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? 0 : attr::kArchive;
}

}  // namespace

std::optional<std::uint8_t> parseAttributeText(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return {};
  unsigned value = 0;
  std::size_t i = 2;
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) {
    // The mask keeps a long run of digits from overflowing. Only the low byte is returned, so
    // "0x123" gives 0x23.
    value = (value << 4 | static_cast<unsigned>(hexDigit(text[i]))) & 0xFFFFFF;
  }
  if (i == 2) return {};
  return static_cast<std::uint8_t>(value & 0xFF);
}

std::string formatAttributeText(std::uint8_t attributes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  if (attributes >= 16) out += digits[attributes >> 4];
  out += digits[attributes & 15];
  return out;
}

std::uint8_t AttributeStore::read(const std::string& hostPath, const struct stat& st) const {
  std::uint8_t result = defaultStored(st);
  char buffer[64];
  ssize_t length = ::getxattr(hostPath.c_str(), name_.c_str(), buffer, sizeof buffer);
  if (length > 0) {
    if (auto stored =
            parseAttributeText(std::string_view(buffer, static_cast<std::size_t>(length)))) {
      // Bits outside the mask are dropped: a stored "0x21" gives 0x20. Read-only and directory
      // come from `st` alone, below.
      result = *stored & kStoredAttributes;
    }
  } else if (length < 0 && errno == ERANGE) {
    // A longer value (a binary tail after the text): only its start matters.
    ssize_t needed = ::getxattr(hostPath.c_str(), name_.c_str(), nullptr, 0);
    // Should the value grow between the two calls, the second one fails and the default stands.
    if (needed > 0) {
      std::string big(static_cast<std::size_t>(needed), '\0');
      length = ::getxattr(hostPath.c_str(), name_.c_str(), big.data(), big.size());
      if (length > 0 && static_cast<std::size_t>(length) <= big.size()) {
        if (auto stored = parseAttributeText(
                std::string_view(big.data(), static_cast<std::size_t>(length)))) {
          result = *stored & kStoredAttributes;
        }
      }
    }
  }
  if (S_ISDIR(st.st_mode)) result |= attr::kDirectory;
  if (!(st.st_mode & S_IWUSR)) result |= attr::kReadOnly;
  return result;
}

int AttributeStore::write(const std::string& hostPath, std::uint8_t attributes) const {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  // Read-only clears all three write bits, but lifting it gives back the owner's alone: 0664
  // becomes 0444 and then 0644.
  mode_t wanted = (attributes & attr::kReadOnly) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH))
                                                 : (mode | S_IWUSR);

  std::uint8_t stored = attributes & kStoredAttributes;
  if ((read(hostPath, st) & kStoredAttributes) == stored) {
    if (wanted != mode && ::chmod(hostPath.c_str(), wanted) != 0) return errno;
    return 0;
  }
  // Changing the extended attribute needs write permission on the file, so
  // a read-only file is made writable for the moment.
  bool writableForNow = false;
  if (!(mode & S_IWUSR)) {
    if (::chmod(hostPath.c_str(), mode | S_IWUSR) != 0) return errno;
    writableForNow = true;
  }
  int error = 0;
  // Removing the value is enough here, since read falls back to the same default. ENODATA means it
  // is already gone, which is the state wanted.
  if (stored == defaultStored(st)) {
    if (::removexattr(hostPath.c_str(), name_.c_str()) != 0 && errno != ENODATA &&
        !unsupported(errno)) {
      error = errno;
    }
  } else {
    std::string text = formatAttributeText(stored);
    if (::setxattr(hostPath.c_str(), name_.c_str(), text.data(), text.size(), 0) != 0 &&
        !unsupported(errno)) {
      error = errno;
    }
  }
  if (error) {
    if (writableForNow) ::chmod(hostPath.c_str(), mode);
    return error;
  }
  // `mode` is the state before the temporary chmod. For a file that stays read-only at 0444,
  // `wanted` equals `mode` while the disk holds 0644, so writableForNow must force this call.
  if (wanted != mode || writableForNow) {
    if (::chmod(hostPath.c_str(), wanted) != 0) error = errno;
  }
  return error;
}

}  // namespace zumbra
