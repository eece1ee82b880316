// The share tab: the session's main drops with their prices, each member's trash money and ground
// coins, the equal split and the transfers that settle it, and the copyable report.
#include "harvestdesk/mainwindow.h"

#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/cellmodel.h"
#include "harvestdesk/format.h"
#include "harvestdesk/share.h"
#include "harvestdesk/ui_util.h"
#include "itemindex/itemindex.h"
#include "widgets/messages.h"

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

const Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

Cell plain(const QString& text, Qt::Alignment align = {}) {
    Cell c{text};
    c.align = align;
    return c;
}

Cell bold(const QString& text, const QString& color, Qt::Alignment align = {}) {
    Cell c{text};
    c.color = QColor(color);
    c.font = cell_font(true);
    c.align = align;
    return c;
}

QList<Cell> item_row(const QString& name, qint64 qty, qint64 reference, qint64 actual) {
    Cell price = bold(grouped(actual), u"#38bdf8"_s, kRight);
    price.editable = true;
    return {plain(name), plain(QString::number(qty), Qt::AlignCenter), plain(grouped(reference), kRight),
            price, bold(coins_text(core::sat_mul(qty, actual)), u"#10b981"_s, kRight)};
}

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

QFrame* card_frame(QVBoxLayout*& layout, int spacing) {
    auto* frame = new QFrame();
    frame->setObjectName(u"card"_s);
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(spacing);
    return frame;
}

} // namespace

void MainWindow::init_tab_share() {
    auto* layout = new QVBoxLayout(tab_share);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* cards = new QHBoxLayout();
    cards->setSpacing(10);
    auto [pool_card, pool_value, pool_sub] =
        create_card(u"💰 TOPLAM FARM HAVUZU"_s, u"0 Coins"_s, u"İtem + Çöp + Kasa"_s, u"#10b981"_s);
    lbl_share_total_pool = pool_value;
    cards->addWidget(pool_card);

    QVBoxLayout* count_l = nullptr;
    QFrame* count_card = card_frame(count_l, 3);
    QLabel* count_title = plain_label(u"👥 BÖLÜŞECEK KİŞİ SAYISI"_s);
    count_title->setStyleSheet(u"color: #38bdf8; font-size: 11px; font-weight: bold;"_s);
    count_l->addWidget(count_title);
    auto* count_row = new QHBoxLayout();
    spin_share_members = new QSpinBox();
    spin_share_members->setRange(1, 8);
    spin_share_members->setValue(int(std::min<qint64>(8, party_members.size() + 1)));
    count_row->addWidget(spin_share_members);
    QLabel* person = plain_label(u"Kişi"_s);
    person->setStyleSheet(u"color: #94a3b8; font-size: 12px; font-weight: bold;"_s);
    count_row->addWidget(person);
    count_row->addStretch();
    count_l->addLayout(count_row);
    connect(spin_share_members, &QSpinBox::valueChanged, this, [this](int) { recalculate_share_pool(); });
    cards->addWidget(count_card);

    auto [per_card, per_value, per_sub] =
        create_card(u"💎 KİŞİ BAŞI NET GELİR"_s, u"0 Coins"_s, u"Eşit Paylaşım Hedefi"_s, u"#a855f7"_s);
    lbl_share_per_person = per_value;
    cards->addWidget(per_card);
    layout->addLayout(cards);

    auto* middle = new QHBoxLayout();
    middle->setSpacing(10);
    const auto input_card = [&](const QString& title, const QString& title_style, const QString& button_text,
                                const QString& button_style, auto on_click, CellModel*& model,
                                QTableView*& view, const QStringList& headers, const QString& name) {
        QVBoxLayout* l = nullptr;
        QFrame* frame = card_frame(l, 6);
        auto* head = new QHBoxLayout();
        QLabel* t = plain_label(title);
        t->setStyleSheet(title_style);
        head->addWidget(t);
        head->addStretch();
        auto* b = new QPushButton(button_text);
        b->setStyleSheet(button_style);
        connect(b, &QPushButton::clicked, this, [this, on_click] { (this->*on_click)(); });
        head->addWidget(b);
        l->addLayout(head);
        model = new CellModel(5, this);
        model->set_headers(headers);
        view = make_table_view(model, name, true, nullptr);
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
        &MainWindow::fill_market_prices_for_share, share_items_model, table_share_items,
        {u"İtem Adı"_s, u"Adet"_s, u"Pazar Fiyatı"_s, u"Gerçek Satış Fiyatı ✏️"_s, u"Toplam"_s},
        u"table_share_items"_s);
    input_card(
        u"🗑️ Üye Çöp & Kasa Paraları"_s, u"color: #f59e0b; font-weight: bold; font-size: 12px;"_s,
        u"⚡ NPC Değerlerini Yükle"_s,
        u"background-color: #d97706; color: white; padding: 3px 8px; font-size: 10px; font-weight: bold;"_s,
        &MainWindow::fill_npc_trash_for_share, share_trash_model, table_share_trash,
        {u"Üye Adı"_s, u"Çöp Adedi"_s, u"Çöp Parası ✏️"_s, u"Yerden Coin ✏️"_s, u"Toplam Kasa"_s},
        u"table_share_trash"_s);
    connect(share_items_model, &CellModel::cell_edited, this,
            [this](int row, int column) { on_share_item_price_changed(row, column); });
    connect(share_trash_model, &CellModel::cell_edited, this,
            [this](int row, int column) { on_share_trash_cell_changed(row, column); });
    layout->addLayout(middle, 2);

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
    share_settlement_model = new CellModel(5, this);
    share_settlement_model->set_headers({u"Oyuncu Adı"_s, u"Kasadaki Para"_s, u"Hak Ettiği Pay"_s,
                                         u"Bakiye"_s, u"Yapılması Gereken Transfer (Trade Talimatı)"_s});
    table_share_settlement =
        make_table_view(share_settlement_model, u"table_share_settlement"_s, false, nullptr);
    for (int c = 0; c < 4; ++c)
        table_share_settlement->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table_share_settlement->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    settle_l->addWidget(table_share_settlement);
    layout->addWidget(settle_card, 1);
}

