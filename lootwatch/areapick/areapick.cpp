/*
 * Lets the user drag a rectangle over the desktop and turns it into a region in device pixels.
 * Mouse handlers keep two desktop points, and the release turns them into a rectangle, converts
 * it, saves it and emits it. Painting subtracts the window's own desktop position, since points
 * and screen rectangles are in desktop coordinates. The screen list, the translucency answer and
 * the screen grab go through three replaceable functions, with Qt as the fallback. Showing fills
 * the backdrop and takes the keyboard; hiding undoes both.
 */
#include "areapick/areapick.h"

#include "areapick/x11_compositor.h"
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

// Guards the three functions below. They are copied out under the lock and called after it is
// released, so a function that itself calls a setter here does not deadlock on this non-recursive
// mutex.
std::mutex g_provider_lock;
ScreenProvider g_provider;
TranslucencyCheck g_translucency_check;
ScreenGrabber g_grabber;

bool ask_desktop_for_translucency() {
    // Wayland compositors, Windows and macOS always compose; X11 only with a compositing manager.
    if (QGuiApplication::platformName() != u"xcb"_s) return true;
    // No answer from the X11 query counts as translucent, so in that case no still picture is
    // taken.
    return detail::x11_compositor_running().value_or(true);
}

QPixmap qt_grab(const ScreenInfo& info) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The match is on the exact logical rectangle, so a layout entry that fits no real Qt screen
    // gets a null pixmap, which grab_screens drops.
    for (QScreen* s : screens)
        if (s->geometry() == info.geometry) return s->grabWindow(0);
    return {};
}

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
    // A null rectangle adds nothing to a union. Screens (0,0 1280x800) and (-800,100 800x600) give
    // (-800,0 2080x800); an empty list gives a null rectangle.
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

TranslucencyCheck set_translucency_check(TranslucencyCheck check) {
    std::lock_guard guard(g_provider_lock);
    std::swap(g_translucency_check, check);
    return check;
}

bool desktop_shows_translucency() {
    TranslucencyCheck check;
    {
        std::lock_guard guard(g_provider_lock);
        check = g_translucency_check;
    }
    return check ? check() : ask_desktop_for_translucency();
}

ScreenGrabber set_screen_grabber(ScreenGrabber grabber) {
    std::lock_guard guard(g_provider_lock);
    std::swap(g_grabber, grabber);
    return grabber;
}

QList<ScreenShot> grab_screens(const ScreenLayout& layout) {
    ScreenGrabber grabber;
    {
        std::lock_guard guard(g_provider_lock);
        grabber = g_grabber;
    }
    QList<ScreenShot> shots;
    for (const ScreenInfo& s : layout.screens) {
        QPixmap picture = grabber ? grabber(s) : qt_grab(s);
        // A screen without a picture is left out, so the result can be shorter than the layout;
        // hence the rectangle travels with its picture.
        if (!picture.isNull()) shots.append(ScreenShot{s.geometry, std::move(picture)});
    }
    return shots;
}

QRect selection_rect(const std::optional<QPoint>& a, const std::optional<QPoint>& b) {
    if (!a || !b) return {};
    // A QRect built from two corners counts both, so x 10 to 50 is 41 wide and a click without
    // movement is 1 x 1.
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
    // Distances from the screen's corner are scaled, not the corner itself: on a screen at x 640
    // with ratio 1.25, x 740 becomes 640 + 100 x 1.25 = 765. Sizes are rounded on their own, so a
    // width of 203 at 1.5 is 304.5 and becomes 304.
    return make_chat_region(core::round_half_even(g.x() + double(selection.x() - g.x()) * d),
                            core::round_half_even(g.y() + double(selection.y() - g.y()) * d),
                            core::round_half_even(double(selection.width()) * d),
                            core::round_half_even(double(selection.height()) * d));
}

Areapick::Areapick(const std::optional<QVariantMap>& roi) : QWidget(nullptr), m_current_roi(roi) {
    const ScreenLayout layout = current_screens();
    if (layout.primary < 0 || layout.primary >= layout.screens.size())
        throw std::runtime_error("Ekran bulunamadı: bölge seçici açılamıyor.");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setWindowTitle(QStringLiteral(
        "🎯 Chat Alanı Seçimi")); // not shown; names the picker where the scan says it covers the chat
    // Gives the window an alpha channel, without which the dim layer would hide the desktop and
    // the cleared selection could not show it.
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(layout.virtual_geometry());
}

void Areapick::exec() {
    show();
}

QRect Areapick::get_selection_rect() const {
    return selection_rect(m_start_pos, m_current_pos);
}

void Areapick::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Desktop coordinates, because the selection is compared with screen rectangles that use them.
    // Both points start equal, so a stale end point from an earlier drag is not used.
    m_start_pos = event->globalPosition().toPoint();
    m_current_pos = m_start_pos;
    m_is_drawing = true;
    update();
}

void Areapick::mouseMoveEvent(QMouseEvent* event) {
    if (!m_is_drawing) return;
    m_current_pos = event->globalPosition().toPoint();
    update();
}

void Areapick::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_is_drawing) return;
    m_is_drawing = false;
    // The release position is not read: the selection ends where the last move put it.
    const QRect r = get_selection_rect();
    if (!is_large_enough(r)) {
        update();
        return;
    }
    const QVariantMap region = to_chat_region(r, screen_for(current_screens(), r.center()));

    // The settings are loaded first and "roi" alone is replaced, so the other entries are carried
    // into the save.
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
    // A receiver may delete the picker during the signal; the QPointer then turns null and close
    // is skipped. The close is still needed after hide, since it sends the close event that hiding
    // does not.
    QPointer<Areapick> alive(this);
    Q_EMIT roi_selected(region);
    if (alive) close();
}

void Areapick::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) close();
}

void Areapick::draw_backdrop(QPainter& p, const QPoint& origin) const {
    for (const ScreenShot& shot : m_backdrop)
        p.drawPixmap(shot.geometry.translated(-origin), shot.picture);
}

void Areapick::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    draw_backdrop(p, origin);
    // On a translucent window this leaves alpha 110 where nothing lay below; over a backdrop it
    // darkens the picture to 145/255 of its brightness.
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

    if (!m_is_drawing) return;
    const QRect sel = get_selection_rect();
    const QRect r = sel.translated(-origin);

    // Clear mode sets the pixels to alpha 0; normal blending of a transparent colour would leave
    // the dim layer in place. The mode must be set back before the frame and the label are drawn.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(r, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!m_backdrop.isEmpty()) {
        // The still picture stands in for the cleared hole, undimmed.
        p.save();
        p.setClipRect(r);
        draw_backdrop(p, origin);
        p.restore();
    }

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
    // Sent before the window is mapped, so the grab does not hold the picker itself.
    m_backdrop.clear();
    // An empty list is what tells paintEvent that the desktop itself shows through.
    if (!desktop_shows_translucency()) m_backdrop = grab_screens(current_screens());

    // Window managers on X11 do not hand a tool window the keyboard by themselves; without it
    // Escape would not reach the picker.
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    grabKeyboard();
}

void Areapick::hideEvent(QHideEvent*) {
    releaseKeyboard();
    m_backdrop.clear();
}

} // namespace areapick
