// The farm tab: the drops list with its member filter, trash switch and search, and the two
// views of the party's share.
#include "harvestdesk/mainwindow.h"

#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/cellmodel.h"
#include "harvestdesk/format.h"
#include "harvestdesk/ui_util.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

const QString kLargeActive =
    u"background-color: #0284c7; color: white; font-weight: bold; padding: 4px 10px; border-radius: 4px;"_s;
const QString kLargeInactive =
    u"background-color: #1e293b; color: #94a3b8; font-weight: bold; padding: 4px 10px; border-radius: 4px;"_s;
const QString kSmallActive =
    u"background-color: #0284c7; color: white; font-weight: bold; padding: 3px 8px; border-radius: 4px; font-size: 11px;"_s;
const QString kSmallInactive =
    u"background-color: #1e293b; color: #94a3b8; font-weight: bold; padding: 3px 8px; "
    u"border-radius: 4px; font-size: 11px;"_s;

const Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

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

void MainWindow::init_tab_farm() {
    auto* layout = new QHBoxLayout(tab_farm);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);

    auto* left = new QFrame();
    left->setObjectName(u"card"_s);
    auto* left_l = new QVBoxLayout(left);
    left_l->setContentsMargins(10, 8, 10, 8);
    left_l->setSpacing(8);

    auto* filter_row = new QHBoxLayout();
    filter_row->setSpacing(6);
    const auto filter_button = [&](QPushButton*& member, const QString& text, const QString& style,
                                   const QString& mode) {
        member = new QPushButton(text);
        member->setStyleSheet(style);
        connect(member, &QPushButton::clicked, this, [this, mode] { set_member_filter(mode); });
        filter_row->addWidget(member);
    };
    filter_button(btn_f_all, u"🔘 Tümü"_s, kLargeActive, u"ALL"_s);
    filter_button(btn_f_me, u"🟢 Sadece Ben"_s, kLargeInactive, u"ME"_s);
    filter_button(btn_f_party, u"🟠 Sadece Parti"_s, kLargeInactive, u"PARTY"_s);
    chk_show_trash = new QCheckBox(u"🗑️ Çöpleri Göster"_s);
    chk_show_trash->setStyleSheet(u"color: #cbd5e1; font-weight: bold; font-size: 11px;"_s);
    connect(chk_show_trash, &QCheckBox::toggled, this,
            [this](bool checked) { on_show_trash_toggled(checked); });
    filter_row->addWidget(chk_show_trash);
    filter_row->addStretch();
    txt_search_drops = new QLineEdit();
    txt_search_drops->setPlaceholderText(u"🔍 İtem ara..."_s);
    txt_search_drops->setFixedWidth(160);
    connect(txt_search_drops, &QLineEdit::textChanged, this,
            [this](const QString&) { filter_drops_display(); });
    filter_row->addWidget(txt_search_drops);
    left_l->addLayout(filter_row);

    badge_active_filter = plain_label(QString());
    badge_active_filter->setStyleSheet(u"color: #38bdf8; font-weight: bold; font-size: 11px;"_s);
    badge_active_filter->hide();
    left_l->addWidget(badge_active_filter);

    drops_model = new CellModel(3, this);
    drops_model->set_headers({u"📦 İtem Adı"_s, u"🔢 Adet"_s, u"👥 Kime Düştü"_s});
    table_drops = make_table_view(drops_model, u"table_drops"_s, false, nullptr);
    table_drops->setMinimumHeight(180); // the head and four rows; a shorter window scrolls the page
    table_drops->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_drops->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_drops->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    left_l->addWidget(table_drops);
    layout->addWidget(left, 3);

    auto* right = new QFrame();
    right->setObjectName(u"card"_s);
    auto* right_l = new QVBoxLayout(right);
    right_l->setContentsMargins(10, 8, 10, 8);
    right_l->setSpacing(8);
    auto* head = new QHBoxLayout();
    QLabel* title = plain_label(u"👥 Parti Üyeleri Dağılımı"_s);
    title->setStyleSheet(u"color: #38bdf8; font-weight: bold; font-size: 13px;"_s);
    head->addWidget(title);
    head->addStretch();
    btn_view_summary = new QPushButton(u"📋 Özet Tablo"_s);
    btn_view_summary->setStyleSheet(kSmallActive);
    connect(btn_view_summary, &QPushButton::clicked, this, [this] { switch_party_view(0); });
    head->addWidget(btn_view_summary);
    btn_view_columns = new QPushButton(u"📊 Üye Sütunları"_s);
    btn_view_columns->setStyleSheet(kSmallInactive);
    connect(btn_view_columns, &QPushButton::clicked, this, [this] { switch_party_view(1); });
    head->addWidget(btn_view_columns);
    right_l->addLayout(head);

    stack_party_views = new QStackedWidget();
    party_summary_model = new CellModel(5, this);
    party_summary_model->set_headers(
        {u"👤 Parti Üyesi"_s, u"📦 Drop"_s, u"💰 Coin"_s, u"💎 Değer"_s, u"📋 Aldığı Başlıca İtemler"_s});
    table_party_summary = make_table_view(party_summary_model, u"table_party_summary"_s, false, nullptr);
    for (int c = 0; c < 4; ++c)
        table_party_summary->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table_party_summary->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    connect(table_party_summary, &QTableView::clicked, this,
            [this](const QModelIndex& index) { on_party_member_clicked(index.row(), index.column()); });
    stack_party_views->addWidget(table_party_summary);
    party_columns_model = new CellModel(0, this);
    table_party_columns = make_table_view(party_columns_model, u"table_party_columns"_s, false, nullptr);
    stack_party_views->addWidget(table_party_columns);
    stack_party_views->setCurrentIndex(0);
    right_l->addWidget(stack_party_views);
    layout->addWidget(right, 2);
}

