// What the shell shows of itself: the status text of a settings dialog's write and the top bar's
// brand at the window sizes a user meets.
#include "core/files.h"
#include "core/records.h"
#include "dataservice/dataservice.h"
#include "setupforms/setupforms.h"
#include "shell/desk.h"
#include "shell/shell.h"
#include "testsupport/named.h"
#include "uikit/messages.h"
#include "wire/paths.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using testsupport::named;

namespace {
// Answers the shell's dialogs through the dialog seam: the settings dialog with `fill`, the
// import question with `answer`.
class Answers {
public:
    // Both arguments are copied into the handler, which stays installed for the whole application
    // until the destructor runs. A callable that captures by reference therefore needs its
    // captured variables to outlive this object.
    Answers(std::function<void(setupforms::SettingsDialog*)> fill, QMessageBox::StandardButton answer) {
        m_prev = uikit::set_dialog_handler([fill, answer](QDialog* d) {
            if (auto* box = qobject_cast<QMessageBox*>(d)) {
                // A message box without that standard button yields null and is left unclicked, so
                // its result stays as it was.
                if (QAbstractButton* b = box->button(answer)) b->click();
            } else if (auto* s = qobject_cast<setupforms::SettingsDialog*>(d)) {
                fill(s);
            }
            // No event loop runs here: the click or `fill` does its work synchronously, and the
            // code the dialog holds afterwards goes back to whoever opened it.
            return d->result();
        });
    }
    // Putting back the earlier handler lets instances nest, as long as they are destroyed in
    // reverse order, which scoped locals guarantee.
    ~Answers() { uikit::set_dialog_handler(m_prev); }

private:
    uikit::DialogHandler m_prev;
};
} // namespace

class TestShellUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after every test function, and once per data row,
    // so each row gets its own empty directory and desk.
    void init();
    void cleanup();

    // The `_data` suffix is what ties a table to its test: Qt Test runs it first and then calls
    // the test of the same name once per row.
    void status_bar_names_what_the_settings_dialog_wrote_data();
    void status_bar_names_what_the_settings_dialog_wrote();
    void brand_fits_the_top_bar_data();
    void brand_fits_the_top_bar();
    void renamed_button_keeps_its_text();
    void theme_round_trip_gives_the_fonts_of_the_start();

private:
    // Declared before the desk so that, even without cleanup(), the desk would be destroyed first
    // and the directory it works in would still exist.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<shell::Desk> desk;
};

void TestShellUi::init() {
    dir = std::make_unique<QTemporaryDir>();
    shell::apply_app_font(*qApp);
    shell::DeskOptions opts;
    opts.data_dir = dir->path();
    opts.port = -1;
    opts.window.with_strips = false;
    opts.window.poll_interval_ms = 0;
    QString title;
    QString error;
    desk = shell::Desk::open(opts, &title, &error);
    // A failure here leaves the desk null; Qt Test then skips the test function, so the tests use
    // `desk` without checking it.
    QVERIFY2(desk, qPrintable(error));
}

void TestShellUi::cleanup() {
    // The desk goes before its directory, because QTemporaryDir deletes the folder with everything
    // in it when it is destroyed.
    desk.reset();
    dir.reset();
    // The application object outlives each test, so a style sheet left on it would carry over into
    // the next test's fonts and sizes.
    qApp->setStyleSheet(QString());
}

void TestShellUi::status_bar_names_what_the_settings_dialog_wrote_data() {
    // The action is matched in parts: a leading "server" adds a server, a trailing "import" loads
    // the backup, and "server+import" does both in that order. Plain "server" matches neither
    // closing step and ends in a reject.
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("status");
    QTest::newRow("saved") << u"save"_s << int(QMessageBox::NoButton) << u"⚙️ Ayarlar güncellendi"_s;
    // Yes to the import question replaces the data and No merges it, so these two rows differ only
    // in the answer and the status that follows from it.
    QTest::newRow("imported, replacing")
        << u"import"_s << int(QMessageBox::Yes)
        << u"📥 JSON yedeği yüklendi: veriler yedekteki verilerle değiştirildi"_s;
    QTest::newRow("imported, merged") << u"import"_s << int(QMessageBox::No)
                                      << u"📥 JSON yedeği yüklendi ve mevcut verilerle birleştirildi"_s;
    // A server added, then the backup loaded: the status speaks of the import.
    QTest::newRow("server added, then imported")
        << u"server+import"_s << int(QMessageBox::No)
        << u"📥 JSON yedeği yüklendi ve mevcut verilerle birleştirildi"_s;
    // The dialog is rejected in this row, yet the status still reports an update: adding a server
    // counts as a write of its own, without a save.
    QTest::newRow("server added, then closed")
        << u"server"_s << int(QMessageBox::NoButton) << u"⚙️ Ayarlar güncellendi"_s;
}
void TestShellUi::status_bar_names_what_the_settings_dialog_wrote() {
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(QString, status);
    shell::MerchantWindow* win = desk->window();
    const QString file = dir->filePath(u"yedek.json"_s);
    // One watchlist entry is enough to prove the import. The data directory starts fresh, so
    // replacing and merging both end with exactly one entry.
    QVERIFY(core::write_file_atomic(file,
                                    "{\"watchlist\": [{\"item_name\": \"Kalkan\", \"ref_buy_coins\": 5}]}"));
    uikit::MessageRecorder boxes;
    boxes.file_answers = {file};
    // This must be a named local that lives across open_settings_dialog(); a temporary would
    // restore the old handler before the dialog appears.
    Answers answers(
        [&action](setupforms::SettingsDialog* s) {
            if (action.startsWith(u"server"_s)) {
                // The name is set before the add step is called directly, standing in for a user
                // who types and then presses the button.
                named<QLineEdit>(s, "edt_new_srv")->setText(u"PvP-Arena"_s);
                s->_add_custom_server();
            }
            if (action.endsWith(u"import"_s))
                s->_import_json();
            else if (action == u"save"_s)
                s->_save();
            else
                s->reject();
        },
        QMessageBox::StandardButton(answer));
    // The handler answers within this call, so the status bar can be read straight afterwards
    // without waiting.
    win->open_settings_dialog();
    QCOMPARE(win->statusBar()->currentMessage(), status);
    if (action.endsWith(u"import"_s)) {
        QCOMPARE(boxes.last()->text, u"JSON yedeği başarıyla yüklendi!"_s);
        QCOMPARE(core::list(win->state, u"watchlist"_s).size(), 1);
    }
}

