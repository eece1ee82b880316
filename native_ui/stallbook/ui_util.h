#pragma once
// Small helpers shared by the three tabs' widget code.
#include "widgets/widgets.h"

#include <QString>

#include <Qt>

namespace stallbook {

inline constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignVCenter;
inline constexpr Qt::Alignment CENTER = Qt::AlignCenter;

using widgets::btn_opts;

// A tool tip that shows record text literally: text that Qt would take for rich text is escaped
// and wrapped so that it is shown as written (line breaks and blanks kept).
QString safe_tip(const QString& plain);

// Button text that shows a record's '&' instead of turning it into a mnemonic.
QString button_text(const QString& plain);

} // namespace stallbook
