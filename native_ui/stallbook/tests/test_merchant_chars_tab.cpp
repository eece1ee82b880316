// The merchant characters tab: pills, selection, the character panel and the stall table.
#include "merchant/money.h"
#include "stallbook/merchant_chars_tab.h"
#include "tab_helpers.h"
#include "testsupport/fake_app.h"
#include "uikit/messages.h"
#include "widgets/records_view.h"
#include "widgets/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace stallbook_test;
using namespace testsupport;
using stallbook::MerchantCharsTab;

namespace {

const QVariant MISSING = QVariant::fromValue(nullptr);

// Holds one tab together with the fake application it works on. The application is declared first
// and so destroyed last, which keeps the pointer held by the tab good until the tab is gone.
struct Fixture {
    FakeApp app;
    std::unique_ptr<MerchantCharsTab> tab;
    explicit Fixture(const QVariantMap& state = {}) {
        app.state = state;
        tab = std::make_unique<MerchantCharsTab>(&app);
        MerchantCharsTab* t = tab.get();
        // Gives the fake application a way to redraw the tab, so an action can rebuild pills and
        // rows while the click that started it is still running. The lambda captures the tab
        // pointer, which stays the same for the fixture's lifetime.
        app.tabs_refresh = {[t] { t->refresh(); }};
        tab->resize(1400, 700);
        tab->show(); // rows are reached on screen, as the user reaches them
    }
    // The pills, left to right and row by row.
    QList<QPushButton*> pills() const {
        // Reads the layout and not the child widgets, because replaced pills can remain children
        // of the tab until their delayed deletion. Pill 0 stands for all characters, and the
        // listed ones follow in order, so tests address them by index.
        QList<QPushButton*> out;
        for (int i = 0; i < named<widgets::FlowLayout>(tab, "pills_layout")->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(
                    named<widgets::FlowLayout>(tab, "pills_layout")->itemAt(i)->widget()))
                out << b;
        return out;
    }
    QList<bool> active() const {
        QList<bool> out;
        for (auto* p : pills())
            out << p->property("active").toBool();
        return out;
    }
    // Uses the cash button as the sign of the panel. This does not work for a record without id,
    // where that button is hidden although the panel still offers to add an item.
    bool panel_shown() const { return !named<QPushButton>(tab, "btn_set_cash")->isHidden(); }
};

// Builds the three parts of the state used by these tests. Settings are empty by default, which
// leaves the display unit and the tax rate to their fallbacks.
QVariantMap state_of(const QVariantList& inventory, const QVariantList& chars,
                     const QVariantMap& settings = {}) {
    return {{u"inventory"_s, inventory}, {u"merchant_chars"_s, chars}, {u"settings"_s, settings}};
}

QString money(qint64 c, const QString& u = u"M"_s) {
    return merchant::format_money(c, u);
}

} // namespace

// Each test builds its own fixture, and all but the first refresh the tab, since building it shows
// no records yet. They then click pills or panel buttons and check two sides: what the widgets,
// looked up by object name, display, and which calls the fake application recorded with which
// arguments.
class TestMerchantCharsTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fresh_tab_starts_on_all_characters_and_reads_no_state();
    void no_characters_shows_one_active_all_pill_zero_totals_and_no_panel();
    void pills_count_only_lots_with_pieces_left_and_follow_the_server_filter();
    void many_pills_wrap_whole();
    void a_pill_wider_than_the_tab_is_cut_and_the_panel_stays_below();
    void select_char_by_name_data();
    void select_char_by_name();
    void pills_bind_their_own_record();
    void selection_resets_when_character_goes_data();
    void selection_resets_when_character_goes();
    void delete_selected_resets_after_rerender();
    void panel_actions_without_selection_do_nothing();
    void panel_saves_zero_cash_and_hides_id_actions_for_a_record_without_id();
    void unreadable_cash_is_refused();
    void summary_counts_only_listed_characters_stock_and_keeps_an_unknown_unit();
    void summary_escapes_record_texts();
    void stall_rows_show_target_profit_at_the_stored_tax_and_colour_loss_and_break_even();
    void row_buttons_edit_their_lot_and_return_the_whole_quantity_to_general_stock();
    void refresh_twice_leaves_one_set();
};

