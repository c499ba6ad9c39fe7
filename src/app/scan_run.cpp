#include "app/scan_run.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/log_directory.h"
#include "app/scan_state.h"
#include "base/fatal_error.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/config_reader.h"
#include "config/program_home.h"
#include "config/run_setup.h"
#include "config/startup_locks.h"
#include "decode/index_writer.h"
#include "output/console.h"
#include "output/error_record.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "platform/runtime_failure.h"
#include "support/address_patterns.h"
#include "support/crc32.h"
#include "support/fido_address.h"
#include "support/file_utils.h"
#include "support/packet_reader.h"
#include "support/packet_repack.h"
#include "support/section_finder.h"
#include "support/subject_cleaning.h"

namespace zumbra {

namespace {

constexpr const char* kConfigurationFile = "VORLANX.CFG";
// The message text before its first section that a first section file
// carries at most; what is beyond it is left out of the copy.
constexpr std::size_t kMaxPrelude = 256 * 1024;
constexpr std::size_t kSectionBuffer = 64 * 1024;

std::string scanBannerLine() {
  return "* " + std::string(kProductBanner) + " Scanner part.";
}

struct ScanCounters {
  long long packets = 0;
  long long messages = 0;
  long long sections = 0;
  long long files = 0;
  long long complete = 0;
};

struct ScanRun : RunSetup {
  ScanRun(Platform& p, Console& c, LogWriter& l) : platform(p), console(c), log(l) {}
  Platform& platform;
  Console& console;
  LogWriter& log;
  ExitStatus exitStatus;
  ScanCounters counters;
  std::vector<std::string> ownAddresses;
};

// --- Command line ----------------------------------------------------------

void writeScanHelp(Console& console) {
  console.writeColored(scanBannerLine() + "\r\n\r\n", color::kLightCyan);
  console.writeColored("Usage: zumbra-scan [<Options>]\r\n\r\n", color::kCyan);
  console.writeColored(
      " -Quiet     Be quiet\r\n"
      " -NoColor   No colours\r\n"
      " -?, -H     This help\r\n"
      " --help     This help, exit code 0\r\n"
      " --version  The banner\r\n\r\n"
      "Scans the packets of PKT_PATH into the base of UUE_PATH; run it on .pkt\r\n"
      "files after bundles are unpacked and before the tosser.\r\n",
      color::kCyan);
}

CommandLineAction parseScanCommandLine(const std::vector<std::string>& arguments,
                                       RunOptions& options, Console& console) {
  for (const std::string& a : arguments) {
    if (a == "--help") {
      writeScanHelp(console);
      return CommandLineAction::kHelpAsked;
    }
  }
  for (const std::string& a : arguments) {
    if (a == "--version") {
      console.writeDirect(scanBannerLine() + "\r\n");
      return CommandLineAction::kVersionShown;
    }
  }
  bool help = false;
  for (const std::string& a : arguments) {
    const std::string upper = upperCase(a);
    if (upper.size() < 2 || (upper[0] != '-' && upper[0] != '/')) {
      fatalError("Unknown parameter: " + hostText(upper));
    }
    const std::string word = upper.substr(1);
    if (word == "QUIET") {
      options.quiet = true;
      console.setQuiet(true);
    } else if (word == "NOCOLOR") {
      options.noColor = true;
      console.setNoColor(true);
    } else if (word == "?" || word == "H") {
      help = true;
    } else {
      fatalError("Unknown parameter: " + hostText(upper));
    }
  }
  if (!options.quiet) console.writePlain(scanBannerLine() + "\r\n");
  if (help) {
    writeScanHelp(console);
    return CommandLineAction::kHelpShown;
  }
  return CommandLineAction::kRun;
}

// --- Addresses ---------------------------------------------------------------

// "Z:N/F.P" of an address text; the zone `zone` when it gives none. Empty
// when it names no node.
std::string normalAddress(std::string_view text, int zone, int point = -1) {
  FidoAddressNumbers n = parseAddress(trimBlanks(text));
  if (n.net < 0 || n.node < 0) return {};
  const int z = n.zone >= 0 ? n.zone : zone;
  const int p = point >= 0 ? point : (n.point >= 0 ? n.point : 0);
  return numberText(z) + ":" + numberText(n.net) + "/" + numberText(n.node) + "." + numberText(p);
}

// What the first pass over a message's lines finds.
struct MessageFacts {
  std::string area;
  bool areaLine = false;
  std::string msgid;
  std::string msgidAddress;
  std::string intlDestination;
  std::string intlOrigin;
  int toPoint = -1;
  int fromPoint = -1;
  std::string originAddress;
};

int pointValue(std::string_view text) {
  long long v = 0;
  if (!parseNumber(trimBlanks(text), v) || v < 0 || v > 65535) return -1;
  return static_cast<int>(v);
}

void noteFact(MessageFacts& f, std::string_view line, bool first) {
  if (first && line.substr(0, 5) == "AREA:") {
    f.area = trimBlanks(line.substr(5));
    f.areaLine = true;
    return;
  }
  if (!line.empty() && line[0] == '\x01') {
    std::string_view k = line.substr(1);
    if (k.substr(0, 7) == "MSGID: ") {
      f.msgid = std::string(k.substr(7));
      f.msgidAddress = extractWord(1, f.msgid, " ");
    } else if (k.substr(0, 5) == "INTL ") {
      f.intlDestination = extractWord(2, line, " ");
      f.intlOrigin = extractWord(3, line, " ");
    } else if (k.substr(0, 5) == "TOPT ") {
      f.toPoint = pointValue(k.substr(5));
    } else if (k.substr(0, 5) == "FMPT ") {
      f.fromPoint = pointValue(k.substr(5));
    }
    return;
  }
  if (line.substr(0, 11) == " * Origin: ") {
    const std::size_t close = line.rfind(')');
    const std::size_t open = line.rfind('(');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
      f.originAddress = std::string(line.substr(open + 1, close - open - 1));
    }
  }
}

bool isSeenByLine(std::string_view line) {
  return line.substr(0, 8) == "SEEN-BY:" || line.substr(0, 6) == "\x01PATH:";
}

// --- One message into the base -------------------------------------------------

struct PacketWork {
  bool failed = false;  // something made from it is not durable: not recorded
};

// Where a line handed to the section finder lies in the packet.
struct LineSpan {
  std::uint64_t offset = 0;
  std::size_t size = 0;
};

// The lines of a message whose sections are cut out of the packet once
// they are in the base: the finder tells one line after another, in the
// order it was fed them, so the oldest span waiting is the line told.
struct MessageCuts {
  std::deque<LineSpan> waiting;
  std::vector<PacketCut>& cuts;
};

// The most of a posted name that a cut line carries: a header line may
// hold a name of thousands of bytes, and the line that replaces it must
// stay far below the longest line a packet may have.
constexpr std::size_t kCutNameLength = 255;

// The line a cut section leaves in the message.
std::string cutLine(const FoundSection& f, std::int32_t total) {
  return "[uu-code of " + f.postedName.substr(0, kCutNameLength) + " section " +
         numberText(f.number) + "/" + (total > 0 ? numberText(total) : std::string("?")) + " cut]";
}

class MessageWriter : public SectionSink {
 public:
  MessageWriter(ScanRun& run, ScanBase& base, SectionOffer offer, bool dropFirstLine,
                PacketWork& work, MessageCuts* cuts)
      : run_(run),
        base_(base),
        offer_(std::move(offer)),
        dropFirstLine_(dropFirstLine),
        work_(work),
        cuts_(cuts) {}

