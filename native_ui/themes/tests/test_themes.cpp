/*
 * Pins down the palettes and the style sheet built from them. The expected keys, selectors and
 * rule numbers stand in tables at the top. The helpers split a sheet into rules and find its
 * colours. To learn which role fills which place, a sheet is built from a palette in which each
 * role has a colour of its own, so a colour found in the text names its role. Those places then
 * serve to compare the sheets of the real themes, which works because each palette colour is seven
 * characters long and so shifts nothing.
 */
#include "themes/themes.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// The order counts, as it is compared with keys(): the label first, then the 30 colour roles.
const QStringList palette_keys = {
    u"label"_s,         u"bg_base"_s,       u"bg_surface"_s,  u"bg_surface_soft"_s, u"bg_elevated"_s,
    u"bg_hover"_s,      u"bg_input"_s,      u"bg_header"_s,   u"bg_table_head"_s,   u"bg_table_alt"_s,
    u"border_subtle"_s, u"border_strong"_s, u"border_gold"_s, u"text_primary"_s,    u"text_secondary"_s,
    u"text_muted"_s,    u"text_on_gold"_s,  u"gold_bright"_s, u"gold_main"_s,       u"gold_dim"_s,
    u"profit"_s,        u"profit_bg"_s,     u"loss"_s,        u"loss_bg"_s,         u"tax"_s,
    u"tax_bg"_s,        u"cash"_s,          u"cash_bg"_s,     u"scroll_track"_s,    u"scroll_thumb"_s,
    u"scroll_hover"_s,
};

// The listing order. The first key is also the fallback for unknown ones.
const QStringList theme_keys = {u"matte_dark"_s, u"astigmat_paper"_s, u"sepia_night"_s, u"soft_sage"_s};

// The rules in cascade order; later rules win over earlier ones of equal weight.
const QStringList rule_selectors = {
    u"QWidget"_s,
    u"QMainWindow, QDialog"_s,
    u"QFrame#TopBar"_s,
    u"QFrame#LanBanner"_s,
    u"QFrame#Card, QFrame#KpiCard, QFrame#PeriodBox, QGroupBox"_s,
    u"QFrame#SubPanel"_s,
    u"QGroupBox"_s,
    u"QGroupBox::title"_s,
    u"QLabel"_s,
    u"QLabel[role=\"muted\"]"_s,
    u"QLabel[role=\"small\"]"_s,
    u"QLabel[role=\"gold\"]"_s,
    u"QLabel[role=\"profit\"]"_s,
    u"QLabel[role=\"loss\"]"_s,
    u"QLabel[role=\"cash\"]"_s,
    u"QLabel[role=\"tax\"]"_s,
    u"QLabel#BrandTitle"_s,
    u"QLabel#KpiValue"_s,
    u"QLabel#PeriodValue"_s,
    u"QPushButton"_s,
    u"QPushButton:hover"_s,
    u"QPushButton:pressed"_s,
    u"QPushButton:disabled"_s,
    u"QPushButton[variant=\"gold\"]"_s,
    u"QPushButton[variant=\"gold\"]:hover"_s,
    u"QPushButton[variant=\"profit\"]"_s,
    u"QPushButton[variant=\"profit\"]:hover"_s,
    u"QPushButton[variant=\"danger\"]"_s,
    u"QPushButton[variant=\"danger\"]:hover"_s,
    u"QPushButton[variant=\"cash\"]"_s,
    u"QPushButton[variant=\"gold\"]:disabled,\nQPushButton[variant=\"profit\"]:disabled,\n"
    u"QPushButton[variant=\"danger\"]:disabled,\nQPushButton[variant=\"cash\"]:disabled"_s,
    u"QPushButton[size=\"sm\"]"_s,
    u"QPushButton[size=\"xs\"]"_s,
    u"QPushButton[pill=\"true\"]"_s,
    u"QPushButton[pill=\"true\"][active=\"true\"]"_s,
    u"QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QTextEdit, QPlainTextEdit"_s,
    u"QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QTextEdit:focus"_s,
    u"QComboBox#ServerCombo"_s,
    u"QComboBox::drop-down"_s,
    u"QComboBox QAbstractItemView"_s,
    u"QCheckBox"_s,
    u"QTabWidget::pane"_s,
    u"QTabBar::tab"_s,
    u"QTabBar::tab:hover"_s,
    u"QTabBar::tab:selected"_s,
    u"QTableWidget, QTableView"_s,
    u"QTableWidget::item"_s,
    u"QHeaderView::section"_s,
    u"QScrollArea"_s,
    u"QScrollBar:vertical"_s,
    u"QScrollBar::handle:vertical"_s,
    u"QScrollBar::handle:vertical:hover"_s,
    u"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"_s,
    u"QScrollBar:horizontal"_s,
    u"QScrollBar::handle:horizontal"_s,
    u"QScrollBar::handle:horizontal:hover"_s,
    u"QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal"_s,
    u"QStatusBar"_s,
    u"QListWidget"_s,
    u"QListWidget::item"_s,
    u"QListWidget::item:selected"_s,
    u"QToolTip"_s,
};

