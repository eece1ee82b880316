#include "pricelens/watchlist_tab.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "datadesk/datadesk.h"
#include "icons/icons.h"
#include "pricelens/figures.h"
#include "pricelens/rows_view.h"
#include "themes/themes.h"
#include "widgets/messages.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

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

    tbl_watch = new QTableView();
    tbl_watch->setObjectName(u"tbl_watch"_s);
    watch_model = new RowsModel(
        {u"İTEM"_s, u"SUNUCU"_s, u"BUY PAZAR"_s, u"SELL PAZAR"_s, u"VERGİLİ NET KÂR"_s, u"NOT"_s, u"İŞLEM"_s},
        6, tbl_watch);
    m_watch_actions = setup_view(tbl_watch, watch_model, {0, 5}, 36);
    m_watch_actions->report_to(app, u"fiyat defteri"_s);
    lay->addWidget(tbl_watch, 3);

    auto* grp = new QGroupBox(u"🏦 Sermaye / Kasa Hareketleri (GB Giriş / Çekim)"_s);
    auto* gl = new QVBoxLayout(grp);
    auto* entry = new QHBoxLayout();
    cmb_cap_type = new QComboBox();
    cmb_cap_type->setObjectName(u"cmb_cap_type"_s);
    cmb_cap_type->addItem(u"➕ Sermaye Ekle (Giriş)"_s, u"giris"_s);
    cmb_cap_type->addItem(u"➖ GB Bozdur / Çekim (Çıkış)"_s, u"cikis"_s);
    entry->addWidget(cmb_cap_type);
    edt_cap_m = new QLineEdit();
    edt_cap_m->setObjectName(u"edt_cap_m"_s);
    edt_cap_m->setPlaceholderText(u"Tutar (M)"_s);
    edt_cap_m->setFixedWidth(100);
    entry->addWidget(edt_cap_m);
    edt_cap_desc = new QLineEdit();
    edt_cap_desc->setObjectName(u"edt_cap_desc"_s);
    edt_cap_desc->setPlaceholderText(u"Açıklama (örn: Siteye 5 GB satış, Başlangıç GB...)"_s);
    entry->addWidget(edt_cap_desc, 1);
    QPushButton* btn_save = widgets::styled_btn(u"Kaydet"_s, btn_opts(u"gold"_s, u"sm"_s));
    btn_save->setObjectName(u"btn_cap_save"_s);
    connect(btn_save, &QPushButton::clicked, this, [this](bool) { _add_cap(); });
    entry->addWidget(btn_save);
    gl->addLayout(entry);

    tbl_cap = new QTableView();
    tbl_cap->setObjectName(u"tbl_cap"_s);
    cap_model = new RowsModel({u"TÜR"_s, u"TUTAR"_s, u"AÇIKLAMA"_s, u"TARİH"_s, u"İŞLEM"_s}, 4, tbl_cap);
    m_cap_actions = setup_view(tbl_cap, cap_model, {2}, 32);
    m_cap_actions->report_to(app, u"kasa hareketleri"_s);
    tbl_cap->setMaximumHeight(165);
    gl->addWidget(tbl_cap);
    lay->addWidget(grp, 2);
}

