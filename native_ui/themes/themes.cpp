/*
 * Holds the colour palettes and turns them into Qt style sheet text. Role names and rows of
 * colours are joined by position into a list of themes, built at first use and shared from then
 * on. The main sheet is a template that is cut once into fixed text and role names; each build
 * interleaves that text with one palette's colours. A second, smaller sheet is filled by plain
 * text replacement and borrows declarations from the main template. An unknown theme key selects
 * the first palette, while a palette lacking a needed role makes the main build throw.
 */
#include "themes/themes.h"

#include <QColor>

#include <array>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace themes {
namespace {

// Sizes both the name list and every palette row, so a new role must be added to all of them.
// Extra entries fail to compile, but a short list compiles and leaves null pointers at its end.
constexpr std::size_t role_count = 30;

// Position is the only link between a name and its colour: gold_main is at index 17, so it takes
// the eighteenth colour of a row, #b08b4f in matte_dark. Inserting a name in the middle shifts
// every later one unless all rows change alike.
constexpr std::array<const char16_t*, role_count> role_names = {
    u"bg_base",      u"bg_surface",     u"bg_surface_soft", u"bg_elevated",
    u"bg_hover",     u"bg_input",       u"bg_header",       u"bg_table_head",
    u"bg_table_alt", u"border_subtle",  u"border_strong",   u"border_gold",
    u"text_primary", u"text_secondary", u"text_muted",      u"text_on_gold",
    u"gold_bright",  u"gold_main",      u"gold_dim",        u"profit",
    u"profit_bg",    u"loss",           u"loss_bg",         u"tax",
    u"tax_bg",       u"cash",           u"cash_bg",         u"scroll_track",
    u"scroll_thumb", u"scroll_hover",
};

// Raw form of one theme, kept as pointers to literals until make_themes copies the text into
// QStrings.
struct PaletteRow {
    const char16_t* key;
    const char16_t* label;
    std::array<const char16_t*, role_count> colours; // in the order of role_names
};

// clang-format off
const PaletteRow palette_rows[] = {
    {u"matte_dark", u"Mat Koyu (Sıfır Parlama)",
     {u"#181b20", u"#20242b", u"#252a33", u"#2b313c", u"#323946", u"#1a1e24",
      u"#1b1f26", u"#1c2027", u"#22272f", u"#303642", u"#434c5c", u"#8c6d36",
      u"#c9cfd8", u"#959fae", u"#727c8c", u"#171410", u"#c9a66b", u"#b08b4f",
      u"#2c2820", u"#6ba880", u"#1e2e25", u"#c47672", u"#312022", u"#c79a5e",
      u"#2e271e", u"#789fb8", u"#1d2932", u"#181b20", u"#3c4350", u"#50596a"}},
    {u"astigmat_paper", u"Astigmat Dostu Mat Kağıt",
     {u"#dcd7cc", u"#e6e2d8", u"#dfdace", u"#ece8df", u"#d6d0c3", u"#eeeae1",
      u"#e0dbd0", u"#d8d2c4", u"#e2ddd2", u"#c5bdb0", u"#a59c8d", u"#9a742b",
      u"#2a2722", u"#565046", u"#706a5f", u"#faf6ec", u"#845910", u"#9b6c1b",
      u"#ded4be", u"#1f6b46", u"#cfe0d4", u"#9c3230", u"#e4cfcc", u"#995816",
      u"#e6d8c3", u"#1f5c82", u"#cddae0", u"#dcd7cc", u"#b4ab9c", u"#998f7f"}},
    {u"sepia_night", u"Sıcak Gece / Sepya",
     {u"#1f1b17", u"#27221d", u"#2c2721", u"#332d26", u"#3c342b", u"#221e19",
      u"#1f1b17", u"#241f1a", u"#2a241e", u"#3d352c", u"#544a3d", u"#9a7840",
      u"#cec2b0", u"#9f9382", u"#7c7163", u"#1c1814", u"#cfa86a", u"#b58d4e",
      u"#332b20", u"#7fb084", u"#233124", u"#cc7c70", u"#342220", u"#cf9c61",
      u"#33291e", u"#8aa6ad", u"#222d30", u"#1f1b17", u"#463d33", u"#5c5043"}},
    {u"soft_sage", u"Göz Dinlendiren Yeşil",
     {u"#d0dad2", u"#dce4dd", u"#d4ded6", u"#e4ebe5", u"#c8d4ca", u"#e6ede7",
      u"#d4dcd5", u"#cbd6cd", u"#d7e0d8", u"#b4c3b7", u"#96a99a", u"#7d6833",
      u"#242c26", u"#4c5a50", u"#67766b", u"#f7f5ee", u"#785719", u"#8f6922",
      u"#ced4c4", u"#1d6642", u"#c2dbcb", u"#9c3a37", u"#dfccca", u"#8f5519",
      u"#dfd4c3", u"#205975", u"#c3d6de", u"#d0dad2", u"#a3b2a6", u"#869889"}},
};
// clang-format on

QList<Theme> make_themes() {
    // Themes keep the order of palette_rows, which matters because get_theme falls back to the
    // first: moving matte_dark from the top would change the default.
    QList<Theme> out;
    out.reserve(std::size(palette_rows));
    for (const PaletteRow& row : palette_rows) {
        Theme theme;
        theme.key = QString::fromUtf16(row.key);
        theme.palette.label = QString::fromUtf16(row.label);
        theme.palette.roles.reserve(role_count);
        // Pairs name i with colour i; the roles list keeps this order, which keys() then reports
        // after the label.
        for (std::size_t i = 0; i < role_count; ++i)
            theme.palette.roles.append(
                {QString::fromUtf16(role_names[i]), QString::fromUtf16(row.colours[i])});
        out.append(std::move(theme));
    }
    return out;
}

// The whole sheet as one template: "@role@" marks where that role's colour goes, everything
// else is copied as it stands. It starts with a line feed and ends with "}" and a line feed.
constexpr char qss_template[] = R"qss(
QWidget {
    background-color: @bg_base@;
    color: @text_primary@;
    font-family: "Segoe UI", Arial, sans-serif;
    font-size: 13px;
}

QMainWindow, QDialog {
    background-color: @bg_base@;
}

QFrame#TopBar {
    background-color: @bg_header@;
    border-bottom: 1px solid @border_subtle@;
}

