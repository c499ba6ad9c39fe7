// Every configuration value of the run with its default.
// (Placeholder: the configuration module fills in the whole record.)
#pragma once

#include <cstdint>
#include <string>

#include "support/string_set.h"

namespace zumbra {

struct Settings {
  std::string basePath;
  std::string resultPath;
  std::string badPath;
  std::string tempPath;
  std::string logFile;
  std::uint8_t logLevel = 2;
};

}  // namespace zumbra
