// The trading tabs over a trader's year on the offscreen platform, under the application style
// sheet, each timing the loop a user meets: refresh, the deferred deletions, one pass of the event
// loop (layout and paint of the shown tab).
//
//   *_rebuild   every row differs from the last refresh (a new filter, another data set)
//   *_same      a refresh over the same records (a write elsewhere, a theme change of nothing)
//   *_one_sale  one sale booked on top of the list, or one lot sold one piece smaller
//
// Each of these times a plain model/view table of the same rows and columns beside it, reset in
// the same iteration, and prints our time (ms), the peer's (peer_ms) and the ratio. The tabs run
// with their row buttons painted, as built, and for comparison as real buttons for the rows on
// screen (the *_widgets runs). The *_scroll runs report the worst frame of a wheel scroll.
#include "core/compact_record.h"
#include "stallbook/lists.h"
#include "stallbook/logic.h"
#include "stallbook/merchant_chars_tab.h"
#include "stallbook/sales_tab.h"
#include "stallbook/stock_tab.h"
#include "testsupport/fake_app.h"
#include "testsupport/named.h"
#include "themes/themes.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"

#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList NAMES{u"Kılıç"_s, u"Kalkan"_s, u"Zırh"_s, u"Yüzük"_s, u"Kolye"_s, u"Küpe"_s};
const QStringList CATS{u"Silah"_s, u"Zırh"_s, u"Takı"_s};