QFrame#LanBanner {
    background-color: @gold_dim@;
    border: 1px solid @border_gold@;
    border-radius: 6px;
}

QFrame#Card, QFrame#KpiCard, QFrame#PeriodBox, QGroupBox {
    background-color: @bg_surface@;
    border: 1px solid @border_subtle@;
    border-radius: 7px;
}

QFrame#SubPanel {
    background-color: @bg_surface_soft@;
    border: 1px solid @border_subtle@;
    border-radius: 6px;
}

QGroupBox {
    margin-top: 12px;
    padding-top: 10px;
    font-weight: 700;
    color: @gold_bright@;
}

QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 6px;
    background-color: @bg_surface@;
}

QLabel {
    background: transparent;
    border: none;
}

QLabel[role="muted"] {
    color: @text_secondary@;
    font-size: 12px;
}

QLabel[role="small"] {
    color: @text_muted@;
    font-size: 11px;
}

QLabel[role="gold"] {
    color: @gold_bright@;
    font-weight: 700;
}

QLabel[role="profit"] {
    color: @profit@;
    font-weight: 700;
}

QLabel[role="loss"] {
    color: @loss@;
    font-weight: 700;
}

QLabel[role="cash"] {
    color: @cash@;
    font-weight: 700;
}

QLabel[role="tax"] {
    color: @tax@;
    font-weight: 700;
}

