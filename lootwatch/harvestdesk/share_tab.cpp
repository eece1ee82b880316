/*
 * Shows the equal split of a farm session and lets the user correct the amounts behind it.
 * refresh() copies the store's rows into the tab; recalculate_share_pool() joins them with the
 * session's prices and typed amounts, plans the split, and writes the input tables, the cards and
 * the settlement. An accepted or refused edit, a fill button or a new head count ends in that same
 * recalculation. m_share_shown keeps the inputs on screen, so that an edited row number leads back
 * to a name. Refused texts wait in maps keyed by that name, apart from the amounts in use.
 */
#include "harvestdesk/share_tab.h"

#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/farm_session.h"
#include "harvestdesk/format.h"
#include "harvestdesk/share.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/ui_util.h"
#include "itemindex/itemindex.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

constexpr int kRight = (Qt::AlignRight | Qt::AlignVCenter).toInt();
// A table shows its head and three rows at the least; where the window is shorter the page scrolls.
constexpr int kMinTableHeight = 120;

Cell plain(const QString& text, int align = 0) {
    Cell c{text};
    c.align = align;
    return c;
}

Cell bold(const QString& text, const QString& color, int align = 0) {
    Cell c{text};
    c.color = QColor(color);
    c.font = cell_font(true);
    c.align = align;
    return c;
}

// The order of the cells must match the headers given in build_inputs(), and the price must stay
// in column 3, the one on_share_item_price_changed() accepts. The total uses the price in use: 3
// pieces at 2000 give 6000.
QList<Cell> item_row(const QString& name, qint64 qty, qint64 reference, qint64 actual) {
    Cell price = bold(grouped(actual), u"#38bdf8"_s, kRight);
    price.editable = true;
    return {plain(name), plain(QString::number(qty), Qt::AlignCenter), plain(grouped(reference), kRight),
            price, bold(coins_text(core::sat_mul(qty, actual)), u"#10b981"_s, kRight)};
}

// Columns 2 and 3, trash money and ground coins, are the editable ones, and
// on_share_trash_cell_changed() tells them apart by these numbers. The total adds both: 5000 of
// trash and 1200 from the ground give 6200.
QList<Cell> member_row(const QString& name, bool is_me, qint64 trash_count, qint64 trash, qint64 ground) {
    Cell c0{member_label(name, is_me)};
    c0.color = QColor(is_me ? u"#38bdf8"_s : u"#f59e0b"_s);
    Cell c2 = bold(grouped(trash), u"#f59e0b"_s, kRight);
    c2.editable = true;
    Cell c3 = plain(grouped(ground), kRight);
    c3.editable = true;
    return {c0, plain(QString::number(trash_count) + u" adet"_s, Qt::AlignCenter), c2, c3,
            bold(coins_text(core::sat_add(trash, ground)), u"#10b981"_s, kRight)};
}

// Hands back two things: the frame as the result and its inner layout through the reference. The
// frame has no parent yet; the caller has to add it to a layout of the tab, which makes the tab
// its owner.
QFrame* card_frame(QVBoxLayout*& layout, int spacing) {
    auto* frame = new QFrame();
    frame->setObjectName(u"card"_s);
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(spacing);
    return frame;
}

} // namespace

