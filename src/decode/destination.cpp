#include "decode/destination.h"

#include <vector>

#include "decode/decode_context.h"
#include "support/area_directory.h"
#include "support/subject_cleaning.h"
#include "base/text.h"
#include "base/wildcard.h"

namespace zumbra {

namespace {

constexpr std::size_t kArchiveTypeLength = 3;

// Takes over the values of a matching rule; returns whether its area mask
// holds a "*".
bool applyRule(const AreaRule& rule, FileOptions& options) {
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
  std::string upper = upperCase(justFileName(fileName));
  for (const AreaRule& rule : rules) {
    if (matchPatternList(areaTag, rule.areaMask) && matchFileNameList(upper, rule.fileMask)) {
      return &rule;
    }
  }
  return nullptr;
}

bool resolveDestination(const DecodeContext& context, std::string_view areaTag,
                        std::string_view fileName, FileOptions& options) {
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
  if (const AreaRule* rule = findAreaRule(settings.resultDirRules, areaTag, fileName)) {
    star = applyRule(*rule, options);
  }

  bool fits = true;
  if (options.destDir == settings.resultPath && settings.autoCreateResult &&
      !matchesAnyAreaPattern(settings.noAutoCreateAreas, areaTag)) {
    std::string directory = areaDirectory(context.platform, context.console, context.log,
                                          settings.autoCreatePath, areaTag);
    if (directory.empty()) {
      fits = false;
    } else {
      options.destDir = directory;
    }
  }
  // A destination from the command line takes every file, also one whose
  // area directory was just made.
  if (!run.destinationOverride.empty()) {
    options.destDir = run.destinationOverride;
    fits = true;
  }

  if (run.filesBbsSwitch == 1) options.skipFilesBbs = false;
  if (run.filesBbsSwitch == 2) options.skipFilesBbs = true;
  if (run.descriptIonSwitch == 1) options.skipDescriptIon = false;
  if (run.descriptIonSwitch == 2) options.skipDescriptIon = true;

  options.redirected = options.destDir != settings.resultPath;
  options.specificRule = options.redirected && !star;
  return fits && options.destDir.size() <= kStr255;
}

}  // namespace zumbra
