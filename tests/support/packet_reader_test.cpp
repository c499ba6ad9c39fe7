/*
 * Feeds packets built in memory to the packet reader and checks what comes out: header fields,
 * messages, text lines, damage reports, byte offsets and the checksum. The order of calls is the
 * same throughout: the header is read first, next() then steps to a message, and forEachLine()
 * goes over the text of the message just returned. Passing a callback to next() shows the lines
 * already on that first pass, so some tests compare the two passes. A counting wrapper around the
 * memory file shows how much was really read, which the lines alone cannot tell.
 */
#include "support/packet_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/packet_builder.h"
#include "support/crc32.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

using testing::TestAddress;
using testing::TestMessage;
using testing::TestPacketType;

// What one run over a packet gave. Entry i of lines belongs to entry i of messages. When headerOk
// is false, last and damageOffset still hold their defaults, so kEnd there does not mean that an
// end mark was found.
struct ReadPacket {
  bool headerOk = false;
  PacketHeader header;
  std::vector<PackedMessage> messages;
  std::vector<std::vector<std::string>> lines;
  PacketReader::Next last = PacketReader::Next::kEnd;
  std::string damage;
  std::uint64_t damageOffset = 0;
};

// Runs the reader to its end or to the first damage. A refused header returns early with the
// damage text alone, because no message may be asked for after it.
ReadPacket readAll(const std::string& bytes) {
  MemoryFile file(bytes);
  PacketReader reader(file);
  ReadPacket out;
  out.headerOk = reader.readHeader(out.header);
  if (!out.headerOk) {
    out.damage = reader.damage();
    return out;
  }
  PackedMessage message;
  // The result is stored inside the condition so that the value that stopped the loop, kEnd or
  // kDamaged, is still there for the caller.
  while ((out.last = reader.next(message)) == PacketReader::Next::kMessage) {
    std::vector<std::string> lines;
    EXPECT_TRUE(reader.forEachLine(message, [&](std::string_view l) {
      // The view is copied into a string of its own, so the collected lines do not depend on the
      // reader's memory once the callback has returned.
      lines.emplace_back(l);
      return true;
    }));
    out.messages.push_back(message);
    out.lines.push_back(lines);
  }
  out.damage = reader.damage();
  out.damageOffset = reader.damageOffset();
  return out;
}

TEST(PacketHeaderTest, OriginAndDestinationOfEachHeaderType) {
  struct Case {
    const char* what;
    std::string header;
    PacketType type;
    const char* origin;
    const char* destination;
  };
  // The members are zone, net, node and point, in the order of the text form: this one prints as
  // 2:5020/1072.27.
  const TestAddress point{2, 5020, 1072, 27};
  const TestAddress node{1, 100, 7, 0};
  // The two numbers after the addresses are the capability word and its copy. With 1 and 0 they
  // disagree; with 2 and 2 they agree, but the lowest bit is clear. Both fall back to type 2, and
  // the origin loses its point: 1072.27 becomes 1072.0.
  const Case cases[] = {
      {"type 2", testing::packetHeader(TestPacketType::kType2, {2, 5020, 1, 0}, node, 0, 0),
       PacketType::kType2, "2:5020/1.0", "1:100/7.0"},
      {"2+ valid", testing::packetHeader(TestPacketType::kType2Plus, point, node),
       PacketType::kType2Plus, "2:5020/1072.27", "1:100/7.0"},
      {"2+ point form", testing::packetHeader(TestPacketType::kType2Plus, point, node, 1, 1, true),
       PacketType::kType2Plus, "2:5020/1072.27", "1:100/7.0"},
      // A capability word whose copy disagrees is no 2+: the point is not read.
      {"2+ invalid capability",
       testing::packetHeader(TestPacketType::kType2Plus, point, node, 1, 0), PacketType::kType2,
       "2:5020/1072.0", "1:100/7.0"},
      {"2+ without the 2+ bit",
       testing::packetHeader(TestPacketType::kType2Plus, point, node, 2, 2), PacketType::kType2,
       "2:5020/1072.0", "1:100/7.0"},
      {"2.2", testing::packetHeader(TestPacketType::kType22, point, {1, 100, 7, 3}),
       PacketType::kType22, "2:5020/1072.27", "1:100/7.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.header.size(), kPacketHeaderSize);
    // Declared inside the loop so that a field the parser leaves alone cannot keep a value from
    // the case before.
    PacketHeader h;
    ASSERT_TRUE(parsePacketHeader(reinterpret_cast<const unsigned char*>(c.header.data()),
                                  c.header.size(), h));
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(addressText(h.origin), c.origin);
    EXPECT_EQ(addressText(h.destination), c.destination);
  }
}

// Names, dates and numbers expected here but not set come from the defaults of TestMessage, so a
// change to those defaults must be followed here.
TEST(PacketReaderTest, MessagesFieldsAndLines) {
  TestMessage first;
  // One text with CR LF, a lone CR, a lone LF and no end on the last line. It gives four lines,
  // and the area adds the AREA line in front, five in all.
  first.text = "one\r\ntwo\rthree\nfour";
  TestMessage second;
  second.fromName = "Mark";
  second.subject = "in-yan.zip";
  second.area = "";
  second.text = "";
  ReadPacket p = readAll(testing::packet({first, second}));
  ASSERT_TRUE(p.headerOk);
  EXPECT_EQ(p.last, PacketReader::Next::kEnd);
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].fromName, "Vladimir Sergeev");
  EXPECT_EQ(p.messages[0].dateTime, "24 Dec 97  18:49:00");
  EXPECT_EQ(p.messages[0].origNet, 5020);
  EXPECT_EQ(p.messages[0].destNode, 2);
  EXPECT_EQ(p.lines[0],
            (std::vector<std::string>{"AREA:SU.PASCAL", "one", "two", "three", "four"}));
  EXPECT_EQ(p.messages[1].fromName, "Mark");
  EXPECT_EQ(p.messages[1].subject, "in-yan.zip");
  EXPECT_TRUE(p.lines[1].empty());
}

