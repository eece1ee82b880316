// Screen grabs through Qt's screens, in physical pixels.
#include "chatreader/capture.h"

#include "core/records.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cmath>
#include <stdexcept>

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
            if (img.size() != part.size()) img = img.scaled(part.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int r = 0; r < part.height(); ++r)
                std::memcpy(out.ptr<uchar>(part.y() - rect.y() + r) + 4 * (part.x() - rect.x()), img.constScanLine(r),
                            size_t(part.width()) * 4);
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
    if (!ok || !std::isfinite(v)) throw std::invalid_argument("bölge değeri sayı değil: " + key.toStdString());
    return int(std::clamp(std::trunc(v), -1.0e9, 1.0e9));
}

} // namespace

std::unique_ptr<ScreenGrabber> make_qt_grabber() { return std::make_unique<QtScreenGrabber>(); }

std::optional<QRect> capture_rect(const QVariantMap& roi) {
    if (roi.isEmpty()) return std::nullopt;
    const int left = region_int(roi, u"x"_s, 0);
    const int top = region_int(roi, u"y"_s, 0);
    const int width = std::clamp(region_int(roi, u"width"_s, 300), 50, kMaxCaptureSide);
    const int height = std::clamp(region_int(roi, u"height"_s, 200), 50, kMaxCaptureSide);
    return QRect(left, top, width, height);
}

QRect clip_to_desktop(const QRect& rect, const QRect& desktop) { return rect.intersected(desktop); }

} // namespace chatreader
