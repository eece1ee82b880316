#include "areapick/areapick.h"

#include "config/config.h"
#include "core/records.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <cstdio>
#include <mutex>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace areapick {

namespace {

std::mutex g_provider_lock;
ScreenProvider g_provider;

ScreenLayout qt_screens() {
    ScreenLayout layout;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* s : screens) {
        if (s == primary) layout.primary = int(layout.screens.size());
        layout.screens.append(ScreenInfo{s->geometry(), s->devicePixelRatio()});
    }
    return layout;
}

const QColor OVERLAY(0, 0, 0, 110);
const QColor BANNER(20, 22, 32, 220);
const QColor FRAME(0, 230, 150);

} // namespace

QRect ScreenLayout::virtual_geometry() const {
    QRect all;
    for (const ScreenInfo& s : screens)
        all = all.united(s.geometry);
    return all;
}

ScreenProvider set_screen_provider(ScreenProvider provider) {
    std::lock_guard guard(g_provider_lock);
    std::swap(g_provider, provider);
    return provider;
}

ScreenLayout current_screens() {
    ScreenProvider provider;
    {
        std::lock_guard guard(g_provider_lock);
        provider = g_provider;
    }
    return provider ? provider() : qt_screens();
}

QRect selection_rect(const std::optional<QPoint>& a, const std::optional<QPoint>& b) {
    if (!a || !b) return {};
    return QRect(QPoint(std::min(a->x(), b->x()), std::min(a->y(), b->y())),
                 QPoint(std::max(a->x(), b->x()), std::max(a->y(), b->y())));
}

bool is_large_enough(const QRect& selection) {
    return selection.width() > MIN_SELECTION && selection.height() > MIN_SELECTION;
}

std::optional<ScreenInfo> screen_for(const ScreenLayout& layout, const QPoint& point) {
    for (const ScreenInfo& s : layout.screens)
        if (s.geometry.contains(point)) return s;
    if (layout.primary >= 0 && layout.primary < layout.screens.size())
        return layout.screens.at(layout.primary);
    return std::nullopt;
}

QVariantMap make_chat_region(qint64 x, qint64 y, qint64 width, qint64 height) {
    return {{u"x"_s, x}, {u"y"_s, y}, {u"width"_s, width}, {u"height"_s, height}};
}

QVariantMap to_chat_region(const QRect& selection, const std::optional<ScreenInfo>& screen) {
    if (!screen || screen->device_pixel_ratio == 1.0)
        return make_chat_region(selection.x(), selection.y(), selection.width(), selection.height());
    const double d = screen->device_pixel_ratio;
    const QRect& g = screen->geometry;
    return make_chat_region(core::round_half_even(g.x() + double(selection.x() - g.x()) * d),
                            core::round_half_even(g.y() + double(selection.y() - g.y()) * d),
                            core::round_half_even(double(selection.width()) * d),
                            core::round_half_even(double(selection.height()) * d));
}

Areapick::Areapick(const std::optional<QVariantMap>& roi) : QWidget(nullptr), current_roi(roi) {
    const ScreenLayout layout = current_screens();
    if (layout.primary < 0 || layout.primary >= layout.screens.size())
        throw std::runtime_error("Ekran bulunamadı: bölge seçici açılamıyor.");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(layout.virtual_geometry());
}

void Areapick::exec() {
    show();
}

QRect Areapick::get_selection_rect() const {
    return selection_rect(start_pos, current_pos);
}

void Areapick::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    start_pos = event->globalPosition().toPoint();
    current_pos = start_pos;
    is_drawing = true;
    update();
}

void Areapick::mouseMoveEvent(QMouseEvent* event) {
    if (!is_drawing) return;
    current_pos = event->globalPosition().toPoint();
    update();
}

void Areapick::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !is_drawing) return;
    is_drawing = false;
    const QRect r = get_selection_rect();
    if (!is_large_enough(r)) {
        update();
        return;
    }
    const QVariantMap region = to_chat_region(r, screen_for(current_screens(), r.center()));

    QVariantMap cfg = config::load_config();
    cfg.insert(u"roi"_s, region);
    QString error;
    if (!config::save_config(cfg, &error)) {
        // Nothing is announced; the picker stays for another drag or Escape.
        std::fprintf(stdout, "Areapick hatası: %s\n", error.toUtf8().constData());
        std::fflush(stdout);
        update();
        return;
    }

    // Hidden first: the receiver may show a modal box, which an always-on-top overlay would cover.
    hide();
    QPointer<Areapick> alive(this);
    Q_EMIT roi_selected(region);
    if (alive) close();
}

void Areapick::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) close();
}

void Areapick::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), OVERLAY);

    const QRect banner_rect(0, 20, width(), 60);
    p.fillRect(banner_rect, BANNER);
    QFont banner_font(u"Segoe UI"_s, 13);
    banner_font.setBold(true);
    p.setFont(banner_font);
    p.setPen(QColor(255, 255, 255));
    p.drawText(
        banner_rect, Qt::AlignCenter,
        u"Sol fare tuşuna basılı tutarak Knight Online CHAT penceresini kutu içine alın (İptal için ESC)"_s);

    if (!is_drawing) return;
    const QRect sel = get_selection_rect();
    const QRect r = sel.translated(-mapToGlobal(QPoint(0, 0)));

    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(r, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    p.setPen(QPen(FRAME, 2, Qt::SolidLine));
    p.drawRect(r);

    const QString label = QString::number(sel.width()) + u" x "_s + QString::number(sel.height()) + u" px"_s;
    QFont label_font(u"Segoe UI"_s, 10);
    label_font.setBold(true);
    p.setFont(label_font);
    p.setPen(FRAME);
    p.drawText(QPoint(r.left() + 8, r.top() - 8), label);
}

void Areapick::showEvent(QShowEvent*) {
    // Window managers on X11 do not hand a tool window the keyboard by themselves; without it
    // Escape would not reach the picker.
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    grabKeyboard();
}

void Areapick::hideEvent(QHideEvent*) {
    releaseKeyboard();
}

} // namespace areapick