// Where each role lands: the rule numbers (1-based), a rule listed twice when it uses the role twice.
const QMap<QString, QList<int>> role_rules = {
    {u"bg_base"_s, {1, 2, 42}},
    {u"bg_surface"_s, {5, 8, 43, 46, 59}},
    {u"bg_surface_soft"_s, {6, 22, 23, 31}},
    {u"bg_elevated"_s, {20, 40, 45, 62}},
    {u"bg_hover"_s, {21, 44}},
    {u"bg_input"_s, {36}},
    {u"bg_header"_s, {3, 58}},
    {u"bg_table_head"_s, {48}},
    {u"bg_table_alt"_s, {46}},
    {u"border_subtle"_s, {3, 5, 6, 23, 31, 42, 43, 46, 46, 48, 58, 59, 60}},
    {u"border_strong"_s, {20, 36, 40, 48}},
    {u"border_gold"_s, {4, 21, 38, 45, 62}},
    {u"text_primary"_s, {1, 20, 36, 40, 44, 46, 46, 62}},
    {u"text_secondary"_s, {10, 43, 48, 58}},
    {u"text_muted"_s, {11, 23, 31}},
    {u"text_on_gold"_s, {24, 27, 29, 35, 36, 40}},
    {u"gold_bright"_s, {7, 12, 17, 24, 25, 35, 37, 38, 45, 61}},
    {u"gold_main"_s, {24, 35, 36, 40}},
    {u"gold_dim"_s, {4, 38, 46, 61}},
    {u"profit"_s, {13, 26, 26, 27}},
    {u"profit_bg"_s, {26}},
    {u"loss"_s, {14, 28, 28, 29}},
    {u"loss_bg"_s, {28}},
    {u"tax"_s, {16}},
    {u"tax_bg"_s, {}},
    {u"cash"_s, {15, 30, 30}},
    {u"cash_bg"_s, {30}},
    {u"scroll_track"_s, {50, 54}},
    {u"scroll_thumb"_s, {51, 55}},
    {u"scroll_hover"_s, {52, 56}},
};

// Lower case only, which is the form the palettes are held to. An upper-case colour or a colour
// name in a sheet is not matched.
const QRegularExpression colour_re(u"#[0-9a-f]{6}"_s);

// One rule of a sheet. `begin` is the first character of the selector and `end` is one past the
// closing brace, so an offset belongs to the rule when begin <= offset < end.
struct Rule {
    QString selector; // selector lines joined with a line feed
    QStringList declarations;
    qsizetype begin = 0; // offsets of the rule's text in the sheet
    qsizetype end = 0;
    // Counts the empty lines since the previous rule closed, or since the start of the sheet.
    int blank_lines_before = 0;
};

