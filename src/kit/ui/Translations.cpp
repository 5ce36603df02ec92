#include "kit/ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "kit/sys/NoDestructor.h"

namespace kit::ui {

namespace {

struct ButtonText {
  QDialogButtonBox::StandardButton button;
  const char* source;   // Qt's own English text, the key of its catalogue
  const char* spanish;  // ours, when the catalogue lacks it
};

// Qt's texts are those of its platform theme, under that context in the catalogue.
constexpr char kThemeContext[] = "QPlatformTheme";

constexpr ButtonText kButtonTexts[] = {
    {QDialogButtonBox::Ok, "OK", "Aceptar"},
    {QDialogButtonBox::Cancel, "Cancel", "Cancelar"},
    {QDialogButtonBox::Yes, "&Yes", "&Sí"},
    {QDialogButtonBox::No, "&No", "&No"},
    {QDialogButtonBox::Abort, "Abort", "&Abortar"},
    {QDialogButtonBox::Retry, "Retry", "&Reintentar"},
    {QDialogButtonBox::Ignore, "Ignore", "&Ignorar"},
    {QDialogButtonBox::Close, "Close", "Cerrar"},
    {QDialogButtonBox::Help, "Help", "&Ayuda"},
};

}  // namespace

bool InstallSpanishTranslation(const QString& folder) {
  static NoDestructor<QTranslator> translator;
  QCoreApplication::removeTranslator(&*translator);
  const QString from =
      folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  return translator->load(QLocale(QLocale::Spanish), "qtbase", "_", from) &&
         QCoreApplication::installTranslator(&*translator);
}

QString StandardButtonText(QDialogButtonBox::StandardButton button) {
  for (const ButtonText& t : kButtonTexts) {
    if (t.button != button) continue;
    const QString translated = QCoreApplication::translate(kThemeContext, t.source);
    return translated != QLatin1String(t.source) ? translated : QString::fromUtf8(t.spanish);
  }
  return {};
}

}  // namespace kit::ui
