#include "app/programs/WizardStartup.h"

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "errors/UExceptionDriver.h"

namespace qv {
namespace {

int generate_calls = 0;
int catalogue_calls = 0;

void CountingGenerate(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&, const std::string&,
                      const std::exception*, int16_t, int16_t, int16_t, const kit::Variant&,
                      const kit::Variant&, const std::string&, const std::string&, kit::Variant&) {
  ++generate_calls;
}

void CountingCatalogue(const std::string&, kit::ui::TControl*, int, const std::string&,
                       std::string&, std::string&, int&) {
  ++catalogue_calls;
}

class WizardStartup : public testing::WizardTest {
 protected:
  ~WizardStartup() override {
    GenerateResultHook = nullptr;
    CatalogueMessageHook = nullptr;
  }
};

TEST_F(WizardStartup, InstallsBothHandlersIntoEmptyHooks) {
  GenerateResultHook = nullptr;
  CatalogueMessageHook = nullptr;
  WizardUnitsStartup();
  EXPECT_EQ(GenerateResultHook, &ExceptionDriverGenerateResult);
  EXPECT_EQ(CatalogueMessageHook, &ExceptionDriverCatalogueMessage);
}

// Handlers another unit installed first stay; a failed correction and a successful one go their
// own way without either hook.
TEST_F(WizardStartup, KeepsEarlierHandlersWhichTheWizardsFlowNeverCalls) {
  GenerateResultHook = &CountingGenerate;
  CatalogueMessageHook = &CountingCatalogue;
  WizardUnitsStartup();
  EXPECT_EQ(GenerateResultHook, &CountingGenerate);
  EXPECT_EQ(CatalogueMessageHook, &CountingCatalogue);

  auto form = NewForm();
  form->Show();
  ChooseAll(*form, 57, 101, 101, 103, 104);
  dialogs_.Answer(kit::ui::mrYes);
  form->Button2->Click();
  ASSERT_NE(Texts().back().find("Los cuatro conceptos deben ser distintos."), std::string::npos);
  ChooseAll(*form, 57, 101, 102, 103, 104);
  dialogs_.Answer(kit::ui::mrYes);
  dialogs_.Answer(kit::ui::mrOk);
  form->Button2->Click();
  EXPECT_EQ(Texts().back(), "El proceso terminó exitosamente.");
  EXPECT_EQ(generate_calls, 0);
  EXPECT_EQ(catalogue_calls, 0);
}

}  // namespace
}  // namespace qv
