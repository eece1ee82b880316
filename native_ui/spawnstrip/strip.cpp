/*
 * Builds one floating bar and turns clicks on it into calls on the manager, which holds the sound,
 * opacity and slot state. The constructor checks the slot ids and sets the window flags before
 * build_layout places the manager's slots between the control panel and the close button. Dragging
 * runs through the three mouse handlers: a press stores where the pointer held the strip, moves
 * apply that offset and a release saves. The lock flag gates all three.
 */
#include "spawnstrip/strip.h"

#include "spawnstrip/manager.h"
#include "spawnstrip/slot.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace spawnstrip {
namespace {
const QString MINI_BTN_CSS =
    u"QPushButton { background-color: #1e293b; color: #94a3b8; border: none; border-radius: 3px; font-size: "
    u"11px; "
    "padding: 0px; } QPushButton:hover { background-color: #334155; color: #fff; }"_s;
// Each lock sheet replaces MINI_BTN_CSS on the button as a whole, so it repeats the border, radius
// and padding rules instead of adding to them.
const QString LOCK_OFF_CSS = u"QPushButton { background-color: #1e293b; color: #94a3b8; border: none; "
                             "border-radius: 3px; font-size: 10px; padding: 0px; }"_s;
const QString LOCK_ON_CSS = u"QPushButton { background-color: #7f1d1d; color: #fca5a5; border: none; "
                            "border-radius: 3px; font-size: 10px; padding: 0px; }"_s;

QPushButton* mini_button(const QString& face, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(face, parent);
    b->setFixedSize(20, 26);
    b->setStyleSheet(MINI_BTN_CSS);
    b->setToolTip(tip);
    return b;
}
} // namespace

IndependentStripWindow::IndependentStripWindow(const QString& group_id_, const QString& title_text_,
                                               const QString& accent_color_, const QStringList& slot_keys_,
                                               SpawnstripManager* manager_)
    : QWidget(nullptr), m_group_id(group_id_), m_title_text(title_text_), m_accent_color(accent_color_),
      m_slot_keys(slot_keys_), m_manager(manager_) {
    // Checked before the layout is built, because slots().value(id) there would give an empty
    // entry for an unknown id instead of failing.
    for (const QString& id : m_slot_keys)
        if (!m_manager || !m_manager->slots().contains(id)) throw std::out_of_range("unknown timer slot id");
    setWindowTitle(u"KO Boss Takip - "_s + m_title_text);
    // Without a frame there is no title bar to drag, hence the mouse handlers below; Qt::Tool
    // makes it a tool window rather than a main one.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    // Lets the desktop show through outside the rounded corners of main_frame.
    setAttribute(Qt::WA_TranslucentBackground);
    build_layout();
}