TEST(PacketReaderTest, LongLinesAcrossTheWindowComeWhole) {
  TestMessage m;
  // Exactly the longest line allowed; one byte more is reported as damage in the damage test
  // below.
  std::string longLine(kMaxPacketLine, 'M');
  std::string text;
  for (int i = 0; i < 20; ++i) text += longLine + "\r";
  m.text = text;
  ReadPacket p = readAll(testing::packet({m}));
  ASSERT_EQ(p.messages.size(), 1u);
  // The AREA line comes first, then the 20 long ones, which is why the comparison starts at index
  // 1.
  ASSERT_EQ(p.lines[0].size(), 21u);
  for (std::size_t i = 1; i < 21; ++i) EXPECT_EQ(p.lines[0][i], longLine);
}

// Counts the bytes read through it.
class CountingFile : public File {
 public:
  explicit CountingFile(const std::string& bytes) : file_(bytes) {}
  using File::write;
  long read(void* buffer, std::size_t size) override {
    long got = file_.read(buffer, size);
    // Counts what was delivered, not what was asked for. A negative result must stay out, since
    // the cast would turn it into a huge number.
    if (got > 0) bytesRead += static_cast<std::size_t>(got);
    return got;
  }
  bool write(const void* data, std::size_t size) override { return file_.write(data, size); }
  bool seek(std::uint64_t offset) override { return file_.seek(offset); }
  std::int64_t size() override { return file_.size(); }
  bool truncate(std::uint64_t length) override { return file_.truncate(length); }
  bool sync() override { return file_.sync(); }
  bool close() override { return file_.close(); }
  // Bytes read again after a seek count again, so a total above the file size means that something
  // was read twice.
  std::size_t bytesRead = 0;

 private:
  MemoryFile file_;
};

