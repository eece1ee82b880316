// Reading and writing a full data state of a heavy year (10,000 sales, 5,000 lots, 5,000 archive
// entries, 300 sessions of 10 items), about 8 MB of compact JSON as the data service answers it.
#include "core/json.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Builds the state as nested QVariant maps and lists, the same for every run because values come
// only from the loop counters. The Turkish names matter: their letters take more than one byte in
// UTF-8, so the text is not plain ASCII. Changing a count or a field changes the text size, and
// timings can then no longer be compared with earlier ones.
QVariantMap make_state() {
    const int lots = 5000, sales = 10000, archive = 5000, sessions = 300;
    const QStringList names{u"Kılıç"_s, u"Kalkan"_s, u"Zırh"_s, u"Yüzük"_s, u"Kolye"_s, u"Küpe"_s};
    QVariantList chars, inv, sal, arc, ses;
    for (int c = 0; c < 20; ++c)
        chars.append(QVariantMap{{u"id"_s, c + 1},
                                 {u"name"_s, u"Çar%1"_s.arg(c)},
                                 {u"server_name"_s, u"Atlas"_s},
                                 {u"role"_s, u"Sell Pazar"_s},
                                 {u"cash_coins"_s, 1'000'000'000LL},
                                 {u"notes"_s, u""_s},
                                 {u"created_at"_s, u"2024-01-01 09:00:00"_s},
                                 {u"updated_at"_s, u"2024-05-01 09:00:00"_s}});
    // The qint64 cast is needed because the product does not fit in 32 bits: lot i = 4 costs
    // 1,000,004 * 1,000,000 = 1,000,004,000,000. The remaining quantity stays positive, down to
    // 995,001 for the last lot.
    for (int i = 0; i < lots; ++i)
        inv.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, names.at(i % names.size())},
                               {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, u"Çar%1"_s.arg(i % 20)},
                               {u"buy_type"_s, u"Buy Pazar"_s},
                               {u"total_qty"_s, 1'000'000},
                               {u"remaining_qty"_s, 1'000'000 - i},
                               {u"buy_unit_coins"_s, 1'000'000 + i},
                               {u"target_sell_unit_coins"_s, 1'500'000 + i},
                               {u"total_cost_coins"_s, qint64(1'000'000 + i) * 1'000'000},
                               {u"status"_s, u"open"_s},
                               {u"custom_image"_s, u""_s},
                               {u"notes"_s, u"pazar notu %1"_s.arg(i)},
                               {u"bought_at"_s, u"2024-01-01 10:00:00"_s},
                               {u"created_at"_s, u"2024-01-01 10:00:00"_s},
                               {u"updated_at"_s, u"2024-02-01 10:00:00"_s}});
    // Sale i points at lot i % 5000 + 1, so each lot gets two sales: i = 0 and i = 5000 both name
    // lot 1. profit_rate differs in every row, from 0.455 to 0.464999, which gives the JSON code
    // fractions with many digits to handle. Tax, net and profit are fixed while the gross rises
    // with i, so the rows are not meant to add up. session_id holds a nullptr variant, Qt's form
    // of a JSON null.
    for (int i = 0; i < sales; ++i)
        sal.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, names.at(i % names.size())},
                               {u"upgrade_level"_s, u"+7"_s},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, u"Çar1"_s},
                               {u"qty"_s, 1 + i % 3},
                               {u"buy_unit_coins"_s, 1'000'000 + i},
                               {u"sell_unit_coins"_s, 1'500'000 + i},
                               {u"tax_rate"_s, i % 4 ? 3.0 : 2.5},
                               {u"sale_method"_s, u"Pazar (%3 Vergi)"_s},
                               {u"tax_coins"_s, 45'000},
                               {u"gross_coins"_s, 1'500'000 + i},
                               {u"net_cash_coins"_s, 1'455'000},
                               {u"net_profit_coins"_s, 455'000},
                               {u"profit_rate"_s, 0.455 + i * 1e-6},
                               {u"sold_at"_s, u"2024-03-01 10:00:00"_s},
                               {u"bought_at"_s, u"2024-01-01 10:00:00"_s},
                               {u"source_type"_s, u"Al-Sat"_s},
                               {u"notes"_s, u""_s},
                               {u"custom_image"_s, u""_s},
                               {u"inventory_id"_s, i % lots + 1},
                               {u"session_id"_s, QVariant::fromValue(nullptr)}});
    for (int i = 0; i < archive; ++i)
        arc.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, names.at(i % names.size())},
                               {u"upgrade_level"_s, u"+7"_s},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"qty"_s, 1},
                               {u"buy_unit_coins"_s, 1'000'000},
                               {u"sell_unit_coins"_s, 1'500'000},
                               {u"tax_rate"_s, 3.0},
                               {u"sold_at"_s, u"2024-03-01"_s},
                               {u"notes"_s, u""_s},
                               {u"net_profit_unit_coins"_s, 455'000},
                               {u"source_type"_s, u"Al-Sat"_s},
                               {u"archived_at"_s, u"2024-06-01 10:00:00"_s}});
    // Item ids run on across sessions: s = 2, k = 3 gives 24, and the last one is 3000. In each
    // session k = 0, 3, 6 and 9 are burned and the other six passed.
    for (int s = 0; s < sessions; ++s) {
        QVariantList items;
        for (int k = 0; k < 10; ++k)
            items.append(QVariantMap{{u"id"_s, s * 10 + k + 1},
                                     {u"session_id"_s, s + 1},
                                     {u"item_name"_s, names.at(k % names.size())},
                                     {u"category"_s, u"Silah"_s},
                                     {u"from_level"_s, u"+6"_s},
                                     {u"to_level"_s, u"+7"_s},
                                     {u"status"_s, k % 3 ? u"passed"_s : u"burned"_s},
                                     {u"base_cost_coins"_s, 900'000},
                                     {u"item_extra_coins"_s, 0},
                                     {u"allocated_cost_coins"_s, 1'012'500},
                                     {u"target_sell_coins"_s, 2'000'000},
                                     {u"sell_disposition"_s, u"list_on_market"_s},
                                     {u"target_merchant_char"_s, u""_s},
                                     {u"notes"_s, u""_s}});
        ses.append(QVariantMap{{u"id"_s, s + 1},
                               {u"title"_s, u"Seans %1"_s.arg(s)},
                               {u"status"_s, u"completed"_s},
                               {u"created_at"_s, u"2024-04-01 09:00:00"_s},
                               {u"completed_at"_s, u"2024-04-01 10:00:00"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"scroll_name"_s, u"BUS"_s},
                               {u"scroll_bought_qty"_s, 30},
                               {u"scroll_leftover_qty"_s, 5},
                               {u"scroll_unit_coins"_s, 100'000},
                               {u"extra_material_name"_s, u""_s},
                               {u"extra_material_qty"_s, 0},
                               {u"extra_material_leftover_qty"_s, 0},
                               {u"extra_material_unit_coins"_s, 0},
                               {u"tax_rate"_s, 3.0},
                               {u"cost_allocation_mode"_s, u"absorb_into_passed"_s},
                               {u"default_target_char"_s, u""_s},
                               {u"notes"_s, u""_s},
                               {u"items"_s, items}});
    }
    return QVariantMap{{u"version"_s, 4242}, {u"merchant_chars"_s, chars}, {u"inventory"_s, inv},
                       {u"sales"_s, sal},    {u"price_history"_s, arc},    {u"upgrade_sessions"_s, ses}};
}

// Built on the first call and shared from then on. main() reaches it through compact_text() before
// any benchmark runs, so the building is not part of a timing.
const QVariant& state() {
    static const QVariant s = make_state();
    return s;
}

// One text for all the parse benchmarks, so that they read the same bytes and their times can be
// compared.
const QByteArray& compact_text() {
    static const QByteArray t = [] {
        return core::write_json(state(),
                                core::JsonStyle{-1, QStringLiteral(","), QStringLiteral(":"), false});
    }();
    return t;
}

// What parse_json did before: Qt's parser, then its conversion to QVariant.
QVariant qt_parse(const QByteArray& data) {
    // A syntax error gives an invalid QVariant. A top level that is not an object is read as an
    // array.
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError) return QVariant();
    return doc.isObject() ? QVariant(doc.object().toVariantMap()) : QVariant(doc.array().toVariantList());
}

