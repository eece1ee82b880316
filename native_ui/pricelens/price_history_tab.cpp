#include "pricelens/price_history_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "icons/icons.h"
#include "merchant/money.h"
#include "pricelens/rows_view.h"
#include "themes/themes.h"
#include "widgets/lazy_refresh.h"
#include "widgets/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

namespace {

const QString EMPTY_TEXT =
    u"Henüz kayıtlı fiyat geçmişi yok. Satış yaptıkça otomatik arşivlenir veya üstten eski ayları ekleyebilirsin."_s;

// A group row whose icon is painted only when the list first shows it.
class GroupItem : public QListWidgetItem {
public:
    GroupItem(const QString& text, const QString& key, const QString& category) : QListWidgetItem(text) {
        setData(Qt::UserRole, key);
        const auto parts = split_key(key);
        m_name = parts.first;
        m_level = parts.second;
        m_category = category;
    }
    QVariant data(int role) const override {
        if (role != Qt::DecorationRole) return QListWidgetItem::data(role);
        if (!m_icon_made) {
            m_icon = icons::get_item_icon(m_name, m_category, m_level, QString(), 26);
            m_icon_made = true;
        }
        return m_icon;
    }

private:
    QString m_name, m_level, m_category;
    mutable QIcon m_icon;
    mutable bool m_icon_made = false;
};

QString unit_of(const QVariantMap& state) {
    return core::rules::display_unit(core::map(state, core::keys::settings));
}

} // namespace

PriceHistoryTab::PriceHistoryTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* bar = new QHBoxLayout();
    edt_search = new QLineEdit();
    edt_search->setObjectName(u"edt_search"_s);
    edt_search->setPlaceholderText(u"🔍 Fiyat arşivinde item ara..."_s);
    bar->addWidget(edt_search, 1);
    QPushButton* btn_add =
        widgets::styled_btn(u"+ Eski Aylardan Fiyat Hatırası Ekle"_s, btn_opts(u"gold"_s, u"sm"_s));
    connect(btn_add, &QPushButton::clicked, this, [this](bool) {
        run_reported(app, u"fiyat arşivi"_s, [this] { app->open_add_price_history(); });
    });
    bar->addWidget(btn_add);
    lay->addLayout(bar);

    auto* split = new QSplitter(Qt::Horizontal);
    lst_items = new QListWidget();
    lst_items->setObjectName(u"lst_items"_s);
    lst_items->setIconSize(QSize(26, 26));
    lst_items->setMinimumWidth(230);
    lst_items->setUniformItemSizes(true);
    connect(lst_items, &QListWidget::currentItemChanged, this, &PriceHistoryTab::_on_select_item);
    split->addWidget(lst_items);

    auto* right = new QWidget();
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(4, 0, 0, 0);
    rl->setSpacing(6);
    lbl_detail = new QLabel(u"Soldan bir item seçerek aydan aya alış/satış değişimini inceleyin."_s);
    lbl_detail->setObjectName(u"lbl_detail"_s);
    // Names and levels come from the records: never read as markup.
    lbl_detail->setTextFormat(Qt::PlainText);
    lbl_detail->setProperty("role", u"gold"_s);
    rl->addWidget(lbl_detail);
    chart = new widgets::PriceHistoryChartWidget();
    chart->setObjectName(u"chart"_s);
    rl->addWidget(chart);
    table = new widgets::RecordsView();
    table->setObjectName(u"table"_s);
    table_model = new uikit::CellsModel({u"TARİH / DÖNEM"_s, u"SUNUCU"_s, u"ADET"_s, u"BİRİM ALIŞ"_s,
                                         u"BİRİM SATIŞ"_s, u"BİRİM NET KÂR"_s, u"NOT"_s, u"İŞLEM"_s},
                                        7, table);
    connect(setup_table(table, table_model, {6}, 34), &widgets::RowActions::triggered, this,
            &PriceHistoryTab::on_row_action);
    rl->addWidget(table, 1);
    split->addWidget(right);
    split->setSizes({250, 820});
    lay->addWidget(split, 1);

    _search_timer = new QTimer(this);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(90);
    connect(_search_timer, &QTimer::timeout, this, &PriceHistoryTab::refresh);
    connect(edt_search, &QLineEdit::textChanged, this, [this](const QString&) { _search_timer->start(); });
    m_lazy = new widgets::LazyRefresh(
        this,
        [this] {
            try {
                rebuild();
            } catch (const std::exception& e) {
                app->report_error(u"fiyat arşivi sekmesi yenileme"_s, QString::fromUtf8(e.what()));
            }
        },
        widgets::LazyRefresh::Waits::WhileBehindInWindow);
}

void PriceHistoryTab::refresh() {
    m_lazy->request();
}

void PriceHistoryTab::select_item_key(const QString& item_name, const QString& upgrade_level) {
    selected_key = group_key(item_name, upgrade_level);
    if (!edt_search->text().isEmpty()) {
        const QSignalBlocker block(edt_search);
        edt_search->clear();
    }
    _search_timer->stop();
    refresh();
}

