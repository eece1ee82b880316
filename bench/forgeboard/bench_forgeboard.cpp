// The upgrade tab on the offscreen platform under the application style sheet: the bulk page's
// refresh with a year of sessions, a render of an open session of 50 items, and one keystroke in a
// row's cost field (the live closing preview). Each loop runs the work, the deferred deletions and
// one pass of the event loop (layout and paint), as the user meets it. A plain model/view table of
// the same rows runs beside them as the floor.
#include "forgeboard/bulk_page.h"
#include "forgeboard/models.h"
#include "forgeboard/upgrade_tab.h"
#include "testsupport/fake_app.h"
#include "testsupport/rows.h"
#include "themes/themes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 M = 1'000'000;
const QStringList NAMES{u"Raptor"_s, u"Iron Bow"_s, u"Chitin Shield"_s, u"Kılıç"_s, u"Kalkan"_s};
const QStringList STATUSES{u"passed"_s, u"burned"_s, u"pending"_s, u"skipped"_s, u"passed"_s};

QVariantList make_bag(qint64 first_id, int n) {
    QVariantList items;
    for (int i = 0; i < n; ++i)
        items.append(QVariantMap{{u"id"_s, first_id + i},
                                 {u"item_name"_s, NAMES.at(i % NAMES.size())},
                                 {u"category"_s, u"Silah"_s},
                                 {u"from_level"_s, u"+6"_s},
                                 {u"to_level"_s, u"+7"_s},
                                 {u"status"_s, STATUSES.at(i % STATUSES.size())},
                                 {u"base_cost_coins"_s, (10 + i) * M},
                                 {u"item_extra_name"_s, i % 4 ? QString() : u"Trina"_s},
                                 {u"item_extra_coins"_s, i % 4 ? 0 : 2 * M},
                                 {u"target_sell_coins"_s, i % 3 ? (40 + i) * M : 0},
                                 {u"sell_disposition"_s, u"list_on_market"_s},
                                 {u"target_merchant_char"_s, QString()},
                                 {u"source_inventory_id"_s, i % 5 ? QVariant() : QVariant(i + 1)},
                                 {u"custom_image"_s, QString()},
                                 {u"notes"_s, i % 6 ? QString() : u"not"_s}});
    return items;
}

// A heavy year: 300 sessions (the newest open, with a bag of `bag` items, the others of 8 items),
// `lot_count` stock lots, 20 characters, 2,000 single attempts and 500 losses.
QVariantMap heavy_state(int sessions, int bag, int lot_count = 1000) {
    QVariantList ss;
    qint64 iid = 1;
    for (int s = 0; s < sessions; ++s) {
        const int n = s == 0 ? bag : 8;
        ss.append(QVariantMap{{u"id"_s, sessions - s},
                              {u"title"_s, u"Seans %1"_s.arg(sessions - s)},
                              {u"status"_s, s == 0 ? u"active"_s : u"completed"_s},
                              {u"completed_at"_s, s == 0 ? QString() : u"2024-05-01 10:00:00"_s},
                              {u"server_name"_s, u"Atlas"_s},
                              {u"scroll_name"_s, u"BUS"_s},
                              {u"scroll_bought_qty"_s, 100},
                              {u"scroll_leftover_qty"_s, 12},
                              {u"scroll_unit_coins"_s, 2'400'000},
                              {u"extra_material_name"_s, u"Trina"_s},
                              {u"extra_material_qty"_s, 4},
                              {u"extra_material_leftover_qty"_s, 1},
                              {u"extra_material_unit_coins"_s, 15 * M},
                              {u"tax_rate"_s, 3.0},
                              {u"cost_allocation_mode"_s, u"absorb_into_passed"_s},
                              {u"default_target_char"_s, u"Çar1"_s},
                              {u"notes"_s, QString()},
                              {u"items"_s, make_bag(iid, n)}});
        iid += n;
    }
    QVariantList chars, lots, ups, losses;
    for (int c = 0; c < 20; ++c)
        chars.append(
            QVariantMap{{u"id"_s, c + 1}, {u"name"_s, u"Çar%1"_s.arg(c)}, {u"server_name"_s, u"Atlas"_s}});
    for (int i = 0; i < lot_count; ++i)
        lots.append(QVariantMap{{u"id"_s, i + 1},
                                {u"item_name"_s, NAMES.at(i % NAMES.size())},
                                {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                                {u"server_name"_s, u"Atlas"_s},
                                {u"remaining_qty"_s, 1 + i % 3},
                                {u"buy_unit_coins"_s, (5 + i % 50) * M}});
    for (int i = 0; i < 2000; ++i)
        ups.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, NAMES.at(i % NAMES.size())},
                               {u"from_level"_s, u"+6"_s},
                               {u"to_level"_s, u"+7"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"is_success"_s, i % 2 == 0},
                               {u"total_cost_coins"_s, 12 * M},
                               {u"attempted_at"_s, u"2024-05-01 10:00:00"_s}});
    for (int i = 0; i < 500; ++i)
        losses.append(QVariantMap{{u"id"_s, i + 1},
                                  {u"item_name"_s, u"Zarar %1"_s.arg(i)},
                                  {u"server_name"_s, u"Atlas"_s},
                                  {u"loss_coins"_s, 3 * M},
                                  {u"lost_at"_s, u"2024-05-01 10:00:00"_s}});
    return {{u"settings"_s, QVariantMap{{u"display_unit"_s, u"M"_s}}},
            {u"upgrade_sessions"_s, ss},
            {u"merchant_chars"_s, chars},
            {u"inventory"_s, lots},
            {u"upgrades"_s, ups},
            {u"losses"_s, losses},
            {u"state_version"_s, 1}};
}

