/*
 * Shows one spawn timer and handles the user's actions on it. m_timing holds the slot's timing;
 * the stopwatch, kill and reset actions change it, save through the manager and call
 * update_display, which derives every text and style from it again. The button walks through a
 * cycle: an unmeasured slot starts the stopwatch, the next press stores the duration, and later
 * presses start a countdown. m_notified_spawn limits the alert to one per countdown, so an action
 * that begins a new one must clear it before updating the display.
 */
#include "spawnstrip/slot.h"

#include "core/clock.h"
#include "spawnstrip/manager.h"
#include "spawnstrip/sound.h"
#include "uikit/messages.h"

#include <QFont>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace spawnstrip {

const QString LABEL_RESET_CSS = u"QLabel { border: none; background: transparent; }"_s;

TimerSlotWidget::TimerSlotWidget(const QString& slot_id_, const QString& slot_type_,
                                 const QString& default_name, SpawnstripManager* manager_)
    : QFrame(nullptr), m_slot_id(slot_id_), m_slot_type(slot_type_), m_name(default_name),
      m_manager(manager_) {
    _init_ui();
}

void TimerSlotWidget::_init_ui() {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Of the 58 pixels the margins take 6, the two gaps 2 and the button 20, which leaves 30 for
    // both labels. A taller font needs a larger height here.
    setFixedHeight(58);
    setMinimumWidth(94);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(1);

    lbl_name = new QLabel(m_name, this);
    Q_SET_OBJECT_NAME(lbl_name);
    lbl_name->setTextFormat(Qt::PlainText); // names are the user's text, never markup
    lbl_name->setAlignment(Qt::AlignCenter);
    lbl_name->setFont(QFont(u"Segoe UI"_s, 8, QFont::Bold));
    lbl_name->setCursor(Qt::PointingHandCursor);
    lbl_name->setToolTip(u"İsmi değiştirmek için çift tıklayın"_s);

    lbl_timer = new QLabel(u"--:--"_s, this);
    Q_SET_OBJECT_NAME(lbl_timer);
    lbl_timer->setTextFormat(Qt::PlainText);
    lbl_timer->setAlignment(Qt::AlignCenter);
    QFont mono(u"Consolas"_s, 11, QFont::Bold);
    mono.setStyleHint(QFont::TypeWriter); // a fixed-pitch stand-in where Consolas is missing
    lbl_timer->setFont(mono);

    btn_action = new QPushButton(BTN_TEXT_IDLE, this);
    Q_SET_OBJECT_NAME(btn_action);
    btn_action->setFixedHeight(20);
    btn_action->setCursor(Qt::PointingHandCursor);
    connect(btn_action, &QPushButton::clicked, this, [this] { on_action_button_clicked(); });

    layout->addWidget(lbl_name);
    layout->addWidget(lbl_timer);
    layout->addWidget(btn_action);

    update_button_style(u"idle"_s);
    update_style(u"idle"_s);
    fit_width();
}

// The texts change with every state, but the strip is sized once from its content; so each slot
// asks from the start for the width of the longest text it can show with its name and duration.
void TimerSlotWidget::fit_width() {
    // The separator keeps name and number apart: without it the name "a1" with duration 2 and the
    // name "a" with duration 12 would share a key. The early return matters because update_display
    // calls this on every tick.
    const QString key = m_name + u'\x1f' + QString::number(m_timing.duration_sec);
    if (key == m_fit_key) return;
    m_fit_key = key;
    QFont name_font = lbl_name->font();
    name_font.setBold(true);
    // Bold and the pixel sizes 8 and 11 repeat the largest fonts in state_style. They must change
    // together, or the reserved width no longer matches the drawn text.
    name_font.setPixelSize(8);
    QFont timer_font = lbl_timer->font();
    timer_font.setBold(true);
    timer_font.setPixelSize(11);
    const QFontMetrics nm(name_font), tm(timer_font);
    const QString tag = duration_tag(m_timing.duration_sec);
    int widest = 0;
    for (const QString& suffix :
         {u" ● ÖLÇÜLÜYOR"_s, u" ● KRİTİK"_s, u" ● YAKIN"_s, u" ● DOĞDU"_s, u" ["_s + tag + u']'})
        widest = std::max(widest, nm.horizontalAdvance(m_name + suffix));
    // The clock samples leave room for two-digit hours, with the plus sign of a passed spawn or
    // the stopwatch sign.
    for (const QString& text :
         {u"--:-- (Süre Yok)"_s, u"Hazır ("_s + tag + u')', u"+00:00:00"_s, u"00:00:00 ⏱"_s})
        widest = std::max(widest, tm.horizontalAdvance(text));
    // Layout margins (4 + 4), the slot's and the label's own frame lines, and a little air.
    const int wanted = std::max(94, widest + 8 + 4 + 6);
    // A widest text of 100 pixels asks for 100 + 18 = 118; up to 76 the floor of 94 holds. The
    // result can also be smaller than before, after a shorter name for instance.
    if (wanted == minimumWidth()) return;
    setMinimumWidth(wanted);
    // window() returns the slot itself while it has no parent, and then there is no strip to
    // resize.
    if (QWidget* top = window(); top != this) top->adjustSize();
}