// Splits a sheet into its rules; anything that is neither a rule nor an empty line between
// rules fails the current test.
QList<Rule> parse_rules(const QString& sheet) {
    QList<Rule> rules;
    const QStringList lines = sheet.split(u'\n');
    qsizetype offset = 0;
    int blanks = 0;
    Rule current;
    enum { Outside, Selector, Body } state = Outside;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype line_start = offset;
        // split() drops the line feed, so 1 is added to keep the offsets true to the sheet.
        offset += line.size() + 1;
        // A sheet ending in a line feed splits into one last empty piece. It is no blank line
        // between rules, so it is handled here and not counted.
        if (i == lines.size() - 1) {
            if (!line.isEmpty() || state != Outside)
                qWarning("sheet does not end with a closed rule and one line feed");
            break;
        }
        switch (state) {
        case Outside:
            if (line.isEmpty()) {
                ++blanks;
                break;
            }
            current = Rule{};
            current.begin = line_start;
            current.blank_lines_before = blanks;
            blanks = 0;
            state = Selector;
            // The line that opens a rule is also its first selector line, so it goes on into the
            // next case. A one-line selector such as "QWidget {" is then complete at once.
            [[fallthrough]];
        case Selector:
            if (line.endsWith(u" {"_s)) {
                // Cuts off the " {". Earlier lines of a longer selector were added with their line
                // feeds, so the whole reads as it does in the sheet.
                current.selector += line.chopped(2);
                state = Body;
            } else {
                current.selector += line + u'\n';
            }
            break;
        case Body:
            if (line == u"}"_s) {
                // The line is just "}", so one past its start is one past the brace.
                current.end = line_start + 1;
                rules.append(current);
                state = Outside;
            } else {
                // Taken as it stands, indentation included; the form is checked by the test that
                // uses the rules.
                current.declarations.append(line);
            }
            break;
        }
    }
    return rules;
}

// A palette whose every role has its own colour, so each place in the sheet tells its role.
themes::ThemePalette sentinel_palette() {
    // A copy, so the stored palette stays as it is.
    themes::ThemePalette palette = themes::get_theme(u"matte_dark"_s);
    // Role i gets the number i + 1 in hexadecimal: the first is #000001, the tenth #00000a, the
    // thirtieth #00001e. The digits are lower case, so colour_re finds them.
    for (qsizetype i = 0; i < palette.roles.size(); ++i)
        palette.roles[i].second = u"#"_s + QString::number(i + 1, 16).rightJustified(6, u'0');
    return palette;
}

// One colour in a sheet: where its '#' stands and which role put it there.
struct Place {
    qsizetype offset;
    QString role;
};

// Finds each colour in the sheet and names its role by looking the colour up backwards. That needs
// a palette without repeated colours: if two roles shared one, the later would take all its
// places. A colour that is not in the palette gets an empty role. The places come in ascending
// order of offset.
QList<Place> places_of(const QString& sheet, const themes::ThemePalette& palette) {
    QHash<QString, QString> role_of;
    for (const auto& entry : palette.roles)
        role_of.insert(entry.second, entry.first);
    QList<Place> places;
    auto it = colour_re.globalMatch(sheet);
    while (it.hasNext()) {
        const auto match = it.next();
        places.append({match.capturedStart(), role_of.value(match.captured())});
    }
    return places;
}

// Blanks out the colours so that sheets can be compared by the rest of their text. The filler is
// seven characters like a colour, so replacing one place does not move the next. `sheet` is taken
// by value, and the caller's text stays unchanged.
QString masked(QString sheet, const QList<Place>& places) {
    for (const Place& place : places)
        sheet.replace(place.offset, 7, u"#......"_s);
    return sheet;
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name.
class ThemesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_palette_has_every_key_and_its_label_data();
    void every_palette_has_every_key_and_its_label();
    void themes_are_listed_in_their_fixed_order();
    void get_theme_shares_the_stored_palette();
    void get_theme_falls_back_data();
    void get_theme_falls_back();

    void every_sheet_has_one_size_and_no_stray_blanks_or_placeholders_data();
    void every_sheet_has_one_size_and_no_stray_blanks_or_placeholders();
    void sheet_has_its_rules_in_order_with_blank_lines_between();
    void each_colour_role_lands_at_its_own_places_in_the_sheet();
    void sheets_differ_only_at_colour_places();
    void sheet_of_unknown_key_is_matte_dark_data();
    void sheet_of_unknown_key_is_matte_dark();
    void unused_roles_change_nothing();
    void changed_role_lands_at_its_places_verbatim();
    void missing_role_builds_nothing();
};

