/*
 * Builds and runs a page that lists market characters as pills, shows one character's cash and
 * stock or the sums over all of them, and lists the matching lots in a table. A pill click changes
 * the selected name and id and asks for a refresh, which the lazy refresher turns into a rebuild
 * from a copy of the shell's state. The rebuild settles the selection first, because the pills,
 * the panel and the rows depend on it. Button and row actions look up the record afresh and hand
 * it to the shell, so this code never edits the state itself.
 */
#include "stallbook/merchant_chars_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "merchant/money.h"
#include "stallbook/lists.h"
#include "stallbook/logic.h"
#include "stallbook/ui_util.h"
#include "uikit/messages.h"
#include "widgets/lazy_refresh.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace stallbook {

namespace keys = core::keys;

namespace {

// Stands for "no single character". It counts as such only while no id is bound, so a real
// character that happens to be named "ALL" can still be selected through its pill.
const QString ALL = u"ALL"_s;

// The info label is set to rich text, so names and other stored text must pass through here;
// otherwise a name holding "<b>" would be read as markup.
QString esc(const QString& s) {
    return core::html_escape(s);
}

} // namespace

// Only builds and wires the widgets; no record is read here. The rows, pills and label text come
// from rebuild(), which the lazy refresher reaches through refill().
MerchantCharsTab::MerchantCharsTab(app::App* app_, QWidget* parent) : QWidget(parent), m_app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(8);

    auto* top_row = new QHBoxLayout();
    pills_layout = new widgets::FlowLayout();
    Q_SET_OBJECT_NAME(pills_layout);
    pills_layout->setSpacing(5);
    // The stretch gives the pills the spare width, while the add button keeps its own size at the
    // top even when the pills wrap onto several rows.
    top_row->addLayout(pills_layout, 1);

    QPushButton* btn_add_char = widgets::styled_btn(u"+ Yeni Pazar Çarı"_s, btn_opts(u"gold"_s, u"sm"_s));
    btn_add_char->setObjectName(u"btn_add_char"_s);
    connect(btn_add_char, &QPushButton::clicked, this, [this] { m_app->open_add_merchant_char(); });
    top_row->addWidget(btn_add_char, 0, Qt::AlignTop);
    lay->addLayout(top_row);

    char_panel = new QFrame();
    char_panel->setObjectName(u"SubPanel"_s);
    auto* cp_lay = new QHBoxLayout(char_panel);
    cp_lay->setContentsMargins(10, 8, 10, 8);
    cp_lay->setSpacing(10);

    lbl_char_info = new QLabel(QString());
    Q_SET_OBJECT_NAME(lbl_char_info);
    lbl_char_info->setWordWrap(true);
    lbl_char_info->setTextFormat(Qt::RichText);
    cp_lay->addWidget(lbl_char_info, 1);

    cash_input = new widgets::PriceInput(u"M"_s, u"Yeni Nakit"_s, false);
    Q_SET_OBJECT_NAME(cash_input);
    cash_input->setMaximumWidth(175);

    btn_set_cash = widgets::styled_btn(u"🪙 Nakiti Güncelle"_s, btn_opts(u"cash"_s, u"sm"_s));
    Q_SET_OBJECT_NAME(btn_set_cash);
    btn_add_item_to_char = widgets::styled_btn(u"+ Bu Çara İtem Ekle"_s, btn_opts(u"gold"_s, u"sm"_s));
    Q_SET_OBJECT_NAME(btn_add_item_to_char);
    btn_edit_char = widgets::styled_btn(u"✏️ Çarı Düzenle"_s, btn_opts(QString(), u"sm"_s));
    Q_SET_OBJECT_NAME(btn_edit_char);
    btn_del_char = widgets::styled_btn(u"🗑️"_s, btn_opts(u"danger"_s, u"sm"_s, u"Çarı Sil"_s));
    Q_SET_OBJECT_NAME(btn_del_char);
    connect(btn_set_cash, &QPushButton::clicked, this, [this] { _update_selected_char_cash(); });
    connect(btn_add_item_to_char, &QPushButton::clicked, this, [this] { _add_item_for_char(); });
    connect(btn_edit_char, &QPushButton::clicked, this, [this] { _edit_selected_char(); });
    connect(btn_del_char, &QPushButton::clicked, this, [this] { _delete_selected_char(); });

    cp_lay->addWidget(cash_input);
    cp_lay->addWidget(btn_set_cash);
    cp_lay->addWidget(btn_add_item_to_char);
    cp_lay->addWidget(btn_edit_char);
    cp_lay->addWidget(btn_del_char);
    lay->addWidget(char_panel);

    table = new widgets::RecordsView();
    Q_SET_OBJECT_NAME(table);
    lay->addWidget(table, 1);
    model = new StallModel();
    model->setParent(this); // after the table, so that the table goes first
    table->setModel(model);
    widgets::setup_records_view(table, {0, 5}, 38);
    auto* actions = new widgets::PaintedRowActions(table, 6);
    connect(actions, &widgets::RowActions::triggered, this, &MerchantCharsTab::on_row_action);
    m_lazy = new widgets::LazyRefresh(this, [this] { refill(); });
}