// The library wants the total over all iterations to work out bytes per second, while the MB
// counter is the size of one text in units of 1,000,000 bytes. The parameter hides the function
// state() in here.
void set_bytes(benchmark::State& state, qint64 size) {
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["MB"] = double(size) / 1e6;
}

// Argument 1: the freeing of the read tree is timed too; 0: it is not (what an answer's round trip
// waits for; the previous state is freed later).
template <typename Parse> void time_parse(benchmark::State& st, Parse parse) {
    const QByteArray& text = compact_text();
    const bool timed_free = st.range(0) != 0;
    for (auto _ : st) {
        // On the heap so that the moment of freeing can be chosen: a local variable would be
        // destroyed inside the timed part. "new auto" takes whatever type the parser returns, a
        // QVariant or a QJsonDocument. DoNotOptimize keeps the compiler from dropping a result
        // that nobody reads.
        auto* v = new auto(parse(text));
        benchmark::DoNotOptimize(v);
        if (!timed_free) st.PauseTiming();
        delete v;
        // Must follow the same condition as the pause, so that the clock runs again when the next
        // iteration begins.
        if (!timed_free) st.ResumeTiming();
    }
    set_bytes(st, text.size());
}

void BM_ParseQt(benchmark::State& st) {
    time_parse(st, qt_parse);
}
// Leaves out the conversion to QVariant, so the difference from BM_ParseQt is roughly what that
// conversion costs. With argument 1 it is the document that is freed, not a QVariant tree.
void BM_ParseQtDocumentOnly(benchmark::State& st) {
    time_parse(st, [](const QByteArray& t) { return QJsonDocument::fromJson(t); });
}
void BM_ParseJson(benchmark::State& st) {
    time_parse(st, [](const QByteArray& t) { return core::parse_json(t); });
}