void ThemesTest::every_palette_has_every_key_and_its_label_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    // Whether the header has the same colour as the window background, which holds for sepia_night
    // alone.
    QTest::addColumn<bool>("header_is_base");
    QTest::newRow("matte_dark") << u"matte_dark"_s << u"Mat Koyu (Sıfır Parlama)"_s << false;
    QTest::newRow("astigmat_paper") << u"astigmat_paper"_s << u"Astigmat Dostu Mat Kağıt"_s << false;
    QTest::newRow("sepia_night") << u"sepia_night"_s << u"Sıcak Gece / Sepya"_s << true;
    QTest::newRow("soft_sage") << u"soft_sage"_s << u"Göz Dinlendiren Yeşil"_s << false;
}

void ThemesTest::every_palette_has_every_key_and_its_label() {
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(bool, header_is_base);
    const themes::ThemePalette& p = themes::get_theme(key);

    // Compares order as well as content, so a role added, dropped or moved shows up here.
    QCOMPARE(p.keys(), palette_keys);
    QCOMPARE(p.label, label);
    QCOMPARE(p[u"label"_s], label);
    QCOMPARE(p.roles.size(), 30);
    // \A and \z tie the pattern to the whole string. A plain $ would also accept a line feed at
    // the end.
    const QRegularExpression exact(u"\\A#[0-9a-f]{6}\\z"_s);
    for (const auto& [role, colour] : p.roles) {
        QVERIFY2(exact.match(colour).hasMatch(), qPrintable(role + u": "_s + colour));
        // Looking a role up by name must give the entry's own colour; a name listed twice with
        // different colours would fail here.
        QCOMPARE(p[role], colour);
    }
    QCOMPARE(p[u"scroll_track"_s], p[u"bg_base"_s]);
    QCOMPARE(p[u"bg_header"_s] == p[u"bg_base"_s], header_is_base);
    // An unknown role reads as an empty string, without an exception. Building a sheet is
    // stricter, as the last test shows.
    QCOMPARE(p[u"no_such_role"_s], QString());
}

void ThemesTest::themes_are_listed_in_their_fixed_order() {
    QStringList keys;
    for (const themes::Theme& t : themes::THEMES())
        keys.append(t.key);
    QCOMPARE(keys, theme_keys);
}

// Compares addresses, not contents: get_theme hands out the palette inside the list, not a copy of
// it.
void ThemesTest::get_theme_shares_the_stored_palette() {
    const auto& all = themes::THEMES();
    for (qsizetype i = 0; i < all.size(); ++i)
        QCOMPARE(&themes::get_theme(theme_keys[i]), &all[i].palette);
}

// Near misses of valid keys. They show that keys are matched exactly, with no trimming and no
// regard for other letter case.
void ThemesTest::get_theme_falls_back_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("empty") << QString();
    QTest::newRow("capitalised") << u"Matte_dark"_s;
    QTest::newRow("other case") << u"SEPIA_NIGHT"_s;
    QTest::newRow("surrounding blanks") << u" soft_sage "_s;
    QTest::newRow("unknown") << u"neon"_s;
    QTest::newRow("label instead of key") << u"Sıcak Gece / Sepya"_s;
}

void ThemesTest::get_theme_falls_back() {
    QFETCH(QString, key);
    // The same address as the first theme's palette, so the fallback is that palette itself and
    // not an equal one.
    QCOMPARE(&themes::get_theme(key), &themes::THEMES().front().palette);
    QCOMPARE(themes::THEMES().front().key, u"matte_dark"_s);
}

void ThemesTest::every_sheet_has_one_size_and_no_stray_blanks_or_placeholders_data() {
    QTest::addColumn<QString>("key");
    for (const QString& key : theme_keys)
        QTest::newRow(qPrintable(key)) << key;
}