// Both parts are needed: name "ALL" with id 7 bound is one character, name "ALL" without an id is
// the whole list.
bool MerchantCharsTab::all_selected() const {
    return !m_active_char_id && m_active_char_name == ALL;
}

// Drops any bound id, so the next rebuild picks the first listed character of that name and binds
// its id if it has one.
void MerchantCharsTab::select_char(const QString& char_name) {
    m_active_char_name = char_name.isEmpty() ? ALL : char_name;
    m_active_char_id.reset();
    refresh();
}

// Binds name and id together, which tells two characters of the same name apart. An empty name
// cannot be a selection and falls back to all characters.
void MerchantCharsTab::select_char(const QString& char_name, qint64 char_id) {
    if (char_name.isEmpty()) {
        select_char(ALL);
        return;
    }
    m_active_char_name = char_name;
    m_active_char_id = char_id;
    refresh();
}

namespace {

// The selected record among the listed characters: the bound record (same id, same name) when an
// id is bound, else the first of that name.
std::optional<QVariantMap> find_selected(const QVariantList& chars, const QString& name,
                                         const std::optional<qint64>& id) {
    for (const QVariant& mc : chars) {
        if (core::is_missing(mc, keys::name) || text_field(mc, keys::name) != name) continue;
        // With an id bound, a record without an id is skipped too, since an empty optional never
        // equals a filled one. Without a bound id this test is passed over and the first name
        // match wins.
        if (id && record_id(mc) != id) continue;
        return core::RecordRef(mc).to_map();
    }
    return std::nullopt;
}

} // namespace

// Reads the shell's current state and server filter on each call instead of keeping the record
// from the last rebuild, so an action works on present data. The result is empty when all
// characters are selected, or when the filter or a change has taken the selected one off the list.
std::optional<QVariantMap> MerchantCharsTab::_get_selected_char_obj() const {
    if (all_selected()) return std::nullopt;
    const QVariantList chars =
        listed_chars(core::list(m_app->state, keys::merchant_chars), m_app->get_server_filter());
    return find_selected(chars, m_active_char_name, m_active_char_id);
}

void MerchantCharsTab::_update_selected_char_cash() {
    const std::optional<QVariantMap> mc = _get_selected_char_obj();
    if (!mc) return;
    const std::optional<qint64> id = record_id(*mc);
    if (!id) return;
    // An unreadable text reads as -1 coins, which would be stored as the character's cash.
    if (const QString problem = cash_input->problem(u"Yeni Nakit"_s); !problem.isEmpty()) {
        uikit::warning(this, u"Geçersiz Tutar"_s, problem);
        return;
    }
    // Sends just the cash field together with the id; the other fields of the record are not part
    // of this call.
    m_app->update_merchant_char(*id, QVariantMap{{keys::cash_coins, cash_input->coins()}});
}

// Passes the name and server to the shell's add form. No id is needed, which is why this button
// stays visible for a character without one.
void MerchantCharsTab::_add_item_for_char() {
    const std::optional<QVariantMap> mc = _get_selected_char_obj();
    if (!mc) return;
    m_app->open_add_inventory(QVariantMap{{keys::merchant_char, text_field(*mc, keys::name)},
                                          {keys::server_name, text_field(*mc, keys::server_name)}});
}

