// Reading a log file back in tests: its event lines without time stamps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra::testing {

/// The event lines of log text `text` ("M HH:MM:SS  text" with CR LF) as
/// mark, blank and text ("! Can't erase: X"), in order, without the block
/// lines ("----------  ..."). With `lastBlock` only those of the last run
/// (after the last block line that opens a run) are kept.
std::vector<std::string> logEvents(const std::string& text, bool lastBlock = false);

/// `logEvents` of the file at the host path `path` (empty when missing).
std::vector<std::string> logFileEvents(const std::string& path, bool lastBlock = false);

/// The mark of the first of `events` whose text is `text`; none when no
/// event has it.
std::optional<char> logMark(const std::vector<std::string>& events, std::string_view text);

}  // namespace zumbra::testing
