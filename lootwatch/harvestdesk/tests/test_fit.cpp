// The farm window at the size it opens at on a screen (run for a laptop's and a desktop's): the top
// bar's status, timer and buttons shown whole in every state, names cut with "…" where room lacks,
// header titles cut instead of clipped, disabled session buttons that look disabled, and every
// control of every page within reach.
#include "fixture.h"

#include "harvestdesk/table_view.h"
#include "harvestdesk/ui_util.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using farmtest::Farm;
using harvestdesk::MainWindow;

namespace {

QVariantMap settings(const QString& name) {
    return {{u"user_name"_s, name},
            {u"party_members"_s, QStringList{u"Ahmet"_s, u"Mehmet"_s}},
            {u"roi"_s, farmtest::region()}};
}

// The screen this run's platform shows (the test runs once per screen size).
QSize screen_size() {
    const QList<QByteArray> wh = QByteArray(FIT_SCREEN).split('x');
    return QSize(wh.value(0).toInt(), wh.value(1).toInt());
}

// The farm window opens at its documented size, or at the screen's area where that is smaller.
void show_at_default_size(MainWindow& w) {
    w.ui_throttle_timer()->stop();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect avail = w.screen()->availableGeometry();
    QCOMPARE(avail.size(), screen_size());
    const QSize frame = w.frameGeometry().size() - w.size();
    QCOMPARE(w.size(), QSize(1120, 740).boundedTo(avail.size() - frame)); // with its frame on the screen
    QVERIFY(avail.contains(w.frameGeometry()));
}

// The scroll area of the page that holds `widget`, if any.
QScrollArea* page_area(QWidget* widget) {
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget())
        if (auto* a = qobject_cast<QScrollArea*>(p)) return a;
    return nullptr;
}

} // namespace

class TestFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void top_bar_fits_data();
    void top_bar_fits();
    void disabled_session_buttons_look_disabled_data();
    void disabled_session_buttons_look_disabled();
    void summary_header_is_cut_not_clipped();
    void every_control_is_reachable_data();
    void every_control_is_reachable();
};

void TestFit::every_control_is_reachable_data() {
    QTest::addColumn<int>("page");
    QTest::newRow("farm page") << 0;
    QTest::newRow("share page") << 1;
    QTest::newRow("settings page") << 2;
}

// On the page as the window opens, every control can be brought into view (the page scrolls
// where it does not fit) and is then whole inside the window, tables at their least height.
void TestFit::every_control_is_reachable() {
    QFETCH(int, page);
    Farm farm(settings(u"Kaan"_s));
    MainWindow& w = farm.open();
    show_at_default_size(w);
    w.start_session();
    for (int i = 0; i < 6; ++i)
        w.handle_event(farmtest::drop(u"Black Pearl"_s, 1, false, u"Üye%1"_s.arg(i)));
    farmtest::tabs(w)->setCurrentIndex(page);
    QApplication::processEvents();
    QWidget* shown = farmtest::tabs(w)->currentWidget();
    QVERIFY(
        w.screen()->availableGeometry().contains(w.frameGeometry())); // the page did not stretch the window
    QList<QWidget*> controls;
    for (QWidget* c : shown->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(shown) || !(qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                                        qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QComboBox*>(c) ||
                                        qobject_cast<QTableView*>(c)))
            continue;
        // Parts of a table or a spin box come with it.
        bool part = false;
        for (QWidget* p = c->parentWidget(); p && p != shown; p = p->parentWidget())
            part = part || qobject_cast<QAbstractItemView*>(p) || qobject_cast<QAbstractSpinBox*>(p);
        if (part) continue;
        controls << c;
    }
    QVERIFY(controls.size() >= 4);
    const QRect window_rect = w.rect();
    for (QWidget* c : std::as_const(controls)) {
        if (QScrollArea* area = page_area(c)) area->ensureWidgetVisible(c, 0, 0);
        QApplication::processEvents();
        const QRect at(c->mapTo(&w, QPoint(0, 0)), c->size());
        const QString what = c->objectName() + u" "_s + QString::fromLatin1(c->metaObject()->className());
        QVERIFY2(window_rect.contains(at), qPrintable(what));
        // Whole on the screen: nothing of it is cut off by the page it stands on.
        QVERIFY2(c->visibleRegion().boundingRect() == c->rect(), qPrintable(what));
        QVERIFY(c->height() >= c->minimumSizeHint().height() || c->height() >= c->minimumHeight());
        if (auto* table = qobject_cast<QTableView*>(c)) QVERIFY(table->height() >= table->minimumHeight());
    }
    w.stop_session();
}

