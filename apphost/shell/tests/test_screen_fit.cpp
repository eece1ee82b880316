// The desk on the screen it opens on, against the real data service: on a laptop's 1280 x 720
// screen every control is reachable (on screen, or in a list or page that scrolls to it); on a
// large screen the desk has its own size and the upgrade bag shows its column headers whole.
// Runs on an offscreen platform with two screens of those sizes.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "forgeboard/upgrade_tab.h"
#include "merchant/money.h"
#include "shell/desk.h"
#include "shell/screen_fit.h"
#include "shell/shell.h"
#include "spawnstrip/manager.h"
#include "spawnstrip/strip.h"
#include "stallbook/stallbook.h"
#include "testsupport/named.h"
#include "widgets/records_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 M = merchant::COIN_PER_M;

// A widget of the upgrade tab by its object name (a part by its kind); the run stops when it is
// missing.
template <typename T> T* named(const QObject* tab, const QString& name = QString()) {
    T* found = tab->findChild<T*>(name);
    if (!found) qFatal("the upgrade tab has no %s '%s'", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

// The nearest scroll area whose scrolled content holds `w`, if any.
QAbstractScrollArea* scroller_of(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()))
            if (p == area->viewport()) return area;
    return nullptr;
}

// Widgets that can be reached: inside the part of the window on the screen's available area, or
// inside a scroll area that is itself reachable (it scrolls to them). Names what is not.
QStringList unreachable(QWidget* win) {
    QStringList out;
    const QRect seen = win->geometry() & win->screen()->availableGeometry();
    for (QWidget* w : win->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow()) continue;
        if (scroller_of(w)) continue; // the scroll area is checked in its own turn
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (!seen.contains(r))
            out << u"%1 %2 at %3,%4 %5x%6"_s
                       .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height());
    }
    return out;
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void window_fits_the_available_area_data();
    void window_fits_the_available_area();
    void a_laptop_screen_reaches_every_control();
    void timer_strips_open_inside_the_free_area_below_the_top_bar();
    void bag_headers_whole_at_the_desks_own_size();

private:
    void open_desk(QScreen* on, bool strips = false);
    forgeboard::UpgradeTab* upgrade_tab() const {
        for (int i = 0; i < win->tabs->count(); ++i)
            if (auto* t = qobject_cast<forgeboard::UpgradeTab*>(win->tabs->widget(i))) return t;
        return nullptr;
    }
    QScrollArea* bulk_scroll() const {
        return qobject_cast<QScrollArea*>(named<QSplitter>(upgrade_tab(), u"bulk_splitter"_s)->widget(1));
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> service;
    std::unique_ptr<datadesk::Datadesk> api;
    std::unique_ptr<shell::MerchantWindow> win;
};

void TestScreenFit::init() {
    QCOMPARE(QGuiApplication::screens().size(), 2);
    dir = std::make_unique<QTemporaryDir>();
    QString err;
    service = dataservice::Service::open(dir->path(), &err);
    QVERIFY2(service, qPrintable(err));
    api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(service));
    // A lot in stock and an open session with a passed, a burned and a waiting item: every row
    // editor and button shows.
    api->post(u"/api/inventory"_s, {{u"item_name"_s, u"Kalkan"_s},
                                    {u"upgrade_level"_s, u"+5"_s},
                                    {u"qty"_s, 2},
                                    {u"buy_unit_coins"_s, 3 * M},
                                    {u"server_name"_s, u"Atlas"_s}});
    const QVariantMap st = api->post(u"/api/upgrade-sessions"_s, {{u"title"_s, u"Hafta Sonu Basımı"_s},
                                                                  {u"server_name"_s, u"Atlas"_s},
                                                                  {u"scroll_bought_qty"_s, 50},
                                                                  {u"scroll_unit_coins"_s, 2'400'000}});
    const qint64 sid = st.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    const QVariantMap last =
        api->post(u"/api/upgrade-sessions/%1/items"_s.arg(sid),
                  {{u"item_name"_s, u"Raptor"_s}, {u"qty"_s, 3}, {u"base_cost_coins"_s, 120 * M}});
    const QVariantList items =
        last.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"items"_s).toList();
    const auto item = [&](int i) {
        return u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(
            items.at(i).toMap().value(u"id"_s).toLongLong());
    };
    api->put(item(0), {{u"status"_s, u"passed"_s}, {u"target_sell_coins"_s, 260 * M}});
    api->put(item(1), {{u"status"_s, u"burned"_s}});
}

void TestScreenFit::cleanup() {
    win.reset();
    api.reset();
    service.reset();
    dir.reset();
}

void TestScreenFit::open_desk(QScreen* on, bool strips) {
    shell::WindowOptions opts;
    opts.poll_interval_ms = 0;
    opts.with_strips = strips;
    if (strips) opts.data_dir = dir->path();
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    win->setScreen(on);
    win->fit_to_screen(on);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    QTRY_VERIFY(upgrade_tab()); // the later tabs come once the window has painted
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    QTRY_VERIFY(stock && stock->refresh_count() > 0);
}

void TestScreenFit::window_fits_the_available_area_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("window");
    QTest::newRow("a large screen: the desk's own size, centred")
        << QRect(0, 0, 1920, 1080) << QRect(220, 124, 1480, 860);
    QTest::newRow("a laptop: what the area leaves with the frame")
        << QRect(0, 0, 1280, 720) << QRect(6, 34, 1268, 680);
    QTest::newRow("a panel at the top and a second monitor on the left")
        << QRect(-1366, 32, 1366, 736) << QRect(-1360, 66, 1354, 696);
    QTest::newRow("smaller than the least size: the least size at the top left")
        << QRect(0, 0, 800, 600) << QRect(6, 34, 980, 600);
}
void TestScreenFit::window_fits_the_available_area() {
    QFETCH(QRect, available);
    QFETCH(QRect, window);
    QCOMPARE(shell::fit_window(QSize(1480, 860), QSize(980, 600), available), window);
}