void TestShellUi::brand_fits_the_top_bar_data() {
    QTest::addColumn<QSize>("size");
    // False only means that the exact brand text is not checked; the label must still have room
    // for whatever text it shows.
    QTest::addColumn<bool>("brand_whole");
    // The test screen is smaller than the desk's own size, which it opens at on a larger one.
    QTest::newRow("default size") << QSize(1480, 860) << true;
    QTest::newRow("1280x800") << QSize(1280, 800) << true;
    // Qt does not shrink a window below its minimum size, so asking for 1x1 gives the smallest
    // window the layout allows.
    QTest::newRow("smallest") << QSize(1, 1) << false;
}
void TestShellUi::brand_fits_the_top_bar() {
    QFETCH(QSize, size);
    QFETCH(bool, brand_whole);
    shell::MerchantWindow* win = desk->window();
    // A default-constructed QSize is invalid and would leave the window at its own size; the sizes
    // in the table are all valid.
    if (size.isValid()) win->resize(size);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win));
    QLabel* brand = testsupport::named<QLabel>(win, "BrandTitle");
    // True once the bar has settled: its layout's minimum fits the bar's width, and each visible
    // direct child has at least its minimum hint. Hidden children are ignored since they take no
    // room.
    const auto laid_out = [win] {
        if (testsupport::named<QFrame>(win, "TopBar")->layout()->minimumSize().width() >
            testsupport::named<QFrame>(win, "TopBar")->width())
            return false;
        for (QWidget* w :
             testsupport::named<QFrame>(win, "TopBar")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && w->width() < w->minimumSizeHint().width()) return false;
        return true;
    };
    // Shortening texts and laying them out takes further events after the resize, so the condition
    // is retried; measuring at once could catch a half-finished layout.
    QTRY_VERIFY(laid_out());
    if (brand_whole) QCOMPARE(brand->text(), u"⚔️ Tolvane Tüccar Masası"_s);
    // Text width plus both side margins: a text 200 pixels wide with margins of 4 and 4 needs a
    // label of at least 208.
    const int needed = brand->fontMetrics().horizontalAdvance(brand->text()) +
                       brand->contentsMargins().left() + brand->contentsMargins().right();
    QVERIFY2(brand->width() >= needed,
             qPrintable(
                 u"%1 < %2 at %3x%4"_s.arg(brand->width()).arg(needed).arg(win->width()).arg(win->height())));
    // Nothing else of the bar is cut or runs off its end; a widget in short form names itself in its tooltip.
    for (QWidget* w :
         testsupport::named<QFrame>(win, "TopBar")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisible()) continue;
        QVERIFY(w->width() >= w->minimumSizeHint().width());
        // Both rectangles use the bar's coordinates because the widgets are its direct children.
        // QRect::right() is the last pixel inside, so equality is allowed: with a right edge of
        // 1279, a child at x 1180 may be 100 wide but not 101.
        QVERIFY(w->geometry().right() <= testsupport::named<QFrame>(win, "TopBar")->contentsRect().right());
        auto* label = qobject_cast<QLabel*>(w);
        // A caption ending in a colon is in its full form. Any other label is taken as shortened
        // and must carry the full caption, colon included, in its tooltip; the brand has its own
        // checks above.
        if (label && !label->text().endsWith(u':') && label != brand)
            QVERIFY(label->toolTip().endsWith(u':'));
    }
}