// A widget of the tab by its object name (a part by its kind), looked up before the timed loop.
template <typename T> T* named(const QObject* tab, const QString& name = QString()) {
    T* found = tab->findChild<T*>(name);
    if (!found) qFatal("the upgrade tab has no %s '%s'", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

struct SheetOn {
    SheetOn() {
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    }
    ~SheetOn() { qApp->setStyleSheet(QString()); }
};

struct Setup {
    testsupport::FakeApp app;
    std::unique_ptr<forgeboard::UpgradeTab> tab;
    Setup(int sessions, int bag, int lot_count = 1000) {
        app.state = heavy_state(sessions, bag, lot_count);
        tab = std::make_unique<forgeboard::UpgradeTab>(&app);
        tab->resize(1480, 860);
        tab->show();
        tab->refresh();
        settle();
    }
};

void BM_bulk_refresh(benchmark::State& st) {
    const SheetOn sheet;
    Setup s(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    for (auto _ : st) {
        s.tab->refresh();
        settle();
    }
    st.counters["sessions"] =
        static_cast<double>(named<forgeboard::SessionListModel>(s.tab.get(), u"session_model"_s)->rowCount());
    st.counters["bag_rows"] =
        static_cast<double>(named<forgeboard::BagModel>(s.tab.get(), u"bag_model"_s)->rowCount());
}

void BM_render_session(benchmark::State& st) {
    const SheetOn sheet;
    Setup s(300, static_cast<int>(st.range(0)));
    forgeboard::BulkPage* page = named<forgeboard::BulkPage>(s.tab.get());
    for (auto _ : st) {
        page->_render_current_session();
        settle();
    }
    st.counters["bag_rows"] =
        static_cast<double>(named<forgeboard::BagModel>(s.tab.get(), u"bag_model"_s)->rowCount());
}

// One keystroke in the first row's cost field: the row's live value, the closing preview
// (metrics, cards, every metric cell) and the repaint.
void BM_preview_keystroke(benchmark::State& st) {
    const SheetOn sheet;
    Setup s(300, static_cast<int>(st.range(0)));
    auto* ed = testsupport::row_widget(named<QTableView>(s.tab.get(), u"tbl_bag"_s), 0, 2)
                   ->findChild<QLineEdit*>(u"ed_cost"_s);
    bool flip = false;
    for (auto _ : st) {
        ed->setText(flip ? u"11"_s : u"12"_s);
        flip = !flip;
        settle();
    }
}

// A theme change with the tab built on a year of `lots` stock lots: the application style sheet
// swapped between two themes, and the pass of the event loop that follows.
void BM_theme_change(benchmark::State& st) {
    const SheetOn sheet;
    Setup s(300, 50, static_cast<int>(st.range(0)));
    const QString sheets[2] = {
        themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s),
        themes::build_qss(u"astigmat_paper"_s) + themes::build_platform_qss(u"astigmat_paper"_s)};
    int flip = 1;
    for (auto _ : st) {
        qApp->setStyleSheet(sheets[flip]);
        flip = 1 - flip;
        settle();
    }
    st.counters["stock_choices"] =
        static_cast<double>(named<QComboBox>(s.tab.get(), u"cmb_bs_stock_pull"_s)->count());
}

// The floor: a plain table of the same size, filled and painted.
void BM_peer_plain_table(benchmark::State& st) {
    const SheetOn sheet;
    QTableView view;
    QStandardItemModel model;
    view.setModel(&model);
    view.resize(1200, 600);
    view.show();
    settle();
    const int rows = static_cast<int>(st.range(0));
    for (auto _ : st) {
        model.clear();
        model.setColumnCount(8);
        for (int r = 0; r < rows; ++r) {
            QList<QStandardItem*> row;
            for (int c = 0; c < 8; ++c)
                row << new QStandardItem(u"hücre %1/%2"_s.arg(r).arg(c));
            model.appendRow(row);
        }
        settle();
    }
}

} // namespace

BENCHMARK(BM_bulk_refresh)->Args({300, 50})->Args({30, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_session)->Arg(50)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_preview_keystroke)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_theme_change)->Arg(4700)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_peer_plain_table)->Arg(50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