void ThemesTest::every_sheet_has_one_size_and_no_stray_blanks_or_placeholders() {
    QFETCH(QString, key);
    const QString sheet = themes::build_qss(key);
    // The length is the same for each theme: 6170 characters of fixed text and 105 colours of 7
    // characters, 6170 + 735 = 6905. Any edit to the sheet's text changes this number and the one
    // at the end of this test.
    QCOMPARE(sheet.size(), 6905);
    QVERIFY(sheet.startsWith(u"\nQWidget {\n"_s));
    QVERIFY(sheet.endsWith(u"\n}\n"_s));
    QVERIFY(!sheet.contains(u'\t'));
    QVERIFY(!sheet.contains(u" \n"_s));
    // '@' stands for a place still to be filled.
    QVERIFY(!sheet.contains(u'@'));
    for (QChar c : sheet)
        QVERIFY(c.unicode() < 0x80);
    // 105 is also the sum of the places listed in role_rules, so the table and this count change
    // together.
    QCOMPARE(sheet.count(colour_re), 105);
    QCOMPARE(sheet.size() - 105 * 7, 6170);
}

// One theme is enough here, since another test shows that the sheets differ in nothing but their
// colours.
void ThemesTest::sheet_has_its_rules_in_order_with_blank_lines_between() {
    const QString sheet = themes::build_qss(u"soft_sage"_s);
    const QList<Rule> rules = parse_rules(sheet);
    QCOMPARE(rules.size(), 62);

    QStringList selectors;
    for (const Rule& r : rules)
        selectors.append(r.selector);
    QCOMPARE(selectors, rule_selectors);

    // Four blanks, a property name, a value on one line and a closing semicolon.
    const QRegularExpression declaration(u"\\A    [a-z-]+: [^;\\n]+;\\z"_s);
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const int no = int(i) + 1;
        // The scroll bar rules for handle, hovered handle and line buttons follow the rule before
        // them without an empty line, 51 to 53 for the vertical bar and 55 to 57 for the
        // horizontal one.
        const bool packed = (no >= 51 && no <= 53) || (no >= 55 && no <= 57);
        // Rule 1 is preceded by the sheet's opening line feed.
        QVERIFY2(rules[i].blank_lines_before == (packed ? 0 : 1), qPrintable(u"rule %1"_s.arg(no)));
        QVERIFY(!rules[i].declarations.isEmpty());
        for (const QString& d : rules[i].declarations)
            QVERIFY2(declaration.match(d).hasMatch(), qPrintable(u"rule %1: %2"_s.arg(no).arg(d)));
    }
}

// Maps each colour in the sheet to the number of the rule around it and compares the result with
// role_rules. A role used in the wrong rule fails here even if the number of colours stays right.
void ThemesTest::each_colour_role_lands_at_its_own_places_in_the_sheet() {
    const themes::ThemePalette palette = sentinel_palette();
    const QString sheet = themes::build_qss_from(palette);
    const QList<Rule> rules = parse_rules(sheet);
    QCOMPARE(rules.size(), 62);
    const QList<Place> places = places_of(sheet, palette);
    QCOMPARE(places.size(), 105);

    // Each role gets an entry first, even if it has no place. Otherwise tax_bg, listed with an
    // empty list, would be missing and the maps would differ.
    QMap<QString, QList<int>> found;
    for (const auto& entry : palette.roles)
        found[entry.first];
    for (const Place& place : places) {
        // An empty role would mean a colour written into the sheet's text instead of coming from
        // the palette.
        QVERIFY(!place.role.isEmpty());
        int no = 0;
        for (qsizetype i = 0; i < rules.size(); ++i) {
            // Rules do not overlap, so at most one fits. `no` stays 0 for a place outside them
            // all, which the check below the loop refuses.
            if (place.offset >= rules[i].begin && place.offset < rules[i].end) no = int(i) + 1;
        }
        QVERIFY(no > 0);
        // Places come in sheet order, so each list rises, and a rule using a role twice appears
        // twice, as 46 does for text_primary.
        found[place.role].append(no);
    }
    QCOMPARE(found, role_rules);
}

