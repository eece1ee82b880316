// Refreshes of the analytics tabs on the offscreen platform under the application style sheet:
// the price archive with 20,000 and 50,000 entries (four and ten years), beside a plain table of
// the same rows in the same run; the reports over 10,000 sales and 2,000 losses, and the catalog
// search over the whole catalog. Each iteration is what the user waits for: refresh, the deferred
// deletions, one pass of the event loop and the paint of the shown tab.
#include "core/compact_record.h"
#include "icons/icons.h"
#include "pricelens/logic.h"
#include "pricelens/pricelens.h"
#include "testsupport/fake_app.h"
#include "themes/themes.h"
#include "widgets/widgets.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList NAMES{u"Raptor"_s, u"Chitin Shield"_s, u"Iron Bow"_s, u"Old Rol"_s,
                        u"Shard"_s,  u"Trina's Piece"_s, u"Kılıç"_s,    u"Kalkan"_s,
                        u"Zırh"_s,   u"Yüzük"_s,         u"Kolye"_s,    u"Küpe"_s};
const QStringList LEVELS{u"+0"_s, u"+1"_s, u"+2"_s,  u"+3"_s,     u"+4"_s,     u"+5"_s,     u"+6"_s, u"+7"_s,
                         u"+8"_s, u"+9"_s, u"+10"_s, u"Reb +1"_s, u"Reb +2"_s, u"Reb +3"_s, u""_s};

QString date_of(int i) {
    return QDate(2023, 1, 1).addDays(i % 400).toString(u"yyyy-MM-dd"_s) +
           u" %1:%2:00"_s.arg(8 + i % 14, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'));
}

// `groups` item and level pairs; group g takes a share that falls with g, so the largest one is
// selected and holds far more than the average.
// TOLVANE_BENCH_COMPACT: each record held compact, as the data service holds the archive (and the
// sales, below).
QVariantList make_archive(int n, int groups) {
    static const bool held_compact = qEnvironmentVariableIsSet("TOLVANE_BENCH_COMPACT");
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int g = groups <= 1 ? 0 : (i % 7 == 0 ? 0 : (i * 7919) % groups);
        const QString name =
            NAMES.at(g % NAMES.size()) + (g >= NAMES.size() ? u" %1"_s.arg(g / NAMES.size()) : QString());
        out.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, name},
                               {u"upgrade_level"_s, LEVELS.at(g % LEVELS.size())},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, i % 5 ? u"Atlas"_s : u"Zero"_s},
                               {u"sold_at"_s, date_of(i)},
                               {u"qty"_s, 1 + i % 3},
                               {u"buy_unit_coins"_s, 100'000'000LL + (i % 997) * 10'000},
                               {u"sell_unit_coins"_s, 120'000'000LL + (i % 991) * 10'000},
                               {u"net_profit_unit_coins"_s, 16'000'000LL - (i % 13) * 1'000'000},
                               {u"notes"_s, i % 4 ? QString() : u"not %1"_s.arg(i)}});
        if (held_compact) out.last() = core::CompactRecord::hold(out.last().toMap());
    }
    return out;
}

QVariantList make_sales(int n) {
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, NAMES.at(i % NAMES.size())},
                               {u"server_name"_s, i % 5 ? u"Atlas"_s : u"Zero"_s},
                               {u"sold_at"_s, date_of(i)},
                               {u"net_profit_coins"_s, 455'000LL * (i % 9) - 800'000},
                               {u"tax_coins"_s, 45'000}});
    if (qEnvironmentVariableIsSet("TOLVANE_BENCH_COMPACT"))
        for (QVariant& v : out)
            v = core::CompactRecord::hold(v.toMap());
    return out;
}

QVariantList make_losses(int n) {
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(QVariantMap{{u"id"_s, i + 1},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"lost_at"_s, date_of(i * 3)},
                               {u"loss_coins"_s, 2'000'000LL + i}});
    return out;
}

void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Passes of the event loop until one finds nothing to do, so that work a pass posts for the
// next is counted where it was caused, not in the next measure.
void settle() {
    for (int pass = 0; pass < 20; ++pass)
        if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) return;
}

struct SheetOn {
    SheetOn() {
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    }
    ~SheetOn() { qApp->setStyleSheet(QString()); }
};

template <typename Tab> struct Shown {
    testsupport::FakeApp app;
    std::unique_ptr<Tab> tab;
    // `fill`: refreshed once with the state; else shown as built, before its first refresh.
    explicit Shown(const QVariantMap& state, bool fill = true) {
        app.state = state;
        tab = std::make_unique<Tab>(&app);
        tab->resize(1400, 820);
        tab->show();
        if (fill) tab->refresh();
        flush_deletes();
        QCoreApplication::processEvents();
    }
    // One refresh as the user meets it: the pass of the event loop lays the tab out and paints it.
    void round() {
        tab->refresh();
        flush_deletes();
        QCoreApplication::processEvents();
    }
};

template <typename Tab> void run_rounds(benchmark::State& st, Shown<Tab>& s) {
    for (auto _ : st)
        s.round();
}

// ---------------------------------------------------------------- price archive

