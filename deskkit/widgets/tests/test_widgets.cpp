/*
 * Drives the desktop widgets through real Qt events and style sheets, then checks what they show,
 * emit and paint. main creates one QApplication and hands a WidgetsTest object to QTest, which
 * runs its private slots; a slot whose name ends in _data first fills a table, and its partner
 * runs once per row through QFETCH. The helpers at the top build an inline picture, a custom item
 * record and off-screen renderings for the search and chart tests. Tests build their own widgets
 * and share just the application object, so those that set an application style sheet end by
 * setting it back to empty.
 */
#include "widgets/widgets.h"

#include "icons/icons.h"
#include "merchant/money.h"
#include "themes/themes.h"
#include "widgets/fields.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QCompleter>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

using Bars = QList<QPair<QString, qint64>>;
using Points = QList<widgets::PricePoint>;
// QTest::addColumn and QFETCH carry values in a QVariant, which needs the column type known to the
// meta-type system. The alias is required for Bars: the comma inside QPair<QString, qint64> would
// otherwise split the macro's argument in two.
Q_DECLARE_METATYPE(Bars)
Q_DECLARE_METATYPE(Points)

namespace {

// Encodes a flat 16 by 16 picture in memory, so no test file on disk is needed. PNG is lossless
// and the fill is one colour, so the centre keeps its red of 220 however the preview scales it.
// Repeated calls give the same text, which lets a test compare a picked item's image with a fresh
// call.
QString red_png_uri() {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(220, 0, 0));
    QByteArray bytes;
    QBuffer buf(&bytes);
    // QImage::save needs an open, writable device. The buffer writes into bytes, which is declared
    // before it and so outlives it.
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

// Builds a record with the keys the search reads from its provider. The names differ on the way
// out: default_upg "+8" comes back as upg "+8" in the picked item. Without an image argument,
// custom_image is present but empty.
QVariantMap custom_item(qint64 id, const QString& name, const QString& image = QString()) {
    return QVariantMap{{u"id"_s, id},
                       {u"name"_s, name},
                       {u"category"_s, u"Zırh"_s},
                       {u"sub_type"_s, u"Özel"_s},
                       {u"default_upg"_s, u"+8"_s},
                       {u"kc_price"_s, 0},
                       {u"icon_type"_s, u"chest"_s},
                       {u"custom_image"_s, image}};
}

// Chooses the popup row like a user: arrow keys to it, then Enter.
void choose_offered_row(widgets::ItemSearchInput& input, int row) {
    QAbstractItemView* popup = input.completer()->popup();
    // A failing QVERIFY here leaves just this helper, not the test that called it. The caller then
    // notices through its own count of itemPicked signals.
    QVERIFY(popup->isVisible());
    // The index comes from the popup's own model, so row counts lines as the user sees them. It
    // matches a position in offered_rows because the caller has checked that both lists have the
    // same length.
    popup->setCurrentIndex(popup->model()->index(row, 0));
    QTest::keyClick(popup, Qt::Key_Return);
}

// Samples each third pixel across and down, which is enough to tell a painted chart from a flat
// fill. A 560 by 170 image costs 187 * 57 = 10659 lookups instead of 95200. The result is a lower
// bound on the real number of colours, and 0 for an empty image.
int distinct_colours(const QImage& img) {
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            seen.insert(img.pixel(x, y));
    return static_cast<int>(seen.size());
}

// Paints a widget into an image without showing it on screen. The size must not be empty: a 0 by 0
// QImage is null and has nothing to paint on, so callers skip that case.
QImage render(QWidget& w, QSize size) {
    w.resize(size);
    QImage img(size, QImage::Format_ARGB32);
    // QImage leaves its pixels uninitialised. Without this fill, places the widget does not paint
    // would hold random values and be counted as colours.
    img.fill(Qt::transparent);
    w.render(&img);
    return img;
}

} // namespace