  void text(std::string_view line) override {
    [[maybe_unused]] LineSpan span = takeSpan();  // text stays in the packet
    if (dropFirstLine_) {
      dropFirstLine_ = false;
      return;
    }
    const Settings& s = run_.settings;
    if (isSeenByLine(line)) {
      if (!s.keepSeenBy) return;
    } else if (!line.empty() && line[0] == '\x01' && !s.keepKludges) {
      return;
    }
    if (open_) {
      writeBufferedLine(*open_->writer, line);
    } else if (!sectionSeen_ && preludeSize_ + line.size() <= kMaxPrelude) {
      prelude_.emplace_back(line);
      preludeSize_ += line.size() + 2;
    }
  }

  void sectionStart(const FoundSection& section) override {
    dropFirstLine_ = false;
    closeOpen();
    const bool first = !sectionSeen_;
    sectionSeen_ = true;
    auto open = std::make_unique<Open>();
    open->found = section;
    open->temp = createTemporaryBeside(run_.platform, run_.settings.basePath + "x", open->tempPath);
    if (!open->temp) {
      run_.log.line("Can't create a section file in " +
                        shownPath(run_.platform, run_.settings.basePath) + " (" +
                        run_.platform.lastErrorText() + ")",
                    logkind::kError);
      work_.failed = true;
      return;
    }
    open->writer = std::make_unique<BufferedWriter>(*open->temp, kSectionBuffer);
    if (first || section.number == 1) {
      for (const std::string& l : prelude_) writeBufferedLine(*open->writer, l);
    }
    open_ = std::move(open);
  }

