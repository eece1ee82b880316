/*
 * Renders real buttons under each theme's style sheet and compares single pixels with the palette
 * colours that the sheet's rules should put there. Qt Test calls init and cleanup around each data
 * row, so a row starts with a new window, three new buttons and no application sheet. Each test
 * installs the sheet, waits until the window is exposed, then grabs a button and samples its fill,
 * top border and sometimes its corner.
 */
#include "themes/themes.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// An unknown role gives an empty string and so an invalid QColor, which no grabbed pixel equals;
// an unknown theme falls back to the first one.
QColor role(const QString& theme, const char16_t* name) {
    return QColor(themes::get_theme(theme)[QString::fromUtf16(name)]);
}

// Qt resolves the sheet's property selectors when a widget is polished, so a property changed
// later needs this pair before the new rule applies.
void repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

} // namespace

// Checks on real pixels that the sheet's property rules reach the buttons they are meant for.
class ThemesWidgetsTest : public QObject {
    Q_OBJECT

    QWidget* window = nullptr;
    QPushButton* plain = nullptr;
    QPushButton* gold = nullptr;
    QPushButton* pill = nullptr;

    // The button as drawn inside its window, so corners show what lies behind it.
    QImage shot(QPushButton* b) const { return window->grab(b->geometry()).toImage(); }

    // Row 3 lies below the 1px border and above the centred label.
    static QColor fill(const QImage& img) { return img.pixelColor(img.width() / 2, 3); }
    static QColor top_border(const QImage& img) { return img.pixelColor(img.width() / 2, 0); }
    // With a 12px radius the arc's centre is (12, 12), about 13.4px from this pixel's middle, so
    // the pixel is outside; with 5px or 4px it is inside.
    static QColor corner(const QImage& img) { return img.pixelColor(2, 2); }

private Q_SLOTS:
    void init();
    void cleanup();
    void variant_and_pill_take_palette_colours_data();
    void variant_and_pill_take_palette_colours();
    void changed_property_shows_after_repolish_data();
    void changed_property_shows_after_repolish();
};

void ThemesWidgetsTest::init() {
    window = new QWidget;
    window->setGeometry(100, 100, 420, 80);
    plain = new QPushButton(u"Düz"_s, window);
    gold = new QPushButton(u"Kaydet"_s, window);
    pill = new QPushButton(u"Karakter"_s, window);
    plain->setGeometry(10, 20, 120, 36);
    gold->setGeometry(145, 20, 120, 36);
    pill->setGeometry(280, 20, 120, 36);
    // Properties set before the first show need no repolish.
    gold->setProperty("variant", u"gold"_s);
    pill->setProperty("pill", true);
    pill->setProperty("active", true);
    pill->setProperty("size", u"sm"_s);
}

// Deleting the window deletes its child buttons; the sheet belongs to the application, so it must
// be cleared apart.
void ThemesWidgetsTest::cleanup() {
    delete window;
    window = nullptr;
    qApp->setStyleSheet(QString());
}

void ThemesWidgetsTest::variant_and_pill_take_palette_colours_data() {
    QTest::addColumn<QString>("theme");
    for (const themes::Theme& t : themes::THEMES())
        QTest::newRow(qPrintable(t.key)) << t.key;
}

void ThemesWidgetsTest::variant_and_pill_take_palette_colours() {
    QFETCH(QString, theme);
    qApp->setStyleSheet(themes::build_qss(theme));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    const QImage p = shot(plain);
    QCOMPARE(fill(p), role(theme, u"bg_elevated"));
    QCOMPARE(top_border(p), role(theme, u"border_strong"));

    const QImage g = shot(gold);
    QCOMPARE(fill(g), role(theme, u"gold_main"));
    QCOMPARE(top_border(g), role(theme, u"gold_bright"));

    const QImage a = shot(pill);
    QCOMPARE(fill(a), role(theme, u"gold_main"));
    QCOMPARE(top_border(a), role(theme, u"gold_bright"));
    // The pill's 12px radius wins over the small size's 4px: its corner shows the window behind.
    QCOMPARE(corner(a), role(theme, u"bg_base"));
    QVERIFY(corner(p) != role(theme, u"bg_base"));
}

void ThemesWidgetsTest::changed_property_shows_after_repolish_data() {
    variant_and_pill_take_palette_colours_data();
}

void ThemesWidgetsTest::changed_property_shows_after_repolish() {
    QFETCH(QString, theme);
    qApp->setStyleSheet(themes::build_qss(theme));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(fill(shot(gold)), role(theme, u"gold_main"));

    gold->setProperty("variant", u"danger"_s);
    repolish(gold);
    const QImage d = shot(gold);
    QCOMPARE(fill(d), role(theme, u"loss_bg"));
    QCOMPARE(top_border(d), role(theme, u"loss"));

    // The pill rule still matches, so only the colours fall back to the plain button's while the
    // corner stays cut.
    pill->setProperty("active", false);
    repolish(pill);
    const QImage a = shot(pill);
    QCOMPARE(fill(a), role(theme, u"bg_elevated"));
    QCOMPARE(top_border(a), role(theme, u"border_strong"));
    QCOMPARE(corner(a), role(theme, u"bg_base"));

    plain->setProperty("active", true); // without pill it means nothing
    repolish(plain);
    QCOMPARE(fill(shot(plain)), role(theme, u"bg_elevated"));
}

QTEST_MAIN(ThemesWidgetsTest)
#include "test_themes_widgets.moc"
