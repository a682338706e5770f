#include "common/CLog.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/platform/clock.h"
#include "tests/common/TempFolder.h"

using namespace PRESCORA_NS;
namespace clk = PRESCORA_NS::platform::clock;

namespace {

const std::string kStars(80, '*');

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clk::SetNowForTesting([] { return clk::LocalTime{2026, 12, 7, 9, 5, 3}; });
    log_.set_FileName(file_);
    log_.set_Header("Log envío/recepción mensajes con SOAP ");
  }
  void TearDown() override { clk::SetNowForTesting({}); }

  std::string Banner() const {
    return kStars + "\r\n" +
           "Log envío/recepción mensajes con SOAP  Interface 1.2\t07/12/2026 9:05:03\r\n" + kStars +
           "\r\n";
  }

  TempFolder dir_;
  std::string file_ = dir_ / "Interface.log";
  CLog log_;
};

TEST_F(LogTest, OptionsDecideWhetherAnythingIsWritten) {
  for (int options : {0, 2, 4, 8}) {
    log_.set_Options(options);
    log_.Writeln("mensaje");
    log_.WriteTrace(nullptr, true, "CConfig.LoadIni", "");
    EXPECT_FALSE(std::filesystem::exists(file_)) << "options " << options;
  }
  for (int options : {1, 3}) {
    std::filesystem::remove(file_);
    log_.set_Options(options);
    log_.Writeln("mensaje");
    log_.WriteTrace(nullptr, false, "CConfig.LoadIni", "True");
    EXPECT_EQ(ReadAll(file_), Banner() + "2026/12/07 09:05:03  Iniciando la clase CInterface\r\n" +
                                  "2026/12/07 09:05:03 mensaje\r\n" +
                                  "2026/12/07 09:05:03 OUT\tCConfig.LoadIni\tTrue\t\r\n")
        << "options " << options;
  }
}

TEST_F(LogTest, FirstTraceLineOfANewFileHasOnlyTheBanner) {
  log_.set_Header("Log de trazas del ");
  log_.set_Options(1);
  log_.WriteTrace(nullptr, true, "CConfig.UpdateAndSaveSended", "");
  log_.WriteTrace(nullptr, false, "CConfig.UpdateAndSaveSended", "True");
  log_.WriteTrace(nullptr, true, "X.Y", "", false);
  EXPECT_EQ(ReadAll(file_),
            kStars + "\r\nLog de trazas del  Interface 1.2\t07/12/2026 9:05:03\r\n" + kStars +
                "\r\n" + "2026/12/07 09:05:03 IN \tCConfig.UpdateAndSaveSended\t\t\r\n" +
                "2026/12/07 09:05:03 OUT\tCConfig.UpdateAndSaveSended\tTrue\t\r\n" +
                "IN \tX.Y\t\t\r\n");
}

TEST_F(LogTest, ExistingFileIsAppendedWithoutBanner) {
  WriteAll(file_, "old\r\n");
  log_.set_Options(1);
  log_.Writeln("uno");
  log_.Writeln("dos", false);
  EXPECT_EQ(ReadAll(file_), "old\r\n2026/12/07 09:05:03 uno\r\ndos\r\n");
}

TEST_F(LogTest, DeletedFileStartsAgainWithBanner) {
  log_.set_Options(1);
  log_.Writeln("uno");
  std::filesystem::remove(file_);
  clk::SetNowForTesting([] { return clk::LocalTime{2027, 1, 2, 23, 59, 58}; });
  log_.Writeln("dos");
  std::string text = ReadAll(file_);
  EXPECT_EQ(text.find("uno"), std::string::npos);
  EXPECT_NE(text.find("\t02/01/2027 23:59:58\r\n"), std::string::npos);
  EXPECT_NE(text.find("2027/01/02 23:59:58 dos\r\n"), std::string::npos);
}

TEST_F(LogTest, UnwritableTargetsLoseTheLineSilently) {
  log_.set_Options(1);
  log_.set_FileName(dir_ / "missing/Interface.log");
  log_.Writeln("perdido");
  log_.WriteTrace(nullptr, true, "A.B", "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  CLog unnamed;
  unnamed.set_Options(1);
  unnamed.Writeln("perdido");
  unnamed.WriteTrace(nullptr, true, "A.B", "");
  // A folder in the file's place.
  std::filesystem::create_directory(dir_ / "dir.log");
  log_.set_FileName(dir_ / "dir.log");
  log_.Writeln("perdido");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "dir.log"));
  // No temporary files left behind in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"dir.log"});
}