  void sectionLine(std::string_view line) override {
    const LineSpan span = takeSpan();
    if (!open_) return;
    writeBufferedLine(*open_->writer, line);
    if (!open_->spanned) open_->begin = span.offset;
    open_->spanned = true;
    open_->end = span.offset + span.size;
  }

  void sectionEnd(const FoundSection& section) override {
    if (open_) open_->found = section;
  }

  void finish() { closeOpen(); }

 private:
  struct Open {
    std::unique_ptr<File> temp;  // holds the temporary's lock until it is placed
    std::unique_ptr<BufferedWriter> writer;
    std::string tempPath;
    FoundSection found;
    // Its lines in the packet: from the first byte of its first line to
    // the last of its last line, whose line end stays.
    bool spanned = false;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };

  LineSpan takeSpan() {
    if (!cuts_ || cuts_->waiting.empty()) return {};
    const LineSpan span = cuts_->waiting.front();
    cuts_->waiting.pop_front();
    return span;
  }

  // The section is in the base (placed now or before): its lines may go
  // from the packet.
  void noteCut(const Open& open, const FoundSection& f, const PlaceResult& placed) {
    if (!cuts_ || !open.spanned) return;
    const std::int32_t total =
        placed.record && placed.record->totalSections() ? placed.record->totalSections() : f.total;
    cuts_->cuts.push_back({open.begin, open.end - open.begin, cutLine(f, total)});
  }

  void discard(Open& open) {
    [[maybe_unused]] bool closed = open.writer->close();                   // its content is dropped
    [[maybe_unused]] bool gone = run_.platform.removeFile(open.tempPath);  // else swept
  }

  bool skippedFile(const std::string& upperName) const {
    for (const std::string& list : run_.settings.skipFiles) {
      if (matchFileNameList(upperName, list)) return true;
    }
    return false;
  }

  void closeOpen() {
    if (!open_) return;
    std::unique_ptr<Open> open = std::move(open_);
    const FoundSection& f = open->found;
    LogWriter& log = run_.log;
    const std::string what = "section " + numberText(f.number) + " of " +
                             (f.total ? numberText(f.total) : std::string("?")) + " of " +
                             f.postedName + " in " + offer_.areaTag;
    if (!f.refused.empty()) {
      log.line("Section refused (" + f.refused + "): " + what, logkind::kError);
      discard(*open);
      return;
    }
    if (skippedFile(upperCase(f.postedName))) {
      log.line("Skipped by SKIPFILE: " + what, logkind::kAction);
      discard(*open);
      return;
    }
    const std::uint8_t rule = run_.settings.sectionExist;
    const CopyRule copyRule = rule == kSectionOverwrite ? CopyRule::kOverwrite
                              : rule == kSectionSkip    ? CopyRule::kSkip
                                                        : CopyRule::kRename;
    // The base's flush makes it durable before an index lists it; a copy
    // that may replace a listed section file in place is synced now.
    const bool synced = copyRule != CopyRule::kOverwrite || open->writer->sync();
    if (!synced || !open->writer->close()) {
      log.line("Can't write section file: " + shownPath(run_.platform, open->tempPath) + " (" +
                   run_.platform.lastErrorText() + ")",
               logkind::kError);
      work_.failed = true;
      [[maybe_unused]] bool gone = run_.platform.removeFile(open->tempPath);  // else swept
      return;
    }
    SectionOffer offer = offer_;
    offer.postedName = f.postedName;
    offer.number = f.number;
    offer.total = f.total;
    offer.codeCrc = f.codeCrc;
    PlaceResult placed = base_.place(offer, open->tempPath, copyRule);
    switch (placed.placement) {
      case Placement::kRefusedName:
        log.line("File name refused: " + what, logkind::kError);
        return;
      case Placement::kTaken:
        if (log.full()) log.line("Taken before: " + what, logkind::kDetail);
        noteCut(*open, f, placed);
        return;
      case Placement::kSkippedCopy:
        // The base holds the same code: the copy's lines may go as well.
        log.line("Copy skipped (SECTIONEXIST SKIP): " + what, logkind::kAction);
        noteCut(*open, f, placed);
        return;
      case Placement::kFailed:
        log.line("Can't place section file of " + what + " (" + run_.platform.lastErrorText() + ")",
                 logkind::kError);
        work_.failed = true;
        return;
      default:
        break;
    }
    noteCut(*open, f, placed);
    ++run_.counters.sections;
    if (placed.placement == Placement::kNewIndex) ++run_.counters.files;
    if (placed.complete) ++run_.counters.complete;
    const IndexRecord& r = *placed.record;
    std::string line = "  " + r.fileName + ", " + r.areaTag + ", section " + numberText(f.number) +
                       " of " +
                       (r.totalSections() ? numberText(r.totalSections()) : std::string("?"));
    if (placed.placement == Placement::kDuplicate) line += ", copy";
    if (placed.placement == Placement::kOverwritten) line += ", copy replaced";
    if (placed.complete) line += ", complete";
    run_.console.writeColored(line + "\r\n", placed.complete ? color::kLightGreen : color::kCyan);
    log.line(trimBlanks(line) + " (" + placed.sectionFile + ")", logkind::kAction);
  }

