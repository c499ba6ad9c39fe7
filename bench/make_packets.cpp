// zumbra_make_packets: wraps message texts into FidoNet packets of type 2+
// for the scanner's benchmark (bench/scan_throughput.sh) and the example
// inbound. Each input file is the text of one echomail message (CR LF or
// LF lines; the section files zumbra_make_base writes serve); each becomes
// one packed message in area AREA, its line ends turned into CR, with a
// MSGID of its own. Messages go into packets of at most MESSAGES each.
//
// Usage: zumbra_make_packets [--area TAG] [--per-packet N] [--subject-from-name]
//                            OUTDIR FILES...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void putWord(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

std::string header() {
  std::string h;
  putWord(h, 9999);  // origin node
  putWord(h, 2);     // destination node
  for (unsigned v : {2024u, 0u, 1u, 0u, 0u, 0u, 0u}) putWord(h, v);
  putWord(h, 2);
  putWord(h, 5020);
  putWord(h, 5020);
  h += '\x01';
  h += '\x00';
  h.append(8, '\0');
  putWord(h, 2);
  putWord(h, 2);
  putWord(h, 0);  // auxiliary net
  h += '\x00';    // capability copy, byte-swapped
  h += '\x01';
  h += '\x00';
  h += '\x00';
  putWord(h, 1);  // capability word: 2+
  putWord(h, 2);
  putWord(h, 2);
  putWord(h, 0);
  putWord(h, 0);
  h.append(4, '\0');
  return h;
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string area = "BENCH.AREA";
  std::size_t perPacket = 300;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--area" && i + 1 < argc) {
      area = argv[++i];
    } else if (a == "--per-packet" && i + 1 < argc) {
      perPacket = std::stoul(argv[++i]);
    } else if (a == "-h" || a == "--help") {
      std::cout << "Usage: zumbra_make_packets [--area TAG] [--per-packet N] OUTDIR FILES...\n";
      return 0;
    } else {
      break;
    }
  }
  if (argc - i < 2 || perPacket == 0) {
    std::cerr << "zumbra_make_packets: give OUTDIR and FILES (--help)\n";
    return 2;
  }
  const std::string outDir = argv[i++];
  std::string packet;
  std::size_t inPacket = 0;
  int packets = 0;
  unsigned serial = 0;
  auto flush = [&]() {
    if (inPacket == 0) return true;
    packet += std::string(2, '\0');
    char name[32];
    std::snprintf(name, sizeof name, "%08X.PKT", static_cast<unsigned>(packets++));
    std::ofstream out(outDir + "/" + name, std::ios::binary);
    out << packet;
    packet.clear();
    inPacket = 0;
    return static_cast<bool>(out);
  };
  for (; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "rb");
    if (in == nullptr) {
      std::cerr << "zumbra_make_packets: cannot read " << argv[i] << "\n";
      return 1;
    }
    std::string text;
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) text.append(block, got);
    std::fclose(in);
    if (inPacket == 0) packet = header();
    putWord(packet, 2);
    for (unsigned v : {9999u, 2u, 5020u, 5020u, 0u, 0u}) putWord(packet, v);
    packet += std::string("01 Jan 24  00:00:00") + '\0' + "All" + '\0' + "Bench" + '\0' +
              baseName(argv[i]) + '\0';
    char msgid[64];
    std::snprintf(msgid, sizeof msgid, "\x01MSGID: 2:5020/9999 %08x\r", ++serial);
    packet += "AREA:" + area + "\r" + msgid;
    for (std::size_t c = 0; c < text.size(); ++c) {
      if (text[c] == '\r' && c + 1 < text.size() && text[c + 1] == '\n') continue;
      packet += text[c] == '\n' ? '\r' : text[c];
    }
    packet += '\0';
    if (++inPacket == perPacket && !flush()) return 1;
  }
  return flush() ? 0 : 1;
}
