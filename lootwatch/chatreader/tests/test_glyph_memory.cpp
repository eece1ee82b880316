// The memory of a bitmap font's glyphs: a glyph the engine read surely in two lines is read again
// from its pixels; a glyph read two ways, one never read surely, or a gap between a word's and a
// space's width sends the line to the engine; and a frame read from the memory books what the
// engine booked of it.
#include "chat_corpus.h"

#include "chatreader/glyph_memory.h"
#include "chatreader/scanner.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

// One line of the chat: its words and, for each, how far its drawing starts after the last word's
// end (-1: after a space).
struct Drawn {
    QStringList words;
    QList<int> after;
};

Drawn line(const QString& text) {
    Drawn d;
    d.words = text.split(u' ');
    for (qsizetype i = 0; i < d.words.size(); ++i)
        d.after.append(-1);
    return d;
}

QFont bitmap_font() {
    QFont font(u"DejaVu Sans Mono"_s);
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// A chat box of light lines on a dark box, drawn without smoothing.
cv::Mat chat(const QList<Drawn>& lines) {
    const QFont font = bitmap_font();
    const QFontMetrics metrics(font);
    QImage image(320, 20 + 18 * int(lines.size()), QImage::Format_RGB888);
    image.fill(QColor(24, 22, 30));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(font);
    p.setPen(QColor(236, 232, 220));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        int x = 8;
        const int baseline = 22 + 18 * int(i);
        for (qsizetype w = 0; w < lines.at(i).words.size(); ++w) {
            const QString& word = lines.at(i).words.at(w);
            if (w > 0)
                x += lines.at(i).after.at(w) < 0 ? metrics.horizontalAdvance(u' ') : lines.at(i).after.at(w);
            p.drawText(x, baseline, word);
            x += metrics.horizontalAdvance(word);
        }
    }
    p.end();
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine())), bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// A frame as the engine is given it: its layout and the enlargement of a bitmap font.
struct Frame {
    cv::Mat image;
    TextLayout layout;
    std::unique_ptr<OcrInput> input;
};

std::unique_ptr<Frame> frame_of(const QList<Drawn>& lines) {
    auto f = std::make_unique<Frame>();
    f->image = chat(lines);
    f->layout = find_text_layout(f->image);
    const double scale = std::max(1.0, std::round(kTargetCapHeight / std::max(1, f->layout.cap_height)));
    f->input = std::make_unique<OcrInput>(f->image, scale, f->layout);
    return f;
}

// The engine's sure reading of a band as `text`, each symbol boxed on its glyph unit (the words'
// letters must not touch).
OcrEngineLine reading(const OcrInput& input, const TextBand& band, const QString& text,
                      double confidence = 99) {
    const GlyphCut cut = GlyphMemory::cut(input, band);
    OcrEngineLine line;
    line.text = text;
    line.score = confidence / 100;
    const double s = input.scale();
    size_t u = 0;
    for (const QString& word : text.split(u' ')) {
        QRectF box;
        for (QChar c : word) {
            if (u >= cut.units.size()) return line; // fewer units than letters: no symbols
            const cv::Rect& b = cut.units[u++].box;
            const QRectF r(kBorder + b.x * s, kBorder + b.y * s, b.width * s, b.height * s);
            line.symbols.append({QString(c), r, confidence});
            box |= r;
        }
        line.words.append(box);
    }
    return line;
}

// An engine that reads the bands it is given as `texts` says, by band of the whole frame, and
// notes which it was given.
struct ScriptedEngine {
    const OcrInput* input = nullptr;
    QStringList texts;
    QList<int> given; // tops of the bands given, by index in the frame
    QList<OcrEngineLine> operator()(const QList<TextBand>& bands) {
        QList<OcrEngineLine> out;
        for (const TextBand& b : bands) {
            const qsizetype at = std::find_if(input->bands().begin(), input->bands().end(),
                                              [&](const TextBand& x) { return x.top == b.top; }) -
                                 input->bands().begin();
            given.append(int(at));
            OcrEngineLine l = reading(*input, b, texts.at(at));
            l.band = int(out.size());
            out.append(l);
        }
        return out;
    }
};

