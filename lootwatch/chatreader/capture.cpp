// Screen grabs through Qt's screens, in physical pixels.
#include "chatreader/capture.h"

#include "core/records.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

// A screen's rectangle in physical pixels: Qt keeps a screen's top-left corner in device pixels and
// scales only its size.
QRect native_geometry(const QScreen* screen) {
    const QRect g = screen->geometry();
    const qreal dpr = screen->devicePixelRatio();
    return QRect(g.topLeft(), QSize(int(std::lround(g.width() * dpr)), int(std::lround(g.height() * dpr))));
}

class QtScreenGrabber : public ScreenGrabber {
public:
    QRect desktop() override {
        QRect all;
        if (!qGuiApp) return all;
        for (const QScreen* s : QGuiApplication::screens())
            all = all.united(native_geometry(s));
        return all;
    }

    cv::Mat grab(const QRect& rect) override {
        if (!qGuiApp) throw std::runtime_error("Qt uygulaması yok");
        if (m_closed) throw std::runtime_error("yakalayıcı kapalı");
        cv::Mat out(rect.height(), rect.width(), CV_8UC4, cv::Scalar(0, 0, 0, 255));
        bool any = false;
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect nat = native_geometry(s);
            const QRect part = rect.intersected(nat);
            if (part.isEmpty()) continue;
            const qreal dpr = s->devicePixelRatio();
            // grabWindow takes logical coordinates relative to the screen.
            const int lx = int(std::floor((part.x() - nat.x()) / dpr));
            const int ly = int(std::floor((part.y() - nat.y()) / dpr));
            const int lw = int(std::ceil(part.width() / dpr));
            const int lh = int(std::ceil(part.height() / dpr));
            QImage img = s->grabWindow(0, lx, ly, lw, lh).toImage();
            if (img.isNull()) throw std::runtime_error("ekran görüntüsü alınamadı");
            img = img.convertToFormat(QImage::Format_ARGB32);
            if (img.size() != part.size())
                img = img.scaled(part.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int r = 0; r < part.height(); ++r)
                std::memcpy(out.ptr<uchar>(part.y() - rect.y() + r) + 4 * (part.x() - rect.x()),
                            img.constScanLine(r), size_t(part.width()) * 4);
            any = true;
        }
        if (!any) throw std::runtime_error("bölge hiçbir ekranın üzerinde değil");
        return out;
    }

    void close() override { m_closed = true; }

private:
    bool m_closed = false;
};

int region_int(const QVariantMap& roi, const QString& key, int def) {
    if (!roi.contains(key) || core::is_missing(roi, key)) return def;
    bool ok = false;
    const double v = core::to_real(roi.value(key), 0.0, &ok);
    if (!ok || !std::isfinite(v))
        throw std::invalid_argument("bölge değeri sayı değil: " + key.toStdString());
    return int(std::clamp(std::trunc(v), -1.0e9, 1.0e9));
}

} // namespace

std::unique_ptr<ScreenGrabber> make_qt_grabber() {
    return std::make_unique<QtScreenGrabber>();
}

std::optional<QRect> capture_rect(const QVariantMap& roi) {
    if (roi.isEmpty()) return std::nullopt;
    const int left = region_int(roi, u"x"_s, 0);
    const int top = region_int(roi, u"y"_s, 0);
    const int width = std::clamp(region_int(roi, u"width"_s, 300), 50, kMaxCaptureSide);
    const int height = std::clamp(region_int(roi, u"height"_s, 200), 50, kMaxCaptureSide);
    return QRect(left, top, width, height);
}

QRect clip_to_desktop(const QRect& rect, const QRect& desktop) {
    return rect.intersected(desktop);
}

// ---- the program's own windows

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// A window's frame in physical pixels, converted with its screen's ratio as the capture does.
QRect physical_frame(const QWindow* w) {
    const QRect logical = w->frameGeometry();
    const QScreen* screen = w->screen();
    if (!screen) return logical;
    const qreal dpr = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    const QPoint top_left(int(std::lround(g.x() + (logical.x() - g.x()) * dpr)),
                          int(std::lround(g.y() + (logical.y() - g.y()) * dpr)));
    return QRect(top_left,
                 QSize(int(std::lround(logical.width() * dpr)), int(std::lround(logical.height() * dpr))));
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

} // namespace

