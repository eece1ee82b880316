#include "harvestdesk/bars.h"

#include "core/records.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/ui_util.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

const QString kWebShareButtonSheet =
    u"QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6366f1, stop:1 #8b5cf6); "
    u"color: #ffffff; font-weight: bold; border: 1px solid #a855f7; border-radius: 6px; padding: 6px 14px; }"
    u"QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #4f46e5, stop:1 "
    u"#7c3aed); "
    u"border-color: #c084fc; }"_s;

const QString kIdleStyle = u"color: #94a3b8; font-weight: bold; font-size: 13px;"_s;
const QString kRunningStyle = u"color: #10b981; font-weight: bold; font-size: 13px;"_s;
const QString kStoppedStyle = u"color: #ef4444; font-weight: bold; font-size: 13px;"_s;
const QString kNoticeStyle = u"color: #f59e0b; font-weight: bold; font-size: 13px;"_s;

} // namespace

std::tuple<QFrame*, QLabel*, QLabel*> make_card(const QString& title, const QString& val, const QString& sub,
                                                const QString& col) {
    auto* frame = new QFrame();
    frame->setObjectName(u"card"_s);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(10, 8, 10, 8);
    l->setSpacing(3);
    QLabel* lbl_t = plain_label(title);
    lbl_t->setObjectName(u"card_title"_s);
    l->addWidget(lbl_t);
    QLabel* lbl_v = plain_label(val);
    lbl_v->setObjectName(u"card_value"_s);
    lbl_v->setStyleSheet(u"color: "_s + col + u";"_s);
    l->addWidget(lbl_v);
    QLabel* lbl_s = plain_label(sub);
    lbl_s->setObjectName(u"card_sub"_s);
    l->addWidget(lbl_s);
    return {frame, lbl_v, lbl_s};
}

// ---------------------------------------------------------------- the top bar

TopBar::TopBar(MainWindow& window, QWidget* parent) : QWidget(parent) {
    auto* top_bar = new QHBoxLayout(this);
    top_bar->setContentsMargins(0, 0, 0, 0);
    top_bar->setSpacing(10);
    lbl_status = plain_label(u"● BEKLEMEDE"_s);
    lbl_status->setStyleSheet(kIdleStyle);
    top_bar->addWidget(lbl_status);
    lbl_timer = plain_label(u"00:00:00"_s);
    lbl_timer->setObjectName(u"timer_label"_s);
    top_bar->addWidget(lbl_timer);
    // The names give way when the bar is short of room, the spot's first; the status, the timer and
    // the buttons never do.
    lbl_char_badge = new ElidedLabel(u"👤 "_s + window.my_name, 4);
    lbl_char_badge->setStyleSheet(
        u"background: #1e293b; color: #38bdf8; border: 1px solid #0284c7; padding: 4px 10px; "
        u"border-radius: 5px; font-weight: bold;"_s);
    top_bar->addWidget(lbl_char_badge);
    lbl_slot_badge = new ElidedLabel(u"🎯 "_s + window.selected_slot);
    lbl_slot_badge->setStyleSheet(
        u"background: #1e293b; color: #c084fc; border: 1px solid #7c3aed; padding: 4px 10px; "
        u"border-radius: 5px; font-weight: bold;"_s);
    top_bar->addWidget(lbl_slot_badge);
    top_bar->addStretch();

    MainWindow* w = &window;
    const auto button = [&](QPushButton*& member, const QString& text, const QString& name, auto slot) {
        member = new QPushButton(text);
        if (!name.isEmpty()) member->setObjectName(name);
        connect(member, &QPushButton::clicked, w, [w, slot] { (w->*slot)(); });
        top_bar->addWidget(member);
    };
    button(btn_start, u"▶ Başlat"_s, u"btn_start"_s, &MainWindow::start_session);
    button(btn_stop, u"⏹ Durdur"_s, u"btn_stop"_s, &MainWindow::stop_session);
    btn_stop->setEnabled(false);
    button(btn_reset, u"🔄 Sıfırla"_s, QString(), &MainWindow::reset_session);
    button(btn_roi, u"🎯 Alan Seç (ROI)"_s, QString(), &MainWindow::open_areapick);
    button(btn_mini, u"📌 Mini Bar"_s, QString(), &MainWindow::toggle_mini_bar);
    button(btn_web_share, u"🌐 Canlı Web Yayını"_s, QString(), &MainWindow::open_web_share_dialog);
    btn_web_share->setStyleSheet(kWebShareButtonSheet);
}

