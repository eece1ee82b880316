/*
 * Lists recorded sales under a search text, a source and the shell's server filter, and sums up
 * their cash, tax and profit. A refresh ends in fill_table(), which either patches the rows
 * touched since the last listing or selects and sums everything again. The record of that last
 * listing (its stamp, filters and totals) decides between the two, so it has to describe exactly
 * the rows the model holds. Row actions pass a copied record or its id to the shell.
 */
#include "stallbook/sales_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "merchant/money.h"
#include "stallbook/lists.h"
#include "stallbook/logic.h"
#include "stallbook/ui_util.h"
#include "widgets/lazy_refresh.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace stallbook {

namespace keys = core::keys;

SalesTab::SalesTab(app::App* app_, QWidget* parent) : QWidget(parent), m_app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* bar = new QHBoxLayout();
    edt_search = new QLineEdit();
    Q_SET_OBJECT_NAME(edt_search);
    edt_search->setPlaceholderText(u"🔍 Satılan item, sunucu, çar veya not ara..."_s);
    cmb_src = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_src);
    // The second argument is the value fill_table() filters by; the first is only the text on
    // screen.
    cmb_src->addItem(u"Tüm Kaynaklar"_s, u"ALL"_s);
    cmb_src->addItem(u"Al-Sat"_s, u"Al-Sat"_s);
    cmb_src->addItem(u"Upgrade Kârı"_s, u"Upgrade Kârı"_s);
    bar->addWidget(edt_search, 1);
    bar->addWidget(cmb_src);
    lay->addLayout(bar);

    table = new widgets::RecordsView();
    Q_SET_OBJECT_NAME(table);
    lay->addWidget(table, 1);
    model = new SalesModel();
    model->setParent(this); // after the table, so that the table goes first
    table->setModel(model);
    widgets::setup_records_view(table, {0}, 38);
    auto* actions = new widgets::PaintedRowActions(table, 9);
    connect(actions, &widgets::RowActions::triggered, this, &SalesTab::on_row_action);
    m_lazy = new widgets::LazyRefresh(this, [this] { refill(); });

    lbl_summary = quiet_label(lay);
    Q_SET_OBJECT_NAME(lbl_summary);
    lbl_summary->setProperty("role", u"muted"_s);

    _search_timer = new QTimer(this);
    Q_SET_OBJECT_NAME(_search_timer);
    // Each keystroke restarts the single shot, so quick typing leads to one refresh, 90 ms after
    // the last change, instead of one per letter.
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(90);

    connect(_search_timer, &QTimer::timeout, this, &SalesTab::refresh);
    connect(edt_search, &QLineEdit::textChanged, this, [this](const QString&) { _search_timer->start(); });
    // Connected after the entries were added, because adding the first one already changes the
    // current index and would start a refresh during construction.
    connect(cmb_src, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
}

void SalesTab::refresh() {
    // Out of sight, sales replaced whole (an import) let go of the old rows now; the tab lists
    // anew when it is shown.
    if (!isVisible() && m_app->list_replaced(m_last.stamp, keys::sales)) {
        model->set_rows({}, {});
        m_sales.clear();
        // An empty record has filled unset, which forces the next fill to list everything anew
        // instead of patching the rows just cleared.
        m_last = Last();
    }
    m_lazy->request();
}