void ThemesTest::sheets_differ_only_at_colour_places() {
    // The offsets come from the sentinel sheet but hold for the real ones too, since each colour
    // there is seven characters as well.
    const QList<Place> places = places_of(themes::build_qss_from(sentinel_palette()), sentinel_palette());
    const QString fixed = masked(themes::build_qss(u"matte_dark"_s), places);
    // Makes sure the masking hit 105 separate places before the result is used as the yardstick.
    QCOMPARE(fixed.count(u"#......"_s), 105);
    for (const QString& key : theme_keys) {
        const QString sheet = themes::build_qss(key);
        QCOMPARE(masked(sheet, places), fixed);
        const themes::ThemePalette& p = themes::get_theme(key);
        // The masked text hides the colours, so they are checked one by one: each place must show
        // this theme's colour for the role found there.
        for (const Place& place : places)
            QCOMPARE(sheet.mid(place.offset, 7), p[place.role]);
    }
    // Guards against both keys giving one and the same sheet, which the comparisons of fixed text
    // would not notice.
    QVERIFY(themes::build_qss(u"matte_dark"_s) != themes::build_qss(u"astigmat_paper"_s));
}

void ThemesTest::sheet_of_unknown_key_is_matte_dark_data() {
    // Uses the same rows as the palette lookup, so both are held to the same fallback.
    get_theme_falls_back_data();
}

void ThemesTest::sheet_of_unknown_key_is_matte_dark() {
    QFETCH(QString, key);
    QCOMPARE(themes::build_qss(key), themes::build_qss(u"matte_dark"_s));
}

// The label and tax_bg have no place in the sheet, so changing them must leave the text exactly as
// it was.
void ThemesTest::unused_roles_change_nothing() {
    const QString base = themes::build_qss(u"sepia_night"_s);
    themes::ThemePalette p = themes::get_theme(u"sepia_night"_s);
    p.label = u"başka"_s;
    for (auto& entry : p.roles) {
        if (entry.first == u"tax_bg") entry.second = u"#123456"_s;
    }
    QCOMPARE(themes::build_qss_from(p), base);
}

void ThemesTest::changed_role_lands_at_its_places_verbatim() {
    const themes::ThemePalette& original = themes::get_theme(u"astigmat_paper"_s);
    const QString base = themes::build_qss_from(original);
    themes::ThemePalette p = original;
    // Inserted as given: no case change, no check of the form.
    for (auto& entry : p.roles) {
        // Upper case sets the new colour apart from the palette's own lower-case ones, so it can
        // be counted and turned back without touching others.
        if (entry.first == u"border_subtle") entry.second = u"#ABCDEF"_s;
    }
    const QString changed = themes::build_qss_from(p);
    // As many as the entries for border_subtle in role_rules, the repeated 46 included.
    QCOMPARE(changed.count(u"#ABCDEF"_s), 13);
    QString back = changed;
    back.replace(u"#ABCDEF"_s, original[u"border_subtle"_s]);
    // Turning the colour back gives the first sheet again, so nothing but those 13 places had
    // changed.
    QCOMPARE(back, base);

    for (auto& entry : p.roles) {
        if (entry.first == u"gold_main") entry.second = u"goldenrod"_s;
    }
    const QString named = themes::build_qss_from(p);
    // "goldenrod" has 9 characters in place of 7, and gold_main has 4 places, so the sheet grows
    // by 8. The changed border_subtle is still in `p` but has the usual length.
    QCOMPARE(named.size(), base.size() + 4 * (9 - 7));
    QVERIFY(named.contains(u"background-color: goldenrod;"_s));
}

// A role the sheet uses but the palette lacks must raise an exception that names it, not give a
// sheet with a gap.
void ThemesTest::missing_role_builds_nothing() {
    themes::ThemePalette p = themes::get_theme(u"matte_dark"_s);
    p.roles.removeIf([](const auto& entry) { return entry.first == u"border_gold"; });
    try {
        (void)themes::build_qss_from(p);
        QFAIL("a palette without border_gold built a sheet");
    } catch (const std::out_of_range& e) {
        QVERIFY(QByteArray(e.what()).contains("border_gold"));
    }

    // Only the unused role gone: still a whole sheet.
    themes::ThemePalette q = themes::get_theme(u"matte_dark"_s);
    // tax_bg fills no place, so its absence goes unnoticed and the sheet is the usual one.
    q.roles.removeIf([](const auto& entry) { return entry.first == u"tax_bg"; });
    QCOMPARE(themes::build_qss_from(q), themes::build_qss(u"matte_dark"_s));
}

// Palettes and sheets are plain text here, so the tests run without a GUI application or a
// display.
QTEST_GUILESS_MAIN(ThemesTest)
#include "test_themes.moc"