QLabel#BrandTitle {
    color: @gold_bright@;
    font-size: 15px;
    font-weight: 800;
    letter-spacing: 0.5px;
}

QLabel#KpiValue {
    font-size: 19px;
    font-weight: 800;
}

QLabel#PeriodValue {
    font-size: 15px;
    font-weight: 800;
}

QPushButton {
    background-color: @bg_elevated@;
    color: @text_primary@;
    border: 1px solid @border_strong@;
    border-radius: 5px;
    padding: 5px 11px;
    font-weight: 600;
}

QPushButton:hover {
    background-color: @bg_hover@;
    border-color: @border_gold@;
}

QPushButton:pressed {
    background-color: @bg_surface_soft@;
}

QPushButton:disabled {
    background-color: @bg_surface_soft@;
    border-color: @border_subtle@;
    color: @text_muted@;
}

QPushButton[variant="gold"] {
    background-color: @gold_main@;
    color: @text_on_gold@;
    border: 1px solid @gold_bright@;
    font-weight: 700;
}

QPushButton[variant="gold"]:hover {
    background-color: @gold_bright@;
}

QPushButton[variant="profit"] {
    background-color: @profit_bg@;
    color: @profit@;
    border: 1px solid @profit@;
    font-weight: 700;
}

QPushButton[variant="profit"]:hover {
    background-color: @profit@;
    color: @text_on_gold@;
}

QPushButton[variant="danger"] {
    background-color: @loss_bg@;
    color: @loss@;
    border: 1px solid @loss@;
    font-weight: 700;
}

QPushButton[variant="danger"]:hover {
    background-color: @loss@;
    color: @text_on_gold@;
}

QPushButton[variant="cash"] {
    background-color: @cash_bg@;
    color: @cash@;
    border: 1px solid @cash@;
    font-weight: 700;
}

QPushButton[variant="gold"]:disabled,
QPushButton[variant="profit"]:disabled,
QPushButton[variant="danger"]:disabled,
QPushButton[variant="cash"]:disabled {
    background-color: @bg_surface_soft@;
    border: 1px solid @border_subtle@;
    color: @text_muted@;
}

QPushButton[size="sm"] {
    padding: 3px 8px;
    font-size: 12px;
    border-radius: 4px;
}

QPushButton[size="xs"] {
    padding: 2px 6px;
    font-size: 11.5px;
    border-radius: 4px;
}

QPushButton[pill="true"] {
    border-radius: 12px;
    padding: 4px 11px;
    font-size: 12px;
}

QPushButton[pill="true"][active="true"] {
    background-color: @gold_main@;
    color: @text_on_gold@;
    border-color: @gold_bright@;
}

QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QTextEdit, QPlainTextEdit {
    background-color: @bg_input@;
    color: @text_primary@;
    border: 1px solid @border_strong@;
    border-radius: 5px;
    padding: 4px 8px;
    selection-background-color: @gold_main@;
    selection-color: @text_on_gold@;
}

QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QTextEdit:focus {
    border: 1px solid @gold_bright@;
}

QComboBox#ServerCombo {
    background-color: @gold_dim@;
    border: 1px solid @border_gold@;
    font-weight: 700;
    color: @gold_bright@;
    padding: 4px 10px;
}

QComboBox::drop-down {
    border: none;
    width: 20px;
}

QComboBox QAbstractItemView {
    background-color: @bg_elevated@;
    color: @text_primary@;
    border: 1px solid @border_strong@;
    selection-background-color: @gold_main@;
    selection-color: @text_on_gold@;
    outline: 0;
}

QCheckBox {
    background: transparent;
    spacing: 6px;
}

QTabWidget::pane {
    border: 1px solid @border_subtle@;
    border-radius: 6px;
    background-color: @bg_base@;
    top: -1px;
}