  ScanRun& run_;
  ScanBase& base_;
  SectionOffer offer_;
  bool dropFirstLine_;
  PacketWork& work_;
  MessageCuts* cuts_;
  std::vector<std::string> prelude_;
  std::size_t preludeSize_ = 0;
  bool sectionSeen_ = false;
  std::unique_ptr<Open> open_;
};

// Each entry of the area filter and of the twit lists is a pattern list,
// tried against the upper-cased field.
bool matchesAnyPattern(const StringSet& lists, const std::string& upper) {
  return matchesAnyAreaPattern(lists, upper);
}

// Why a message is not taken; empty when it is.
std::string refusal(const ScanRun& run, const PacketHeader& header, const PackedMessage& m,
                    const MessageFacts& f, std::string& areaTag, std::string& sender) {
  const Settings& s = run.settings;
  const int originZone = header.origin.zone;
  if (f.areaLine) {
    areaTag = upperCase(f.area);
    if (areaTag.empty()) return "no area tag";
    const bool listed = matchesAnyPattern(s.areaFilter, areaTag);
    if (s.areaFilterIsScanList ? !listed : listed) return "area not scanned";
    sender = normalAddress(f.originAddress, originZone);
    if (sender.empty()) sender = normalAddress(f.msgidAddress, originZone);
    if (sender.empty()) {
      sender = normalAddress(numberText(m.origNet) + "/" + numberText(m.origNode), originZone);
    }
  } else {
    areaTag = "NETMAIL";
    std::string destination =
        f.intlDestination.empty()
            ? normalAddress(numberText(m.destNet) + "/" + numberText(m.destNode),
                            header.destination.zone, std::max(f.toPoint, 0))
            : normalAddress(f.intlDestination, header.destination.zone, std::max(f.toPoint, 0));
    sender = f.intlOrigin.empty()
                 ? normalAddress(numberText(m.origNet) + "/" + numberText(m.origNode), originZone,
                                 std::max(f.fromPoint, 0))
                 : normalAddress(f.intlOrigin, originZone, std::max(f.fromPoint, 0));
    if (std::find(run.ownAddresses.begin(), run.ownAddresses.end(), destination) ==
        run.ownAddresses.end()) {
      return "netmail in transit to " + destination;
    }
    if (matchAddressList(sender, s.ignoreNetmail)) return "netmail from " + sender + " ignored";
  }
  if (s.twitCheckMode == kTwitCheckFull) {
    if (matchesAnyPattern(s.twitNames, upperCase(m.fromName))) return "twit " + m.fromName;
    if (matchesAnyPattern(s.twitSubjects, upperCase(m.subject))) return "twit subject";
    if (matchAddressList(sender, s.twitAddresses)) return "twit " + sender;
  }
  return {};
}

std::uint32_t messageIdentity(const PackedMessage& m, const MessageFacts& f,
                              std::uint32_t textCrc) {
  if (!f.msgid.empty()) return crc32Of("MSGID " + f.msgid);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::string* field : {&m.fromName, &m.toName, &m.subject, &m.dateTime}) {
    crc = crc32Update(crc, *field);
    crc = crc32Update(crc, std::string_view("\0", 1));
  }
  crc = crc32Update(crc, &textCrc, sizeof textCrc);
  return ~crc;
}

// --- One packet ----------------------------------------------------------------

