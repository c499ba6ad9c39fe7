// FidoNet packets as they arrive in the inbound: the 58-byte header of
// type 2, 2+ or 2.2 and the packed messages after it, read with a window of
// bounded size whatever the packet holds.
//
// A packet is mail from anyone: every field is read with its limit, a text
// without its NUL or a line longer than `kMaxPacketLine` is damage, and the
// reader stops there. The messages read whole before the damage stay good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class File;

/// A FidoNet address; point 0 for a node.
struct PacketAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  bool operator==(const PacketAddress&) const = default;
};

/// "Z:N/F.P".
std::string addressText(const PacketAddress& address);

enum class PacketType {
  kType2,      ///< the plain header (FTS-0001)
  kType2Plus,  ///< 2+ with a valid capability word (FSC-0039, FSC-0048)
  kType22,     ///< 2.2 (FSC-0045)
};

inline constexpr std::size_t kPacketHeaderSize = 58;
/// The longest text line a message may have; a longer one is damage.
inline constexpr std::size_t kMaxPacketLine = 32 * 1024;

struct PacketHeader {
  PacketType type = PacketType::kType2;
  PacketAddress origin;
  PacketAddress destination;
};

/// Reads a header. False when it is no packet header (version word not 2).
bool parsePacketHeader(const unsigned char* bytes, std::size_t size, PacketHeader& header);

/// One packed message: its header fields, and where its text lies.
struct PackedMessage {
  std::uint16_t origNode = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::uint16_t attributes = 0;
  std::string dateTime;          ///< at most 19 characters
  std::string toName;            ///< at most 35
  std::string fromName;          ///< at most 35
  std::string subject;           ///< at most 71
  std::uint64_t offset = 0;      ///< of the message in the packet
  std::uint64_t textOffset = 0;  ///< of its text
  std::uint64_t textSize = 0;    ///< without the closing NUL
};

/// Reads the messages of a packet one by one. Memory: one window of
/// `kWindow` bytes and one line, whatever the packet holds.
class PacketReader {
 public:
  static constexpr std::size_t kWindow = 256 * 1024;

  /// `file` must stay open while the reader is used.
  explicit PacketReader(File& file);

  enum class Next {
    kMessage,  ///< `message` holds the next message
    kEnd,      ///< the closing 00 00 was read
    kDamaged,  ///< see `damage` and `damageOffset`
  };

  /// Reads and checks the header; false (and the damage) when the packet
  /// is too short or holds no packet header.
  bool readHeader(PacketHeader& header);
  /// The next message, its text checked up to its NUL (lines and size).
  /// `line`, when given, sees each line of the text on the way (as
  /// `forEachLine` hands them), so that one pass both checks the text and
  /// learns what it needs of it; what it saw before a damage is void.
  Next next(PackedMessage& message, const std::function<void(std::string_view)>& line = nullptr);
  /// Hands the lines of `message`'s text to `line` in order (without their
  /// CR, CR LF or LF). The handler returns false to stop. False when the
  /// text cannot be read again. Right after `next` read it, a text still in
  /// the window is neither read nor split again.
  bool forEachLine(const PackedMessage& message, const std::function<bool(std::string_view)>& line);

  /// The CRC-32 and the size of the whole packet file: of the bytes the
  /// reader read so far, summed on the way, and of the rest, read now up
  /// to the file's end. Call it once the reading is done. False when the
  /// rest cannot be read.
  [[nodiscard]] bool wholeSum(std::uint32_t& crc, std::uint64_t& size);

  /// The offset in the packet of the first byte of the line handed last
  /// (by `next` or `forEachLine`); its bytes there are the line as handed,
  /// its line end follows them.
  std::uint64_t lineOffset() const { return lineOffset_; }

  /// Why the packet is damaged, and where (an offset in the packet).
  const std::string& damage() const { return damage_; }
  std::uint64_t damageOffset() const { return damageOffset_; }

 private:
  bool fill(std::size_t want);
  // Reads into the window at `end_`, summing what is new to the CRC.
  long readMore();
  bool seekTo(std::uint64_t offset);
  bool readWord(std::uint16_t& value);
  bool readField(std::size_t limit, std::string& field, const char* what);
  Next damaged(std::uint64_t at, std::string why);
  /// Splits the text bytes [from, from + size) into lines for `handler`,
  /// carrying a line cut by the end of the run over to the next call. False
  /// when the handler asked to stop.
  bool splitLines(const char* from, std::size_t size,
                  const std::function<bool(std::string_view)>& handler);
  /// Hands the carried rest of the last line to `handler`.
  void endLines(const std::function<bool(std::string_view)>& handler);

  File& file_;
  std::vector<unsigned char> window_;
  std::size_t start_ = 0;           ///< next unread byte in the window
  std::size_t end_ = 0;             ///< end of the valid bytes in the window
  std::uint64_t windowOffset_ = 0;  ///< packet offset of window_[0]
  bool atEnd_ = false;
  bool readError_ = false;
  // From `next` reading a message's text until the next message: a refill
  // keeps the window from `keepOffset_` (the text's start) on.
  bool keeping_ = false;
  std::uint64_t keepOffset_ = 0;
  // The CRC register of the packet's bytes [0, summed_): the reader's
  // reads go forward but for a text read again, summed once.
  std::uint32_t sumRegister_ = 0xFFFFFFFFu;
  std::uint64_t summed_ = 0;
  bool sumBroken_ = false;  // a read began beyond `summed_`
  // Where the lines of the text `next` read last lie in the packet, while
  // there are at most `kMaxKeptLines`: a second pass over a text still in
  // the window takes them from here instead of looking for them again.
  struct Span {
    std::uint64_t offset;
    std::size_t size;
  };
  static constexpr std::size_t kMaxKeptLines = 16384;
  std::vector<Span> spans_;
  bool spansKept_ = false;
  std::uint64_t spansOf_ = 0;        // the text offset of the message they belong to
  std::string carried_;              // a line that runs over the end of the window
  std::uint64_t carriedOffset_ = 0;  // where it began
  std::uint64_t runOffset_ = 0;      // packet offset of the bytes being split
  std::uint64_t lineOffset_ = 0;
  bool afterCr_ = false;
  std::string damage_;
  std::uint64_t damageOffset_ = 0;
};

}  // namespace zumbra