void TestMerchantCharsTab::fresh_tab_starts_on_all_characters_and_reads_no_state() {
    Fixture f;
    MerchantCharsTab& t = *f.tab;
    QCOMPARE(t.app(), &f.app);
    QCOMPARE(t.active_char_name(), u"ALL"_s);
    QCOMPARE(named<QFrame>(&t, "SubPanel")->objectName(), u"SubPanel"_s);
    QCOMPARE(named<widgets::FlowLayout>(&t, "pills_layout")->spacing(), 5);
    QCOMPARE(named<widgets::PriceInput>(&t, "cash_input")->maximumWidth(), 175);
    QCOMPARE(named<QPushButton>(&t, "btn_set_cash")->text(), u"🪙 Nakiti Güncelle"_s);
    QCOMPARE(named<QPushButton>(&t, "btn_set_cash")->property("variant").toString(), u"cash"_s);
    QCOMPARE(named<QPushButton>(&t, "btn_add_item_to_char")->property("variant").toString(), u"gold"_s);
    QCOMPARE(named<QPushButton>(&t, "btn_edit_char")->text(), u"✏️ Çarı Düzenle"_s);
    QCOMPARE(named<QPushButton>(&t, "btn_del_char")->toolTip(), u"Çarı Sil"_s);
    QCOMPARE(named<QPushButton>(&t, "btn_del_char")->property("variant").toString(), u"danger"_s);
    QVERIFY(named<QLabel>(&t, "lbl_char_info")->wordWrap());
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnCount(), 7);
    QCOMPARE(testsupport::header_text(named<widgets::RecordsView>(&t, "table"), 5),
             u"TEZGAH FİYATI & NET KÂR"_s);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 0);
    // The count of server filter reads serves as a probe: a refresh asks for the filter, so zero
    // means that neither building nor showing the tab has refreshed it.
    QCOMPARE(f.app.server_filter_calls, 0);
    // This button is looked up by its text. The single recorded call also shows that just one
    // button in the tab carries that text.
    for (QPushButton* b : t.findChildren<QPushButton*>())
        if (b->text() == u"+ Yeni Pazar Çarı"_s) b->click();
    QCOMPARE(f.app.calls_of(u"open_add_merchant_char"_s).size(), 1);
}

void TestMerchantCharsTab::no_characters_shows_one_active_all_pill_zero_totals_and_no_panel() {
    // The one lot belongs to general stock, so the stall summary must still report 0 lots and zero
    // value.
    Fixture f(state_of({inv(1, u"a"_s, 2)}, {}));
    f.tab->refresh();
    QCOMPARE(f.pills().size(), 1);
    QCOMPARE(f.pills()[0]->text(), u"👥 Tüm Çarlar (0)"_s);
    QVERIFY(f.pills()[0]->property("pill").toBool());
    QVERIFY(f.pills()[0]->property("active").toBool());
    QCOMPARE(named<widgets::FlowLayout>(f.tab, "pills_layout")->count(), 1);
    QCOMPARE(named<QLabel>(f.tab, "lbl_char_info")->text(),
             u"<b>👥 Tüm Pazar Çarları (0 Çar)</b> — Toplam Çar Nakiti: <b>"_s + money(0) +
                 u"</b> | Çarlardaki Tezgah Stoku (0 kalem): <b>"_s + money(0) +
                 u"</b> | Genel Çar Varlığı: <b>"_s + money(0) + u"</b>"_s);
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 0);
    QVERIFY(!f.panel_shown());
    QVERIFY(named<widgets::PriceInput>(f.tab, "cash_input")->isHidden() &&
            named<QPushButton>(f.tab, "btn_add_item_to_char")->isHidden() &&
            named<QPushButton>(f.tab, "btn_edit_char")->isHidden() &&
            named<QPushButton>(f.tab, "btn_del_char")->isHidden());
}

// Twenty characters do not fit one row: the pills wrap, each at its whole text, inside the tab.
void TestMerchantCharsTab::many_pills_wrap_whole() {
    QVariantList chars, lots;
    for (int c = 0; c < 20; ++c) {
        // Cash rises in steps of 157 million up to 3.14 billion, so the pills carry realistic
        // amounts. Each character also gets one lot with pieces left.
        chars.append(testsupport::merchant(c + 1, u"Çar%1"_s.arg(c), u"Atlas"_s,
                                           {{u"cash_coins"_s, 157'000'000LL * (c + 1)}}));
        lots.append(inv(c + 1, u"a"_s, 5, {{u"merchant_char"_s, u"Çar%1"_s.arg(c)}}));
    }
    Fixture f(state_of(lots, chars));
    f.tab->resize(1100, 700);
    f.tab->refresh();
    QCOMPARE(f.pills().size(), 21);
    QTRY_VERIFY(f.pills().last()->isVisible());
    // Applies any pending layout at once, so the positions read below are final and do not depend
    // on when events arrive.
    f.tab->layout()->activate();
    // Collects the distinct top positions of the pills. More than one value means that the pills
    // wrapped onto further rows.
    QSet<int> rows;
    for (QPushButton* p : f.pills()) {
        // A pill narrower than its size hint would have its text cut. The next check uses right(),
        // which is the last pixel inside the widget, so it must be smaller than the tab's width.
        QVERIFY2(p->width() >= p->sizeHint().width(), qPrintable(p->text()));
        QVERIFY2(p->geometry().right() < f.tab->width(), qPrintable(p->text()));
        rows.insert(p->y());
    }
    QVERIFY(rows.size() > 1);
    // The panel below starts under the last row of pills.
    QVERIFY(named<QFrame>(f.tab, "SubPanel")->y() > f.pills().last()->geometry().bottom() ||
            named<QFrame>(f.tab, "SubPanel")->isHidden());
}