QTabBar::tab {
    background-color: @bg_surface@;
    color: @text_secondary@;
    border: 1px solid @border_subtle@;
    border-bottom: none;
    border-top-left-radius: 6px;
    border-top-right-radius: 6px;
    padding: 7px 12px;
    margin-right: 3px;
    font-weight: 600;
    font-size: 12.5px;
}

QTabBar::tab:hover {
    background-color: @bg_hover@;
    color: @text_primary@;
}

QTabBar::tab:selected {
    background-color: @bg_elevated@;
    color: @gold_bright@;
    border-color: @border_gold@;
    font-weight: 700;
}

QTableWidget, QTableView {
    background-color: @bg_surface@;
    alternate-background-color: @bg_table_alt@;
    color: @text_primary@;
    gridline-color: @border_subtle@;
    border: 1px solid @border_subtle@;
    border-radius: 6px;
    selection-background-color: @gold_dim@;
    selection-color: @text_primary@;
    outline: 0;
}

QTableWidget::item {
    padding: 2px 6px;
}

QHeaderView::section {
    background-color: @bg_table_head@;
    color: @text_secondary@;
    border: none;
    border-right: 1px solid @border_subtle@;
    border-bottom: 1px solid @border_strong@;
    padding: 5px 7px;
    font-weight: 700;
    font-size: 11.5px;
}

QScrollArea {
    border: none;
    background: transparent;
}

QScrollBar:vertical {
    background: @scroll_track@;
    width: 10px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: @scroll_thumb@;
    min-height: 24px;
    border-radius: 5px;
}
QScrollBar::handle:vertical:hover {
    background: @scroll_hover@;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}

QScrollBar:horizontal {
    background: @scroll_track@;
    height: 10px;
    margin: 0;
}
QScrollBar::handle:horizontal {
    background: @scroll_thumb@;
    min-width: 24px;
    border-radius: 5px;
}
QScrollBar::handle:horizontal:hover {
    background: @scroll_hover@;
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0;
}

QStatusBar {
    background-color: @bg_header@;
    color: @text_secondary@;
    border-top: 1px solid @border_subtle@;
    font-size: 12px;
}

QListWidget {
    background-color: @bg_surface@;
    border: 1px solid @border_subtle@;
    border-radius: 6px;
    outline: 0;
}

QListWidget::item {
    padding: 6px 8px;
    border-bottom: 1px solid @border_subtle@;
}

QListWidget::item:selected {
    background-color: @gold_dim@;
    color: @gold_bright@;
    font-weight: 700;
}

QToolTip {
    background-color: @bg_elevated@;
    color: @text_primary@;
    border: 1px solid @border_gold@;
    padding: 5px 8px;
    font-size: 12px;
}
)qss";

// The sheet cut at its marks: fragments[i] comes before places[i], and the last fragment follows
// the last place. A role used several times in the sheet appears in places once per use.
struct ParsedTemplate {
    QStringList fragments; // one more than places: fixed text around and between the places
    QStringList places;    // the role of each insertion place, in order
    qsizetype fixed_length = 0;
};

// Walks the sheet from mark to mark, two '@' at a time. The first round takes the text up to
// "background-color: " as a fragment and bg_base as a place, then goes on from the semicolon after
// the closing mark.
ParsedTemplate parse_template() {
    ParsedTemplate parsed;
    const QString text = QString::fromLatin1(qss_template);
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'@', pos);
        if (open < 0) break;
        // The marks must pair up: a literal '@' in the sheet would be read as an opening mark and
        // shift every pair after it. The assertion notices an odd number of marks.
        const qsizetype close = text.indexOf(u'@', open + 1);
        Q_ASSERT(close > open);
        parsed.fragments.append(text.mid(pos, open - pos));
        parsed.places.append(text.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    // The rest after the last mark is added even if it were empty, which keeps fragments one
    // longer than places and lets build_qss_from call back() on it.
    parsed.fragments.append(text.mid(pos));
    for (const QString& fragment : std::as_const(parsed.fragments))
        parsed.fixed_length += fragment.size();
    return parsed;
}

