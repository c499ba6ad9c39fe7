/*
 * Compares a decoded result with what its sections lead one to expect, and deletes one that does
 * not fit. The check of an external decoder's result forms the expectation, reads the result once
 * and passes the figures to the shared comparison. Both ways of failing end in the same refusal,
 * which shows, logs and deletes.
 */
#include "decode/result_check.h"

#include <string>

#include "base/text.h"
#include "decode/decode_context.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"
#include "support/uu_expectation.h"

namespace zumbra {

namespace {

void refuse(const DecodeContext& run, const std::string& text, std::string_view workPath) {
  run.console.writeColored("\r\n" + text + "\r\n", color::kLightRed);
  run.log.line(text, logkind::kError);
  // A bad result left behind is deleted by the next decoder's clean start.
  [[maybe_unused]] bool removed = deleteIfExists(run.platform, workPath);
}

}  // namespace

bool acceptResult(const DecodeContext& run, const ResultExpectation& expected, std::uint32_t size,
                  std::uint16_t sum, std::string_view workPath) {
  if (meetsExpectation(expected, size, sum)) return true;
  // An expectation of size alone has no sum to set beside it, so only the size is shown; otherwise
  // sum/size.
  std::string decoded = expected.kind == ResultExpectation::Kind::kSize
                            ? numberText(size)
                            : numberText(sum) + "/" + numberText(size);
  refuse(run,
         "Size or sum differs: " + expectationText(expected) + " expected, " + decoded + " decoded",
         workPath);
  return false;
}

CheckedResult checkExternalResult(const DecodeContext& run, const IndexRecord& record,
                                  std::string_view basePath, std::string_view workPath) {
  CheckedResult checked;
  ResultExpectation expected = expectedResult(run.platform, sectionPathsInOrder(record, basePath),
                                              record.sections.size(), record.fileName);
  // Read after the expectation is formed, so that the error text below is still that of this read.
  FileDigest digest = digestFile(run.platform, workPath);
  if (!digest.ok) {
    if (expected.kind == ResultExpectation::Kind::kNone) {
      checked.accepted = true;
      return checked;
    }
    refuse(run, "Can't read: " + std::string(workPath) + " (" + run.platform.lastErrorText() + ")",
           workPath);
    return checked;
  }
  // Set before the check: a refused result comes back measured too, so the caller must look at
  // `accepted`.
  checked.measured = true;
  checked.size = digest.size;
  checked.crc = digest.crc;
  checked.accepted = acceptResult(run, expected, digest.size, digest.sum, workPath);
  return checked;
}

}  // namespace zumbra