// The session is kept by reference and must outlive the tab. The store is not read here: the
// tables start without rows and both cards at 0 Coins.
ShareTab::ShareTab(FarmSession& session, QWidget* parent) : QWidget(parent), m_session(session) {
    setObjectName(u"tab_share"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    build_cards(layout);
    build_inputs(layout);
    build_settlement(layout);
}

void ShareTab::build_cards(QVBoxLayout* layout) {
    auto* cards = new QHBoxLayout();
    cards->setSpacing(10);
    auto [pool_card, pool_value, pool_sub] =
        make_card(u"💰 TOPLAM FARM HAVUZU"_s, u"0 Coins"_s, u"İtem + Çöp + Kasa"_s, u"#10b981"_s);
    m_total_pool = pool_value;
    cards->addWidget(pool_card);

    QVBoxLayout* count_l = nullptr;
    QFrame* count_card = card_frame(count_l, 3);
    QLabel* count_title = plain_label(u"👥 BÖLÜŞECEK KİŞİ SAYISI"_s);
    count_title->setStyleSheet(u"color: #38bdf8; font-size: 11px; font-weight: bold;"_s);
    count_l->addWidget(count_title);
    auto* count_row = new QHBoxLayout();
    m_members = new QSpinBox();
    m_members->setObjectName(u"spin_share_members"_s);
    m_members->setRange(1, 8);
    // The player is counted on top of the party members, up to the box's limit of 8: three members
    // give 4, nine give 8.
    m_members->setValue(int(std::min<qint64>(8, m_session.party_members().size() + 1)));
    count_row->addWidget(m_members);
    QLabel* person = plain_label(u"Kişi"_s);
    person->setStyleSheet(u"color: #94a3b8; font-size: 12px; font-weight: bold;"_s);
    count_row->addWidget(person);
    count_row->addStretch();
    count_l->addLayout(count_row);
    // Connected only after the first setValue(): recalculate_share_pool() writes to the table
    // models and the per-person label, which do not exist yet at that point.
    connect(m_members, &QSpinBox::valueChanged, this, [this](int) { recalculate_share_pool(); });
    cards->addWidget(count_card);

    auto [per_card, per_value, per_sub] =
        make_card(u"💎 KİŞİ BAŞI NET GELİR"_s, u"0 Coins"_s, u"Eşit Paylaşım Hedefi"_s, u"#a855f7"_s);
    m_per_person = per_value;
    cards->addWidget(per_card);
    layout->addLayout(cards);
}

void ShareTab::build_inputs(QVBoxLayout* layout) {
    auto* middle = new QHBoxLayout();
    middle->setSpacing(10);
    // Builds one of the two input cards and puts it in the middle row. The model parameter is a
    // reference to the member pointer, so m_items or m_trash is set in here, and the cell_edited
    // connections below have to come after both calls.
    const auto input_card = [&](const QString& title, const QString& title_style, const QString& button_text,
                                const QString& button_style, auto on_click, uikit::CellsModel*& model,
                                const QStringList& headers, const QString& name) {
        QVBoxLayout* l = nullptr;
        QFrame* frame = card_frame(l, 6);
        auto* head = new QHBoxLayout();
        QLabel* t = plain_label(title);
        t->setStyleSheet(title_style);
        head->addWidget(t);
        head->addStretch();
        auto* b = new QPushButton(button_text);
        b->setStyleSheet(button_style);
        // on_click is a pointer to a member function, captured by value because the click comes
        // long after this lambda has returned.
        connect(b, &QPushButton::clicked, this, [this, on_click] { (this->*on_click)(); });
        head->addWidget(b);
        l->addLayout(head);
        model = new uikit::CellsModel(headers, -1, this);
        QTableView* view = make_table_view(model, name, true, nullptr);
        view->setMinimumHeight(kMinTableHeight);
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < 5; ++c)
            view->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        l->addWidget(view);
        middle->addWidget(frame);
    };
    input_card(
        u"📦 Ana Dropların Satış Fiyatları"_s, u"color: #38bdf8; font-weight: bold; font-size: 12px;"_s,
        u"⚡ Pazar Fiyatlarını Doldur"_s,
        u"background-color: #0284c7; color: white; padding: 3px 8px; font-size: 10px; font-weight: bold;"_s,
        &ShareTab::fill_market_prices_for_share, m_items,
        {u"İtem Adı"_s, u"Adet"_s, u"Pazar Fiyatı"_s, u"Gerçek Satış Fiyatı ✏️"_s, u"Toplam"_s},
        u"table_share_items"_s);
    input_card(
        u"🗑️ Üye Çöp & Kasa Paraları"_s, u"color: #f59e0b; font-weight: bold; font-size: 12px;"_s,
        u"⚡ NPC Değerlerini Yükle"_s,
        u"background-color: #d97706; color: white; padding: 3px 8px; font-size: 10px; font-weight: bold;"_s,
        &ShareTab::fill_npc_trash_for_share, m_trash,
        {u"Üye Adı"_s, u"Çöp Adedi"_s, u"Çöp Parası ✏️"_s, u"Yerden Coin ✏️"_s, u"Toplam Kasa"_s},
        u"table_share_trash"_s);
    // The user's edits come through cell_edited, while the writes of show_inputs() do not, so a
    // recalculation started by an edit does not start another one.
    connect(m_items, &uikit::CellsModel::cell_edited, this,
            [this](int row, int column) { on_share_item_price_changed(row, column); });
    connect(m_trash, &uikit::CellsModel::cell_edited, this,
            [this](int row, int column) { on_share_trash_cell_changed(row, column); });
    layout->addLayout(middle, 2);
}

