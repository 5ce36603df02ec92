// The wizard speaks Spanish whatever the locale it is started in: its confirmation, the real
// message box on an X server of the test's own, offers "Sí", "No" and "Cancelar". The screen is
// saved beside the build's other snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"

namespace qv {
namespace {

// As the user reads it: the mnemonic's marker is not shown.
std::string Shown(std::string text) {
  std::erase(text, '&');
  return text;
}

class SpanishWizard : public testing::WizardTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(SpanishWizard, TheConfirmationOffersSiNoCancelar) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XServer x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  const std::string lang = GetParam();
  const std::string png =
      std::string(QV_SNAPSHOT_DIR) + "/confirmacion-" + (lang == "C" ? "C" : "es_AR") + ".png";
  std::filesystem::create_directories(QV_SNAPSHOT_DIR);
  std::filesystem::remove(png);

  std::vector<std::string> env = testing::LoggingInto(
      folder_.path() + "/child", 39, testing::DemoRegistryReportingInto(folder_.path() + "/child"));
  for (const std::string& e :
       {"DISPLAY=" + x.Display(), std::string("QT_QPA_PLATFORM=xcb"), "LANG=" + lang,
        std::string("LC_ALL="), std::string("LC_MESSAGES="), std::string("LANGUAGE=")})
    env.push_back(e);
  const testing::ProgramResult r =
      testing::RunProgram({QV_CORRECTION_PROBE, config_path_, "usuario1", "pantalla", png}, env);

  const std::string shown = r.out + r.err;
  ASSERT_EQ(testing::LinesAfter(r.out, "caption: "), std::vector<std::string>{"Advertencia"})
      << shown;
  std::vector<std::string> buttons;
  for (const std::string& b : testing::LinesAfter(r.out, "button: ")) buttons.push_back(Shown(b));
  EXPECT_EQ(buttons, (std::vector<std::string>{"Sí", "No", "Cancelar"})) << shown;
  ASSERT_TRUE(std::filesystem::exists(png)) << shown;
  EXPECT_GT(std::filesystem::file_size(png), 0u);
  std::cout << "screenshot: " << png << "\n";
  // "Cancelar" ends the program without a correction.
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_NE(r.out.find("exit "), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Locales, SpanishWizard, ::testing::Values("C", "es_AR.UTF-8"),
                         [](const auto& info) { return info.index == 0 ? "C" : "es_AR"; });

}  // namespace
}  // namespace qv
