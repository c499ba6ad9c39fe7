// Netmail messages in the stored-message form: a 190-byte header and a
// body of lines, one file per message named by a decimal number, in a
// netmail directory that a mail processor scans and sends. Also the date
// text of such messages and the serial of their message identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zumbra {

class Platform;
struct LocalTime;

inline constexpr std::size_t kMessageHeaderSize = 190;
/// The local bit of the attribute word; no other bit is set.
inline constexpr std::uint16_t kMessageLocal = 0x0100;

/// "07 Mar 97  14:05:09": day, month name, year, two blanks, the time.
std::string ftsDateText(const LocalTime& time);

/// Seconds from 1 January 1970 00:00:00 to `time`, no time zone applied.
std::uint32_t messageSeconds(const LocalTime& time);
/// The serial text of a message identifier: a blank and 8 upper-case hex
/// digits of `serial`.
std::string serialText(std::uint32_t serial);
/// The serial text for `time` (`serialText` of `messageSeconds`).
std::string msgIdSerial(const LocalTime& time);

/// The serials of one run's message identifiers: the seconds count, or the
/// last serial plus one when that is larger, so that two messages begun
/// within one second never share a serial.
class MsgIdSerials {
 public:
  std::uint32_t next(const LocalTime& time);

 private:
  bool any_ = false;
  std::uint32_t last_ = 0;
};

/// The highest message number in `directory` ("*.MSG" in any letter case,
/// ordinary files): the part of each name before its first "." read as a
/// decimal number, a part that is not one counting as the position of its
/// first character that is no digit. 0 when there is none.
std::uint32_t highestMessageNumber(Platform& platform, std::string_view directory);

/// The number of the next message: the highest one plus 1, and never below
/// 2 (mail processors keep their high-water mark in 1.msg and never send
/// it).
std::uint32_t nextMessageNumber(Platform& platform, std::string_view directory);

/// The name of message `number`: the number and ".msg" (Linux mail
/// processors open messages by their lower-case name).
std::string messageName(std::uint32_t number);

/// The path of the next message file of `directory`.
std::string nextMessagePath(Platform& platform, std::string_view directory);

/// The numbers of a FidoNet address as the header stores them: a missing
/// zone, net or node is 65535, a missing point 0.
struct MessageAddress {
  std::uint16_t zone = 0xFFFF;
  std::uint16_t net = 0xFFFF;
  std::uint16_t node = 0xFFFF;
  std::uint16_t point = 0;
};
MessageAddress messageAddress(std::string_view text);

/// What one message's header and control lines say.
struct MessageHead {
  std::string fromName;
  std::string toName;
  std::string subject;
  std::string dateText;  ///< `ftsDateText`
  MessageAddress from;
  MessageAddress to;
  /// The address text of the identifier line (cut to 40 characters).
  std::string addressText;
  std::uint32_t serial = 0;
};

/// The 190 header bytes: the texts zero-terminated in their fields, the
/// numbers unsigned 16-bit little-endian, the attribute local.
std::string messageHeader(const MessageHead& head);

/// The control lines, each begun by the byte 0x01 and ended by CR LF:
/// INTL, FMPT and TOPT (only for a point), MSGID and PID.
std::string messageControlLines(const MessageHead& head);

}  // namespace zumbra