QVariantList make_chars(int n) {
    QVariantList chars;
    for (int c = 0; c < n; ++c)
        chars.append(QVariantMap{{u"id"_s, c + 1},
                                 {u"name"_s, u"Çar%1"_s.arg(c)},
                                 {u"server_name"_s, u"Atlas"_s},
                                 {u"role"_s, u"Sell Pazar"_s},
                                 {u"cash_coins"_s, 1'000'000'000LL}});
    return chars;
}

// `first_id` moves every id, so that two lists of one size share no row. The lots and the sales are
// held compact, as the data service holds them.
QVariantList make_lots(int n, int chars, int first_id = 1) {
    QVariantList inv;
    for (int i = 0; i < n; ++i)
        inv.append(
            core::CompactRecord::hold({{u"id"_s, first_id + i},
                                       {u"item_name"_s, NAMES.at(i % NAMES.size())},
                                       {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                                       {u"category"_s, CATS.at(i % CATS.size())},
                                       {u"server_name"_s, u"Atlas"_s},
                                       {u"merchant_char"_s, i % 3 ? u"Çar%1"_s.arg(i % chars) : QString()},
                                       {u"buy_type"_s, i % 7 ? u"Buy Pazar"_s : u"Upgrade Başarılı"_s},
                                       {u"total_qty"_s, 10},
                                       {u"remaining_qty"_s, 1 + i % 10},
                                       {u"buy_unit_coins"_s, 1'000'000 + i},
                                       {u"target_sell_unit_coins"_s, i % 4 ? 1'500'000 + i : 0},
                                       {u"custom_image"_s, u""_s},
                                       {u"notes"_s, i % 2 ? u"pazar notu %1"_s.arg(i) : QString()},
                                       {u"bought_at"_s, u"2024-01-01 10:00:00"_s}}));
    return inv;
}

QVariantMap make_sale(int i, int id) {
    return QVariantMap{{u"id"_s, id},
                       {u"item_name"_s, NAMES.at(i % NAMES.size())},
                       {u"upgrade_level"_s, u"+7"_s},
                       {u"category"_s, CATS.at(i % CATS.size())},
                       {u"server_name"_s, u"Atlas"_s},
                       {u"merchant_char"_s, u"Çar1"_s},
                       {u"qty"_s, 1},
                       {u"buy_unit_coins"_s, 1'000'000},
                       {u"sell_unit_coins"_s, 1'500'000},
                       {u"tax_coins"_s, 45'000},
                       {u"net_cash_coins"_s, 1'455'000},
                       {u"net_profit_coins"_s, i % 5 ? 455'000 : -120'000},
                       {u"sold_at"_s, u"2024-03-01 10:00:00"_s},
                       {u"source_type"_s, i % 4 ? u"Al-Sat"_s : u"Upgrade Kârı"_s},
                       {u"notes"_s, i % 3 ? QString() : u"not %1"_s.arg(i)},
                       {u"custom_image"_s, u""_s}};
}

QVariantList make_sales(int n, int first_id = 1) {
    QVariantList sal;
    for (int i = 0; i < n; ++i)
        sal.append(core::CompactRecord::hold(make_sale(i, first_id + i)));
    return sal;
}

// Deferred deletions of replaced widgets; the event loop pays for them after each rebuild.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void one_pass() {
    flush_deletes();
    QCoreApplication::processEvents();
}

struct SheetOn {
    SheetOn() {
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    }
    ~SheetOn() { qApp->setStyleSheet(QString()); }
};

enum class Buttons { Painted, Widgets };

template <typename Tab> struct Shown {
    testsupport::FakeApp app;
    std::unique_ptr<Tab> tab;
    widgets::RecordsView* table = nullptr; // the tab's list
    Shown(const QVariantMap& state, Buttons buttons, int column) {
        app.state = state;
        tab = std::make_unique<Tab>(&app);
        table = testsupport::named<widgets::RecordsView>(tab, "table");
        if (buttons == Buttons::Widgets) {
            // Real buttons in place of the painted ones; their clicks are not timed here.
            delete table->findChild<widgets::PaintedRowActions*>(QString(), Qt::FindDirectChildrenOnly);
            new widgets::WidgetRowActions(table, column);
        }
        tab->resize(1400, 800);
        tab->show();
        tab->refresh();
        one_pass();
    }
};

QVariantMap stock_state(int lots, int first_id = 1) {
    return {{u"inventory"_s, make_lots(lots, 20, first_id)},
            {u"merchant_chars"_s, make_chars(20)},
            {u"settings"_s, QVariantMap{{u"display_unit"_s, u"M"_s}}}};
}

QVariantMap sales_state(int sales, int first_id = 1) {
    return {{u"sales"_s, make_sales(sales, first_id)}, {u"settings"_s, QVariantMap{}}};
}

QVariantMap stall_state(int lots, int first_id = 1) {
    QVariantList inv = make_lots(lots, 20, first_id);
    for (QVariant& v : inv) {
        QVariantMap m = v.toMap();
        if (m.value(u"merchant_char"_s).toString().isEmpty()) m[u"merchant_char"_s] = u"Çar0"_s;
        v = core::CompactRecord::hold(m);
    }
    return {{u"inventory"_s, inv}, {u"merchant_chars"_s, make_chars(20)}, {u"settings"_s, QVariantMap{}}};
}

// ---------------------------------------------------------------- the peer

// Plain strings for every cell, made up front (two sets that share no text); the view asks for
// the rows it shows.
class PlainModel : public QAbstractTableModel {
public:
    PlainModel(int rows, int columns) : m_columns(columns) {
        for (int set = 0; set < 2; ++set) {
            m_sets[set].reserve(size_t(rows) * size_t(columns));
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    m_sets[set].push_back(u"%1 M %2"_s.arg(r + set * rows).arg(c));
        }
    }
    void show_set(int set) {
        beginResetModel();
        m_shown = set;
        endResetModel();
    }
    int rowCount(const QModelIndex& p = {}) const override {
        return p.isValid() ? 0 : int(m_sets[m_shown].size()) / m_columns;
    }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : m_columns; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return m_sets[m_shown][size_t(i.row()) * size_t(m_columns) + size_t(i.column())];
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole) return u"SÜTUN %1"_s.arg(s);
        return {};
    }

private:
    int m_columns;
    int m_shown = 0;
    std::vector<QString> m_sets[2];
};

// A QTableView over that model, set up as the tabs' tables, with Qt's own delegate, shown beside
// the tab; each pass resets it to the other set, as a full rebuild changes every row.
struct Peer {
    PlainModel model;
    QTableView view;
    int set = 0;
    Peer(int rows, int columns) : model(rows, columns) {
        view.setModel(&model);
        widgets::setup_records_view(&view, {0}, 38);
        view.setItemDelegate(new QStyledItemDelegate(&view));
        view.resize(1400, 760);
        view.show();
        one_pass();
    }
    double pass_ms() {
        QElapsedTimer t;
        t.start();
        set = 1 - set;
        model.show_set(set);
        one_pass();
        return double(t.nsecsElapsed()) / 1e6;
    }
};

// Times one pass of ours and one of the peer in each iteration, so that both meet the same load
// of the machine; the benchmark's time is ours.
template <typename Fn> void beside_peer(benchmark::State& st, int rows, int columns, Fn&& ours) {
    Peer peer(rows, columns);
    double mine = 0, theirs = 0;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        ours();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        st.SetIterationTime(ms / 1e3);
        mine += ms;
        theirs += peer.pass_ms();
    }
    const double n = double(std::max<qint64>(1, st.iterations()));
    st.counters["ms"] = mine / n;
    st.counters["peer_ms"] = theirs / n;
    st.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
}

// ---------------------------------------------------------------- the tabs

// Every pass shows a list that shares no row with the one before.
template <typename Tab>
void run_rebuild(benchmark::State& st, QVariantMap (*make)(int, int), int column, int columns,
                 Buttons buttons) {
    const SheetOn sheet;
    const int n = int(st.range(0));
    const QVariantMap a = make(n, 1);
    const QVariantMap b = make(n, 1'000'000);
    Shown<Tab> s(a, buttons, column);
    bool flip = false;
    beside_peer(st, n, columns, [&] {
        flip = !flip;
        s.app.state = flip ? b : a;
        s.tab->refresh();
        one_pass();
    });
    st.counters["rows"] = s.table->rowCount();
}

template <typename Tab>
void run_same(benchmark::State& st, QVariantMap (*make)(int, int), int column, int columns) {
    const SheetOn sheet;
    const int n = int(st.range(0));
    Shown<Tab> s(make(n, 1), Buttons::Painted, column);
    beside_peer(st, n, columns, [&] {
        s.tab->refresh();
        one_pass();
    });
}

void BM_sales_rebuild(benchmark::State& st) {
    run_rebuild<stallbook::SalesTab>(st, sales_state, 9, 10, Buttons::Painted);
}
void BM_sales_rebuild_widgets(benchmark::State& st) {
    run_rebuild<stallbook::SalesTab>(st, sales_state, 9, 10, Buttons::Widgets);
}
void BM_sales_same(benchmark::State& st) {
    run_same<stallbook::SalesTab>(st, sales_state, 9, 10);
}
void BM_stock_rebuild(benchmark::State& st) {
    run_rebuild<stallbook::StockTab>(st, stock_state, 9, 10, Buttons::Painted);
}
void BM_stock_rebuild_widgets(benchmark::State& st) {
    run_rebuild<stallbook::StockTab>(st, stock_state, 9, 10, Buttons::Widgets);
}
void BM_stock_same(benchmark::State& st) {
    run_same<stallbook::StockTab>(st, stock_state, 9, 10);
}
void BM_stall_rebuild(benchmark::State& st) {
    run_rebuild<stallbook::MerchantCharsTab>(st, stall_state, 6, 7, Buttons::Painted);
}
void BM_stall_rebuild_widgets(benchmark::State& st) {
    run_rebuild<stallbook::MerchantCharsTab>(st, stall_state, 6, 7, Buttons::Widgets);
}

// One sale on top of 10,000 (or the given number), then the next, as after each click on "Satıldı".
void BM_sales_one_sale(benchmark::State& st) {
    const SheetOn sheet;
    const int n = int(st.range(0));
    QVariantMap state = sales_state(n, 1);
    Shown<stallbook::SalesTab> s(state, Buttons::Painted, 9);
    int next = n + 1;
    beside_peer(st, n, 10, [&] {
        QVariantList sales = state.value(u"sales"_s).toList();
        sales.prepend(core::CompactRecord::hold(make_sale(next, next)));
        ++next;
        state[u"sales"_s] = sales;
        s.app.state = state;
        s.tab->refresh();
        one_pass();
    });
}

// One lot sold one piece smaller, as the stock list meets a sale.
void BM_stock_one_sale(benchmark::State& st) {
    const SheetOn sheet;
    const int n = int(st.range(0));
    QVariantMap state = stock_state(n, 1);
    Shown<stallbook::StockTab> s(state, Buttons::Painted, 9);
    int lot = 0;
    beside_peer(st, n, 10, [&] {
        QVariantList inv = state.value(u"inventory"_s).toList();
        QVariantMap m = inv.at(lot).toMap();
        const qint64 rem = m.value(u"remaining_qty"_s).toLongLong();
        m[u"remaining_qty"_s] = rem > 1 ? rem - 1 : 10;
        inv[lot] = core::CompactRecord::hold(m);
        lot = (lot + 7) % n;
        state[u"inventory"_s] = inv;
        s.app.state = state;
        s.tab->refresh();
        one_pass();
    });
}

// Scrolling a list from top to bottom by wheel turns (three rows each); each turn is one frame:
// the wheel event, then one pass of the event loop that paints what it changed. Reports the worst
// frame, and the worst full repaint of the list at a place on the way (a window uncovered).
template <typename Tab> void run_scroll(benchmark::State& st, const QVariantMap& state, int column) {
    const SheetOn sheet;
    Shown<Tab> s(state, Buttons::Painted, column);
    s.tab->resize(1480, 760);
    one_pass();
    QScrollBar* bar = s.table->verticalScrollBar();
    QWidget* vp = s.table->viewport();
    double worst = 0, worst_full = 0, total = 0;
    qint64 frames = 0;
    for (auto _ : st) {
        bar->setValue(0);
        one_pass();
        int step = 0;
        while (bar->value() < bar->maximum()) {
            QElapsedTimer frame;
            frame.start();
            const QPointF at(vp->width() / 2.0, vp->height() / 2.0);
            QWheelEvent wheel(at, vp->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(vp, &wheel);
            QCoreApplication::processEvents();
            const double ms = double(frame.nsecsElapsed()) / 1e6;
            worst = std::max(worst, ms);
            total += ms;
            ++frames;
            if (++step % 50 == 0) {
                QElapsedTimer full;
                full.start();
                vp->repaint();
                worst_full = std::max(worst_full, double(full.nsecsElapsed()) / 1e6);
            }
        }
    }
    st.counters["frames"] = double(frames);
    st.counters["worst_frame_ms"] = worst;
    st.counters["mean_frame_ms"] = frames ? total / double(frames) : 0;
    st.counters["worst_full_repaint_ms"] = worst_full;
}

void BM_sales_scroll(benchmark::State& st) {
    run_scroll<stallbook::SalesTab>(st, sales_state(int(st.range(0))), 9);
}
void BM_stock_scroll(benchmark::State& st) {
    run_scroll<stallbook::StockTab>(st, stock_state(int(st.range(0))), 9);
}

// The record work alone (filter and sort), without widgets.
void BM_stock_select(benchmark::State& st) {
    const QVariantList lots = make_lots(static_cast<int>(st.range(0)), 20);
    stallbook::StockQuery q;
    q.sort_m = u"profit_desc"_s;
    q.q = stallbook::search_key(u"pazar"_s);
    for (auto _ : st)
        benchmark::DoNotOptimize(stallbook::select_stock(lots, q));
}

void BM_sales_select(benchmark::State& st) {
    const QVariantList sales = make_sales(static_cast<int>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(stallbook::select_sales(sales, u"ALL"_s, u"ALL"_s, u"kılıç"_s));
}

} // namespace

BENCHMARK(BM_sales_rebuild)->UseManualTime()->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_rebuild_widgets)->UseManualTime()->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_same)->UseManualTime()->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_one_sale)->UseManualTime()->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_rebuild)->UseManualTime()->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_rebuild_widgets)->UseManualTime()->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_same)->UseManualTime()->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_one_sale)->UseManualTime()->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stall_rebuild)->UseManualTime()->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stall_rebuild_widgets)->UseManualTime()->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_scroll)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_scroll)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_select)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_select)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the launcher sets it.
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
