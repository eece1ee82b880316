/*
 * Shows the drops of a session in one table and their split among the party in two others, a
 * summary and one column per member. The constructor builds both cards; after that, filter
 * buttons, the trash box, the search field and clicks on a member only store a choice and emit
 * refresh_wanted. The tables are filled by refresh, which reads the session's store anew with
 * those choices. The member filter is a single string holding either a mode word or a player's
 * name, shared by the buttons and the summary table.
 */
#include "harvestdesk/farm_tab.h"

#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/farm_session.h"
#include "harvestdesk/format.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/ui_util.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// The large pair styles the member filter buttons, the small pair the view switch. Each pair
// differs only in its colors, so a button keeps its size when it changes state.
const QString kLargeActive =
    u"background-color: #0284c7; color: white; font-weight: bold; padding: 4px 10px; border-radius: 4px;"_s;
const QString kLargeInactive =
    u"background-color: #1e293b; color: #94a3b8; font-weight: bold; padding: 4px 10px; border-radius: 4px;"_s;
const QString kSmallActive =
    u"background-color: #0284c7; color: white; font-weight: bold; padding: 3px 8px; border-radius: 4px; font-size: 11px;"_s;
const QString kSmallInactive =
    u"background-color: #1e293b; color: #94a3b8; font-weight: bold; padding: 3px 8px; "
    u"border-radius: 4px; font-size: 11px;"_s;

// Combining two alignment flags gives a QFlags object; toInt turns it into a plain number usable
// in a constant and in Cell::align.
constexpr int kRight = (Qt::AlignRight | Qt::AlignVCenter).toInt();

// Names the first three entries and counts the rest: five entries give "4x A, 2x B, 1x C (+2
// diğer)". An empty list gives an empty text, which refresh_party shows as "-".
QString item_summary(const QVariantList& items) {
    QStringList parts;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, items.size()); ++i) {
        const QVariantMap e = items.at(i).toMap();
        parts.append(QString::number(core::integer(e, u"count"_s)) + u"x "_s + core::text(e, u"item"_s));
    }
    QString text = parts.join(u", "_s);
    if (items.size() > 3) text += u" (+"_s + QString::number(items.size() - 3) + u" diğer)"_s;
    return text;
}

} // namespace

FarmTab::FarmTab(FarmSession& session, QWidget* parent) : QWidget(parent), m_session(session) {
    setObjectName(u"tab_farm"_s);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);

    auto* left = new QFrame();
    build_drops_card(left);
    // The stretch factors 3 and 2 give the drops card three fifths of the width. Adding a frame to
    // the layout also makes this tab its parent, so it is deleted with the tab.
    layout->addWidget(left, 3);
    auto* right = new QFrame();
    build_party_card(right);
    layout->addWidget(right, 2);
}

void FarmTab::build_drops_card(QWidget* left) {
    left->setObjectName(u"card"_s);
    auto* left_l = new QVBoxLayout(left);
    left_l->setContentsMargins(10, 8, 10, 8);
    left_l->setSpacing(8);

    auto* filter_row = new QHBoxLayout();
    filter_row->setSpacing(6);
    // The helper captures by reference because it runs only during this call. The click slot lives
    // as long as the button and therefore keeps its own copy of the mode.
    const auto filter_button = [&](const QString& name, const QString& text, const QString& style,
                                   const QString& mode) {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        button->setStyleSheet(style);
        connect(button, &QPushButton::clicked, this, [this, mode] { set_member_filter(mode); });
        filter_row->addWidget(button);
        return button;
    };
    // The first button starts highlighted; its mode "ALL" is also what clear goes back to.
    m_f_all = filter_button(u"btn_f_all"_s, u"🔘 Tümü"_s, kLargeActive, u"ALL"_s);
    m_f_me = filter_button(u"btn_f_me"_s, u"🟢 Sadece Ben"_s, kLargeInactive, u"ME"_s);
    m_f_party = filter_button(u"btn_f_party"_s, u"🟠 Sadece Parti"_s, kLargeInactive, u"PARTY"_s);
    auto* show_trash = new QCheckBox(u"🗑️ Çöpleri Göster"_s);
    show_trash->setObjectName(u"chk_show_trash"_s);
    show_trash->setStyleSheet(u"color: #cbd5e1; font-weight: bold; font-size: 11px;"_s);
    connect(show_trash, &QCheckBox::toggled, this, [this](bool checked) { on_show_trash_toggled(checked); });
    filter_row->addWidget(show_trash);
    filter_row->addStretch();
    m_search = new QLineEdit();
    m_search->setObjectName(u"txt_search_drops"_s);
    m_search->setPlaceholderText(u"🔍 İtem ara..."_s);
    m_search->setFixedWidth(160);
    // Fires on each change of the text, also one made by code, which is why clear blocks the
    // signals of this field.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString&) { filter_drops_display(); });
    filter_row->addWidget(m_search);
    left_l->addLayout(filter_row);

    m_filter_badge = plain_label(QString());
    m_filter_badge->setObjectName(u"badge_active_filter"_s);
    m_filter_badge->setStyleSheet(u"color: #38bdf8; font-weight: bold; font-size: 11px;"_s);
    // Shown only while the drops are narrowed to one player by a click in the summary.
    m_filter_badge->hide();
    left_l->addWidget(m_filter_badge);

    m_drops = new uikit::CellsModel({u"📦 İtem Adı"_s, u"🔢 Adet"_s, u"👥 Kime Düştü"_s}, -1, this);
    QTableView* table_drops = make_table_view(m_drops, u"table_drops"_s, false, nullptr);
    table_drops->setMinimumHeight(180); // the head and four rows; a shorter window scrolls the page
    table_drops->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_drops->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The first two columns are as wide as their content; the last takes the remaining width,
    // since its text can name several receivers.
    table_drops->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    left_l->addWidget(table_drops);
}