void MainWindow::refresh_share_tab() {
    try {
        const bool with_session = session_id && *session_id != 0;
        const QVariantList items = with_session ? db->get_share_items_summary(*session_id) : QVariantList();
        const QVariantMap prices = core::map(cfg, u"item_prices"_s);
        QList<QList<Cell>> item_rows;
        for (const QVariant& v : items) {
            const QVariantMap row = v.toMap();
            const QString name = core::text(row, u"item_name"_s);
            const qint64 qty = core::integer(row, u"quantity"_s);
            qint64 reference = core::integer(row, u"unit_price"_s);
            if (prices.contains(name)) reference = core::to_int(prices.value(name), reference);
            const qint64 actual = share_item_custom_prices.value(name, reference);
            item_rows.append(item_row(name, qty, reference, actual));
        }
        share_items_model->reset_rows(std::move(item_rows));

        QVariantList members;
        QVariantMap member_coins;
        if (with_session) {
            members = db->get_party_trash_summary(*session_id, party_members, my_name);
            member_coins = db->get_session_member_coins(*session_id);
        }
        QList<QList<Cell>> member_rows;
        for (const QVariant& v : members) {
            const QVariantMap row = v.toMap();
            const QString name = core::text(row, u"name"_s);
            const qint64 trash = share_member_trash_coins.value(name, core::integer(row, u"trash_value"_s));
            const qint64 ground = share_member_ground_coins.contains(name)
                                      ? share_member_ground_coins.value(name)
                                      : core::to_int(member_coins.value(name), 0);
            member_rows.append(member_row(name, core::boolean(row, u"is_me"_s),
                                          core::integer(row, u"trash_count"_s), trash, ground));
        }
        share_trash_model->reset_rows(std::move(member_rows));
        recalculate_share_pool();
    } catch (const database::DatabaseError& e) {
        print_line(u"refresh_share_tab hatası: "_s + e.message());
    } catch (const std::exception& e) {
        print_line(u"refresh_share_tab hatası: "_s + QString::fromUtf8(e.what()));
    }
}

