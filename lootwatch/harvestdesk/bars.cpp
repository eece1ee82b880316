/*
 * Builds the status bar and the row of four cards, and changes their texts when told to. Neither
 * widget measures time or counts drops: the caller passes in finished texts or counters, and
 * button clicks go back out as signals. A click by itself changes nothing shown here; the status
 * and the Start and Stop buttons move when the caller answers with show_running or show_stopped.
 * The clock appears in both widgets, and each has its own show_time, so both must be called to
 * keep them equal.
 */
#include "harvestdesk/bars.h"

#include "core/records.h"
#include "harvestdesk/farm_session.h"
#include "harvestdesk/format.h"
#include "harvestdesk/ui_util.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// Set on the one button itself, which gives it a look of its own, hover state included.
const QString kWebShareButtonSheet =
    u"QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6366f1, stop:1 #8b5cf6); "
    u"color: #ffffff; font-weight: bold; border: 1px solid #a855f7; border-radius: 6px; padding: 6px 14px; }"
    u"QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #4f46e5, stop:1 "
    u"#7c3aed); "
    u"border-color: #c084fc; }"_s;

// The four status styles differ in colour alone; keeping weight and size equal stops the text from
// changing its shape between states.
const QString kIdleStyle = u"color: #94a3b8; font-weight: bold; font-size: 13px;"_s;
const QString kRunningStyle = u"color: #10b981; font-weight: bold; font-size: 13px;"_s;
const QString kStoppedStyle = u"color: #ef4444; font-weight: bold; font-size: 13px;"_s;
const QString kNoticeStyle = u"color: #f59e0b; font-weight: bold; font-size: 13px;"_s;

} // namespace

// The frame is made without a parent, so the caller must place it in a layout or otherwise own it.
// The layout makes the labels children of the frame, so the two returned pointers are valid only
// as long as the frame lives.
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
    // The colour is pasted into a style sheet as it stands, so it must be in a form that style
    // sheets accept, such as "#38bdf8".
    lbl_v->setStyleSheet(u"color: "_s + col + u";"_s);
    l->addWidget(lbl_v);
    QLabel* lbl_s = plain_label(sub);
    lbl_s->setObjectName(u"card_sub"_s);
    l->addWidget(lbl_s);
    return {frame, lbl_v, lbl_s};
}

// ---------------------------------------------------------------- the top bar

TopBar::TopBar(const QString& my_name, const QString& selected_slot, QWidget* parent) : QWidget(parent) {
    setObjectName(u"top_bar"_s);
    auto* top_bar = new QHBoxLayout(this);
    top_bar->setContentsMargins(0, 0, 0, 0);
    top_bar->setSpacing(10);
    m_status = plain_label(u"● BEKLEMEDE"_s);
    m_status->setObjectName(u"lbl_status"_s);
    m_status->setStyleSheet(kIdleStyle);
    top_bar->addWidget(m_status);
    m_timer = plain_label(u"00:00:00"_s);
    m_timer->setObjectName(u"timer_label"_s); // the window's sheet styles the clock by this name
    top_bar->addWidget(m_timer);
    // The names give way when the bar is short of room, the spot's first; the status, the timer and
    // the buttons never do.
    m_char_badge = new ElidedLabel(u"👤 "_s + my_name, 4);
    m_char_badge->setObjectName(u"lbl_char_badge"_s);
    m_char_badge->setStyleSheet(
        u"background: #1e293b; color: #38bdf8; border: 1px solid #0284c7; padding: 4px 10px; "
        u"border-radius: 5px; font-weight: bold;"_s);
    top_bar->addWidget(m_char_badge);
    m_slot_badge = new ElidedLabel(u"🎯 "_s + selected_slot);
    m_slot_badge->setObjectName(u"lbl_slot_badge"_s);
    m_slot_badge->setStyleSheet(
        u"background: #1e293b; color: #c084fc; border: 1px solid #7c3aed; padding: 4px 10px; "
        u"border-radius: 5px; font-weight: bold;"_s);
    top_bar->addWidget(m_slot_badge);
    top_bar->addStretch();

    // Makes a button, appends it to the bar and forwards its click to the given signal of TopBar.
    // The inner lambda copies the signal pointer, because it runs long after this constructor's
    // locals are gone. The order of the calls below is the order on screen.
    const auto button = [&](const QString& text, const QString& name, void (TopBar::*clicked)()) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, clicked] { Q_EMIT(this->*clicked)(); });
        top_bar->addWidget(b);
        return b;
    };
    // Start and Stop are kept in members because their enabled state changes later; the other
    // buttons stay enabled and need no pointer.
    m_start = button(u"▶ Başlat"_s, u"btn_start"_s, &TopBar::start_clicked);
    m_stop = button(u"⏹ Durdur"_s, u"btn_stop"_s, &TopBar::stop_clicked);
    // Nothing runs yet, so Stop waits for show_running.
    m_stop->setEnabled(false);
    button(u"🔄 Sıfırla"_s, u"btn_reset"_s, &TopBar::reset_clicked);
    button(u"🎯 Alan Seç (ROI)"_s, u"btn_roi"_s, &TopBar::region_clicked);
    button(u"📌 Mini Bar"_s, u"btn_mini"_s, &TopBar::mini_bar_clicked);
    button(u"🌐 Canlı Web Yayını"_s, u"btn_web_share"_s, &TopBar::web_share_clicked)
        ->setStyleSheet(kWebShareButtonSheet);
}

// Also clears the tooltip, which may still hold the text of an earlier notice or error. Start and
// Stop are switched as opposites, here and in show_stopped.
void TopBar::show_running() {
    m_status->setText(u"● ÇALIŞIYOR"_s);
    m_status->setStyleSheet(kRunningStyle);
    m_status->setToolTip(QString());
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
}