void FarmTab::build_party_card(QWidget* right) {
    right->setObjectName(u"card"_s);
    auto* right_l = new QVBoxLayout(right);
    right_l->setContentsMargins(10, 8, 10, 8);
    right_l->setSpacing(8);
    auto* head = new QHBoxLayout();
    QLabel* title = plain_label(u"👥 Parti Üyeleri Dağılımı"_s);
    title->setStyleSheet(u"color: #38bdf8; font-weight: bold; font-size: 13px;"_s);
    head->addWidget(title);
    head->addStretch();
    m_view_summary = new QPushButton(u"📋 Özet Tablo"_s);
    m_view_summary->setObjectName(u"btn_view_summary"_s);
    m_view_summary->setStyleSheet(kSmallActive);
    // The 0 here and the 1 below are positions in m_party_views, given by the order in which the
    // two tables are added further down.
    connect(m_view_summary, &QPushButton::clicked, this, [this] { switch_party_view(0); });
    head->addWidget(m_view_summary);
    m_view_columns = new QPushButton(u"📊 Üye Sütunları"_s);
    m_view_columns->setObjectName(u"btn_view_columns"_s);
    m_view_columns->setStyleSheet(kSmallInactive);
    connect(m_view_columns, &QPushButton::clicked, this, [this] { switch_party_view(1); });
    head->addWidget(m_view_columns);
    right_l->addLayout(head);

    m_party_views = new QStackedWidget();
    m_party_views->setObjectName(u"stack_party_views"_s);
    m_party_summary = new uikit::CellsModel(
        {u"👤 Parti Üyesi"_s, u"📦 Drop"_s, u"💰 Coin"_s, u"💎 Değer"_s, u"📋 Aldığı Başlıca İtemler"_s}, -1,
        this);
    QTableView* table_party_summary =
        make_table_view(m_party_summary, u"table_party_summary"_s, false, nullptr);
    for (int c = 0; c < 4; ++c)
        table_party_summary->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table_party_summary->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    // The slot gets a row and reads the member's name from the model, so it works after each
    // refill of the table.
    connect(table_party_summary, &QTableView::clicked, this,
            [this](const QModelIndex& index) { on_party_member_clicked(index.row(), index.column()); });
    m_party_views->addWidget(table_party_summary);
    // Starts without columns because they depend on who is in the party; refresh_party sets them.
    m_party_columns_model = new uikit::CellsModel({}, -1, this);
    m_party_columns = make_table_view(m_party_columns_model, u"table_party_columns"_s, false, nullptr);
    m_party_views->addWidget(m_party_columns);
    m_party_views->setCurrentIndex(0);
    right_l->addWidget(m_party_views);
}

// Sets one of the three modes and takes back a filter on a single player, hence the badge is
// hidden. The comparisons leave one button highlighted at most.
void FarmTab::set_member_filter(const QString& mode) {
    m_active_member_filter = mode;
    m_filter_badge->hide();
    m_f_all->setStyleSheet(mode == u"ALL"_s ? kLargeActive : kLargeInactive);
    m_f_me->setStyleSheet(mode == u"ME"_s ? kLargeActive : kLargeInactive);
    m_f_party->setStyleSheet(mode == u"PARTY"_s ? kLargeActive : kLargeInactive);
    // The tab does not refill its tables itself here; whoever is connected to this signal decides
    // when refresh runs.
    Q_EMIT refresh_wanted();
}

// Needs no refresh: refresh_party fills both tables whichever is in front, so the hidden one is as
// current as the other.
void FarmTab::switch_party_view(int idx) {
    m_party_views->setCurrentIndex(idx);
    m_view_summary->setStyleSheet(idx == 0 ? kSmallActive : kSmallInactive);
    m_view_columns->setStyleSheet(idx == 1 ? kSmallActive : kSmallInactive);
}

