/*
 * Shows the reference prices and the capital movements as two tables, with an entry row for a new
 * movement, all drawn from the state the app object holds. A refresh only asks the lazy refresher,
 * whose callback rebuilds both models: each gets a filtered list of records and a function that
 * turns one record into cells and buttons. A pressed row button comes back as a row number and a
 * key, is looked up in the model's records and handed to the app. A new movement is checked here
 * first, then sent, and its fields are cleared only when the answer is good.
 */
#include "pricelens/watchlist_tab.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "icons/icons.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "pricelens/logic.h"
#include "pricelens/rows_view.h"
#include "themes/themes.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/lazy_refresh.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

// The parameter is named app_ so that `app` in the lambdas below means the member, reached through
// `this`, and not a constructor argument that is gone when they run.
WatchlistTab::WatchlistTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(8);

    auto* head = new QHBoxLayout();
    auto* title = new QLabel(u"<b>📓 Piyasa Referans Fiyat Defteri</b>"_s);
    title->setTextFormat(Qt::RichText);
    head->addWidget(title);
    head->addStretch(1);
    QPushButton* btn_add =
        widgets::styled_btn(u"+ Fiyat Defterine İtem Ekle"_s, btn_opts(u"gold"_s, u"sm"_s));
    connect(btn_add, &QPushButton::clicked, this,
            [this](bool) { run_reported(app, u"fiyat defteri"_s, [this] { app->open_add_watchlist(); }); });
    head->addWidget(btn_add);
    lay->addLayout(head);

    tbl_watch = new widgets::RecordsView();
    tbl_watch->setObjectName(u"tbl_watch"_s);
    // The 6 is the index of İŞLEM, counted from 0. rebuild() fills cells 0 to 5 in this same order
    // and gives the buttons apart from them, so a column added or moved has to change the headers,
    // this number and the cells together.
    watch_model = new uikit::CellsModel(
        {u"İTEM"_s, u"SUNUCU"_s, u"BUY PAZAR"_s, u"SELL PAZAR"_s, u"VERGİLİ NET KÂR"_s, u"NOT"_s, u"İŞLEM"_s},
        6, tbl_watch);
    connect(setup_table(tbl_watch, watch_model, {0, 5}, 36), &widgets::RowActions::triggered, this,
            &WatchlistTab::on_watch_action);
    lay->addWidget(tbl_watch, 3);

    auto* grp = new QGroupBox(u"🏦 Sermaye / Kasa Hareketleri (GB Giriş / Çekim)"_s);
    auto* gl = new QVBoxLayout(grp);
    auto* entry = new QHBoxLayout();
    cmb_cap_type = new QComboBox();
    cmb_cap_type->setObjectName(u"cmb_cap_type"_s);
    // The second argument is the value sent as log_type and compared in rebuild(); the visible
    // label can change freely, "giris" and "cikis" cannot.
    cmb_cap_type->addItem(u"➕ Sermaye Ekle (Giriş)"_s, u"giris"_s);
    cmb_cap_type->addItem(u"➖ GB Bozdur / Çekim (Çıkış)"_s, u"cikis"_s);
    entry->addWidget(cmb_cap_type);
    edt_cap_m = new QLineEdit();
    edt_cap_m->setObjectName(u"edt_cap_m"_s);
    edt_cap_m->setPlaceholderText(u"Tutar (M)"_s);
    edt_cap_m->setFixedWidth(100);
    entry->addWidget(edt_cap_m);
    // Takes any length, so that a description beyond what the service keeps is refused, not cut.
    edt_cap_desc = widgets::text_field();
    edt_cap_desc->setObjectName(u"edt_cap_desc"_s);
    edt_cap_desc->setPlaceholderText(u"Açıklama (örn: Siteye 5 GB satış, Başlangıç GB...)"_s);
    entry->addWidget(edt_cap_desc, 1);
    QPushButton* btn_save = widgets::styled_btn(u"Kaydet"_s, btn_opts(u"gold"_s, u"sm"_s));
    btn_save->setObjectName(u"btn_cap_save"_s);
    connect(btn_save, &QPushButton::clicked, this, [this](bool) { _add_cap(); });
    // Enter in a field saves, as in every form of the desk.
    connect(edt_cap_m, &QLineEdit::returnPressed, this, [this] { _add_cap(); });
    connect(edt_cap_desc, &QLineEdit::returnPressed, this, [this] { _add_cap(); });
    entry->addWidget(btn_save);
    gl->addLayout(entry);

    tbl_cap = new widgets::RecordsView();
    tbl_cap->setObjectName(u"tbl_cap"_s);
    // Same layout rule as above: four cells at 0 to 3, then the buttons at index 4.
    cap_model =
        new uikit::CellsModel({u"TÜR"_s, u"TUTAR"_s, u"AÇIKLAMA"_s, u"TARİH"_s, u"İŞLEM"_s}, 4, tbl_cap);
    connect(setup_table(tbl_cap, cap_model, {2}, 32), &widgets::RowActions::triggered, this,
            &WatchlistTab::on_cap_action);
    tbl_cap->setMaximumHeight(165);
    gl->addWidget(tbl_cap);
    lay->addWidget(grp, 2);
    // Made last because its callback fills both models, which have to exist by then.
    m_lazy = new widgets::LazyRefresh(
        this,
        [this] {
            // The refresher starts this, not a caller that could handle a failure, so what
            // rebuild() throws ends here as a report.
            try {
                rebuild();
            } catch (const std::exception& e) {
                app->report_error(u"fiyat defteri sekmesi yenileme"_s, QString::fromUtf8(e.what()));
            }
        },
        widgets::LazyRefresh::Waits::WhileBehindInWindow);
}

