/*
 * Passes one shared attribute byte to the platform with every text write. Coloured and error
 * writes change it only for their own text, while setColor alone affects later writes too. Direct
 * and error writes skip the quiet test.
 */
#include "output/console.h"

#include "platform/platform.h"

namespace zumbra {

namespace {

constexpr std::uint8_t kBackgroundMask = 0x70;
constexpr std::uint8_t kForegroundMask = 0x0F;
constexpr std::uint8_t kBlink = 0x80;

}  // namespace

// Members initialise in declaration order, so attribute_ must stay declared before
// startupAttribute_, which copies it.
Console::Console(Platform& platform)
    : platform_(platform),
      attribute_(platform.consoleStartAttribute()),
      startupAttribute_(attribute_) {}

void Console::setColor(std::uint8_t color) {
  if (noColor_) return;
  // The mask also drops an earlier blink bit: from 0x97, colour 12 gives 0x1C, and colour 20 gives
  // 0x14, then 0x94 with blink.
  std::uint8_t next =
      static_cast<std::uint8_t>((attribute_ & kBackgroundMask) | (color & kForegroundMask));
  if (color > 15) next = static_cast<std::uint8_t>(next | kBlink);
  attribute_ = next;
}

void Console::writeColored(std::string_view text, std::uint8_t color) {
  if (quiet_) return;
  std::uint8_t saved = attribute_;
  setColor(color);
  platform_.consoleWrite(text, attribute_);
  attribute_ = saved;
}

void Console::writePlain(std::string_view text) {
  if (quiet_) return;
  platform_.consoleWrite(text, attribute_);
}

void Console::writeDirect(std::string_view text) {
  platform_.consoleWrite(text, attribute_);
}

void Console::writeProgress(std::string_view text) {
  if (quiet_) return;
  platform_.consoleProgress(text, attribute_);
}

void Console::writeError(std::string_view text, std::uint8_t color) {
  std::uint8_t saved = attribute_;
  setColor(color);
  platform_.errorWrite(text, attribute_);
  attribute_ = saved;
}

void Console::restoreStartupAttribute() {
  // The cast loses nothing, since the wider field was filled from an eight-bit attribute.
  attribute_ = static_cast<std::uint8_t>(startupAttribute_);
  platform_.consoleRestore();
}

}  // namespace zumbra