QVariantMap archive_state(int records, int groups) {
    return {{u"price_history"_s, make_archive(records, groups)}, {u"settings"_s, QVariantMap{}}};
}

// A search typed into the archive: the delayed refresh narrows the archive, then widens it again.
void BM_price_history_search(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::PriceHistoryTab> s(archive_state(static_cast<int>(st.range(0)), 300));
    auto* search = s.tab->findChild<QLineEdit*>(u"edt_search"_s);
    int i = 0;
    for (auto _ : st) {
        {
            const QSignalBlocker block(search);
            search->setText(i++ % 2 ? QString() : u"shield"_s);
        }
        s.round();
    }
    st.counters["groups"] = s.tab->findChild<QListWidget*>(u"lst_items"_s)->count();
}
BENCHMARK(BM_price_history_search)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The jump from a sale row: select_item_key on another group.
void BM_price_history_select(benchmark::State& st) {
    const SheetOn sheet;
    const int n = static_cast<int>(st.range(0));
    Shown<pricelens::PriceHistoryTab> s(archive_state(n, 300));
    const QVariantList archive = s.app.state[u"price_history"_s].toList();
    int i = 0;
    for (auto _ : st) {
        const QVariantMap r = archive.at((i++ * 37) % n).toMap();
        s.tab->select_item_key(r.value(u"item_name"_s).toString(), r.value(u"upgrade_level"_s).toString());
        flush_deletes();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_price_history_select)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The grouping alone, without widgets.
void BM_group_archive(benchmark::State& st) {
    const QVariantList archive = make_archive(static_cast<int>(st.range(0)), 300);
    for (auto _ : st) {
        const pricelens::ArchiveGroups g = pricelens::group_archive(archive, u"ALL"_s, QString());
        benchmark::DoNotOptimize(pricelens::ordered_keys(g));
    }
}
BENCHMARK(BM_group_archive)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- reports

void BM_reports_refresh(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::ReportsTab> s({{u"sales"_s, make_sales(10'000)},
                                    {u"losses"_s, make_losses(2'000)},
                                    {u"settings"_s, QVariantMap{}}});
    const char* modes[] = {"DAILY", "WEEKLY", "MONTHLY"};
    s.tab->_set_period(QString::fromLatin1(modes[st.range(0)]));
    run_rounds(st, s);
    st.counters["periods"] = s.tab->findChild<widgets::RecordsView*>(u"table"_s)->model()->rowCount();
}
BENCHMARK(BM_reports_refresh)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_build_report(benchmark::State& st) {
    const QVariantList sales = make_sales(10'000);
    const QVariantList losses = make_losses(2'000);
    for (auto _ : st)
        benchmark::DoNotOptimize(pricelens::build_report(sales, losses, u"ALL"_s, pricelens::Period::Daily));
}
BENCHMARK(BM_build_report)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- catalog

// range 0: the typed search ("" = none); range 1: pages shown (8 pages hold the whole catalog).
void BM_catalog_search(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::CatalogTab> s({{u"settings"_s, QVariantMap{}}, {u"custom_items"_s, QVariantList{}}});
    const char* typed[] = {"", "shield", "a"};
    s.tab->findChild<QLineEdit*>(u"edt_search"_s)->setText(QString::fromLatin1(typed[st.range(0)]));
    s.tab->findChild<QTimer*>(u"_search_timer"_s)->stop();
    s.tab->_reset_and_refresh();
    for (int page = 1; page < st.range(1); ++page)
        s.tab->_load_more();
    run_rounds(st, s);
    st.counters["shown"] = s.tab->findChild<widgets::RecordsView*>(u"table"_s)->model()->rowCount();
    st.counters["catalog"] = static_cast<double>(icons::builtin_items().size());
}
BENCHMARK(BM_catalog_search)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 8})
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- peer

// The floor: a plain table view over a model that answers each cell with a number text, reset
// with the same number of rows and columns, laid out and painted by the passes of the loop that
// follow (until one finds nothing to do, as the archive's are counted).
class PlainModel : public QAbstractTableModel {
public:
    void reset(int rows, int cols) {
        beginResetModel();
        m_rows = rows;
        m_cols = cols;
        endResetModel();
    }
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : m_cols; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return QString::number(i.row() * m_cols + i.column());
    }

private:
    int m_rows = 0;
    int m_cols = 0;
};

struct Peer {
    QTableView view;
    PlainModel model;
    explicit Peer(QSize size) {
        view.setModel(&model);
        view.resize(size);
        view.show();
        QCoreApplication::processEvents();
    }
    double round_ms(int rows, int cols) {
        QElapsedTimer t;
        t.start();
        model.reset(rows, cols);
        settle();
        return static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
};

// What changes before a refresh of the archive.
enum class Change {
    Theme, // the theme flips: every cell's colour and the chart, nothing else
    Added, // one record booked into the selected group, then taken out again
    Cold,  // the tab's first refresh after it is built: nothing read yet
};

// The price archive's refresh beside the peer with the selected group's rows, and their ratio.
// range 0: records; range 1: groups; range 2: the Change.
void BM_price_history_vs_peer(benchmark::State& st) {
    const SheetOn sheet;
    const int n = static_cast<int>(st.range(0));
    const auto change = static_cast<Change>(st.range(2));
    const QVariantMap state = archive_state(n, static_cast<int>(st.range(1)));
    Shown<pricelens::PriceHistoryTab> s(state);
    const int rows = s.tab->findChild<widgets::RecordsView*>(u"table"_s)->model()->rowCount();
    // A record of the largest group, the one the tab selects.
    const QVariantMap booked = [&] {
        QVariantMap rec = state[u"price_history"_s].toList().at(0).toMap();
        rec[u"id"_s] = n + 1;
        rec[u"sold_at"_s] = u"2024-06-01 12:00:00"_s;
        return rec;
    }();
    Peer peer(s.tab->findChild<widgets::RecordsView*>(u"table"_s)->size());
    settle();
    double ours = 0, floor = 0, refresh_part = 0;
    int i = 0;
    for (auto _ : st) {
        std::unique_ptr<Shown<pricelens::PriceHistoryTab>> cold;
        if (change == Change::Theme) {
            s.app.current_theme = i % 2 ? u"matte_dark"_s : u"sepia_night"_s;
        } else if (change == Change::Added) {
            // As the data client changes the state in place: the other records stay shared.
            QVariantList list = s.app.state[u"price_history"_s].toList();
            if (i % 2 == 0)
                list.prepend(booked);
            else
                list.removeFirst();
            s.app.state[u"price_history"_s] = list;
        } else {
            cold = std::make_unique<Shown<pricelens::PriceHistoryTab>>(state, false);
            settle();
        }
        Shown<pricelens::PriceHistoryTab>& shown = cold ? *cold : s;
        QElapsedTimer t;
        t.start();
        shown.tab->refresh();
        flush_deletes();
        const double refreshed = static_cast<double>(t.nsecsElapsed()) / 1e6;
        settle();
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        ours += ms;
        refresh_part += refreshed;
        st.SetIterationTime(ms / 1e3);
        floor += peer.round_ms(rows, 8);
        ++i;
    }
    const double k = static_cast<double>(std::max<qint64>(1, st.iterations()));
    st.counters["ours_ms"] = ours / k;
    st.counters["refresh_ms"] = refresh_part / k; // the refresh itself; the rest is layout and paint
    st.counters["peer_ms"] = floor / k;
    st.counters["ratio"] = ours / std::max(floor, 1e-9);
    st.counters["rows"] = rows;
    st.counters["groups"] = s.tab->findChild<QListWidget*>(u"lst_items"_s)->count();
}

void archive_args(benchmark::internal::Benchmark* b) {
    for (const int change : {int(Change::Theme), int(Change::Added), int(Change::Cold)})
        for (const int records : {20'000, 50'000})
            for (const int groups : {300, 1})
                b->Args({records, groups, change});
}
BENCHMARK(BM_price_history_vs_peer)->Apply(archive_args)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_chart_paint(benchmark::State& st) {
    const SheetOn sheet;
    widgets::PriceHistoryChartWidget chart;
    QList<widgets::PricePoint> pts;
    for (int i = 0; i < st.range(0); ++i)
        pts.append(
            {date_of(i).left(10), 100'000'000LL + (i % 997) * 10'000, 120'000'000LL + (i % 991) * 10'000});
    chart.set_data(pts, u"matte_dark"_s, u"M"_s);
    chart.resize(1050, 230);
    chart.show();
    QCoreApplication::processEvents();
    for (auto _ : st)
        chart.repaint();
}
BENCHMARK(BM_chart_paint)->Arg(60)->Arg(3000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

double ms_of(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Where a paint of the archive goes, part by part, beside the peer's table: each part repainted
// alone, and the whole tab.
void BM_price_history_paint_parts(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::PriceHistoryTab> s(archive_state(50'000, static_cast<int>(st.range(0))));
    auto* table = s.tab->findChild<widgets::RecordsView*>(u"table"_s);
    auto* chart = s.tab->findChild<QWidget*>(u"chart"_s);
    auto* list = s.tab->findChild<QListWidget*>(u"lst_items"_s);
    Peer peer(table->size());
    peer.round_ms(table->model()->rowCount(), 8);
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        chart->repaint();
        a += ms_of(t);
        t.restart();
        table->viewport()->repaint();
        b += ms_of(t);
        t.restart();
        list->viewport()->repaint();
        c += ms_of(t);
        t.restart();
        table->horizontalHeader()->viewport()->repaint();
        d += ms_of(t);
        t.restart();
        peer.view.viewport()->repaint();
        e += ms_of(t);
        t.restart();
        s.tab->repaint();
        f += ms_of(t);
    }
    const double k = static_cast<double>(std::max<qint64>(1, st.iterations()));
    st.counters["chart"] = a / k;
    st.counters["table"] = b / k;
    st.counters["list"] = c / k;
    st.counters["header"] = d / k;
    st.counters["peer"] = e / k;
    st.counters["whole"] = f / k;
}
BENCHMARK(BM_price_history_paint_parts)->Arg(300)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