void TopBar::show_running() {
    lbl_status->setText(u"● ÇALIŞIYOR"_s);
    lbl_status->setStyleSheet(kRunningStyle);
    lbl_status->setToolTip(QString());
    btn_start->setEnabled(false);
    btn_stop->setEnabled(true);
}

void TopBar::show_stopped() {
    lbl_status->setText(u"● DURDURULDU"_s);
    lbl_status->setStyleSheet(kStoppedStyle);
    lbl_status->setToolTip(QString());
    btn_start->setEnabled(true);
    btn_stop->setEnabled(false);
}

void TopBar::show_notice(const QString& text) {
    if (text.isEmpty()) {
        lbl_status->setText(u"● ÇALIŞIYOR"_s);
        lbl_status->setStyleSheet(kRunningStyle);
        lbl_status->setToolTip(QString());
        return;
    }
    lbl_status->setText(text.startsWith(u"⏸"_s)      ? u"⏸ OKUMA DURDU"_s
                        : text.startsWith(u"✂️"_s) ? u"✂️ ALAN DAR"_s
                                                       : u"⚠️ ALAN GÖRÜNMÜYOR"_s);
    lbl_status->setStyleSheet(kNoticeStyle);
    lbl_status->setToolTip(box_text(text));
}

void TopBar::show_error(const QString& message) {
    lbl_status->setText(u"⚠️ OCR Uyarısı"_s);
    lbl_status->setToolTip(box_text(message));
}

void TopBar::show_time(const QString& text) {
    lbl_timer->setText(text);
}

void TopBar::show_name(const QString& name) {
    lbl_char_badge->setText(u"👤 "_s + name);
}

void TopBar::show_slot(const QString& slot) {
    lbl_slot_badge->setText(u"🎯 "_s + slot);
}

// ---------------------------------------------------------------- the cards

CardsRow::CardsRow(QWidget* parent) : QWidget(parent) {
    auto* cards_layout = new QHBoxLayout(this);
    cards_layout->setContentsMargins(0, 0, 0, 0);
    cards_layout->setSpacing(10);
    auto [card1, v1, s1] =
        make_card(u"⏱️ FARM SÜRESİ"_s, u"00:00:00"_s, u"Slot Takip Süresi"_s, u"#38bdf8"_s);
    lbl_card_timer = v1;
    lbl_sub_timer = s1;
    auto [card2, v2, s2] =
        make_card(u"💰 KASAMDAKİ COIN"_s, u"0 Coins"_s, u"Benim Topladığım"_s, u"#10b981"_s);
    lbl_card_coin = v2;
    lbl_sub_coin = s2;
    auto [card3, v3, s3] = make_card(u"📦 TOPLAM DROP"_s, u"0 Adet"_s, u"Ben: 0 • Parti: 0"_s, u"#fbbf24"_s);
    lbl_card_drops = v3;
    lbl_sub_drops = s3;
    auto [card4, v4, s4] =
        make_card(u"💎 TAHMİNİ DEĞER"_s, u"0 Coins"_s, u"Pazar / Katalog Fiyatı"_s, u"#ec4899"_s);
    lbl_card_val = v4;
    lbl_sub_val = s4;
    for (QFrame* card : {card1, card2, card3, card4})
        cards_layout->addWidget(card);
}

void CardsRow::show_totals(const MainWindow& w, bool with_trash) {
    qint64 own = w.my_drops_count, party = w.party_drops_count;
    qint64 value = core::sat_add(w.my_drops_value, w.party_drops_value);
    if (with_trash) {
        own = core::sat_add(own, w.trash_my_count);
        party = core::sat_add(party, w.trash_party_count);
        value = core::sat_add(value, core::sat_add(w.trash_my_value, w.trash_party_value));
    }
    lbl_card_coin->setText(coins_text(w.total_coins));
    lbl_card_drops->setText(QString::number(core::sat_add(own, party)) + u" Adet"_s);
    lbl_sub_drops->setText(u"Ben: "_s + QString::number(own) + u" • Parti: "_s + QString::number(party));
    lbl_card_val->setText(coins_text(value));
}

void CardsRow::show_time(const QString& text) {
    lbl_card_timer->setText(text);
}

void CardsRow::clear() {
    lbl_card_timer->setText(u"00:00:00"_s);
    lbl_card_coin->setText(u"0 Coins"_s);
    lbl_card_drops->setText(u"0 Adet"_s);
    lbl_sub_drops->setText(u"Ben: 0 • Parti: 0"_s);
    lbl_card_val->setText(u"0 Coins"_s);
}

} // namespace harvestdesk
