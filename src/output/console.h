// Coloured screen output: the one way the system writes to the screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace zumbra {

class Platform;

/// Colour numbers of the 16-colour text palette used by the system.
namespace color {
inline constexpr std::uint8_t kGreen = 2;
inline constexpr std::uint8_t kCyan = 3;  ///< activity, plain text
inline constexpr std::uint8_t kRed = 4;
inline constexpr std::uint8_t kLightGrey = 7;    ///< external programs
inline constexpr std::uint8_t kLightGreen = 10;  ///< success
inline constexpr std::uint8_t kLightCyan = 11;   ///< stage headings
inline constexpr std::uint8_t kLightRed = 12;    ///< errors
inline constexpr std::uint8_t kLightMagenta = 13;
inline constexpr std::uint8_t kYellow = 14;  ///< dupe outcomes
}  // namespace color

/// The console: keeps the current text attribute and the quiet and
/// no-colour switches. Every call writes at once.
class Console {
 public:
  /// Takes the start attribute from the platform.
  explicit Console(Platform& platform);

  /// Foreground of the attribute becomes `color` (background kept; a value
  /// above 15 sets blink and uses its low four bits). Nothing under noColor.
  void setColor(std::uint8_t color);
  /// Writes `text` in `color`, then puts the previous attribute back.
  /// Nothing under quiet.
  void writeColored(std::string_view text, std::uint8_t color);
  /// Writes `text` in the current attribute. Nothing under quiet.
  void writePlain(std::string_view text);
  /// Writes regardless of quiet (help screen); used by the few direct writes.
  void writeDirect(std::string_view text);
  /// In-place progress ("\rSection [i/n]"): written like writePlain, but
  /// only a terminal shows it; a pipe or file never gets it.
  void writeProgress(std::string_view text);
  /// An error message on the error stream, in `color` (none under noColor),
  /// also under quiet: quiet silences standard output only.
  void writeError(std::string_view text, std::uint8_t color);

  std::uint8_t attribute() const { return attribute_; }
  void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  std::uint16_t startupAttribute() const { return startupAttribute_; }
  /// Sets the attribute back to the one found at start and restores the
  /// terminal.
  void restoreStartupAttribute();

  bool quiet() const { return quiet_; }
  void setQuiet(bool on) { quiet_ = on; }
  bool noColor() const { return noColor_; }
  void setNoColor(bool on) { noColor_ = on; }

  Platform& platform() { return platform_; }

 private:
  Platform& platform_;
  std::uint8_t attribute_;
  std::uint16_t startupAttribute_;
  bool quiet_ = false;
  bool noColor_ = false;
};

}  // namespace zumbra
