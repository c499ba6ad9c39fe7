// Fuzz target: packets as anyone on the network could write them. Reading
// must never crash, hang or grow without bound, every line handed out is
// within the line limit, and the lines of a message come again the same
// when read twice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "support/packet_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zumbra;
  MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
  PacketReader reader(file);
  PacketHeader header;
  if (!reader.readHeader(header)) return 0;
  PackedMessage message;
  int messages = 0;
  while (reader.next(message) == PacketReader::Next::kMessage && ++messages < 10000) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (std::vector<std::string>* lines : {&first, &second}) {
      if (!reader.forEachLine(message, [&](std::string_view line) {
            if (line.size() > kMaxPacketLine) __builtin_trap();
            lines->emplace_back(line);
            return true;
          })) {
        return 0;
      }
    }
    if (first != second) __builtin_trap();
  }
  return 0;
}
