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

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace pricelens {

namespace {

const QString EMPTY_TEXT =
    u"Henüz kayıtlı fiyat geçmişi yok. Satış yaptıkça otomatik arşivlenir veya üstten eski ayları ekleyebilirsin."_s;

constexpr int ACTION_COLUMN = 7;
constexpr int MAX_PATCHED = 1024; // rows changed, added or taken out that a refresh patches in place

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
    const QString& category() const { return m_category; }
    void set_category(const QString& category) {
        m_category = category;
        m_icon_made = false;
        // Any stored change tells the list to ask for the icon again.
        setData(Qt::UserRole + 1, ++m_changes);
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
    int m_changes = 0;
};

QString unit_of(const QVariantMap& state) {
    return core::rules::display_unit(core::map(state, core::keys::settings));
}

} // namespace

// The selected group's records, newest first, as slots of the tab's archive index; a row's cells
// are made the first time a view asks for them, so a refresh costs the rows on screen.
class ArchiveRowsModel : public QAbstractTableModel {
public:
    struct Look {
        QString unit, secondary, gold, profit, loss;
        bool operator==(const Look&) const = default;
    };

    ArchiveRowsModel(const ArchiveIndex* archive, QStringList headers, QObject* parent)
        : QAbstractTableModel(parent), m_index(archive), m_headers(std::move(headers)),
          m_buttons(uikit::row_buttons_value(
              {row_button(u"edit"_s, u"✏️"_s), row_button(u"delete"_s, u"🗑️"_s, u"danger"_s)})) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(m_headers.size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // The tool tip names a header that a narrow column shows cut short.
        if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) &&
            section >= 0 && section < m_headers.size())
            return m_headers.at(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_headers.size() ||
            !current())
            return {};
        if (index.column() == ACTION_COLUMN) return role == uikit::ROW_BUTTONS_ROLE ? m_buttons : QVariant();
        const QList<uikit::Cell>& cells = made(index.row());
        return index.column() < cells.size() ? cells.at(index.column()).value(role) : QVariant();
    }

    // Whether the rows still name the index's records (they do but between a refresh's reading
    // of the archive and its showing of the group).
    bool current() const { return m_gen == m_index->generation(); }
    // A copy of the row's record.
    QVariantMap record(int row) const { return m_index->record(m_rows.at(row)); }

    // Shows the records at `rows`. The very records in the same order keep their rows (a new look
    // makes their cells again, a few changed records theirs); a run of records added or taken out
    // (a sale archived, a record deleted) is inserted or removed alone, so the view keeps its
    // place; anything else starts the table over. True when rows were added, taken out or made
    // anew.
    bool show(const QList<qsizetype>& rows, const Look& look) {
        const std::optional<QList<qsizetype>> before = m_index->carry(m_rows, m_gen);
        m_gen = m_index->generation();
        if (!before) return reset(rows, look);
        const QList<qsizetype>& old = *before;
        const qsizetype n = old.size(), m = rows.size();
        if (n == m) {
            QList<int> changed;
            for (qsizetype i = 0; i < n && changed.size() <= MAX_PATCHED; ++i)
                if (old.at(i) != rows.at(i)) changed.append(int(i));
            if (changed.size() <= MAX_PATCHED) {
                m_rows = rows;
                if (!(look == m_look)) {
                    m_look = look;
                    m_made.clear();
                    if (n > 0) Q_EMIT dataChanged(index(0, 0), index(int(n) - 1, columnCount() - 1));
                    return false;
                }
                for (const int r : std::as_const(changed)) {
                    m_made.remove(r);
                    Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
                }
                return false;
            }
        }
        const auto [p, e] = changed_run(old, rows);
        const qsizetype removed = n - p - e, inserted = m - p - e;
        if (!(look == m_look) || p + e == 0 || removed + inserted > MAX_PATCHED) return reset(rows, look);
        if (removed > 0) {
            beginRemoveRows(QModelIndex(), int(p), int(p + removed - 1));
            m_rows = old;
            m_rows.remove(p, removed);
            m_made.clear();
            endRemoveRows();
        }
        if (inserted > 0) beginInsertRows(QModelIndex(), int(p), int(p + inserted - 1));
        m_rows = rows;
        m_made.clear();
        if (inserted > 0) endInsertRows();
        return true;
    }
    void clear() { show({}, m_look); }