struct PacketOutcome {
  bool read = false;     // it was read (maybe damaged): record it
  bool damaged = false;  // never deleted, never repacked
  bool stopped = false;  // the scan was asked to stop within it
  /// The CRC-32 and size of the whole packet, summed as it was read.
  bool summed = false;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  /// The lines of the sections taken, to be cut out of the packet.
  std::vector<PacketCut> cuts;
};

// Whether the sections taken from a packet from `origin` are cut out of it.
bool repacksFrom(const Settings& s, const PacketAddress& origin) {
  return s.enableRepack && !s.deleteAfterScan &&
         !matchAddressList(addressText(origin), s.noRepackAddresses);
}

PacketOutcome scanPacket(ScanRun& run, ScanBase& base, const std::string& path, PacketWork& work) {
  PacketOutcome outcome;
  Platform& platform = run.platform;
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
  if (!file) {
    run.log.line(
        "Can't open packet: " + shownPath(platform, path) + " (" + platform.lastErrorText() + ")",
        logkind::kError);
    return outcome;
  }
  PacketReader reader(*file);
  PacketHeader header;
  if (!reader.readHeader(header)) {
    run.log.line("Damaged packet: " + shownPath(platform, path) +
                     " at offset 0: " + reader.damage() + "; left for the tosser",
                 logkind::kError);
    run.console.writeColored("Packet " + justFileName(path) + ": damaged\r\n", color::kLightRed);
    outcome.read = true;
    outcome.damaged = true;
    outcome.summed = reader.wholeSum(outcome.crc, outcome.size);
    return outcome;
  }
  if (matchAddressList(addressText(header.origin), run.settings.ignorePackets)) {
    run.log.line("Packet ignored (IGNOREPACKET " + addressText(header.origin) +
                     "): " + shownPath(platform, path),
                 logkind::kAction);
    return outcome;
  }
  // Netmail to the system the packet was made for is addressed to us.
  run.ownAddresses.push_back(addressText(header.destination));
  struct Forget {
    std::vector<std::string>& list;
    ~Forget() { list.pop_back(); }
  } forget{run.ownAddresses};
  const std::uint32_t receipt = packDosTime(platform.now());
  const bool repack = repacksFrom(run.settings, header.origin);
  MessageCuts cuts{{}, outcome.cuts};
  long long messages = 0;
  PackedMessage m;
  PacketReader::Next next;
  // The first pass over a message's text checks it and learns what the
  // decision needs: the area, the kludges, the origin line, and (for a
  // message without a MSGID) the CRC of its lines.
  MessageFacts facts;
  bool first = true;
  std::uint32_t textCrc = 0;
  const std::function<void(std::string_view)> learn = [&](std::string_view line) {
    noteFact(facts, line, first);
    first = false;
    if (facts.msgid.empty()) {
      textCrc = crc32Update(textCrc, line);
      textCrc = crc32Update(textCrc, "\r");
    }
  };
  for (;;) {
    facts = MessageFacts{};
    first = true;
    textCrc = 0xFFFFFFFFu;
    next = reader.next(m, learn);
    if (next != PacketReader::Next::kMessage) break;
    ++messages;
    ++run.counters.messages;
    std::string areaTag;
    std::string sender;
    const std::string why = refusal(run, header, m, facts, areaTag, sender);
    if (!why.empty()) {
      if (run.log.full()) {
        run.log.line("Message passed over (" + why + "): " + m.fromName + ", " + m.subject,
                     logkind::kDetail);
      }
      continue;
    }
    SectionOffer offer;
    offer.areaTag = areaTag;
    offer.fromName = m.fromName;
    offer.toName = m.toName;
    offer.messageDate = m.dateTime;
    offer.subject = m.subject;
    offer.identity = messageIdentity(m, facts, ~textCrc);
    offer.receipt = receipt;
    offer.messageTime = messageDosTime(m.dateTime);
    // Netmail keeps its code unless REPACKNETMAIL asks otherwise.
    const bool cutHere = repack && (facts.areaLine || run.settings.repackNetmail);
    cuts.waiting.clear();
    MessageWriter writer(run, base, offer, facts.areaLine, work, cutHere ? &cuts : nullptr);
    SectionFinderOptions options;
    options.subject = m.subject;
    options.checkUuCode = run.settings.checkUuCode;
    options.checkDepth = run.settings.checkDepth;
    SectionFinder finder(options, writer);
    if (!reader.forEachLine(m, [&](std::string_view line) {
          if (cutHere) cuts.waiting.push_back({reader.lineOffset(), line.size()});
          finder.line(line);
          return true;
        })) {
      next = PacketReader::Next::kDamaged;
    }
    finder.finish();
    writer.finish();
    if (next == PacketReader::Next::kDamaged) break;
    if (platform.escapeRequested()) {
      // What was made is kept; the packet stays unrecorded, and the next
      // scan takes the rest of it, the messages taken known by the base.
      outcome.stopped = true;
      break;
    }
  }
  outcome.read = !outcome.stopped;
  if (outcome.read) outcome.summed = reader.wholeSum(outcome.crc, outcome.size);
  std::string line = "Packet " + justFileName(path) + " (" + addressText(header.origin) +
                     "): " + numberText(messages) + " message(s)";
  if (outcome.stopped) {
    line += ", stopped";
  } else if (next == PacketReader::Next::kDamaged) {
    outcome.damaged = true;
    run.log.line("Damaged packet: " + shownPath(platform, path) + " at offset " +
                     numberText(static_cast<long long>(reader.damageOffset())) + ": " +
                     reader.damage() + "; left for the tosser",
                 logkind::kError);
    line += ", damaged";
  }
  run.console.writeColored(line + "\r\n", outcome.damaged ? color::kLightRed : color::kCyan);
  run.log.line(line, logkind::kAction);
  return outcome;
}

