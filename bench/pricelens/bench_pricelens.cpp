// Refreshes of the analytics tabs on the offscreen platform under the application style sheet:
// the price archive with 20,000 entries (its grouping and one selected group), the reports over
// 10,000 sales and 2,000 losses, and the catalog search over the whole catalog. Each iteration
// is what the user waits for: refresh, the deferred deletions, one pass of the event loop and
// the paint of the shown tab.
#include "icons/icons.h"
#include "pricelens/logic.h"
#include "pricelens/pricelens.h"
#include "testsupport/fake_app.h"
#include "themes/themes.h"
#include "widgets/widgets.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardItemModel>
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
QVariantList make_archive(int n, int groups) {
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

struct SheetOn {
    SheetOn() {
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    }
    ~SheetOn() { qApp->setStyleSheet(QString()); }
};

template <typename Tab> struct Shown {
    testsupport::FakeApp app;
    std::unique_ptr<Tab> tab;
    explicit Shown(const QVariantMap& state) {
        app.state = state;
        tab = std::make_unique<Tab>(&app);
        tab->resize(1400, 820);
        tab->show();
        tab->refresh();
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

void BM_price_history_refresh(benchmark::State& st) {
    const SheetOn sheet;
    const int groups = static_cast<int>(st.range(1));
    Shown<pricelens::PriceHistoryTab> s(
        {{u"price_history"_s, make_archive(static_cast<int>(st.range(0)), groups)},
         {u"settings"_s, QVariantMap{}}});
    run_rounds(st, s);
    st.counters["groups"] = s.tab->lst_items->count();
    st.counters["selected_rows"] = s.tab->table->model()->rowCount();
}
BENCHMARK(BM_price_history_refresh)->Args({20'000, 300})->Args({20'000, 1})->Unit(benchmark::kMillisecond);

// A search typed into the archive: the delayed refresh narrows 20,000 entries.
void BM_price_history_search(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::PriceHistoryTab> s(
        {{u"price_history"_s, make_archive(20'000, 300)}, {u"settings"_s, QVariantMap{}}});
    s.tab->edt_search->setText(u"shield"_s);
    s.tab->_search_timer->stop();
    run_rounds(st, s);
    st.counters["groups"] = s.tab->lst_items->count();
}
BENCHMARK(BM_price_history_search)->Unit(benchmark::kMillisecond);

// The jump from a sale row: select_item_key on another group.
void BM_price_history_select(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::PriceHistoryTab> s(
        {{u"price_history"_s, make_archive(20'000, 300)}, {u"settings"_s, QVariantMap{}}});
    int i = 0;
    for (auto _ : st) {
        const QVariantMap r = s.app.state[u"price_history"_s].toList().at((i++ * 37) % 20'000).toMap();
        s.tab->select_item_key(r.value(u"item_name"_s).toString(), r.value(u"upgrade_level"_s).toString());
        flush_deletes();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_price_history_select)->Unit(benchmark::kMillisecond);

// The grouping alone, without widgets.
void BM_group_archive(benchmark::State& st) {
    const QVariantList archive = make_archive(20'000, 300);
    for (auto _ : st) {
        const pricelens::ArchiveGroups g = pricelens::group_archive(archive, u"ALL"_s, QString());
        benchmark::DoNotOptimize(pricelens::ordered_keys(g));
    }
}
BENCHMARK(BM_group_archive)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- reports

void BM_reports_refresh(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::ReportsTab> s({{u"sales"_s, make_sales(10'000)},
                                    {u"losses"_s, make_losses(2'000)},
                                    {u"settings"_s, QVariantMap{}}});
    const char* modes[] = {"DAILY", "WEEKLY", "MONTHLY"};
    s.tab->_set_period(QString::fromLatin1(modes[st.range(0)]));
    run_rounds(st, s);
    st.counters["periods"] = s.tab->table->model()->rowCount();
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
    s.tab->edt_search->setText(QString::fromLatin1(typed[st.range(0)]));
    s.tab->_search_timer->stop();
    s.tab->_limit = static_cast<int>(st.range(1)) * pricelens::PAGE_SIZE;
    run_rounds(st, s);
    st.counters["shown"] = s.tab->table->model()->rowCount();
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
// with the same number of rows and columns, laid out and painted by the same pass of the loop.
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
        QCoreApplication::processEvents();
        return static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
};

} // namespace

namespace {
// The price archive's refresh beside the peer with the selected group's rows, and their ratio.
void BM_price_history_vs_peer(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::PriceHistoryTab> s(
        {{u"price_history"_s, make_archive(20'000, static_cast<int>(st.range(0)))},
         {u"settings"_s, QVariantMap{}}});
    const int rows = s.tab->table->model()->rowCount();
    Peer peer(s.tab->table->size());
    double ours = 0, floor = 0;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        s.round();
        ours += static_cast<double>(t.nsecsElapsed()) / 1e6;
        st.PauseTiming();
        floor += peer.round_ms(rows, 8);
        st.ResumeTiming();
    }
    st.counters["ours_ms"] = ours / static_cast<double>(st.iterations());
    st.counters["peer_ms"] = floor / static_cast<double>(st.iterations());
    st.counters["ratio"] = ours / std::max(floor, 1e-9);
    st.counters["rows"] = rows;
}
BENCHMARK(BM_price_history_vs_peer)->Arg(300)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
namespace {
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
BENCHMARK(BM_chart_paint)->Arg(60)->Arg(3000)->Arg(20000)->Unit(benchmark::kMillisecond);
} // namespace
namespace {
void BM_price_history_parts(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::PriceHistoryTab> s(
        {{u"price_history"_s, make_archive(20'000, static_cast<int>(st.range(0)))},
         {u"settings"_s, QVariantMap{}}});
    double t_refresh = 0, t_events = 0, t_paint = 0;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        s.tab->refresh();
        t_refresh += t.nsecsElapsed() / 1e6;
        t.restart();
        flush_deletes();
        QCoreApplication::processEvents();
        t_events += t.nsecsElapsed() / 1e6;
        t.restart();
        s.tab->repaint(); // a second paint alone, to show its share
        t_paint += t.nsecsElapsed() / 1e6;
    }
    st.counters["refresh_ms"] = t_refresh / st.iterations();
    st.counters["events_ms"] = t_events / st.iterations();
    st.counters["paint_ms"] = t_paint / st.iterations();
}
BENCHMARK(BM_price_history_parts)->Arg(300)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
namespace {
void BM_price_history_paint_parts(benchmark::State& st) {
    const SheetOn sheet;
    Shown<pricelens::PriceHistoryTab> s(
        {{u"price_history"_s, make_archive(20'000, 300)}, {u"settings"_s, QVariantMap{}}});
    double a = 0, b = 0, c = 0, d = 0;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        s.tab->chart->repaint();
        a += t.nsecsElapsed() / 1e6;
        t.restart();
        s.tab->table->viewport()->repaint();
        b += t.nsecsElapsed() / 1e6;
        t.restart();
        s.tab->lst_items->viewport()->repaint();
        c += t.nsecsElapsed() / 1e6;
        t.restart();
        s.tab->table->horizontalHeader()->viewport()->repaint();
        d += t.nsecsElapsed() / 1e6;
    }
    st.counters["chart"] = a / st.iterations();
    st.counters["table"] = b / st.iterations();
    st.counters["list"] = c / st.iterations();
    st.counters["header"] = d / st.iterations();
    QList<widgets::PricePoint> p = s.tab->chart->points();
    st.counters["points"] = p.size();
}
BENCHMARK(BM_price_history_paint_parts)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