void ShareTab::build_settlement(QVBoxLayout* layout) {
    QVBoxLayout* settle_l = nullptr;
    QFrame* settle_card = card_frame(settle_l, 6);
    auto* settle_head = new QHBoxLayout();
    QLabel* settle_title =
        plain_label(u"🤝 Otomatik Hesaplaşma ve Trade Talimatları (Kim Kime Ne Ödeyecek?)"_s);
    settle_title->setStyleSheet(u"color: #10b981; font-weight: bold; font-size: 12px;"_s);
    settle_head->addWidget(settle_title);
    settle_head->addStretch();
    auto* copy = new QPushButton(u"📋 Pay Raporunu Kopyala (Discord / Chat)"_s);
    copy->setStyleSheet(u"background-color: #059669; color: white; font-weight: bold; padding: 4px 12px;"_s);
    connect(copy, &QPushButton::clicked, this, [this] { copy_share_report_to_clipboard(); });
    settle_head->addWidget(copy);
    settle_l->addLayout(settle_head);
    m_settlement = new uikit::CellsModel({u"Oyuncu Adı"_s, u"Kasadaki Para"_s, u"Hak Ettiği Pay"_s,
                                          u"Bakiye"_s, u"Yapılması Gereken Transfer (Trade Talimatı)"_s},
                                         -1, this);
    QTableView* table_share_settlement =
        make_table_view(m_settlement, u"table_share_settlement"_s, false, nullptr);
    table_share_settlement->setMinimumHeight(kMinTableHeight);
    // The columns with short values take the width of their contents, which leaves the rest of the
    // table to the transfer text in column 4.
    for (int c = 0; c < 4; ++c)
        table_share_settlement->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table_share_settlement->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    settle_l->addWidget(table_share_settlement);
    layout->addWidget(settle_card, 1);
}

void ShareTab::refresh() {
    try {
        // Read into locals first: if one query throws, the three sets of rows from the last
        // refresh stay together and the screen keeps what it had. Without a session the locals
        // stay empty and the split is worked out from no rows.
        QVariantList items, members;
        QVariantMap member_coins;
        if (m_session.has_session()) {
            const qint64 id = *m_session.session_id();
            database::DatabaseManager& db = m_session.db();
            items = db.get_share_items_summary(id);
            members = db.get_party_trash_summary(id, m_session.party_members(), m_session.my_name());
            member_coins = db.get_session_member_coins(id, m_session.my_name());
        }
        m_share_items_rows = std::move(items);
        m_share_member_rows = std::move(members);
        m_share_member_coins = std::move(member_coins);
        recalculate_share_pool();
    } catch (const database::DatabaseError& e) {
        print_line(u"refresh_share_tab hatası: "_s + e.message());
    } catch (const std::exception& e) {
        print_line(u"refresh_share_tab hatası: "_s + QString::fromUtf8(e.what()));
    }
}

// No widget is written here; clear() does that. With m_share_shown empty the edit handlers find no
// valid row, so an edit arriving before the next recalculation is ignored.
void ShareTab::clear_share_state() {
    m_session.clear_share_overrides();
    m_refused_prices.clear();
    m_refused_trash.clear();
    m_refused_ground.clear();
    m_share_items_rows.clear();
    m_share_member_rows.clear();
    m_share_member_coins.clear();
    m_share_shown = {};
}