void WatchlistTab::refresh() {
    if (m_offscreen.defer(this)) return;
    try {
        rebuild();
    } catch (const std::exception& e) {
        app->report_error(u"fiyat defteri sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void WatchlistTab::rebuild() {
    const QVariantMap state = app->state;
    const QString u = core::rules::display_unit(core::map(state, core::keys::settings));
    const QString srv_f = app->get_server_filter();
    const QString theme = app->current_theme;
    const themes::ThemePalette& t = themes::get_theme(theme);
    if (theme != m_theme_seen) {
        m_theme_seen = theme;
        m_watch_actions->invalidate();
        m_cap_actions->invalidate();
    }

    QList<QVariantMap> wl;
    for (const QVariant& v : core::list(state, core::keys::watchlist)) {
        if (v.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap w = v.toMap();
        if (srv_f == u"ALL"_s || (!core::is_missing(w, core::keys::server_name) &&
                                  core::text(w, core::keys::server_name) == srv_f))
            wl.append(w);
    }

    const QString c_sec = t[u"text_secondary"_s], c_gold = t[u"gold_bright"_s], c_profit = t[u"profit"_s],
                  c_loss = t[u"loss"_s], c_muted = t[u"text_muted"_s];
    app::App* shell = app;
    watch_model->reset(
        static_cast<int>(wl.size()),
        [wl, u, c_sec, c_gold, c_profit, c_loss](int r) {
            const QVariantMap& w = wl.at(r);
            const QString nm = core::text(w, core::keys::item_name);
            const QString upg = core::text(w, core::keys::upgrade_level);
            const QString cat = core::text(w, core::keys::category);
            const qint64 np = watch_net_profit(w);
            Cell c0 = cell(core::strip(upg + u' ' + nm), std::nullopt, QString(), true);
            c0.icon = icons::get_item_icon(nm, cat, upg, core::text(w, core::keys::custom_image), 30);
            return QList<Cell>{
                c0,
                cell(core::text(w, core::keys::server_name), CENTER, c_sec),
                cell(datadesk::format_money(report_amount(w.value(u"ref_buy_coins"_s)), u), RIGHT),
                cell(datadesk::format_money(report_amount(w.value(u"ref_sell_coins"_s)), u), RIGHT, c_gold),
                cell(datadesk::format_money(np, u, true), RIGHT, np >= 0 ? c_profit : c_loss, true),
                cell(core::text(w, core::keys::notes), std::nullopt, c_sec),
            };
        },
        [wl, shell](int r) {
            const QVariantMap w = wl.at(r);
            const qint64 id = core::integer(w, core::keys::id, 0);
            return QList<RowAction>{
                {u"+ Alış"_s, u"gold"_s, QString(),
                 [shell, w] { shell->open_add_inventory(watch_stock_prefill(w)); }},
                {u"✏️"_s, QString(), QString(), [shell, w] { shell->open_edit_watchlist(w); }},
                {u"🗑️"_s, u"danger"_s, QString(), [shell, id] { shell->delete_watchlist(id); }},
            };
        });

    QVariantList caps;
    for (const QVariant& v : core::list(state, core::keys::capital_logs))
        if (v.typeId() == QMetaType::QVariantMap) caps.append(v);
    cap_model->reset(
        static_cast<int>(caps.size()),
        [caps, u, c_profit, c_loss, c_muted](int r) {
            const QVariantMap c = caps.at(r).toMap();
            const bool is_in = core::text(c, u"log_type"_s) == u"giris"_s;
            return QList<Cell>{
                cell(is_in ? u"➕ Giriş"_s : u"➖ Çıkış"_s, CENTER, is_in ? c_profit : c_loss, true),
                cell(datadesk::format_money(core::integer(c, u"amount_coins"_s, 0), u), RIGHT, QString(),
                     true),
                cell(core::text(c, u"description"_s)),
                cell(head(core::text(c, u"created_at"_s), 16), CENTER, c_muted),
            };
        },
        [caps, shell](int r) {
            const qint64 id = core::integer(caps.at(r).toMap(), core::keys::id, 0);
            return QList<RowAction>{
                {u"🗑️"_s, u"danger"_s, QString(), [shell, id] { shell->delete_capital_log(id); }}};
        });
}

void WatchlistTab::_add_cap() {
    try {
        const qint64 c = datadesk::to_coins(edt_cap_m->text(), u"M"_s);
        if (c <= 0) {
            widgets::warning(this, u"Eksik Tutar"_s, u"Geçerli bir M tutarı girin."_s);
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

void WatchlistTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_offscreen.stale()) refresh();
}

} // namespace pricelens
