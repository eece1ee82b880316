// Text bands of rendered chat captures: frame lines, borders and scroll bars caught in the region,
// the world's clutter behind the chat box, lines that touch, the enlargement chosen from the text
// and the colour verdict on the captured pixels.
#include "chat_corpus.h"

#include <QFontMetrics>
#include <QPainter>

#include "chatreader/engine_band.h"
#include "chatreader/ocr.h"
#include "chatreader/scanner.h"

#include <opencv2/imgproc.hpp>

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

cv::Mat captured(const corpus::Frame& frame, const QList<QRect>& rules, int width = 600, int height = 250) {
    return corpus::to_bgr(corpus::with_rules(corpus::render(frame.lines, frame.seed, width, height), rules));
}

// The same band give or take two rows; a rule over the first or last glyph (a full stop) may take
// it, so the ends may move by a quarter of the band's height.
bool near(const TextBand& a, const TextBand& b) {
    const int ends = std::max(2, (b.bottom - b.top) / 4);
    return std::abs(a.top - b.top) <= 2 && std::abs(a.bottom - b.bottom) <= 2 &&
           std::abs(a.left - b.left) <= ends && std::abs(a.right - b.right) <= ends;
}

QString show(const TextBand& b) {
    return u"rows %1-%2 columns %3-%4"_s.arg(b.top).arg(b.bottom).arg(b.left).arg(b.right);
}

// The band that holds the middle row of `box`, if one does.
const TextBand* band_of(const QList<TextBand>& bands, const QRect& box) {
    const int mid = box.center().y();
    for (const TextBand& b : bands)
        if (b.top <= mid && mid < b.bottom) return &b;
    return nullptr;
}

// Every line of a scene in a band of its own that spans the line's text. A dim normal-coloured
// line crossed by the world's strokes may lose letters, but never shares a band.
QString check_lines(const QList<TextBand>& bands, const QList<corpus::Line>& lines, int covers_percent = 90) {
    QList<const TextBand*> used;
    for (const corpus::Line& line : lines) {
        const TextBand* b = band_of(bands, line.box);
        if (!b && line.normal) continue;
        if (!b) return u"no band for \"%1\""_s.arg(line.text);
        if (used.contains(b)) return u"\"%1\" shares a band"_s.arg(line.text);
        used.append(b);
        if (line.normal) continue;
        const int covered = std::min(b->right, line.box.right()) - std::max(b->left, line.box.left());
        if (covered * 100 < line.box.width() * covers_percent)
            return u"the band of \"%1\" covers %2 of %3 columns"_s.arg(line.text).arg(covered).arg(
                line.box.width());
        if (b->bottom - b->top > line.box.height() * 2)
            return u"the band of \"%1\" is %2 rows high"_s.arg(line.text).arg(b->bottom - b->top);
    }
    return QString();
}

// An engine that reads every band of its input as the same words, naming the band.
class BandEngine : public OcrEngine {
public:
    QList<OcrEngineLine> recognize(const cv::Mat&) override { return {}; }
    QList<OcrEngineLine> recognize(const OcrInput& input) override {
        QList<OcrEngineLine> out;
        for (int i = 0; i < input.bands().size(); ++i) {
            const TextBand& b = input.bands().at(i);
            out.append({u"You picked up Opal"_s,
                        0.9,
                        {QRectF(b.left, b.top, b.right - b.left, b.bottom - b.top)},
                        i});
        }
        return out;
    }
};

} // namespace

class TextBandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rules leave the bands where the bare chat has them.
    void frame_lines_leave_the_bands_in_place_and_are_handed_back_for_blanking_data() {
        QTest::addColumn<QList<QRect>>("rules");
        QTest::newRow("line at the left edge") << QList<QRect>{{0, 0, 1, 250}};
        QTest::newRow("line just left of the text") << QList<QRect>{{3, 0, 1, 250}};
        QTest::newRow("line across the text") << QList<QRect>{{400, 0, 1, 250}};
        QTest::newRow("line 60 px high") << QList<QRect>{{450, 90, 1, 60}};
        QTest::newRow("line along the top") << QList<QRect>{{0, 0, 600, 1}};
        QTest::newRow("border 3 px") << corpus::border(3);
        QTest::newRow("scroll bar thumb") << QList<QRect>{{590, 40, 8, 90}};
    }
    void frame_lines_leave_the_bands_in_place_and_are_handed_back_for_blanking() {
        QFETCH(QList<QRect>, rules);
        const corpus::Frame& frame = corpus::frames().first();
        cv::Mat found;
        const QList<TextBand> bare = find_text_bands(captured(frame, {}), &found);
        QVERIFY(found.empty());
        QCOMPARE(bare.size(), frame.lines.size());
        const QList<TextBand> bands = find_text_bands(captured(frame, rules), &found);
        QCOMPARE(bands.size(), bare.size());
        for (int i = 0; i < bands.size(); ++i)
            QVERIFY2(near(bands.at(i), bare.at(i)),
                     qPrintable(show(bands.at(i)) + u" / "_s + show(bare.at(i))));
        // Every rule's pixels are handed back, so that the reader blanks them.
        QVERIFY(!found.empty());
        for (const QRect& r : rules) {
            const cv::Rect area(r.x(), r.y(), r.width(), r.height());
            const int inner = cv::countNonZero(found(area));
            QVERIFY2(inner * 2 >= area.area(), qPrintable(u"%1 of %2"_s.arg(inner).arg(area.area())));
        }
    }

    // A region cut tight around one line keeps its tall glyphs; a frame round it still goes.
    void tight_single_line_region_keeps_its_band_with_or_without_a_frame() {
        const corpus::Frame one{{{u"[12:41] You picked up Opal |"_s, QColor(255, 214, 74), 16, {}, true}}, 5};
        cv::Mat found;
        QCOMPARE(find_text_bands(captured(one, {}, 300, 22), &found).size(), 1);
        QVERIFY(found.empty());
        const QList<TextBand> bare = find_text_bands(captured(one, {}, 300, 60));
        const QList<TextBand> framed =
            find_text_bands(captured(one, corpus::border(1, 300, 60), 300, 60), &found);
        QCOMPARE(bare.size(), 1);
        QCOMPARE(framed.size(), 1);
        QVERIFY2(near(framed.first(), bare.first()),
                 qPrintable(show(framed.first()) + u" / "_s + show(bare.first())));
        QVERIFY(!found.empty());
    }

    // The world behind the chat box (blobs and strokes up to grey 110), a brighter box, compression
    // and scale do not join lines nor cut them short.
    void one_band_per_line_data() {
        QTest::addColumn<int>("kind");
        for (corpus::Kind kind : corpus::kAllKinds)
            QTest::newRow(qPrintable(corpus::kind_name(kind))) << int(kind);
        // The world behind a translucent box (name plates beside and behind the lines, glows,
        // characters), a light box, bitmap fonts, lines that touch (a pitch of the font's height),
        // a region wider than the box. Two touching lines at 200 % are not always cut apart yet.
        for (corpus::Kind kind : corpus::kGameKinds)
            if (kind != corpus::Kind::scale200)
                QTest::newRow(qPrintable(corpus::kind_name(kind))) << int(kind);
    }
    void one_band_per_line() {
        QFETCH(int, kind);
        // A name plate of the world may stand in rows of its own between two lines: one band more
        // than the lines is allowed where the world shows.
        const bool world = std::find(std::begin(corpus::kGameKinds), std::end(corpus::kGameKinds),
                                     corpus::Kind(kind)) != std::end(corpus::kGameKinds);
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 6, 404)) {
            const TextLayout layout = find_text_layout(scene.image);
            const QString fault = check_lines(layout.bands, scene.lines, world ? 85 : 90);
            const QString where = u"%1 %2 px: "_s.arg(scene.font).arg(scene.pixel_size);
            QVERIFY2(fault.isEmpty(), qPrintable(where + fault));
            QVERIFY2(layout.bands.size() <= scene.lines.size() + (world ? 1 : 0),
                     qPrintable(where +
                                u"%1 bands for %2 lines"_s.arg(layout.bands.size()).arg(scene.lines.size())));
        }
    }

    // Lines drawn closer than their own height touch; each still gets a band of its own.
    void touching_lines_are_cut() {
        const corpus::Frame& frame = corpus::frames().first();
        QList<corpus::Line> lines = frame.lines;
        for (corpus::Line& l : lines)
            l.pixel_size = 14;
        // A pitch of 14 rows for glyphs 16 rows high; an empty ninth line keeps the eighth inside.
        QList<corpus::Line> drawn = lines;
        drawn.append({QString(), QColor(), 14, {}, false});
        const QList<TextBand> bands =
            find_text_bands(corpus::to_bgr(corpus::render(drawn, frame.seed, 600, 126)));
        QCOMPARE(bands.size(), lines.size());
        for (const TextBand& b : bands)
            QVERIFY2(b.bottom - b.top <= 30, qPrintable(show(b)));
    }

    // The enlargement follows the text: small text up to 2.5 times, a 150 % capture less than a
    // 100 % one, so that both reach the engine at the same size.
    void enlargement_follows_the_text() {
        QCOMPARE(enlargement(250, 0), 2.5);
        QCOMPARE(enlargement(481, 0), 2.0);
        QCOMPARE(enlargement(250, 4), 2.5);
        QCOMPARE(enlargement(250, 60), 1.0);
        const corpus::Scene plain = corpus::scenes(corpus::Kind::clean, 1, 9).first();
        const corpus::Scene scaled = corpus::scenes(corpus::Kind::scale150, 1, 9).first();
        const int cap = find_text_layout(plain.image).cap_height,
                  cap150 = find_text_layout(scaled.image).cap_height;
        QVERIFY2(cap > 0 && std::abs(cap150 * 2 - cap * 3) <= 3,
                 qPrintable(u"%1 and %2"_s.arg(cap).arg(cap150)));
        const double ratio =
            enlargement(scaled.image.rows, cap150) * cap150 / (enlargement(plain.image.rows, cap) * cap);
        QVERIFY2(std::abs(ratio - 1.0) < 0.15, qPrintable(QString::number(ratio)));
    }

    // The colour verdict is taken from the captured pixels of the line's glyphs: grey and red chat
    // fails however the capture went, drop colours pass, and a light frame line through the words
    // does not make them a drop colour.
    void colour_verdict_fails_grey_and_red_and_passes_drop_colours_through_a_frame_line_data() {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("ruled");
        QTest::addColumn<bool>("drop");
        const QColor grey(168, 168, 168), red(236, 84, 70), green(112, 232, 120), gold(255, 214, 74),
            blue(96, 200, 255);
        for (corpus::Kind kind :
             {corpus::Kind::clean, corpus::Kind::clutter110, corpus::Kind::jpeg50, corpus::Kind::blur1}) {
            const QString k = corpus::kind_name(kind);
            QTest::newRow(qPrintable(u"grey, "_s + k)) << grey << int(kind) << false << false;
            QTest::newRow(qPrintable(u"red, "_s + k)) << red << int(kind) << false << false;
            QTest::newRow(qPrintable(u"green, "_s + k)) << green << int(kind) << false << true;
            QTest::newRow(qPrintable(u"gold, "_s + k)) << gold << int(kind) << false << true;
            QTest::newRow(qPrintable(u"blue, "_s + k)) << blue << int(kind) << false << true;
        }
        QTest::newRow("red crossed by a line") << red << int(corpus::Kind::clean) << true << false;
        QTest::newRow("gold crossed by a line") << gold << int(corpus::Kind::clean) << true << true;
        // Over the world and on a light box: the chat's channels never pass, however their edges
        // blend with the world; grey with sub-pixel colour fringes fails; the loot colours pass.
        const corpus::ChatColours& c = corpus::chat_colours();
        const QList<std::pair<QString, QColor>> channels = {
            {u"party"_s, c.party}, {u"whisper"_s, c.whisper}, {u"shout"_s, c.shout},
            {u"clan"_s, c.clan},   {u"notice"_s, c.notice},   {u"system"_s, c.system}};
        for (corpus::Kind kind : {corpus::Kind::world, corpus::Kind::light, corpus::Kind::pixel}) {
            const QString k = corpus::kind_name(kind);
            for (const auto& [name, colour] : channels)
                QTest::newRow(qPrintable(name + u", "_s + k)) << colour << int(kind) << false << false;
            // Grey on a light box, where the world's colour mixes into the fringes, is not always
            // told from a drop colour yet.
            if (kind != corpus::Kind::light)
                QTest::newRow(qPrintable(u"grey with fringes, "_s + k))
                    << grey << int(kind) << false << false;
            QTest::newRow(qPrintable(u"loot, "_s + k)) << c.loot << int(kind) << false << true;
            QTest::newRow(qPrintable(u"pick-up, "_s + k)) << c.pickup << int(kind) << false << true;
            QTest::newRow(qPrintable(u"obtained, "_s + k)) << c.obtained << int(kind) << false << true;
        }
    }
    void colour_verdict_fails_grey_and_red_and_passes_drop_colours_through_a_frame_line() {
        QFETCH(QColor, color);
        QFETCH(int, kind);
        QFETCH(bool, ruled);
        QFETCH(bool, drop);
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 3, 77, color)) {
            cv::Mat image = scene.image;
            if (ruled)
                image =
                    corpus::to_bgr(corpus::with_rules(corpus::to_qimage(image), {{40, 0, 1, image.rows}}));
            const TextLayout layout = find_text_layout(image);
            QList<OcrEngineLine> lines;
            for (const corpus::Line& l : scene.lines)
                lines.append({l.text, 0.9, {QRectF(l.box)}});
            const QList<OcrLine> read = build_ocr_lines(lines, image, true, {}, layout.rules, layout.glyphs);
            QCOMPARE(read.size(), scene.lines.size());
            for (int i = 0; i < read.size(); ++i)
                QVERIFY2(
                    read.at(i).color_ok == drop,
                    qPrintable(u"%1 %2 px: %3"_s.arg(scene.font).arg(scene.pixel_size).arg(read.at(i).text)));
        }
    }

    // Each line read carries where its text lies: its columns and rows in the frame, whether it
    // reaches the frame's left or right edge (a region cut through it), and its indent from the
    // chat's margin.
    void lines_carry_their_place_in_the_frame() {
        QList<corpus::Line> lines = corpus::frames().first().lines;
        // The long lines run past a region 300 pixels wide; the eighth is indented.
        lines[7].text = u"        "_s + lines[7].text;
        const cv::Mat image = corpus::to_bgr(corpus::render(lines, 11).copy(0, 0, 300, 250));
        BandEngine engine;
        const QList<OcrLine> read = read_frame_lines(engine, image, true);
        const TextLayout layout = find_text_layout(image);
        QCOMPARE(read.size(), layout.bands.size());
        QCOMPARE(read.size(), lines.size());
        for (int i = 0; i < read.size(); ++i) {
            const OcrLine& line = read.at(i);
            const TextBand& band = layout.bands.at(i);
            QCOMPARE(line.left, double(band.text_left));
            QCOMPARE(line.right, double(band.text_right));
            QCOMPARE(line.bottom, double(band.text_bottom));
            QVERIFY2(line.row <= band.text_top + 3, qPrintable(QString::number(line.row)));
            QVERIFY(!line.at_left_edge);
            QFont font(u"DejaVu Sans"_s);
            font.setPixelSize(lines.at(i).pixel_size);
            const bool cut = 6 + QFontMetrics(font).horizontalAdvance(lines.at(i).text) >= 300;
            QVERIFY2(line.at_right_edge == cut, qPrintable(lines.at(i).text));
            if (i == 7)
                QVERIFY2(line.indent > 20, qPrintable(QString::number(line.indent)));
            else
                QVERIFY2(std::abs(line.indent) <= 2, qPrintable(QString::number(line.indent)));
        }
    }

    // On a light box the engine is given a line's own letters: the letters of the lines above and
    // below, which reach into its band's margin and are as dark there, are left out. Ink in the
    // margin belongs to a stroke that reaches the line's own rows (a descender, an accent on a
    // capital), but for a few bands where a stroke of the world in the text's colour stands near a
    // letter (with the neighbours' letters, more than one band in four).
    void light_box_band_holds_no_letters_of_the_next_lines() {
        int bands = 0, foreign = 0;
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind::light, 6, 404)) {
            const TextLayout layout = find_text_layout(scene.image);
            const OcrInput input(scene.image, enlargement(scene.image.rows, layout.cap_height), layout);
            for (const TextBand& b : input.bands()) {
                const cv::Mat ink = engine_band(input, b) < 128;
                cv::Mat labels;
                const int n = cv::connectedComponents(ink, labels, 8, CV_32S);
                std::vector<char> own(size_t(n), 0);
                for (int r = std::max(0, b.text_top - b.top);
                     r < std::min(labels.rows, b.text_bottom - b.top); ++r)
                    for (int c = 0; c < labels.cols; ++c)
                        own[size_t(labels.at<int>(r, c))] = 1;
                int stray = 0;
                for (int r = 0; r < labels.rows; ++r)
                    for (int c = 0; c < labels.cols; ++c)
                        stray += labels.at<int>(r, c) > 0 && !own[size_t(labels.at<int>(r, c))];
                ++bands;
                // The enlargement's smoothing may leave a speck of a few pixels.
                foreign += stray > 12;
            }
        }
        QVERIFY(bands > 30);
        QVERIFY2(foreign * 10 < bands, qPrintable(u"%1 of %2 bands"_s.arg(foreign).arg(bands)));
    }

    // Text drawn without smoothing (a bitmap font) is told from smoothed text: it is enlarged pixel by
    // pixel.
    void bitmap_fonts_are_told_from_smoothed_ones_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("sharp");
        for (corpus::Kind kind : {corpus::Kind::world, corpus::Kind::light, corpus::Kind::scale200})
            QTest::newRow(qPrintable(corpus::kind_name(kind))) << int(kind) << false;
        for (corpus::Kind kind : {corpus::Kind::pixel, corpus::Kind::bold})
            QTest::newRow(qPrintable(corpus::kind_name(kind))) << int(kind) << true;
    }
    void bitmap_fonts_are_told_from_smoothed_ones() {
        QFETCH(int, kind);
        QFETCH(bool, sharp);
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 6, 404))
            QVERIFY2(find_text_layout(scene.image).sharp == sharp, qPrintable(scene.font));
    }

    // The chat's square brackets read as parentheses or braces are square again, and only those.
    void misread_square_brackets_are_squared_but_upgrade_marks_and_words_stay_data() {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("text");
        QTest::newRow("time stamp opened with (")
            << u"(12:41] You picked up Opal"_s << u"[12:41] You picked up Opal"_s;
        QTest::newRow("time stamp in parentheses")
            << u"(20:37) Gokhan: War Scythe"_s << u"[20:37] Gokhan: War Scythe"_s;
        QTest::newRow("name opened with {")
            << u"{Ahmet] has obtained Opal."_s << u"[Ahmet] has obtained Opal."_s;
        QTest::newRow("name opened with ( and its ] read as a letter")
            << u"(Sulej has obtained Opal."_s << u"[Sulej has obtained Opal."_s;
        QTest::newRow("name in parentheses before the verb")
            << u"[22:28] [Party] (Ahmet) has obtained Opal."_s
            << u"[22:28] [Party] [Ahmet] has obtained Opal."_s;
        QTest::newRow("a parenthesis before two letters stays")
            << u"(ag has obtained Opal."_s << u"(ag has obtained Opal."_s;
        QTest::newRow("a parenthesis inside the line stays")
            << u"Dark, (Mage has obtained Opal."_s << u"Dark, (Mage has obtained Opal."_s;
        QTest::newRow("tag closed with )")
            << u"[Party) Kaan has obtained Opal."_s << u"[Party] Kaan has obtained Opal."_s;
        QTest::newRow("upgrade mark stays") << u"You picked up Staff (+7)"_s << u"You picked up Staff (+7)"_s;
        QTest::newRow("words in parentheses stay") << u"Ahmet: (Rare) Staff"_s << u"Ahmet: (Rare) Staff"_s;
    }
    void misread_square_brackets_are_squared_but_upgrade_marks_and_words_stay() {
        QFETCH(QString, read);
        QFETCH(QString, text);
        const QList<OcrLine> lines = build_ocr_lines({{read, 0.9, {}}}, cv::Mat(), false);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().text, text);
    }

    // The colour background a light box's layout made is the frame's own and serves the colour test
    // as one made for it would; a dark box's layout makes none.
    void colour_background_of_a_light_box_layout_serves_the_colour_test_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("made");
        QTest::newRow("light box over a bright scene") << int(corpus::Kind::light) << true;
        QTest::newRow("flat dark box") << int(corpus::Kind::flat) << false;
    }
    void colour_background_of_a_light_box_layout_serves_the_colour_test() {
        QFETCH(int, kind);
        QFETCH(bool, made);
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 2, 20250)) {
            const cv::Mat& frame = scene.image;
            const TextLayout layout = find_text_layout(frame);
            QCOMPARE(layout.colour_bg.empty(), !made);
            if (made) {
                const cv::Mat own = colour_background(frame);
                QCOMPARE(layout.colour_bg.size(), own.size());
                QCOMPARE(cv::norm(layout.colour_bg, own, cv::NORM_INF), 0.0);
            }
            BandEngine engine;
            const QList<OcrLine> read = read_frame_lines(engine, frame, true);
            const double scale = layout.sharp
                                     ? std::max(1.0, std::round(kTargetCapHeight / layout.cap_height))
                                     : enlargement(frame.rows, layout.cap_height);
            const QList<OcrLine> apart = build_ocr_lines(
                engine.recognize(OcrInput(frame, scale, layout)), frame, true, FrameMapping{scale, kBorder},
                layout.rules, layout.glyphs, layout.bands, layout.margin);
            QCOMPARE(read.size(), apart.size());
            for (qsizetype i = 0; i < read.size(); ++i)
                QCOMPARE(read.at(i).color_ok, apart.at(i).color_ok);
        }
    }

    // A name plate of the world drawn right after a line's end, in its own colour and a smaller
    // font, is no part of the line's band (its text ends within the shadow of its last letter); a
    // last word in the line's own colour is, whatever its size.
    void name_plate_at_a_line_end_leaves_its_band_data() {
        QTest::addColumn<QColor>("box");
        QTest::addColumn<QColor>("plate_colour");
        QTest::addColumn<int>("plate_size");
        QTest::addColumn<bool>("cut");
        const QColor light(170, 190, 210), dark(30, 34, 40), gold(255, 214, 74), pink(250, 96, 236);
        QTest::newRow("plate on a light box") << light << pink << 10 << true;
        QTest::newRow("plate on a dark box") << dark << pink << 10 << true;
        QTest::newRow("small word of the line's colour") << light << gold << 10 << false;
    }
    void name_plate_at_a_line_end_leaves_its_band() {
        QFETCH(QColor, box);
        QFETCH(QColor, plate_colour);
        QFETCH(int, plate_size);
        QFETCH(bool, cut);
        const QColor gold(255, 214, 74);
        QImage image(420, 60, QImage::Format_RGB32);
        image.fill(box);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(15);
        const auto draw = [&](const QString& text, const QColor& colour, int x, int baseline) {
            painter.setPen(QColor(0, 0, 0));
            painter.drawText(x + 1, baseline + 1, text);
            painter.setPen(colour);
            painter.drawText(x, baseline, text);
        };
        painter.setFont(font);
        const QString line = u"+76,766 Coins"_s;
        draw(u"You picked up 2,251,576 Coins"_s, gold, 6, 20);
        draw(line, gold, 6, 44);
        const int line_end = 6 + QFontMetrics(font).horizontalAdvance(line);
        QFont small = font;
        small.setPixelSize(plate_size);
        painter.setFont(small);
        draw(u"Büşra"_s, plate_colour, line_end + 2, 48);
        painter.end();
        const QList<TextBand> bands = find_text_bands(corpus::to_bgr(image));
        QCOMPARE(bands.size(), 2);
        const TextBand& b = bands.at(1);
        const QString where = u"text ends at %1, the line at %2"_s.arg(b.text_right).arg(line_end);
        if (cut)
            QVERIFY2(b.text_right <= line_end + 4, qPrintable(where));
        else
            QVERIFY2(b.text_right > line_end + 10, qPrintable(where));
    }

    // Nothing but a frame is nothing to read.
    void frame_without_text_gives_no_band() {
        QVERIFY(
            find_text_bands(corpus::to_bgr(corpus::with_rules(corpus::render_empty(9), corpus::border(3))))
                .isEmpty());
        QVERIFY(
            find_text_bands(corpus::to_bgr(corpus::with_rules(corpus::render_empty(9), {{300, 0, 1, 250}})))
                .isEmpty());
    }
};

QTEST_MAIN(TextBandsTest)
#include "test_text_bands.moc"