OwnWindows::OwnWindows(std::function<double()> clock, StackingProbe probe, CoverProbe covers)
    : m_clock(std::move(clock)), m_probe(probe ? std::move(probe) : x11_stacking_probe()),
      m_covers(covers ? std::move(covers) : x11_cover_probe()) {
    if (qGuiApp) qGuiApp->installEventFilter(this);
    refresh();
}

OwnWindows::~OwnWindows() {
    if (qGuiApp) qGuiApp->removeEventFilter(this);
}

double OwnWindows::now() const {
    return m_clock ? m_clock() : steady_seconds();
}

void OwnWindows::refresh() {
    QList<Shown> present;
    if (qGuiApp) {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (!w->isVisible() || (w->windowStates() & Qt::WindowMinimized)) continue;
            QString name = w->title();
            if (name.isEmpty()) name = w->objectName();
            if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
            present.append({quintptr(w->winId()), physical_frame(w), name, -1});
        }
    }
    const double t = now();
    std::lock_guard lock(m_lock);
    QList<Shown> next;
    for (const Shown& old : std::as_const(m_shown)) {
        if (old.left_at >= 0) {
            if (t - old.left_at <= kGraceSeconds) next.append(old);
            continue;
        }
        const bool stays = std::any_of(present.begin(), present.end(),
                                       [&](const Shown& p) { return p.id == old.id && p.rect == old.rect; });
        if (!stays) {
            Shown gone = old;
            gone.left_at = t;
            next.append(gone);
        }
    }
    next.append(present);
    m_shown.swap(next);
}

bool OwnWindows::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::PlatformSurface:
        if (watched->isWindowType() && !watched->parent()) {
            refresh();
        } else if (watched->isWidgetType() && !m_refresh_queued) {
            // A widget window may move without an event of its own window; once per turn of the
            // event loop is enough for the many widgets a layout moves.
            m_refresh_queued = true;
            QTimer::singleShot(0, this, [this] {
                m_refresh_queued = false;
                refresh();
            });
        }
        break;
    default:
        break;
    }
    return false;
}

QStringList OwnWindows::over(const QRect& rect) const {
    QStringList names;
    for (const Shown& s : shown_over(rect))
        if (!names.contains(s.name)) names.append(s.name);
    return names;
}

QList<QRect> OwnWindows::rects_over(const QRect& rect) const {
    QList<QRect> out;
    for (const Shown& s : shown_over(rect))
        out.append(s.rect.intersected(rect));
    return out;
}

QList<QRect> OwnWindows::others_over(const QRect& rect) const {
    if (!m_covers) return {};
    QList<quintptr> ids;
    {
        std::lock_guard lock(m_lock);
        for (const Shown& s : m_shown)
            if (s.left_at < 0) ids.append(s.id);
    }
    return m_covers(rect, ids);
}

QList<OwnWindows::Shown> OwnWindows::shown_over(const QRect& rect) const {
    QList<Shown> hits;
    const double t = now();
    {
        std::lock_guard lock(m_lock);
        for (const Shown& s : m_shown) {
            if (!s.rect.intersects(rect)) continue;
            if (s.left_at >= 0 && t - s.left_at > kGraceSeconds) continue;
            hits.append(s);
        }
    }
    QList<Shown> out;
    for (const Shown& s : std::as_const(hits)) {
        if (s.left_at < 0 && m_probe) {
            const std::optional<bool> shown = m_probe(s.id, s.rect.intersected(rect));
            if (shown && !*shown) continue; // under another program's window
        }
        out.append(s);
    }
    return out;
}