// Hands over the whole record, but only if it has an id, the same condition under which rebuild()
// shows the button.
void MerchantCharsTab::_edit_selected_char() {
    const std::optional<QVariantMap> mc = _get_selected_char_obj();
    if (!mc || !record_id(*mc)) return;
    m_app->open_edit_merchant_char(*mc);
}

// The id says which record to delete; the name goes along with it. Nothing is changed in this tab
// here, neither the selection nor the rows: if the character is gone at the next rebuild, that
// rebuild falls back to all characters.
void MerchantCharsTab::_delete_selected_char() {
    const std::optional<QVariantMap> mc = _get_selected_char_obj();
    if (!mc) return;
    const std::optional<qint64> id = record_id(*mc);
    if (!id) return;
    m_app->delete_merchant_char(*id, text_field(*mc, keys::name));
}

void MerchantCharsTab::refresh() {
    // Out of sight, lots replaced whole (an import) let go of the old rows now; the tab lists
    // anew when it is shown.
    if (!isVisible() && m_app->list_replaced(m_lots_stamp, keys::inventory)) {
        // The rows are emptied together with the memo of lot fields, since both come from the
        // replaced list. Stamp 0 is the value a new tab starts with.
        model->set_rows({}, {});
        m_lots->clear();
        m_lots_stamp = 0;
    }
    m_lazy->request();
}