// Sets the bare name only: the state suffix and the new width follow with the next update_display,
// and nothing is saved.
void TimerSlotWidget::set_name(const QString& name) {
    m_name = name;
    lbl_name->setText(m_name);
}

// Takes the fields over without checking or saving them. Only the button is adjusted at once, and
// the labels wait for update_display. m_notified_spawn is not touched, so while it is clear a
// restored spawn time in the past raises the alert at that update.
void TimerSlotWidget::restore_timing(const SlotTiming& timing) {
    m_timing = timing;
    if (m_timing.is_measuring) {
        btn_action->setText(BTN_TEXT_MEASURING);
        update_button_style(u"measuring"_s);
    }
}

// Zero or less makes the slot unmeasured but keeps its kill time, so a duration set later can
// still give a countdown. A positive value moves a running one: killed at 1000 with 2700 seconds
// the spawn is due at 3700, and a new duration of 1800 makes it 2800. The caller has to save and
// refresh.
void TimerSlotWidget::set_duration(qint64 seconds) {
    if (seconds <= 0) {
        m_timing.duration_sec = 0;
        m_timing.is_measured = false;
        return;
    }
    m_timing.duration_sec = seconds;
    m_timing.is_measured = true;
    if (time_set(m_timing.kill_time)) m_timing.next_spawn_time = *m_timing.kill_time + double(seconds);
}

void TimerSlotWidget::save() {
    if (m_manager) m_manager->save_config();
}

void TimerSlotWidget::on_action_button_clicked() {
    const double now = core::epoch_seconds();
    // Measuring is tested first because a slot being measured again still carries its old duration
    // and is_measured, and would otherwise record a kill.
    if (m_timing.is_measuring) {
        finish_measurement(now);
    } else if (!m_timing.is_measured || m_timing.duration_sec <= 0) {
        start_measurement(now);
    } else {
        record_kill(0);
    }
}

// A missing or zero time means the current clock, the same rule as time_set. The old countdown is
// dropped, but duration_sec and is_measured stay until finish_measurement overwrites them, so a
// kill recorded from the menu meanwhile still uses the old duration.
void TimerSlotWidget::start_measurement(std::optional<double> now_arg) {
    const double now = (now_arg && *now_arg != 0.0) ? *now_arg : core::epoch_seconds();
    m_timing.is_measuring = true;
    m_timing.measure_start_time = now;
    m_timing.kill_time.reset();
    m_timing.next_spawn_time.reset();
    m_notified_spawn = false;
    btn_action->setText(BTN_TEXT_MEASURING);
    update_button_style(u"measuring"_s);
    SoundManager::play_click();
    save();
    update_display(now);
}

void TimerSlotWidget::finish_measurement(std::optional<double> now_arg) {
    const double now = (now_arg && *now_arg != 0.0) ? *now_arg : core::epoch_seconds();
    if (!time_set(m_timing.measure_start_time)) return;
    // Started at 1000.0 and stopped at 1075.9 this gives 75, shown as "1 dk 15 sn". No countdown
    // starts here: the kill time was cleared at the start, so the slot becomes ready and waits for
    // the next press.
    const qint64 duration = measured_duration(*m_timing.measure_start_time, now);
    m_timing.duration_sec = duration;
    m_timing.is_measured = true;
    m_timing.is_measuring = false;
    m_timing.measure_start_time.reset();
    const QString text = duration_text(duration);
    btn_action->setText(BTN_TEXT_IDLE);
    update_button_style(u"idle"_s);
    SoundManager::play_recorded();
    // Saved and shown before the message opens, so the result does not depend on how the box is
    // closed. No member is used after the box returns.
    save();
    update_display(now);
    // Rich text: the name is escaped and the line breaks are written as <br>.
    const QString body =
        u"🎯 <b>"_s + m_name.toHtmlEscaped() + u"</b> için çıkış süresi kaydedildi:<br><br>⏱ <b>"_s + text +
        u"</b> ("_s + QString::number(duration) +
        u" saniye)<br><br>Artık mob kesildiğinde <b>[ ⚔️ Kesildi ]</b> butonuna bastığınızda bu "_s +
        text + u"'den geriye doğru sayacaktır."_s;
    uikit::information(this, u"Süre Tespit Edildi & Kaydedildi"_s, body);
}

