#pragma once
// Small helpers shared by the three tabs' widget code.
#include "widgets/widgets.h"

#include <QString>
#include <QWidget>

#include <Qt>

namespace stallbook {

inline constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignVCenter;
inline constexpr Qt::Alignment CENTER = Qt::AlignCenter;

inline widgets::ItemOpts item_opts(const QString& color, bool bold = false,
                                   const QString& tooltip = QString()) {
    widgets::ItemOpts o;
    o.color = color;
    o.bold = bold;
    o.tooltip = tooltip;
    return o;
}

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

// Keeps a widget from repainting while a refresh rebuilds it; restores the old setting on exit.
class UpdatesOff {
public:
    explicit UpdatesOff(QWidget* w) : m_w(w), m_was(w->updatesEnabled()) { m_w->setUpdatesEnabled(false); }
    ~UpdatesOff() { m_w->setUpdatesEnabled(m_was); }
    UpdatesOff(const UpdatesOff&) = delete;
    UpdatesOff& operator=(const UpdatesOff&) = delete;

private:
    QWidget* m_w;
    bool m_was;
};

} // namespace stallbook