void SalesTab::refill() {
    try {
        const QVariantMap state = m_app->state; // a copy: the shell may replace its state meanwhile
        fill_table(state);
    } catch (const std::exception& e) {
        m_app->report_error(u"satışlar sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void SalesTab::fill_table(const QVariantMap& state) {
    const QVariantMap settings = core::map(state, keys::settings);
    const QString srv_f = m_app->get_server_filter();
    const QString q = search_key(edt_search->text());
    QString src_f = cmb_src->currentData().toString();
    // Without a current entry the combo box yields an empty text, which is treated as no source
    // filter.
    if (src_f.isEmpty()) src_f = u"ALL"_s;

    ListContext ctx;
    ctx.settings = settings;
    ctx.unit = core::rules::display_unit(settings);
    ctx.theme = m_app->current_theme;
    const QString& u = ctx.unit;
    // Set on both paths, since a patch touches only some rows while the theme may have changed for
    // all of them.
    model->set_context(ctx);

    // The same filters over what changed since the last refresh: only the rows of the changed
    // sales change; nothing changed, nothing to walk again.
    const QVariantList sales = core::list(state, keys::sales);
    bool done = false;
    // A patch is valid only if the rows were listed with these very filters; any difference, or an
    // empty list, leads to the full listing below.
    if (m_last.filled && m_last.srv_f == srv_f && m_last.src_f == src_f && m_last.q == q &&
        !sales.isEmpty()) {
        // Stays empty when the shell cannot name the changes, which means listing anew. Without
        // stamps, the list kept from last time still sharing its data with the present one proves
        // that nothing was written to it, so an empty change is enough.
        std::optional<datadesk::StateChange> change;
        if (m_last.stamp)
            change = m_app->changes_since(m_last.stamp);
        else if (m_last.sales.isSharedWith(sales))
            change = datadesk::StateChange();
        done = change && patch_rows(*change, sales);
    }
    if (!done) {
        QVariantList rows = select_sales(sales, srv_f, src_f, q);
        uikit::RecordsModel::Keys keys(static_cast<size_t>(rows.size()));
        // The sales replaced whole: the old records go now, not two refreshes later.
        if (m_app->list_replaced(m_last.stamp, keys::sales)) m_sales.clear();
        // Reset only after the line above has used the old stamp. The sums then start from zero.
        m_last = Last();
        m_sales.next_round();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const SaleFields& f = fields(rows.at(i));
            keys[size_t(i)] = f.id;
            // A single row without an id rules out later patches, because patch_rows() finds its
            // rows by id.
            if (!f.id) m_last.all_ids = false;
            m_last.totals.add(f, 1);
        }
        // Totals::add() leaves the count alone, so it is set here; patch_rows() likewise adjusts
        // it by hand.
        m_last.totals.count = static_cast<int>(rows.size());
        model->set_rows(std::move(rows), std::move(keys));
        m_last.stamp = m_app->state_stamp();
        if (!m_last.stamp) m_last.sales = sales; // without stamps the list tells whether it changed
        m_last.srv_f = srv_f;
        m_last.src_f = src_f;
        m_last.q = q;
        m_last.filled = true;
    }
    const Totals& t = m_last.totals;
    const qint64 tot_cash = t.cash.total, tot_tax = t.tax.total, tot_profit = t.profit.total;
    const int count = t.count;

    lbl_summary->setText(u"Toplam "_s + merchant::format_count(count) + u" satış • Gelen Nakit: "_s +
                         merchant::format_money(tot_cash, u) + u" • Vergi: "_s +
                         merchant::format_deduction(tot_tax, u) + u" • Satış Net Kârı: "_s +
                         merchant::format_money(tot_profit, u, true));
}

// Reads the id and the three amounts through the memo, so full listing and patching take them from
// a sale in the same way.
const SalesTab::SaleFields& SalesTab::fields(const QVariant& sale) {
    return m_sales.get(sale, [](core::RecordRef s) {
        return SaleFields{uikit::RecordsModel::id_key(s), int_field(s, u"net_cash_coins"_s),
                          int_field(s, u"tax_coins"_s), int_field(s, u"net_profit_coins"_s)};
    });
}

// A positive sign puts a sale into the sums, any other takes it out again.
void SalesTab::Totals::add(const SaleFields& f, int sign) {
    if (sign > 0) {
        cash.add(f.cash);
        tax.add(f.tax);
        profit.add(f.profit);
    } else {
        cash.sub(f.cash);
        tax.sub(f.tax);
        profit.sub(f.profit);
    }
}

// Returning false halfway through is allowed: fill_table() then replaces all rows and totals,
// including those already patched.
bool SalesTab::patch_rows(const datadesk::StateChange& change, const QVariantList& sales) {
    // New settings can alter what every row shows, and a list replaced whole has no single ids to
    // go by.
    if (change.settings || !change.whole.isEmpty()) return false;
    if (!m_last.all_ids || !m_last.totals.exact()) return false;
    // The rows are the listed sales in stored order, newest first: a sale's row is found, and a
    // new one placed, by its id.
    const auto row_of = [this](qint64 id, bool* found) {
        // Binary search over descending ids. With keys 9, 7, 4, looking for 7 finds row 1; looking
        // for 5 ends at row 2 without a match, which is where 5 would be inserted.
        const uikit::RecordsModel::Keys& keys = model->keys();
        qsizetype lo = 0, hi = qsizetype(keys.size());
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            if (keys[size_t(mid)].value_or(0) > id)
                lo = mid + 1;
            else
                hi = mid;
        }
        *found = lo < qsizetype(keys.size()) && keys[size_t(lo)] == id;
        return int(lo);
    };
    for (const qint64 id : change.ids.value(keys::sales)) {
        bool in_rows = false, in_state = false;
        // Searched anew for each id, because an insertion or removal earlier in this loop shifts
        // the rows after it.
        const int row = row_of(id, &in_rows);
        const qsizetype at = newest_first_place(sales, id, &in_state);
        std::optional<QVariant> rec;
        if (in_state) rec = sales.at(at);
        if (rec && !fields(*rec).id) return false;
        const bool listed = rec && sale_listed(*rec, m_last.srv_f, m_last.src_f, m_last.q);
        if (in_rows) {
            // The old amounts must come off before the model is patched, while the row still holds
            // the old record.
            m_last.totals.add(fields(model->record(row)), -1);
            --m_last.totals.count;
        }
        if (listed) {
            m_last.totals.add(fields(*rec), 1);
            ++m_last.totals.count;
        }
        // Four outcomes: replace a row that still fits, remove one that was deleted or no longer
        // passes the filters, insert one that now does, and do nothing for a sale that was and
        // stays unlisted.
        if (in_rows && listed)
            model->patch_rows({{row, rec, id, false}});
        else if (in_rows)
            model->patch_rows({{row, std::nullopt, std::nullopt, false}});
        else if (listed)
            model->patch_rows({{row, rec, id, true}});
    }
    // The additions above may have cost the sums their exactness, in which case all is summed
    // anew. The stamp moves on only after success.
    if (!m_last.totals.exact()) return false;
    m_last.stamp = m_app->state_stamp();
    return true;
}

void SalesTab::on_row_action(int row, const QString& key) {
    // Guards against a row number the model no longer has.
    if (row < 0 || row >= model->rowCount()) return;
    // A copy: the shell's re-render replaces the model's rows while this runs.
    const QVariantMap sale = model->record_map(row);
    try {
        if (key == u"history"_s) {
            m_app->jump_to_price_history(text_field(sale, keys::item_name),
                                         text_field(sale, keys::upgrade_level));
        } else if (key == u"edit"_s) {
            m_app->open_edit_sale(sale);
        } else if (key == u"delete"_s) {
            // A sale without an id cannot be named to the shell, so the action does nothing.
            if (const std::optional<qint64> id = record_id(sale)) m_app->delete_sale(*id);
        }
    } catch (const std::exception& e) {
        m_app->report_error(u"satışlar sekmesi"_s, QString::fromUtf8(e.what()));
    }
}

} // namespace stallbook