// Reads a frame of `drawn` lines through `memory`, the engine reading them as `read` says.
struct Result {
    QStringList texts;
    QList<int> to_engine;
    int from_memory = 0;
};
Result read_through(GlyphMemory& memory, const QList<Drawn>& drawn, const QStringList& read) {
    const auto f = frame_of(drawn);
    ScriptedEngine engine{f->input.get(), read, {}};
    Result r;
    for (const OcrEngineLine& l : memory.read_frame(*f->input, std::ref(engine)))
        r.texts.append(l.text);
    r.to_engine = engine.given;
    r.from_memory = memory.lines_from_memory();
    return r;
}

QList<Drawn> lines_of(const QStringList& texts) {
    QList<Drawn> out;
    for (const QString& t : texts)
        out.append(line(t));
    return out;
}

// Lines that show every glyph and gap of the fixture twice or more, each text once.
const QStringList kTeaching = {u"time mile"_s, u"emit lime"_s, u"mile time"_s,
                               u"lime emit"_s, u"item mite"_s, u"mite item"_s};

// The engine's sure readings of `drawn` lines as `read` taught to the memory, whether or not it
// could read them itself.
void teach(GlyphMemory& memory, const QStringList& drawn, const QStringList& read) {
    const auto f = frame_of(lines_of(drawn));
    QCOMPARE(f->input->bands().size(), drawn.size());
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        const TextBand& band = f->input->bands().at(i);
        memory.learn(*f->input, GlyphMemory::cut(*f->input, band), reading(*f->input, band, read.at(i)));
    }
}

void teach(GlyphMemory& memory, const QStringList& texts = kTeaching) {
    teach(memory, texts, texts);
}

// What a frame booked, one text per event: its type, item, amount and quantity, and after a "|"
// its member.
QStringList booked(const QList<ChatRecord>& events) {
    QStringList out;
    for (const ChatRecord& e : events)
        out.append(u"%1 %2 %3 x%4|%5"_s.arg(e.value(ev::type).toString(), e.value(ev::item).toString())
                       .arg(e.value(ev::amount).toLongLong())
                       .arg(e.value(ev::quantity, 1).toLongLong())
                       .arg(e.value(ev::member).toString()));
    return out;
}

} // namespace

class GlyphMemoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixture_is_drawn_sharp_with_a_unit_per_letter() {
        const auto f = frame_of(lines_of(kTeaching));
        QVERIFY(f->layout.sharp);
        QCOMPARE(f->input->bands().size(), kTeaching.size());
        for (qsizetype i = 0; i < kTeaching.size(); ++i)
            QCOMPARE(GlyphMemory::cut(*f->input, f->input->bands().at(i)).units.size(),
                     size_t(kTeaching.at(i).size() - kTeaching.at(i).count(u' ')));
    }

    // Glyphs read surely in two lines read a new line of them from the memory, words and boxes as
    // the engine gives them; a glyph read in one line only does not.
    void glyphs_read_surely_twice_are_read_from_memory() {
        GlyphMemory memory;
        const Result cold = read_through(memory, lines_of({u"time emit"_s}), {u"time emit"_s});
        QCOMPARE(cold.from_memory, 0);
        QCOMPARE(cold.to_engine, QList<int>{0});
        teach(memory);
        const Result warm = read_through(memory, lines_of({u"emit time"_s, u"mile item"_s}), {});
        QCOMPARE(warm.texts, (QStringList{u"emit time"_s, u"mile item"_s}));
        QCOMPARE(warm.from_memory, 2);
        QVERIFY(warm.to_engine.isEmpty());

        // The same line again is the same text in one line only: "x" is not trusted.
        GlyphMemory once;
        teach(once, kTeaching + QStringList{u"mix"_s, u"mix"_s});
        const Result x = read_through(once, lines_of({u"mix"_s, u"time"_s}), {u"mix"_s, u"time"_s});
        QCOMPARE(x.to_engine, QList<int>{0});
        QCOMPARE(x.texts, (QStringList{u"mix"_s, u"time"_s}));
    }

    // Its word boxes cover the words' glyphs as the enlargement places them.
    void words_read_from_memory_are_boxed_on_their_glyphs() {
        GlyphMemory memory;
        teach(memory);
        const auto f = frame_of(lines_of({u"mite lime"_s}));
        ScriptedEngine engine{f->input.get(), {}, {}};
        const QList<OcrEngineLine> lines = memory.read_frame(*f->input, std::ref(engine));
        QCOMPARE(lines.size(), 1);
        const OcrEngineLine expected = reading(*f->input, f->input->bands().first(), u"mite lime"_s);
        QCOMPARE(lines.first().words, expected.words);
        QCOMPARE(lines.first().band, 0);
    }

    // A glyph the engine read two ways is never read from the memory, however often it is read
    // the same way after: "+" read as a 4 once, a letter as another.
    void a_glyph_read_two_ways_is_unusable_data() {
        QTest::addColumn<QStringList>("drawn");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<QString>("later");
        QTest::newRow("plus read 4, then plus") << QStringList{u"+17 time"_s, u"+71 mite"_s}
                                                << QStringList{u"417 time"_s, u"+71 mite"_s} << u"+11 item"_s;
        QTest::newRow("plus, then read 4") << QStringList{u"+17 time"_s, u"+71 mite"_s}
                                           << QStringList{u"+17 time"_s, u"471 mite"_s} << u"+11 item"_s;
        QTest::newRow("letter read as another") << QStringList{u"lime time"_s, u"mile emit"_s}
                                                << QStringList{u"Iime time"_s, u"mile emit"_s} << u"lite"_s;
    }
    void a_glyph_read_two_ways_is_unusable() {
        QFETCH(QStringList, drawn);
        QFETCH(QStringList, read);
        QFETCH(QString, later);
        GlyphMemory memory;
        teach(memory);
        teach(memory, drawn, read);
        // Read right in many lines after.
        teach(memory, {u"+1 time"_s, u"+7 mite"_s, u"+11 emit"_s, u"+71 lime"_s, u"lit"_s, u"tile"_s});
        const Result r = read_through(memory, lines_of({later, u"time emit"_s}), {later, u"time emit"_s});
        QCOMPARE(r.to_engine, QList<int>{0});
        QCOMPARE(r.from_memory, 1);
    }

    // A line with a glyph never read, or a gap wider than any inside a word and narrower than any
    // between words, goes to the engine; the same line with a space is read from the memory.
    void unknown_glyph_or_doubtful_gap_goes_to_the_engine() {
        GlyphMemory memory;
        teach(memory);
        const Result unknown =
            read_through(memory, lines_of({u"smile"_s, u"time"_s}), {u"smile"_s, u"time"_s});
        QCOMPARE(unknown.to_engine, QList<int>{0});
        QCOMPARE(unknown.texts.first(), u"smile"_s);

        // The gaps the teaching lines showed inside words and between them.
        const auto taught = frame_of(lines_of(kTeaching));
        int inside = 0, between = 1000;
        for (qsizetype i = 0; i < kTeaching.size(); ++i) {
            const GlyphCut cut = GlyphMemory::cut(*taught->input, taught->input->bands().at(i));
            const qsizetype space = kTeaching.at(i).indexOf(u' ');
            for (size_t u = 1; u < cut.units.size(); ++u) {
                const int gap = cut.units[u].box.x - cut.units[u - 1].box.br().x;
                (qsizetype(u) == space ? between : inside) =
                    qsizetype(u) == space ? std::min(between, gap) : std::max(inside, gap);
            }
        }
        QVERIFY2(between - inside >= 2, qPrintable(u"inside %1, between %2"_s.arg(inside).arg(between)));
        // "time" and "mile" drawn so far apart that the gap between their glyphs lies between.
        const QFontMetrics metrics(bitmap_font());
        int tried = 0;
        for (int pixels = 0; pixels < metrics.horizontalAdvance(u' '); ++pixels) {
            Drawn d{{u"time"_s, u"mile"_s}, {-1, pixels}};
            const auto f = frame_of({d});
            const GlyphCut cut = GlyphMemory::cut(*f->input, f->input->bands().first());
            QCOMPARE(cut.units.size(), size_t(8));
            const int gap = cut.units[4].box.x - cut.units[3].box.br().x;
            if (gap <= inside || gap >= between) continue;
            ++tried;
            const Result doubtful = read_through(memory, {d}, {u"time mile"_s});
            QVERIFY2(doubtful.to_engine == QList<int>{0}, qPrintable(u"a gap of %1"_s.arg(gap)));
        }
        QVERIFY(tried > 0);
        QCOMPARE(read_through(memory, lines_of({u"time mile"_s}), {}).from_memory, 1);
    }

    // A line the engine was not sure of, or whose number it left unknown, teaches nothing.
    void unsure_reading_teaches_nothing() {
        GlyphMemory memory;
        const auto f = frame_of(lines_of(kTeaching));
        for (int pass = 0; pass < 2; ++pass)
            for (qsizetype i = 0; i < kTeaching.size(); ++i) {
                const GlyphCut cut = GlyphMemory::cut(*f->input, f->input->bands().at(i));
                memory.learn(*f->input, cut,
                             reading(*f->input, f->input->bands().at(i), kTeaching.at(i), 70));
                OcrEngineLine unknown = reading(*f->input, f->input->bands().at(i), kTeaching.at(i));
                unknown.text.replace(u'm', u'?');
                memory.learn(*f->input, cut, unknown);
            }
        QCOMPARE(memory.trusted_units(), 0);
    }

    // The corpus's chats in bitmap fonts read by an engine that learns and by one that forgets
    // before each frame: the first books every event the second books, and beyond them only events
    // the chat holds.
    void frame_read_from_memory_books_what_the_engine_booked() {
        // Two engines side by side: one keeps what it learns, the other forgets it before each frame.
        const auto scanner_of = [](OcrEngine** engine) {
            ScannerOptions options;
            options.user_name = corpus::kPlayer;
            options.ref_party_members = corpus::kind_party(corpus::Kind::pixel);
            ScannerSeams seams;
            seams.ocr_platform = std::make_unique<CountingPlatform>(make_tesseract_platform(), engine);
            return std::make_unique<ChatScanner>(options, std::move(seams));
        };
        OcrEngine *warm_engine = nullptr, *cold_engine = nullptr;
        const auto warm = scanner_of(&warm_engine), cold = scanner_of(&cold_engine);
        if (!warm->has_ocr_engine()) QFAIL(qPrintable(warm->ocr_engine_error()));
        // Chats of six fonts in turn.
        const QList<corpus::Scene> scenes = corpus::scenes(corpus::Kind::pixel, 30, 20250);
        int from_memory = 0;
        for (qsizetype k = 0; k < scenes.size(); ++k) {
            warm->reset_state();
            cold->reset_state();
            cold_engine->forget_glyphs();
            const QList<ChatRecord> by_engine = cold->scan_frame(scenes.at(k).image, true);
            QCOMPARE(cold_engine->lines_from_memory(), 0);
            const QList<ChatRecord> by_memory = warm->scan_frame(scenes.at(k).image, true);
            from_memory += warm_engine->lines_from_memory();
            // Every event the engine booked, and beyond them only what the chat holds (a number the
            // engine could not confirm that trusted glyphs read).
            QStringList memory = booked(by_memory);
            for (const QString& e : booked(by_engine)) {
                QVERIFY2(memory.contains(e), qPrintable(u"frame %1: %2"_s.arg(k).arg(e)));
                memory.removeOne(e);
            }
            QStringList drawn;
            for (const corpus::Line& l : scenes.at(k).lines)
                for (const corpus::Expected& x : l.expected)
                    drawn.append(u"%1 %2 %3 x%4"_s.arg(x.type, x.item)
                                     .arg(x.type == u"COIN"_s ? x.amount : 0)
                                     .arg(x.quantity));
            for (const QString& e : memory) {
                const QStringList p = e.split(u'|');
                QVERIFY2(drawn.contains(p.at(0)), qPrintable(u"frame %1: %2"_s.arg(k).arg(e)));
                drawn.removeOne(p.at(0));
            }
        }
        QVERIFY(from_memory > 0);
    }

private:
    // The platform's engine, kept in reach of the test.
    class CountingPlatform : public OcrPlatform {
    public:
        CountingPlatform(std::unique_ptr<OcrPlatform> inner, OcrEngine** engine)
            : m_inner(std::move(inner)), m_engine(engine) {}
        QStringList available_recognizer_languages() override {
            return m_inner->available_recognizer_languages();
        }
        std::unique_ptr<OcrEngine> try_create_from_language(const QString& tag) override {
            auto e = m_inner->try_create_from_language(tag);
            *m_engine = e.get();
            return e;
        }
        std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() override {
            auto e = m_inner->try_create_from_user_profile_languages();
            *m_engine = e.get();
            return e;
        }
        QString unavailable_reason() override { return m_inner->unavailable_reason(); }

    private:
        std::unique_ptr<OcrPlatform> m_inner;
        OcrEngine** m_engine; // outlives the platform, which the scanner drops once it has the engine
    };
};

QTEST_MAIN(GlyphMemoryTest)
#include "test_glyph_memory.moc"
