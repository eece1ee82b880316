#pragma once
// Chat images rendered the way the game draws its chat: coloured DejaVu Sans lines of 13 to 16
// pixels on a dark, noisy background, with the events each line should give.
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <opencv2/core.hpp>

namespace corpus {

// Who the scanner is and who is in the party while the corpus is read.
inline const QString kPlayer = QStringLiteral("Kaan");
QStringList party();

struct Expected {
    QString type;   // COIN, DROP, PARTY_DROP
    QString member;
    QString item;   // item events
    qint64 amount = 0; // coin events
    qint64 quantity = 1;
};

struct Line {
    QString text;
    QColor color;
    int pixel_size = 14;
    QList<Expected> expected;
    bool clean = false; // plain lines whose events the real engine must read exactly
};

struct Frame {
    QList<Line> lines;
    quint32 seed = 1;
};

const QList<Frame>& frames();

// The lines drawn on a width x height dark background; the line pitch follows the height.
QImage render(const QList<Line>& lines, quint32 seed, int width = 600, int height = 250);
// Only the background.
QImage render_empty(quint32 seed, int width = 600, int height = 250);

// The image with light 1-pixel-wide lines or filled boxes painted over it: what a region picker
// catches of a chat box's frame, a scroll bar or a window border.
QImage with_rules(const QImage& image, const QList<QRect>& rules,
                  const QColor& color = QColor(0xc0, 0xc0, 0xc0));
// A light border of `width` pixels all round.
QList<QRect> border(int width, int image_width = 600, int image_height = 250);

// B, G, R copy of an image.
cv::Mat to_bgr(const QImage& image);

} // namespace corpus
