// Fuzz target: packets as anyone on the network could write them. Reading
// must never crash, hang or grow without bound, every line handed out is
// within the line limit and lies at the offset the reader tells (inside
// the message's text, after the line before it), the lines of a message
// come again the same when read twice, and the section finder accounts for every line once, each
// section started before its lines and ended before the next begins.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "support/packet_reader.h"
#include "support/section_finder.h"

namespace {

class CheckingSink : public zumbra::SectionSink {
 public:
  std::size_t lines = 0;
  bool open = false;
  void text(std::string_view) override { ++lines; }
  void sectionStart(const zumbra::FoundSection&) override {
    if (open) __builtin_trap();
    open = true;
  }
  void sectionLine(std::string_view) override {
    if (!open) __builtin_trap();
    ++lines;
  }
  void sectionEnd(const zumbra::FoundSection& s) override {
    if (!open) __builtin_trap();
    if (s.refused.empty() && (s.number < 1 || s.number > zumbra::kMaxSections)) __builtin_trap();
    open = false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zumbra;
  MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
  PacketReader reader(file);
  PacketHeader header;
  if (!reader.readHeader(header)) return 0;
  PackedMessage message;
  int messages = 0;
  std::vector<std::string> first;
  while (reader.next(message, [&](std::string_view line) { first.emplace_back(line); }) ==
             PacketReader::Next::kMessage &&
         ++messages < 10000) {
    std::vector<std::string> second;
    std::uint64_t previous = 0;
    SectionFinderOptions options;
    options.subject = message.subject;
    options.checkDepth = 2;
    CheckingSink sink;
    SectionFinder finder(options, sink);
    if (!reader.forEachLine(message, [&](std::string_view line) {
          if (line.size() > kMaxPacketLine) __builtin_trap();
          // A repacking replaces the bytes there: they must be the line's.
          const std::uint64_t at = reader.lineOffset();
          if (at < message.textOffset || at + line.size() > message.textOffset + message.textSize ||
              (!second.empty() && at <= previous) ||
              std::memcmp(data + at, line.data(), line.size()) != 0) {
            __builtin_trap();
          }
          previous = at;
          second.emplace_back(line);
          finder.line(line);
          return true;
        })) {
      return 0;
    }
    finder.finish();
    if (first != second) __builtin_trap();
    if (sink.open || sink.lines != second.size()) __builtin_trap();
    first.clear();
  }
  return 0;
}