// A negative offset puts the kill in the past: -300 with a duration of 2700 leaves 2400 seconds,
// shown as 40:00. If the offset exceeds the duration, the spawn is already over and update_display
// raises the alert at once. On an unmeasured slot the kill time is still kept, and set_duration
// can build on it later. A running stopwatch is abandoned.
void TimerSlotWidget::record_kill(qint64 offset_seconds) {
    const double now = core::epoch_seconds();
    m_timing.is_measuring = false;
    m_timing.measure_start_time.reset();
    m_timing.kill_time = now + double(offset_seconds);
    m_timing.next_spawn_time = *m_timing.kill_time + double(m_timing.duration_sec);
    m_notified_spawn = false;
    btn_action->setText(BTN_TEXT_IDLE);
    update_button_style(u"idle"_s);
    SoundManager::play_click();
    save();
    update_display(now);
}

// Clears all timing but keeps the name. The emptied slot is saved at once, and the next button
// press starts the stopwatch.
void TimerSlotWidget::reset_to_unmeasured() {
    m_timing.duration_sec = 0;
    m_timing.is_measured = false;
    m_timing.is_measuring = false;
    m_timing.measure_start_time.reset();
    m_timing.kill_time.reset();
    m_timing.next_spawn_time.reset();
    m_notified_spawn = false;
    btn_action->setText(BTN_TEXT_IDLE);
    update_button_style(u"idle"_s);
    save();
    update_display(core::epoch_seconds());
}

// Setting a style sheet makes Qt restyle the widget, so it is done only when the mode changes and
// not on every tick.
void TimerSlotWidget::update_button_style(const QString& mode) {
    if (m_last_btn_mode == mode) return;
    m_last_btn_mode = mode;
    btn_action->setStyleSheet(button_style(mode));
}

// fit_width comes first because the name or duration may have changed since the last call, and the
// new texts need the room.
void TimerSlotWidget::update_display(double now) {
    fit_width();
    const DisplayView v = compute_display(timing(), m_name, now);
    lbl_name->setText(v.name_text);
    lbl_timer->setText(v.timer_text);
    btn_action->setText(v.button_text);
    update_button_style(v.button_mode);
    update_style(v.state);
    if (v.state != u"spawned"_s || m_notified_spawn) return;
    // Set even when the sound is off, so switching the sound on later does not announce an old
    // spawn. It also keeps the following ticks from saving again while the slot stays spawned.
    m_notified_spawn = true;
    if (m_manager && m_manager->sound_enabled()) SoundManager::play_spawn_alert();
    save();
}

void TimerSlotWidget::update_style(const QString& state) {
    if (m_last_style_state == state) return;
    m_last_style_state = state;
    const StateStyle st = state_style(state, m_slot_type);
    // QLabel is a QFrame too: without the second rule every label would draw the frame's border
    // and background again inside the slot.
    setStyleSheet(u"QFrame { "_s + st.frame + u" } "_s + LABEL_RESET_CSS);
    lbl_name->setStyleSheet(st.name);
    lbl_timer->setStyleSheet(st.timer);
}

void TimerSlotWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) show_context_menu(event->globalPosition().toPoint());
}

// The labels ignore mouse events and Qt passes these on to the parent, so a double click on the
// name or the time arrives here, while the button keeps its own clicks.
void TimerSlotWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) action_rename();
}