// Parses at the first call and keeps the result; C++ initialises such a local static once even
// when first calls coincide.
const ParsedTemplate& sheet_template() {
    static const ParsedTemplate parsed = parse_template();
    return parsed;
}

} // namespace

// Scans the roles in order. The label is answered apart because it is a field of its own and not
// in roles; an unknown role gives a null string, where build_qss_from throws.
QString ThemePalette::operator[](const QString& role) const {
    if (role == u"label") return label;
    for (const auto& entry : roles) {
        if (entry.first == role) return entry.second;
    }
    return {};
}

QStringList ThemePalette::keys() const {
    QStringList out;
    out.reserve(roles.size() + 1);
    out.append(QStringLiteral("label"));
    for (const auto& entry : roles)
        out.append(entry.first);
    return out;
}

// The list is built once and handed out as const, so references to its themes and palettes stay
// valid until the program ends.
const QList<Theme>& THEMES() {
    static const QList<Theme> themes = make_themes();
    return themes;
}

// Returns a reference into the static list, not a copy. An empty or misspelt key is no error here,
// so a caller that must know whether a key exists has to look through THEMES() itself.
const ThemePalette& get_theme(const QString& key) {
    const QList<Theme>& all = THEMES();
    for (const Theme& theme : all) {
        if (theme.key == key) return theme.palette;
    }
    return all.front().palette; // matte_dark
}

// Works in two passes: the first finds the colour for each place and adds up the length, the
// second joins text and colours. The palette comes from the caller, so its roles are checked and
// not assumed complete.
QString build_qss_from(const ThemePalette& palette) {
    const ParsedTemplate& tpl = sheet_template();

    // Every value is looked up first, so a palette lacking a role yields no partial sheet.
    QStringList values;
    values.reserve(tpl.places.size());
    // Starts from the fixed text and grows by each colour: 100 fixed characters and two
    // 7-character colours would reserve 114.
    qsizetype length = tpl.fixed_length;
    for (const QString& role : tpl.places) {
        // A pointer tells a missing role from one with an empty colour; the strings from
        // operator[] would compare equal in both cases. Only roles is searched, so a place named
        // label would count as missing.
        const QString* found = nullptr;
        for (const auto& entry : palette.roles) {
            if (entry.first == role) {
                found = &entry.second;
                break;
            }
        }
        if (!found) throw std::out_of_range("missing palette role: " + role.toStdString());
        values.append(*found);
        length += found->size();
    }

    QString out;
    out.reserve(length);
    for (qsizetype i = 0; i < values.size(); ++i) {
        out += tpl.fragments[i];
        out += values[i];
    }
    out += tpl.fragments.back();
    return out;
}