// Messages that fit the window are read from the file once for both
// passes, also those that cross the window's end; one larger than the
// window is read again, and each pass sees the same lines.
TEST(PacketReaderTest, AMessageThatFitsTheWindowIsReadOnce) {
  // The first round has texts of ordinary size throughout; the second makes message 20 larger than
  // the window.
  for (std::size_t big : {std::size_t{0}, PacketReader::kWindow + 1000}) {
    SCOPED_TRACE(big);
    std::vector<TestMessage> messages;
    for (int i = 0; i < 40; ++i) {
      TestMessage m;
      m.text.clear();
      // Sizes grow from 27000 by 311 per message, up to 39129 for the last, so that messages start
      // and end at shifting places in the window. Whole lines of 62 bytes are added until the size
      // is reached, so the first text is 436 lines, or 27032 bytes.
      const std::size_t size = i == 20 && big ? big : 27000 + static_cast<std::size_t>(i) * 311;
      for (int line = 0; m.text.size() < size; ++line) {
        // The letter moves on with each line and each message, so a line lost, repeated or taken
        // from a neighbour shows in the comparison.
        m.text += std::string(61, static_cast<char>('A' + (i + line) % 26)) + "\r";
      }
      messages.push_back(m);
    }
    const std::string bytes = testing::packet(messages);
    CountingFile file(bytes);
    PacketReader reader(file);
    PacketHeader header;
    ASSERT_TRUE(reader.readHeader(header));
    PackedMessage m;
    std::size_t count = 0;
    std::vector<std::string> first;
    const std::function<void(std::string_view)> learn = [&](std::string_view l) {
      first.emplace_back(l);
    };
    // By the time next() returns, learn has filled first with the lines of this message;
    // forEachLine() then makes the second pass.
    while (reader.next(m, learn) == PacketReader::Next::kMessage) {
      std::vector<std::string> second;
      ASSERT_TRUE(reader.forEachLine(m, [&](std::string_view l) {
        second.emplace_back(l);
        return true;
      }));
      EXPECT_EQ(second, first);
      // learn only appends, so the list must be emptied before the next message.
      first.clear();
      ++count;
    }
    // The loop also ends on damage; the count proves that it got through all 40 messages.
    EXPECT_EQ(count, messages.size());
    if (big) {
      EXPECT_GT(file.bytesRead, bytes.size());
      // The upper bound allows for rereading the one large message, but not for reading the whole
      // packet twice.
      EXPECT_LT(file.bytesRead, bytes.size() + 3 * PacketReader::kWindow);
    } else {
      EXPECT_EQ(file.bytesRead, bytes.size());
    }
  }
}

// The CRC of the whole packet comes from the reading itself: each byte
// summed once, whether a text was read twice, the reading stopped at a
// damage or bytes follow the end mark; only what the reading left is read
// for it.
TEST(PacketReaderTest, TheWholePacketIsSummedOnTheWay) {
  std::vector<TestMessage> messages;
  for (int i = 0; i < 24; ++i) {
    TestMessage m;
    m.text = std::string(static_cast<std::size_t>(20000 + i * 977), static_cast<char>('a' + i));
    if (i == 7) m.text = std::string(PacketReader::kWindow + 5000, 'W');
    messages.push_back(m);
  }
  const std::string good = testing::packet(messages);
  std::string damaged = good;
  damaged[good.size() / 2] = '\0';  // a text cut short: the next header is nonsense
  damaged[good.size() / 2 + 1] = '\x07';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a whole packet", good},
      {"bytes after the end mark", good + std::string(3 * PacketReader::kWindow, 'z')},
      {"a damaged packet", damaged},
      {"no packet at all", std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingFile file(c.bytes);
    PacketReader reader(file);
    PacketHeader header;
    // A refused header skips the messages, yet the sum is still asked for and must cover all the
    // bytes.
    if (reader.readHeader(header)) {
      PackedMessage m;
      // Ends at the end mark and at damage alike. Which one it was does not matter here, as the
      // sum has to be the same.
      while (reader.next(m) == PacketReader::Next::kMessage) {
        ASSERT_TRUE(reader.forEachLine(m, [](std::string_view) { return true; }));
      }
    }
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // Must come after the reading, because it takes the sum gathered so far and reads the
    // remainder itself.
    ASSERT_TRUE(reader.wholeSum(crc, size));
    EXPECT_EQ(crc, crc32Of(c.bytes));
    EXPECT_EQ(size, c.bytes.size());
    // Only the message larger than the window was read twice.
    EXPECT_LE(file.bytesRead, c.bytes.size() + 2 * PacketReader::kWindow);
  }
}

