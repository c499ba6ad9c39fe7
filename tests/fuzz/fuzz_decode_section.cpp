// Fuzz target: one section file through the decoder's line and section
// rules, twice with the state carried over as for two section files, into
// an in-memory output. The counts must agree with what was written, and
// the line-by-line road of the section check must decode the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/memory_file.h"
#include "support/uu_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zumbra;
  const std::string text(reinterpret_cast<const char*>(data), size);
  MemoryFile sink;
  // A small buffer, so that draining happens inside the input as well.
  DecodeOutput out(&sink, 256);
  DecodeState state;
  for (int pass = 0; pass < 2; ++pass) {
    MemoryFile input(text);
    decodeSectionStream(input, out, state);
  }
  if (!out.flush()) __builtin_trap();
  if (out.bytes() != state.fileSize || sink.content().size() != out.bytes()) __builtin_trap();
  if (uuimpl::bsdSumSerial(0, sink.content().data(), sink.content().size()) != state.fileSum)
    __builtin_trap();
  // The check of a section against its own sum line takes every line one
  // by one: it must decode what the fast road of full data lines decodes.
  DecodeState fast, checked;
  SectionSum section;
  {
    MemoryFile input(text);
    DecodeOutput nothing(nullptr, 256);
    decodeSectionStream(input, nothing, fast);
  }
  {
    MemoryFile input(text);
    DecodeOutput nothing(nullptr, 256);
    decodeSectionStream(input, nothing, checked, nullptr, &section);
  }
  if (fast.fileSize != checked.fileSize || fast.fileSum != checked.fileSum ||
      fast.fileOk != checked.fileOk)
    __builtin_trap();
  if (section.size > size + size) __builtin_trap();
  return 0;
}