private:
    bool reset(const QList<qsizetype>& rows, const Look& look) {
        beginResetModel();
        m_rows = rows;
        m_look = look;
        m_made.clear();
        endResetModel();
        return true;
    }
    const QList<uikit::Cell>& made(int row) const {
        auto it = m_made.find(row);
        if (it == m_made.end()) it = m_made.insert(row, make(m_index->record(m_rows.at(row))));
        return *it;
    }
    QList<uikit::Cell> make(const QVariantMap& rec) const {
        const QString& unit = m_look.unit;
        const qint64 np = core::integer(rec, u"net_profit_unit_coins"_s, 0);
        return {
            cell(head(core::text(rec, core::keys::sold_at), 16), CENTER),
            cell(core::text(rec, core::keys::server_name), CENTER, m_look.secondary),
            cell(merchant::format_count(core::integer(rec, core::keys::qty, 1)), CENTER),
            cell(merchant::format_money(core::integer(rec, core::keys::buy_unit_coins, 0), unit), RIGHT),
            cell(merchant::format_money(core::integer(rec, core::keys::sell_unit_coins, 0), unit), RIGHT,
                 m_look.gold),
            cell(merchant::format_money(np, unit, true), RIGHT, np >= 0 ? m_look.profit : m_look.loss, true),
            cell(core::text(rec, core::keys::notes), std::nullopt, m_look.secondary),
        };
    }

    const ArchiveIndex* m_index;
    quint64 m_gen = 0;
    QStringList m_headers;
    QVariant m_buttons;
    QList<qsizetype> m_rows;
    Look m_look;
    mutable QHash<int, QList<uikit::Cell>> m_made;
};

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
    m_model = new ArchiveRowsModel(&m_index,
                                   {u"TARİH / DÖNEM"_s, u"SUNUCU"_s, u"ADET"_s, u"BİRİM ALIŞ"_s,
                                    u"BİRİM SATIŞ"_s, u"BİRİM NET KÂR"_s, u"NOT"_s, u"İŞLEM"_s},
                                   table);
    connect(setup_table(table, m_model, ACTION_COLUMN, {6}, 34), &widgets::RowActions::triggered, this,
            &PriceHistoryTab::on_row_action);
    rl->addWidget(table, 1);
    split->addWidget(right);
    split->setSizes({250, 820});
    lay->addWidget(split, 1);

    _search_timer = new QTimer(this);
    _search_timer->setObjectName(u"_search_timer"_s);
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

// The table's model reads the index: it goes first.
PriceHistoryTab::~PriceHistoryTab() {
    delete table;
}

void PriceHistoryTab::refresh() {
    m_lazy->request();
}

void PriceHistoryTab::select_item_key(const QString& item_name, const QString& upgrade_level) {
    m_selected_key = group_key(item_name, upgrade_level);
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
    m_selected_key = cur->data(Qt::UserRole).toString();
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
    const QString srv_f = app->get_server_filter();
    const QString q = core::lower(core::strip(edt_search->text()));

    m_index.update(core::list(state, core::keys::price_history));
    _groups = m_index.groups(srv_f, q);
    const QStringList keys = ordered_keys(_groups);
    fill_list(keys);

    int remembered = 0;
    for (int i = 0; i < keys.size(); ++i)
        if (keys.at(i) == m_selected_key) remembered = i;

    if (!keys.isEmpty()) {
        m_selected_key = keys.at(remembered);
        m_rendered = false;
        lst_items->setCurrentRow(remembered); // runs _on_select_item, which renders the group
        if (!m_rendered) _render_selected();
        return;
    }
    m_selected_key.clear();
    lbl_detail->setText(EMPTY_TEXT);
    m_points_current = false;
    m_rows_current = false;
    m_chart_current = false;
    chart->set_data({}, app->current_theme, unit_of(state));
    m_model->clear();
}

void PriceHistoryTab::fill_list(const QStringList& keys) {
    const QSignalBlocker block(lst_items);
    // Read without detaching the grouping from the one the index keeps.
    const auto members_of = [this](const QString& key) -> const QList<qsizetype>& {
        return *_groups.by_key.constFind(key);
    };
    const auto category_of = [&](const QString& key) -> const QString& {
        // The group's first record in the archive is its newest, the last slot.
        return m_index.category_text(m_index.fact(members_of(key).constLast()).category);
    };
    if (keys == m_list_keys) {
        // The same groups in the same order: only counts and first records may have changed.
        bool changed = false;
        for (int i = 0; i < keys.size(); ++i) {
            auto* item = static_cast<GroupItem*>(lst_items->item(i));
            const QString text = group_row_text(keys.at(i), members_of(keys.at(i)).size());
            if (item->text() != text) {
                item->setText(text);
                changed = true;
            }
            const QString& cat = category_of(keys.at(i));
            if (item->category() != cat) {
                item->set_category(cat);
                changed = true;
            }
        }
        // Laid out now, not in a pass of its own: the list paints with the rest of the tab.
        if (changed) lst_items->doItemsLayout();
        return;
    }
    lst_items->setUpdatesEnabled(false);
    lst_items->clear();
    for (const QString& key : keys)
        lst_items->addItem(new GroupItem(group_row_text(key, members_of(key).size()), key, category_of(key)));
    lst_items->setUpdatesEnabled(true);
    m_list_keys = keys;
}