// --- The scan --------------------------------------------------------------------

// "*.PKT" or an extension of PKT_EXTENSIONS, the whole extension compared
// ("x.pktx" is no packet).
bool hasPacketExtension(const Settings& s, std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = upperCase(name.substr(dot + 1));
  if (ext == "PKT") return true;
  return s.packetExtensions.count(ext) != 0;
}

// The kept original of a repacked packet: the packet's name and ".BAK".
bool isPacketBackupName(const Settings& s, std::string_view name) {
  constexpr std::string_view kBak = ".BAK";
  return name.size() > kBak.size() && name.substr(name.size() - kBak.size()) == kBak &&
         hasPacketExtension(s, name.substr(0, name.size() - kBak.size()));
}

// A backup is never a packet, even where PKT_EXTENSIONS names BAK.
bool isPacketName(const Settings& s, const std::string& name) {
  return hasPacketExtension(s, name) && !isPacketBackupName(s, name);
}

// The packet directories before the scan: what a killed repacking left
// (hidden temporaries) goes, and so do backups older than DAYS2KEEP days.
void tidyPacketDirectories(ScanRun& run) {
  Platform& platform = run.platform;
  const Settings& s = run.settings;
  const std::uint32_t now = packDosTime(platform.now());
  for (const std::string& directory : s.packetPaths) {
    sweepTemporaries(platform, directory);
    for (const DirEntry& e : platform.findFiles(directory + "*.*", attr::kArchive)) {
      if (!isPacketBackupName(s, e.name) || daysBetween(e.dosTime, now) <= s.daysToKeep) continue;
      const std::string path = directory + e.name;
      if (platform.removeFile(path)) {
        run.log.line("Backup removed after " + numberText(s.daysToKeep) +
                         " days: " + shownPath(platform, path),
                     logkind::kAction);
      } else {
        run.log.line("Can't remove backup: " + shownPath(platform, path) + " (" +
                         platform.lastErrorText() + ")",
                     logkind::kError);
      }
    }
  }
}

// Cuts the sections taken out of the packet at `path`, whose content the
// base now holds, so that the tosser stores its messages without their
// code. `record` is what the state file will know of the packet: the
// repacked one once it is in place, else the packet as it was read.
void repackTaken(ScanRun& run, const std::string& path, PacketOutcome& outcome,
                 PacketRecord& record) {
  Platform& platform = run.platform;
  RepackRequest request;
  request.path = path;
  request.cuts = std::move(outcome.cuts);
  request.size = record.size;
  request.crc = record.crc;
  if (run.settings.createBackup) {
    request.backupPath = packetBackupPath(path);
    request.backupTime = packDosTime(platform.now());
  }
  RepackResult result;
  if (!repackPacket(platform, request, result)) {
    run.log.line("Can't repack packet: " + result.failure, logkind::kError);
    return;
  }
  record.size = result.size;
  record.crc = result.crc;
  record.time = result.dosTime;
  std::string line = "Packet " + justFileName(path) +
                     " repacked: " + numberText(static_cast<long long>(request.cuts.size())) +
                     " section(s) cut";
  if (!request.backupPath.empty()) line += ", original kept as " + justFileName(request.backupPath);
  run.console.writeColored(line + "\r\n", color::kCyan);
  run.log.line(line, logkind::kAction);
}