// A click on any column selects the member of that row; the column number is ignored. A row
// without a cell in the model changes nothing.
void FarmTab::on_party_member_clicked(int row, int) {
    const Cell* cell = m_party_summary->cell_at(row, 0);
    if (!cell) return;
    // The visible text carries a colored mark and perhaps " (Ben)", so the bare name is taken from
    // the cell's user value, where refresh_party put it. The store query needs it in that form.
    const QString name = cell->user.toString();
    m_active_member_filter = name;
    m_filter_badge->setText(u"🎯 Filtrelenen Oyuncu: "_s + name +
                            u" (Tümünü görmek için '🔘 Tümü' butonuna tıklayın)"_s);
    m_filter_badge->show();
    Q_EMIT refresh_wanted();
}

void FarmTab::on_show_trash_toggled(bool checked) {
    m_show_trash_drops = checked;
    Q_EMIT refresh_wanted();
}

void FarmTab::filter_drops_display() {
    Q_EMIT refresh_wanted();
}

void FarmTab::refresh() {
    try {
        // The helpers below dereference session_id() without a check and rely on this test.
        if (!m_session.has_session()) {
            m_drops->clear();
            m_party_summary->clear();
            return;
        }
        // Each helper runs its queries before it touches a model. If the drops query throws, the
        // tables keep their earlier rows; if a party query throws, the drops are already new and
        // the party tables keep theirs.
        refresh_drops(m_show_trash_drops);
        refresh_party(m_show_trash_drops);
    } catch (const database::DatabaseError& e) {
        print_line(u"refresh_farm_tab hatası: "_s + e.message());
    } catch (const std::exception& e) {
        print_line(u"refresh_farm_tab hatası: "_s + QString::fromUtf8(e.what()));
    }
}

void FarmTab::clear() {
    m_drops->clear();
    m_party_summary->clear();
    m_party_columns_model->set_headers({});
    m_party_columns_model->clear();
    {
        // Emptying the field would emit textChanged and ask for a refresh in the middle of
        // clearing. The blocker ends with this scope, so typing works again afterwards.
        const QSignalBlocker quiet(m_search);
        m_search->clear();
    }
    m_filter_badge->hide();
    // The choice to show trash is not reset and applies to the next session too.
    m_active_member_filter = u"ALL"_s;
}

void FarmTab::refresh_drops(bool with_trash) {
    // No value puts no condition on the flag; 0 asks for counted drops only, as the booking stores
    // 1 for trash.
    const std::optional<int> is_filtered = with_trash ? std::nullopt : std::optional<int>(0);
    database::DropQuery query;
    // May be "ALL", "ME", "PARTY" or a player's name, as the last click left it.
    query.filter_mode = m_active_member_filter;
    query.is_filtered = is_filtered;
    query.my_name = m_session.my_name();
    const QList<database::ConsolidatedDropRow> rows =
        m_session.db().get_session_drops_consolidated(*m_session.session_id(), query);
    // Trimmed and lowercased like the texts it is compared with below. A field holding only spaces
    // becomes empty and hides no row.
    const QString search = core::lower(core::strip(m_search->text()));
    QList<QList<Cell>> drop_rows;
    for (const database::ConsolidatedDropRow& r : rows) {
        // The search runs here over the rows already read. A row stays if either its item name or
        // its receivers contain the text, so typing a member's name finds that member's drops.
        if (!search.isEmpty() && !core::lower(r.item_name).contains(search) &&
            !core::lower(r.breakdown).contains(search))
            continue;
        Cell name{(r.is_trash ? u"🗑️ "_s : u"📦 "_s) + r.item_name};
        name.font = cell_font(true);
        name.color = QColor(r.is_trash ? u"#94a3b8"_s : u"#f8fafc"_s);
        Cell qty{QString::number(r.quantity) + u" adet"_s};
        qty.font = cell_font(true);
        qty.color = QColor(u"#38bdf8"_s);
        qty.align = Qt::AlignCenter;
        Cell who{r.breakdown.isEmpty() ? u"-"_s : r.breakdown};
        who.font = cell_font(false);
        who.color = QColor(u"#fbbf24"_s);
        drop_rows.append({name, qty, who});
    }
    // The finished list replaces the old rows in one step, so rows left out by the search
    // disappear as well.
    m_drops->reset_cells(std::move(drop_rows));
}