OwnWindows::StackingProbe x11_stacking_probe() {
    if (!qGuiApp) return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return {};
    xcb_connection_t* c = x11->connection();
    return [c](quintptr id, const QRect& part) -> std::optional<bool> {
        // The own window's top-level ancestor (its frame under a window manager).
        xcb_window_t top = xcb_window_t(id), root = XCB_NONE;
        for (int depth = 0; depth < 16; ++depth) {
            const Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
            if (!tree) return std::nullopt;
            root = tree->root;
            if (tree->parent == root || tree->parent == XCB_NONE) break;
            top = tree->parent;
        }
        const Reply<xcb_query_tree_reply_t> all(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!all) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(all.get());
        const int count = xcb_query_tree_children_length(all.get());
        int at = -1;
        for (int i = 0; i < count; ++i)
            if (children[i] == top) at = i;
        if (at < 0) return std::nullopt;
        // Everything stacked above it, asked at once.
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_geometry_cookie_t> geoms;
        for (int i = at + 1; i < count; ++i) {
            attrs.push_back(xcb_get_window_attributes(c, children[i]));
            geoms.push_back(xcb_get_geometry(c, children[i]));
        }
        QRegion visible(part);
        for (size_t k = 0; k < attrs.size(); ++k) {
            const Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c, attrs[k], nullptr));
            const Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geoms[k], nullptr));
            if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            const int b = g->border_width;
            visible -= QRect(g->x, g->y, g->width + 2 * b, g->height + 2 * b);
        }
        return !visible.isEmpty();
    };
}

OwnWindows::CoverProbe x11_cover_probe() {
    if (!qGuiApp) return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return {};
    xcb_connection_t* c = x11->connection();
    return [c](const QRect& region, const QList<quintptr>& own_ids) -> QList<QRect> {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen) return {};
        // The own windows' top-level ancestors (their frames under a window manager).
        std::vector<xcb_window_t> own;
        for (const quintptr id : own_ids) {
            xcb_window_t top = xcb_window_t(id);
            for (int depth = 0; depth < 16; ++depth) {
                const Reply<xcb_query_tree_reply_t> tree(
                    xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
                if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE) break;
                top = tree->parent;
            }
            own.push_back(top);
        }
        const Reply<xcb_query_tree_reply_t> all(
            xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr));
        if (!all) return {};
        const xcb_window_t* children = xcb_query_tree_children(all.get());
        const int count = xcb_query_tree_children_length(all.get());
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_geometry_cookie_t> geoms;
        for (int i = 0; i < count; ++i) {
            attrs.push_back(xcb_get_window_attributes(c, children[i]));
            geoms.push_back(xcb_get_geometry(c, children[i]));
        }
        struct Shown {
            QRect rect;
            bool own;
        };
        std::vector<Shown> shown; // bottom to top
        for (int i = 0; i < count; ++i) {
            const Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c, attrs[size_t(i)], nullptr));
            const Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geoms[size_t(i)], nullptr));
            if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            const int b = g->border_width;
            const QRect r(g->x, g->y, g->width + 2 * b, g->height + 2 * b);
            if (!r.intersects(region)) continue;
            shown.push_back({r, std::find(own.begin(), own.end(), children[i]) != own.end()});
        }
        qsizetype base = -1;
        for (qsizetype i = qsizetype(shown.size()) - 1; i >= 0 && base < 0; --i)
            if (!shown[size_t(i)].own && shown[size_t(i)].rect.contains(region)) base = i;
        if (base < 0) {
            qint64 most = 0;
            for (qsizetype i = 0; i < qsizetype(shown.size()); ++i) {
                const QRect part = shown[size_t(i)].rect.intersected(region);
                const qint64 area = qint64(part.width()) * part.height();
                if (!shown[size_t(i)].own && area > most) {
                    most = area;
                    base = i;
                }
            }
        }
        QList<QRect> covers;
        for (qsizetype i = base + 1; i < qsizetype(shown.size()); ++i)
            if (!shown[size_t(i)].own) covers.append(shown[size_t(i)].rect.intersected(region));
        return covers;
    };
}

} // namespace chatreader