// A character named as long as the service allows: its pill is cut to the tab's width and the rows
// of pills still end above the panel and the list, which are never drawn over.
void TestMerchantCharsTab::a_pill_wider_than_the_tab_is_cut_and_the_panel_stays_below() {
    // The repeated part has 14 characters, and 14 x 4681 + 1 gives a name of 65,535 characters.
    QVariantList chars{testsupport::merchant(1, u"Ğ"_s + u"UzunİsimliÇar "_s.repeated(4681), u"Atlas"_s)};
    for (int c = 0; c < 20; ++c)
        chars.append(testsupport::merchant(c + 2, u"Çar%1"_s.arg(c), u"Atlas"_s));
    Fixture f(state_of({}, chars));
    f.tab->resize(1240, 640);
    f.tab->refresh();
    QCOMPARE(f.pills().size(), 22);
    QTRY_VERIFY(f.pills().last()->isVisible());
    // A layout change inside the tab reaches the outer layout as a posted event. Delivering those
    // events first lets the outer layout work with the new height of the pill rows when it is
    // activated.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    f.tab->layout()->activate();
    // If the long name counted in the minimum width, it would force the whole window wider than
    // the 1240 pixels it was given.
    QVERIFY2(f.tab->minimumSizeHint().width() <= 1240,
             qPrintable(QString::number(f.tab->minimumSizeHint().width())));
    int bottom = 0;
    for (QPushButton* p : f.pills()) {
        QVERIFY2(p->geometry().right() < f.tab->width(), qPrintable(p->text().left(40)));
        // Positions are mapped to the tab because widgets with different parents have different
        // origins. The result is the edge just below the lowest pill, so a panel starting exactly
        // there does not overlap it.
        bottom = std::max(bottom, p->mapTo(f.tab.get(), QPoint(0, p->height())).y());
    }
    for (QWidget* below : {static_cast<QWidget*>(named<QFrame>(f.tab, "SubPanel")),
                           static_cast<QWidget*>(named<widgets::RecordsView>(f.tab, "table"))}) {
        const int top = below->mapTo(f.tab.get(), QPoint()).y();
        // A hidden widget is skipped because its position means nothing. With no character
        // selected, that can be the case for the panel.
        QVERIFY2(below->isHidden() || top >= bottom, qPrintable(u"%1 < %2"_s.arg(top).arg(bottom)));
    }
}

void TestMerchantCharsTab::pills_count_only_lots_with_pieces_left_and_follow_the_server_filter() {
    // Ali has four lots with 5, 5, 0 and an unknown number of pieces left. The last two count as
    // empty, so his pill shows 2. Lots are counted here, not pieces.
    Fixture f(state_of({inv(1, u"a"_s, 5, {{u"merchant_char"_s, u"Ali"_s}}),
                        inv(2, u"b"_s, 5, {{u"merchant_char"_s, u"Ali"_s}}),
                        inv(3, u"c"_s, 0, {{u"merchant_char"_s, u"Ali"_s}}),
                        inv(4, u"d"_s, 1, {{u"merchant_char"_s, u"Ali"_s}, {u"remaining_qty"_s, MISSING}}),
                        inv(5, u"e"_s, 2, {{u"merchant_char"_s, u"Veli"_s}, {u"server_name"_s, u"Zero"_s}})},
                       {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s, {{u"cash_coins"_s, 7'000'000}}),
                        testsupport::merchant(2, u"Veli"_s, u"Zero"_s, {{u"cash_coins"_s, MISSING}})}));
    f.tab->refresh();
    QCOMPARE(texts_of(f.pills()), (QStringList{u"👥 Tüm Çarlar (2)"_s, u"👤 Ali (2) • "_s + money(7'000'000),
                                               u"👤 Veli (1) • "_s + money(0)}));
    QCOMPARE(f.active(), (QList<bool>{true, false, false}));
    for (auto* p : f.pills())
        QCOMPARE(p->property("size").toString(), u"sm"_s);
    // Under this filter the number in the first pill drops to 1 as well, since it counts the
    // listed characters and not the stored ones.
    f.app.server_filter = u"Zero"_s;
    f.tab->refresh();
    QCOMPARE(texts_of(f.pills()), (QStringList{u"👥 Tüm Çarlar (1)"_s, u"👤 Veli (1) • "_s + money(0)}));
}

