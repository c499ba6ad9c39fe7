// The check that every decoder's result passes before the file counts as
// decoded: it must be what its section files say (size and BSD sum of the
// " entire " line, or the size its data lines declare). A result that is
// not is no damaged copy of the file but most likely another file's code,
// so it is deleted, never kept aside, and the index stays as it is.
#pragma once

#include <cstdint>
#include <string_view>

namespace zumbra {

struct DecodeContext;
struct IndexRecord;
struct ResultExpectation;

/// True when the result at `workPath`, `size` bytes of BSD sum `sum`, is
/// what `expected` says. Otherwise shows and logs "Size or sum differs: "
/// with the expected and the decoded sum and size, deletes the result and
/// returns false.
[[nodiscard]] bool acceptResult(const DecodeContext& run, const ResultExpectation& expected,
                                std::uint32_t size, std::uint16_t sum, std::string_view workPath);

/// What the check of an external decoder's result found.
struct CheckedResult {
  bool accepted = false;
  /// The result was read: `size` and `crc` are its own, for the dupe check.
  bool measured = false;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
};

/// Reads the result at `workPath` once (size, BSD sum and CRC-32), forms
/// the expectation from the section files of `record` in `basePath` and
/// checks it with `acceptResult`. A result that cannot be read is refused
/// when there is something to check, else accepted unmeasured.
CheckedResult checkExternalResult(const DecodeContext& run, const IndexRecord& record,
                                  std::string_view basePath, std::string_view workPath);

}  // namespace zumbra
