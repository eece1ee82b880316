// The two small charts of the merchant side, painted with QPainter in the colours of the theme.
#include "widgets/widgets.h"

#include "merchant/money.h"
#include "themes/themes.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace widgets {

namespace {

// A line of more points than pixel columns: each column shows the span of its points, joined
// to the next column's first point (rising half in each column), set pixel by pixel into a
// picture; thousands of strokes up and down the same columns would cost the painter far more.
class DenseLine {
public:
    // Points of one column must arrive one after another, since a change of x closes the column.
    // While x stays the same, only the lowest and highest y and the last y are updated, so memory
    // grows with the columns and not with the points.
    void add(int x, qreal y) {
        if (x != m_column) {
            flush();
            m_column = x;
            m_first = m_lo = m_hi = y;
        } else {
            m_lo = std::min(m_lo, y);
            m_hi = std::max(m_hi, y);
        }
        m_last = y;
    }
    // Call once after the last add: the column still being gathered is stored only here, and
    // without it the right end of the line would be missing.
    void finish() { flush(); }
    // Paints the spans into a picture whose top left corner lies at `at` in widget coordinates.
    // Pixels are overwritten, not blended, so `rgb` must already be in the picture's format, with
    // 32 bits per pixel.
    void draw(QImage& band, QPoint at, QRgb rgb) const {
        uchar* const bits = band.bits();
        const qsizetype bpl = band.bytesPerLine();
        for (const Span& sp : m_spans) {
            const int x = sp.x - at.x();
            if (x < 0 || x >= band.width()) continue;
            // Both ends are cut to the picture. A span wholly above or below it ends up with a > b
            // and draws nothing; a flat one has a == b and still draws one pixel.
            const int a = std::max(0, static_cast<int>(std::lround(sp.top)) - at.y());
            const int b = std::min(band.height() - 1, static_cast<int>(std::lround(sp.bottom)) - at.y());
            for (int y = a; y <= b; ++y)
                reinterpret_cast<QRgb*>(bits + y * bpl)[x] = rgb;
        }
    }

private:
    struct Span {
        int x;
        qreal top, bottom;
    };
    void flush() {
        // The lowest int marks that no point has been added yet, so the first add and a finish on
        // an empty line store nothing.
        if (m_column == std::numeric_limits<int>::min()) return;
        qreal top = m_lo, bottom = m_hi;
        if (!m_spans.empty()) {
            // Joins two columns at half height. If the last column ended at y 10 and this one
            // starts at 30, mid is 20: the old column gets an extra span from 10 to 20, and this
            // column is stretched to begin at 20, so no gap shows.
            const qreal mid = (m_prev_last + m_first) / 2;
            const int before = m_spans.back().x;
            m_spans.push_back({before, std::min(m_prev_last, mid), std::max(m_prev_last, mid)});
            top = std::min(top, mid);
            bottom = std::max(bottom, mid);
        }
        m_spans.push_back({m_column, top, bottom});
        // Kept for the next join, which needs the y where this column ended and not its extremes.
        m_prev_last = m_last;
    }
    std::vector<Span> m_spans;
    int m_column = std::numeric_limits<int>::min();
    qreal m_first = 0, m_lo = 0, m_hi = 0, m_last = 0, m_prev_last = 0;
};

struct ChartColours {
    QColor bg, border, text, muted, grid, gold, profit, loss, cash;
};

// A palette text that is not a valid colour gives the fallback, so a theme with a missing or
// misspelt role still paints a readable chart.
QColor role_colour(const themes::ThemePalette& pal, const QString& role, const QColor& fallback) {
    const QColor c = QColor::fromString(pal[role]);
    return c.isValid() ? c : fallback;
}

ChartColours colours_of(const QString& theme_key) {
    const themes::ThemePalette& pal = themes::get_theme(theme_key);
    ChartColours c;
    c.bg = role_colour(pal, u"bg_surface"_s, QColor(0x20, 0x24, 0x2b));
    c.border = role_colour(pal, u"border_subtle"_s, QColor(0x30, 0x36, 0x42));
    c.text = role_colour(pal, u"text_primary"_s, QColor(0xc9, 0xcf, 0xd8));
    c.muted = role_colour(pal, u"text_secondary"_s, QColor(0x95, 0x9f, 0xae));
    c.grid = role_colour(pal, u"border_subtle"_s, QColor(0x30, 0x36, 0x42));
    c.gold = role_colour(pal, u"gold_main"_s, QColor(0xb0, 0x8b, 0x4f));
    c.profit = role_colour(pal, u"profit"_s, QColor(0x6b, 0xa8, 0x80));
    c.loss = role_colour(pal, u"loss"_s, QColor(0xc4, 0x76, 0x72));
    c.cash = role_colour(pal, u"cash"_s, QColor(0x78, 0x9f, 0xb8));
    return c;
}

QFont small_font(const QWidget* w) {
    QFont f = w->font();
    // A size in pixels keeps the text height in step with the margins and minimum heights, which
    // are in pixels too.
    f.setPixelSize(11);
    return f;
}

qint64 to_coins_clamped(double v) {
    // Just under the largest qint64, about 9.223e18. Axis ends are rounded outward and can pass
    // the range of the data, and llround has no defined result beyond the type; infinities and NaN
    // become 0.
    constexpr double lim = 9.2e18;
    if (!std::isfinite(v)) return 0;
    return static_cast<qint64>(std::llround(std::clamp(v, -lim, lim)));
}

// A "nice" step (1, 2 or 5 times a power of ten) near range / intervals.
double nice_step(double range, int intervals) {
    // The range must be above zero, because of the logarithm. Example: 100 over 4 intervals gives
    // raw 25, mag 10 and f 2.5, so the step is 50. Rounding goes up, which keeps the number of
    // ticks small.
    const double raw = range / std::max(1, intervals);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    const double nice = f <= 1.0 ? 1.0 : (f <= 2.0 ? 2.0 : (f <= 5.0 ? 5.0 : 10.0));
    return nice * mag;
}

// Ends are whole multiples of the step and ticks run from lo to hi, both included. make_axis keeps
// hi above lo, which the y_of functions rely on when they divide by the difference.
struct Axis {
    double lo = 0;
    double hi = 1;
    QList<double> ticks;
};

Axis make_axis(double lo, double hi, const QString& unit, int intervals) {
    if (!(hi > lo)) {
        // A flat series still needs a scale: one display unit around it (a tenth for big values).
        const double pad = std::max(static_cast<double>(merchant::unit_size(unit)), std::fabs(hi) * 0.1);
        // A series of zeros keeps 0 as its bottom and grows only upward; any other flat value gets
        // room on both sides and so sits inside the plot.
        lo -= lo == 0 && hi == 0 ? 0 : pad;
        hi += pad;
    }
    Axis a;
    const double step = nice_step(hi - lo, intervals);
    // Widens the range to whole steps. Values from 3 to 17 with 4 intervals give a step of 5, an
    // axis from 0 to 20 and the ticks 0, 5, 10, 15 and 20.
    a.lo = std::floor(lo / step) * step;
    a.hi = std::ceil(hi / step) * step;
    // Adding the step again and again gathers rounding errors; the extra half step keeps the top
    // tick from being lost. A tick that misses zero by such an error is set to exactly 0, since
    // paint_y_axis compares with 0.0 to find the zero line.
    for (double t = a.lo; t <= a.hi + step * 0.5; t += step)
        a.ticks.append(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return a;
}

void paint_frame(QPainter& p, const QRectF& r, const ChartColours& c) {
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.bg);
    // The half pixel inset puts the middle of the one pixel border on pixel centres, so the line
    // stays sharp and inside the widget.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

void paint_no_data(QPainter& p, const QRectF& r, const ChartColours& c, const QFont& f) {
    p.setFont(f);
    p.setPen(c.muted);
    p.drawText(r, Qt::AlignCenter, u"Veri yok"_s);
}

// Y axis labels and grid lines; answers the left edge of the plot.
qreal paint_y_axis(QPainter& p, const QRectF& plot, const Axis& axis, const QString& unit,
                   const ChartColours& c, const QFont& f) {
    p.setFont(f);
    const QFontMetricsF fm(f);
    const auto y_of = [&](double v) {
        // Widget y grows downward, so axis.lo lies at the bottom of the plot and axis.hi at its
        // top.
        return plot.bottom() - (v - axis.lo) / (axis.hi - axis.lo) * plot.height();
    };
    for (double t : axis.ticks) {
        const qreal y = y_of(t);
        // The zero line is solid and stronger than the dotted grid, so gains and losses can be
        // told apart at a glance.
        p.setPen(QPen(t == 0.0 ? c.muted : c.grid, 1, t == 0.0 ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(c.muted);
        const QString label = merchant::format_money(to_coins_clamped(t), unit);
        p.drawText(QRectF(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    return plot.left();
}

// Measures the same texts that paint_y_axis draws. Keep the formatting of both alike, or the
// margin reserved on the left no longer fits the labels.
qreal axis_label_width(const Axis& axis, const QString& unit, const QFont& f) {
    const QFontMetricsF fm(f);
    qreal w = 0;
    for (double t : axis.ticks)
        w = std::max(w, fm.horizontalAdvance(merchant::format_money(to_coins_clamped(t), unit)));
    return w;
}

// Which of n axis labels to draw when only every k-th fits: the first, every k-th and the last
// (which takes the place of a neighbour that would crowd it).
QList<qsizetype> label_indexes(qsizetype n, qsizetype every) {
    QList<qsizetype> out;
    if (n <= 0) return out;
    every = std::max<qsizetype>(1, every);
    for (qsizetype i = 0; i < n; i += every)
        out.append(i);
    // With n 10 and every 4 the loop gives 0, 4, 8; index 9 is closer than 4 to 8 and replaces it,
    // giving 0, 4, 9. With n 3 and every 5 there is only 0, which must stay, so 2 is added.
    if (out.last() != n - 1) {
        if (out.size() > 1 && n - 1 - out.last() < every)
            out.last() = n - 1;
        else
            out.append(n - 1);
    }
    return out;
}

} // namespace

// ------------------------------------------------------------------ MiniBarChartWidget

MiniBarChartWidget::MiniBarChartWidget(QWidget* parent)
    : QWidget(parent), m_theme(u"matte_dark"_s), m_unit(u"M"_s) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(150);
}

void MiniBarChartWidget::set_data(const QList<QPair<QString, qint64>>& bars, const QString& theme_key,
                                  const QString& unit) {
    m_bars = bars;
    m_theme = theme_key;
    m_unit = unit.isEmpty() ? u"M"_s : unit;
    // Only asks for a repaint; the axis and the layout are worked out from the stored values in
    // paintEvent, so a resize needs no extra work.
    update();
}

QSize MiniBarChartWidget::sizeHint() const {
    return QSize(560, 170);
}
QSize MiniBarChartWidget::minimumSizeHint() const {
    return QSize(200, 150);
}

void MiniBarChartWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ChartColours c = colours_of(m_theme);
    const QRectF frame = rect();
    paint_frame(p, frame, c);
    const QFont f = small_font(this);
    if (m_bars.isEmpty()) {
        paint_no_data(p, frame, c, f);
        return;
    }

    // Starting at 0 keeps zero on the axis even if all values lie on one side of it, so each bar
    // can stand on the zero line and its length shows its value.
    qint64 lo = 0, hi = 0;
    for (const auto& b : m_bars) {
        lo = std::min(lo, b.second);
        hi = std::max(hi, b.second);
    }
    // The axis comes before the plot area, because the width of its labels decides where the plot
    // begins.
    const Axis axis = make_axis(static_cast<double>(lo), static_cast<double>(hi), m_unit, 4);
    const QFontMetricsF fm(f);
    const qreal left = 10 + axis_label_width(axis, m_unit, f) + 6;
    // Above the plot a row for the values over the bars; below it one for the values under
    // negative bars, then the row of labels, all inside the frame.
    const QRectF plot(left, 10 + fm.height(), std::max<qreal>(10, frame.width() - left - 12),
                      std::max<qreal>(10, frame.height() - 3 * fm.height() - 24));
    paint_y_axis(p, plot, axis, m_unit, c, f);

    const auto y_of = [&](double v) {
        return plot.bottom() - (v - axis.lo) / (axis.hi - axis.lo) * plot.height();
    };
    const qreal zero = y_of(0.0);
    const qsizetype n = m_bars.size();
    const qreal slot = plot.width() / static_cast<qreal>(n);
    // A bar takes 68% of its slot, between 2 and 46 pixels: a slot of 50 gives 34, a slot of 100
    // gives 46.
    const qreal bar_w = std::max<qreal>(2.0, std::min<qreal>(slot * 0.68, 46));

    // Labels only where they fit; a crowded axis shows every k-th one.
    qreal widest = 0;
    for (const auto& b : m_bars)
        widest = std::max(widest, fm.horizontalAdvance(b.first));
    // Text wider than 90 pixels counts as 90 and is shortened when drawn. With a widest label of
    // 60 and slots of 20, (60 + 8) / 20 is 3.4, so every 4th bar is labelled.
    const qsizetype label_every =
        std::max<qsizetype>(1, static_cast<qsizetype>(std::ceil((std::min<qreal>(widest, 90) + 8) / slot)));
    const QList<qsizetype> labelled = label_indexes(n, label_every);

    p.setFont(f);
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 v = m_bars[i].second;
        const qreal cx = plot.left() + slot * (static_cast<qreal>(i) + 0.5);
        const qreal y = y_of(static_cast<double>(v));
        // The smaller y is the top, so the same line serves bars above and below zero. A value of
        // 0 still gets a bar one pixel high.
        QRectF bar(cx - bar_w / 2, std::min(y, zero), bar_w, std::max<qreal>(1.0, std::fabs(zero - y)));
        const QColor col = v >= 0 ? c.profit : c.loss;
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRoundedRect(bar, std::min<qreal>(3, bar_w / 4), std::min<qreal>(3, bar_w / 4));

        const QString value = merchant::format_money(v, m_unit, true);
        // A value wider than its slot would run into its neighbours, so it is left out and the bar
        // stands alone.
        if (fm.horizontalAdvance(value) <= slot - 2) {
            p.setPen(col);
            const QRectF vr = v >= 0 ? QRectF(cx - slot / 2, bar.top() - fm.height() - 1, slot, fm.height())
                                     : QRectF(cx - slot / 2, bar.bottom() + 1, slot, fm.height());
            p.drawText(vr, Qt::AlignCenter, value);
        }
        if (labelled.contains(i)) {
            // A label may use the width of all the slots it stands for. Shortening on the left
            // keeps the end of the text.
            const qreal w = slot * static_cast<qreal>(label_every);
            p.setPen(c.muted);
            const QRectF lr(cx - w / 2, plot.bottom() + fm.height() + 6, w, fm.height());
            p.drawText(lr, Qt::AlignCenter, fm.elidedText(m_bars[i].first, Qt::ElideLeft, w - 4));
        }
    }
}

// ------------------------------------------------------------------ PriceHistoryChartWidget

PriceHistoryChartWidget::PriceHistoryChartWidget(QWidget* parent)
    : QWidget(parent), m_theme(u"matte_dark"_s), m_unit(u"M"_s) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(170);
}

void PriceHistoryChartWidget::set_data(const QList<PricePoint>& points, const QString& theme_key,
                                       const QString& unit) {
    m_points = points;
    m_theme = theme_key;
    m_unit = unit.isEmpty() ? u"M"_s : unit;
    update();
}

QSize PriceHistoryChartWidget::sizeHint() const {
    return QSize(560, 230);
}
QSize PriceHistoryChartWidget::minimumSizeHint() const {
    return QSize(220, 170);
}

void PriceHistoryChartWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ChartColours c = colours_of(m_theme);
    const QRectF frame = rect();
    paint_frame(p, frame, c);
    const QFont f = small_font(this);
    if (m_points.isEmpty()) {
        paint_no_data(p, frame, c, f);
        return;
    }

    // The list is not empty here, so both extremes are replaced by real prices. Zero is not forced
    // onto this axis, unlike for the bars, so small moves of a high price stay visible.
    qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
    for (const PricePoint& pt : m_points) {
        lo = std::min({lo, pt.buy, pt.sell});
        hi = std::max({hi, pt.buy, pt.sell});
    }
    const Axis axis = make_axis(static_cast<double>(lo), static_cast<double>(hi), m_unit, 4);
    const QFontMetricsF fm(f);
    const qreal left = 10 + axis_label_width(axis, m_unit, f) + 6;
    const qreal legend_h = fm.height() + 8;
    const QRectF plot(left, 10 + legend_h, std::max<qreal>(10, frame.width() - left - 18),
                      std::max<qreal>(10, frame.height() - legend_h - fm.height() - 28));
    paint_y_axis(p, plot, axis, m_unit, c, f);

    // Legend, top right.
    p.setFont(f);
    qreal lx = frame.right() - 12;
    // Laid out from the right edge leftward, so the first entry ends up rightmost. For each, lx
    // moves past the text, then past its dot, then over the gap to the next entry.
    for (const auto& [label, col] : {std::pair{u"Satış"_s, c.profit}, std::pair{u"Alış"_s, c.gold}}) {
        const qreal w = fm.horizontalAdvance(label);
        lx -= w;
        p.setPen(c.muted);
        p.drawText(QRectF(lx, 8, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        lx -= 12;
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawEllipse(QPointF(lx + 4, 8 + fm.height() / 2), 4, 4);
        lx -= 14;
    }

    const qsizetype n = m_points.size();
    const auto x_of = [&](qsizetype i) {
        // A single point would divide by n - 1 = 0; it goes in the middle. Points are spaced
        // evenly by their place in the list, whatever time lies between their dates.
        if (n == 1) return plot.center().x();
        return plot.left() + plot.width() * static_cast<qreal>(i) / static_cast<qreal>(n - 1);
    };
    const auto y_of = [&](qint64 v) {
        return plot.bottom() - (static_cast<double>(v) - axis.lo) / (axis.hi - axis.lo) * plot.height();
    };

    // A stroked path that crosses itself thousands of times costs seconds to fill; separate
    // segments cost a few microseconds each. More points than pixels: a DenseLine for each line.
    const bool dense = static_cast<qreal>(n) > plot.width();
    if (dense) {
        // One walk over the points for both lines; the buy line is drawn first, the sell line
        // over it, as the lines of fewer points are.
        DenseLine buys, sells;
        // The plot is at least 10 pixels wide and n is larger than that here, so n - 1 cannot be
        // 0.
        const qreal x_step = plot.width() / static_cast<qreal>(n - 1);
        const double y_scale = plot.height() / (axis.hi - axis.lo);
        const qreal bottom = plot.bottom();
        const PricePoint* pts = m_points.constData();
        for (qsizetype i = 0; i < n; ++i) {
            // Cutting to whole pixels gives an x that does not go back as i grows, which is the
            // order DenseLine::add needs.
            const int x = static_cast<int>(plot.left() + x_step * static_cast<qreal>(i));
            buys.add(x, bottom - (static_cast<double>(pts[i].buy) - axis.lo) * y_scale);
            sells.add(x, bottom - (static_cast<double>(pts[i].sell) - axis.lo) * y_scale);
        }
        buys.finish();
        sells.finish();
        // The last point lies on the right edge itself, and cutting off the plot's fractions can
        // shift it by one more pixel; the two spare columns and rows keep such points in the
        // picture.
        QImage band(static_cast<int>(std::ceil(plot.width())) + 2,
                    static_cast<int>(std::ceil(plot.height())) + 2, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and those no line touches must let the grid show
        // through.
        band.fill(Qt::transparent);
        const QPoint at(static_cast<int>(plot.left()), static_cast<int>(plot.top()));
        buys.draw(band, at, qPremultiply(c.gold.rgba()));
        sells.draw(band, at, qPremultiply(c.profit.rgba()));
        p.drawImage(at, band);
    }
    for (const auto& [col, sell] : {std::pair{c.gold, false}, std::pair{c.profit, true}}) {
        if (dense) break;
        QList<QPointF> line;
        line.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            line << QPointF(x_of(i), y_of(sell ? m_points[i].sell : m_points[i].buy));
        p.setBrush(Qt::NoBrush);
        QList<QLineF> segments;
        segments.reserve(line.size());
        // One point gives no segments, so only its dot below is drawn.
        for (qsizetype i = 1; i < line.size(); ++i)
            segments << QLineF(line[i - 1], line[i]);
        p.setPen(QPen(col, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (!segments.isEmpty()) p.drawLines(segments);
        // Beyond 60 points the dots would crowd the line. The outline in the background colour
        // sets each dot off from the line under it.
        if (n <= 60) {
            p.setPen(QPen(c.bg, 1.5));
            p.setBrush(col);
            for (qsizetype i = 0; i < n; ++i)
                p.drawEllipse(QPointF(x_of(i), y_of(sell ? m_points[i].sell : m_points[i].buy)), 3.5, 3.5);
        }
    }

    // Dates under the plot: as many as fit, always the first and the last. The first and the last
    // are moved inward to stay in the frame; a neighbour they would then cover is left out.
    p.setPen(c.muted);
    // Room for a date of ten characters plus a gap. In a plot 500 wide with label_w 80, 6 labels
    // fit; 100 points then give every 17, and label_indexes picks 0, 17, 34, 51, 68 and 99.
    const qreal label_w = fm.horizontalAdvance(u"0000-00-00"_s) + 12;
    const int fit = std::max(1, static_cast<int>(plot.width() / label_w));
    const qsizetype every =
        std::max<qsizetype>(1, static_cast<qsizetype>(std::ceil(static_cast<double>(n) / fit)));
    const qreal ly = plot.bottom() + 8;
    QList<QPair<QRectF, qsizetype>> labels;
    const QList<qsizetype> indexes = label_indexes(n, every);
    for (const qsizetype i : indexes) {
        const qreal x = x_of(i);
        QRectF r(x - label_w / 2, ly, label_w, fm.height());
        if (r.left() < plot.left() - 10) r.moveLeft(plot.left() - 10);
        if (r.right() > frame.right() - 4) r.moveRight(frame.right() - 4);
        // Checked after the moves above, since moving the first or last label inward is what can
        // make it touch a neighbour. A middle label that overlaps the one before it is skipped.
        if (!labels.isEmpty() && labels.last().first.right() > r.left()) {
            if (i != indexes.last()) continue;
            // The last one wins over the neighbours it covers; the first always stays.
            while (labels.size() > 1 && labels.last().first.right() > r.left())
                labels.removeLast();
        }
        labels.append({r, i});
    }
    for (const auto& [r, i] : labels) {
        // A point without a date still shows a dash, so its place on the axis does not look
        // forgotten.
        const QString date = m_points[i].date.isEmpty() ? u"—"_s : m_points[i].date;
        p.drawText(r, Qt::AlignCenter, fm.elidedText(date, Qt::ElideRight, label_w));
    }
}

} // namespace widgets
