/*
 * Composes netmail messages in memory and picks the names they are stored under; nothing here
 * writes a file. A caller fills a MessageHead, with addresses from messageAddress, the date from
 * ftsDateText and a serial from MsgIdSerials, and then gets the binary header and the control
 * lines as two separate strings. File numbers come from a fresh scan of the directory at each
 * call, while MsgIdSerials is the one piece of state kept between calls.
 */
#include "publish/stored_message.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/fido_address.h"

namespace zumbra {

namespace {

constexpr std::string_view kPid = "vorlanx/DPMI v1.5 internal poster";
constexpr std::size_t kAddressTextMax = 40;

// Writes no terminator itself: it relies on `header` being zero-filled, and on `offset + size`
// lying inside it.
void putText(std::string& header, std::size_t offset, std::size_t size, std::string_view text) {
  // The last byte of the field stays zero: the text is terminated.
  std::string_view cutText = text.substr(0, std::min(text.size(), size - 1));
  std::copy(cutText.begin(), cutText.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
}

void putWord(std::string& header, std::size_t offset, std::uint16_t value) {
  header[offset] = static_cast<char>(value & 0xFF);
  header[offset + 1] = static_cast<char>(value >> 8);
}

std::uint16_t wordOf(std::int16_t part) {
  return part < 0 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(part);
}

// The Julian day number of a date of the Gregorian calendar.
long long julianDay(long long year, long long month, long long day) {
  // January and February count as months 13 and 14 of the year before, so a leap day falls at the
  // end of the counted year.
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  month -= 3;
  long long century = year / 100;
  long long inCentury = year % 100;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
  // March, 31 for April, 61 for May.
  return (146097 * century) / 4 + (1461 * inCentury) / 4 + (153 * month + 2) / 5 + day + 1721119;
}

// The value of a message name's number part; see highestMessageNumber.
long long numberPart(std::string_view name) {
  std::string part = std::string(name.substr(0, name.find('.')));
  while (!part.empty() && static_cast<unsigned char>(part.back()) <= ' ') part.pop_back();
  long long value = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    // "12a.msg" counts as 3 and "abc.msg" as 1, whatever digits came before.
    if (c < '0' || c > '9') return static_cast<long long>(i) + 1;
    value = value * 10 + (c - '0');
    // A number no message counter reaches is passed over, so that the next
    // number cannot overflow.
    if (value > std::numeric_limits<std::int32_t>::max() - 1) return 0;
  }
  return part.empty() ? 1 : value;
}

}  // namespace

std::string ftsDateText(const LocalTime& time) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 1 to 12 must not index the table.
  const char* month = time.month >= 1 && time.month <= 12
                          ? kMonths[static_cast<std::size_t>(time.month - 1)]
                          : "???";
  return formatText("%02d %-3s %02d  %02d:%02d:%02d",
                    {time.day, month, time.year, time.hour, time.minute, time.second});
}

std::uint32_t messageSeconds(const LocalTime& time) {
  // 2440588 is the result of julianDay for 1 January 1970, so that date gives day 0.
  long long days = julianDay(time.year, time.month, time.day) - 2440588;
  long long seconds = days * 86400 + time.hour * 3600LL + time.minute * 60LL + time.second;
  return static_cast<std::uint32_t>(seconds);
}

std::string serialText(std::uint32_t serial) {
  return formatText(" %08x", {serial});
}

std::string msgIdSerial(const LocalTime& time) {
  return serialText(messageSeconds(time));
}

std::uint32_t MsgIdSerials::next(const LocalTime& time) {
  std::uint32_t serial = messageSeconds(time);
  // Three calls at seconds 1000, 1000 and 1001 give 1000, 1001 and 1002. `any_` keeps a first
  // serial of 0 from being raised to 1.
  if (any_ && serial <= last_) serial = last_ + 1;
  any_ = true;
  last_ = serial;
  return serial;
}

std::uint32_t highestMessageNumber(Platform& platform, std::string_view directory) {
  long long highest = 0;
  for (const DirEntry& entry :
       platform.findFiles(addBackslash(directory) + "*.MSG", attr::kArchive)) {
    highest = std::max(highest, numberPart(entry.name));
  }
  // numberPart stays below the 32-bit signed maximum, so neither this cast nor the caller's plus 1
  // overflows.
  return static_cast<std::uint32_t>(highest);
}

std::uint32_t nextMessageNumber(Platform& platform, std::string_view directory) {
  // An empty directory gives 0 + 1, raised to 2.
  return std::max<std::uint32_t>(highestMessageNumber(platform, directory) + 1, 2);
}

std::string messageName(std::uint32_t number) {
  return numberText(static_cast<long long>(number)) + ".msg";
}

// Reserves nothing: two calls with no file stored in between return the same path.
std::string nextMessagePath(Platform& platform, std::string_view directory) {
  return addBackslash(directory) + messageName(nextMessageNumber(platform, directory));
}

MessageAddress messageAddress(std::string_view text) {
  FidoAddressNumbers numbers = parseAddress(text);
  MessageAddress address;
  address.zone = wordOf(numbers.zone);
  address.net = wordOf(numbers.net);
  address.node = wordOf(numbers.node);
  address.point = numbers.point < 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(numbers.point);
  return address;
}

std::string messageHeader(const MessageHead& head) {
  std::string header(kMessageHeaderSize, '\0');
  putText(header, 0, 36, head.fromName);
  putText(header, 36, 36, head.toName);
  putText(header, 72, 72, head.subject);
  putText(header, 144, 20, head.dateText);
  // The order of the pairs differs: the destination comes first for node, zone and point, but the
  // origin comes first for net. Bytes not written here stay zero.
  putWord(header, 166, head.to.node);
  putWord(header, 168, head.from.node);
  putWord(header, 172, head.from.net);
  putWord(header, 174, head.to.net);
  putWord(header, 176, head.to.zone);
  putWord(header, 178, head.from.zone);
  putWord(header, 180, head.to.point);
  putWord(header, 182, head.from.point);
  putWord(header, 186, kMessageLocal);
  return header;
}

std::string messageControlLines(const MessageHead& head) {
  auto address = [](const MessageAddress& a) {
    return numberText(a.zone) + ":" + numberText(a.net) + "/" + numberText(a.node);
  };
  // INTL names the destination before the origin and leaves out the points, which get lines of
  // their own.
  std::string lines = "\x01INTL " + address(head.to) + " " + address(head.from) + "\r\n";
  // The literal is split after the 0x01 byte because "F" is a hex digit and would be read as part
  // of the escape.
  if (head.from.point != 0)
    lines +=
        "\x01"
        "FMPT " +
        numberText(head.from.point) + "\r\n";
  if (head.to.point != 0) lines += "\x01TOPT " + numberText(head.to.point) + "\r\n";
  // serialText brings its own leading blank, so none is added after the address.
  lines +=
      "\x01MSGID: " + cut(head.addressText, kAddressTextMax) + serialText(head.serial) + "\r\n";
  lines += "\x01PID: " + std::string(kPid) + "\r\n";
  return lines;
}

}  // namespace zumbra
