/*
 * Checks the standard button texts twice, with Qt's Spanish catalogue installed and then without
 * it. The translator belongs to the whole application, so the steps depend on their order:
 * install, compare, replace by a failed load, compare again, restore.
 */
#include "kit/ui/Translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>

#include "kit/sys/TestSupport.h"
#include "kit/ui/Forms.h"

namespace kit::ui {
namespace {

struct ButtonCase {
  QDialogButtonBox::StandardButton button;
  const char* with_catalogue;  // Qt's Spanish
  const char* without;         // ours
};

// Abort, Retry and Ignore differ between the two columns, so these rows show which source a text
// came from.
const ButtonCase kCases[] = {
    {QDialogButtonBox::Yes, "&Sí", "&Sí"},
    {QDialogButtonBox::No, "&No", "&No"},
    {QDialogButtonBox::Cancel, "Cancelar", "Cancelar"},
    {QDialogButtonBox::Ok, "Aceptar", "Aceptar"},
    {QDialogButtonBox::Abort, "Interrumpir", "&Abortar"},
    {QDialogButtonBox::Retry, "Reintentar", "&Reintentar"},
    {QDialogButtonBox::Ignore, "Ignorar", "&Ignorar"},
};

// Qt's catalogue when it is there, ours when it is not: Spanish either way.
TEST(SpanishTranslation, StandardButtonsSpeakSpanishWithOrWithoutQtsCatalogue) {
  Application().Initialize();
  const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_es.qm";
  if (!QFile::exists(catalogue)) GTEST_SKIP() << "qt6-translations-l10n is not installed";

  ASSERT_TRUE(InstallSpanishTranslation());
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Sí");
  for (const ButtonCase& c : kCases)
    EXPECT_EQ(StandardButtonText(c.button), QString::fromUtf8(c.with_catalogue)) << c.without;

  kit::test::TempDir empty;
  // The failed load still removes the catalogue installed before, so "&Yes" comes back
  // untranslated.
  EXPECT_FALSE(InstallSpanishTranslation(QString::fromStdString(empty.path())));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Yes");
  for (const ButtonCase& c : kCases)
    EXPECT_EQ(StandardButtonText(c.button), QString::fromUtf8(c.without));

  // Puts the catalogue back for tests that run later in this process.
  EXPECT_TRUE(InstallSpanishTranslation());
}

}  // namespace
}  // namespace kit::ui