void IndependentStripWindow::build_layout() {
    main_frame = new QFrame(this);
    main_frame->setObjectName(u"mainFrame"_s);
    // The #mainFrame selector keeps the border on this frame alone: labels and slots are QFrames
    // too, and a plain QFrame rule would reach them as children.
    main_frame->setStyleSheet(
        u"QFrame#mainFrame { background-color: rgba(11, 15, 25, 248); border: 2px solid "_s + m_accent_color +
        u"; border-radius: 6px; }"_s);

    auto* h_layout = new QHBoxLayout(main_frame);
    h_layout->setContentsMargins(6, 4, 6, 4);
    h_layout->setSpacing(5);

    auto* ctrl_panel = new QFrame(main_frame);
    ctrl_panel->setStyleSheet(u"background: transparent; border: none;"_s);
    auto* ctrl_layout = new QHBoxLayout(ctrl_panel);
    ctrl_layout->setContentsMargins(0, 0, 0, 0);
    ctrl_layout->setSpacing(3);

    // A label rather than a button: it lets mouse presses pass up to the strip, whose handlers
    // start the drag, while a button would keep them.
    btn_drag = new QLabel(u"⠿"_s, ctrl_panel);
    Q_SET_OBJECT_NAME(btn_drag);
    btn_drag->setFont(QFont(u"Segoe UI"_s, 12));
    btn_drag->setStyleSheet(u"color: #64748b; padding: 0 1px;"_s);
    btn_drag->setToolTip(m_title_text + u" Şeridini Taşımak İçin Sürükleyin"_s);

    auto* lbl_badge = new QLabel(m_title_text, ctrl_panel);
    Q_SET_OBJECT_NAME(lbl_badge);
    // Shows the title literally, even if it contains characters that look like markup.
    lbl_badge->setTextFormat(Qt::PlainText);
    lbl_badge->setFont(QFont(u"Segoe UI"_s, 9, QFont::Bold));
    lbl_badge->setStyleSheet(u"color: "_s + m_accent_color + u"; padding: 0 2px;"_s);

    auto* btn_settings = mini_button(u"⚙"_s, u"10 Slotun Çıkış Sürelerini Görüntüle & Yönet"_s, ctrl_panel);
    Q_SET_OBJECT_NAME(btn_settings);
    connect(btn_settings, &QPushButton::clicked, this, [this] { m_manager->open_global_settings(); });

    // The face is read from the manager once here; later changes must come through show_sound.
    btn_sound =
        mini_button(m_manager->sound_enabled() ? u"🔊"_s : u"🔇"_s, u"Sesli Uyarıyı Aç/Kapat"_s, ctrl_panel);
    Q_SET_OBJECT_NAME(btn_sound);
    connect(btn_sound, &QPushButton::clicked, this, [this] { m_manager->toggle_sound(); });

    auto* btn_opacity =
        mini_button(u"🪟"_s, u"Şeffaflığı Değiştir (%95 -> %80 -> %60 -> %40)"_s, ctrl_panel);
    Q_SET_OBJECT_NAME(btn_opacity);
    connect(btn_opacity, &QPushButton::clicked, this, [this] { m_manager->cycle_opacity(); });

    btn_lock =
        mini_button(u"🔓"_s, u"Bu "_s + m_title_text + u" Şeridinin Pozisyonunu Kilitle/Aç"_s, ctrl_panel);
    Q_SET_OBJECT_NAME(btn_lock);
    connect(btn_lock, &QPushButton::clicked, this, [this] { toggle_lock(); });

    ctrl_layout->addWidget(btn_drag);
    ctrl_layout->addWidget(lbl_badge);
    ctrl_layout->addWidget(btn_settings);
    ctrl_layout->addWidget(btn_sound);
    ctrl_layout->addWidget(btn_opacity);
    ctrl_layout->addWidget(btn_lock);

    auto separator = [this] {
        auto* sep = new QFrame(main_frame);
        sep->setFrameShape(QFrame::VLine);
        sep->setStyleSheet(u"color: #334155;"_s);
        return sep;
    };

    h_layout->addWidget(ctrl_panel);
    h_layout->addWidget(separator());
    // Adding a slot to this layout makes main_frame its Qt parent, so a slot still in the strip
    // when the strip is destroyed is deleted with it.
    for (const QString& id : m_slot_keys)
        h_layout->addWidget(m_manager->slots().value(id));
    h_layout->addWidget(separator());

    auto* btn_close = new QPushButton(u"✕"_s, main_frame);
    Q_SET_OBJECT_NAME(btn_close);
    btn_close->setFixedSize(20, 26);
    btn_close->setStyleSheet(
        u"QPushButton { background-color: #1e293b; color: #ef4444; border: none; border-radius: 3px; "
        "font-weight: bold; font-size: 11px; padding: 0px; } "
        "QPushButton:hover { background-color: #dc2626; color: #fff; }"_s);
    btn_close->setToolTip(u"Dispek & Grude Şeritlerini Gizle (Pazar Programı Açık Kalır)"_s);
    connect(btn_close, &QPushButton::clicked, this, [this] { m_manager->hide_all(); });
    h_layout->addWidget(btn_close);

    auto* win_lay = new QVBoxLayout(this);
    win_lay->setContentsMargins(0, 0, 0, 0);
    win_lay->addWidget(main_frame);

    // Comes after the last widget is added, so that the size covers the slots and the close
    // button.
    adjustSize();
    setWindowOpacity(m_manager->current_opacity());
}

// Sets the flag before saving, so a save sees the new state. Pass save = false to apply a state
// without writing the settings.
void IndependentStripWindow::set_locked_state(bool locked, bool save) {
    m_is_locked = locked;
    btn_lock->setText(locked ? u"🔒"_s : u"🔓"_s);
    btn_lock->setStyleSheet(locked ? LOCK_ON_CSS : LOCK_OFF_CSS);
    if (save) m_manager->save_config();
}

void IndependentStripWindow::toggle_lock() {
    set_locked_state(!m_is_locked, true);
}

// Changes only the icon; the setting itself stays with the manager.
void IndependentStripWindow::show_sound(bool on) {
    btn_sound->setText(on ? u"🔊"_s : u"🔇"_s);
}

// Stores the pointer's offset from the window corner: a press at (350, 60) on a strip at (300, 40)
// gives (50, 20).
void IndependentStripWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !m_is_locked) {
        m_drag_position = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
    }
}

void IndependentStripWindow::mouseMoveEvent(QMouseEvent* event) {
    // Tests buttons(), the buttons held down, because button() names none during a move. With an
    // offset of (50, 20), a pointer at (400, 70) puts the strip at (350, 50).
    if ((event->buttons() & Qt::LeftButton) && !m_is_locked) {
        move(event->globalPosition().toPoint() - m_drag_position);
        event->accept();
    }
}

// Saves after a release of whichever button, even if the strip did not move.
void IndependentStripWindow::mouseReleaseEvent(QMouseEvent*) {
    if (!m_is_locked) m_manager->save_config();
}

} // namespace spawnstrip