void BM_WriteJsonCompact(benchmark::State& st) {
    // The same style as in compact_text(), so this writes the text that the parse benchmarks read.
    const core::JsonStyle compact{-1, u","_s, u":"_s, false};
    qint64 size = 0;
    for (auto _ : st) {
        // The result is destroyed at the end of each pass, so its freeing is timed as well.
        const QByteArray out = core::write_json(state(), compact);
        size = out.size();
    }
    set_bytes(st, size);
}

// Uses write_json's default style. The byte rate rests on the size of this text, so compare it
// with the compact one by time per pass, not by bytes per second.
void BM_WriteJsonIndented(benchmark::State& st) {
    qint64 size = 0;
    for (auto _ : st) {
        const QByteArray out = core::write_json(state());
        size = out.size();
    }
    set_bytes(st, size);
}

} // namespace

// Each Arg registers a run of its own, and time_parse reads the value as range(0): 0 leaves the
// freeing out, 1 counts it. The write benchmarks read no argument.
BENCHMARK(BM_ParseQt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseQtDocumentOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonIndented)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Compares the two trees value by value before anything is timed, as the speed of a parser
    // that reads something else would mean nothing. On a difference qFatal ends the program, so no
    // figures are printed. It also builds the shared state and text ahead of the benchmarks.
    if (core::parse_json(compact_text()) != qt_parse(compact_text()))
        qFatal("parse_json differs from Qt's reading");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