void takeLock(ScanRun& run, const std::string& directory) {
  switch (run.locks.lockDirectory(run.platform, directory)) {
    case RunLocks::Taken::kHeld:
      return;
    case RunLocks::Taken::kBusy:
      throw AnotherRunWorking(shownDirectory(run.platform, directory));
    case RunLocks::Taken::kFailed:
      baseNotWritable(run.platform, directory);
  }
}

void scan(ScanRun& run) {
  Platform& platform = run.platform;
  const Settings& s = run.settings;
  // The scan holds the base's lock and starts no program: nothing else
  // changes the base while it runs (the names the base loads are taken as
  // the whole truth until the end as well), so its own thousands of files
  // there raise no event to be read.
  platform.claimDirectory(s.basePath);
  ScanBase base(platform, s.basePath);
  sweepTemporaries(platform, s.basePath);
  base.load(run.log);
  base.expire(s.daysToKeep, packDosTime(platform.now()), run.log);

  // This system's addresses: those the packet is addressed to (added per
  // packet), and those of its TIC files and reports.
  for (const std::string& own : {s.ticAddress, s.reportAddress}) {
    const std::string address = normalAddress(own, 0);
    if (!address.empty()) run.ownAddresses.push_back(address);
  }

  tidyPacketDirectories(run);

  const std::string statePath = run.home.state + std::string(kScanStateFile);
  ScanState state;
  state.load(platform, statePath);

  std::vector<std::pair<std::string, DirEntry>> packets;
  for (const std::string& directory : s.packetPaths) {
    for (const DirEntry& e : platform.findFiles(directory + "*.*", attr::kArchive)) {
      if (isPacketName(s, e.name)) packets.emplace_back(directory + e.name, e);
    }
  }
  std::vector<std::string> present;
  present.reserve(packets.size());
  for (const auto& p : packets) present.push_back(platform.hostPath(p.first));
  state.keepOnly(present);

  // A packet whose whole content is in the base goes with DELETEAFTERSCAN;
  // a damaged one stays for the tosser.
  auto deleteTaken = [&](const std::string& path, const std::string& name, bool damaged) {
    if (!s.deleteAfterScan || damaged) return;
    if (platform.removeFile(path)) {
      run.log.line("Packet deleted: " + name, logkind::kAction);
    } else {
      run.log.line("Can't delete packet: " + name + " (" + platform.lastErrorText() + ")",
                   logkind::kError);
    }
  };
  for (const auto& [path, entry] : packets) {
    if (platform.escapeRequested()) break;
    const std::string name = platform.hostPath(path);
    // Recorded once everything made from it was durable: a scan killed
    // before it deleted the packet leaves that to this one.
    if (const PacketRecord* known = state.byName(name, entry.size, entry.dosTime)) {
      deleteTaken(path, name, known->damaged);
      continue;
    }
    // A copy of a packet taken under another name is known by its CRC, so
    // the packet is read for it first where one of its size is recorded;
    // else its CRC is summed as the scan reads it.
    FileCrc sum;
    if (state.knowsSize(entry.size)) {
      sum = fileCrc32(platform, path);
      if (!sum.ok) continue;
    }
    if (const PacketRecord* known = sum.ok ? state.bySum(entry.size, sum.crc) : nullptr) {
      if (run.log.full()) {
        run.log.line("Packet scanned before as " + known->name + ": " + name, logkind::kDetail);
      }
      const bool damaged = known->damaged;
      state.record({entry.size, sum.crc, entry.dosTime, damaged, name});
      if (s.deleteAfterScan && !damaged && !state.save(platform, statePath)) continue;
      deleteTaken(path, name, damaged);
      continue;
    }
    ++run.counters.packets;
    PacketWork work;
    PacketOutcome outcome = scanPacket(run, base, path, work);
    std::string failed;
    if (!base.flush(failed)) {
      run.log.line("Can't write index: " + shownPath(platform, failed) + " (" +
                       platform.lastErrorText() + ")",
                   logkind::kError);
      work.failed = true;
    }
    if (outcome.stopped) break;
    if (!outcome.read || work.failed) continue;
    // Read whole, and as it was listed: else it is read anew next time.
    if (!outcome.summed || outcome.size != entry.size || (sum.ok && sum.crc != outcome.crc)) {
      continue;
    }
    PacketRecord record{entry.size, outcome.crc, entry.dosTime, outcome.damaged, name};
    // Only a packet read in full is repacked: the sections are durable in
    // the base by now. Renamed into place before the state knows it, so a
    // kill between the two leaves a repacked packet that the next scan
    // reads again and finds nothing more in.
    if (!outcome.damaged && !outcome.cuts.empty()) repackTaken(run, path, outcome, record);
    state.record(record);
    if (!state.save(platform, statePath)) {
      run.log.line(
          "Can't write " + shownPath(platform, statePath) + " (" + platform.lastErrorText() + ")",
          logkind::kError);
      continue;
    }
    deleteTaken(path, name, outcome.damaged);
  }
  if (!state.save(platform, statePath)) {
    run.log.line(
        "Can't write " + shownPath(platform, statePath) + " (" + platform.lastErrorText() + ")",
        logkind::kError);
  }
}

