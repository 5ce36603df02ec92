// The five pictures of the message dialog, drawn at 32 x 32 on a transparent ground.
#pragma once

#include <QPixmap>

namespace qv {

QPixmap DrawIconError();        // a red disc with a white cross
QPixmap DrawIconWarning();      // a yellow triangle with an exclamation mark
QPixmap DrawIconQuestion();     // a speech balloon with a blue question mark
QPixmap DrawIconInformation();  // a speech balloon with a blue letter i
QPixmap DrawIconECorre();       // the same speech balloon with a red letter i

}  // namespace qv
