// Full rebuilds of the stock tab (1,000 lots) and the sales tab (10,000 sales) on the offscreen
// platform, with the pieces of a rebuild timed apart to show where the time goes.
#include "testsupport/fake_app.h"
#include "stallbook/rows.h"
#include "stallbook/sales_tab.h"
#include "stallbook/stock_tab.h"
#include "themes/themes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using BenchApp = testsupport::FakeApp; // holds the state; no row button is clicked here

const QStringList NAMES{u"Kılıç"_s, u"Kalkan"_s, u"Zırh"_s, u"Yüzük"_s, u"Kolye"_s, u"Küpe"_s};
const QStringList CATS{u"Silah"_s, u"Zırh"_s, u"Takı"_s};

QVariantList make_chars(int n) {
    QVariantList chars;
    for (int c = 0; c < n; ++c)
        chars.append(QVariantMap{{u"id"_s, c + 1}, {u"name"_s, u"Çar%1"_s.arg(c)}, {u"server_name"_s, u"Atlas"_s},
                                 {u"role"_s, u"Sell Pazar"_s}, {u"cash_coins"_s, 1'000'000'000LL}});
    return chars;
}

QVariantList make_lots(int n, int chars) {
    QVariantList inv;
    for (int i = 0; i < n; ++i)
        inv.append(QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, NAMES.at(i % NAMES.size())},
                               {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)}, {u"category"_s, CATS.at(i % CATS.size())},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, i % 3 ? u"Çar%1"_s.arg(i % chars) : QString()},
                               {u"buy_type"_s, i % 7 ? u"Buy Pazar"_s : u"Upgrade Başarılı"_s}, {u"total_qty"_s, 10},
                               {u"remaining_qty"_s, 1 + i % 10}, {u"buy_unit_coins"_s, 1'000'000 + i},
                               {u"target_sell_unit_coins"_s, i % 4 ? 1'500'000 + i : 0}, {u"custom_image"_s, u""_s},
                               {u"notes"_s, i % 2 ? u"pazar notu %1"_s.arg(i) : QString()},
                               {u"bought_at"_s, u"2024-01-01 10:00:00"_s}});
    return inv;
}

QVariantList make_sales(int n) {
    QVariantList sal;
    for (int i = 0; i < n; ++i)
        sal.append(QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, NAMES.at(i % NAMES.size())}, {u"upgrade_level"_s, u"+7"_s},
                               {u"category"_s, CATS.at(i % CATS.size())}, {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, u"Çar1"_s}, {u"qty"_s, 1}, {u"buy_unit_coins"_s, 1'000'000},
                               {u"sell_unit_coins"_s, 1'500'000}, {u"tax_coins"_s, 45'000}, {u"net_cash_coins"_s, 1'455'000},
                               {u"net_profit_coins"_s, i % 5 ? 455'000 : -120'000}, {u"sold_at"_s, u"2024-03-01 10:00:00"_s},
                               {u"source_type"_s, i % 4 ? u"Al-Sat"_s : u"Upgrade Kârı"_s},
                               {u"notes"_s, i % 3 ? QString() : u"not %1"_s.arg(i)}, {u"custom_image"_s, u""_s}});
    return sal;
}

// Deferred deletions of the previous rows; the event loop pays for them after each rebuild.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <typename Tab> struct Setup {
    BenchApp app;
    std::unique_ptr<Tab> tab;
    explicit Setup(const QVariantMap& state, bool shown) {
        app.state = state;
        tab = std::make_unique<Tab>(&app);
        tab->resize(1400, 800);
        if (shown) tab->show();
        tab->refresh();
        flush_deletes();
        QCoreApplication::processEvents();
    }
};

QVariantMap stock_state(benchmark::State& st) {
    return {{u"inventory"_s, make_lots(static_cast<int>(st.range(0)), 20)}, {u"merchant_chars"_s, make_chars(20)},
            {u"settings"_s, QVariantMap{{u"display_unit"_s, u"M"_s}}}};
}

QVariantMap sales_state(benchmark::State& st) {
    return {{u"sales"_s, make_sales(static_cast<int>(st.range(0)))}, {u"settings"_s, QVariantMap{}}};
}

// The whole rebuild as the user meets it: refresh, the old rows' deletion and one pass of the
// event loop (layout and paint of the shown tab).
template <typename Tab> void run_full(benchmark::State& st, const QVariantMap& state) {
    Setup<Tab> s(state, true);
    for (auto _ : st) {
        s.tab->refresh();
        flush_deletes();
        QCoreApplication::processEvents();
    }
    st.counters["rows"] = s.tab->table->rowCount();
}

