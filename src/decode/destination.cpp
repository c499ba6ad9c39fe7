/*
 * Works out where a decoded file goes and which description and descriptor options apply to it.
 * resolveDestination layers its sources from weakest to strongest: settings, a match in
 * resultRules, a match in resultDirRules, an automatically made area directory, and last the
 * command line. The redirected and specificRule flags are derived from the final directory, so
 * they must be computed after all the layers.
 */
#include "decode/destination.h"

#include <vector>

#include "base/text.h"
#include "base/wildcard.h"
#include "decode/decode_context.h"
#include "platform/platform.h"
#include "support/area_directory.h"
#include "support/file_utils.h"
#include "support/subject_cleaning.h"

namespace zumbra {

namespace {

constexpr std::size_t kArchiveTypeLength = 3;

// Takes over the values of a matching rule; returns whether its area mask
// holds a "*".
bool applyRule(const AreaRule& rule, FileOptions& options) {
  // Fields assigned without a condition replace whatever an earlier rule set; those behind a test
  // keep the earlier value when this rule leaves them unset. With two rules applied in turn, the
  // second decides the directory, but a descriptor name from the first survives if the second has
  // none.
  options.destDir = rule.destination;
  if (rule.filesBbsFlag != kRuleFlagNone) {
    options.skipFilesBbs = rule.filesBbsFlag == kRuleFlagSkip;
  }
  if (rule.descriptIonFlag != kRuleFlagNone) {
    options.skipDescriptIon = rule.descriptIonFlag == kRuleFlagSkip;
  }
  if (rule.ruleDescriptorMode != kRuleDescriptorKeep) {
    options.fileDescriptorMode = rule.ruleDescriptorMode;
  }
  options.fields = rule.ruleFields;
  options.fileResultExist = rule.ruleResultExist;
  options.ticFlag = rule.hatchFlag;
  options.archivePlus = rule.archivePlus;
  options.archiveType = cut(rule.archiveType, kArchiveTypeLength);
  if (!rule.descFileName.empty()) options.descriptorName = rule.descFileName;
  if (!rule.hatchArea.empty()) options.ruleTicArea = rule.hatchArea;
  return rule.areaMask.find('*') != std::string::npos;
}

}  // namespace

const AreaRule* findAreaRule(const std::vector<AreaRule>& rules, std::string_view areaTag,
                             std::string_view fileName) {
  // The masks are upper case: tags and names match in any letter case.
  std::string upper = upperCase(justFileName(fileName));
  std::string tag = upperCase(areaTag);
  // The first rule that matches both tag and name wins, so the order of the list matters. The
  // returned pointer refers into `rules` and is valid only while that vector is unchanged.
  for (const AreaRule& rule : rules) {
    if (matchPatternList(tag, rule.areaMask) && matchFileNameList(upper, rule.fileMask)) {
      return &rule;
    }
  }
  return nullptr;
}

bool resolveDestination(const DecodeContext& context, DirectoryIdentities& directories,
                        std::string_view areaTag, std::string_view fileName, FileOptions& options) {
  const Settings& settings = context.settings;
  const RunOptions& run = context.options;

  options = FileOptions{};
  options.destDir = settings.resultPath;
  options.skipFilesBbs = !settings.updateFilesBbs;
  options.skipDescriptIon = !settings.updateDescription;
  options.fields = settings.descFields;
  options.fileDescriptorMode = settings.descriptorMode;
  options.descriptorName = settings.descriptorFile;
  options.fileResultExist = settings.resultExist;

  bool star = false;
  if (const AreaRule* rule = findAreaRule(settings.resultRules, areaTag, fileName)) {
    star = applyRule(*rule, options);
  }
  // Applied after the first list, so a match here overrides it, and `star` then tells of this rule
  // alone.
  if (const AreaRule* rule = findAreaRule(settings.resultDirRules, areaTag, fileName)) {
    star = applyRule(*rule, options);
  }

  // A rule that names RESULT_PATH in another spelling leaves the file
  // where no rule would have put it.
  Platform& platform = context.platform;
  // Equal strings settle the question without asking the platform; only different spellings need
  // the directory comparison.
  const auto isResultPath = [&](const std::string& directory) {
    return directory == settings.resultPath ||
           directories.same(platform, directory, settings.resultPath);
  };
  bool fits = true;
  // An area directory is made only when the rules left the file in the result path and the area is
  // not excluded by pattern.
  if (settings.autoCreateResult && isResultPath(options.destDir) &&
      !matchesAnyAreaPattern(settings.noAutoCreateAreas, upperCase(areaTag))) {
    std::string directory;
    fits = areaDirectory(platform, context.console, context.log, settings.autoCreatePath, areaTag,
                         directory, options.failure);
    if (fits) options.destDir = directory;
    if (!options.failure.empty()) {
      options.failure = shownPath(platform, directory) + " (" + options.failure + ")";
    }
  }
  // A destination from the command line takes every file, also one whose
  // area directory was just made.
  if (!run.destinationOverride.empty()) {
    // An area directory that could not be made no longer matters here, so its failure text and the
    // false `fits` are dropped.
    options.destDir = run.destinationOverride;
    options.failure.clear();
    fits = true;
  }

  // A switch value of 1 turns the update on and 2 turns it off; any other value keeps what the
  // settings and rules chose.
  if (run.filesBbsSwitch == 1) options.skipFilesBbs = false;
  if (run.filesBbsSwitch == 2) options.skipFilesBbs = true;
  if (run.descriptIonSwitch == 1) options.skipDescriptIon = false;
  if (run.descriptIonSwitch == 2) options.skipDescriptIon = true;

  // An area directory or a command line destination also counts as redirected when it differs from
  // the result path. With no matching rule `star` stays false, so such a file gets specificRule
  // too; after a rule for "*" it does not.
  options.redirected = !isResultPath(options.destDir);
  options.specificRule = options.redirected && !star;
  // A directory longer than kStr255 gives false even though `options` is filled in and `failure`
  // may be empty.
  return fits && options.destDir.size() <= kStr255;
}

}  // namespace zumbra
