// The program speaks Spanish whatever the process's locale (LANG=C included): Qt's own texts
// (standard buttons, a text box's edit menu) come from Qt's Spanish catalogue, loaded when the
// application object is made, and the buttons of our message boxes have Spanish texts even
// where that catalogue is missing.
#pragma once

#include <QDialogButtonBox>
#include <QString>

namespace kit::ui {

// Loads Qt's Spanish catalogue of its base module ("qtbase" for locale "es") from `folder`, Qt's
// translations folder unless told, into the running application in place of the one loaded
// before. Gives whether it was found; without it Qt's own texts stay English.
bool InstallSpanishTranslation(const QString& folder = {});

// The Spanish text of a standard button: Qt's catalogue's when it holds one, else the text of
// the program's own message dialog ("&Sí", "&No", "Aceptar", "Cancelar", ...).
QString StandardButtonText(QDialogButtonBox::StandardButton button);

}  // namespace kit::ui
