#pragma once
// Small helpers shared by the three tabs' widget code.
#include "widgets/widgets.h"

#include <QString>

class QBoxLayout;
class QLabel;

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

// A one-line label added to `lay` whose new texts repaint only itself: it sits in a holder of its
// line's height without a layout, so a text of another width does not lay out (and repaint) the
// whole tab and the tab widget around it. A text wider than the line is cut at its end.
QLabel* quiet_label(QBoxLayout* lay);

} // namespace stallbook
