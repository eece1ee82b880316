// The whole road with the real Tesseract engine: rendered chat images through scan_frame to events.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include "core/records.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

QString show(const corpus::Expected& e) {
    return e.type == ev::COIN ? u"COIN %1 %2"_s.arg(e.member).arg(e.amount)
                              : u"%1 %2 %3 x%4"_s.arg(e.type, e.member, e.item).arg(e.quantity);
}

corpus::Expected reading(const ChatEvent& e) {
    return {core::text(e, ev::type), core::text(e, ev::member), core::text(e, ev::item),
            core::integer(e, ev::amount), core::integer(e, ev::quantity, 1)};
}

bool same(const corpus::Expected& a, const corpus::Expected& b) {
    return a.type == b.type && a.member == b.member && a.item == b.item && a.amount == b.amount &&
           a.quantity == b.quantity;
}

struct Score {
    int expected = 0, right = 0, extra = 0;
    QStringList clean_misses;
    double accuracy() const { return double(right) / double(expected + extra); }
};

// Five pick-up lines, as a tester drew them.
corpus::Frame pickups() {
    const QColor gold(255, 214, 74);
    const auto drop = [](const QString& item, qint64 qty = 1) {
        return corpus::Expected{u"DROP"_s, corpus::kPlayer, item, 0, qty};
    };
    return {{{u"You picked up Black Pearl"_s, gold, 14, {drop(u"Black Pearl"_s)}, true},
             {u"You picked up 2 x Opal"_s, gold, 14, {drop(u"Opal"_s, 2)}, true},
             {u"You picked up Crystal"_s, gold, 14, {drop(u"Crystal"_s)}, true},
             {u"You picked up Golden Fish"_s, gold, 14, {drop(u"Golden Fish"_s)}, true},
             {u"You picked up Chitin Shield"_s, gold, 14, {drop(u"Chitin Shield"_s)}, true}},
            71};
}

// An engine that reads every scene line exactly, where the scene drew it.
class ExactEngine : public OcrEngine {
public:
    QList<corpus::Line> lines;
    QList<OcrEngineLine> recognize(const cv::Mat&) override { return {}; }
    QList<OcrEngineLine> recognize(const OcrInput& input) override {
        QList<OcrEngineLine> out;
        for (const corpus::Line& l : lines) {
            const QRectF box(kBorder + l.box.x() * input.scale(), kBorder + l.box.y() * input.scale(),
                             l.box.width() * input.scale(), l.box.height() * input.scale());
            out.append({l.text, 0.99, {box}});
        }
        return out;
    }
};

class ExactPlatform : public OcrPlatform {
public:
    explicit ExactPlatform(ExactEngine** engine) : m_engine(engine) {}
    QStringList available_recognizer_languages() override { return {u"en-US"_s}; }
    std::unique_ptr<OcrEngine> try_create_from_language(const QString&) override {
        auto e = std::make_unique<ExactEngine>();
        *m_engine = e.get();
        return e;
    }
    std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() override { return nullptr; }
    QString unavailable_reason() override { return QString(); }

private:
    ExactEngine** m_engine;
};

} // namespace

class CorpusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        m_scanner = std::make_unique<ChatScanner>(
            ScannerOptions{.user_name = corpus::kPlayer, .ref_party_members = corpus::party()});
        if (!m_scanner->has_ocr_engine()) QFAIL(qPrintable(m_scanner->ocr_engine_error()));
        m_scene_scanner = std::make_unique<ChatScanner>(
            ScannerOptions{.user_name = corpus::kPlayer, .ref_party_members = corpus::scene_party()});
    }

    // What the scenes expect is what the rules give for their exact text and the colours drawn, so
    // that a miss in the scenes is a fault of reading.
    void scene_expectations_follow_the_rules() {
        ExactEngine* engine = nullptr;
        ScannerSeams seams;
        seams.ocr_platform = std::make_unique<ExactPlatform>(&engine);
        ChatScanner exact({.user_name = corpus::kPlayer, .ref_party_members = corpus::scene_party()}, std::move(seams));
        QVERIFY(engine);
        for (corpus::Kind kind : corpus::kAllKinds) {
            for (const corpus::Scene& scene : corpus::scenes(kind, 6, 31337)) {
                exact.reset_state();
                engine->lines = scene.lines;
                const corpus::Tally t = corpus::tally(exact.scan_frame(scene.image, true), scene.lines);
                QVERIFY2(t.right == t.expected && t.extra == 0,
                         qPrintable(corpus::kind_name(kind) + u": "_s + t.misses.join(u"; "_s)));
            }
        }
    }

    // Scenes of the game's chat box in three fonts of 10 to 18 pixels, each kind of capture read
    // with its events right, and nothing booked from a grey or red chat line.
    void scenes_per_kind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("least");
        for (corpus::Kind kind : corpus::kAllKinds)
            QTest::newRow(qPrintable(corpus::kind_name(kind))) << int(kind) << (kind == corpus::Kind::clean ? 0.95 : 0.88);
    }
    void scenes_per_kind() {
        QFETCH(int, kind);
        QFETCH(double, least);
        corpus::Tally all;
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 6, 31337)) {
            m_scene_scanner->reset_state();
            const corpus::Tally t = corpus::tally(m_scene_scanner->scan_frame(scene.image, true), scene.lines);
            for (const QString& m : t.misses)
                qInfo().noquote() << scene.font << scene.pixel_size << "px:" << m;
            all.add(t);
        }
        const double right = double(all.right) / double(all.expected);
        qInfo().noquote() << u"%1 of %2 events right, %3 unexpected"_s.arg(all.right).arg(all.expected).arg(all.extra);
        QCOMPARE(all.spurious, 0);
        QVERIFY2(right >= least, qPrintable(QString::number(right)));
        QVERIFY2(all.extra * 20 <= all.expected, qPrintable(QString::number(all.extra)));
    }

    // Every frame read whole; events compared as a multiset per frame.
    void corpus_accuracy() {
        const Score score = read_corpus(corpus::frames(), {});
        QVERIFY2(score.clean_misses.isEmpty(), qPrintable(score.clean_misses.join(u"; "_s)));
        QVERIFY2(score.accuracy() >= 0.9, qPrintable(QString::number(score.accuracy())));
    }

    // Frames, borders and thin lines caught with the chat region read as the bare chat does, a line
    // through the first words too.
    void ruled_frames_data() {
        QTest::addColumn<QList<QRect>>("rules");
        QTest::addColumn<bool>("exact"); // every plain line read exactly
        QTest::newRow("line at the left edge") << QList<QRect>{{0, 0, 1, 250}} << true;
        QTest::newRow("line just left of the text") << QList<QRect>{{3, 0, 1, 250}} << true;
        QTest::newRow("line across the first words") << QList<QRect>{{50, 0, 1, 250}} << true;
        QTest::newRow("line across the text at 400") << QList<QRect>{{400, 0, 1, 250}} << true;
        QTest::newRow("line across the text at 500") << QList<QRect>{{500, 0, 1, 250}} << true;
        QTest::newRow("line at the right edge") << QList<QRect>{{599, 0, 1, 250}} << true;
        QTest::newRow("line 60 px high") << QList<QRect>{{450, 90, 1, 60}} << true;
        QTest::newRow("line along the top") << QList<QRect>{{0, 0, 600, 1}} << true;
        QTest::newRow("line along the bottom") << QList<QRect>{{0, 249, 600, 1}} << true;
        QTest::newRow("border 1 px") << corpus::border(1) << true;
        QTest::newRow("border 2 px") << corpus::border(2) << true;
        QTest::newRow("border 3 px") << corpus::border(3) << true;
        QTest::newRow("scroll bar") << QList<QRect>{{586, 0, 1, 250}, {599, 0, 1, 250}, {589, 40, 8, 90}} << true;
    }
    void ruled_frames() {
        QFETCH(QList<QRect>, rules);
        QFETCH(bool, exact);
        QList<corpus::Frame> frames = corpus::frames();
        frames.append(pickups());
        const Score score = read_corpus(frames, rules);
        if (exact) QVERIFY2(score.clean_misses.isEmpty(), qPrintable(score.clean_misses.join(u"; "_s)));
        QVERIFY2(score.accuracy() >= 0.9, qPrintable(QString::number(score.accuracy())));
    }

private:
    Score read_corpus(const QList<corpus::Frame>& frames, const QList<QRect>& rules) {
        Score score;
        for (const corpus::Frame& frame : frames) {
            m_scanner->reset_state();
            const int missed_before = score.expected + score.extra - score.right;
            const cv::Mat image = corpus::to_bgr(corpus::with_rules(corpus::render(frame.lines, frame.seed), rules));
            QList<corpus::Expected> got;
            for (const ChatEvent& e : m_scanner->scan_frame(image, true))
                got.append(reading(e));
            for (const corpus::Line& line : frame.lines) {
                for (const corpus::Expected& want : line.expected) {
                    ++score.expected;
                    const auto hit = std::find_if(got.begin(), got.end(), [&](const auto& g) { return same(g, want); });
                    if (hit != got.end()) {
                        ++score.right;
                        got.erase(hit);
                    } else {
                        qInfo().noquote() << "missed:" << show(want) << "from" << line.text;
                        if (line.clean) score.clean_misses << show(want);
                    }
                }
            }
            for (const corpus::Expected& g : got) {
                ++score.extra;
                qInfo().noquote() << "unexpected:" << show(g);
            }
            if (score.expected + score.extra != score.right + missed_before)
                for (const OcrLine& line : m_scanner->_get_lines(image))
                    qInfo().noquote() << "  read:" << line.text << (line.color_ok ? "" : "(no drop colour)");
        }
        qInfo().noquote() << u"corpus: %1 of %2 events right, %3 unexpected, accuracy %4 %"_s.arg(score.right)
                                 .arg(score.expected)
                                 .arg(score.extra)
                                 .arg(score.accuracy() * 100.0, 0, 'f', 1);
        return score;
    }

    std::unique_ptr<ChatScanner> m_scanner;
    std::unique_ptr<ChatScanner> m_scene_scanner;
};

QTEST_MAIN(CorpusTest)
#include "test_corpus.moc"
