// The farm window with a long session on the offscreen platform: the farm tab's rebuild as the
// user meets it (refresh, one event-loop pass, paint), the share tab's, one booked event with the
// throttled refresh, and one live payload; beside the farm tab a plain model/view table of the
// same rows as the floor.
#include "fixture.h"

#include "harvestdesk/table_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList kMembers{u"Kaan"_s,  u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s,
                           u"Çağrı"_s, u"Veli"_s,  u"Zeynep"_s, u"Elif"_s};

// A session of `drops` drop rows over 300 items and eight members, a fifth of them trash.
struct LongSession {
    explicit LongSession(int drops) : farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region()}}) {
        {
            auto db = farm.raw_store();
            const qint64 id = db->start_new_session();
            for (int i = 0; i < drops; ++i) {
                database::DropBooking d;
                d.quantity = 1 + i % 4;
                d.party_member = kMembers.at(i % kMembers.size());
                d.is_me = i % kMembers.size() == 0;
                d.estimated_value = 1000 * (1 + i % 97);
                d.is_filtered = i % 5 == 4 ? 1 : 0;
                db->add_drop(id, u"İtem %1"_s.arg(i % 300), d);
            }
            for (int i = 0; i < 200; ++i)
                db->add_coin(id, 500 + i, kMembers.at(i % kMembers.size()), i % 8 == 0);
        }
        harvestdesk::MainWindow& w = farm.open();
        w.ui_throttle_timer()->stop();
        w.resize(1400, 900);
        w.show();
        QCoreApplication::processEvents();
        farm_tab = farmtest::farm_tab(w);
        share_tab = farmtest::share_tab(w);
        table_drops = farmtest::table_drops(w);
        drops_model = farmtest::drops_model(w);
    }
    farmtest::Farm farm;
    harvestdesk::MainWindow& w() { return *farm.window; }
    // The window's parts, found once by their names.
    harvestdesk::FarmTab* farm_tab = nullptr;
    harvestdesk::ShareTab* share_tab = nullptr;
    QTableView* table_drops = nullptr;
    uikit::CellsModel* drops_model = nullptr;
};

void pass() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_farm_tab_full(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    for (auto _ : st) {
        s.w().refresh_farm_tab();
        pass();
        s.farm_tab->repaint();
    }
    st.counters["rows"] = s.drops_model->rowCount();
}

// The floor: the same consolidated rows into a QStandardItemModel under a plain QTableView.
void BM_peer_standard_model(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    database::DropQuery q;
    q.my_name = u"Kaan"_s;
    q.is_filtered = 0;
    // Under the farm window's own style sheet and at the size of the drops table.
    QWidget host;
    host.setStyleSheet(s.w().styleSheet());
    auto* view = new QTableView(&host);
    QStandardItemModel model(0, 3);
    view->setModel(&model);
    view->resize(s.table_drops->size());
    host.resize(s.table_drops->size());
    host.show();
    for (auto _ : st) {
        const auto rows =
            s.w().session().db().get_session_drops_consolidated(*s.w().session().session_id(), q);
        model.setRowCount(0);
        for (const auto& r : rows)
            model.appendRow({new QStandardItem(r.item_name), new QStandardItem(QString::number(r.quantity)),
                             new QStandardItem(r.breakdown)});
        pass();
        host.repaint();
    }
    st.counters["rows"] = model.rowCount();
}

void BM_share_tab_full(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    farmtest::tabs(s.w())->setCurrentIndex(1);
    for (auto _ : st) {
        s.w().refresh_share_tab();
        pass();
        s.share_tab->repaint();
    }
}

void BM_share_refresh_only(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    farmtest::tabs(s.w())->setCurrentIndex(1);
    for (auto _ : st) {
        s.w().refresh_share_tab();
    }
}

void BM_share_recalc_only(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    farmtest::tabs(s.w())->setCurrentIndex(1);
    for (auto _ : st) {
        s.w().recalculate_share_pool();
    }
}

void BM_farm_refresh_only(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    for (auto _ : st) {
        s.w().refresh_farm_tab();
    }
}

// The drops table alone: its refresh share (one query, one model reset) and its paint.
void BM_drops_table_only(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    database::DropQuery q;
    q.my_name = u"Kaan"_s;
    q.is_filtered = 0;
    for (auto _ : st) {
        const auto rows =
            s.w().session().db().get_session_drops_consolidated(*s.w().session().session_id(), q);
        QList<QList<uikit::Cell>> cells;
        for (const auto& r : rows)
            cells.append({uikit::Cell{r.item_name}, uikit::Cell{QString::number(r.quantity)},
                          uikit::Cell{r.breakdown}});
        s.drops_model->reset_cells(std::move(cells));
        pass();
        s.table_drops->repaint();
    }
}

void BM_farm_paint_only(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    for (auto _ : st) {
        s.farm_tab->repaint();
    }
}

void BM_share_paint_only(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    farmtest::tabs(s.w())->setCurrentIndex(1);
    pass();
    for (auto _ : st) {
        s.share_tab->repaint();
    }
}

void BM_share_layout_only(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    farmtest::tabs(s.w())->setCurrentIndex(1);
    for (auto _ : st) {
        s.w().refresh_share_tab();
        pass();
    }
}

// One booked drop and the throttle's next tick (the farm tab shown).
void BM_event_and_refresh(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    s.w().start_session();
    int i = 0;
    for (auto _ : st) {
        s.w().handle_event(farmtest::drop(u"İtem %1"_s.arg(i++ % 300), 1, false, u"Ahmet"_s));
        s.w().process_pending_ui_refresh();
        pass();
        s.farm_tab->repaint();
    }
    s.w().stop_session();
}

void BM_live_payload(benchmark::State& st) {
    LongSession s(int(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(s.w().session().get_live_data_payload());
}

} // namespace

BENCHMARK(BM_farm_tab_full)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_peer_standard_model)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_share_refresh_only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_share_recalc_only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_farm_refresh_only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drops_table_only)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_farm_paint_only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_share_paint_only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_share_layout_only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_share_tab_full)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_event_and_refresh)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_live_payload)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