// A button that names its next action keeps its new text through the short form and back.
void TestShellUi::renamed_button_keeps_its_text() {
    shell::MerchantWindow* win = desk->window();
    QPushButton* button = testsupport::named<QPushButton>(win, "btn_settings");
    win->resize(1, 1);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win));
    QTRY_COMPARE(button->text(), u"⚙️"_s);
    // The new text is set while the short form is showing, so the window has to adopt it as the
    // full text and then shorten the button again.
    button->setText(u"⚙️ Ayarlar (yeni)"_s);
    QTRY_COMPARE(button->text(), u"⚙️"_s);
    QVERIFY(button->toolTip().startsWith(u"⚙️ Ayarlar (yeni)\n"_s));
    win->resize(1480, 860);
    QTRY_COMPARE(button->text(), u"⚙️ Ayarlar (yeni)"_s);
    // The full-text line put in front of the tooltip for the short form must be gone again,
    // leaving only the original wording.
    QCOMPARE(button->toolTip(), u"Sunucu kurları, vergi, sermaye, yedekleme ve JSON yedekleri"_s);
}

// Switching to another theme and back shows every text of the window as at the start: the top
// bar's, the tabs' and the pages'.
void TestShellUi::theme_round_trip_gives_the_fonts_of_the_start() {
    shell::MerchantWindow* win = desk->window();
    // Lots with their character choices in the stock list.
    desk->api()->post(wire::paths::merchant_chars(), {{u"name"_s, u"Ayşe"_s},
                                                      {u"server_name"_s, u"Atlas"_s},
                                                      {u"role"_s, u"Sell Pazar"_s},
                                                      {u"cash_coins"_s, 0},
                                                      {u"notes"_s, QString()}});
    for (const QString& name : {u"Kalkan"_s, u"Raptor"_s})
        win->apply_new_state(desk->api()->post(wire::paths::inventory(), {{u"item_name"_s, name},
                                                                          {u"upgrade_level"_s, u"+7"_s},
                                                                          {u"qty"_s, 3},
                                                                          {u"buy_unit_coins"_s, 2'000'000},
                                                                          {u"server_name"_s, u"Atlas"_s},
                                                                          {u"merchant_char"_s, u"Ayşe"_s}}));
    win->resize(1480, 860);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win));
    // Takes a text snapshot with one line per visible widget, holding its class, name, font and
    // hinted width. Pending events run first so that a theme change has reached the widgets.
    const auto fonts = [win] {
        QStringList out;
        QCoreApplication::processEvents();
        for (QWidget* w : win->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            out << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName() + u": "_s +
                       w->font().toString() + u" / "_s + QString::number(w->sizeHint().width());
        }
        // Tab titles are painted by the tab bar and are not widgets, so their widths stand in for
        // their fonts.
        QTabBar* bar = win->tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            out << u"tab %1: %2"_s.arg(i).arg(bar->tabRect(i).width());
        return out;
    };
    // Every tab is there (the later ones come after the first paint).
    QTRY_VERIFY(win->tab_links().upgrade_from_stock && win->tab_links().show_price_history);
    // Taken only after the late tabs exist; otherwise their widgets would appear in the second
    // snapshot alone and the sizes would differ.
    const QStringList start = fonts();
    const QImage start_look = win->centralWidget()->grab().toImage();
    // The last key has to be the theme the window opened with, or the round trip would not end
    // where it began.
    for (const QString& key : {u"astigmat_paper"_s, u"sepia_night"_s, u"matte_dark"_s}) {
        // An unknown key gives index -1, which selects nothing; the check of current_theme below
        // then fails on that key.
        testsupport::named<QComboBox>(win, "cmb_theme")
            ->setCurrentIndex(testsupport::named<QComboBox>(win, "cmb_theme")->findData(key));
        QCOMPARE(win->current_theme, key);
    }
    const QStringList back = fonts();
    // Lines are compared before the counts so that a failure shows the first widget that differs.
    // The smaller size keeps at() in range, and the count check afterwards catches extra or
    // missing lines.
    for (int i = 0; i < std::min(start.size(), back.size()); ++i)
        QCOMPARE(back.at(i), start.at(i));
    QCOMPARE(back.size(), start.size());
    QCoreApplication::processEvents();
    const QImage back_look = win->centralWidget()->grab().toImage();
    // Grows to enclose every differing pixel: differences at (10,5) and (14,9) give a 5x5
    // rectangle at 10,5. It stays empty when the compared pixels match, and otherwise its place
    // and size go into the failure message.
    QRect changed;
    for (int y = 0; y < std::min(back_look.height(), start_look.height()); ++y)
        for (int x = 0; x < std::min(back_look.width(), start_look.width()); ++x)
            if (back_look.pixel(x, y) != start_look.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    QVERIFY2(
        changed.isEmpty(),
        qPrintable(
            u"%1,%2 %3x%4"_s.arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height())));
}

QTEST_MAIN(TestShellUi)
#include "test_shell_ui.moc"
