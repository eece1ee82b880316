#pragma once
// The colour themes of the merchant side and the application style sheet made from them.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace themes {

// One theme: its Turkish label and the 30 colour roles in their fixed order.
struct ThemePalette {
    QString label;
    QList<QPair<QString, QString>> roles; // role -> "#rrggbb"

    // The colour of a role ("label" answers the label); an empty text for an unknown role.
    QString operator[](const QString& role) const;
    QStringList keys() const; // "label", then the roles in order
};

struct Theme {
    QString key;
    ThemePalette palette;
};

// matte_dark, astigmat_paper, sepia_night, soft_sage, in this order.
const QList<Theme>& THEMES();

// The shared palette of that key; matte_dark's for an unknown or empty key.
const ThemePalette& get_theme(const QString& key);

// The application style sheet of a theme (matte_dark's colours for an unknown key).
QString build_qss(const QString& theme_name);

// The same sheet made from any palette. Throws std::out_of_range naming the first role
// the sheet needs that the palette lacks; nothing is built then.
QString build_qss_from(const ThemePalette& palette);

// Rules for the parts of check boxes, spin boxes and combo boxes that the application sheet leaves
// to the platform's own style, which on Linux draws them invisible once the sheet styles the box:
// the check box indicator, the spin box arrows, the combo box's drop-down arrow and disabled input
// fields; the header's own font, the one of its sections, which Qt measures header texts with
// before it cuts them (with another font a cut text is drawn wider and loses both ends); and our
// own number boxes (widgets::NumberBox, no QSpinBox), given the look the sheet gives spin boxes.
// Applied after build_qss; it restyles nothing that sheet styles.
QString build_platform_qss(const QString& theme_name);

} // namespace themes