// `refresh` alone: the old rows' deletion is done outside the timing.
template <typename Tab> void run_refresh_only(benchmark::State& st, const QVariantMap& state) {
    Setup<Tab> s(state, true);
    for (auto _ : st) {
        s.tab->refresh();
        st.PauseTiming();
        flush_deletes();
        QCoreApplication::processEvents();
        st.ResumeTiming();
    }
}

// Deleting one rebuild's rows (what the event loop does after a refresh).
template <typename Tab> void run_delete_only(benchmark::State& st, const QVariantMap& state) {
    Setup<Tab> s(state, true);
    for (auto _ : st) {
        st.PauseTiming();
        s.tab->refresh();
        QCoreApplication::processEvents(); // leaves the deferred deletions pending
        st.ResumeTiming();
        flush_deletes();
    }
}

void BM_stock_full(benchmark::State& st) { run_full<stallbook::StockTab>(st, stock_state(st)); }

// The same under the application style sheet, as the shell shows the tabs.
struct SheetOn {
    SheetOn() { qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s)); }
    ~SheetOn() { qApp->setStyleSheet(QString()); }
};
void BM_stock_full_styled(benchmark::State& st) {
    const SheetOn sheet;
    run_full<stallbook::StockTab>(st, stock_state(st));
}
void BM_sales_full_styled(benchmark::State& st) {
    const SheetOn sheet;
    run_full<stallbook::SalesTab>(st, sales_state(st));
}
void BM_stock_refresh_only(benchmark::State& st) { run_refresh_only<stallbook::StockTab>(st, stock_state(st)); }
void BM_stock_delete_rows(benchmark::State& st) { run_delete_only<stallbook::StockTab>(st, stock_state(st)); }
void BM_sales_full(benchmark::State& st) { run_full<stallbook::SalesTab>(st, sales_state(st)); }
void BM_sales_refresh_only(benchmark::State& st) { run_refresh_only<stallbook::SalesTab>(st, sales_state(st)); }
void BM_sales_delete_rows(benchmark::State& st) { run_delete_only<stallbook::SalesTab>(st, sales_state(st)); }

// The record work alone (filter and sort), without widgets.
void BM_stock_select(benchmark::State& st) {
    const QVariantList lots = make_lots(static_cast<int>(st.range(0)), 20);
    stallbook::StockQuery q;
    q.sort_m = u"profit_desc"_s;
    q.q = stallbook::search_key(u"pazar"_s);
    for (auto _ : st) benchmark::DoNotOptimize(stallbook::select_stock(lots, q));
}

void BM_sales_select(benchmark::State& st) {
    const QVariantList sales = make_sales(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(stallbook::select_sales(sales, u"ALL"_s, u"ALL"_s, u"kılıç"_s));
}

// One button made, measured (as a layout does) and deleted: plain text against an emoji text.
void BM_button_size_hint(benchmark::State& st) {
    const QString text = st.range(0) ? u"🗑️"_s : u"Sil"_s;
    for (auto _ : st) {
        auto* b = new QPushButton(text);
        benchmark::DoNotOptimize(b->sizeHint());
        delete b;
    }
}

// One stock row's character selector (21 entries) made as the stock tab makes it, measured and
// deleted; range 0 = entries with the emoji prefix, 1 = the same entries without it.
void BM_selector(benchmark::State& st) {
    const QString prefix = st.range(0) ? u""_s : u"👤 "_s;
    for (auto _ : st) {
        auto* cmb = new QComboBox();
        cmb->setMinimumWidth(200);
        cmb->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        cmb->view()->setMinimumWidth(220);
        cmb->addItem(u"Genel Stok"_s, QString());
        for (int c = 0; c < 20; ++c) cmb->addItem(prefix + u"Çar%1"_s.arg(c), c);
        cmb->setCurrentIndex(3);
        benchmark::DoNotOptimize(cmb->sizeHint());
        delete cmb;
    }
}

// What one row's widgets cost to make and delete, apart from the tab.
void BM_row_widgets(benchmark::State& st) {
    const bool combo = st.range(0) != 0;
    for (auto _ : st) {
        auto* act = new QWidget();
        auto* al = new QHBoxLayout(act);
        for (int b = 0; b < 3; ++b) al->addWidget(new QPushButton(u"x"_s));
        delete act;
        if (combo) {
            auto* cmb = new QComboBox();
            for (int c = 0; c < 21; ++c) cmb->addItem(u"👤 Çar%1"_s.arg(c), c);
            delete cmb;
        }
    }
}

} // namespace

BENCHMARK(BM_stock_full)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_full_styled)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_refresh_only)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_delete_rows)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_select)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_full)->Arg(1000)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_full_styled)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_refresh_only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_delete_rows)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sales_select)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_button_size_hint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_selector)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_row_widgets)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the launcher sets it; run with QT_NO_SUBTRACTOPAQUESIBLINGS=0 to see Qt's default.
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS")) qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