void writeScanSummary(ScanRun& run) {
  const ScanCounters& c = run.counters;
  const std::string text =
      "Packets: " + numberText(c.packets) + ", Messages: " + numberText(c.messages) +
      ", Sections: " + numberText(c.sections) + ", Files: " + numberText(c.files) +
      ", Complete: " + numberText(c.complete);
  run.console.setColor(color::kGreen);
  if (!run.options.quiet) {
    std::string rule(79, '\xC4');
    run.console.writePlain(rule + "\r\n" + text + "\r\n" + rule + "\r\n");
  }
  run.log.line(text, logkind::kResult);
}

int runScan(ScanRun& run, const std::vector<std::string>& arguments) {
  Platform& platform = run.platform;
  Console& console = run.console;
  CommandLineAction action = parseScanCommandLine(arguments, run.options, console);
  setRuntimeFailureScreen(run.options.noColor);
  if (action != CommandLineAction::kRun) {
    console.restoreStartupAttribute();
    return exitCodeFor(action);
  }
  console.setColor(color::kCyan);
  ConfigContext config(run.settings, platform, console, false);
  config.baseDirectory = run.home.config;
  readConfiguration(run.home.config + kConfigurationFile, config);
  if (run.settings.basePath.empty()) fatalError("You must define UUE_PATH!");
  if (run.settings.packetPaths.empty()) fatalError("You must define PKT_PATH!");
  takeLock(run, run.settings.basePath);
  // The state file lies in the state directory: one scan there at a time.
  takeLock(run, run.home.state);

  makeLogDirectory(run.settings, platform, console);
  run.log.open(console, run.settings.logFile, run.settings.logLevel, run.home.log,
               kScannerLogEntry);
  scan(run);
  writeScanSummary(run);
  console.writeColored("\xFE Done.", color::kCyan);
  console.restoreStartupAttribute();
  console.writePlain("\r\n");
  run.log.close();
  run.exitStatus.noteStops(platform.stopCauses());
  return run.exitStatus.code();
}

}  // namespace

int scanMain(Platform& platform, const std::vector<std::string>& arguments) {
  Console console(platform);
  LogWriter log(platform, scanBannerLine());
  ScanRun run(platform, console, log);
  run.home = findProgramHome(platform);
  try {
    return runScan(run, arguments);
  } catch (const AnotherRunWorking& refused) {
    console.restoreStartupAttribute();
    console.writeError(anotherRunMessage(refused.path()), color::kLightRed);
    run.exitStatus.note(ExitReason::kLocked);
    return run.exitStatus.code();
  } catch (const FatalError& error) {
    console.writeError("\r\n! Error: " + std::string(error.what()) + "\r\n", color::kLightRed);
    if (!console.quiet()) console.restoreStartupAttribute();
    if (log.isOpen()) {
      log.line("Fatal: " + std::string(error.what()), logkind::kError);
      log.close();
    }
    run.exitStatus.note(ExitReason::kFatal);
    return run.exitStatus.code();
  }
}

int scanProgramMain(int argc, char** argv) {
  std::unique_ptr<Platform> platform = makePosixPlatform(argc > 0 ? argv[0] : "zumbra-scan");
  installRuntimeFailureRecord(findProgramHome(*platform).state + std::string(kErrorRecordFile),
                              errorRecordPrefix);
  platform->installInterruptHandlers();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return scanMain(*platform, arguments);
}

}  // namespace zumbra