namespace {

// An editable amount cell: the amount in use, or the refused text as typed, marked.
Cell amount_cell(Cell cell, qint64 amount, const QMap<QString, RefusedAmount>& refused, const QString& name) {
    // A refusal is found by name and not by row, so it stays with its item or member when the rows
    // move. The cell shows what was typed, while the tooltip states the amount the split really
    // uses.
    const auto it = refused.constFind(name);
    if (it == refused.constEnd()) {
        cell.text = grouped(amount);
        return cell;
    }
    cell.text = it->text;
    cell.color = QColor(u"#ef4444"_s);
    cell.tooltip = u"Tutar "_s + it->reason + u"; hesapta "_s + grouped(amount) + u" kullanılıyor."_s;
    return cell;
}

// Rows keep their place when the names are the same: an editor open in one of them stays open.
void put_rows(uikit::CellsModel* model, QList<QList<Cell>> rows, const QStringList& names,
              const QStringList& shown) {
    // The lists are compared in order, so the same names in another order cause a reset too. The
    // row count is taken from the model itself, in case it holds a different number of rows than
    // the names last shown.
    if (names != shown || model->rowCount() != rows.size()) {
        model->reset_cells(std::move(rows));
        return;
    }
    // Column 0 holds the names that just compared equal, so writing starts at the value columns.
    for (int c = 1; c < model->columnCount(); ++c) {
        QList<Cell> column;
        for (const QList<Cell>& row : rows)
            column.append(row.value(c));
        model->set_column(c, column);
    }
}

} // namespace

void ShareTab::recalculate_share_pool() {
    try {
        const ShareInputs in = share_inputs(m_share_items_rows, m_share_member_rows, m_share_member_coins,
                                            m_session.item_prices(), m_session.share_overrides());

        // Nobody listed is left out of the split: the head count starts at the people listed.
        qint64 listed = 0;
        {
            // A trial plan with a head count of 1, made only to learn member_count, which becomes
            // the lower limit of the box.
            const SharePlan probe = plan_share(in, m_session.my_name(), 1);
            listed = probe.member_count;
        }
        {
            // setRange() pulls the value into the new range and would emit valueChanged, running
            // this method again inside itself. With 5 people listed the range is 5 to 8 and a
            // value of 3 becomes 5; with 10 it is 10 to 10; with none it is 1 to 8.
            const QSignalBlocker quiet(m_members);
            const int low = int(std::min<qint64>(listed, 999));
            m_members->setRange(std::max(1, low), std::max(8, low));
            m_members->setToolTip(
                listed > 1 ? u"Listede "_s + QString::number(listed) +
                                 u" kişi var; daha az kişi seçilemez. Listede olmayanlar için artırın."_s
                           : QString());
        }
        // The box is read after its range was set, so the head count used here has already been
        // raised to the people listed.
        const SharePlan plan = plan_share(in, m_session.my_name(), m_members->value());

        // Everything is computed; from here on only writes.
        show_inputs(in);
        // Assigned after show_inputs(), which compares the new names with the old ones kept here
        // to decide whether rows can stay. The edit handlers look their rows up in it, so it must
        // match what the tables now hold.
        m_share_shown = in;
        show_settlement(plan);
        m_session.set_share_members_count(plan.member_count);
    } catch (const std::exception& e) {
        print_line(u"recalculate_share_pool hatası: "_s + QString::fromUtf8(e.what()));
    }
}

void ShareTab::show_inputs(const ShareInputs& in) {
    QList<QList<Cell>> item_rows;
    QStringList item_names;
    for (const ShareItem& it : in.items) {
        QList<Cell> row = item_row(it.name, it.quantity, it.reference, it.price);
        // The total in the last column was already worked out from it.price, so a refused text
        // changes what the price cell shows and not the sum beside it.
        row[3] = amount_cell(row[3], it.price, m_refused_prices, it.name);
        item_rows.append(row);
        item_names.append(it.name);
    }
    QStringList shown_items;
    for (const ShareItem& it : m_share_shown.items)
        shown_items.append(it.name);
    put_rows(m_items, std::move(item_rows), item_names, shown_items);

    QList<QList<Cell>> member_rows;
    QStringList member_names;
    for (const ShareMember& m : in.members) {
        QList<Cell> row = member_row(m.name, m.is_me, m.trash_count, m.trash, m.ground);
        row[2] = amount_cell(row[2], m.trash, m_refused_trash, m.name);
        row[3] = amount_cell(row[3], m.ground, m_refused_ground, m.name);
        member_rows.append(row);
        member_names.append(m.name);
    }
    QStringList shown_members;
    for (const ShareMember& m : m_share_shown.members)
        shown_members.append(m.name);
    put_rows(m_trash, std::move(member_rows), member_names, shown_members);
}