void TestMerchantCharsTab::select_char_by_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("server_filter");
    QTest::addColumn<QString>("selected");
    // The columns are the name asked for, the active server filter and the name that should end up
    // selected. A name that is empty, unknown or hidden by the filter leads back to all characters
    // instead of an empty selection.
    QTest::newRow("empty_selects_all") << u""_s << u"ALL"_s << u"ALL"_s;
    QTest::newRow("listed_name_is_selected") << u"Ali"_s << u"ALL"_s << u"Ali"_s;
    QTest::newRow("unknown_name_falls_back_to_all") << u"Kimse"_s << u"ALL"_s << u"ALL"_s;
    QTest::newRow("name_hidden_by_server_filter") << u"Veli"_s << u"Atlas"_s << u"ALL"_s;
    QTest::newRow("ALL_selects_all") << u"ALL"_s << u"ALL"_s << u"ALL"_s;
}

void TestMerchantCharsTab::select_char_by_name() {
    QFETCH(QString, name);
    QFETCH(QString, server_filter);
    QFETCH(QString, selected);
    Fixture f(state_of({}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                            testsupport::merchant(2, u"Veli"_s, u"Zero"_s)}));
    f.app.server_filter = server_filter;
    f.tab->refresh();
    // Taken after the first refresh, so that a higher count later can come from select_char alone.
    const int calls = f.app.server_filter_calls;
    f.tab->select_char(name);
    QVERIFY(f.app.server_filter_calls > calls); // it refreshed
    QCOMPARE(f.tab->active_char_name(), selected);
    QCOMPARE(f.panel_shown(), selected != u"ALL"_s);
    QCOMPARE(f.active().first(), selected == u"ALL"_s);
}

void TestMerchantCharsTab::pills_bind_their_own_record() {
    // Two characters named "Ali" on different servers, one named "ALL" and one without a name.
    Fixture f(state_of({inv(1, u"a"_s, 2, {{u"merchant_char"_s, u"Ali"_s}}),
                        inv(2, u"b"_s, 3, {{u"merchant_char"_s, u"Ali"_s}, {u"server_name"_s, u"Zero"_s}}),
                        inv(3, u"c"_s, 4, {{u"merchant_char"_s, u"ALL"_s}}), inv(4, u"d"_s, 6)},
                       {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s, {{u"cash_coins"_s, 1'000'000}}),
                        testsupport::merchant(2, u"Ali"_s, u"Zero"_s, {{u"cash_coins"_s, 2'000'000}}),
                        testsupport::merchant(3, u"ALL"_s, u"Atlas"_s),
                        testsupport::merchant(4, u""_s, u"Atlas"_s)}));
    MerchantCharsTab& t = *f.tab;
    t.refresh();
    f.pills()[2]->click(); // the second Ali
    QCOMPARE(t.active_char_name(), u"Ali"_s);
    // Both characters are called Ali, so the id is what shows that the second pill selected its
    // own record and not the first match by name.
    QCOMPARE(t.active_char_id(), std::optional<qint64>(2));
    QCOMPARE(f.active(), (QList<bool>{false, false, true, false, false}));
    QVERIFY(named<QLabel>(&t, "lbl_char_info")->text().contains(u"[Zero • Satıcı]"_s));
    QCOMPARE(named<widgets::PriceInput>(&t, "cash_input")->coins(), 2'000'000);
    named<QPushButton>(&t, "btn_edit_char")->click();
    QCOMPARE(
        f.app.calls_of(u"open_edit_merchant_char"_s).last().args.first().toMap().value(u"id"_s).toLongLong(),
        2);
    t._add_item_for_char();
    QCOMPARE(f.app.calls_of(u"open_add_inventory"_s).last().args.first().toMap(),
             (QVariantMap{{u"merchant_char"_s, u"Ali"_s}, {u"server_name"_s, u"Zero"_s}}));
    // The stall lists the batches of that name under the server filter.
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 2);

    f.pills()[3]->click(); // the character named "ALL" is a character, not "every character"
    QCOMPARE(t.active_char_id(), std::optional<qint64>(3));
    QVERIFY(f.panel_shown());
    QCOMPARE(f.active(), (QList<bool>{false, false, false, true, false}));
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    // Lot 3 is the one assigned to a character named ALL. Had the name been taken as the choice of
    // all characters, the lots of both Alis would be listed too.
    QCOMPARE(text_at(named<widgets::RecordsView>(&t, "table"), 0, 0), u"+7 c"_s);

    f.pills()[4]->click(); // no name: all characters, general stock never becomes a stall
    QCOMPARE(t.active_char_name(), u"ALL"_s);
    QVERIFY(!t.active_char_id());
    QVERIFY(!f.panel_shown());

    // Selected by name alone, the first listed one is taken and then kept by its id.
    f.app.server_filter = u"Zero"_s;
    // The filter was changed without a refresh, so select_char has to read it again by itself. Of
    // the two Alis just the one on Zero is listed now, and its id 2 is taken.
    t.select_char(u"Ali"_s);
    QCOMPARE(t.active_char_id(), std::optional<qint64>(2));
    t._delete_selected_char();
    QCOMPARE(f.app.calls_of(u"delete_merchant_char"_s).last().args, (QVariantList{qint64(2), u"Ali"_s}));
}

