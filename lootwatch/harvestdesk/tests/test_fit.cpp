// The farm window at its own size: the top bar's status, timer and buttons shown whole in every
// state, names cut with "…" where room lacks, header titles cut instead of clipped, and disabled
// session buttons that look disabled.
#include "fixture.h"

#include "harvestdesk/cellmodel.h"
#include "harvestdesk/ui_util.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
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

void show_at_default_size(MainWindow& w) {
    w.ui_throttle_timer->stop();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(1120, 740));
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
};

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
    QCOMPARE(w.lbl_status->text(), state == u"idle"_s      ? u"● BEKLEMEDE"_s
                                   : state == u"running"_s ? u"● ÇALIŞIYOR"_s
                                                           : u"● DURDURULDU"_s);
    const QList<QWidget*> whole{w.lbl_status, w.lbl_timer, w.btn_start, w.btn_stop,
                                w.btn_reset,  w.btn_roi,   w.btn_mini,  w.btn_web_share};
    // Once the bar has been laid out again for the new status text.
    QTest::qWaitFor([&] {
        return std::all_of(whole.begin(), whole.end(), [](QWidget* p) { return p->width() >= p->sizeHint().width(); });
    });
    for (QWidget* widget : whole) {
        QVERIFY2(widget->width() >= widget->sizeHint().width(),
                 qPrintable(QString::fromLatin1(widget->metaObject()->className()) + u" "_s + QString::number(widget->width()) + u" < "_s +
                            QString::number(widget->sizeHint().width())));
        QVERIFY(widget->mapTo(&w, QPoint(widget->width(), 0)).x() <= w.width());
    }
    for (QLabel* badge : {w.lbl_char_badge, w.lbl_slot_badge}) {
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
    QCOMPARE(w.lbl_char_badge->text(), u"👤 "_s + name);
    if (name.size() > 20) QVERIFY(dynamic_cast<harvestdesk::ElidedLabel*>(w.lbl_char_badge)->shown_text() != w.lbl_char_badge->text());
    if (w.is_active) w.stop_session();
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
    QCOMPARE(w.btn_start->isEnabled(), !running);
    QCOMPARE(w.btn_stop->isEnabled(), running);
    const auto background = [](QPushButton* b) {
        const QImage shot = b->grab().toImage();
        return shot.pixelColor(3, shot.height() / 2).name();
    };
    QCOMPARE(background(w.btn_start), start_colour);
    QCOMPARE(background(w.btn_stop), stop_colour);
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
    auto* header = dynamic_cast<harvestdesk::FitHeader*>(w.table_party_summary->horizontalHeader());
    QVERIFY(header);
    QTRY_VERIFY(header->sectionSize(4) > 0);
    const QString title = u"📋 Aldığı Başlıca İtemler"_s;
    QCOMPARE(w.party_summary_model->headerData(4, Qt::Horizontal).toString(), title);
    const QString shown = header->shown_text(4);
    QVERIFY2(shown.endsWith(u"…"_s) && title.startsWith(shown.chopped(1)), qPrintable(shown));
    QCOMPARE(header->tooltip_text(4), title);
    // Sections sized to their contents keep their whole titles.
    for (int c = 0; c < 4; ++c) {
        const QString whole = w.party_summary_model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(header->shown_text(c), whole);
        QCOMPARE(header->tooltip_text(c), QString());
    }
    // With room the last title is whole too.
    w.resize(1800, 740);
    QTRY_COMPARE(header->shown_text(4), title);
    QCOMPARE(header->tooltip_text(4), QString());
    w.stop_session();
}

QTEST_MAIN(TestFit)
#include "test_fit.moc"
