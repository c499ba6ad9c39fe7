// Stored netmail messages: the date text, the identifier serials, the
// number of the next message and the header and control lines byte by
// byte.
#include "publish/stored_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

// Checks the pieces of a stored message one at a time: date text and serials made from clock
// times, the next file name found from a directory's contents, and the header and control lines
// built from a MessageHead. The header tests change one head and build again, so fields that are
// not set anew keep their values. Numbers in the header are read back by offset through word().
LocalTime at(int year, int month, int day, int hour, int minute, int second) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

TEST(MessageDates, DateTextAndSerials) {
  struct Row {
    LocalTime time;
    const char* date;
    const char* serial;
  };
  const std::vector<Row> rows = {
      {at(1997, 3, 7, 14, 5, 9), "07 Mar 97  14:05:09", " 33202095"},
      {at(2005, 12, 3, 0, 0, 0), "03 Dec 05  00:00:00", " 4390E000"},
      {at(1970, 1, 1, 0, 0, 0), "01 Jan 70  00:00:00", " 00000000"},
      {at(1970, 1, 1, 0, 0, 1), "01 Jan 70  00:00:01", " 00000001"},
      {at(2000, 2, 29, 23, 59, 59), "29 Feb 00  23:59:59", " 38BC5D7F"},
      {at(2024, 13, 1, 0, 0, 0), "01 ??? 24  00:00:00", nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ftsDateText(row.time), row.date);
    // A null serial means that only the date text is compared.
    if (row.serial) {
      EXPECT_EQ(msgIdSerial(row.time), row.serial) << row.date;
    }
  }
}

TEST(MessageDates, SerialsOfOneSecondDiffer) {
  // One object serves all the calls, since it has to remember the last serial it gave.
  MsgIdSerials serials;
  LocalTime t = at(2001, 9, 9, 1, 46, 40);  // 1000000000 seconds
  EXPECT_EQ(serials.next(t), 1000000000u);
  EXPECT_EQ(serials.next(t), 1000000001u);
  EXPECT_EQ(serials.next(t), 1000000002u);
  // A later clock is taken as it is once it passes the last serial.
  EXPECT_EQ(serials.next(at(2001, 9, 9, 1, 46, 50)), 1000000010u);
}

TEST(MessageNumbers, NextNumberCountsEitherCaseAndNeverGivesOne) {
  struct Row {
    std::vector<std::string> names;
    const char* next;
  };
  // The result is the highest number plus one, not the first gap: 1, 2 and 17 give 18. An empty
  // directory gives 2, so 1 is never handed out.
  const std::vector<Row> rows = {
      {{}, "2.msg"},
      {{"1.msg"}, "2.msg"},
      {{"1.MSG", "2.MSG", "17.MSG"}, "18.msg"},
      {{"README.MSG"}, "2.msg"},
      {{"2.MSG", "3.msg"}, "4.msg"},
      {{"12A.MSG"}, "4.msg"},  // counts as 3, the place of its "A"
      {{"9.msg", "10.txt", "99999999999.msg"}, "10.msg"},
  };
  for (const Row& row : rows) {
    // A new directory for each row, or the files of earlier rows would raise the number.
    testing::TempDir dir;
    for (const std::string& name : row.names) testing::writeFile(dir / name, "x");
    testing::RecordingPlatform platform;
    EXPECT_EQ(nextMessagePath(platform, dir.path()), dir / row.next) << row.next;
  }
}

// Reads two bytes, low one first; both must lie inside `bytes`. The casts matter where char is
// signed: 5020 is stored as 9C 13, and a negative 9C would spread ones over the high byte and give
// 65436.
std::uint16_t word(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

TEST(MessageHeader, BytesOfTheHeader) {
  MessageHead head;
  head.fromName = "vorlanx poster";
  head.toName = "SysOp";
  head.subject = "New files report";
  head.dateText = "07 Mar 97  14:05:09";
  head.from = head.to = messageAddress("2:5020/1042.7");
  std::string h = messageHeader(head);
  // 164 bytes of text fields and 13 words make 190. The test stops here on another size, as the
  // reads below rely on it.
  ASSERT_EQ(h.size(), 190u);
  auto field = [&](std::size_t offset, std::size_t size) { return h.substr(offset, size); };
  EXPECT_EQ(field(0, 36), std::string("vorlanx poster") + std::string(22, '\0'));
  EXPECT_EQ(field(36, 36), std::string("SysOp") + std::string(31, '\0'));
  EXPECT_EQ(field(72, 72), std::string("New files report") + std::string(56, '\0'));
  EXPECT_EQ(field(144, 20), std::string("07 Mar 97  14:05:09") + '\0');
  // Both ends have the same address, so its parts come in equal pairs: node 1042, net 5020, zone 2
  // and point 7.
  const std::vector<std::pair<std::size_t, std::uint16_t>> words = {
      {164, 0}, {166, 1042}, {168, 1042}, {170, 0}, {172, 5020},   {174, 5020}, {176, 2},
      {178, 2}, {180, 7},    {182, 7},    {184, 0}, {186, 0x0100}, {188, 0},
  };
  for (const auto& [offset, value] : words) EXPECT_EQ(word(h, offset), value) << offset;

  // Parts that are missing: 65535 for zone, net and node, 0 for the point.
  head.from = head.to = messageAddress("5020/1042");
  h = messageHeader(head);
  EXPECT_EQ(word(h, 176), 65535);
  EXPECT_EQ(word(h, 178), 65535);
  EXPECT_EQ(word(h, 172), 5020);
  EXPECT_EQ(word(h, 180), 0);
  // A slash with nothing after it counts as a missing node.
  head.from = head.to = messageAddress("2:5020/");
  EXPECT_EQ(word(messageHeader(head), 166), 65535);
}

TEST(MessageHeader, ControlLines) {
  MessageHead head;
  head.from = head.to = messageAddress("2:5020/1042.7");
  head.addressText = "2:5020/1042.7";
  head.serial = 0x3320523D;
  // The literal is split before FMPT because F is a hexadecimal digit and would be read as part of
  // \x01. INTL leaves the point out; FMPT and TOPT carry it.
  EXPECT_EQ(messageControlLines(head),
            "\x01INTL 2:5020/1042 2:5020/1042\r\n"
            "\x01"
            "FMPT 7\r\n"
            "\x01TOPT 7\r\n"
            "\x01MSGID: 2:5020/1042.7 3320523D\r\n"
            "\x01PID: vorlanx/DPMI v1.5 internal poster\r\n");
  // Without a point the FMPT and TOPT lines are left out altogether, not written with 0.
  head.from = head.to = messageAddress("2:5020/1042");
  head.addressText = "2:5020/1042";
  EXPECT_EQ(messageControlLines(head),
            "\x01INTL 2:5020/1042 2:5020/1042\r\n"
            "\x01MSGID: 2:5020/1042 3320523D\r\n"
            "\x01PID: vorlanx/DPMI v1.5 internal poster\r\n");
}

}  // namespace
}  // namespace zumbra