void TestMerchantCharsTab::selection_resets_when_character_goes_data() {
    QTest::addColumn<QVariantList>("chars_after");
    QTest::addColumn<QString>("server_filter_after");
    QTest::newRow("deleted") << QVariantList{testsupport::merchant(2, u"Veli"_s, u"Zero"_s)} << u"ALL"_s;
    // The record keeps id 1 but now has another name. The id alone does not hold the selection, so
    // it falls back to all characters.
    QTest::newRow("renamed") << QVariantList{testsupport::merchant(1, u"Ali2"_s, u"Atlas"_s),
                                             testsupport::merchant(2, u"Veli"_s, u"Zero"_s)}
                             << u"ALL"_s;
    // Ali still exists with the same id and name, but on a server that the filter leaves out. The
    // selection follows the listed characters and not the stored ones.
    QTest::newRow("moved_server") << QVariantList{testsupport::merchant(1, u"Ali"_s, u"Zero"_s)}
                                  << u"Atlas"_s;
    QTest::newRow("filtered_out") << QVariantList{testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                                                  testsupport::merchant(2, u"Veli"_s, u"Zero"_s)}
                                  << u"Zero"_s;
}

void TestMerchantCharsTab::selection_resets_when_character_goes() {
    QFETCH(QVariantList, chars_after);
    QFETCH(QString, server_filter_after);
    Fixture f(state_of({}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                            testsupport::merchant(2, u"Veli"_s, u"Zero"_s)}));
    f.tab->refresh();
    f.pills()[1]->click();
    QCOMPARE(f.tab->active_char_name(), u"Ali"_s);
    // Swaps the stored characters behind the tab's back. The tab notices at its next refresh, and
    // that is where it must drop a selection that no longer fits.
    f.app.state[u"merchant_chars"_s] = chars_after;
    f.app.server_filter = server_filter_after;
    f.tab->refresh();
    QCOMPARE(f.tab->active_char_name(), u"ALL"_s);
    QVERIFY(f.active().first());
    QVERIFY(named<QLabel>(f.tab, "lbl_char_info")->text().startsWith(u"<b>👥 Tüm Pazar Çarları"_s));
}

void TestMerchantCharsTab::delete_selected_resets_after_rerender() {
    Fixture f(state_of(
        {inv(1, u"a"_s, 2, {{u"merchant_char"_s, u"Ali"_s}})},
        {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s), testsupport::merchant(2, u"Veli"_s, u"Atlas"_s)}));
    f.tab->show();
    f.tab->refresh();
    f.pills()[1]->click();
    // The redraw happens inside the click handler, so the selection has to be given up while the
    // panel button is still delivering its signal. Afterwards two pills are left, the one for all
    // characters and Veli.
    QTest::mouseClick(named<QPushButton>(f.tab, "btn_del_char"),
                      Qt::LeftButton); // the shell deletes and re-renders at once
    QCOMPARE(f.app.calls_of(u"delete_merchant_char"_s).first().args, (QVariantList{qint64(1), u"Ali"_s}));
    QCOMPARE(f.app.renders, 1);
    QCOMPARE(f.tab->active_char_name(), u"ALL"_s);
    QCOMPARE(texts_of(f.pills()).size(), 2);
    QVERIFY(f.active().first());
    QVERIFY(!f.panel_shown());
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(),
             0); // the batch names a character no longer listed
}