// Returns without promising new rows: the refresher decides when rebuild() runs, so code that
// follows a refresh() must not count on the tables being up to date.
void WatchlistTab::refresh() {
    m_lazy->request();
}

// The unit and the colours are read once into locals and captured by value below, so the row
// functions hold no reference to anything that ends with this call.
void WatchlistTab::rebuild() {
    const QVariantMap state = app->state;
    const QString u = core::rules::display_unit(core::map(state, core::keys::settings));
    const QString srv_f = app->get_server_filter();
    const themes::ThemePalette& t = themes::get_theme(app->current_theme);

    // With the filter at "ALL" each record passes. With a server chosen, a record passes only on
    // an exact match, so one without a server name shows up under "ALL" alone.
    QVariantList wl;
    for (const QVariant& v : core::list(state, core::keys::watchlist)) {
        if (!core::is_record(v)) continue;
        const QVariantMap w = v.toMap();
        if (srv_f == u"ALL"_s || (!core::is_missing(w, core::keys::server_name) &&
                                  core::text(w, core::keys::server_name) == srv_f))
            wl.append(w);
    }

    const QString c_sec = t[u"text_secondary"_s], c_gold = t[u"gold_bright"_s], c_profit = t[u"profit"_s],
                  c_loss = t[u"loss"_s], c_muted = t[u"text_muted"_s];
    watch_model->reset_rows(wl, [u, c_sec, c_gold, c_profit, c_loss](core::RecordRef rec) {
        const QVariantMap w = rec.to_map();
        const QString nm = core::text(w, core::keys::item_name);
        const QString upg = core::text(w, core::keys::upgrade_level);
        const QString cat = core::text(w, core::keys::category);
        // The sign picks the colour further down: a profit of 0 still takes the profit colour, -1
        // takes the loss colour.
        const qint64 np = watch_net_profit(w);
        // Level and name are joined by a space; with no level the text would begin with that
        // space, which strip takes off.
        uikit::Cell c0 = cell(core::strip(upg + u' ' + nm), std::nullopt, QString(), true);
        c0.icon = icons::get_item_icon(nm, cat, upg, core::text(w, core::keys::custom_image), 30);
        uikit::CellRow row;
        row.cells = {
            c0,
            cell(core::text(w, core::keys::server_name), CENTER, c_sec),
            cell(merchant::format_money(report_amount(w.value(u"ref_buy_coins"_s)), u), RIGHT),
            cell(merchant::format_money(report_amount(w.value(u"ref_sell_coins"_s)), u), RIGHT, c_gold),
            cell(merchant::format_money(np, u, true), RIGHT, np >= 0 ? c_profit : c_loss, true),
            cell(core::text(w, core::keys::notes), std::nullopt, c_sec),
        };
        row.has_buttons = true;
        // These keys are what on_watch_action() compares against; a key renamed here without its
        // branch there gives a button that does nothing.
        row.buttons = {row_button(u"buy"_s, u"+ Alış"_s, u"gold"_s), row_button(u"edit"_s, u"✏️"_s),
                       row_button(u"delete"_s, u"🗑️"_s, u"danger"_s)};
        return row;
    });

    QVariantList caps;
    for (const QVariant& v : core::list(state, core::keys::capital_logs))
        if (core::is_record(v)) caps.append(v);
    cap_model->reset_rows(caps, [u, c_profit, c_loss, c_muted](core::RecordRef c) {
        // Only "giris" counts as money in. Any other value, a missing one included, is drawn as an
        // outgoing movement in the loss colour.
        const bool is_in = core::text(c, u"log_type"_s) == u"giris"_s;
        uikit::CellRow row;
        // The cells follow the header order of cap_model. The creation time is cut to 16
        // characters, which for a text like YYYY-MM-DD HH:MM:SS ends after the minutes.
        row.cells = {
            cell(is_in ? u"➕ Giriş"_s : u"➖ Çıkış"_s, CENTER, is_in ? c_profit : c_loss, true),
            cell(merchant::format_money(core::integer(c, u"amount_coins"_s, 0), u), RIGHT, QString(), true),
            cell(core::text(c, u"description"_s)),
            cell(head(core::text(c, u"created_at"_s), 16), CENTER, c_muted),
        };
        row.has_buttons = true;
        row.buttons = {row_button(u"delete"_s, u"🗑️"_s, u"danger"_s)};
        return row;
    });
}