void TestFit::top_bar_fits_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("name");
    for (const QString& state : {u"idle"_s, u"running"_s, u"stopped"_s}) {
        QTest::addRow("%s, short name", qPrintable(state)) << state << u"Kaan"_s;
        QTest::addRow("%s, long name", qPrintable(state)) << state << u"Kaan_ÇokUzunKarakterAdıOlanOyuncu"_s;
    }
}
void TestFit::top_bar_fits() {
    QFETCH(QString, state);
    QFETCH(QString, name);
    Farm farm(settings(name));
    MainWindow& w = farm.open();
    show_at_default_size(w);
    if (state != u"idle"_s) w.start_session();
    if (state == u"stopped"_s) w.stop_session();
    QCOMPARE(farmtest::lbl_status(w)->text(), state == u"idle"_s      ? u"● BEKLEMEDE"_s
                                              : state == u"running"_s ? u"● ÇALIŞIYOR"_s
                                                                      : u"● DURDURULDU"_s);
    const QList<QWidget*> whole{farmtest::lbl_status(w), farmtest::lbl_timer(w),    farmtest::btn_start(w),
                                farmtest::btn_stop(w),   farmtest::btn_reset(w),    farmtest::btn_roi(w),
                                farmtest::btn_mini(w),   farmtest::btn_web_share(w)};
    // Once the bar has been laid out again for the new status text.
    (void)QTest::qWaitFor([&] {
        return std::all_of(whole.begin(), whole.end(),
                           [](QWidget* p) { return p->width() >= p->sizeHint().width(); });
    });
    for (QWidget* widget : whole) {
        QVERIFY2(widget->width() >= widget->sizeHint().width(),
                 qPrintable(QString::fromLatin1(widget->metaObject()->className()) + u" "_s +
                            QString::number(widget->width()) + u" < "_s +
                            QString::number(widget->sizeHint().width())));
        QVERIFY(widget->mapTo(&w, QPoint(widget->width(), 0)).x() <= w.width());
    }
    for (QLabel* badge : {farmtest::lbl_char_badge(w), farmtest::lbl_slot_badge(w)}) {
        auto* label = dynamic_cast<harvestdesk::ElidedLabel*>(badge);
        QVERIFY(label);
        QVERIFY(label->width() >= label->minimumSizeHint().width());
        const QString shown = label->shown_text();
        if (label->width() >= label->sizeHint().width()) {
            QCOMPARE(shown, label->text());
            QCOMPARE(label->tooltip_text(), QString());
            continue;
        }
        QVERIFY2(shown.endsWith(u"…"_s) && label->text().startsWith(shown.chopped(1)), qPrintable(shown));
        QCOMPARE(label->tooltip_text(), label->text());
    }
    QCOMPARE(farmtest::lbl_char_badge(w)->text(), u"👤 "_s + name);
    if (name.size() > 20)
        QVERIFY(dynamic_cast<harvestdesk::ElidedLabel*>(farmtest::lbl_char_badge(w))->shown_text() !=
                farmtest::lbl_char_badge(w)->text());
    if (w.session().is_active()) w.stop_session();
}

void TestFit::disabled_session_buttons_look_disabled_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("start_colour");
    QTest::addColumn<QString>("stop_colour");
    QTest::newRow("idle: start enabled, stop disabled") << false << u"#059669"_s << u"#1e293b"_s;
    QTest::newRow("running: start disabled, stop enabled") << true << u"#1e293b"_s << u"#dc2626"_s;
}
void TestFit::disabled_session_buttons_look_disabled() {
    QFETCH(bool, running);
    QFETCH(QString, start_colour);
    QFETCH(QString, stop_colour);
    Farm farm(settings(u"Kaan"_s));
    MainWindow& w = farm.open();
    show_at_default_size(w);
    if (running) w.start_session();
    QCOMPARE(farmtest::btn_start(w)->isEnabled(), !running);
    QCOMPARE(farmtest::btn_stop(w)->isEnabled(), running);
    const auto background = [](QPushButton* b) {
        const QImage shot = b->grab().toImage();
        return shot.pixelColor(3, shot.height() / 2).name();
    };
    QCOMPARE(background(farmtest::btn_start(w)), start_colour);
    QCOMPARE(background(farmtest::btn_stop(w)), stop_colour);
    if (running) w.stop_session();
}

void TestFit::summary_header_is_cut_not_clipped() {
    Farm farm(settings(u"Kaan"_s));
    MainWindow& w = farm.open();
    show_at_default_size(w);
    w.start_session();
    w.handle_event(farmtest::drop(u"Blessed Upgrade Scroll"_s, 2));
    w.handle_event(farmtest::coin(2750000));
    w.handle_event(farmtest::drop(u"Black Pearl"_s, 1, false, u"Ahmet"_s));
    w.refresh_farm_tab();
    auto* header =
        dynamic_cast<harvestdesk::FitHeader*>(farmtest::table_party_summary(w)->horizontalHeader());
    QVERIFY(header);
    QTRY_VERIFY(header->sectionSize(4) > 0);
    const QString title = u"📋 Aldığı Başlıca İtemler"_s;
    QCOMPARE(farmtest::party_summary_model(w)->headerData(4, Qt::Horizontal).toString(), title);
    const QString shown = header->shown_text(4);
    QVERIFY2(shown.endsWith(u"…"_s) && title.startsWith(shown.chopped(1)), qPrintable(shown));
    QCOMPARE(header->tooltip_text(4), title);
    // Sections sized to their contents keep their whole titles.
    for (int c = 0; c < 4; ++c) {
        const QString whole = farmtest::party_summary_model(w)->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(header->shown_text(c), whole);
        QCOMPARE(header->tooltip_text(c), QString());
    }
    // With room the last title is whole too.
    w.resize(1800, 740);
    QTRY_COMPARE(header->shown_text(4), title);
    QCOMPARE(header->tooltip_text(4), QString());
    w.stop_session();
}

int main(int argc, char** argv) {
    // A screen of the run's size for the offscreen platform.
    QTemporaryDir dir;
    const QSize size = screen_size();
    const QString config = dir.filePath(u"screens.json"_s);
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(QStringLiteral(R"({"screens": [{"name": "ekran", "x": 0, "y": 0, "width": %1, "height": %2,
                              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(size.width())
                .arg(size.height())
                .toUtf8());
    f.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    TestFit test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_fit.moc"
