/*
 * Walks a packet through one sliding window, turning its bytes into a header, messages and text
 * lines. Call readHeader first, then next until it returns kEnd or kDamaged, with forEachLine
 * after a message if its text is wanted again, and wholeSum last because it gives up the window.
 * Parsing asks fill for bytes, and fill gets them from readMore, which also sums them for the CRC.
 * Positions are kept as window indexes plus windowOffset_, so offsets in the packet survive each
 * shift of the window.
 */
#include "support/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "platform/platform.h"
#include "support/crc32.h"

namespace zumbra {

namespace {

// Words are stored low byte first: 3A 01 gives 0x013A, or 314. The caller must have checked that
// both bytes are there.
std::uint16_t word(const unsigned char* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

constexpr std::uint16_t kNoNet = 0xFFFF;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The first CR or LF in [from, end), or null. Eight bytes at a time: one
// pass where two searches (one per character) would read each line twice.
const char* findLineEnd(const char* from, const char* end) {
  const char* p = from;
  for (; end - p >= 8; p += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, p, sizeof x);
    const std::uint64_t cr = x ^ (kOnes * '\r');
    const std::uint64_t lf = x ^ (kOnes * '\n');
    // XOR turns a wanted byte into zero, and the subtraction then sets that byte's high bit: 0 - 1
    // gives 0xFF, while ~0 keeps it. A borrow can mark a wrong byte only above a real match, so
    // the word test is right about whether there is a match but not about where. The byte loop
    // below finds the place, which also makes this independent of the machine's byte order.
    const std::uint64_t hit = ((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf);
    if ((hit & kHighs) != 0) break;
  }
  // Also covers the last bytes, fewer than eight, which a whole-word load would overrun.
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return nullptr;
}

}  // namespace

std::string addressText(const PacketAddress& a) {
  return numberText(a.zone) + ":" + numberText(a.net) + "/" + numberText(a.node) + "." +
         numberText(a.point);
}

bool parsePacketHeader(const unsigned char* b, std::size_t size, PacketHeader& header) {
  if (size < kPacketHeaderSize || word(b, 18) != 2) return false;
  header = PacketHeader{};
  header.origin.node = word(b, 0);
  header.destination.node = word(b, 2);
  header.origin.net = word(b, 20);
  header.destination.net = word(b, 22);
  header.origin.zone = word(b, 34);
  header.destination.zone = word(b, 36);
  if (word(b, 16) == 2) {
    // 2.2: the points where 2 keeps the date, the zones where 2 has them.
    header.type = PacketType::kType22;
    header.origin.point = word(b, 4);
    header.destination.point = word(b, 6);
    return true;
  }
  const std::uint16_t capability = word(b, 44);
  // The copy at 40 is stored with its bytes the other way round: a 2+
  // header is one whose two copies agree and that says it can do 2+.
  const auto validation = static_cast<std::uint16_t>((b[40] << 8) | b[41]);
  // Still a valid header, just plain type 2: the zones read above stay and the points stay 0. For
  // capability 1, bytes 44 and 45 are 01 00 and bytes 40 and 41 are 00 01, so both come out as 1.
  if (capability != validation || (capability & 1) == 0) return true;
  header.type = PacketType::kType2Plus;
  // A zero here means no zone was given, so the one read at 34 or 36 stands.
  if (word(b, 46) != 0) header.origin.zone = word(b, 46);
  if (word(b, 48) != 0) header.destination.zone = word(b, 48);
  header.origin.point = word(b, 50);
  header.destination.point = word(b, 52);
  // The point form: a point that gives its boss's net as the auxiliary
  // net and -1 in the net field, so that type-2 readers see a node.
  if (header.origin.point != 0 && header.origin.net == kNoNet) header.origin.net = word(b, 38);
  return true;
}

PacketReader::PacketReader(File& file) : file_(file), window_(kWindow) {}

// readMore appends at end_, so the file must stand at windowOffset_ + end_. A move inside the
// window leaves the file alone and keeps that true; any other move empties the window at the new
// offset. On a fresh reader, seekTo(0) counts as inside, so the file has to be at its start
// already.
bool PacketReader::seekTo(std::uint64_t offset) {
  if (offset >= windowOffset_ && offset <= windowOffset_ + end_) {
    start_ = static_cast<std::size_t>(offset - windowOffset_);
    return true;
  }
  if (!file_.seek(offset)) {
    readError_ = true;
    return false;
  }
  windowOffset_ = offset;
  start_ = end_ = 0;
  atEnd_ = false;
  return true;
}

// Makes at least `want` unread bytes available, or returns false when the file ends or fails
// first; what did arrive stays in the window. It may move the window's bytes, so pointers into the
// window must be taken again after a call.
bool PacketReader::fill(std::size_t want) {
  if (end_ - start_ >= want) return true;
  // The text of the message being read stays in the window while it fits,
  // so that its second pass finds it there instead of reading it again.
  std::size_t from = start_;
  if (keeping_ && keepOffset_ >= windowOffset_ && keepOffset_ - windowOffset_ < start_) {
    from = static_cast<std::size_t>(keepOffset_ - windowOffset_);
  }
  if (from == 0 && end_ == window_.size()) {
    keeping_ = false;  // the window is full of it: it is read again
    from = start_;
  }
  // All three positions shift together, so windowOffset_ + start_ still names the same packet
  // byte. With start_ 300, end_ 1000 and from 100, they become 200 and 900, and windowOffset_
  // grows by 100.
  if (from > 0) {
    std::memmove(window_.data(), window_.data() + from, end_ - from);
    windowOffset_ += from;
    end_ -= from;
    start_ -= from;
  }
  // One read may return less than asked, so keep reading until `want` is met.
  while (!atEnd_ && end_ < window_.size() && end_ - start_ < want) {
    long got = readMore();
    if (got < 0) readError_ = true;
    if (got <= 0) {
      atEnd_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(got);
  }
  return end_ - start_ >= want;
}

long PacketReader::readMore() {
  const std::uint64_t at = windowOffset_ + end_;
  const long got = file_.read(window_.data() + end_, window_.size() - end_);
  if (got <= 0) return got;
  const std::uint64_t until = at + static_cast<std::uint64_t>(got);
  // A gap before this read leaves bytes unsummed, and a CRC cannot take them in later.
  if (at > summed_) {
    sumBroken_ = true;
  } else if (until > summed_) {
    // Skips bytes summed on an earlier pass. With summed_ at 1000, a read of 500 bytes at 800
    // skips 200, sums 300 and moves summed_ to 1300.
    const auto skip = static_cast<std::size_t>(summed_ - at);
    sumRegister_ = crc32Update(sumRegister_, window_.data() + end_ + skip,
                               static_cast<std::size_t>(got) - skip);
    summed_ = until;
  }
  return got;
}

bool PacketReader::wholeSum(std::uint32_t& crc, std::uint64_t& size) {
  if (sumBroken_ || !file_.seek(summed_)) return false;
  // The window's content is given up: nothing is read after this.
  windowOffset_ = summed_;
  start_ = end_ = 0;
  atEnd_ = false;
  keeping_ = false;
  spansKept_ = false;
  for (;;) {
    // Each block overwrites the last one, so the rest of the file needs no more memory than the
    // window.
    end_ = 0;
    windowOffset_ = summed_;
    const long got = readMore();
    if (got < 0) return false;
    if (got == 0) break;
  }
  start_ = end_ = 0;
  atEnd_ = true;
  // The register starts with all bits set, and CRC-32 ends with an inversion. It is done on a
  // copy, so the register itself can still be continued.
  crc = ~sumRegister_;
  size = summed_;
  return true;
}

bool PacketReader::readWord(std::uint16_t& value) {
  if (!fill(2)) return false;
  value = word(window_.data(), start_);
  start_ += 2;
  return true;
}

PacketReader::Next PacketReader::damaged(std::uint64_t at, std::string why) {
  damageOffset_ = at;
  // A failed read also looks like missing data to the parser, so the read error takes the place of
  // the caller's reason.
  damage_ = readError_ ? "read error" : std::move(why);
  return Next::kDamaged;
}

bool PacketReader::readHeader(PacketHeader& header) {
  if (!seekTo(0) || !fill(kPacketHeaderSize)) {
    damaged(0, "too short for a packet header");
    return false;
  }
  if (!parsePacketHeader(window_.data() + start_, kPacketHeaderSize, header)) {
    damaged(0, "no packet header");
    return false;
  }
  start_ += kPacketHeaderSize;
  return true;
}

// A NUL-terminated field of at most `limit` bytes with its NUL.
bool PacketReader::readField(std::size_t limit, std::string& field, const char* what) {
  // The result is ignored on purpose: near the packet's end a short field may have fewer than
  // `limit` bytes after its start and still be whole. The search for the NUL in what is there
  // decides.
  fill(limit);
  const unsigned char* from = window_.data() + start_;
  const std::size_t have = std::min(limit, end_ - start_);
  const void* nul = std::memchr(from, 0, have);
  if (nul == nullptr) {
    damaged(windowOffset_ + start_, std::string(what) + " without its NUL");
    return false;
  }
  const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - from);
  field.assign(reinterpret_cast<const char*>(from), length);
  start_ += length + 1;
  return true;
}

bool PacketReader::splitLines(const char* from, std::size_t size,
                              const std::function<bool(std::string_view)>& handler) {
  std::size_t at = 0;
  while (at < size) {
    // The CR may have been the last byte of the previous run, so the flag outlives the call and an
    // LF opening this run is not taken for an empty line.
    if (afterCr_) {
      afterCr_ = false;
      if (from[at] == '\n') {
        ++at;
        continue;
      }
    }
    const char* stop = findLineEnd(from + at, from + size);
    if (stop == nullptr) {
      // Only the first piece sets the offset; later pieces of the same line just extend it.
      if (carried_.empty()) carriedOffset_ = runOffset_ + at;
      carried_.append(from + at, size - at);
      return true;
    }
    const auto length = static_cast<std::size_t>(stop - (from + at));
    bool more = true;
    if (carried_.empty()) {
      // Set before the handler runs, since the handler may use the offset of its line. The view
      // points straight into the run, so it holds only during the call.
      lineOffset_ = runOffset_ + at;
      more = handler(std::string_view(from + at, length));
    } else {
      carried_.append(from + at, length);
      lineOffset_ = carriedOffset_;
      more = handler(carried_);
      carried_.clear();
    }
    afterCr_ = *stop == '\r';
    at += length + 1;
    if (!more) return false;
  }
  return true;
}

// A text that ends with a line end has nothing carried, so no extra empty line is handed out.
void PacketReader::endLines(const std::function<bool(std::string_view)>& handler) {
  if (!carried_.empty()) {
    lineOffset_ = carriedOffset_;
    [[maybe_unused]] bool more = handler(carried_);  // the last line: nothing follows
  }
  carried_.clear();
  afterCr_ = false;
}

PacketReader::Next PacketReader::next(PackedMessage& message,
                                      const std::function<void(std::string_view)>& line) {
  // Releases the previous message's text, so that the next refill may drop it from the window.
  keeping_ = false;
  spansKept_ = false;
  message = PackedMessage{};
  message.offset = windowOffset_ + start_;
  std::uint16_t type = 0;
  if (!readWord(type)) return damaged(message.offset, "packet ends without its end mark");
  if (type == 0) return Next::kEnd;
  if (type != 2) return damaged(message.offset, "unknown message type " + numberText(type));
  std::uint16_t cost = 0;
  if (!readWord(message.origNode) || !readWord(message.destNode) || !readWord(message.origNet) ||
      !readWord(message.destNet) || !readWord(message.attributes) || !readWord(cost)) {
    return damaged(message.offset, "message header cut short");
  }
  if (!readField(20, message.dateTime, "date") || !readField(36, message.toName, "addressee") ||
      !readField(36, message.fromName, "sender") || !readField(72, message.subject, "subject")) {
    return Next::kDamaged;
  }
  message.textOffset = windowOffset_ + start_;
  keepOffset_ = message.textOffset;
  keeping_ = true;
  // Each line is measured on the way: the longest one allowed is a little
  // more than the window's quarter, so a line never needs the window whole.
  std::uint64_t lineStart = message.textOffset;
  bool tooLong = false;
  spans_.clear();
  spansKept_ = true;
  spansOf_ = message.textOffset;
  const std::function<bool(std::string_view)> measure = [&](std::string_view text) {
    if (text.size() > kMaxPacketLine) {
      tooLong = true;
      return false;
    }
    if (spansKept_) {
      // One line too many discards the whole list, as a partial one would make forEachLine skip
      // lines; it then splits the text again.
      if (spans_.size() < kMaxKeptLines) {
        spans_.push_back({lineOffset_, text.size()});
      } else {
        spansKept_ = false;
        spans_.clear();
      }
    }
    if (line) line(text);
    return true;
  };
  carried_.clear();
  afterCr_ = false;
  for (;;) {
    if (!fill(1)) return damaged(windowOffset_ + start_, "message text without its NUL");
    const char* from = reinterpret_cast<const char*>(window_.data()) + start_;
    const std::size_t have = end_ - start_;
    // Text after the NUL belongs to the next message, so only the bytes before it are split.
    const void* nul = std::memchr(from, 0, have);
    const std::size_t take =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - from) : have;
    runOffset_ = windowOffset_ + start_;
    // The second test catches a line that has no end yet. Without it, a text with no line ends
    // would grow carried_ with each window until its NUL came.
    if (!splitLines(from, take, measure) || carried_.size() > kMaxPacketLine) {
      tooLong = true;
    }
    if (tooLong) {
      lineStart = windowOffset_ + start_;
      carried_.clear();
      return damaged(lineStart, "a line longer than " + numberText(kMaxPacketLine) + " bytes");
    }
    start_ += take;
    if (nul) {
      // Cannot fail on length: carried_ was checked against the limit just above.
      endLines(measure);
      ++start_;
      break;
    }
  }
  // start_ is already past the NUL, hence the 1. A text at 200 whose NUL is at 250 leaves the
  // position at 251, giving 50.
  message.textSize = windowOffset_ + start_ - 1 - message.textOffset;
  return Next::kMessage;
}

bool PacketReader::forEachLine(const PackedMessage& message,
                               const std::function<bool(std::string_view)>& handler) {
  // The byte after the text's NUL. Both paths end by seeking there, even when the handler stops
  // early, so that next goes on with the message that follows this one.
  const std::uint64_t resume = message.textOffset + message.textSize + 1;
  // The spans are packet offsets and need the whole text in the window. If the text outgrew it,
  // fill has moved windowOffset_ past the text's start and the slower path is taken.
  if (spansKept_ && spansOf_ == message.textOffset && message.textOffset >= windowOffset_ &&
      resume <= windowOffset_ + end_) {
    const char* window = reinterpret_cast<const char*>(window_.data());
    for (const Span& span : spans_) {
      lineOffset_ = span.offset;
      if (!handler(std::string_view(window + (span.offset - windowOffset_), span.size))) break;
    }
    return seekTo(resume);
  }
  if (!seekTo(message.textOffset)) return false;
  std::uint64_t left = message.textSize;
  carried_.clear();
  afterCr_ = false;
  while (left > 0) {
    if (!fill(1)) return false;
    const char* from = reinterpret_cast<const char*>(window_.data()) + start_;
    // Capped by what is left of the text, since the window may also hold the NUL and later
    // messages.
    const std::size_t have = static_cast<std::size_t>(
        std::min<std::uint64_t>(left, static_cast<std::uint64_t>(end_ - start_)));
    runOffset_ = windowOffset_ + start_;
    const bool more = splitLines(from, have, handler);
    start_ += have;
    left -= have;
    if (!more) {
      carried_.clear();
      return seekTo(resume);
    }
  }
  endLines(handler);
  return seekTo(resume);
}

}  // namespace zumbra