void TimerSlotWidget::show_context_menu(const QPoint& pos) {
    QPointer<QMenu> menu = new QMenu(this);
    menu->setStyleSheet(menu_style());
    // '&' would be taken for a mnemonic in an entry text.
    QString shown_name = m_name;
    // A doubled '&' is drawn as one. Only this copy is changed; m_name keeps the text as typed.
    shown_name.replace(u'&', u"&&"_s);

    connect(menu->addAction(u"⚡ Kesildi (Geri Sayımı Başlat)"_s), &QAction::triggered, this,
            [this] { record_kill(0); });
    connect(menu->addAction(u"⏱️ Süreyi Yeniden Ölç (Kronometre Modu)"_s), &QAction::triggered, this,
            [this] { start_measurement(); });
    connect(menu->addAction(u"🕒 Süreyi Manuel Gir..."_s), &QAction::triggered, this,
            [this] { action_manual_duration(); });
    connect(menu->addAction(u"✏️ İsmi Değiştir ('"_s + shown_name + u"')..."_s), &QAction::triggered,
            this, [this] { action_rename(); });
    menu->addSeparator();
    QMenu* past = menu->addMenu(u"⏪ Geçmişe Dönük Kesildi"_s);
    past->setStyleSheet(menu_style());
    for (const int m : {1, 2, 3, 5, 10}) {
        // The minutes become a negative offset in seconds: 5 gives -300. m is captured by value,
        // since the loop variable is gone when the entry is chosen.
        connect(past->addAction(u"-"_s + QString::number(m) + u" dakika önce kesildi"_s), &QAction::triggered,
                this, [this, m] { record_kill(-qint64(m) * 60); });
    }
    menu->addSeparator();
    connect(menu->addAction(u"❌ Bu Slotu Sıfırla"_s), &QAction::triggered, this,
            [this] { reset_to_unmeasured(); });

    menu->exec(pos);
    delete menu.data(); // gone already if the slot went away while the menu was open
}

void TimerSlotWidget::action_rename() {
    QPointer<QInputDialog> dlg = new QInputDialog(this);
    dlg->setInputMode(QInputDialog::TextInput);
    dlg->setWindowTitle(u"İsim Değiştir"_s);
    dlg->setLabelText(u"'"_s + m_name + u"' için yeni isim:"_s);
    // The label contains the user's name, which may look like markup; plain text shows it as
    // typed.
    if (auto* label = dlg->findChild<QLabel*>()) label->setTextFormat(Qt::PlainText);
    dlg->setTextValue(m_name);
    const int result = uikit::exec_dialog(dlg);
    // The dialog is a child of this slot, so a null pointer can mean that the slot itself was
    // destroyed while the dialog was open. No member may be touched before this check.
    if (!dlg) return;
    const QString text = dlg->textValue().trimmed();
    delete dlg.data();
    // Cancelling, or a name of blanks only, keeps the old name.
    if (result != QDialog::Accepted || text.isEmpty()) return;
    m_name = text;
    // Shows the bare name at first; the next update_display adds the tag or state suffix again.
    lbl_name->setText(m_name);
    fit_width();
    save();
}

void TimerSlotWidget::action_manual_duration() {
    // Whole minutes only: 2730 seconds proposes 45, and accepting that stores 2700. Less than a
    // minute gives 0, which the clamp below raises to 1, and a slot without a duration starts at
    // 45.
    const qint64 proposed = m_timing.duration_sec > 0 ? m_timing.duration_sec / 60 : 45;
    QPointer<QInputDialog> dlg = new QInputDialog(this);
    dlg->setInputMode(QInputDialog::IntInput);
    dlg->setWindowTitle(u"Süre Ayarla"_s);
    dlg->setLabelText(u"'"_s + m_name + u"' Çıkış Süresi (Dakika):"_s);
    if (auto* label = dlg->findChild<QLabel*>()) label->setTextFormat(Qt::PlainText);
    dlg->setIntRange(1, 999);
    dlg->setIntStep(1);
    // Clamped as a 64-bit number before the cast, because a very long duration would not fit into
    // an int.
    dlg->setIntValue(int(std::clamp<qint64>(proposed, 1, 999)));
    const int result = uikit::exec_dialog(dlg);
    if (!dlg) return;
    const int minutes = dlg->intValue();
    delete dlg.data();
    if (result != QDialog::Accepted) return;
    // Through set_duration this also moves a countdown that is already running, counted from its
    // kill time.
    set_duration(qint64(std::clamp(minutes, 1, 999)) * 60);
    save();
    update_display(core::epoch_seconds());
}

} // namespace spawnstrip