void WatchlistTab::on_watch_action(int row, const QString& key) {
    // The row number comes from a painted button, so it is checked against the rows the model has
    // now before a record is read.
    if (row < 0 || row >= watch_model->rowCount()) return;
    // A copy: the shell's re-render replaces the model's rows while this runs.
    const QVariantMap w = watch_model->record_map(row);
    run_reported(app, u"fiyat defteri"_s, [&] {
        if (key == u"buy"_s)
            app->open_add_inventory(watch_stock_prefill(w));
        else if (key == u"edit"_s)
            app->open_edit_watchlist(w);
        else if (key == u"delete"_s)
            app->delete_watchlist(core::integer(w, core::keys::id, 0));
    });
}

void WatchlistTab::on_cap_action(int row, const QString& key) {
    if (row < 0 || row >= cap_model->rowCount() || key != u"delete"_s) return;
    // The id is taken out before the call, so the deletion needs nothing more from a model whose
    // rows may be replaced meanwhile.
    const qint64 id = core::integer(cap_model->record(row), core::keys::id, 0);
    run_reported(app, u"kasa hareketleri"_s, [&] { app->delete_capital_log(id); });
}

void WatchlistTab::_add_cap() {
    try {
        // The conversion stands inside the try, so an error it throws is reported like one from
        // sending.
        const qint64 c = merchant::to_coins(edt_cap_m->text(), u"M"_s);
        const qint64 max = merchant::whole_range(core::keys::capital_logs, u"amount_coins"_s).max;
        // An empty problem text means the amount is acceptable. Otherwise the user reads the
        // reason and the cursor returns to the field, with nothing sent.
        if (const QString problem = widgets::amount_problem(u"Tutar (M)"_s, edt_cap_m->text(), u"M"_s, max);
            !problem.isEmpty()) {
            uikit::warning(this, u"Geçersiz Tutar"_s, problem);
            edt_cap_m->setFocus();
            return;
        }
        // The direction travels in log_type, never as a sign, so a withdrawal is also entered as a
        // positive amount; 0 and below stop here.
        if (c <= 0) {
            uikit::warning(this, u"Eksik Tutar"_s, u"Geçerli bir M tutarı girin."_s);
            return;
        }
        const QVariantMap body{{u"log_type"_s, cmb_cap_type->currentData().toString()},
                               {u"amount_coins"_s, c},
                               {u"description"_s, core::strip(edt_cap_desc->text())}};
        const auto answer = app::send(*app, u"Hata"_s, u"POST"_s, u"/api/capital-logs"_s, body,
                                      u"Kasa hareketi kaydedildi."_s);
        if (!answer) return; // refused: what was typed stays
        edt_cap_m->clear();
        edt_cap_desc->clear();
    } catch (const std::exception& e) {
        app->report_error(u"kasa hareketi kaydetme"_s, QString::fromUtf8(e.what()));
    }
}

} // namespace pricelens