void ShareTab::show_settlement(const SharePlan& plan) {
    m_total_pool->setText(coins_text(plan.grand_pool));
    m_per_person->setText(coins_text(plan.per_person));
    QList<QList<Cell>> rows;
    for (const SettlementRow& s : plan.settlement) {
        Cell c0 = bold(member_label(s.name, s.is_me), s.is_me ? u"#38bdf8"_s : u"#f59e0b"_s);
        Cell c2 = plain(coins_text(plan.per_person), Qt::AlignCenter);
        c2.color = QColor(u"#c084fc"_s);
        Cell c4{s.instructions};
        c4.font = cell_font(true);
        rows.append({c0, plain(coins_text(s.bag), Qt::AlignCenter), c2,
                     bold(s.status, s.status_color, Qt::AlignCenter), c4});
    }
    // Replaced whole each time: the view over this model does not allow editing, so there is no
    // open editor to lose.
    m_settlement->reset_cells(std::move(rows));
}

// A typed amount is taken when it reads as the desk's amount fields read it; otherwise the text
// stays in its cell, marked, the amount in use stays, and a box names the field.
bool ShareTab::take_share_amount(uikit::CellsModel* model, int row, int column, const QString& name,
                                 ShareField field, QMap<QString, RefusedAmount>& refused, qint64 shown) {
    const QString typed = model->text(row, column);
    QString reason;
    const std::optional<qint64> amount = read_share_amount(typed, &reason);
    if (!amount) {
        // The refusal is stored before the recalculation so that show_inputs() finds it and marks
        // the cell. The box opens after that, over a table that already shows the mark.
        refused.insert(name, {typed, reason});
        recalculate_share_pool();
        // The column title without its pencil sign names the field in the message: "Çöp Parası ✏️"
        // becomes "Çöp Parası".
        const QString field =
            core::strip(model->headerData(column, Qt::Horizontal).toString().remove(u"✏️"_s));
        uikit::warning(this, u"Geçersiz Tutar"_s, box_text(share_refusal_text(field, name, typed, reason)));
        return false;
    }
    // Taking the entry out is what unmarks the cell at the recalculation below; whether there was
    // one is kept for the test that follows.
    const bool was_refused = refused.remove(name) > 0;
    // The amount shown before the edit keeps following the store; anything else is the user's.
    const ShareOverrides& in_use = m_session.share_overrides();
    const QMap<QString, qint64>& overrides = field == ShareField::item_price ? in_use.item_prices
                                             : field == ShareField::trash    ? in_use.trash
                                                                             : in_use.ground;
    // With 500 shown and no override, typing 500 stores nothing and typing 600 stores 600. Typing
    // 500 where an override exists, or in a cell that had been refused, does store 500.
    if (*amount != shown || overrides.contains(name) || was_refused)
        m_session.set_share_override(field, name, *amount);
    recalculate_share_pool();
    return true;
}

void ShareTab::on_share_item_price_changed(int row, int column) {
    if (column != 3 || row < 0 || row >= m_share_shown.items.size()) return;
    // A copy and not a reference: take_share_amount() recalculates, which assigns m_share_shown
    // anew, and on a refusal it still needs the name afterwards for the box.
    const ShareItem it = m_share_shown.items.at(row);
    take_share_amount(m_items, row, column, it.name, ShareField::item_price, m_refused_prices, it.price);
}

void ShareTab::on_share_trash_cell_changed(int row, int column) {
    if ((column != 2 && column != 3) || row < 0 || row >= m_share_shown.members.size()) return;
    // Copied because the recalculation replaces the list this row comes from while the name is
    // still in use.
    const ShareMember m = m_share_shown.members.at(row);
    if (column == 2)
        take_share_amount(m_trash, row, column, m.name, ShareField::trash, m_refused_trash, m.trash);
    else
        take_share_amount(m_trash, row, column, m.name, ShareField::ground, m_refused_ground, m.ground);
}

// Every item shown gets an override, so prices typed before are replaced and the filled ones count
// as the user's from then on. The split runs once, after the loop.
void ShareTab::fill_market_prices_for_share() {
    for (const ShareItem& it : std::as_const(m_share_shown.items)) {
        // The price is looked up under the stripped name, but the override and the refusal are
        // keyed by the name as listed. A negative price would be stored as 0.
        const qint64 price = m_session.unit_price(core::strip(it.name));
        m_session.set_share_override(ShareField::item_price, it.name, std::max<qint64>(0, price));
        m_refused_prices.remove(it.name);
    }
    recalculate_share_pool();
}

