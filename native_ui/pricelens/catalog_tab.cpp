/*
 * Builds the catalog page and keeps its table in step with the application state. Typing starts a
 * short timer and a category change acts at once; both put the row limit back to one page before
 * asking for a refresh, while the more button just raises the limit. A refresh is a request to the
 * lazy refresher, whose callback runs the rebuild. The rebuild matches the merged catalog, hands
 * the rows within the limit to the table model, and a later click on a row button reads its item
 * back from that model by row number.
 */
#include "pricelens/catalog_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/text.h"
#include "icons/icons.h"
#include "merchant/dates.h"
#include "merchant/money.h"
#include "pricelens/logic.h"
#include "pricelens/rows_view.h"
#include "themes/themes.h"
#include "widgets/lazy_refresh.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

CatalogTab::CatalogTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* bar = new QHBoxLayout();
    edt_search = new QLineEdit();
    edt_search->setObjectName(u"edt_search"_s);
    edt_search->setPlaceholderText(
        u"🔍 1.015+ KO & PUS eşyası içinde ara (Shard, Raptor, Old Rol, Trina, Switch Premium...)"_s);
    bar->addWidget(edt_search, 1);
    cmb_cat = new QComboBox();
    cmb_cat->setObjectName(u"cmb_cat"_s);
    // The item data, not the Turkish label, is what rebuild() reads; "ALL" is the value
    // match_catalog() takes as no category filter.
    cmb_cat->addItem(u"Tüm Kategoriler"_s, u"ALL"_s);
    for (const QString& c : icons::CATEGORIES())
        cmb_cat->addItem(c, c);
    bar->addWidget(cmb_cat);
    QPushButton* btn_custom =
        widgets::styled_btn(u"✨ + Özel İtem / Resim Ekle"_s, btn_opts(u"gold"_s, u"sm"_s));
    connect(btn_custom, &QPushButton::clicked, this,
            [this](bool) { run_reported(app, u"katalog"_s, [this] { app->open_add_custom_item(); }); });
    bar->addWidget(btn_custom);
    lay->addLayout(bar);

    table = new widgets::RecordsView();
    table->setObjectName(u"table"_s);
    table_model = new uikit::CellsModel(
        {u"İTEM"_s, u"KATEGORİ"_s, u"ALT TÜR"_s, u"VARSAYILAN +"_s, u"PUS KC / TL"_s, u"İŞLEM"_s}, 5, table);
    m_actions = setup_table(table, table_model, {0, 2}, 36);
    connect(m_actions, &widgets::RowActions::triggered, this, &CatalogTab::on_row_action);
    // Custom rows, with their delete button, may all lie below the rows the column is fitted to.
    m_actions->set_widest_row({row_button(u"buy"_s, u"+ Alış"_s, u"gold"_s),
                               row_button(u"watch"_s, u"📓 Defter"_s),
                               row_button(u"delete"_s, u"🗑️"_s, u"danger"_s)});
    lay->addWidget(table, 1);

    auto* foot = new QHBoxLayout();
    lbl_info = new QLabel(QString());
    lbl_info->setObjectName(u"lbl_info"_s);
    lbl_info->setProperty("role", u"muted"_s);
    foot->addWidget(lbl_info, 1);
    btn_more = widgets::styled_btn(u"Daha Fazla Göster (+120)"_s, btn_opts(QString(), u"sm"_s));
    btn_more->setObjectName(u"btn_more"_s);
    connect(btn_more, &QPushButton::clicked, this, [this](bool) { _load_more(); });
    foot->addWidget(btn_more);
    lay->addLayout(foot);

    _search_timer = new QTimer(this);
    _search_timer->setObjectName(u"_search_timer"_s);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(120);
    connect(_search_timer, &QTimer::timeout, this, &CatalogTab::_reset_and_refresh);
    // start() on a running timer begins the pause again, so keys typed at 0, 50 and 100 ms give
    // one search at about 220 ms instead of three rebuilds.
    connect(edt_search, &QLineEdit::textChanged, this, [this](const QString&) { _search_timer->start(); });
    // Connected after the combo box is filled: the first addItem() moves the index from -1 to 0,
    // and a refresh at that moment would go through m_lazy while it is still null.
    connect(cmb_cat, &QComboBox::currentIndexChanged, this, [this](int) { _reset_and_refresh(); });
    m_lazy = new widgets::LazyRefresh(
        this,
        [this] {
            // An exception must not leave a callback that Qt's event loop may be running, so a
            // failed rebuild becomes an error report and the page stays in use.
            try {
                rebuild();
            } catch (const std::exception& e) {
                app->report_error(u"katalog sekmesi yenileme"_s, QString::fromUtf8(e.what()));
            }
        },
        widgets::LazyRefresh::Waits::WhileBehindInWindow);
}