TEST(PacketReaderTest, DamageKeepsTheMessagesBeforeIt) {
  TestMessage good;
  const std::string header = testing::packetHeader(TestPacketType::kType2Plus, {}, {});
  const std::string goodBytes = testing::packedMessage(good);
  std::string noNul = testing::packedMessage(good);
  // A packed message ends with the NUL of its text, so dropping the last byte leaves the text
  // open.
  noNul.pop_back();
  std::string longLine = testing::packedMessage(good);
  // Inserted before the closing NUL, so the text is still properly ended and the length of the
  // line is the one thing wrong.
  longLine.insert(longLine.size() - 1, std::string(kMaxPacketLine + 1, 'x'));
  std::string longSubject = testing::packedMessage(good);
  // Relies on the default subject containing "test", and on no earlier bytes of the message doing
  // so; if it were not found, replace() would throw.
  longSubject.replace(longSubject.find("test"), 4, std::string(100, 's'));
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t messages;
    const char* damage;
  };
  // The type word is stored low byte first, so 03 00 is type 3, and the string needs its explicit
  // length of 2 because the literal holds a NUL. The overlong subject sits in the first message,
  // hence no messages before the damage.
  const Case cases[] = {
      {"no end mark", header + goodBytes, 1, "packet ends without its end mark"},
      {"cut in the text", header + goodBytes + noNul, 1, "message text without its NUL"},
      {"cut in the header", header + goodBytes + goodBytes.substr(0, 9), 1,
       "message header cut short"},
      {"a line too long", header + goodBytes + longLine + std::string(2, '\0'), 1,
       "a line longer than 32768 bytes"},
      {"a subject too long", header + longSubject, 0, "subject without its NUL"},
      {"another message type", header + goodBytes + std::string("\x03\x00", 2), 1,
       "unknown message type 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadPacket p = readAll(c.bytes);
    ASSERT_TRUE(p.headerOk);
    EXPECT_EQ(p.last, PacketReader::Next::kDamaged);
    EXPECT_EQ(p.messages.size(), c.messages);
    EXPECT_EQ(p.damage, c.damage);
    // Offsets count from the start of the packet, header included, so damage in a message cannot
    // lie below the header size.
    EXPECT_GE(p.damageOffset, kPacketHeaderSize);
  }
  // No bytes, a header cut at 40 bytes and 58 bytes of nonsense must all be refused with a reason.
  for (const std::string& bytes : {std::string(), header.substr(0, 40), std::string(58, 'x')}) {
    ReadPacket p = readAll(bytes);
    EXPECT_FALSE(p.headerOk);
    EXPECT_FALSE(p.damage.empty());
  }
}

// The repacking of a packet replaces lines where the reader says they lie:
// each line's offset must point at its very bytes, for every line end and
// for lines cut by the end of the window, in both passes.
TEST(PacketReaderTest, EachLineIsFoundAtItsOffsetInThePacket) {
  // Seven lines, two of them empty: a CR right after a CR, and a CR LF right after a CR LF.
  std::string text = "AREA:SU.PASCAL\rcr\r\r lf\ncrlf\r\n\r\nlast cr\r";
  for (int i = 0; text.size() < 3 * PacketReader::kWindow; ++i) {
    // Lengths jump between 1000 and 30999, which stays under the line limit while moving the
    // window's end to different places within the lines.
    text += std::string(static_cast<std::size_t>(1000 + (i * 7919) % 30000),
                        static_cast<char>('a' + i % 26));
    text += i % 3 == 0 ? "\r\n" : (i % 3 == 1 ? "\r" : "\n");
  }
  text += "no line end";
  TestMessage one;
  // The text already starts with its own AREA line, so the builder must not add another.
  one.area.clear();
  one.text = text;
  TestMessage two;
  const std::string bytes = testing::packet({one, two});
  MemoryFile file(bytes);
  PacketReader reader(file);
  PacketHeader header;
  ASSERT_TRUE(reader.readHeader(header));
  PackedMessage m;
  std::size_t messages = 0;
  for (;;) {
    std::size_t seen = 0;
    std::uint64_t previous = 0;
    auto check = [&](std::string_view line) {
      EXPECT_EQ(bytes.substr(static_cast<std::size_t>(reader.lineOffset()), line.size()), line);
      // Offsets must strictly rise even past empty lines, since a line end takes at least one
      // byte. This matters because an empty line matches at any offset within the packet in the
      // check above.
      EXPECT_TRUE(seen == 0 || reader.lineOffset() > previous);
      previous = reader.lineOffset();
      ++seen;
    };
    if (reader.next(m, check) != PacketReader::Next::kMessage) break;
    const std::size_t first = seen;
    // Starts the count afresh for the second pass. previous needs no reset, as it is not looked at
    // while seen is 0.
    seen = 0;
    ASSERT_TRUE(reader.forEachLine(m, [&](std::string_view line) {
      check(line);
      return true;
    }));
    EXPECT_EQ(seen, first);
    // Keeps the test from passing on callbacks that were hardly ever called.
    EXPECT_GT(seen, 3u);
    ++messages;
  }
  EXPECT_EQ(messages, 2u);
}

}  // namespace
}  // namespace zumbra