// Fills both party tables from one pass over the members, so they show the same people in the same
// order. The member filter and the search are not applied here; only the trash choice is.
void FarmTab::refresh_party(bool with_trash) {
    const std::optional<int> is_filtered = with_trash ? std::nullopt : std::optional<int>(0);
    database::MatrixQuery mq;
    mq.registered_members = m_session.party_members();
    mq.my_name = m_session.my_name();
    mq.is_filtered = is_filtered;
    const qint64 id = *m_session.session_id();
    const QVariantMap matrix = m_session.db().get_party_matrix_data(id, mq);
    // The matrix used here brings drops and their worth; coins come from a query of their own and
    // are matched to members by name.
    const QVariantMap member_coins = m_session.db().get_session_member_coins(id, m_session.my_name());
    const QVariantList members = matrix.value(u"members"_s).toList();
    const QVariantMap totals = matrix.value(u"member_totals"_s).toMap();
    const QVariantMap item_lists = matrix.value(u"member_item_lists"_s).toMap();

    QList<QList<Cell>> summary_rows;
    QStringList headers;
    QList<QVariantList> columns;
    QList<bool> columns_me;
    for (const QVariant& m : members) {
        // Each entry is a pair of name and "is the player". Reading with value() gives an empty
        // name or false for a short entry, where at() would require the element to exist.
        const QVariantList pair = m.toList();
        const QString name = pair.value(0).toString();
        const bool is_me = pair.value(1).toBool();
        const QVariantMap total = totals.value(name).toMap();
        const qint64 count = core::integer(total, u"count"_s);
        const qint64 val = core::integer(total, u"val"_s);
        const QVariantList items = item_lists.value(name).toList();

        Cell c0{is_me ? u"🟢 "_s + name + u" (Ben)"_s : u"🟠 "_s + name};
        // The undecorated name, which on_party_member_clicked reads back for the filter.
        c0.user = name;
        c0.font = cell_font(true);
        c0.color = QColor(is_me ? u"#38bdf8"_s : u"#f59e0b"_s);
        Cell c1{QString::number(count) + u" adet"_s};
        c1.font = cell_font(true);
        c1.align = Qt::AlignCenter;
        Cell c2{grouped(core::to_int(member_coins.value(name)))};
        c2.color = QColor(u"#fbbf24"_s);
        c2.align = kRight;
        Cell c3{coins_text(val)};
        c3.font = cell_font(true);
        c3.color = QColor(u"#10b981"_s);
        c3.align = kRight;
        const QString summary = item_summary(items);
        // The dash for a member without items also gets a dimmer color, so it does not read as an
        // item.
        Cell c4{summary.isEmpty() ? u"-"_s : summary};
        c4.color = QColor(summary.isEmpty() ? u"#64748b"_s : u"#cbd5e1"_s);
        summary_rows.append({c0, c1, c2, c3, c4});

        // The line feed splits the header in two: the marked name above, the number of drops and
        // their worth below.
        headers.append((is_me ? u"🟢"_s : u"🟠"_s) + u" "_s + name + (is_me ? u" (Ben)"_s : QString()) +
                       u"\n("_s + QString::number(count) + u" Drop • "_s + grouped(val) + u" Coins)"_s);
        // headers, columns and columns_me grow together once per member, so one index means the
        // same member in all three.
        columns.append(items);
        columns_me.append(is_me);
    }
    m_party_summary->reset_cells(std::move(summary_rows));

    qsizetype longest = 0;
    for (const QVariantList& items : columns)
        longest = std::max(longest, items.size());
    // The longest item list sets the height: lists of four and two entries give four rows, the
    // second column ending in two dashes. If nobody has an item, one row of dashes remains instead
    // of an empty table.
    const qsizetype row_count = longest == 0 ? 1 : longest;
    // Each row is created with one cell per member up front, because the loops below fill the grid
    // column by column and assign by index.
    QList<QList<Cell>> grid(row_count, QList<Cell>(columns.size()));
    for (qsizetype c = 0; c < columns.size(); ++c) {
        for (qsizetype r = 0; r < row_count; ++r) {
            Cell cell;
            cell.align = Qt::AlignCenter;
            // Below the end of a member's own list the cell is a placeholder; reading the list
            // there would go out of range.
            if (r < columns.at(c).size()) {
                const QVariantMap e = columns.at(c).at(r).toMap();
                cell.text = u"📦 "_s + QString::number(core::integer(e, u"count"_s)) + u"x "_s +
                            core::text(e, u"item"_s);
                cell.font = cell_font(true);
                cell.color = QColor(columns_me.at(c) ? u"#38bdf8"_s : u"#f59e0b"_s);
            } else {
                cell.text = u"-"_s;
                cell.color = QColor(u"#475569"_s);
            }
            grid[r][c] = cell;
        }
    }
    m_party_columns_model->set_headers(headers);
    m_party_columns_model->reset_cells(std::move(grid));
    // Set again on each refresh because the number of members varies, and only after set_headers,
    // since a resize mode can be given only to a section that exists.
    for (int c = 0; c < headers.size(); ++c)
        m_party_columns->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
}

} // namespace harvestdesk