void TestMerchantCharsTab::panel_actions_without_selection_do_nothing() {
    Fixture f(state_of({}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    f.tab->refresh();
    // The handlers are called directly because their buttons are hidden without a selection. They
    // must check the selection themselves, and an empty call list shows that none of them reached
    // the application.
    f.tab->_update_selected_char_cash();
    f.tab->_add_item_for_char();
    f.tab->_edit_selected_char();
    f.tab->_delete_selected_char();
    QCOMPARE(f.app.calls.size(), 0);
}

void TestMerchantCharsTab::panel_saves_zero_cash_and_hides_id_actions_for_a_record_without_id() {
    Fixture f(state_of({}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s, {{u"cash_coins"_s, 5'000'000}}),
                            testsupport::merchant(2, u"Nosrv"_s, u""_s, {{u"server_name"_s, MISSING}}),
                            testsupport::merchant(3, u"Noid"_s, u"Atlas"_s, {{u"id"_s, MISSING}})}));
    MerchantCharsTab& t = *f.tab;
    t.refresh();
    f.pills()[1]->click();
    QCOMPARE(named<widgets::PriceInput>(&t, "cash_input")->coins(), 5'000'000);
    named<widgets::PriceInput>(&t, "cash_input")->set_coins(0, u"M"_s); // zero is a valid cash
    named<QPushButton>(&t, "btn_set_cash")->click();
    // The change carries the cash and nothing else, so the other fields of the character are not
    // sent. A cash of 0 has to arrive as a real value and must not be taken for an empty field.
    QCOMPARE(f.app.calls_of(u"update_merchant_char"_s).last().args,
             (QVariantList{qint64(1), QVariantMap{{u"cash_coins"_s, qint64(0)}}}));
    QCOMPARE(f.app.renders, 1);

    f.pills()[2]->click();
    named<QPushButton>(&t, "btn_add_item_to_char")->click();
    // A character with a null server passes an empty text on to the new lot form, so the form
    // receives text in either case.
    QCOMPARE(f.app.calls_of(u"open_add_inventory"_s).last().args.first().toMap(),
             (QVariantMap{{u"merchant_char"_s, u"Nosrv"_s}, {u"server_name"_s, u""_s}}));

    // A record without id: no cash, edit or delete; a new batch for it still can be opened.
    f.pills()[3]->click();
    QCOMPARE(t.active_char_name(), u"Noid"_s);
    QVERIFY(named<QPushButton>(&t, "btn_set_cash")->isHidden() &&
            named<QPushButton>(&t, "btn_edit_char")->isHidden() &&
            named<QPushButton>(&t, "btn_del_char")->isHidden());
    QVERIFY(!named<QPushButton>(&t, "btn_add_item_to_char")->isHidden());
    // Hiding the buttons is not the whole protection: the three handlers are called directly as
    // well, and the call count must stay the same for a record without id.
    const int before = f.app.calls.size();
    t._edit_selected_char();
    t._delete_selected_char();
    t._update_selected_char_cash();
    QCOMPARE(f.app.calls.size(), before);
}

void TestMerchantCharsTab::unreadable_cash_is_refused() {
    Fixture f(state_of({}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s, {{u"cash_coins"_s, 5'000'000}})}));
    f.tab->refresh();
    f.pills()[1]->click();
    // Created before the click, so the warning raised while saving is counted.
    uikit::MessageRecorder boxes;
    // Writes into the inner edit field, as typing would, since set_coins accepts a number and
    // could not produce unreadable text. The save has to stop with one warning instead of storing
    // 0.
    named<widgets::PriceInput>(f.tab, "cash_input")->edit()->setText(u"beş milyon"_s);
    named<QPushButton>(f.tab, "btn_set_cash")->click();
    QCOMPARE(f.app.calls_of(u"update_merchant_char"_s).size(), 0);
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
}

void TestMerchantCharsTab::summary_counts_only_listed_characters_stock_and_keeps_an_unknown_unit() {
    const QVariantMap settings{{u"display_unit"_s, u"GB"_s}};
    Fixture f(state_of({inv(1, u"a"_s, 5, {{u"merchant_char"_s, u"Ali"_s}}),
                        inv(2, u"b"_s, 5, {{u"merchant_char"_s, u"Ali"_s}}), inv(3, u"c"_s, 2),
                        inv(4, u"d"_s, 3, {{u"merchant_char"_s, u"Gone"_s}}),
                        inv(5, u"e"_s, 1, {{u"merchant_char"_s, u"Veli"_s}})},
                       {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s,
                                              {{u"cash_coins"_s, 3'000'000}, {u"role"_s, u"Tezgahçı"_s}}),
                        testsupport::merchant(2, u"Veli"_s, u"Atlas"_s, {{u"cash_coins"_s, 4'000'000}})},
                       settings));
    MerchantCharsTab& t = *f.tab;
    t.refresh();
    // General stock and the batch of a character no longer listed are not counted.
    QCOMPARE(named<QLabel>(&t, "lbl_char_info")->text(),
             u"<b>👥 Tüm Pazar Çarları (2 Çar)</b> — Toplam Çar Nakiti: <b>"_s + money(7'000'000, u"GB"_s) +
                 u"</b> | Çarlardaki Tezgah Stoku (3 kalem): <b>"_s + money(11'000'000, u"GB"_s) +
                 u"</b> | Genel Çar Varlığı: <b>"_s + money(18'000'000, u"GB"_s) + u"</b>"_s);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 3);
    f.pills()[1]->click();
    // With Ali selected the figures narrow to his own: two lots worth 10M plus 3M cash give 13M.
    // The amount in brackets is worked out for his server, Atlas, which is passed along with the
    // settings.
    QCOMPARE(named<QLabel>(&t, "lbl_char_info")->text(),
             u"<b>👤 Ali</b> [Atlas • Tezgahçı] — Üstündeki Nakit: <b>"_s + money(3'000'000, u"GB"_s) +
                 u"</b> ("_s + merchant::format_tl(3'000'000, settings, u"Atlas"_s) +
                 u") | Tezgah Stoku (2 kalem): <b>"_s + money(10'000'000, u"GB"_s) +
                 u"</b> | Toplam Çar Varlığı: <b>"_s + money(13'000'000, u"GB"_s) + u"</b>"_s);
    QCOMPARE(named<widgets::PriceInput>(&t, "cash_input")->unit(), u"GB"_s);
    QCOMPARE(named<widgets::PriceInput>(&t, "cash_input")->coins(), 3'000'000);
    QCOMPARE(f.pills()[1]->text(), u"👤 Ali (2) • "_s + money(3'000'000, u"GB"_s));

    // An unknown unit reaches format_money unchanged; the cash field falls back to "M".
    f.app.state[u"settings"_s] = QVariantMap{{u"display_unit"_s, u"XX"_s}};
    t.refresh();
    QCOMPARE(named<widgets::PriceInput>(&t, "cash_input")->unit(), u"M"_s);
    QVERIFY(named<QLabel>(&t, "lbl_char_info")->text().contains(merchant::format_money(3'000'000, u"XX"_s)));
}