// On 1280 x 720 the desk opened at 1480 x 860: the theme box, "+ Yeni Stok Alışı", the action
// column and the status bar were off the screen.
void TestScreenFit::a_laptop_screen_reaches_every_control() {
    QScreen* laptop = QGuiApplication::screens().at(0);
    QCOMPARE(laptop->availableGeometry().size(), QSize(1280, 720));
    open_desk(laptop);
    QVERIFY(laptop->availableGeometry().contains(win->geometry().marginsAdded(shell::USUAL_FRAME)));
    for (int page = 0; page < win->tabs->count(); ++page) {
        win->tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        const QStringList off = unreachable(win.get());
        QVERIFY2(off.isEmpty(), qPrintable(win->tabs->tabText(page) + u": "_s + off.join(u"; "_s)));
    }
    QVERIFY(testsupport::named<QComboBox>(win, "cmb_theme")->isVisible());
    QVERIFY(win->statusBar()->isVisible());
    // The stock list scrolls to its action column.
    win->tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    QTableView* table = testsupport::named<widgets::RecordsView>(stock, "table");
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    QHeaderView* h = table->horizontalHeader();
    const int last = h->count() - 1;
    QVERIFY(h->sectionViewportPosition(last) >= 0);
    QVERIFY(h->sectionViewportPosition(last) + h->sectionSize(last) <= table->viewport()->width());
    // The upgrade page does not scroll sideways: its bag table scrolls within itself.
    win->tabs->setCurrentWidget(upgrade_tab());
    QCoreApplication::processEvents();
    QCOMPARE(bulk_scroll()->horizontalScrollBar()->maximum(), 0);
}

// On a laptop the strips opened over the desk's top bar, and could stand partly off the screen:
// both open wholly inside the screen's free area, below the top bar.
void TestScreenFit::timer_strips_open_inside_the_free_area_below_the_top_bar() {
    QScreen* laptop = QGuiApplication::screens().at(0);
    open_desk(laptop, true);
    QTRY_VERIFY(win->strips());
    testsupport::named<QPushButton>(win, "btn_strips")->click();
    const QRect free = laptop->availableGeometry();
    const int bar_bottom =
        testsupport::named<QFrame>(win, "TopBar")
            ->mapToGlobal(QPoint(0, testsupport::named<QFrame>(win, "TopBar")->height() - 1))
            .y();
    for (QWidget* strip : {static_cast<QWidget*>(win->strips()->win_grude()),
                           static_cast<QWidget*>(win->strips()->win_dispek())}) {
        QTRY_VERIFY(strip->isVisible());
        const QRect r = strip->frameGeometry();
        QVERIFY2(free.contains(r),
                 qPrintable(u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
        QVERIFY2(r.top() > bar_bottom, qPrintable(u"%1 <= %2"_s.arg(r.top()).arg(bar_bottom)));
    }
    QVERIFY(!win->strips()->win_grude()->frameGeometry().intersects(
        win->strips()->win_dispek()->frameGeometry()));
    testsupport::named<QPushButton>(win, "btn_strips")->click();
}

// The bag's headers "MALİYET (M)" and "YÜKLENEN MALİYET / KÂR" were cut at both ends at the
// desk's own size: columns as written (the item column interactive at 200, the market column
// taking what is left, the cost and profit column interactive at 168), each as wide as its header.
void TestScreenFit::bag_headers_whole_at_the_desks_own_size() {
    QScreen* large = QGuiApplication::screens().at(1);
    open_desk(large);
    QCOMPARE(win->size(), QSize(1480, 860));
    win->tabs->setCurrentWidget(upgrade_tab());
    QCoreApplication::processEvents();
    QTableView* bag = named<QTableView>(upgrade_tab(), u"tbl_bag"_s);
    QHeaderView* h = bag->horizontalHeader();
    QCOMPARE(h->count(), 8);
    QCOMPARE(h->sectionResizeMode(1), QHeaderView::Interactive);
    QCOMPARE(h->sectionResizeMode(6), QHeaderView::Interactive);
    const int written[8] = {34, 200, 86, 214, 162, 0, 168, 102};
    int total = 0;
    for (int c = 0; c < 8; ++c) {
        QVERIFY2(h->sectionSize(c) >= h->sectionSizeHint(c),
                 qPrintable(u"%1: %2 < %3"_s.arg(c).arg(h->sectionSize(c)).arg(h->sectionSizeHint(c))));
        if (c != 5) QCOMPARE(h->sectionSize(c), std::max(written[c], h->sectionSizeHint(c)));
        total += h->sectionSize(c);
    }
    QCOMPARE(total, bag->viewport()->width());
    QCOMPARE(bag->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(bulk_scroll()->horizontalScrollBar()->maximum(), 0);
    // A wider window widens only the market column.
    const int market = h->sectionSize(5);
    win->resize(1700, 860);
    QTRY_COMPARE(h->sectionSize(5), market + 220);
    QCOMPARE(h->sectionSize(1), std::max(200, h->sectionSizeHint(1)));
}

int main(int argc, char** argv) {
    // Two screens: a laptop's and a large one beside it.
    QTemporaryDir conf;
    const QString file = conf.filePath(u"screens.json"_s);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(R"({"screens": [
            {"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96},
            {"name": "large", "x": 1280, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}]})");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.toLocal8Bit());
    QApplication app(argc, argv);
    shell::apply_app_font(app);
    TestScreenFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_screen_fit.moc"
