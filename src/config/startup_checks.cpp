#include "config/startup_checks.h"

#include "app/run_context.h"

namespace zumbra {

// Placeholders until the configuration module is in.
void startupReadConfiguration(RunContext&) {}
void startupAfterLog(RunContext&) {}
void startupFinal(RunContext&) {}

}  // namespace zumbra
