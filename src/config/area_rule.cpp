#include "config/area_rule.h"

#include "base/fatal_error.h"
#include "base/text.h"
#include "config/config_reader.h"
#include "config/keywords.h"
#include "config/settings.h"

namespace zumbra {

namespace {

// The text behind the first occurrence of `marker`, at most `max`
// characters; false when the line does not hold the marker.
bool textBehind(const std::string& line, std::string_view marker, std::size_t max,
                std::string& text) {
  const std::size_t pos = line.find(marker);
  if (pos == std::string::npos) return false;
  const std::size_t from = pos + marker.size();
  text = from < line.size() ? line.substr(from, max) : std::string();
  return true;
}

bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The first blank-delimited word of `text`, leading blanks skipped (the
// "$T" name may stand apart from its marker).
std::string firstWord(const std::string& text) {
  return extractWord(1, text, " ");
}

// The text up to the first blank: the value written right behind a marker,
// empty when a blank follows the marker.
std::string leadingWord(const std::string& text) {
  return text.substr(0, text.find(' '));
}

}  // namespace

void parseAreaRule(const ConfigLine& configLine, RuleList list, ConfigContext& ctx) {
  const std::string& line = configLine.text;
  Settings& settings = ctx.settings;
  AreaRule rule;
  std::string text;

  // The destination as written. Without one (or with an option in its
  // place) the files would go into the current directory.
  const std::string destination = extractWord(3, configLine.raw, " =");
  if (destination.empty() || destination.front() == '$') {
    fatalError("Parameter need: " + hostText(configLine.raw));
  }
  rule.destination = readDirectory(destination, ctx);

  if (textBehind(line, "$T", 128, text)) {
    rule.hatchFlag = true;
    rule.hatchArea = firstWord(text);
  }

  if (holds(line, "$D+")) rule.descriptIonFlag = kRuleFlagUpdate;
  if (holds(line, "$D-")) rule.descriptIonFlag = kRuleFlagSkip;
  if (holds(line, "$F+")) rule.filesBbsFlag = kRuleFlagUpdate;
  if (holds(line, "$F-")) rule.filesBbsFlag = kRuleFlagSkip;

  rule.ruleFields = settings.descFields;

  if (textBehind(line, "$MD", 129, text)) {
    settings.fieldsChosen = true;
    const char selector = text.empty() ? '\0' : text[0];
    switch (selector) {
      case '+':
        rule.ruleDescriptorMode = kDescriptorNormal;
        break;
      case '-':
        rule.ruleDescriptorMode = kDescriptorNone;
        break;
      case 'C':
        rule.ruleDescriptorMode = kDescriptorCopy;
        break;
      case 'M':
        rule.ruleDescriptorMode = kDescriptorMove;
        break;
      default:
        rule.ruleDescriptorMode = kRuleDescriptorKeep;
        break;
    }
    if (selector != '-') {
      const std::string name = text.size() > 1 ? text.substr(1, 128) : std::string();
      rule.descFileName = leadingWord(name);
    }
  }

  if (textBehind(line, "$P", 6, text)) {
    settings.fieldsChosen = true;
    rule.ruleFields = DescFields{};
    const std::string word = leadingWord(text);
    rule.ruleFields.from = holds(word, "F");
    rule.ruleFields.to = holds(word, "T");
    rule.ruleFields.subject = holds(word, "S");
    rule.ruleFields.info = holds(word, "I");
  }

  if (textBehind(line, "$A", 4, text)) {
    std::string type = leadingWord(text);
    if (!type.empty() && type.back() == '+') {
      type.pop_back();
      rule.archivePlus = true;
    }
    rule.archiveType = type;
  }

  rule.ruleResultExist = settings.resultExist;
  if (textBehind(line, "$E", 6, text)) {
    const std::string word = leadingWord(text);
    if (holds(word, "R"))
      rule.ruleResultExist = kExistRename;
    else if (holds(word, "S"))
      rule.ruleResultExist = kExistSkip;
    else if (holds(word, "O"))
      rule.ruleResultExist = kExistOverwrite;
  }

  rule.fileMask = "*.*";
  if (textBehind(line, "$MF", 14, text)) {
    const std::string mask = leadingWord(text);
    if (mask.empty()) fatalError("Parameter need: " + line);
    rule.fileMask = mask;
  }

  rule.areaMask = extractWord(2, line, " =");

  if (holds(line, "$R")) {
    rule.rOption = true;
    if (!holds(line, "$T")) fatalError("Can't use $R without $T!");
  }

  if (list == RuleList::resultDirRules) {
    settings.resultDirRules.push_back(std::move(rule));
  } else {
    settings.resultRules.push_back(std::move(rule));
  }
}

}  // namespace zumbra