// Fills its sheet by replacing marks in the text, in an order that matters: the number box rules
// go in first because they bring marks of their own. Unlike in build_qss_from, a mark with no
// matching role stays in the result and nothing is thrown.
QString build_platform_qss(const QString& theme_name) {
    const ThemePalette& t = get_theme(theme_name);
    // The check mark takes the colour of text on gold: dark on the dark themes, light on the others.
    const bool light_mark = QColor::fromString(t[QStringLiteral("text_on_gold")]).lightnessF() > 0.5;
    // Holds three kinds of marks: @number_boxes@ for whole rules, @check@ for part of an image
    // name, and role names for colours. The arrow images are the same for each theme; only the
    // check mark has a dark and a light one.
    QString sheet = QStringLiteral(R"(
QCheckBox::indicator {
    width: 14px;
    height: 14px;
    border: 1px solid @border_strong@;
    border-radius: 3px;
    background-color: @bg_input@;
}

QCheckBox::indicator:hover {
    border-color: @gold_main@;
}

QCheckBox::indicator:checked {
    background-color: @gold_main@;
    border-color: @gold_bright@;
    image: url(:/themes/@check@.png);
}

QCheckBox::indicator:disabled {
    background-color: @bg_surface_soft@;
    border-color: @border_subtle@;
}

QAbstractSpinBox::up-button,
QAbstractSpinBox::down-button {
    width: 16px;
    border: none;
    background: transparent;
}

QAbstractSpinBox::up-arrow {
    image: url(:/themes/spin_up.png);
    width: 9px;
    height: 6px;
}

QAbstractSpinBox::down-arrow {
    image: url(:/themes/spin_down.png);
    width: 9px;
    height: 6px;
}

QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 18px;
    border: none;
    background: transparent;
}

QComboBox::down-arrow {
    image: url(:/themes/spin_down.png);
    width: 9px;
    height: 6px;
}

QComboBox::down-arrow:on {
    image: url(:/themes/spin_up.png);
}

QHeaderView {
    font-weight: 700;
    font-size: 11.5px;
}

@number_boxes@
QLineEdit:disabled, QComboBox:disabled, QAbstractSpinBox:disabled,
QTextEdit:disabled, QPlainTextEdit:disabled {
    background-color: @bg_surface_soft@;
    color: @text_muted@;
    border-color: @border_subtle@;
}

QAbstractSpinBox[invalid="true"] {
    border: 1px solid @loss@;
}
)");
    // Our own number box is no QSpinBox: it takes the declarations of the sheet's spin box rules.
    const auto same_as = [](const QString& own, const char* documented) {
        // Reads the raw template and not a finished sheet, so the copied declarations still hold
        // their @role@ marks, and the role loop below fills them for the current theme.
        const QString tpl = QString::fromLatin1(qss_template);
        // The line feeds and the brace make the match cover a whole selector line, never the tail
        // of a longer one. The text passed in must therefore equal the template's line character
        // by character, so a selector edited there must be edited here too.
        const QString head = u'\n' + QString::fromLatin1(documented) + u" {\n"_s;
        const qsizetype at = tpl.indexOf(head);
        Q_ASSERT(at >= 0);
        // Copies from after the opening brace up to the first closing brace at a line end. For the
        // focus rule this gives the new selector with the single declaration "border: 1px solid
        // @gold_bright@;", then a blank line.
        const qsizetype body = at + head.size();
        return own + u" {\n"_s + tpl.mid(body, tpl.indexOf(u"}\n"_s, body) - body) + u"}\n\n"_s;
    };
    // This has to run before the role loop, or inserted marks such as @bg_input@ would stay in the
    // sheet. In Qt style sheets "--" stands for the "::" of a C++ namespace, so these selectors
    // name widgets::NumberBox.
    sheet.replace(
        QStringLiteral("@number_boxes@\n"),
        same_as(u"widgets--NumberBox"_s,
                "QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QTextEdit, QPlainTextEdit") +
            same_as(
                u"widgets--NumberBox:focus"_s,
                "QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QTextEdit:focus"));
    // The lightness is the mean of the largest and smallest channel on a 0 to 1 scale: #171410 in
    // matte_dark gives about 0.08 and picks check_dark, #faf6ec in astigmat_paper gives about 0.95
    // and picks check_light.
    sheet.replace(QStringLiteral("@check@"),
                  light_mark ? QStringLiteral("check_light") : QStringLiteral("check_dark"));
    // Both marks are part of the search text, so loss cannot match inside @loss_bg@. Each call
    // changes every occurrence, and a role that this sheet does not use changes nothing.
    for (const auto& [role, colour] : t.roles)
        sheet.replace(u'@' + role + u'@', colour);
    return sheet;
}

// Gives the main sheet only; the rules from build_platform_qss are not in it. An unknown name
// gives the first theme's sheet and no error.
QString build_qss(const QString& theme_name) {
    return build_qss_from(get_theme(theme_name));
}

} // namespace themes
