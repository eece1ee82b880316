// Text bands of rendered chat images with frame lines, borders and scroll bars caught in the region.
#include "chat_corpus.h"

#include "chatreader/ocr.h"
#include "chatreader/scanner.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

// The rendered frame as the engine sees it, with the rules drawn in.
cv::Mat enhanced(const corpus::Frame& frame, const QList<QRect>& rules, int width = 600, int height = 250) {
    return enhance_frame(
        corpus::to_bgr(corpus::with_rules(corpus::render(frame.lines, frame.seed, width, height), rules)));
}

// A coordinate of the source image in the enhanced one (up to 480 rows are scaled by 2.5, then framed
// by kBorder).
int ex(int x) {
    return kBorder + int(x * 2.5);
}

bool near(const TextBand& a, const TextBand& b) {
    return std::abs(a.top - b.top) <= 3 && std::abs(a.bottom - b.bottom) <= 3 &&
           std::abs(a.left - b.left) <= 3 && std::abs(a.right - b.right) <= 3;
}

QString show(const TextBand& b) {
    return u"rows %1-%2 columns %3-%4"_s.arg(b.top).arg(b.bottom).arg(b.left).arg(b.right);
}

} // namespace

class TextBandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rules leave the bands where the bare chat has them.
    void ruled_frames_data() {
        QTest::addColumn<QList<QRect>>("rules");
        QTest::newRow("line at the left edge") << QList<QRect>{{0, 0, 1, 250}};
        QTest::newRow("line just left of the text") << QList<QRect>{{3, 0, 1, 250}};
        QTest::newRow("line across the text") << QList<QRect>{{400, 0, 1, 250}};
        QTest::newRow("line 60 px high") << QList<QRect>{{450, 90, 1, 60}};
        QTest::newRow("line along the top") << QList<QRect>{{0, 0, 600, 1}};
        QTest::newRow("border 3 px") << corpus::border(3);
        QTest::newRow("scroll bar thumb") << QList<QRect>{{590, 40, 8, 90}};
    }
    void ruled_frames() {
        QFETCH(QList<QRect>, rules);
        const corpus::Frame& frame = corpus::frames().first();
        cv::Mat found;
        const QList<TextBand> bare = find_text_bands(enhanced(frame, {}), &found);
        QVERIFY(found.empty());
        QCOMPARE(bare.size(), frame.lines.size());
        const QList<TextBand> bands = find_text_bands(enhanced(frame, rules), &found);
        QCOMPARE(bands.size(), bare.size());
        for (int i = 0; i < bands.size(); ++i)
            QVERIFY2(near(bands.at(i), bare.at(i)),
                     qPrintable(show(bands.at(i)) + u" / "_s + show(bare.at(i))));
        // Every rule's pixels are handed back, so that the reader blanks them.
        QVERIFY(!found.empty());
        for (const QRect& r : rules) {
            const cv::Rect area(ex(r.x()), ex(r.y()), std::max(1, int(r.width() * 2.5)),
                                std::max(1, int(r.height() * 2.5)));
            const int inner = cv::countNonZero(found(area));
            QVERIFY2(inner * 2 >= area.area(), qPrintable(u"%1 of %2"_s.arg(inner).arg(area.area())));
        }
    }

    // A region cut tight around one line keeps its tall glyphs; a frame round it still goes.
    void single_line_region() {
        const corpus::Frame one{{{u"[12:41] You picked up Opal |"_s, QColor(255, 214, 74), 16, {}, true}}, 5};
        cv::Mat found;
        QCOMPARE(find_text_bands(enhanced(one, {}, 300, 22), &found).size(), 1);
        QVERIFY(found.empty());
        const QList<TextBand> bare = find_text_bands(enhanced(one, {}, 300, 60));
        const QList<TextBand> framed =
            find_text_bands(enhanced(one, corpus::border(1, 300, 60), 300, 60), &found);
        QCOMPARE(bare.size(), 1);
        QCOMPARE(framed.size(), 1);
        QVERIFY2(near(framed.first(), bare.first()),
                 qPrintable(show(framed.first()) + u" / "_s + show(bare.first())));
        QVERIFY(!found.empty());
    }

    // A light frame line through a line's words does not make them a drop colour.
    void colour_test_leaves_rules_out_data() {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("ruled");
        QTest::addColumn<bool>("drop");
        QTest::newRow("combat text") << QColor(236, 84, 70) << false << false;
        QTest::newRow("combat text crossed by a line") << QColor(236, 84, 70) << true << false;
        QTest::newRow("pick-up text crossed by a line") << QColor(255, 214, 74) << true << true;
    }
    void colour_test_leaves_rules_out() {
        QFETCH(QColor, color);
        QFETCH(bool, ruled);
        QFETCH(bool, drop);
        const corpus::Frame frame{{{u"Ahmet: Gold Bar"_s, color, 14, {}, true}}, 3};
        const cv::Mat image = enhanced(frame, ruled ? QList<QRect>{{40, 0, 1, 250}} : QList<QRect>{});
        OcrEngineLine line;
        line.text = u"Ahmet: Gold Bar"_s;
        line.words = {QRectF(ex(6), ex(4), ex(110) - ex(6), ex(22) - ex(4))};
        const QList<OcrLine> lines = build_ocr_lines({line}, image, true);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().color_ok, drop);
    }

    // Nothing but a frame is nothing to read.
    void frame_without_text() {
        const cv::Mat image =
            enhance_frame(corpus::to_bgr(corpus::with_rules(corpus::render_empty(9), corpus::border(3))));
        QVERIFY(find_text_bands(image).isEmpty());
        const cv::Mat lined =
            enhance_frame(corpus::to_bgr(corpus::with_rules(corpus::render_empty(9), {{300, 0, 1, 250}})));
        QVERIFY(find_text_bands(lined).isEmpty());
    }
};

QTEST_MAIN(TextBandsTest)
#include "test_text_bands.moc"