// Entry point of the lazy refresher. A standard exception thrown during the rebuild is caught and
// reported here instead of travelling on into the caller.
void MerchantCharsTab::refill() {
    try {
        const QVariantMap state = m_app->state; // a copy: the shell may replace its state meanwhile
        rebuild(state);
    } catch (const std::exception& e) {
        m_app->report_error(u"karakterler sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

// The order matters: settle the selection, replace the pills, read the lots, then fill the panel
// and the table. The pills need the selection for their highlight and the lots for their counts.
void MerchantCharsTab::rebuild(const QVariantMap& state) {
    const QVariantMap settings = core::map(state, keys::settings);
    const QString u = core::rules::display_unit(settings);
    const double tax_r = core::rules::stored_tax_rate(settings);
    const QString srv_f = m_app->get_server_filter();

    // The same list and filter as in _get_selected_char_obj(), so what the panel shows and what
    // its buttons act on are found in the same way.
    const QVariantList chars = listed_chars(core::list(state, keys::merchant_chars), srv_f);

    std::optional<QVariantMap> selected;
    if (!all_selected()) {
        selected = find_selected(chars, m_active_char_name, m_active_char_id);
        // The selection is gone when the record was deleted or filtered out, and also when it was
        // renamed: with "Ali" and id 7 bound, record 7 now called "Veli" fails the name test, and
        // the tab returns to all characters.
        if (!selected) {
            m_active_char_name = ALL;
            m_active_char_id.reset();
        } else {
            // From now on the selection is that record, not whichever comes first by name.
            m_active_char_id = record_id(*selected);
        }
    }

    // Old pills stop reacting at once and go when control returns to the event loop.
    while (pills_layout->count() > 0) {
        // takeAt() hands the layout item to the caller, who must delete it; deleting the item does
        // not delete its widget. The widget goes through deleteLater() because this rebuild may
        // have been started by a click on that very pill.
        QLayoutItem* item = pills_layout->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->blockSignals(true);
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    QPushButton* all_pill = widgets::styled_btn(u"👥 Tüm Çarlar ("_s + QString::number(chars.size()) + u')',
                                                btn_opts(QString(), u"sm"_s));
    all_pill->setProperty("pill", true);
    // Read after the selection was settled above, so a lost character already lights up this pill.
    all_pill->setProperty("active", all_selected());
    connect(all_pill, &QPushButton::clicked, this, [this](bool) { select_char(ALL); });
    pills_layout->addWidget(all_pill);

    // The lots replaced whole: the old records go now, not two refreshes later.
    if (m_app->list_replaced(m_lots_stamp, keys::inventory)) m_lots->clear();
    // Taken only after the check above, which needs the old stamp to tell whether the list was
    // replaced since the last read.
    m_lots_stamp = m_app->state_stamp();
    m_lots->next_round();
    // Reads a lot's fields through the memo. The counts, the sums and the row keys below all use
    // it, so they work from the same values for a lot.
    const LotReader lot = [this](const QVariant& inv) -> const LotFields& {
        return m_lots->get(inv, read_lot);
    };
    const QVariantList active_inv = active_inventory(core::list(state, keys::inventory), srv_f, lot);
    // Lots refer to their character by name, not by id. Two characters called "Ali" with three
    // lots under that name therefore both show 3 on their pills.
    QHash<QString, int> batches_of;
    for (const QVariant& inv : active_inv)
        ++batches_of[lot(inv).mc];

    for (const QVariant& mc : chars) {
        const QString nm = text_field(mc, keys::name);
        const std::optional<qint64> id = record_id(mc);
        const int cnt = batches_of.value(nm, 0);
        QPushButton* pill =
            widgets::styled_btn(button_text(u"👤 "_s + nm + u" ("_s + merchant::format_count(cnt) + u") • "_s +
                                            merchant::format_money(int_field(mc, keys::cash_coins), u)),
                                btn_opts(QString(), u"sm"_s));
        pill->setProperty("pill", true);
        // With an id bound, name and id must both match, so one of two namesakes is highlighted. A
        // selected record without an id can be recognised by its name alone.
        bool active = false;
        if (!all_selected() && selected) {
            active = m_active_char_id ? (id == m_active_char_id && nm == m_active_char_name)
                                      : nm == m_active_char_name;
        }
        pill->setProperty("active", active);
        if (nm.isEmpty()) {
            // Stock without a character is general stock, not this character's stall.
            connect(pill, &QPushButton::clicked, this, [this](bool) { select_char(ALL); });
        } else if (id) {
            // Name and id are captured by value, because the loop variables are gone by the time
            // the pill is clicked. Binding the id here makes the click select this record and not
            // the first one of its name.
            connect(pill, &QPushButton::clicked, this, [this, nm, cid = *id](bool) { select_char(nm, cid); });
        } else {
            connect(pill, &QPushButton::clicked, this, [this, nm](bool) { select_char(nm); });
        }
        pills_layout->addWidget(pill);
    }

    QVariantList rows;
    if (selected) {
        const QString name = text_field(*selected, keys::name);
        const QString srv = text_field(*selected, keys::server_name);
        const QString role = text_field(*selected, u"role"_s);
        const qint64 cash_c = int_field(*selected, keys::cash_coins);
        qint64 stock_c = 0;
        // One pass picks the rows and sums their value, so the count and the stock in the label
        // match the table. The value is the buy price times what remains: buy 500 with 3 left adds
        // 1500.
        for (const QVariant& inv : active_inv) {
            const LotFields& f = lot(inv);
            if (f.mc != name) continue;
            rows.append(inv);
            stock_c = sat_add(stock_c, sat_mul(f.buy, f.rem));
        }
        // The total is the character's cash plus the stock at its buy price, not at an expected
        // selling price. Every stored or formatted text is escaped before it joins the markup.
        lbl_char_info->setText(u"<b>👤 "_s + esc(name) + u"</b> ["_s + esc(srv) + u" • "_s + esc(role) +
                               u"] — Üstündeki Nakit: <b>"_s + esc(merchant::format_money(cash_c, u)) +
                               u"</b> ("_s + esc(merchant::format_tl(cash_c, settings, srv)) +
                               u") | Tezgah Stoku ("_s + merchant::format_count(rows.size()) +
                               u" kalem): <b>"_s + esc(merchant::format_money(stock_c, u)) +
                               u"</b> | Toplam Çar Varlığı: <b>"_s +
                               esc(merchant::format_money(sat_add(cash_c, stock_c), u)) + u"</b>"_s);
        // The input is given one of these three units; for any other display unit it falls back to
        // M, while the label keeps the display unit. Each rebuild loads the stored cash into the
        // field again.
        const bool known_unit = u == u"M"_s || u == u"GB"_s || u == u"COIN"_s;
        cash_input->set_coins(cash_c, known_unit ? u : u"M"_s);
        // Cash, edit and delete go by the character's id; a record without one offers none of them.
        const bool has_id = record_id(*selected).has_value();
        cash_input->setVisible(has_id);
        btn_set_cash->setVisible(has_id);
        btn_add_item_to_char->setVisible(true);
        btn_edit_char->setVisible(has_id);
        btn_del_char->setVisible(has_id);
    } else {
        // Cash is summed per record, but lots are matched against a set of names, so a lot is
        // listed and counted once even when two listed characters share its name.
        qint64 tot_cash = 0;
        QSet<QString> char_names;
        for (const QVariant& mc : chars) {
            tot_cash = sat_add(tot_cash, int_field(mc, keys::cash_coins));
            char_names.insert(text_field(mc, keys::name));
        }
        qint64 tot_stock = 0;
        for (const QVariant& inv : active_inv) {
            const LotFields& f = lot(inv);
            // Leaves out lots whose name matches none of the listed characters; they enter neither
            // the table nor the sum.
            if (!char_names.contains(f.mc)) continue;
            rows.append(inv);
            tot_stock = sat_add(tot_stock, sat_mul(f.buy, f.rem));
        }
        lbl_char_info->setText(
            u"<b>👥 Tüm Pazar Çarları ("_s + QString::number(chars.size()) +
            u" Çar)</b> — Toplam Çar Nakiti: <b>"_s + esc(merchant::format_money(tot_cash, u)) +
            u"</b> | Çarlardaki Tezgah Stoku ("_s + merchant::format_count(rows.size()) + u" kalem): <b>"_s +
            esc(merchant::format_money(tot_stock, u)) + u"</b> | Genel Çar Varlığı: <b>"_s +
            esc(merchant::format_money(sat_add(tot_cash, tot_stock), u)) + u"</b>"_s);
        // The cash field and these buttons act on one character, so they are hidden while none is
        // selected.
        cash_input->setVisible(false);
        btn_set_cash->setVisible(false);
        btn_add_item_to_char->setVisible(false);
        btn_edit_char->setVisible(false);
        btn_del_char->setVisible(false);
    }

    ListContext ctx;
    ctx.settings = settings;
    ctx.unit = u;
    ctx.tax_r = tax_r;
    ctx.theme = m_app->current_theme;
    // Unit, tax rate, settings and theme go in before the rows, so new rows never meet the context
    // of an earlier refresh.
    model->set_context(ctx);
    uikit::RecordsModel::Keys keys;
    // One key per row in the same order: keys[i] is the id of rows[i], empty for a lot without
    // one. The keys must be complete before the rows are moved into the model below.
    keys.reserve(size_t(rows.size()));
    for (const QVariant& inv : rows)
        keys.push_back(lot(inv).id);
    model->set_rows(std::move(rows), std::move(keys));
}

void MerchantCharsTab::on_row_action(int row, const QString& key) {
    // The row number comes from the view, so it is checked against the rows the model holds now
    // before a record is read.
    if (row < 0 || row >= model->rowCount()) return;
    // A copy: the shell's re-render replaces the model's rows while this runs.
    const QVariantMap inv = model->record_map(row);
    try {
        if (key == u"sell"_s) {
            m_app->open_sell_inventory(inv);
        } else if (key == u"edit"_s) {
            m_app->open_edit_inventory(inv);
        } else if (key == u"return"_s) {
            const std::optional<qint64> id = record_id(inv);
            if (!id) return;
            // Returning a lot moves its whole remainder: with 5 left, qty is 5. The empty
            // character name in the call takes it off the stall. If the remaining quantity cannot
            // be had from the record, 1 is sent.
            const qint64 qty = int_field_or(inv, keys::remaining_qty, 1);
            m_app->assign_inventory_char(*id,
                                         QVariantMap{{keys::merchant_char, QString()}, {keys::qty, qty}});
        }
    } catch (const std::exception& e) {
        m_app->report_error(u"karakterler sekmesi"_s, QString::fromUtf8(e.what()));
    }
}

} // namespace stallbook