void PriceHistoryTab::_on_select_item(QListWidgetItem* cur, QListWidgetItem* prev) {
    Q_UNUSED(prev);
    if (!cur) return;
    selected_key = cur->data(Qt::UserRole).toString();
    _render_selected();
}

void PriceHistoryTab::_render_selected() {
    try {
        render();
    } catch (const std::exception& e) {
        app->report_error(u"fiyat arşivi sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void PriceHistoryTab::rebuild() {
    const QVariantMap state = app->state; // a copy: a row's action may replace the shell's state
    const QString unit = unit_of(state);
    const QString srv_f = app->get_server_filter();
    const QString q = core::lower(core::strip(edt_search->text()));

    _groups = group_archive(core::list(state, core::keys::price_history), srv_f, q);
    const QStringList keys = ordered_keys(_groups);

    int remembered = 0;
    {
        const QSignalBlocker block(lst_items);
        lst_items->setUpdatesEnabled(false);
        lst_items->clear();
        for (int i = 0; i < keys.size(); ++i) {
            const QString& key = keys.at(i);
            const QList<QVariantMap>& recs = _groups.by_key[key];
            const QString cat = core::text(recs.constFirst(), core::keys::category);
            lst_items->addItem(new GroupItem(group_row_text(key, recs.size()), key, cat));
            if (key == selected_key) remembered = i;
        }
        lst_items->setUpdatesEnabled(true);
    }

    if (!keys.isEmpty()) {
        selected_key = keys.at(remembered);
        m_rendered = false;
        lst_items->setCurrentRow(remembered); // runs _on_select_item, which renders the group
        if (!m_rendered) _render_selected();
        return;
    }
    selected_key.clear();
    lbl_detail->setText(EMPTY_TEXT);
    chart->set_data({}, app->current_theme, unit);
    table_model->clear();
}

void PriceHistoryTab::render() {
    const QList<QVariantMap> recs = _groups.by_key.value(selected_key);
    const QVariantMap state = app->state;
    const QString unit = unit_of(state);
    const QString theme = app->current_theme;
    const themes::ThemePalette& t = themes::get_theme(theme);

    if (recs.isEmpty()) {
        chart->set_data({}, theme, unit);
        table_model->clear();
        m_rendered = true;
        return;
    }

    const auto [name, level] = split_key(selected_key);
    const GroupFigures fig = group_figures(recs);
    const ArchiveStats& st = fig.stats;
    lbl_detail->setText(level + u' ' + name + u" ("_s + QString::number(st.n) + u" Kayıt) — Ort. Alış: "_s +
                        merchant::format_money(st.avg_buy, unit) + u" | Ort. Satış: "_s +
                        merchant::format_money(st.avg_sell, unit) + u" | En Düşük Alış: "_s +
                        merchant::format_money(st.min_buy, unit) + u" | En Yüksek Satış: "_s +
                        merchant::format_money(st.max_sell, unit));

    QList<widgets::PricePoint> points;
    points.reserve(recs.size());
    for (const qsizetype i : fig.order.oldest_first)
        points.append({head(fig.dates.at(i), 10), fig.buys.at(i), fig.sells.at(i)});
    chart->set_data(points, theme, unit);

    QList<QVariantMap> rows;
    rows.reserve(recs.size());
    for (const qsizetype i : fig.order.newest_first)
        rows.append(recs.at(i));
    const QString c_sec = t[u"text_secondary"_s], c_gold = t[u"gold_bright"_s], c_profit = t[u"profit"_s],
                  c_loss = t[u"loss"_s];
    table_model->reset_rows(rows, [unit, c_sec, c_gold, c_profit, c_loss](const QVariantMap& rec) {
        const qint64 np = core::integer(rec, u"net_profit_unit_coins"_s, 0);
        uikit::CellRow row;
        row.cells = {
            cell(head(core::text(rec, core::keys::sold_at), 16), CENTER),
            cell(core::text(rec, core::keys::server_name), CENTER, c_sec),
            cell(merchant::format_count(core::integer(rec, core::keys::qty, 1)), CENTER),
            cell(merchant::format_money(core::integer(rec, core::keys::buy_unit_coins, 0), unit), RIGHT),
            cell(merchant::format_money(core::integer(rec, core::keys::sell_unit_coins, 0), unit), RIGHT,
                 c_gold),
            cell(merchant::format_money(np, unit, true), RIGHT, np >= 0 ? c_profit : c_loss, true),
            cell(core::text(rec, core::keys::notes), std::nullopt, c_sec),
        };
        row.has_buttons = true;
        row.buttons = {row_button(u"edit"_s, u"✏️"_s), row_button(u"delete"_s, u"🗑️"_s, u"danger"_s)};
        return row;
    });
    m_rendered = true;
}

void PriceHistoryTab::on_row_action(int row, const QString& key) {
    if (row < 0 || row >= table_model->rowCount()) return;
    // A copy: the shell's re-render replaces the model's rows while this runs.
    const QVariantMap rec = table_model->record(row);
    run_reported(app, u"fiyat arşivi"_s, [&] {
        if (key == u"edit"_s)
            app->open_edit_price_history(rec);
        else if (key == u"delete"_s)
            app->delete_price_history(core::integer(rec, core::keys::id, 0));
    });
}

} // namespace pricelens
