#include "stallbook/sales_tab.h"

#include "core/rules.h"
#include "core/records.h"
#include "core/text.h"
#include "datadesk/datadesk.h"
#include "icons/icons.h"
#include "stallbook/rows.h"
#include "stallbook/ui_util.h"
#include "themes/themes.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace stallbook {

namespace {

// `qty` as stored: "1" where missing, "0" where it is not a number.
QString qty_text(const QVariantMap& sale) {
    if (core::is_missing(sale, u"qty"_s)) return u"1"_s;
    bool ok = false;
    core::to_int(sale.value(u"qty"_s), 0, &ok);
    return ok ? core::text(sale, u"qty"_s) : u"0"_s;
}

} // namespace

SalesTab::SalesTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* bar = new QHBoxLayout();
    edt_search = new QLineEdit();
    edt_search->setPlaceholderText(u"🔍 Satılan item, sunucu, çar veya not ara..."_s);
    cmb_src = new QComboBox();
    cmb_src->addItem(u"Tüm Kaynaklar"_s, u"ALL"_s);
    cmb_src->addItem(u"Al-Sat"_s, u"Al-Sat"_s);
    cmb_src->addItem(u"Upgrade Kârı"_s, u"Upgrade Kârı"_s);
    bar->addWidget(edt_search, 1);
    bar->addWidget(cmb_src);
    lay->addLayout(bar);

    table = new QTableWidget();
    widgets::setup_compact_table(table,
                                 {u"İTEM"_s, u"SUNUCU / ÇAR"_s, u"ADET"_s, u"BİRİM ALIŞ"_s, u"BİRİM SATIŞ"_s,
                                  u"VERGİ"_s, u"GELEN NAKİT"_s, u"NET KÂR"_s, u"TARİH"_s, u"İŞLEM"_s},
                                 {0}, 38);
    lay->addWidget(table, 1);

    lbl_summary = new QLabel(QString());
    lbl_summary->setProperty("role", u"muted"_s);
    lay->addWidget(lbl_summary);

    _search_timer = new QTimer(this);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(90);

    connect(_search_timer, &QTimer::timeout, this, &SalesTab::refresh);
    connect(edt_search, &QLineEdit::textChanged, this, [this](const QString&) { _search_timer->start(); });
    connect(cmb_src, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
}

