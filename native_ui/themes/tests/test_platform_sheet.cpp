/*
 * Checks the extra style sheet rules by what they paint, not only by their text. One test reads
 * the sheet of each theme for unfilled places and missing images. The other applies the theme's
 * sheet together with the platform sheet, grabs small parts of real widgets and looks for the
 * expected theme colours in the pixels. It then applies the theme's sheet alone, to show that the
 * combo box arrow comes from the platform rules. The sheet is set on the whole application, so it
 * is cleared at the end.
 */
#include "themes/themes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// The rules for what the platform style would otherwise draw invisible on a styled sheet.
class PlatformSheetTest : public QObject {
    Q_OBJECT

    static QColor role(const QString& theme, const QString& name) {
        return QColor(themes::get_theme(theme)[name]);
    }

    // Whether the image holds a pixel within a small distance of the colour.
    static bool holds(const QImage& img, const QColor& c) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor p = img.pixelColor(x, y);
                // The differences of the three channels are added, so (100, 100, 100) matches
                // (102, 98, 101) with 5 but not (103, 98, 102) with 7. The margin allows for
                // slight rounding in drawing.
                if (qAbs(p.red() - c.red()) + qAbs(p.green() - c.green()) + qAbs(p.blue() - c.blue()) <= 6)
                    return true;
            }
        return false;
    }

private Q_SLOTS:
    void every_theme_fills_every_place() {
        for (const themes::Theme& t : themes::THEMES()) {
            const QString sheet = themes::build_platform_qss(t.key);
            // '@' marks a place for a colour, so one left over means a role was not filled in.
            QVERIFY2(!sheet.contains(u'@'), qPrintable(t.key));
            QVERIFY(sheet.contains(t.palette[u"gold_main"_s]));
        }
        // An unknown key falls back to matte_dark.
        QCOMPARE(themes::build_platform_qss(u"nope"_s), themes::build_platform_qss(u"matte_dark"_s));
        // The check mark contrasts with the gold: dark mark on the dark themes, light on the others.
        QVERIFY(themes::build_platform_qss(u"matte_dark"_s).contains(u":/themes/check_dark.png"_s));
        QVERIFY(themes::build_platform_qss(u"astigmat_paper"_s).contains(u":/themes/check_light.png"_s));
        for (const char* img : {":/themes/check_dark.png", ":/themes/check_light.png", ":/themes/spin_up.png",
                                ":/themes/spin_down.png"})
            QVERIFY2(!QImage(QString::fromLatin1(img)).isNull(), img);
    }

    void indicator_and_disabled_field_show_on_pixels_data() {
        QTest::addColumn<QString>("theme");
        for (const themes::Theme& t : themes::THEMES())
            QTest::newRow(qPrintable(t.key)) << t.key;
    }

    void indicator_and_disabled_field_show_on_pixels() {
        QFETCH(QString, theme);
        qApp->setStyleSheet(themes::build_qss(theme) + themes::build_platform_qss(theme));
        // Declared in the test body, so it and the widgets in its layout are destroyed with the
        // test.
        QWidget window;
        auto* lay = new QVBoxLayout(&window);
        auto* off = new QCheckBox(u"Tükenenleri göster"_s);
        auto* on = new QCheckBox(u"İşaretli"_s);
        on->setChecked(true);
        auto* locked = new QLineEdit(u"kilitli"_s);
        locked->setEnabled(false);
        auto* combo = new QComboBox;
        combo->addItems({u"Atlas"_s, u"Destan"_s});
        auto* server = new QComboBox;
        server->setObjectName(u"ServerCombo"_s);
        server->addItem(u"Atlas"_s);
        lay->addWidget(off);
        lay->addWidget(on);
        lay->addWidget(locked);
        lay->addWidget(combo);
        lay->addWidget(server);
        window.resize(240, 180);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The left 20 pixels hold the indicator and keep most of the caption out of the search.
        const QImage box_off = off->grab(QRect(0, 0, 20, off->height())).toImage();
        QVERIFY(holds(box_off, role(theme, u"border_strong"_s)));
        const QImage box_on = on->grab(QRect(0, 0, 20, on->height())).toImage();
        QVERIFY(holds(box_on, role(theme, u"gold_main"_s)));
        // Without this, gold found in the checked box could come from something both boxes draw.
        QVERIFY(!holds(box_off, role(theme, u"gold_main"_s)));
        const QImage field = locked->grab().toImage();
        // Sampled near the right end at half height, clear of the border and of the short text at
        // the left.
        QCOMPARE(field.pixelColor(field.width() - 6, field.height() / 2), role(theme, u"bg_surface_soft"_s));
        // A combo box shows its drop-down arrow at its right end; the theme's sheet alone draws none.
        const QColor arrow(0x8f, 0x96, 0xa3);
        const auto arrow_end = [](QComboBox* c) {
            const QImage img = c->grab().toImage();
            // The right 22 pixels, where the arrow is drawn.
            return img.copy(img.width() - 22, 0, 22, img.height());
        };
        for (QComboBox* c : {combo, server})
            QVERIFY2(holds(arrow_end(c), arrow), qPrintable(c->objectName()));
        // The counter-check: with the theme's sheet alone the arrow colour must be absent, or
        // finding it above proved nothing.
        qApp->setStyleSheet(themes::build_qss(theme));
        for (QComboBox* c : {combo, server})
            QVERIFY2(!holds(arrow_end(c), arrow), qPrintable(c->objectName()));
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(PlatformSheetTest)
#include "test_platform_sheet.moc"