void TopBar::show_stopped() {
    m_status->setText(u"● DURDURULDU"_s);
    m_status->setStyleSheet(kStoppedStyle);
    m_status->setToolTip(QString());
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
}

// Changes the status label only. The scan is still running while a notice stands, so Start stays
// disabled and Stop stays enabled.
void TopBar::show_notice(const QString& text) {
    // An empty text ends the notice and brings back the running look. It must therefore not be
    // sent after show_stopped, or the bar would say that it runs while Start is enabled.
    if (text.isEmpty()) {
        m_status->setText(u"● ÇALIŞIYOR"_s);
        m_status->setStyleSheet(kRunningStyle);
        m_status->setToolTip(QString());
        return;
    }
    // The first symbol of the text picks one of three short headings, the last being the fallback
    // for any other beginning. The full reason goes into the tooltip, which keeps the bar narrow.
    m_status->setText(text.startsWith(u"⏸"_s)      ? u"⏸ OKUMA DURDU"_s
                      : text.startsWith(u"✂️"_s) ? u"✂️ ALAN DAR"_s
                                                     : u"⚠️ ALAN GÖRÜNMÜYOR"_s);
    m_status->setStyleSheet(kNoticeStyle);
    m_status->setToolTip(box_text(text));
}

// Text and tooltip change, but colour and buttons keep the state they had. The warning stays until
// the next call that sets the status.
void TopBar::show_error(const QString& message) {
    m_status->setText(u"⚠️ OCR Uyarısı"_s);
    m_status->setToolTip(box_text(message));
}

void TopBar::show_time(const QString& text) {
    m_timer->setText(text);
}

// The whole label is replaced, so the icon has to be put in front again; callers pass the bare
// name.
void TopBar::show_name(const QString& name) {
    m_char_badge->setText(u"👤 "_s + name);
}

void TopBar::show_slot(const QString& slot) {
    m_slot_badge->setText(u"🎯 "_s + slot);
}

// ---------------------------------------------------------------- the cards

CardsRow::CardsRow(QWidget* parent) : QWidget(parent) {
    setObjectName(u"cards_row"_s);
    auto* cards_layout = new QHBoxLayout(this);
    cards_layout->setContentsMargins(0, 0, 0, 0);
    cards_layout->setSpacing(10);
    // Stores the value and caption labels under the card's enum value, which is the index into
    // m_lines. A new Card needs a larger array as well as a call below.
    const auto card = [&](Card which, const QString& title, const QString& val, const QString& sub,
                          const QString& col) {
        auto [frame, value, caption] = make_card(title, val, sub, col);
        m_lines[int(which)] = {value, caption};
        cards_layout->addWidget(frame);
    };
    card(Card::timer, u"⏱️ FARM SÜRESİ"_s, u"00:00:00"_s, u"Slot Takip Süresi"_s, u"#38bdf8"_s);
    card(Card::coin, u"💰 KASAMDAKİ COIN"_s, u"0 Coins"_s, u"Benim Topladığım"_s, u"#10b981"_s);
    card(Card::drops, u"📦 TOPLAM DROP"_s, u"0 Adet"_s, u"Ben: 0 • Parti: 0"_s, u"#fbbf24"_s);
    card(Card::value, u"💎 TAHMİNİ DEĞER"_s, u"0 Coins"_s, u"Pazar / Katalog Fiyatı"_s, u"#ec4899"_s);
}

// Relies on the constructor having filled the slot of every Card; the callers use the pointer
// without a null check.
QLabel* CardsRow::label(Card card, bool value) const {
    const Lines& l = m_lines[int(card)];
    return value ? l.value : l.caption;
}

QString CardsRow::value_text(Card card) const {
    return label(card, true)->text();
}

QString CardsRow::caption_text(Card card) const {
    return label(card, false)->text();
}

// With 3 own and 2 party drops plus 4 own and 1 party trash, the card shows "7" and "3" in its
// caption and "10 Adet" above. Without trash it shows 3, 2 and 5.
void CardsRow::show_totals(const FarmCounters& c, bool with_trash) {
    qint64 own = c.my_drops_count, party = c.party_drops_count;
    qint64 value = core::sat_add(c.my_drops_value, c.party_drops_value);
    if (with_trash) {
        own = core::sat_add(own, c.trash_my_count);
        party = core::sat_add(party, c.trash_party_count);
        value = core::sat_add(value, core::sat_add(c.trash_my_value, c.trash_party_value));
    }
    // Coins are the same with or without trash; only the drop counts and the value depend on the
    // switch.
    label(Card::coin, true)->setText(coins_text(c.total_coins));
    label(Card::drops, true)->setText(QString::number(core::sat_add(own, party)) + u" Adet"_s);
    label(Card::drops, false)
        ->setText(u"Ben: "_s + QString::number(own) + u" • Parti: "_s + QString::number(party));
    label(Card::value, true)->setText(coins_text(value));
}

void CardsRow::show_time(const QString& text) {
    label(Card::timer, true)->setText(text);
}

// Repeats the starting texts of the constructor, so the two must be changed together. The captions
// of the other three cards never change and are left alone.
void CardsRow::clear() {
    label(Card::timer, true)->setText(u"00:00:00"_s);
    label(Card::coin, true)->setText(u"0 Coins"_s);
    label(Card::drops, true)->setText(u"0 Adet"_s);
    label(Card::drops, false)->setText(u"Ben: 0 • Parti: 0"_s);
    label(Card::value, true)->setText(u"0 Coins"_s);
}

} // namespace harvestdesk