// Texts from the service or the settings: each stays on its own line and never shows the
// password (or user) of a URL, in message and trace lines alike.
TEST_F(LogTest, HostileTextsStayOnTheirLineAndHideUrlUserInformation) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"fallo\r\n2026/12/07 09:05:03 Dispensación aceptada",
       "fallo  2026/12/07 09:05:03 Dispensación aceptada"},
      {"solo\rCR y solo\nLF", "solo CR y solo LF"},
      {"http://ana:s3cr3t@proxy.local:3128", "http://********@proxy.local:3128"},
      {"Recuperado el valor 'https://ana:s3cr3t@srv/wsdl?x=1' para la propiedad",
       "Recuperado el valor 'https://********@srv/wsdl?x=1' para la propiedad"},
      {"HTTP://ana@srv/a", "HTTP://********@srv/a"},
      {"http://ana:pa/ss@srv/x", "http://********@srv/x"},
      {"ana:s3cr3t@proxy.local:3128", "********@proxy.local:3128"},
      {"escriba a soporte@prescora.es", "escriba a soporte@prescora.es"},
      {"http://srv:8080/wsdl", "http://srv:8080/wsdl"},
  };
  log_.set_Options(1);
  for (const Case& c : cases) {
    std::filesystem::remove(file_);
    log_.Writeln(c.text);
    log_.WriteTrace(nullptr, false, "modGlobal.GetPrivateProfileStringEx", c.text);
    std::vector<std::string> lines;
    std::string text = ReadAll(file_);
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 6u) << c.text;
    EXPECT_EQ(lines[4], "2026/12/07 09:05:03 " + c.shown);
    EXPECT_EQ(lines[5],
              "2026/12/07 09:05:03 OUT\tmodGlobal.GetPrivateProfileStringEx\t" + c.shown + "\t");
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << c.text;
  }
}

// Splits into CR LF terminated lines; a trailing piece without CR LF is kept as it is.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<unterminated>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST_F(LogTest, TwoProcessesAppendingAtOnceKeepEveryLineWhole) {
  constexpr int kLines = 400;
  // Several rounds, each starting with no file, so that both processes race to create it.
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove(file_);
    log_.set_Options(1);
    const std::string padding(300, 'x');  // long lines make torn writes visible
    bool ok = RunInChildren(2, [&](int process) {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
          log_.Writeln("P" + std::to_string(process) + " " + std::to_string(i) + " " + padding);
        } else {
          log_.WriteTrace(nullptr, true, "P" + std::to_string(process) + " " + std::to_string(i),
                          padding);
        }
      }
      return true;
    });
    ASSERT_TRUE(ok);
    std::vector<std::string> lines = Lines(ReadAll(file_));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], kStars);
    EXPECT_EQ(lines[2], kStars);
    const std::regex message("2026/12/07 09:05:03 (P[01] [0-9]+) x{300}");
    const std::regex trace("2026/12/07 09:05:03 IN \\t(P[01] [0-9]+)\\tx{300}\\t");
    int stars = 0, banners = 0, starts = 0;
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
      if (line == kStars) {
        ++stars;
        continue;
      }
      if (line.rfind("Log envío/recepción mensajes con SOAP  Interface 1.2\t", 0) == 0) {
        ++banners;
        continue;
      }
      if (line == "2026/12/07 09:05:03  Iniciando la clase CInterface") {
        ++starts;
        continue;
      }
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, message) || std::regex_match(line, match, trace))
          << "torn or mixed line: " << line;
      ++seen[match[1]];
    }
    EXPECT_EQ(stars, 2) << "round " << round;
    EXPECT_EQ(banners, 1) << "round " << round;
    EXPECT_EQ(starts, 1) << "round " << round;
    EXPECT_EQ(seen.size(), 2u * kLines) << "round " << round;
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
  }
}

}  // namespace