void MainWindow::set_member_filter(const QString& mode) {
    active_member_filter = mode;
    badge_active_filter->hide();
    btn_f_all->setStyleSheet(mode == u"ALL"_s ? kLargeActive : kLargeInactive);
    btn_f_me->setStyleSheet(mode == u"ME"_s ? kLargeActive : kLargeInactive);
    btn_f_party->setStyleSheet(mode == u"PARTY"_s ? kLargeActive : kLargeInactive);
    refresh_farm_tab();
}

void MainWindow::switch_party_view(int idx) {
    if (stack_party_views) stack_party_views->setCurrentIndex(idx);
    if (btn_view_summary) btn_view_summary->setStyleSheet(idx == 0 ? kSmallActive : kSmallInactive);
    if (btn_view_columns) btn_view_columns->setStyleSheet(idx == 1 ? kSmallActive : kSmallInactive);
}

void MainWindow::on_party_member_clicked(int row, int) {
    const Cell* cell = party_summary_model->cell(row, 0);
    if (!cell) return;
    const QString name = cell->user.toString();
    active_member_filter = name;
    badge_active_filter->setText(u"🎯 Filtrelenen Oyuncu: "_s + name +
                                 u" (Tümünü görmek için '🔘 Tümü' butonuna tıklayın)"_s);
    badge_active_filter->show();
    refresh_farm_tab();
}

void MainWindow::on_show_trash_toggled(bool checked) {
    show_trash_drops = checked;
    refresh_farm_tab();
}

void MainWindow::filter_drops_display() {
    refresh_farm_tab();
}

void MainWindow::refresh_cards() {
    qint64 own = my_drops_count, party = party_drops_count;
    qint64 value = core::sat_add(my_drops_value, party_drops_value);
    if (show_trash_drops) {
        own = core::sat_add(own, trash_my_count);
        party = core::sat_add(party, trash_party_count);
        value = core::sat_add(value, core::sat_add(trash_my_value, trash_party_value));
    }
    lbl_card_coin->setText(coins_text(total_coins));
    lbl_card_drops->setText(QString::number(core::sat_add(own, party)) + u" Adet"_s);
    lbl_sub_drops->setText(u"Ben: "_s + QString::number(own) + u" • Parti: "_s + QString::number(party));
    lbl_card_val->setText(coins_text(value));
}