void SalesTab::refresh() {
    try {
        const QVariantMap state = app->state; // a copy: the shell may replace its state meanwhile
        fill_table(state);
    } catch (const std::exception& e) {
        app->report_error(u"satışlar sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void SalesTab::fill_table(const QVariantMap& state) {
    const QVariantMap settings = core::map(state, u"settings"_s);
    const QString u = core::rules::display_unit(settings);
    const QString srv_f = app->get_server_filter();
    const themes::ThemePalette& t = themes::get_theme(app->current_theme);
    const QString c_sec = t[u"text_secondary"_s], c_gold = t[u"gold_bright"_s], c_tax = t[u"tax"_s],
                  c_cash = t[u"cash"_s], c_profit = t[u"profit"_s], c_loss = t[u"loss"_s],
                  c_muted = t[u"text_muted"_s];
    const QString q = search_key(edt_search->text());
    QString src_f = cmb_src->currentData().toString();
    if (src_f.isEmpty()) src_f = u"ALL"_s;

    const QList<QVariantMap> rows = select_sales(core::list(state, u"sales"_s), srv_f, src_f, q);

    qint64 tot_cash = 0, tot_tax = 0, tot_profit = 0;
    {
        const UpdatesOff no_paint(table);
        const bool sorting = table->isSortingEnabled();
        table->setSortingEnabled(false);
        widgets::clear_table_safely(table);
        table->setRowCount(static_cast<int>(rows.size()));

        for (int r = 0; r < rows.size(); ++r) {
            const QVariantMap& sale = rows.at(r);
            const QString nm = text_field(sale, u"item_name"_s);
            const QString upg = text_field(sale, u"upgrade_level"_s);
            const QString cat = text_field(sale, u"category"_s);
            const QString srv = text_field(sale, u"server_name"_s);
            const QString mc = text_field(sale, u"merchant_char"_s);
            const qint64 nc = int_field(sale, u"net_cash_coins"_s);
            const qint64 tx = int_field(sale, u"tax_coins"_s);
            const qint64 np = int_field(sale, u"net_profit_coins"_s);
            tot_cash = sat_add(tot_cash, nc);
            tot_tax = sat_add(tot_tax, tx);
            tot_profit = sat_add(tot_profit, np);

            QString title = core::strip(upg + u' ' + nm);
            const QString notes = text_field(sale, u"notes"_s);
            if (!notes.isEmpty()) title += u"  •  "_s + notes;
            QTableWidgetItem* it0 = widgets::make_text_item(title, std::nullopt, item_opts(QString(), true));
            it0->setIcon(icons::get_item_icon(nm, cat, upg, text_field(sale, u"custom_image"_s), 30));
            table->setItem(r, 0, it0);

            table->setItem(r, 1,
                           widgets::make_text_item(mc.isEmpty() ? srv : srv + u" • "_s + mc, std::nullopt,
                                                   item_opts(c_sec)));
            table->setItem(r, 2, widgets::make_text_item(qty_text(sale), CENTER, item_opts(QString(), true)));
            table->setItem(r, 3,
                           widgets::make_text_item(
                               datadesk::format_money(int_field(sale, u"buy_unit_coins"_s), u), RIGHT));
            table->setItem(
                r, 4,
                widgets::make_text_item(datadesk::format_money(int_field(sale, u"sell_unit_coins"_s), u),
                                        RIGHT, item_opts(c_gold)));
            table->setItem(
                r, 5,
                widgets::make_text_item(u"-"_s + datadesk::format_money(tx, u), RIGHT, item_opts(c_tax)));
            table->setItem(
                r, 6, widgets::make_text_item(datadesk::format_money(nc, u), RIGHT, item_opts(c_cash, true)));
            const QString pcol = np >= 0 ? c_profit : c_loss;
            table->setItem(
                r, 7,
                widgets::make_text_item(datadesk::format_money(np, u, true), RIGHT,
                                        item_opts(pcol, true, datadesk::format_tl(np, settings, srv, true))));
            table->setItem(r, 8,
                           widgets::make_text_item(date_head(text_field(sale, u"sold_at"_s)), CENTER,
                                                   item_opts(c_muted)));

            auto* act = new QWidget();
            // The layout is given to the cell once it holds its buttons: filled before, it posts no
            // layout request per button.
            auto* al = new QHBoxLayout();
            al->setContentsMargins(2, 2, 2, 2);
            al->setSpacing(3);
            QPushButton* b_hist =
                widgets::styled_btn(u"🕒"_s, btn_opts(QString(), u"xs"_s, u"İtem Fiyat Geçmişine Git"_s));
            connect(b_hist, &QPushButton::clicked, this,
                    [this, nm, upg](bool) { app->jump_to_price_history(nm, upg); });
            al->addWidget(b_hist);
            // Editing and deleting go by the sale's id; a record without one offers neither.
            if (const std::optional<qint64> id = record_id(sale)) {
                QPushButton* b_ed =
                    widgets::styled_btn(u"✏️"_s, btn_opts(QString(), u"xs"_s, u"Satışı Düzenle"_s));
                connect(b_ed, &QPushButton::clicked, this, [this, sale](bool) { app->open_edit_sale(sale); });
                al->addWidget(b_ed);
                QPushButton* b_dl =
                    widgets::styled_btn(u"🗑️"_s, btn_opts(u"danger"_s, u"xs"_s, u"Satışı Sil"_s));
                connect(b_dl, &QPushButton::clicked, this,
                        [this, del_id = *id](bool) { app->delete_sale(del_id); });
                al->addWidget(b_dl);
            }
            act->setLayout(al);
            table->setCellWidget(r, 9, act);
        }
        // Places the new cell widgets while painting is still off: moving thousands of shown
        // widgets later, with painting on, costs time in proportion to their number each.
        table->doItemsLayout();
        table->setSortingEnabled(sorting);
    }

    lbl_summary->setText(u"Toplam "_s + QString::number(rows.size()) + u" satış • Gelen Nakit: "_s +
                         datadesk::format_money(tot_cash, u) + u" • Vergi: -"_s +
                         datadesk::format_money(tot_tax, u) + u" • Satış Net Kârı: "_s +
                         datadesk::format_money(tot_profit, u, true));
}

} // namespace stallbook
