/*
 * Cuts zone, net and point off the text in turn, each through one range-checked conversion, until
 * only the node is left.
 */
#include "support/fido_address.h"

#include <string>

#include "base/text.h"

namespace zumbra {

namespace {

std::int16_t addressPart(std::string_view text) {
  std::string part = trimBlanks(text);
  long long value = 0;
  if (part.empty() || !parseNumber(part, value)) return -1;
  // Checked before the cast, which would wrap: 65537 would become 1 instead of -1.
  if (value < INT16_MIN || value > INT16_MAX) return -1;
  return static_cast<std::int16_t>(value);
}

}  // namespace

FidoAddressNumbers parseAddress(std::string_view text) {
  FidoAddressNumbers result;
  std::string rest = trimBlanks(upperCase(text));
  if (std::size_t at = rest.find('@'); at != std::string::npos) rest.erase(at);

  if (std::size_t colon = rest.find(':'); colon != std::string::npos) {
    result.zone = addressPart(std::string_view(rest).substr(0, colon));
    rest.erase(0, colon + 1);
  }
  if (std::size_t slash = rest.find('/'); slash != std::string::npos) {
    result.net = addressPart(std::string_view(rest).substr(0, slash));
    rest.erase(0, slash + 1);
  }
  // For "2:5020/1042.7" the rest is now "1042.7", giving point 7 and node 1042; without a dot the
  // point keeps its default 0.
  if (std::size_t dot = rest.find('.'); dot != std::string::npos) {
    result.point = addressPart(std::string_view(rest).substr(dot + 1));
    rest.erase(dot);
  }
  result.node = addressPart(rest);
  return result;
}

}  // namespace zumbra