void MainWindow::recalculate_share_pool() {
    try {
        QList<ShareItemInput> items;
        for (int r = 0; r < share_items_model->rows(); ++r)
            items.append({share_items_model->text(r, 0), share_items_model->text(r, 1),
                          share_items_model->text(r, 3)});
        QList<ShareMemberInput> members;
        for (int r = 0; r < share_trash_model->rows(); ++r)
            members.append({share_trash_model->text(r, 0), share_trash_model->text(r, 2),
                            share_trash_model->text(r, 3)});
        const SharePlan plan = plan_share(items, members, my_name, spin_share_members->value());

        // Everything is computed; from here on only writes.
        QList<Cell> item_totals;
        for (int r = 0; r < plan.item_prices.size(); ++r) {
            share_item_custom_prices.insert(plan.item_prices.at(r).first, plan.item_prices.at(r).second);
            item_totals.append(bold(coins_text(plan.item_totals.at(r)), u"#10b981"_s, kRight));
        }
        share_items_model->set_column(4, item_totals);
        QList<Cell> bags;
        for (int r = 0; r < plan.members.size(); ++r) {
            const SharePlan::Member& m = plan.members.at(r);
            share_member_trash_coins.insert(m.name, m.trash);
            share_member_ground_coins.insert(m.name, m.ground);
            bags.append(bold(coins_text(m.bag), u"#10b981"_s, kRight));
        }
        share_trash_model->set_column(4, bags);
        _share_members_count = plan.member_count;
        lbl_share_total_pool->setText(coins_text(plan.grand_pool));
        lbl_share_per_person->setText(coins_text(plan.per_person));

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
        share_settlement_model->reset_rows(std::move(rows));
        publish_live_state();
    } catch (const std::exception& e) {
        print_line(u"recalculate_share_pool hatası: "_s + QString::fromUtf8(e.what()));
    }
}

void MainWindow::on_share_item_price_changed(int, int column) {
    if (column == 3) recalculate_share_pool();
}

void MainWindow::on_share_trash_cell_changed(int, int column) {
    if (column == 2 || column == 3) recalculate_share_pool();
}

void MainWindow::fill_market_prices_for_share() {
    const QVariantMap prices = core::map(cfg, u"item_prices"_s);
    QList<Cell> filled;
    for (int r = 0; r < share_items_model->rows(); ++r) {
        const QString name = core::strip(share_items_model->text(r, 0));
        const qint64 price = prices.contains(name)
                                 ? core::to_int(prices.value(name), itemindex::get_default_price(name))
                                 : itemindex::get_default_price(name);
        share_item_custom_prices.insert(name, price);
        Cell cell = *share_items_model->cell(r, 3);
        cell.text = grouped(price);
        filled.append(cell);
    }
    share_items_model->set_column(3, filled);
    recalculate_share_pool();
}

void MainWindow::fill_npc_trash_for_share() {
    QVariantList summary;
    try {
        if (session_id && *session_id != 0)
            summary = db->get_party_trash_summary(*session_id, party_members, my_name);
    } catch (const database::DatabaseError& e) {
        print_line(u"fill_npc_trash_for_share hatası: "_s + e.message());
        widgets::warning(this, u"NPC Değerleri Yüklenemedi"_s, box_text(e.message()));
        return;
    }
    QHash<QString, qint64> lookup;
    for (const QVariant& v : summary) {
        const QVariantMap row = v.toMap();
        lookup.insert(core::lower(core::text(row, u"name"_s)), core::integer(row, u"trash_value"_s));
    }
    QList<Cell> trash;
    for (int r = 0; r < share_trash_model->rows(); ++r) {
        const QString key = core::lower(clean_member_name(share_trash_model->text(r, 0)));
        Cell cell = *share_trash_model->cell(r, 2);
        cell.text = grouped(lookup.value(key, 0));
        trash.append(cell);
    }
    share_trash_model->set_column(2, trash);
    recalculate_share_pool();
}

QString MainWindow::share_report() const {
    const QString rule = QString(50, QLatin1Char('='));
    QStringList lines{
        rule,
        u"⚔️ KNIGHT ONLINE - FARM PAYLAŞIM RAPORU ⚔️"_s,
        rule,
        u"📅 Tarih: "_s + core::now().toString(u"yyyy-MM-dd HH:mm:ss"_s),
        u"👥 Paylaşılan Kişi Sayısı: "_s + QString::number(spin_share_members->value()) + u" Kişi"_s,
        u"💰 TOPLAM FARM HAVUZU   : "_s + lbl_share_total_pool->text(),
        u"💎 KİŞİ BAŞI DÜŞEN NET PAY : "_s + lbl_share_per_person->text(),
        QString(50, QLatin1Char('-')),
        u"\n🤝 TRADE HESAPLAŞMA TALİMATLARI:"_s,
    };
    for (int r = 0; r < share_settlement_model->rows(); ++r)
        lines.append(u" • "_s + share_settlement_model->text(r, 0) + u": "_s +
                     share_settlement_model->text(r, 4));
    lines.append(rule);
    return lines.join(u"\n"_s);
}

void MainWindow::copy_share_report_to_clipboard() {
    QApplication::clipboard()->setText(share_report());
    widgets::information(
        this, u"Kopyalandı"_s,
        u"Paylaşım ve trade raporu panoya kopyalandı!\nDiscord veya chatte yapıştırabilirsiniz."_s);
}

} // namespace harvestdesk