void CatalogTab::_reset_and_refresh() {
    // Without this, a limit raised by earlier clicks on the more button would carry over to the
    // next search and fill the table with far more rows than one page.
    _limit = PAGE_SIZE;
    refresh();
}

void CatalogTab::_load_more() {
    // The limit may pass the number of matches; rebuild() cuts it down to what there is.
    _limit += PAGE_SIZE;
    refresh();
}

void CatalogTab::refresh() {
    m_lazy->request();
}

void CatalogTab::rebuild() {
    const QVariantMap state = app->state;
    const double kc3200 = kc3200_rate(core::map(state, core::keys::settings));
    const themes::ThemePalette& t = themes::get_theme(app->current_theme);
    // match_catalog() lower-cases the row's text but not the query, so the query has to arrive in
    // lower case. A search of blanks strips to an empty text, which filters nothing.
    const QString q = core::lower(core::strip(edt_search->text()));
    QString cat_f = cmb_cat->currentData().toString();
    // With no entry selected, currentData() is invalid and reads as an empty text, which would
    // otherwise be taken for a category name.
    if (cat_f.isEmpty()) cat_f = u"ALL"_s;

    const QVariantList all_items = icons::get_merged_items(core::list(state, core::keys::custom_items));
    // These are positions in all_items, not rows, so that list must stay as it is until the
    // visible rows are copied out below.
    const QList<qsizetype> matched = match_catalog(all_items, cat_f, q);
    // With 300 matches a limit of 120 shows 120 rows and a limit of 360 shows 300; a negative
    // limit counts as 0.
    const qsizetype shown = std::min<qsizetype>(std::max(0, _limit), matched.size());
    QVariantList visible;
    visible.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i)
        visible.append(QVariant(all_items.at(matched.at(i)).toMap()));

    const QString c_sec = t[u"text_secondary"_s], c_muted = t[u"text_muted"_s], c_gold = t[u"gold_bright"_s],
                  c_cash = t[u"cash"_s];
    // The rate and colours are captured by value, so the row builder depends on no local of this
    // method should the model call it after the rebuild has ended.
    table_model->reset_rows(visible, [kc3200, c_sec, c_muted, c_gold, c_cash](core::RecordRef row) {
        const QString nm = core::text(row, core::keys::name);
        const QString cat = core::text(row, core::keys::category);
        const QString upg = core::text(row, u"upg"_s);
        const qint64 kc = report_amount(row.value(u"kc"_s));
        uikit::Cell c0 = cell(nm, std::nullopt, QString(), true);
        c0.icon = icons::get_item_icon(nm, cat, upg, core::text(row, core::keys::custom_image), 30);
        // The TL figure uses the rate for 3200 KC: 1600 KC at a rate of 1280 comes to 640. An
        // amount of zero or less shows a dash.
        uikit::Cell c4 = kc > 0 ? cell(QString::number(kc) + u" KC (≈ "_s +
                                           merchant::fmt_num(kc_to_tl(kc, kc3200), 1) + u" ₺)"_s,
                                       RIGHT, c_cash, true)
                                : cell(u"—"_s, RIGHT, c_muted);
        uikit::CellRow out;
        out.cells = {c0, cell(cat, std::nullopt, c_sec),
                     cell(core::text(row, u"sub"_s), std::nullopt, c_muted),
                     cell(upg.isEmpty() ? u"—"_s : upg, CENTER, c_gold), c4};
        out.has_buttons = true;
        out.buttons = {row_button(u"buy"_s, u"+ Alış"_s, u"gold"_s), row_button(u"watch"_s, u"📓 Defter"_s)};
        // on_row_action() deletes by id and reads a missing id as 0, so a custom row without a
        // usable id gets no delete button.
        if (core::boolean(row, u"isCustom"_s) && core::integer(row, core::keys::id, 0) != 0)
            out.buttons.append(row_button(u"delete"_s, u"🗑️"_s, u"danger"_s));
        return out;
    });

    lbl_info->setText(u"Gösterilen: "_s + merchant::format_count(shown) + u" / "_s +
                      merchant::format_count(matched.size()) + u" item (Toplam Katalog: "_s +
                      merchant::format_count(all_items.size()) + u")"_s);
    btn_more->setVisible(shown < matched.size());
}

void CatalogTab::on_row_action(int row, const QString& key) {
    // The row number comes from a click and may no longer exist if the table has shrunk since.
    if (row < 0 || row >= table_model->rowCount()) return;
    // A copy: the shell's re-render replaces the model's rows while this runs.
    const QVariantMap item = table_model->record_map(row);
    run_reported(app, u"katalog"_s, [&] {
        if (key == u"buy"_s)
            app->open_add_inventory(catalog_stock_prefill(item));
        else if (key == u"watch"_s)
            app->open_add_watchlist(catalog_watch_prefill(item));
        else if (key == u"delete"_s)
            app->delete_custom_item(core::integer(item, core::keys::id, 0));
    });
}

} // namespace pricelens