void PriceHistoryTab::render() {
    const QList<qsizetype> members = _groups.by_key.value(m_selected_key);
    const QVariantMap state = app->state;
    const QString unit = unit_of(state);
    const QString theme = app->current_theme;
    const themes::ThemePalette& t = themes::get_theme(theme);
    m_rendered = true;

    if (members.isEmpty()) {
        m_points_current = false;
        m_rows_current = false;
        m_chart_current = false;
        chart->set_data({}, theme, unit);
        m_model->clear();
        return;
    }

    // The figures, orders, points and rows stand while the group holds the very same records; a
    // few records added or taken out find their places in them.
    const bool slots_stay = m_index.slots_stay(m_fig_gen);
    const std::optional<QList<qsizetype>> before = m_index.carry(m_fig_members, m_fig_gen);
    const bool changed = !before || *before != members;
    std::vector<ArchiveIndex::OrderEdit> edits;
    const bool patched = changed && before && m_index.patch_figures(*before, members, m_fig, &edits);
    if (changed && !patched) m_fig = m_index.figures(members);
    if (changed) {
        const auto point_of = [&](qsizetype i) -> widgets::PricePoint {
            return {head(m_index.date_text(members.at(i)), 10), m_fig.buys.at(i), m_fig.sells.at(i)};
        };
        if (patched && m_points_current) {
            // The chart lets go of its copy first, so that the points change in place.
            chart->set_data({}, theme, unit);
            for (const ArchiveIndex::OrderEdit& e : edits) {
                if (e.newest) continue;
                if (e.insert)
                    m_points.insert(e.at, point_of(e.index));
                else
                    m_points.remove(e.at);
            }
        } else {
            m_points.clear();
            m_points.reserve(members.size());
            // Points of one day share one label text.
            quint64 day = 0;
            QString label;
            for (const qsizetype i : std::as_const(m_fig.order.oldest_first)) {
                const quint64 rank = m_fig.ranks.at(i);
                const quint64 d = rank != 0 ? (rank - 1) / (101 * 101 * 101) + 1 : 0;
                if (d == 0 || d != day) label = head(m_index.date_text(members.at(i)), 10);
                day = d;
                m_points.append({label, m_fig.buys.at(i), m_fig.sells.at(i)});
            }
            m_points_current = true;
        }
        m_chart_current = false;
    }
    // The table's rows, newest first, as slots: edited alike while the slots stand.
    if (patched && slots_stay && m_rows_current) {
        for (const ArchiveIndex::OrderEdit& e : edits) {
            if (!e.newest) continue;
            if (e.insert)
                m_newest_rows.insert(e.at, members.at(e.index));
            else
                m_newest_rows.remove(e.at);
        }
    } else if (changed || !slots_stay || !m_rows_current) {
        m_newest_rows.clear();
        m_newest_rows.reserve(members.size());
        for (const qsizetype i : std::as_const(m_fig.order.newest_first))
            m_newest_rows.append(members.at(i));
        m_rows_current = true;
    }
    m_fig_members = members;
    m_fig_gen = m_index.generation();

    const auto [name, level] = split_key(m_selected_key);
    const ArchiveStats& st = m_fig.stats;
    lbl_detail->setText(level + u' ' + name + u" ("_s + QString::number(st.n) + u" Kayıt) — Ort. Alış: "_s +
                        merchant::format_money(st.avg_buy, unit) + u" | Ort. Satış: "_s +
                        merchant::format_money(st.avg_sell, unit) + u" | En Düşük Alış: "_s +
                        merchant::format_money(st.min_buy, unit) + u" | En Yüksek Satış: "_s +
                        merchant::format_money(st.max_sell, unit));

    if (!m_chart_current || theme != m_chart_theme || unit != m_chart_unit) {
        chart->set_data(m_points, theme, unit);
        m_chart_theme = theme;
        m_chart_unit = unit;
        m_chart_current = true;
    }

    // New rows laid out now, not in a pass of their own: the table paints with the chart.
    if (m_model->show(m_newest_rows,
                      {unit, t[u"text_secondary"_s], t[u"gold_bright"_s], t[u"profit"_s], t[u"loss"_s]}))
        table->doItemsLayout();
}

void PriceHistoryTab::on_row_action(int row, const QString& key) {
    if (row < 0 || row >= m_model->rowCount() || !m_model->current()) return;
    // A copy: the shell's re-render replaces the model's rows while this runs.
    const QVariantMap rec = m_model->record(row);
    run_reported(app, u"fiyat arşivi"_s, [&] {
        if (key == u"edit"_s)
            app->open_edit_price_history(rec);
        else if (key == u"delete"_s)
            app->delete_price_history(core::integer(rec, core::keys::id, 0));
    });
}

} // namespace pricelens
