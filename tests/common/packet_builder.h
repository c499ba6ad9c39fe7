// Packets made by hand for the tests of the scanner: headers of type 2, 2+
// and 2.2 and packed messages, byte for byte as FTS-0001, FSC-0039/0048
// and FSC-0045 lay them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zumbra::testing {

struct TestAddress {
  int zone = 2, net = 5020, node = 1, point = 0;
};

enum class TestPacketType { kType2, kType2Plus, kType22 };

struct TestMessage {
  TestAddress from{2, 5020, 1, 0};
  TestAddress to{2, 5020, 2, 0};
  std::string dateTime = "24 Dec 97  18:49:00";
  std::string toName = "All";
  std::string fromName = "Vladimir Sergeev";
  std::string subject = "test";
  std::string area = "SU.PASCAL";  ///< empty: netmail (no AREA line)
  /// The text after the AREA line, lines ending in CR.
  std::string text = "Hello\r--- test\r * Origin: test (2:5020/1)\r";
};

inline void putWord(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

/// The 58-byte header. `capability` is the 2+ capability word and
/// `validation` the value stored (byte-swapped) as its copy; `pointForm`
/// writes a point's net as -1 with the net in the auxiliary field.
inline std::string packetHeader(TestPacketType type, TestAddress orig, TestAddress dest,
                                int capability = 1, int validation = 1, bool pointForm = false) {
  std::string h;
  putWord(h, orig.node);
  putWord(h, dest.node);
  if (type == TestPacketType::kType22) {
    putWord(h, orig.point);
    putWord(h, dest.point);
    h.append(8, '\0');
    putWord(h, 2);  // sub-version
  } else {
    for (int v : {1997, 11, 24, 18, 49, 0, 0}) putWord(h, v);
  }
  putWord(h, 2);
  putWord(h, pointForm ? 0xFFFF : orig.net);
  putWord(h, dest.net);
  h.push_back('\x01');
  h.push_back('\x00');
  h.append(8, '\0');  // password
  putWord(h, orig.zone);
  putWord(h, dest.zone);
  if (type == TestPacketType::kType22) {
    h.append(16, '\0');  // domains
    h.append(4, '\0');
    return h;
  }
  putWord(h, pointForm ? orig.net : 0);  // auxiliary net
  h.push_back(static_cast<char>((validation >> 8) & 0xFF));
  h.push_back(static_cast<char>(validation & 0xFF));
  h.push_back('\0');
  h.push_back('\0');
  putWord(h, capability);
  putWord(h, orig.zone);
  putWord(h, dest.zone);
  putWord(h, orig.point);
  putWord(h, dest.point);
  h.append(4, '\0');
  return h;
}

inline std::string packedMessage(const TestMessage& m) {
  std::string out;
  putWord(out, 2);
  putWord(out, m.from.node);
  putWord(out, m.to.node);
  putWord(out, m.from.net);
  putWord(out, m.to.net);
  putWord(out, 0);
  putWord(out, 0);
  out += m.dateTime;
  out.push_back('\0');
  out += m.toName;
  out.push_back('\0');
  out += m.fromName;
  out.push_back('\0');
  out += m.subject;
  out.push_back('\0');
  if (!m.area.empty()) out += "AREA:" + m.area + "\r";
  out += m.text;
  out.push_back('\0');
  return out;
}

/// A whole packet of type 2+ from 2:5020/1 to 2:5020/2 holding `messages`.
inline std::string packet(const std::vector<TestMessage>& messages,
                          TestPacketType type = TestPacketType::kType2Plus,
                          TestAddress orig = {2, 5020, 1, 0}, TestAddress dest = {2, 5020, 2, 0}) {
  std::string p = packetHeader(type, orig, dest);
  for (const TestMessage& m : messages) p += packedMessage(m);
  p += std::string(2, '\0');
  return p;
}

/// Text with LF line ends turned into the CR of packets.
inline std::string crLines(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '\r';
  }
  return text;
}

}  // namespace zumbra::testing
