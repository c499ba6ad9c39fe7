// The directory of the log file, made before the log opens when the
// configuration asks for missing directories to be created.
#pragma once

namespace zumbra {

class Console;
class Platform;
struct Settings;

/// With CREATEDIRS, creates the missing directory of LOGFILE (a bare name
/// lies beside the program, which exists). A directory that cannot be made
/// shows when the log fails to open.
void makeLogDirectory(const Settings& settings, Platform& platform, Console& console);

}  // namespace zumbra
