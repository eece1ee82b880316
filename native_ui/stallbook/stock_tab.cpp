#include "stallbook/stock_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "dealforms/char_dialogs.h"
#include "icons/icons.h"
#include "merchant/money.h"
#include "stallbook/lists.h"
#include "stallbook/logic.h"
#include "stallbook/ui_util.h"
#include "uikit/messages.h"
#include "widgets/lazy_refresh.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/row_widgets.h"
#include "widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace stallbook {

namespace keys = core::keys;

namespace {

const QString KIND_SENTINEL = u"sentinel"_s;
const QString KIND_CHAR = u"char"_s;

QString data_or(const QVariant& v, const QString& def) {
    const QString s = v.isValid() && !v.isNull() ? v.toString() : QString();
    return s.isEmpty() ? def : s;
}

CharFilter read_char_filter(const QComboBox* cmb) {
    CharFilter f;
    const QString data = cmb->currentData().toString();
    if (data.isEmpty()) return f;
    const QString kind = cmb->currentData(StockTab::CHAR_KIND_ROLE).toString();
    if (kind != KIND_CHAR && data == u"ALL"_s) return f;
    if (kind != KIND_CHAR && data == u"__NONE__"_s) {
        f.kind = CharFilter::General;
        return f;
    }
    f.kind = CharFilter::Named;
    f.name = data;
    return f;
}

} // namespace

// Widths of the selector entries' texts, measured once and shared by every row's selector:
// measuring a text with an emoji is slow with colour emoji fonts (the glyph's bitmap is decoded
// on every measurement), and each selector would otherwise measure all its entries, twice.
class EntryWidths {
public:
    // The width a combo box measures an entry with.
    int width(const QFont& font, const QString& text) {
        return measure(m_widths, font, text, [&] { return QFontMetrics(font).boundingRect(text).width(); });
    }
    // The advance of the text, as the character column is sized from.
    int advance(const QFont& font, const QString& text) {
        return measure(m_advances, font, text, [&] { return QFontMetrics(font).horizontalAdvance(text); });
    }

private:
    using Cache = QHash<QString, QHash<QString, int>>;
    template <typename Fn> static int measure(Cache& cache, const QFont& font, const QString& text, Fn&& fn) {
        QHash<QString, int>& of_font = cache[font.key()];
        auto it = of_font.constFind(text);
        if (it != of_font.constEnd()) return *it;
        if (of_font.size() >= 4096) of_font.clear();
        const int w = fn();
        of_font.insert(text, w);
        return w;
    }
    Cache m_widths;
    Cache m_advances;
};

namespace {

// A combo box sized to its contents as QComboBox's AdjustToContents sizes it, from the shared
// widths.
class CharSelector : public QComboBox {
public:
    explicit CharSelector(std::shared_ptr<EntryWidths> widths) : m_widths(std::move(widths)) {}

    QSize sizeHint() const override { return contents_hint(); }
    QSize minimumSizeHint() const override { return contents_hint(); }

    // The entries it holds, so that binding the same list again adds none.
    const QString& entries_key() const { return m_entries_key; }
    void set_entries_key(const QString& key) { m_entries_key = key; }

private:
    QSize contents_hint() const {
        const QFontMetrics fm = fontMetrics();
        const QFont f = font();
        QSize sh(0, 0);
        bool has_icon = false;
        const int n = count();
        if (n == 0) sh.setWidth(7 * fm.horizontalAdvance(u'x'));
        for (int i = 0; i < n; ++i) {
            int w = m_widths->width(f, itemText(i));
            if (!itemIcon(i).isNull()) {
                has_icon = true;
                w += iconSize().width() + 4;
            }
            sh.setWidth(std::max(sh.width(), w));
        }
        sh.setHeight(std::max(qCeil(QFontMetricsF(fm).height()), 14) + 2);
        if (has_icon) sh.setHeight(std::max(sh.height(), iconSize().height() + 2));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, sh, this);
    }

    std::shared_ptr<EntryWidths> m_widths;
    QString m_entries_key;
};

} // namespace

