// The check of a number's digits from their own pixels: drawn numbers read as drawn are never
// doubted, a digit read as one of another shape is, and where the glyphs cannot be told apart
// nothing is.
#include "chatreader/digit_shapes.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

// A number drawn dark on white as the engine is given it, with its digits' columns as the engine
// boxes them.
struct Drawn {
    cv::Mat grey;
    cv::Rect word;
    std::vector<DigitBox> digits;
};

Drawn draw(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    const int x0 = 12, width = metrics.horizontalAdvance(text) + 2 * x0;
    const int height = font.pixelSize() * 5 / 2, baseline = height * 13 / 20;
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, font.styleStrategy() != QFont::NoAntialias);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(x0, baseline, text);
    p.end();
    Drawn d;
    d.grey = cv::Mat(height, width, CV_8UC1, image.bits(), size_t(image.bytesPerLine())).clone();
    d.word = cv::Rect(x0, 0, metrics.horizontalAdvance(text), height);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).isDigit()) {
            const int left = x0 + metrics.horizontalAdvance(text.left(i));
            d.digits.push_back({text.at(i), left, left + metrics.horizontalAdvance(text.at(i))});
        }
    return d;
}

// The digits as read: `read`'s digits in the drawn digits' boxes.
std::vector<DigitBox> read_as(const Drawn& d, const QString& read) {
    std::vector<DigitBox> digits = d.digits;
    size_t k = 0;
    for (QChar c : read)
        if (c.isDigit() && k < digits.size()) digits[k++].digit = c;
    return digits;
}

// Each size of each family, bold and not.
QList<QFont> fonts_of(const QStringList& families, std::initializer_list<int> sizes) {
    QList<QFont> out;
    for (const QString& family : families)
        for (int px : sizes)
            for (bool bold : {false, true}) {
                QFont f(family);
                f.setPixelSize(px);
                f.setBold(bold);
                out.append(f);
            }
    return out;
}

QList<QFont> fonts() {
    return fonts_of({u"DejaVu Sans"_s, u"Liberation Sans"_s, u"Noto Sans"_s, u"DejaVu Sans Mono"_s},
                    {24, 32});
}

QString name_of(const QFont& f) {
    return u"%1 %2 px%3"_s.arg(f.family()).arg(f.pixelSize()).arg(f.bold() ? u" bold"_s : QString());
}

// A number in a bitmap font as the engine is given it over the world: each pixel enlarged to a
// square, the squares' corners rounded by a blur of half a pixel, the levels stretched from the
// text's to 30 % of the way from it to the background, which is background.
Drawn draw_bitmap(const QString& text, const QFont& font, int scale = 3) {
    QFont f = font;
    f.setStyleStrategy(QFont::NoAntialias);
    Drawn d = draw(text, f);
    cv::Mat big;
    cv::resize(d.grey, big, cv::Size(), scale, scale, cv::INTER_NEAREST);
    cv::GaussianBlur(big, big, cv::Size(0, 0), 0.5 * scale);
    // The text's darkest level is full black, 30 % of the way from white to it is white.
    double darkest = 0;
    cv::minMaxLoc(big, &darkest);
    const double cut = 255 - (255 - darkest) * 0.3;
    big.convertTo(d.grey, CV_8U, 255.0 / (cut - darkest), -darkest * 255.0 / (cut - darkest));
    d.word = cv::Rect(d.word.x * scale, 0, d.word.width * scale, d.grey.rows);
    for (DigitBox& b : d.digits) {
        b.left *= scale;
        b.right *= scale;
    }
    return d;
}

QList<QFont> bitmap_fonts() {
    QFontDatabase::addApplicationFont(u"/usr/share/fonts/X11/misc/6x13.pcf.gz"_s);
    return fonts_of({u"Terminus"_s}, {12, 14}) + fonts_of({u"Fixed"_s}, {13});
}

GlyphHoles holes(std::initializer_list<std::pair<double, double>> spans) {
    GlyphHoles h;
    for (const auto& [top, bottom] : spans)
        h.holes.push_back({top, bottom});
    return h;
}

} // namespace

Q_DECLARE_METATYPE(GlyphHoles)

class DigitShapesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rule of each digit on the counters measured in drawn fonts (tops and bottoms as a share of
    // the glyph's height), and the margins between them where nothing is ruled out.
    void counters_rule_out_the_digits_they_cannot_be_data() {
        QTest::addColumn<QChar>("digit");
        QTest::addColumn<GlyphHoles>("holes");
        QTest::addColumn<bool>("ruled_out");
        const GlyphHoles zero = holes({{0.12, 0.88}}), nine = holes({{0.12, 0.55}}),
                         six = holes({{0.45, 0.88}}), eight = holes({{0.10, 0.43}, {0.55, 0.90}}),
                         four = holes({{0.24, 0.67}}), none;
        QTest::newRow("a 0 with a 0's counter") << QChar(u'0') << zero << false;
        QTest::newRow("a 0 with a 9's counter") << QChar(u'0') << nine << true;
        QTest::newRow("a 0 with a 6's counter") << QChar(u'0') << six << true;
        QTest::newRow("a 0 with an 8's counters") << QChar(u'0') << eight << true;
        QTest::newRow("a 0 with a 4's counter") << QChar(u'0') << four << true;
        QTest::newRow("a 9 with a 9's counter") << QChar(u'9') << nine << false;
        QTest::newRow("a 9 with a tall bowl, in the margin") << QChar(u'9') << holes({{0.15, 0.77}}) << false;
        QTest::newRow("a 9 with a 0's counter") << QChar(u'9') << zero << true;
        QTest::newRow("a 9 with a 6's counter") << QChar(u'9') << six << true;
        QTest::newRow("a 6 with a 6's counter") << QChar(u'6') << six << false;
        QTest::newRow("a 6 with a 0's counter") << QChar(u'6') << zero << true;
        QTest::newRow("a 6 with a 9's counter") << QChar(u'6') << nine << true;
        QTest::newRow("a 6 with an 8's counters") << QChar(u'6') << eight << true;
        QTest::newRow("an 8 with two counters") << QChar(u'8') << eight << false;
        QTest::newRow("an 8 with one counter closed") << QChar(u'8') << nine << false;
        QTest::newRow("an 8 with a 0's counter") << QChar(u'8') << zero << true;
        QTest::newRow("a closed 4") << QChar(u'4') << four << false;
        QTest::newRow("a 4 with an 8's counters") << QChar(u'4') << eight << true;
        QTest::newRow("a 3 with a 9's counter") << QChar(u'3') << nine << true;
        QTest::newRow("a 5 with a 6's counter") << QChar(u'5') << six << true;
        QTest::newRow("a 2 with an 8's counters") << QChar(u'2') << eight << true;
        QTest::newRow("a 1 with a 0's counter") << QChar(u'1') << zero << true;
        QTest::newRow("a 7 without a counter") << QChar(u'7') << none << false;
        QTest::newRow("counters closed rule out nothing") << QChar(u'0') << none << false;
    }
    void counters_rule_out_the_digits_they_cannot_be() {
        QFETCH(QChar, digit);
        QFETCH(GlyphHoles, holes);
        QTEST(shape_rules_out(digit, holes), "ruled_out");
    }

    // A counter parted side by side by a stroke stays one counter; two one above the other are
    // two; a speck of background is none.
    void counters_are_found_in_the_ink() {
        cv::Mat ring(24, 14, CV_8UC1, cv::Scalar(255));
        ring(cv::Rect(3, 3, 8, 18)) = 0;
        const GlyphHoles one = glyph_holes(ring);
        QCOMPARE(one.holes.size(), size_t(1));
        QVERIFY(one.holes.front().top < 0.2 && one.holes.front().bottom > 0.8);
        ring(cv::Rect(7, 3, 1, 18)) = 255;
        QCOMPARE(glyph_holes(ring).holes.size(), size_t(1));
        cv::Mat eight(24, 14, CV_8UC1, cv::Scalar(255));
        eight(cv::Rect(3, 3, 8, 7)) = 0;
        eight(cv::Rect(3, 13, 8, 8)) = 0;
        QCOMPARE(glyph_holes(eight).holes.size(), size_t(2));
        cv::Mat speck(24, 14, CV_8UC1, cv::Scalar(255));
        speck.at<uchar>(10, 6) = 0;
        QCOMPARE(glyph_holes(speck).holes.size(), size_t(0));
    }

    // Every digit of every font, bold or not, at the sizes the engine reads: read as drawn, none is
    // doubted; so are a gain's "+" and the coin word glued behind.
    void digits_read_as_drawn_are_never_doubted_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("every digit") << u"1,234,567,890"_s;
        QTest::newRow("round digits side by side") << u"8,096,690"_s;
        QTest::newRow("a gain") << u"+86,459"_s;
        QTest::newRow("the coin word glued") << u"2,442,914Coins"_s;
    }
    void digits_read_as_drawn_are_never_doubted() {
        QFETCH(QString, text);
        for (const QFont& font : fonts()) {
            const Drawn d = draw(text, font);
            const std::vector<bool> doubts = digit_shape_doubts(d.grey, d.word, d.digits);
            QVERIFY2(std::find(doubts.begin(), doubts.end(), true) == doubts.end(),
                     qPrintable(name_of(font)));
        }
    }

    // A bitmap font enlarged and smoothed: read as drawn, no digit is doubted; Terminus's dotted 0
    // read as an 8 (as the engine reads it) is, where its glyphs fall apart at mid-grey.
    void bitmap_digits_are_told_at_a_lighter_level() {
        for (const QFont& font : bitmap_fonts())
            for (const QString& text : {u"1,234,567,890"_s, u"8,096,690"_s, u"+86,459"_s, u"40543"_s}) {
                const Drawn d = draw_bitmap(text, font);
                const std::vector<bool> doubts = digit_shape_doubts(d.grey, d.word, d.digits, true);
                QVERIFY2(std::find(doubts.begin(), doubts.end(), true) == doubts.end(),
                         qPrintable(name_of(font) + u" "_s + text));
            }
        for (int px : {12, 14}) {
            QFont font(u"Terminus"_s);
            font.setPixelSize(px);
            const Drawn d = draw_bitmap(u"40543"_s, font);
            const std::vector<bool> doubts = digit_shape_doubts(d.grey, d.word, read_as(d, u"48543"_s), true);
            QVERIFY2(doubts.size() == 5 && doubts[1], qPrintable(name_of(font)));
        }
    }

    // A digit read as one of another shape is doubted, in every font, whatever the engine's
    // confidence: the round digits among themselves, and open digits read for round ones.
    void a_digit_read_as_one_of_another_shape_is_doubted_data() {
        QTest::addColumn<QString>("drawn");
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("doubted"); // the digit, counted from 0
        QTest::newRow("a 9 read as a 0") << u"2,532,914"_s << u"2,532,014"_s << 4;
        QTest::newRow("a 0 read as a 9") << u"150,300"_s << u"159,300"_s << 2;
        QTest::newRow("a 0 read as a 6") << u"4,077"_s << u"4,677"_s << 1;
        QTest::newRow("a 6 read as a 0") << u"576,316"_s << u"576,310"_s << 5;
        QTest::newRow("an 8 read as a 6") << u"128"_s << u"126"_s << 2;
        QTest::newRow("an 8 read as a 3") << u"18,560"_s << u"13,560"_s << 1;
        QTest::newRow("a 6 read as a 5") << u"623,936"_s << u"623,935"_s << 5;
        QTest::newRow("a 9 read as a 3") << u"2,988"_s << u"2,388"_s << 1;
    }
    void a_digit_read_as_one_of_another_shape_is_doubted() {
        QFETCH(QString, drawn);
        QFETCH(QString, read);
        QFETCH(int, doubted);
        for (const QFont& font : fonts()) {
            const Drawn d = draw(drawn, font);
            const std::vector<bool> doubts = digit_shape_doubts(d.grey, d.word, read_as(d, read));
            for (size_t k = 0; k < doubts.size(); ++k)
                QVERIFY2(doubts[k] == (int(k) == doubted),
                         qPrintable(name_of(font) + u" digit "_s + QString::number(k)));
        }
    }

    // Where the glyphs cannot be matched to the digits read, nothing is judged: a glyph too small
    // for its counters to show, boxes a glyph off, glyphs touching, a digit joined to ink of the
    // line above. Each is read wrong here, so a judgement would show.
    void no_judgement_where_the_glyphs_cannot_be_told_data() {
        QTest::addColumn<int>("case_");
        QTest::newRow("glyphs too small") << 0;
        QTest::newRow("boxes a glyph to the right") << 1;
        QTest::newRow("glyphs touching") << 2;
        QTest::newRow("a digit joined to the line above") << 3;
    }
    void no_judgement_where_the_glyphs_cannot_be_told() {
        QFETCH(int, case_);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(case_ == 0 ? 12 : 24);
        if (case_ == 2) font.setLetterSpacing(QFont::AbsoluteSpacing, -4);
        Drawn d = draw(u"2,442,914"_s, font);
        std::vector<DigitBox> digits = read_as(d, u"2,442,014"_s);
        if (case_ == 1)
            for (DigitBox& b : digits) {
                const int w = b.right - b.left;
                b.left += w;
                b.right += w;
            }
        if (case_ == 3) {
            // A stroke from the top of the band down into the misread glyph.
            const DigitBox& nine = d.digits[4];
            d.grey(cv::Rect((nine.left + nine.right) / 2, 0, 2, d.grey.rows / 2)) = 0;
        }
        const std::vector<bool> doubts = digit_shape_doubts(d.grey, d.word, digits);
        QVERIFY(std::find(doubts.begin(), doubts.end(), true) == doubts.end());
    }
};

QTEST_MAIN(DigitShapesTest)
#include "test_digit_shapes.moc"