void TestMerchantCharsTab::summary_escapes_record_texts() {
    Fixture f(state_of(
        {}, {testsupport::merchant(1, u"<i>Ali</i>"_s, u"A&B"_s, {{u"role"_s, u"<script>x</script>"_s}})}));
    f.app.state[u"merchant_chars"_s] =
        QVariantList{testsupport::merchant(1, u"<i>Ali</i>"_s, u"A&B"_s, {{u"role"_s, u"<s>r</s>"_s}})};
    f.tab->refresh();
    f.pills()[1]->click();
    const QString html = named<QLabel>(f.tab, "lbl_char_info")->text();
    // Name, server and role all come from records and are put into the same markup, so the test
    // places special characters in each of the three.
    QVERIFY(html.startsWith(u"<b>👤 &lt;i&gt;Ali&lt;/i&gt;</b> [A&amp;B • &lt;s&gt;r&lt;/s&gt;]"_s));
    // The label draws its bold parts as rich text, so an unescaped tag in a name would change the
    // display instead of being shown as written.
    QCOMPARE(named<QLabel>(f.tab, "lbl_char_info")->textFormat(), Qt::RichText);
    // A '&' in a pill is shown, not taken as a shortcut mark.
    f.app.state[u"merchant_chars"_s] = QVariantList{testsupport::merchant(1, u"A&B"_s, u"Atlas"_s)};
    f.tab->refresh();
    QVERIFY(f.pills()[1]->text().startsWith(u"👤 A&&B ("_s));
}

