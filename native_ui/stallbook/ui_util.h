#pragma once
// Small helpers shared by the three tabs' widget code.
#include "widgets/widgets.h"

#include <QString>

#include <Qt>

namespace stallbook {

inline constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignVCenter;
inline constexpr Qt::Alignment CENTER = Qt::AlignCenter;

inline widgets::BtnOpts btn_opts(const QString& variant, const QString& size,
                                 const QString& tooltip = QString()) {
    widgets::BtnOpts o;
    o.variant = variant;
    o.size = size;
    o.tooltip = tooltip;
    return o;
}

// A tool tip that shows record text literally: text that Qt would take for rich text is escaped
// and wrapped so that it is shown as written (line breaks and blanks kept).
QString safe_tip(const QString& plain);

// Button text that shows a record's '&' instead of turning it into a mnemonic.
QString button_text(const QString& plain);

} // namespace stallbook