// Typed ground coins and their refusals are left as they are; only the trash column goes back to
// the store's values.
void ShareTab::fill_npc_trash_for_share() {
    // The store's trash values again, following new trash drops: typed trash money is dropped.
    for (const ShareMember& m : std::as_const(m_share_shown.members)) {
        m_session.remove_share_override(ShareField::trash, m.name);
        m_refused_trash.remove(m.name);
    }
    // When the query fails, the member rows read before stay in use. The typed trash amounts are
    // already gone by then, so the split below still has to run, on those older rows.
    try {
        if (m_session.has_session())
            m_share_member_rows = m_session.db().get_party_trash_summary(
                *m_session.session_id(), m_session.party_members(), m_session.my_name());
    } catch (const database::DatabaseError& e) {
        print_line(u"fill_npc_trash_for_share hatası: "_s + e.message());
        uikit::warning(this, u"NPC Değerleri Yüklenemedi"_s, box_text(e.message()));
    }
    recalculate_share_pool();
}

// Built from the texts on screen and not from a new plan: the head count, both cards and the
// settlement rows are read back from the widgets, so the report says what the tab shows.
QString ShareTab::share_report() const {
    const QString rule = QString(50, QLatin1Char('='));
    QStringList lines{
        rule,
        u"⚔️ KNIGHT ONLINE - FARM PAYLAŞIM RAPORU ⚔️"_s,
        rule,
        u"📅 Tarih: "_s + core::now().toString(u"yyyy-MM-dd HH:mm:ss"_s),
        u"👥 Paylaşılan Kişi Sayısı: "_s + QString::number(m_members->value()) + u" Kişi"_s,
        u"💰 TOPLAM FARM HAVUZU   : "_s + m_total_pool->text(),
        u"💎 KİŞİ BAŞI DÜŞEN NET PAY : "_s + m_per_person->text(),
        QString(50, QLatin1Char('-')),
        u"\n🤝 TRADE HESAPLAŞMA TALİMATLARI:"_s,
    };
    // Columns 0 and 4 are the player's label and the transfer text written by show_settlement(); a
    // change of column order there has to be followed here.
    for (int r = 0; r < m_settlement->rowCount(); ++r)
        lines.append(u" • "_s + m_settlement->text(r, 0) + u": "_s + m_settlement->text(r, 4));
    lines.append(rule);
    return lines.join(u"\n"_s);
}

void ShareTab::copy_share_report_to_clipboard() {
    QApplication::clipboard()->setText(share_report());
    uikit::information(
        this, u"Kopyalandı"_s,
        u"Paylaşım ve trade raporu panoya kopyalandı!\nDiscord veya chatte yapıştırabilirsiniz."_s);
}

void ShareTab::clear() {
    m_items->clear();
    m_trash->clear();
    clear_share_state();
    {
        const QSignalBlocker quiet(m_members);
        m_members->setRange(1, 8); // nobody is listed any more
    }
    // Set outside the blocker, so a value other than 1 emits valueChanged and recalculates.
    // clear_share_state() must have run by then, or the old rows would be split and shown again.
    m_members->setValue(1);
    // The cards are written last because the recalculation above may have set them.
    m_total_pool->setText(u"0 Coins"_s);
    m_per_person->setText(u"0 Coins"_s);
}

// Moves the refusals of trash and ground coins; refused prices are keyed by item and do not
// change. take() removes the old entry before insert() files it under the new name, replacing one
// already there. The session's overrides are not touched here and nothing is redrawn.
void ShareTab::rename_member(const QString& old_name, const QString& new_name) {
    if (old_name == new_name) return;
    for (auto* refused : {&m_refused_trash, &m_refused_ground})
        if (refused->contains(old_name)) refused->insert(new_name, refused->take(old_name));
}

void ShareTab::follow_party(qsizetype members) {
    // The rows of the party as it is now come first: the head count cannot go below the people
    // they list, and no longer counts those who left it.
    refresh();
    // The player is added to the members: a party of 3 gives 4, and one of 9 gives 8 while the
    // maximum is 8. A changed value emits valueChanged, so the split is worked out again with the
    // new count.
    m_members->setValue(int(std::min<qint64>(members + 1, m_members->maximum())));
}

QString ShareTab::total_pool_text() const {
    return m_total_pool->text();
}

QString ShareTab::per_person_text() const {
    return m_per_person->text();
}

} // namespace harvestdesk