void MainWindow::refresh_farm_tab() {
    try {
        refresh_cards();

        if (!session_id || *session_id == 0) {
            drops_model->clear_rows();
            party_summary_model->clear_rows();
            return;
        }
        const std::optional<int> is_filtered = show_trash_drops ? std::nullopt : std::optional<int>(0);

        database::DropQuery query;
        query.filter_mode = active_member_filter;
        query.is_filtered = is_filtered;
        query.my_name = my_name;
        const QList<database::ConsolidatedDropRow> rows =
            db->get_session_drops_consolidated(*session_id, query);
        const QString search = core::lower(core::strip(txt_search_drops->text()));
        QList<QList<Cell>> drop_rows;
        for (const database::ConsolidatedDropRow& r : rows) {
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
        drops_model->reset_rows(std::move(drop_rows));

        database::MatrixQuery mq;
        mq.registered_members = party_members;
        mq.my_name = my_name;
        mq.is_filtered = is_filtered;
        const QVariantMap matrix = db->get_party_matrix_data(*session_id, mq);
        const QVariantMap member_coins = db->get_session_member_coins(*session_id, my_name);
        const QVariantList members = matrix.value(u"members"_s).toList();
        const QVariantMap totals = matrix.value(u"member_totals"_s).toMap();
        const QVariantMap item_lists = matrix.value(u"member_item_lists"_s).toMap();

        QList<QList<Cell>> summary_rows;
        QStringList headers;
        QList<QVariantList> columns;
        QList<bool> columns_me;
        for (const QVariant& m : members) {
            const QVariantList pair = m.toList();
            const QString name = pair.value(0).toString();
            const bool is_me = pair.value(1).toBool();
            const QVariantMap total = totals.value(name).toMap();
            const qint64 count = core::integer(total, u"count"_s);
            const qint64 val = core::integer(total, u"val"_s);
            const QVariantList items = item_lists.value(name).toList();

            Cell c0{is_me ? u"🟢 "_s + name + u" (Ben)"_s : u"🟠 "_s + name};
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
            Cell c4{summary.isEmpty() ? u"-"_s : summary};
            c4.color = QColor(summary.isEmpty() ? u"#64748b"_s : u"#cbd5e1"_s);
            summary_rows.append({c0, c1, c2, c3, c4});

            headers.append((is_me ? u"🟢"_s : u"🟠"_s) + u" "_s + name +
                           (is_me ? u" (Ben)"_s : QString()) + u"\n("_s + QString::number(count) +
                           u" Drop • "_s + grouped(val) + u" Coins)"_s);
            columns.append(items);
            columns_me.append(is_me);
        }
        party_summary_model->reset_rows(std::move(summary_rows));

        qsizetype longest = 0;
        for (const QVariantList& items : columns)
            longest = std::max(longest, items.size());
        const qsizetype row_count = longest == 0 ? 1 : longest;
        QList<QList<Cell>> grid(row_count, QList<Cell>(columns.size()));
        for (qsizetype c = 0; c < columns.size(); ++c) {
            for (qsizetype r = 0; r < row_count; ++r) {
                Cell cell;
                cell.align = Qt::AlignCenter;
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
        party_columns_model->set_headers(headers);
        party_columns_model->reset_rows(std::move(grid));
        for (int c = 0; c < headers.size(); ++c)
            table_party_columns->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    } catch (const database::DatabaseError& e) {
        print_line(u"refresh_farm_tab hatası: "_s + e.message());
    } catch (const std::exception& e) {
        print_line(u"refresh_farm_tab hatası: "_s + QString::fromUtf8(e.what()));
    }
}

} // namespace harvestdesk
