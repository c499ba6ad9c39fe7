// The real host layer with the console, the clock, the free memory and the
// program directory faked: what the console was given is recorded with its
// attribute, so tests can compare texts and colours exactly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace zumbra::testing {

namespace detail {
struct RealPlatformHolder {
  std::unique_ptr<Platform> real = makePosixPlatform("zumbra");
};
}  // namespace detail

class RecordingPlatform : private detail::RealPlatformHolder, public PlatformWrapper {
 public:
  RecordingPlatform() : PlatformWrapper(*real) {}

  /// Every console write: text and attribute.
  std::vector<std::pair<std::string, std::uint8_t>> writes;
  int restores = 0;
  LocalTime clock;
  std::uint64_t memory = 8u << 20;
  /// Empty: the real program directory.
  std::string programDir;
  /// Environment values that replace the real ones (an empty value unsets).
  std::map<std::string, std::string> env;
  /// All text written to the error stream, and the same with attributes.
  std::string errors;
  std::string colouredErrors;

  /// All text written, without attributes.
  std::string screen() const {
    std::string out;
    for (const auto& [text, attribute] : writes) out += text;
    return out;
  }

  /// All text written, with "<XX>" (the attribute in hex) wherever the
  /// attribute differs from the one before (the first write starts from
  /// 0x07), and "<R>" wherever the terminal was restored.
  std::string coloured() const { return colouredText_; }

  /// Host pieces are recorded as a terminal shows them, without marks.
  void consoleWrite(std::string_view marked, std::uint8_t attribute) override {
    const std::string text = withoutMarks(marked);
    writes.emplace_back(text, attribute);
    if (attribute != shown_) {
      char mark[8];
      std::snprintf(mark, sizeof mark, "<%02X>", attribute);
      colouredText_ += mark;
      shown_ = attribute;
    }
    colouredText_ += text;
  }
  /// In-place progress is recorded as a terminal shows it.
  void consoleProgress(std::string_view text, std::uint8_t attribute) override {
    consoleWrite(text, attribute);
  }
  /// The error stream apart from the screen: "<XX>" (the attribute in
  /// hex) in front of every write in another attribute than 0x07.
  void errorWrite(std::string_view marked, std::uint8_t attribute) override {
    const std::string text = withoutMarks(marked);
    errors += text;
    if (attribute != 0x07) {
      char mark[8];
      std::snprintf(mark, sizeof mark, "<%02X>", attribute);
      colouredErrors += mark;
    }
    colouredErrors += text;
  }
  void consoleRestore() override {
    ++restores;
    colouredText_ += "<R>";
    shown_ = 0x07;
  }
  std::uint8_t consoleStartAttribute() override { return 0x07; }
  LocalTime now() override { return clock; }
  std::uint64_t freeMemory() override { return memory; }
  std::string programDirectory() override {
    return programDir.empty() ? PlatformWrapper::programDirectory() : programDir;
  }
  std::string getEnv(std::string_view name) override {
    auto it = env.find(std::string(name));
    return it != env.end() ? it->second : PlatformWrapper::getEnv(name);
  }

 private:
  std::string colouredText_;
  std::uint8_t shown_ = 0x07;
};

}  // namespace zumbra::testing