// Q_OBJECT and the private slots are what QTest uses to find the tests by name, so a method placed
// outside this section would not run by itself. The class keeps no fields: whatever a test needs
// is local to it.
class WidgetsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ------------------------------------------------------------ table helpers

    void clear_table_from_a_button_inside_it() {
        // Clicks a button whose handler removes the very cell the button sits in. Deleting the
        // cell at once would destroy the sender in the middle of its own signal, so the removed
        // widgets must live on until the handler is done and vanish later.
        QTableWidget table;
        widgets::setup_compact_table(&table, {u"İTEM"_s, u"İŞLEM"_s}, {0});
        // A QPointer turns null when its widget is destroyed, so the test can ask about the old
        // cells afterwards without touching freed memory.
        QList<QPointer<QWidget>> old_cells;
        QPointer<QPushButton> rebuilt;
        bool handler_done = false;
        table.setRowCount(3);
        for (int r = 0; r < 3; ++r) {
            table.setItem(r, 0, widgets::make_text_item(u"Satır %1"_s.arg(r)));
            auto* cell = new QWidget;
            auto* lay = new QHBoxLayout(cell);
            QPushButton* btn = widgets::styled_btn(u"🗑️"_s, {u"danger"_s, u"xs"_s, QString()});
            lay->addWidget(btn);
            table.setCellWidget(r, 1, cell);
            old_cells << cell;
            // The handler empties the table and refills it, as a tab refresh does, then keeps
            // using its own button: that button must still be alive.
            connect(btn, &QPushButton::clicked, &table, [&table, &rebuilt, &handler_done, btn] {
                widgets::clear_table_safely(&table);
                // Inside a lambda a failed QCOMPARE returns from the lambda alone. The
                // handler_done flag, set on the last line, is how the test learns that the handler
                // got all the way through.
                QCOMPARE(table.rowCount(), 0);
                table.setRowCount(1);
                rebuilt = widgets::styled_btn(u"✏️"_s);
                table.setCellWidget(0, 1, rebuilt);
                btn->setText(u"silindi"_s);
                btn->setEnabled(false);
                handler_done = true;
            });
        }
        table.resize(400, 200);
        table.show();
        // The click needs a window that is really on screen with its cells laid out, so the test
        // waits for exposure first.
        QVERIFY(QTest::qWaitForWindowExposed(&table));

        // The middle of three rows is taken, so there are rows both above and below the one being
        // clicked. The button is looked up before the click, while the cell is still in the table.
        auto* target = qobject_cast<QPushButton*>(old_cells[1]->layout()->itemAt(0)->widget());
        QTest::mouseClick(target, Qt::LeftButton);
        QVERIFY(handler_done);
        QCOMPARE(table.rowCount(), 1);
        QCOMPARE(table.cellWidget(0, 1), rebuilt.data());
        // The handler set a widget in column 1 but no item in column 0. A text here would mean
        // that an old row had survived the clearing.
        QVERIFY(table.item(0, 0) == nullptr);

        // The test function does not return to the event loop here, so pending deferred deletions
        // are carried out by hand. The null receiver means those of all objects. Afterwards the
        // three old cells must be gone while the new button, still in the table, remains.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& cell : old_cells)
            QVERIFY(cell.isNull());
        QVERIFY(!rebuilt.isNull());

        widgets::clear_table_safely(&table);
        QCOMPARE(table.rowCount(), 0);
        QVERIFY(table.cellWidget(0, 1) == nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(rebuilt.isNull());
        // By now rebuilt is null, so this asks about an object that has died, and the next line
        // about one that still lives.
        QVERIFY(!widgets::is_qt_alive(QPointer<QObject>(rebuilt.data())));
        QVERIFY(widgets::is_qt_alive(QPointer<QObject>(&table)));
    }

    // The sheet compares [size="sm"] with the button's property text; QWidget's own QSize property
    // "size" would never match, so the look must show in the button's size hint.
    void button_size_and_pill_reach_the_style_sheet() {
        QWidget page;
        // The sheet is set on the page, and the buttons are created as its children, so they
        // inherit it without changing the application.
        page.setStyleSheet(themes::build_qss(u"matte_dark"_s));
        auto* normal = widgets::styled_btn(u"Kaydet"_s, {}, &page);
        auto* sm = widgets::styled_btn(u"Kaydet"_s, {QString(), u"sm"_s, QString()}, &page);
        auto* xs = widgets::styled_btn(u"Kaydet"_s, {u"danger"_s, u"xs"_s, QString()}, &page);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(sm->size(), sm->QWidget::size()); // still a QSize for C++ callers
        // The three buttons carry the same text, so a smaller hint can come just from the sheet's
        // rules for the size property, not from shorter content.
        QVERIFY2(sm->sizeHint().height() < normal->sizeHint().height(),
                 qPrintable(u"%1 vs %2"_s.arg(sm->sizeHint().height()).arg(normal->sizeHint().height())));
        QVERIFY(xs->sizeHint().width() < normal->sizeHint().width());

        // Changed later on a shown button, the property needs set_style_prop to show.
        const QSize before = normal->sizeHint();
        // The button was created without a size, so this turns a normal button into an xs one
        // while it is visible. The hint taken just before is the yardstick, since sizeHint answers
        // with the new look afterwards.
        widgets::set_style_prop(normal, "size", u"xs"_s);
        QVERIFY(normal->sizeHint().width() < before.width());
        widgets::set_style_prop(normal, "pill", true);
        QCOMPARE(normal->property("pill").toBool(), true);
    }

    // A label that gives way: narrower than its text it is cut with "…" and tells the whole text,
    // from a record, as plain text in its tool tip; wide enough it shows all and says nothing.
    void elided_label_gives_way_and_tells_the_whole_text() {
        QWidget page;
        auto* lay = new QHBoxLayout(&page);
        auto* label = new widgets::ElidedLabel;
        const QString text = u"Seans <b>1</b> (Kopya) (Kopya) (Kopya) (Kopya) (Kopya)"_s;
        label->setText(text);
        lay->addWidget(label);
        // A layout does not shrink a widget below its minimum hint. If the label reported its full
        // text width here, the page could not become narrower than the text and nothing would ever
        // be cut.
        QVERIFY(label->minimumSizeHint().width() < label->fontMetrics().horizontalAdvance(text) / 4);
        // The extra 40 pixels make room for the layout's margins, so the label itself gets at
        // least its full hint.
        page.resize(label->sizeHint().width() + 40, 40);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Resizing passes through the window system and the layout before the label learns its
        // width, hence the checks that retry instead of a single look.
        QTRY_VERIFY(!label->is_elided());
        QCOMPARE(label->toolTip(), QString());
        page.resize(120, 40);
        QTRY_VERIFY(label->is_elided());
        QCOMPARE(label->text(), text);
        // The text contains <b>, which a tool tip would take for markup and show as bold. Escaped
        // as &lt;b&gt; it appears letter by letter. The text property, checked just before, keeps
        // the raw form.
        QVERIFY(label->toolTip().contains(u"Seans &lt;b&gt;1&lt;/b&gt; (Kopya)"_s));
        QVERIFY(label->width() < label->fontMetrics().horizontalAdvance(text));
    }

    void number_boxes_look_as_the_sheets_spin_boxes_data() {
        QTest::addColumn<QString>("theme");
        // One row per theme in the list, so a theme added there is tested without a change here.
        for (const themes::Theme& t : themes::THEMES())
            QTest::newRow(qPrintable(t.key)) << t.key;
    }

    // The sheet's spin box rules name QSpinBox and QDoubleSpinBox; our own number box, a
    // QAbstractSpinBox of its own, takes the same look from the rules beside them: input
    // background, strong border, gold border with the focus; muted when disabled, outlined when
    // its value is refused.
    void number_boxes_look_as_the_sheets_spin_boxes() {
        QFETCH(QString, theme);
        const themes::ThemePalette& t = themes::get_theme(theme);
        // Sheets set on the application reach each of the four boxes equally. The platform part is
        // appended after the main one, so where rules of equal weight clash, the platform part
        // wins.
        qApp->setStyleSheet(themes::build_qss(theme) + themes::build_platform_qss(theme));
        QWidget page;
        auto* lay = new QVBoxLayout(&page);
        auto* spin = new QSpinBox;
        auto* count = new widgets::CountBox(u"Adet"_s);
        auto* locked = new widgets::CountBox(u"Adet"_s);
        auto* refused = new widgets::CountBox(u"Adet"_s);
        count->setRange(0, 100);
        locked->setEnabled(false);
        refused->setRange(0, 100);
        for (QWidget* w : {static_cast<QWidget*>(spin), static_cast<QWidget*>(count),
                           static_cast<QWidget*>(locked), static_cast<QWidget*>(refused)})
            lay->addWidget(w);
        page.resize(220, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The range ends at 100, so 101 is refused. It is written into the inner edit, as typing
        // would do, so that the refused text itself stands in the box.
        refused->edit()->setText(u"101"_s);
        QTRY_VERIFY(!refused->is_acceptable());
        // A box that holds the focus draws its border in another colour, which would spoil the
        // comparisons below. A plain QWidget accepts no focus by default, so the page needs a
        // focus policy before it can take it.
        page.setFocusPolicy(Qt::StrongFocus); // no box starts with the focus
        page.setFocus();
        QTRY_VERIFY(page.hasFocus());
        // Reads two pixels of a box: the middle of its top edge for the border, and a point 3
        // pixels in from the left at half height for the background. For a box 200 wide and 30
        // high these are (100, 0) and (3, 15). The page is grabbed, not the box, so the colours
        // are those seen in place.
        const auto look = [&page](QWidget* w) {
            const QImage img = page.grab(w->geometry()).toImage();
            return qMakePair(img.pixelColor(img.width() / 2, 0), img.pixelColor(3, img.height() / 2));
        };
        const auto colour = [&t](const char16_t* role) { return QColor(t[QString::fromUtf16(role)]); };
        QCOMPARE(look(spin), qMakePair(colour(u"border_strong"), colour(u"bg_input")));
        // The QSpinBox has just been checked against the palette, so comparing with it ties the
        // custom box to the same border and background.
        QCOMPARE(look(count), look(spin));
        QCOMPARE(look(locked), qMakePair(colour(u"border_subtle"), colour(u"bg_surface_soft")));
        QCOMPARE(look(refused).first, colour(u"loss"));
        count->setFocus();
        QTRY_VERIFY(count->hasFocus());
        // The focus change and the repaint with the new border may arrive a little later, so the
        // look is read again until it matches.
        QTRY_COMPARE(look(count).first, colour(u"gold_bright"));
        qApp->setStyleSheet(QString());
    }

    // A row's buttons sit in a column sized to its contents: the cell's padding in the style sheet
    // must not cut the end of them off.
    void buttons_in_a_table_cell_are_not_cut() {
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s));
        QTableWidget table;
        // Column 0 takes the spare width and 38 is the row height. Column 1 is left to size itself
        // to its contents, which is the case under test.
        widgets::setup_compact_table(&table, {u"İTEM"_s, u"İŞLEM"_s}, {0}, 38);
        table.resize(700, 300);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QList<QPushButton*> sells;
        // The rows are added after the table is already on screen, so the column has to grow to
        // fit buttons it did not have when first laid out.
        table.setRowCount(3);
        for (int r = 0; r < 3; ++r) {
            table.setItem(r, 0, widgets::make_text_item(u"Raptor"_s));
            table.setItem(r, 1, widgets::make_text_item(QString()));
            auto* cell = new QWidget;
            auto* lay = new QHBoxLayout(cell);
            // The cell needs 8 pixels of width for these margins on top of the two buttons and the
            // spacing between them. Missing width would be taken from the buttons.
            lay->setContentsMargins(4, 2, 4, 2);
            sells.append(widgets::styled_btn(u"💰 Satıldı"_s, {u"profit"_s, u"xs"_s, QString()}));
            lay->addWidget(sells.back());
            lay->addWidget(widgets::styled_btn(u"✏️"_s, {QString(), u"xs"_s, QString()}));
            table.setCellWidget(r, 1, cell);
        }
        for (QPushButton* b : sells)
            QTRY_VERIFY2(b->width() >= b->sizeHint().width(),
                         qPrintable(u"%1 < %2"_s.arg(b->width()).arg(b->sizeHint().width())));
        qApp->setStyleSheet(QString());
    }

    // Buttons that look alike share one measure; anything that changes the look gets its own.
    void shared_button_measure_follows_the_look() {
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s));
        // Returns two measures of one fresh button: the one it answers itself, which may be
        // shared, and the one QPushButton works out when called by its qualified name, bypassing
        // any override. The two must agree. The parent is attached before measuring so that its
        // sheet counts, and the button is deleted on return, which also removes it from the
        // parent.
        const auto hint = [](const QString& text, const widgets::BtnOpts& o, QWidget* parent = nullptr) {
            std::unique_ptr<QPushButton> b(widgets::styled_btn(text, o));
            if (parent) b->setParent(parent);
            const QSize shared = b->sizeHint();
            return qMakePair(shared, b->QPushButton::sizeHint());
        };
        for (const widgets::BtnOpts& o :
             {widgets::BtnOpts{}, widgets::BtnOpts{u"profit"_s, u"xs"_s, QString()},
              widgets::BtnOpts{u"gold"_s, u"sm"_s, QString()}}) {
            for (const QString& t : {u"💰 Satıldı"_s, u"🗑️"_s, u"Kaydet"_s}) {
                // The first button of a kind may have to be measured, while the second can be
                // served from the shared value. Both are held against the directly computed size,
                // so a wrong stored value shows as well as a wrong first one.
                const auto first = hint(t, o);
                const auto again = hint(t, o);
                QCOMPARE(first.first, first.second);
                QCOMPARE(again.first, first.second);
            }
        }
        const QSize xs = hint(u"Kaydet"_s, {QString(), u"xs"_s, QString()}).first;
        const QSize normal = hint(u"Kaydet"_s, {}).first;
        // Text and theme are the same for both, so the options must be part of what tells one
        // shared measure from another.
        QVERIFY(xs.width() < normal.width());

        // A new application sheet, or a sheet of a parent, is measured anew.
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + u"QPushButton { padding: 20px 40px; }"_s);
        const auto wide = hint(u"Kaydet"_s, {});
        QCOMPARE(wide.first, wide.second);
        // A padding of 40 pixels on each side adds 80 in all. The check asks for more than 40 over
        // the normal width, which leaves room for the padding that the theme's own rule already
        // had.
        QVERIFY(wide.first.width() > normal.width() + 40);
        // The plain theme is put back first, so the next difference can come from the parent's
        // sheet alone.
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s));
        QWidget framed;
        framed.setStyleSheet(u"QPushButton { padding: 10px 60px; }"_s);
        const auto own = hint(u"Kaydet"_s, {}, &framed);
        QCOMPARE(own.first, own.second);
        // Here the padding is 60 on each side, 120 in all, and more than 60 over the normal width
        // is expected. The text and options equal those measured before, so a measure that ignored
        // the parent would return the old width.
        QVERIFY(own.first.width() > normal.width() + 60);
        qApp->setStyleSheet(QString());
    }

    void factories_carry_their_options() {
        QPushButton* plain = widgets::styled_btn(u"Vazgeç"_s);
        // Without a variant the property must be absent, not an empty text: isValid tells these
        // two apart, whereas toString would give an empty string for both.
        QVERIFY(!plain->property("variant").isValid());
        QCOMPARE(plain->property("size").toString(), QString());
        QPushButton* gold = widgets::styled_btn(u"💾 Kaydet"_s, {u"gold"_s, u"sm"_s, u"Kaydeder"_s});
        QCOMPARE(gold->property("variant").toString(), u"gold"_s);
        QCOMPARE(gold->property("size").toString(), u"sm"_s);
        QCOMPARE(gold->toolTip(), u"Kaydeder"_s);
        // These buttons have no parent and never enter a layout, so the test has to delete them
        // itself. The same holds for the two items below, which are not placed in a table.
        delete plain;
        delete gold;

        QTableWidgetItem* item = widgets::make_text_item(u"12 M"_s, Qt::AlignRight | Qt::AlignVCenter,
                                                         {u"#6ba880"_s, true, u"ipucu"_s});
        QVERIFY(!(item->flags() & Qt::ItemIsEditable));
        QCOMPARE(item->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(item->foreground().color(), QColor(0x6b, 0xa8, 0x80));
        QVERIFY(item->font().bold());
        QCOMPARE(item->toolTip(), u"ipucu"_s);
        QTableWidgetItem* bare = widgets::make_text_item(u"x"_s);
        // Compares with a default QTableWidgetItem instead of a fixed number, so the rule is that
        // an alignment left out changes nothing.
        QCOMPARE(bare->textAlignment(), QTableWidgetItem(u"x"_s).textAlignment());
        QVERIFY(!bare->font().bold());
        delete item;
        delete bare;

        QTableWidget table;
        widgets::setup_compact_table(&table, {u"A"_s, u"B"_s, u"C"_s}, {0, 2}, 44);
        QCOMPARE(table.columnCount(), 3);
        QCOMPARE(table.horizontalHeaderItem(1)->text(), u"B"_s);
        // The list {0, 2} names the columns that stretch, counted from zero. Column 1 is checked
        // as well, since stretching all of them would pass the other two checks.
        QCOMPARE(table.horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
        QCOMPARE(table.horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
        QVERIFY(table.horizontalHeader()->sectionResizeMode(1) != QHeaderView::Stretch);
        QCOMPARE(table.verticalHeader()->defaultSectionSize(), 44);
        QVERIFY(!table.verticalHeader()->isVisible());
        QCOMPARE(table.selectionBehavior(), QAbstractItemView::SelectRows);
    }

    // ------------------------------------------------------------ PriceInput

    void price_input_shows_coins_exactly_and_keeps_them_across_units_data() {
        // The rows show what the units are worth: 1 M is 1,000,000 coins and 1 GB is 100,000,000,
        // so 250,000,000 coins read 2.5 in GB. One coin therefore needs six decimals in M and
        // eight in GB, and none may be rounded away.
        QTest::addColumn<QString>("unit");
        QTest::addColumn<qint64>("coins");
        QTest::addColumn<QString>("text");
        QTest::newRow("M whole") << u"M"_s << qint64(12'000'000) << u"12"_s;
        QTest::newRow("M fraction") << u"M"_s << qint64(12'500'000) << u"12.5"_s;
        QTest::newRow("M one coin") << u"M"_s << qint64(1) << u"0.000001"_s;
        QTest::newRow("M big odd") << u"M"_s << qint64(123'456'789'123) << u"123456.789123"_s;
        QTest::newRow("M negative") << u"M"_s << qint64(-2'500'000) << u"-2.5"_s;
        QTest::newRow("M zero is empty") << u"M"_s << qint64(0) << QString();
        QTest::newRow("GB fraction") << u"GB"_s << qint64(250'000'000) << u"2.5"_s;
        QTest::newRow("GB one coin") << u"GB"_s << qint64(1) << u"0.00000001"_s;
        QTest::newRow("COIN thousands") << u"COIN"_s << qint64(12'500) << u"12500"_s;
        QTest::newRow("COIN small") << u"COIN"_s << qint64(7) << u"7"_s;
        QTest::newRow("unknown unit counts as M") << u"TL"_s << qint64(3'000'000) << u"3"_s;
        // The largest qint64 has 19 digits, more than a double can hold exactly, so this row
        // passes just when the conversion stays in whole numbers.
        QTest::newRow("largest amount")
            << u"M"_s << std::numeric_limits<qint64>::max() << u"9223372036854.775807"_s;
    }
    void price_input_shows_coins_exactly_and_keeps_them_across_units() {
        QFETCH(QString, unit);
        QFETCH(qint64, coins);
        QFETCH(QString, text);
        widgets::PriceInput input(unit, u"Alış Birim Fiyatı"_s, false);
        QSignalSpy changed(&input, &widgets::PriceInput::valueChanged);
        input.set_coins(coins);
        QCOMPARE(input.edit()->text(), text);
        QCOMPARE(input.coins(), coins);
        QVERIFY(input.is_readable());
        // The edit starts empty and zero coins are shown as empty text, so nothing changes and no
        // signal is sent. Any other amount gives exactly one signal, not one per step of the
        // update.
        QCOMPARE(changed.count(), text.isEmpty() ? 0 : 1);
        // The caption is compared with the box's own unit, not with the unit passed in, so the row
        // with an unknown unit is covered too.
        QCOMPARE(input.lbl_caption()->text(), input.unit());

        // Switching the unit shows the same coins in the new unit.
        for (const QString& other : {u"M"_s, u"GB"_s, u"COIN"_s}) {
            // Each round goes from the unit of the round before to the next one. The amount must
            // survive the finest text, such as 0.00000001 GB, and come back as the same whole
            // number of coins.
            input.set_coins(coins, other);
            QCOMPARE(input.unit(), other);
            QCOMPARE(input.coins(), coins);
        }
    }

    // An unreadable text yields -1 coins, but "-0.000001" in M is a genuine -1 as well. Code that
    // must tell them apart has to ask is_readable, which is what these rows pin down. The unit
    // word wins over the box's unit: "2 GB" typed into an M box is 200,000,000 coins.
    void price_reads_what_a_player_types_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("coins");
        QTest::addColumn<bool>("readable");
        QTest::newRow("empty") << QString() << qint64(0) << true;
        QTest::newRow("blanks") << u"   "_s << qint64(0) << true;
        QTest::newRow("comma decimal") << u"1,5"_s << qint64(1'500'000) << true;
        QTest::newRow("unit word") << u"2 GB"_s << qint64(200'000'000) << true;
        QTest::newRow("letters") << u"abc"_s << qint64(-1) << false;
        QTest::newRow("minus one coin is readable") << u"-0.000001"_s << qint64(-1) << true;
        QTest::newRow("minus garbage") << u"-x"_s << qint64(-1) << false;
    }
    void price_reads_what_a_player_types() {
        QFETCH(QString, typed);
        QFETCH(qint64, coins);
        QFETCH(bool, readable);
        widgets::PriceInput input(u"M"_s, u"Satış"_s, false);
        QSignalSpy changed(&input, &widgets::PriceInput::valueChanged);
        QTest::keyClicks(input.edit(), typed);
        QCOMPARE(input.coins(), coins);
        QCOMPARE(input.is_readable(), readable);
        // Keys arrive one by one, and each changes the text, so "2 GB" gives 4 signals. The signal
        // follows the text, not the amount: three blanks give 3 signals while the coins stay 0.
        QCOMPARE(changed.count(), typed.size());
        // An unreadable or negative amount is flagged even without the lira line.
        const bool flagged = !readable || coins < 0;
        // The input is never shown, so isVisible would be false for its children in any case.
        // isHidden reports whether the label itself was hidden, which is what matters here.
        QCOMPARE(!input.lbl_hint()->isHidden(), flagged);
        QCOMPARE(input.lbl_hint()->property("role").toString(), flagged ? u"loss"_s : u"small"_s);
    }

    void lira_hint_follows_refresh_hint() {
        // Two servers with different rates make the source of a hint recognisable: 150,000,000
        // coins are 1.5 GB, which is 600 at the rate of 400 and 375 at the rate of 250.
        const QVariantMap settings{
            {u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 400.0}, {u"Zero"_s, 250.0}}}};
        QString server = u"Atlas"_s;
        int asked = 0;
        // The callback captures by reference, so it returns whatever server holds at the moment it
        // is asked. The counter shows when that happens.
        widgets::PriceInput input(u"M"_s, u"Alış Birim Fiyatı"_s, true, [&] {
            ++asked;
            return qMakePair(settings, server);
        });
        QVERIFY(!input.lbl_hint()->isHidden());
        QCOMPARE(input.lbl_hint()->text(), QString()); // nothing typed yet
        input.set_coins(150'000'000);
        QCOMPARE(input.lbl_hint()->text(), merchant::format_tl(150'000'000, settings, u"Atlas"_s));
        QVERIFY(input.lbl_hint()->text().contains(u"600"_s));

        server = u"Zero"_s; // the form's server box changed; the hint waits for refresh_hint
        QVERIFY(input.lbl_hint()->text().contains(u"600"_s));
        // Comparing with the count so far proves that refresh_hint asks the callback again instead
        // of reusing an earlier answer.
        const int before = asked;
        input.refresh_hint();
        QVERIFY(asked > before);
        QCOMPARE(input.lbl_hint()->text(), merchant::format_tl(150'000'000, settings, u"Zero"_s));

        input.edit()->clear();
        QCOMPARE(input.lbl_hint()->text(), QString());
        // With the third argument false the lira line stays hidden even for a good amount. An
        // unreadable or negative one would still bring it up.
        widgets::PriceInput quiet(u"M"_s, u"Yeni Nakit"_s, false);
        quiet.set_coins(5'000'000);
        QVERIFY(quiet.lbl_hint()->isHidden());
    }

    // ------------------------------------------------------------ ItemSearchInput

    void item_search_offers_and_picks_rows() {
        // The provider lambda captures this list by reference, so the test can add an item later
        // and see whether the next search finds it.
        QVariantList customs{custom_item(41, u"Ejder Pulu Zırhı"_s, red_png_uri())};
        int provider_calls = 0;
        widgets::ItemSearchInput input(
            [&] {
                ++provider_calls;
                return customs;
            },
            u"İtem ara"_s);
        input.resize(420, 32);
        input.show();
        QVERIFY(QTest::qWaitForWindowExposed(&input));
        QSignalSpy picked(&input, &widgets::ItemSearchInput::itemPicked);
        QSignalSpy texts(&input, &widgets::ItemSearchInput::textChanged);

        QTest::keyClicks(input.edit(), u"ejder"_s);
        QCOMPARE(texts.count(), 5);
        QVERIFY(provider_calls > 0);
        const QVariantList& rows = input.offered_rows();
        QVERIFY(!rows.isEmpty());
        int custom_row = -1;
        // Built-in items may match the same letters, so the custom row is looked up by its
        // isCustom mark instead of being assumed to stand at a fixed place.
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toMap().value(u"isCustom"_s).toBool()) custom_row = i;
        QVERIFY(custom_row >= 0);
        // The popup and offered_rows must list the same number of rows, or custom_row would point
        // at a different line in the popup.
        QCOMPARE(input.completer()->completionModel()->rowCount(), rows.size());

        choose_offered_row(input, custom_row);
        QCOMPARE(picked.count(), 1);
        const QVariantMap item = picked.first().first().toMap();
        QCOMPARE(item.value(u"name"_s).toString(), u"Ejder Pulu Zırhı"_s);
        QCOMPARE(item.value(u"id"_s).toLongLong(), 41);
        QCOMPARE(item.value(u"category"_s).toString(), u"Zırh"_s);
        QCOMPARE(item.value(u"upg"_s).toString(), u"+8"_s);
        QCOMPARE(item.value(u"custom_image"_s).toString(), red_png_uri());
        QCOMPARE(input.text(), u"Ejder Pulu Zırhı"_s);
        QVERIFY(!input.completer()->popup()->isVisible());
        // The preview shows the custom picture.
        const QImage icon = input.lbl_icon()->pixmap().toImage();
        QVERIFY(!icon.isNull());
        // The picture was filled with a red of 220 and no green. The bounds of 200 and 30 allow
        // for slight changes from scaling, yet still rule out an ordinary icon that is not
        // strongly red.
        const QColor centre = icon.pixelColor(icon.width() / 2, icon.height() / 2);
        QVERIFY(centre.red() > 200 && centre.green() < 30);

        // The provider is read anew: an item added later is offered at the next search.
        customs.append(custom_item(42, u"Yeni Özel Kalkan"_s));
        // keyClicks adds to what is already in the edit, so the picked name has to be removed
        // before new words are typed.
        input.edit()->clear();
        // The name is "Yeni Özel Kalkan": the words typed are beginnings of its first and last
        // words, so a search for the typed text as one piece would not find it.
        QTest::keyClicks(input.edit(), u"yeni kalk"_s);
        QVERIFY(!input.offered_rows().isEmpty());
        QCOMPARE(input.offered_rows().first().toMap().value(u"id"_s).toLongLong(), 42);
    }

    void item_search_ranks_names_that_begin_with_the_text() {
        // The provider returns nothing, so all rows in this test come from the built-in items.
        widgets::ItemSearchInput input([] { return QVariantList(); });
        input.show();
        QTest::keyClicks(input.edit(), u"shard"_s);
        const QVariantList& rows = input.offered_rows();
        QVERIFY(rows.size() >= 2);
        // Several names match, and the one equal to the typed text has to lead the list, since
        // that is the row a user expects to choose first.
        QCOMPARE(rows.first().toMap().value(u"name"_s).toString(), u"Shard"_s);
        QVERIFY(rows.first().toMap().value(u"name"_s).toString().startsWith(u"Shard"_s));

        input.edit()->clear();
        QTest::keyClicks(input.edit(), u"chitin warrior"_s); // words in any order, over name and sub type
        QVERIFY(!input.offered_rows().isEmpty());
        for (const QVariant& v : input.offered_rows())
            QVERIFY(v.toMap().value(u"name"_s).toString().contains(u"Chitin"_s));

        input.edit()->clear();
        QTest::keyClicks(input.edit(), u"zzzq qqxq"_s);
        // When nothing matches, the rows of the search before must be dropped and the popup
        // closed, or the user could pick an item that does not fit the text.
        QVERIFY(input.offered_rows().isEmpty());
        QVERIFY(!input.completer()->popup()->isVisible());
    }

    // Filling the field from code must not look like a user's choice, or a form that reacts to
    // itemPicked would run its handler while being loaded.
    void set_text_and_preview_never_pick() {
        widgets::ItemSearchInput input([] { return QVariantList(); });
        QSignalSpy picked(&input, &widgets::ItemSearchInput::itemPicked);
        QSignalSpy texts(&input, &widgets::ItemSearchInput::textChanged);

        input.setText(u"Raptor"_s, u"Silah"_s, u"+7"_s);
        QCOMPARE(texts.count(), 1);
        QCOMPARE(texts.last().first().toString(), u"Raptor"_s);
        input.setText(u"Raptor"_s, u"Silah"_s, u"+8"_s, red_png_uri()); // same text: no change signal
        QCOMPARE(texts.count(), 1);
        input.update_preview(u"Raptor"_s, u"Silah"_s, u"+9"_s);
        // setText signals a changed text, but update_preview does not, even though it replaces
        // "Raptor" with "Shard" here. A caller that follows textChanged will not hear of a text
        // set this way.
        input.update_preview(u"Shard"_s, u"Silah"_s, u"+9"_s);
        QCOMPARE(texts.count(), 1);
        QCOMPARE(input.text(), u"Shard"_s);
        QVERIFY(input.lbl_icon()->toolTip().contains(u"+9"_s));
        input.setText(QString());
        // The empty text differs from "Shard", so this is the second signal, after the one for
        // "Raptor".
        QCOMPARE(texts.count(), 2);
        QCOMPARE(input.text(), QString());
        input.edit()->setText(u"   Iron Bow  "_s);
        // text() leaves out the blanks at both ends and keeps the one between the words, while the
        // edit still holds what was written.
        QCOMPARE(input.text(), u"Iron Bow"_s);
        QCOMPARE(picked.count(), 0);
    }

    // ------------------------------------------------------------ KpiCard

    void kpi_card_takes_its_look_from_the_role() {
        widgets::KpiCard card(u"TOPLAM SEANS MALİYETİ"_s, QString(), u"gold"_s);
        QCOMPARE(card.objectName(), u"KpiCard"_s);
        QCOMPARE(card.lbl_value()->objectName(), u"KpiValue"_s);
        QCOMPARE(card.lbl_value()->property("role").toString(), u"gold"_s);
        QVERIFY(card.lbl_badge()->isHidden());
        // The card sets no sheet of its own. Its look comes from outer rules that match the object
        // names and the role property, so renaming these would silently cost it its style.
        QVERIFY(card.styleSheet().isEmpty());

        card.set_data(u"120 M"_s, u"İtem: 100 M + 8 BUS: 20 M"_s, u"≈ 420.00 ₺"_s, u"loss"_s);
        QCOMPARE(card.lbl_value()->text(), u"120 M"_s);
        QCOMPARE(card.lbl_sub()->text(), u"İtem: 100 M + 8 BUS: 20 M"_s);
        QCOMPARE(card.lbl_badge()->text(), u"≈ 420.00 ₺"_s);
        QVERIFY(!card.lbl_badge()->isHidden());
        QCOMPARE(card.role(), u"loss"_s);
        QCOMPARE(card.lbl_value()->property("role").toString(), u"loss"_s);
        QCOMPARE(card.lbl_badge()->property("role").toString(), u"loss"_s);

        // The role is left out in this call, so the card keeps "loss" from the one before, while
        // the texts are replaced. An empty badge text hides the badge again instead of leaving an
        // empty frame.
        card.set_data(u"0 M"_s, QString(), QString());
        QCOMPARE(card.role(), u"loss"_s);
        QVERIFY(card.lbl_badge()->isHidden());
    }

    // ------------------------------------------------------------ charts

    void charts_paint_any_data_data() {
        QTest::addColumn<Bars>("bars");
        QTest::addColumn<Points>("points");
        QTest::addColumn<QString>("theme");
        QTest::newRow("empty") << Bars{} << Points{} << u"matte_dark"_s;
        QTest::newRow("single") << Bars{{u"2024-05-17"_s, 12'500'000}}
                                << Points{{u"2024-05-17"_s, 10'000'000, 12'500'000}} << u"astigmat_paper"_s;
        QTest::newRow("negative") << Bars{{u"2024-H01"_s, -5'000'000},
                                          {u"2024-H02"_s, 3'000'000},
                                          {u"Bilinmiyor"_s, 0}}
                                  << Points{{u"2024-01-01"_s, -2'000'000, -1'000'000}, {QString(), 0, 0}}
                                  << u"sepia_night"_s;
        // Equal values leave no span between lowest and highest, so a scale that divides by the
        // span has to handle zero here.
        QTest::newRow("all zero") << Bars{{u"a"_s, 0}, {u"b"_s, 0}} << Points{{u"a"_s, 0, 0}, {u"b"_s, 0, 0}}
                                  << u"soft_sage"_s;
        // With 400 entries a chart 560 pixels wide has at most 1.4 pixels for each, and one of 120
        // pixels just 0.3, so widths rounded to whole pixels may become 0. The bar values run from
        // -3 to 3 million in a cycle of seven.
        Bars many_bars;
        Points many_points;
        for (int i = 0; i < 400; ++i) {
            many_bars.append({u"2024-%1"_s.arg(i, 3, 10, QChar(u'0')), (i % 7 - 3) * 1'000'000LL});
            many_points.append(
                {u"2024-01-%1"_s.arg(i % 28 + 1, 2, 10, QChar(u'0')), 1'000'000LL * i, 1'200'000LL * i});
        }
        QTest::newRow("crowded") << many_bars << many_points << u"matte_dark"_s;
        // The distance from -big to big is twice the largest qint64 and does not fit in one, so a
        // span computed in whole numbers would overflow. The lowest value is written as -big
        // because the true minimum is one further and has no positive counterpart.
        constexpr qint64 big = std::numeric_limits<qint64>::max();
        QTest::newRow("extremes") << Bars{{u"min"_s, -big}, {u"max"_s, big}}
                                  << Points{{u"x"_s, -big, big}, {u"y"_s, big, -big}} << u"bilinmeyen_tema"_s;
    }
    void charts_paint_any_data() {
        QFETCH(Bars, bars);
        QFETCH(Points, points);
        QFETCH(QString, theme);
        for (const QString& unit : {u"M"_s, u"GB"_s, u"COIN"_s}) {
            for (const QSize size : {QSize(560, 170), QSize(120, 60), QSize(0, 0)}) {
                widgets::MiniBarChartWidget bar;
                bar.set_data(bars, theme, unit);
                QCOMPARE(bar.bars(), bars);
                widgets::PriceHistoryChartWidget hist;
                hist.set_data(points, theme, unit);
                QCOMPARE(hist.points().size(), points.size());
                // At size 0 by 0 just the taking of data is checked, since there is no image to
                // count colours in.
                if (size.isEmpty()) continue;
                const QImage a = render(bar, size);
                const QImage b = render(hist, size);
                // More than one colour means that something was drawn on the background. Empty
                // data must pass as well, so a chart without values may not stay a blank area.
                QVERIFY(distinct_colours(a) > 1);
                QVERIFY(distinct_colours(b) > 1);
            }
        }
    }

    void bar_chart_uses_theme_colours() {
        for (const themes::Theme& t : themes::THEMES()) {
            widgets::MiniBarChartWidget up;
            up.set_data({{u"a"_s, 8'000'000}}, t.key, u"M"_s);
            const QImage img = render(up, QSize(300, 170));
            const QColor profit = QColor::fromString(t.palette[u"profit"_s]);
            bool found = false;
            // Walks down one column of pixels, x = 155 in an image 300 wide, which a single bar in
            // the middle should cross. The match is exact, so the bar needs at least one pixel in
            // the pure theme colour, not blended with what lies behind it.
            for (int y = 0; y < img.height() && !found; ++y)
                if (img.pixelColor(img.width() / 2 + 5, y) == profit) found = true;
            QVERIFY2(found, qPrintable(t.key));

            widgets::MiniBarChartWidget down;
            down.set_data({{u"a"_s, -8'000'000}}, t.key, u"M"_s);
            const QImage neg = render(down, QSize(300, 170));
            const QColor loss = QColor::fromString(t.palette[u"loss"_s]);
            // The flag is still true from the rising bar. Without this reset the loop would not
            // run, and the loss colour would pass unchecked.
            found = false;
            for (int y = 0; y < neg.height() && !found; ++y)
                if (neg.pixelColor(neg.width() / 2 + 5, y) == loss) found = true;
            QVERIFY2(found, qPrintable(t.key));
        }
    }

    // Writes a picture of the charts and a card when WIDGETS_PREVIEW_PNG names a file.
    void preview_of_charts_cards_and_inputs_renders_to_a_png() {
        const QString path = qEnvironmentVariable("WIDGETS_PREVIEW_PNG");
        // QSKIP leaves the test at once and reports it as skipped, so ordinary runs neither build
        // the page nor write a file.
        if (path.isEmpty()) QSKIP("WIDGETS_PREVIEW_PNG not set");
        QWidget page;
        page.setStyleSheet(themes::build_qss(u"matte_dark"_s));
        auto* lay = new QVBoxLayout(&page);
        auto* cards = new QHBoxLayout();
        auto* cost = new widgets::KpiCard(u"TOPLAM SEANS MALİYETİ"_s, QString(), u"gold"_s);
        cost->set_data(u"128.4 M"_s, u"İtem: 96 M + 12 BUS: 28.8 M"_s, u"≈ 449.40 ₺"_s, u"gold"_s);
        auto* profit = new widgets::KpiCard(u"TAHMİNİ SEANS NET KÂR"_s, QString(), u"profit"_s);
        profit->set_data(u"+41.6 M"_s, u"Net satış - toplam maliyet"_s, u"ROI %+32.4"_s, u"profit"_s);
        auto* burned = new widgets::KpiCard(u"YANAN & BEKLEYEN"_s, QString(), u"muted"_s);
        burned->set_data(u"2 Yandı"_s, u"1 Bekliyor"_s, u"%67 Başarı"_s, u"loss"_s);
        cards->addWidget(cost);
        cards->addWidget(profit);
        cards->addWidget(burned);
        lay->addLayout(cards);
        auto* bars = new widgets::MiniBarChartWidget;
        Bars b;
        // The values mix gains, losses and a zero, so the picture shows bars on both sides of the
        // base line and a day without one.
        const qint64 values[] = {12'000'000, -4'500'000, 30'250'000, 8'000'000, 0, 17'800'000, -9'000'000};
        for (int i = 0; i < 7; ++i)
            b.append({u"2024-05-%1"_s.arg(11 + i), values[i]});
        bars->set_data(b, u"matte_dark"_s, u"M"_s);
        lay->addWidget(bars);
        auto* hist = new widgets::PriceHistoryChartWidget;
        Points pts;
        const qint64 buy[] = {6'000'000, 6'200'000, 5'900'000, 6'800'000, 7'100'000, 6'900'000};
        const qint64 sell[] = {7'500'000, 7'900'000, 7'400'000, 8'600'000, 9'000'000, 8'800'000};
        for (int i = 0; i < 6; ++i)
            pts.append({u"2024-06-0%1"_s.arg(i + 1), buy[i], sell[i]});
        hist->set_data(pts, u"matte_dark"_s, u"M"_s);
        lay->addWidget(hist);
        // The callback supplies empty settings, so the lira line is shown in the state it has when
        // no rates are configured.
        auto* price = new widgets::PriceInput(u"M"_s, u"Alış Birim Fiyatı"_s, true,
                                              [] { return qMakePair(QVariantMap(), u"Atlas"_s); });
        price->set_coins(12'500'000);
        auto* search = new widgets::ItemSearchInput([] { return QVariantList(); });
        search->setText(u"Raptor"_s, u"Silah"_s, u"+7"_s);
        auto* row = new QHBoxLayout();
        row->addWidget(search, 2);
        row->addWidget(price, 1);
        lay->addLayout(row);
        page.resize(760, 560);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The format follows from the ending of the file name. An unknown ending or a path that
        // cannot be written makes save return false, which fails the test.
        QVERIFY(page.grab().save(path));
    }
};

int main(int argc, char** argv) {
    // Widgets cannot be created before the QApplication exists, so it comes first and, being
    // destroyed last, outlives the test object. qExec gets the same arguments, so single tests can
    // be named on the command line, and it returns 0 when no test failed.
    QApplication app(argc, argv);
    WidgetsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_widgets.moc"