void TestMerchantCharsTab::stall_rows_show_target_profit_at_the_stored_tax_and_colour_loss_and_break_even() {
    // The four lots cover a gain, no target, an exact break-even and a loss. The stored tax rate
    // is 0, which must be used as it is and not be mistaken for a missing setting.
    Fixture f(state_of(
        {inv(1, u"Kılıç"_s, 3, {{u"merchant_char"_s, u"Ali"_s}, {u"target_sell_unit_coins"_s, 2'000'000}}),
         inv(2, u"Kalkan"_s, 2,
             {{u"merchant_char"_s, u"Ali"_s},
              {u"upgrade_level"_s, MISSING},
              {u"target_sell_unit_coins"_s, MISSING}}),
         inv(3, u"Balta"_s, 1,
             {{u"merchant_char"_s, u"Ali"_s},
              {u"buy_unit_coins"_s, 970'000},
              {u"target_sell_unit_coins"_s, 1'000'000}}),
         inv(4, u"Yay"_s, 1,
             {{u"merchant_char"_s, u"Ali"_s},
              {u"buy_unit_coins"_s, 2'000'000},
              {u"target_sell_unit_coins"_s, 1'000'000}})},
        {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}, {{u"default_tax_rate"_s, 0}}));
    f.tab->refresh();
    auto* tb = named<widgets::RecordsView>(f.tab, "table");
    QCOMPARE(tb->rowCount(), 4);
    QCOMPARE(text_at(tb, 0, 0), u"+7 Kılıç"_s);
    QVERIFY(bold_at(tb, 0, 0));
    QVERIFY(has_icon(tb, 0, 0));
    QCOMPARE(text_at(tb, 0, 1), u"👤 Ali"_s);
    QCOMPARE(fg_at(tb, 0, 1), color_of(u"cash"_s));
    QCOMPARE(text_at(tb, 0, 2), u"3"_s);
    QCOMPARE(align_at(tb, 0, 2), int(Qt::AlignCenter));
    QCOMPARE(text_at(tb, 0, 3), money(1'000'000));
    QCOMPARE(text_at(tb, 0, 4), money(3'000'000));
    QCOMPARE(fg_at(tb, 0, 4), color_of(u"gold_bright"_s));
    // Without tax the lot gains 3 x (2M - 1M) = 3M. At the fallback rate of 3 percent it would be
    // 2.82M, so the text in the cell shows which rate was used.
    const qint64 np = merchant::calc_sale_preview(1'000'000, 2'000'000, 3, 0.0).net_profit; // tax 0 as stored
    QCOMPARE(text_at(tb, 0, 5),
             money(2'000'000) + u" ("_s + merchant::format_money(np, u"M"_s, true) + u")"_s);
    QCOMPARE(fg_at(tb, 0, 5), color_of(u"profit"_s));
    // The level of this lot is null, so the cell starts with the name and has no blank in front of
    // it.
    QCOMPARE(text_at(tb, 1, 0), u"Kalkan"_s);
    QCOMPARE(text_at(tb, 1, 5), u"—"_s);
    QCOMPARE(fg_at(tb, 1, 5), color_of(u"text_muted"_s));
    QCOMPARE(fg_at(tb, 3, 5), color_of(u"loss"_s));
    // Without a stored rate the tab falls back to 3 percent. Selling at 1M then brings 970,000,
    // exactly the purchase price, and this zero result takes the profit colour and not the loss
    // colour.
    f.app.state[u"settings"_s] = QVariantMap{};
    f.tab->refresh();
    QCOMPARE(merchant::calc_sale_preview(970'000, 1'000'000, 1, 3.0).net_profit, 0);
    QCOMPARE(fg_at(named<widgets::RecordsView>(f.tab, "table"), 2, 5),
             color_of(u"profit"_s)); // exactly 0 at 3 percent
}

void TestMerchantCharsTab::row_buttons_edit_their_lot_and_return_the_whole_quantity_to_general_stock() {
    const QVariantMap a = inv(1, u"a"_s, 3, {{u"merchant_char"_s, u"Ali"_s}});
    // A lot without id can still be offered for sale, but its row has no edit or return button.
    const QVariantMap b = inv(2, u"b"_s, 1, {{u"merchant_char"_s, u"Ali"_s}, {u"id"_s, MISSING}});
    Fixture f(state_of({a, b}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    f.tab->show();
    f.tab->refresh();
    QCOMPARE(texts_of(buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 6)),
             (QStringList{u"💰 Satıldı"_s, u"✏️"_s, u"↩️"_s}));
    QCOMPARE(buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 6)[2].toolTip(),
             u"Çardan Çıkar (Genel Stoka Al)"_s);
    QCOMPARE(texts_of(buttons_at(named<widgets::RecordsView>(f.tab, "table"), 1, 6)),
             (QStringList{u"💰 Satıldı"_s}));
    // The buttons are fetched again for each click, because a redraw can replace the widgets of
    // the row.
    buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 6)[1].click();
    QCOMPARE(f.app.calls_of(u"open_edit_inventory"_s).last().args.first().toMap(), a);

    // Returning the whole remaining quantity re-renders the tab inside the click.
    buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 6)[2].click();
    // An empty character name means general stock, and the quantity is all 3 pieces left, so the
    // lot moves as a whole. It then belongs to no listed character, which is why one of the two
    // rows disappears.
    QCOMPARE(f.app.calls_of(u"assign_inventory_char"_s).last().args,
             (QVariantList{qint64(1), QVariantMap{{u"merchant_char"_s, QString()}, {u"qty"_s, qint64(3)}}}));
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 1);
}

void TestMerchantCharsTab::refresh_twice_leaves_one_set() {
    Fixture f(state_of(
        {inv(1, u"a"_s, 3, {{u"merchant_char"_s, u"Ali"_s}})},
        {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s), testsupport::merchant(2, u"Veli"_s, u"Atlas"_s)}));
    // The second refresh has to replace the pills and rows of the first one instead of adding to
    // them.
    f.tab->refresh();
    f.tab->refresh();
    // Replaced pills are deleted with a delay, so pending deletions must run before the children
    // are counted.
    flush_deletes();
    QCOMPARE(named<widgets::FlowLayout>(f.tab, "pills_layout")->count(), 3);
    QCOMPARE(f.pills().size(), 3);
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 1);
    // Only the live pills remain in the tab (old ones were deleted later).
    int pills = 0;
    // Searches all children of the tab, so a pill that was taken out of the layout but never
    // deleted would be counted too. Three are expected: all characters, Ali and Veli.
    for (auto* b : f.tab->findChildren<QPushButton*>())
        if (b->property("pill").toBool()) ++pills;
    QCOMPARE(pills, 3);
}

// Creates the application object before the tests run, which the widgets of the tab need.
QTEST_MAIN(TestMerchantCharsTab)
#include "test_merchant_chars_tab.moc"
