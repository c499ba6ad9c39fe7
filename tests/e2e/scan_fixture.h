// The scanner end to end: packets in an inbound of the fixture, written by
// hand or by crashmail's crashwrite, scanned by the built zumbra-scan into
// the base that zumbra /RUN then decodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/packet_builder.h"
#include "e2e/decode_fixture.h"

namespace zumbra::testing {

inline constexpr const char* kCrashwrite = "/usr/bin/crashwrite";

/// What one crashwrite call puts into its packet.
struct CrashMessage {
  std::string area = "RU.PASCAL";  ///< empty: netmail
  std::string fromName = "Mark";
  std::string fromAddress = "2:5020/1072";
  std::string toName = "All";
  std::string toAddress = "2:5020/2";
  std::string subject = "test";
  std::string text;  ///< LF or CR LF lines
  std::string packetFrom = "2:5020/1072";
  std::string packetTo = "2:5020/2";
};

class ScanRoad : public DecodeBase {
 protected:
  ScanRoad() {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "staging");
    config.push_back("PKT_PATH " + dir / "in");
  }

  static bool haveCrashwrite() { return fileExists(kCrashwrite); }

  /// The packet crashwrite writes for `m`, as bytes.
  std::string crashPacket(const CrashMessage& m) {
    fs::remove_all(dir / "staging");
    fs::create_directories(dir / "staging");
    std::string text = m.text;
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lf += text[i] == '\r' ? '\n' : text[i];
    }
    writeFile(dir / "message.txt", lf);
    RunRequest request;
    request.program = kCrashwrite;
    request.arguments = {"DIR",       dir / "staging",     "FROMNAME",    m.fromName,
                         "FROMADDR",  m.fromAddress,       "TONAME",      m.toName,
                         "TOADDR",    m.toAddress,         "SUBJECT",     m.subject,
                         "TEXT",      dir / "message.txt", "PKTFROMADDR", m.packetFrom,
                         "PKTTOADDR", m.packetTo};
    if (!m.area.empty()) {
      request.arguments.push_back("AREA");
      request.arguments.push_back(m.area);
    }
    RunResult r = runBinary(request);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& e : fs::directory_iterator(dir / "staging")) {
      return readFile(e.path().string());
    }
    ADD_FAILURE() << "crashwrite wrote no packet";
    return {};
  }

  /// One packet of the messages of several: the first header, each
  /// packet's messages, one closing 00 00.
  static std::string joinPackets(const std::vector<std::string>& packets) {
    std::string out = packets.at(0).substr(0, kHeaderSize);
    for (const std::string& p : packets) out += p.substr(kHeaderSize, p.size() - kHeaderSize - 2);
    return out + std::string(2, '\0');
  }

  void putPacket(const std::string& name, const std::string& bytes) {
    writeFile(dir / ("in/" + name), bytes);
  }

  /// Runs zumbra-scan with `arguments`.
  RunResult scan(std::vector<std::string> arguments = {}) {
    writeConfig();
    RunRequest request;
    request.program = ZUMBRA_SCAN_BINARY;
    request.arguments = std::move(arguments);
    request.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
    request.workingDirectory = dir.path();
    request.timeoutMs = timeoutMs;
    last = runBinary(request);
    return last;
  }

  /// Runs zumbra-scan under strace with the given strace options.
  RunResult scanUnderStrace(std::vector<std::string> straceOptions) {
    writeConfig();
    RunRequest request;
    request.program = kStrace;
    request.arguments = std::move(straceOptions);
    request.arguments.push_back(ZUMBRA_SCAN_BINARY);
    request.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
    request.workingDirectory = dir.path();
    request.timeoutMs = timeoutMs;
    return runBinary(request);
  }

  /// The summary line of the last scan.
  static std::string scanSummary(const RunResult& r) {
    std::size_t at = r.out.find("Packets: ");
    if (at == std::string::npos) return "(no summary)";
    return r.out.substr(at, r.out.find('\n', at) - at);
  }
  static std::string scanCounts(int packets, int messages, int sections, int files, int complete) {
    return "Packets: " + std::to_string(packets) + ", Messages: " + std::to_string(messages) +
           ", Sections: " + std::to_string(sections) + ", Files: " + std::to_string(files) +
           ", Complete: " + std::to_string(complete);
  }

  /// The index files of the base.
  std::vector<std::string> indexes() const {
    std::vector<std::string> out;
    for (const std::string& n : names("base")) {
      if (n.size() > 4 && n.substr(n.size() - 4, 3) == ".J0") out.push_back(n);
    }
    return out;
  }

  /// A text of `sections` messages holding `data` encoded as `name`.
  static std::vector<std::string> sectionTexts(const std::string& data, const std::string& name,
                                               int sections, SectionTextOptions options = {}) {
    return makeSectionTexts(data, name, sections, options);
  }

  static constexpr std::size_t kHeaderSize = 58;
};

}  // namespace zumbra::testing