StockTab::StockTab(app::App* app_, QWidget* parent) : QWidget(parent), m_app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(6);

    edt_search = new QLineEdit();
    Q_SET_OBJECT_NAME(edt_search);
    edt_search->setPlaceholderText(u"🔍 İtem adı, +, sunucu, pazar çarı veya not ara..."_s);

    cmb_char = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_char);
    cmb_char->setMinimumWidth(185);
    cmb_char->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cmb_char->setMaximumWidth(320); // a very long name is cut here, not taken from the search field

    cmb_cat = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_cat->addItem(u"Tüm Kategoriler"_s, u"ALL"_s);
    for (const QString& c : icons::CATEGORIES())
        cmb_cat->addItem(c, c);

    cmb_sort = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_sort);
    cmb_sort->addItem(u"En Yeni Alış"_s, u"newest"_s);
    cmb_sort->addItem(u"Maliyet (Yüksek→Düşük)"_s, u"cost_desc"_s);
    cmb_sort->addItem(u"Hedef Kâr (Yüksek→Düşük)"_s, u"profit_desc"_s);
    cmb_sort->addItem(u"İtem Adı (A→Z)"_s, u"name_asc"_s);

    chk_depleted = new QCheckBox(u"Tükenenleri göster"_s);
    Q_SET_OBJECT_NAME(chk_depleted);
    chk_depleted->setChecked(false);

    QPushButton* btn_new_char = widgets::styled_btn(u"👤 + Çar"_s, btn_opts(QString(), u"sm"_s));
    btn_new_char->setObjectName(u"btn_new_char"_s);
    connect(btn_new_char, &QPushButton::clicked, this, [this] { m_app->open_add_merchant_char(); });

    QPushButton* btn_add = widgets::styled_btn(u"+ Yeni Stok Alışı"_s, btn_opts(u"gold"_s, u"sm"_s));
    btn_add->setObjectName(u"btn_add"_s);
    connect(btn_add, &QPushButton::clicked, this, [this] { m_app->open_add_inventory(); });

    bar->addWidget(edt_search, 2);
    bar->addWidget(cmb_char);
    bar->addWidget(cmb_cat);
    bar->addWidget(cmb_sort);
    bar->addWidget(chk_depleted);
    bar->addWidget(btn_new_char);
    bar->addWidget(btn_add);
    lay->addLayout(bar);

    table = new widgets::RecordsView();
    Q_SET_OBJECT_NAME(table);
    lay->addWidget(table, 1);
    model = new StockModel();
    model->setParent(this); // after the table, so that the table goes first
    table->setModel(model);
    widgets::setup_records_view(table, {0, 7}, 38);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    table->setColumnWidth(2, 185);
    m_entry_widths = std::make_shared<EntryWidths>();
    // Every column as wide as what it shows; the item column takes the rest, never so little that
    // the names cannot be read (header texts give way first, then the table scrolls), and can be
    // dragged wider.
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    widgets::fit_columns(
        table,
        [this] {
            QList<int> widths;
            for (int c = 0; c < model->columnCount(); ++c)
                widths << (c == 0   ? item_column_least()
                           : c == 2 ? table->columnWidth(2)
                                    : table->content_width(c));
            return widths;
        },
        0, 0);
    selectors = new widgets::OnScreenRowWidgets(
        table, 2, [this] { return make_selector(); },
        [this](QWidget* w, const QModelIndex& index) { return bind_selector(w, index.row()); });
    Q_SET_OBJECT_NAME(selectors);
    // The wheel scrolls the list: over a selector it would move its batch to another character.
    selectors->set_wheel_scrolls_list(true);
    auto* actions = new widgets::PaintedRowActions(table, 9);
    connect(actions, &widgets::RowActions::triggered, this, &StockTab::on_row_action);
    m_lazy = new widgets::LazyRefresh(this, [this] { refill(); });

    lbl_footer = quiet_label(lay);
    Q_SET_OBJECT_NAME(lbl_footer);
    lbl_footer->setProperty("role", u"muted"_s);

    _search_timer = new QTimer(this);
    Q_SET_OBJECT_NAME(_search_timer);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(90);

    connect(_search_timer, &QTimer::timeout, this, &StockTab::refresh);
    connect(edt_search, &QLineEdit::textChanged, this, [this](const QString&) { _search_timer->start(); });
    connect(cmb_char, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    connect(cmb_cat, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    connect(cmb_sort, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    connect(chk_depleted, &QCheckBox::toggled, this, [this](bool) { refresh(); });
}

void StockTab::_refresh_char_filter() {
    // The previous choice is found again by its data and its kind, so that a character named like
    // a sentinel is not mistaken for it.
    QString prev = data_or(cmb_char->currentData(), u"ALL"_s);
    QString prev_kind = cmb_char->currentData(CHAR_KIND_ROLE).toString();
    if (prev_kind.isEmpty() || cmb_char->currentData().toString().isEmpty()) prev_kind = KIND_SENTINEL;

    // The entries this refresh lists; refilled only when they differ, since measuring entries
    // with an emoji costs a decoded glyph picture each.
    struct Entry {
        QString text, data, kind;
    };
    QList<Entry> entries{{u"Tüm Çarlar"_s, u"ALL"_s, KIND_SENTINEL},
                         {u"📦 Çarsız (Genel Stok)"_s, u"__NONE__"_s, KIND_SENTINEL}};
    const QString srv_f = m_app->get_server_filter();
    const QVariantList chars = core::list(m_app->state, keys::merchant_chars);
    for (const QString& name : listed_char_names(chars, srv_f))
        entries.append({u"👤 "_s + name, name, KIND_CHAR});

    const QSignalBlocker block(cmb_char);
    bool same = cmb_char->count() == entries.size();
    for (int i = 0; same && i < entries.size(); ++i)
        same = cmb_char->itemText(i) == entries[i].text &&
               cmb_char->itemData(i).toString() == entries[i].data &&
               cmb_char->itemData(i, CHAR_KIND_ROLE).toString() == entries[i].kind;
    if (!same) {
        cmb_char->clear();
        for (const Entry& e : entries) {
            cmb_char->addItem(e.text, e.data);
            cmb_char->setItemData(cmb_char->count() - 1, e.kind, CHAR_KIND_ROLE);
        }
    }

    int found = 0;
    for (int i = 0; i < cmb_char->count(); ++i) {
        if (cmb_char->itemData(i).toString() == prev &&
            cmb_char->itemData(i, CHAR_KIND_ROLE).toString() == prev_kind) {
            found = i;
            break;
        }
    }
    cmb_char->setCurrentIndex(found);
}

void StockTab::refresh() {
    ++m_refresh_count;
    // Out of sight, lots replaced whole (an import) let go of the old rows now; the tab lists
    // anew when it is shown.
    if (!isVisible() && m_last && m_app->list_replaced(m_last->stamp, keys::inventory)) {
        model->set_rows({}, {});
        m_lots->clear();
        m_last.reset();
    }
    m_lazy->request();
}

void StockTab::refill() {
    try {
        _refresh_char_filter();
        // A copy: row handlers keep their own records, and the shell may replace its state.
        const QVariantMap state = m_app->state;
        fill_table(state);
    } catch (const std::exception& e) {
        m_app->report_error(u"stok sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void StockTab::fill_table(const QVariantMap& state) {
    const QVariantMap settings = core::map(state, keys::settings);
    const QString srv_f = m_app->get_server_filter();

    ListContext ctx;
    ctx.settings = settings;
    ctx.unit = core::rules::display_unit(settings);
    ctx.tax_r = core::rules::stored_tax_rate(settings);
    ctx.theme = m_app->current_theme;
    const QString& u = ctx.unit;

    StockQuery query;
    query.srv_f = srv_f;
    query.q = search_key(edt_search->text());
    query.ch_f = read_char_filter(cmb_char);
    query.cat_f = data_or(cmb_cat->currentData(), u"ALL"_s);
    query.show_dep = chk_depleted->isChecked();
    query.sort_m = data_or(cmb_sort->currentData(), u"newest"_s);
    query.tax_r = ctx.tax_r;

    model->set_context(ctx);
    const QVariantList inventory = core::list(state, keys::inventory);
    const QVariantList chars = core::list(state, keys::merchant_chars);
    // The same records under the same filters list the same rows: nothing to walk again; the
    // selectors still show their batches' stored characters again.
    const QString font_key = table->font().key();
    // A sum that passed the 64-bit range is named so, not shown as its saturated number.
    auto set_footer = [&](const Last& last) {
        const QString too_large = QString::fromUtf16(TOO_LARGE);
        lbl_footer->setText(
            u"Listelenen: "_s + merchant::format_count(last.count) + u" kalem • Toplam Bağlı Sermaye: "_s +
            (last.tot_cost.exact ? merchant::format_money(last.tot_cost.total, u) : too_large) +
            u" • Hedeflenen Net Kâr: "_s +
            (last.tot_exp_profit.exact ? merchant::format_money(last.tot_exp_profit.total, u, true)
                                       : too_large));
    };
    // The same query over what changed since the last refresh: only the rows of the changed
    // records change; nothing changed, nothing to walk again.
    if (m_last && m_last->query == query && m_last->font_key == font_key && !inventory.isEmpty()) {
        std::optional<datadesk::StateChange> change;
        if (m_last->stamp)
            change = m_app->changes_since(m_last->stamp);
        else if (m_last->inventory.isSharedWith(inventory) && m_last->chars.isSharedWith(chars))
            change = datadesk::StateChange();
        if (change && patch_rows(*change, inventory, chars)) {
            if (table->columnWidth(2) < m_char_col_w) table->setColumnWidth(2, m_char_col_w);
            selectors->rebind_all();
            set_footer(*m_last);
            return;
        }
    }
    // The lots replaced whole: the old records go now, not two refreshes later.
    if (m_last && m_app->list_replaced(m_last->stamp, keys::inventory)) m_lots->clear();
    m_lots->next_round();
    const LotReader lot = [this](const QVariant& inv) -> const LotFields& {
        return m_lots->get(inv, read_lot);
    };
    QVariantList rows = select_stock(inventory, query, lot);
    m_chars_list = listed_char_names(chars, srv_f);
    m_listed = QSet<QString>(m_chars_list.begin(), m_chars_list.end());

    // Each distinct name is measured once.
    QSet<QString> names_for_w(m_chars_list.begin(), m_chars_list.end());
    Last last;
    last.query = query;
    last.font_key = font_key;
    last.stamp = m_app->state_stamp();
    // Without stamps the lists tell whether anything changed; with them, holding the lists
    // would only make the next change copy them.
    if (!last.stamp) {
        last.inventory = inventory;
        last.chars = chars;
    }
    m_last = std::move(last);
    uikit::RecordsModel::Keys keys;
    keys.reserve(size_t(rows.size()));
    for (const QVariant& inv : rows) {
        const LotFields& f = lot(inv);
        keys.push_back(f.id);
        if (!f.id) m_last->all_ids = false;
        if (!f.mc.isEmpty()) names_for_w.insert(f.mc);
        add_totals(f, 1);
    }
    const QFont font = table->font();
    int max_name_px = m_entry_widths->advance(font, u"Genel Stok"_s);
    for (const QString& n : names_for_w)
        max_name_px = std::max(max_name_px, m_entry_widths->advance(font, u"👤 "_s + n));
    m_char_col_w = char_col_width(max_name_px);
    if (table->columnWidth(2) < m_char_col_w) table->setColumnWidth(2, m_char_col_w);

    m_last->count = static_cast<int>(rows.size());
    model->set_rows(std::move(rows), std::move(keys));
    // Every selector on screen shows its batch's stored character again, also one whose choice
    // was not applied (a cancelled split, a refused assignment).
    selectors->rebind_all();
    set_footer(*m_last);
}

void StockTab::add_totals(const LotFields& f, int sign) {
    const qint64 cost = exact_mul(f.buy, f.rem, &m_last->tot_cost);
    if (sign > 0)
        m_last->tot_cost.add(cost);
    else
        m_last->tot_cost.sub(cost);
    if (f.tgt > 0 && f.rem > 0) {
        const qint64 profit =
            merchant::calc_sale_preview(f.buy, f.tgt, f.rem, m_last->query.tax_r).net_profit;
        if (profit == std::numeric_limits<qint64>::max() || profit == std::numeric_limits<qint64>::min() ||
            !product_fits(f.buy, f.rem) || !product_fits(f.tgt, f.rem))
            m_last->tot_exp_profit.exact = false;
        if (sign > 0)
            m_last->tot_exp_profit.add(profit);
        else
            m_last->tot_exp_profit.sub(profit);
    }
}

bool StockTab::patch_rows(const datadesk::StateChange& change, const QVariantList& inventory,
                          const QVariantList& chars) {
    if (change.settings || !change.whole.isEmpty()) return false;
    Last& last = *m_last;
    if (!last.all_ids || !last.tot_cost.exact || !last.tot_exp_profit.exact) return false;
    const QString srv_f = last.query.srv_f;
    if (change.ids.contains(keys::merchant_chars)) {
        const QStringList names = listed_char_names(chars, srv_f);
        if (names != m_chars_list) {
            m_chars_list = names;
            m_listed = QSet<QString>(names.begin(), names.end());
            const QFont font = table->font();
            for (const QString& n : names)
                m_char_col_w =
                    std::max(m_char_col_w, char_col_width(m_entry_widths->advance(font, u"👤 "_s + n)));
        }
    }
    const QList<qint64> ids = change.ids.value(keys::inventory);
    if (ids.isEmpty()) return true;
    const auto lot = [this](const QVariant& inv) -> const LotFields& { return m_lots->get(inv, read_lot); };
    std::vector<uikit::RecordsModel::Edit> edits;
    for (const qint64 id : ids) {
        const uikit::RecordsModel::Keys& keys = model->keys();
        qsizetype old = -1;
        for (size_t i = 0; i < keys.size() && old < 0; ++i)
            if (keys[i] == id) old = qsizetype(i);
        bool found = false;
        const qsizetype at = newest_first_place(inventory, id, &found);
        std::optional<QVariant> rec;
        if (found) rec = inventory.at(at);
        if (rec && !lot(*rec).id) return false; // rows without ids are listed anew
        const bool listed = rec && stock_listed(*rec, lot(*rec), last.query);
        if (old >= 0) {
            add_totals(lot(model->record(int(old))), -1);
            --last.count;
        }
        edits.clear();
        if (listed) {
            add_totals(lot(*rec), 1);
            ++last.count;
            // Its place among the other rows, in the list's order; a copy, as reading the others
            // may add to the memo and move what it holds.
            const LotFields f = lot(*rec);
            qsizetype lo = 0, hi = model->rowCount() - (old >= 0 ? 1 : 0);
            const auto row_at = [&](qsizetype i) { return int(old >= 0 && i >= old ? i + 1 : i); };
            while (lo < hi) {
                const qsizetype mid = lo + (hi - lo) / 2;
                const QVariant& other = model->record(row_at(mid));
                if (stock_before(other, lot(other), *rec, f, last.query))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (old >= 0 && lo == old) {
                edits.push_back({int(old), rec, f.id, false});
            } else {
                if (old >= 0) edits.push_back({int(old), std::nullopt, std::nullopt, false});
                edits.push_back({int(lo), rec, f.id, true});
            }
            if (!f.mc.isEmpty() && !m_listed.contains(f.mc))
                m_char_col_w = std::max(
                    m_char_col_w, char_col_width(m_entry_widths->advance(table->font(), u"👤 "_s + f.mc)));
        } else if (old >= 0) {
            edits.push_back({int(old), std::nullopt, std::nullopt, false});
        }
        model->patch_rows(edits);
    }
    if (!last.tot_cost.exact || !last.tot_exp_profit.exact) return false;
    last.stamp = m_app->state_stamp();
    return true;
}

QWidget* StockTab::make_selector() {
    auto* cmb = new CharSelector(m_entry_widths);
    cmb->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(cmb, &QComboBox::currentIndexChanged, this, [this, cmb](int) {
        const int row = selectors->row_of(cmb);
        if (row < 0 || row >= model->rowCount()) return;
        const widgets::OnScreenRowWidgets::Delivering busy(selectors, cmb);
        // Copies: the re-render that the move causes replaces the rows and may rebind the selector.
        const QVariantMap inv = model->record_map(row);
        const QString chosen = cmb->currentData().toString();
        try {
            _on_char_changed(inv, chosen);
        } catch (const std::exception& e) {
            m_app->report_error(u"stok sekmesi çar ataması"_s, QString::fromUtf8(e.what()));
        }
    });
    return cmb;
}

bool StockTab::bind_selector(QWidget* widget, int row) {
    const QVariant& inv = model->record(row);
    if (int_field(inv, keys::remaining_qty) <= 0) return false; // a used-up batch shows its text
    auto* cmb = static_cast<CharSelector*>(widget);
    const QString mc = text_field(inv, keys::merchant_char);
    const QSignalBlocker block(cmb);
    // Only what differs is set: a selector bound again to the same batch changes nothing.
    if (cmb->minimumWidth() != m_char_col_w - 8) cmb->setMinimumWidth(m_char_col_w - 8);
    const int popup_w = std::max(m_char_col_w + 16, 200);
    if (cmb->view()->minimumWidth() != popup_w) cmb->view()->setMinimumWidth(popup_w);
    const QString tip = safe_tip(mc.isEmpty() ? u"Genel Stok"_s : mc);
    if (cmb->toolTip() != tip) cmb->setToolTip(tip);
    // A batch can keep a character that the server filter hides or that no longer exists.
    const bool extra = !mc.isEmpty() && !m_listed.contains(mc);
    const QChar sep(0x1f);
    const QString key =
        m_chars_list.join(sep) + sep + (extra ? mc : QString()) + sep + QString::number(m_chars_list.size());
    if (cmb->entries_key() != key || cmb->count() == 0) {
        cmb->clear();
        cmb->addItem(u"Genel Stok"_s, QString(u""_s));
        for (const QString& name : m_chars_list)
            cmb->addItem(u"👤 "_s + name, name);
        if (extra) cmb->addItem(u"👤 "_s + mc, mc);
        cmb->set_entries_key(key);
    }
    const int idx = std::max(cmb->findData(mc), 0);
    if (cmb->currentIndex() != idx) cmb->setCurrentIndex(idx);
    return true;
}

int StockTab::item_column_least() const {
    constexpr int CAP = 320;
    constexpr int SAMPLE = 200;
    const int rows = model->rowCount();
    if (rows == 0) return 0;
    const int first = std::max(0, table->rowAt(0));
    // What a cell needs beside its text (icon, padding), as the delegate measures the first row.
    const QModelIndex probe = model->index(first, 0);
    const QStyleOptionViewItem opt = table->cell_option(probe);
    const QVariant font_data = probe.data(Qt::FontRole);
    const QFont font = font_data.isValid() ? font_data.value<QFont>() : opt.font;
    const int around = table->itemDelegate()->sizeHint(opt, probe).width() -
                       QFontMetrics(font).horizontalAdvance(probe.data(Qt::DisplayRole).toString());
    int names = 0;
    for (int r = first; r < std::min(rows, first + SAMPLE); ++r) {
        const QVariant& inv = model->record(r);
        const QString name =
            (text_field(inv, keys::upgrade_level) + u' ' + text_field(inv, keys::item_name)).trimmed();
        names = std::max(names, m_entry_widths->advance(font, name));
    }
    return std::min(names + std::max(0, around), CAP);
}

void StockTab::on_row_action(int row, const QString& key) {
    if (row < 0 || row >= model->rowCount()) return;
    // A copy: the shell's re-render replaces the model's rows while this runs.
    const QVariantMap inv = model->record_map(row);
    try {
        if (key == u"sell"_s) {
            m_app->open_sell_inventory(inv);
        } else if (key == u"upgrade"_s) {
            m_app->send_stock_to_upgrade(inv);
        } else if (key == u"edit"_s) {
            m_app->open_edit_inventory(inv);
        } else if (key == u"delete"_s) {
            if (const std::optional<qint64> id = record_id(inv)) m_app->delete_inventory(*id);
        }
    } catch (const std::exception& e) {
        m_app->report_error(u"stok sekmesi"_s, QString::fromUtf8(e.what()));
    }
}

void StockTab::_on_char_changed(QVariantMap inv, QString new_char) {
    const QString cur = text_field(inv, keys::merchant_char);
    if (cur == new_char) return;

    const qint64 rem = int_field_or(inv, keys::remaining_qty, 1);
    const std::optional<qint64> id = record_id(inv);
    if (!id) {
        // Nothing to move without its id: put the selector back on the stored character.
        refresh();
        return;
    }

    QPointer<StockTab> self(this);
    const quint64 before = m_refresh_count;
    if (rem > 1 && !new_char.isEmpty()) {
        const QVariantMap state = m_app->state;
        auto* dlg = new dealforms::SplitAssignCharDialog(this, state, inv, new_char);
        QPointer<dealforms::SplitAssignCharDialog> guard(dlg);
        const int rc = uikit::exec_dialog(dlg);
        if (!self) return;
        std::optional<core::OrderedMap> payload;
        if (guard) {
            payload = guard->result_payload();
            delete guard.data();
        }
        if (!rc || !payload || payload->isEmpty()) {
            refresh();
            return;
        }
        m_app->assign_inventory_char(*id, payload->to_map());
    } else {
        m_app->assign_inventory_char(*id, QVariantMap{{keys::merchant_char, new_char}, {keys::qty, rem}});
    }
    // A shell that did not re-render (the assignment failed) leaves the unapplied choice showing.
    if (self && m_refresh_count == before) refresh();
}

} // namespace stallbook
