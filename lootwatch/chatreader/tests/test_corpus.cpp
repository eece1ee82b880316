// The whole road with the real Tesseract engine: rendered chat images through scan_frame to events.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include "core/records.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

// Names an event in logs and failure messages only. A coin shows its amount, anything else its
// item and quantity, so a mismatch in a field left out here cannot be seen in the printed text.
QString show(const corpus::Expected& e) {
    return e.type == ev::COIN ? u"COIN %1 %2"_s.arg(e.member).arg(e.amount)
                              : u"%1 %2 %3 x%4"_s.arg(e.type, e.member, e.item).arg(e.quantity);
}

// Cuts a scanner record down to the five fields that same() compares. The 1 passed for the
// quantity agrees with the default of drop() in pickups().
corpus::Expected reading(const ChatRecord& e) {
    return {core::text(e, ev::type), core::text(e, ev::member), core::text(e, ev::item),
            core::integer(e, ev::amount), core::integer(e, ev::quantity, 1)};
}

// Every field must be equal, so one wrong digit in an amount makes the event both a miss and an
// extra.
bool same(const corpus::Expected& a, const corpus::Expected& b) {
    return a.type == b.type && a.member == b.member && a.item == b.item && a.amount == b.amount &&
           a.quantity == b.quantity;
}

// Running totals over all frames of one read_corpus() call: events wanted, events matched, and
// events read that nothing wanted.
struct Score {
    int expected = 0, right = 0, extra = 0;
    // Misses on lines flagged clean are kept by name, because a single one fails a test whatever
    // the overall accuracy.
    QStringList clean_misses;
    // Extras count in the divisor, so a misread event costs twice: 20 expected with 19 right and 1
    // extra gives 19/21, about 0.905. With nothing expected and nothing extra the result is NaN,
    // which fails the >= 0.9 checks.
    double accuracy() const { return double(right) / double(expected + extra); }
};

// Five pick-up lines, as a tester drew them.
corpus::Frame pickups() {
    const QColor gold(255, 214, 74);
    // The amount is 0 because same() compares it for drops too.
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

} // namespace

class CorpusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests, which share these scanners. QFAIL returns at once and leaves the
    // later two null, but Qt Test runs no test function after a failed initTestCase.
    void initTestCase() {
        m_scanner = scanner(corpus::party());
        if (!m_scanner->has_ocr_engine()) QFAIL(qPrintable(m_scanner->ocr_engine_error()));
        m_scene_scanner = scanner(corpus::scene_party());
        m_game_scanner = scanner(corpus::game_party());
    }

    // What the scenes expect is what the rules give for their exact text and the colours drawn, so
    // that a miss in the scenes is a fault of reading.
    void scene_expectations_follow_the_rules() {
        for (corpus::Kind kind : corpus::kAllKinds) {
            for (const corpus::Scene& scene : corpus::scenes(kind, 6, 31337)) {
                // No image is read here: the rules get the scene's exact text, with the party
                // belonging to its kind. The scenes are asked for with the same arguments as in
                // the two image tests below.
                const corpus::Tally t =
                    corpus::tally(corpus::exact_reading(scene, corpus::kind_party(kind)), scene.lines);
                QVERIFY2(t.right == t.expected && t.extra == 0,
                         qPrintable(corpus::kind_name(kind) + u": "_s + t.misses.join(u"; "_s)));
            }
        }
    }

    // The game scenes, each kind guarding its figure: of what the rules book on the exact text of
    // the lines, at least `least` read right; never a coin amount that no line holds, never a
    // booking from a grey or a channel line, and with the party configured no one outside it
    // taken into the party.
    void game_scenes_of_every_kind_read_right_without_wrong_amounts_or_channel_bookings_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("least");
        // Only the kinds listed here run, so a new entry in kAllKinds needs its own figure here. A
        // figure of 1.0 allows no miss; 0.94 on 50 expected events asks for 47.
        const QList<std::pair<corpus::Kind, double>> kinds = {
            {corpus::Kind::flat, 1.0},      {corpus::Kind::world, 0.94},  {corpus::Kind::outline, 1.0},
            {corpus::Kind::light, 0.88},    {corpus::Kind::pixel, 0.92},  {corpus::Kind::bold, 0.97},
            {corpus::Kind::wrapped, 1.0},   {corpus::Kind::wide, 0.94},   {corpus::Kind::scale80, 0.97},
            {corpus::Kind::scale200, 0.97}, {corpus::Kind::channels, 1.0}};
        for (const auto& [kind, least] : kinds)
            QTest::newRow(qPrintable(corpus::kind_name(kind))) << int(kind) << least;
    }
    void game_scenes_of_every_kind_read_right_without_wrong_amounts_or_channel_bookings() {
        QFETCH(int, kind);
        QFETCH(double, least);
        corpus::Tally all;
        QStringList strangers;
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 6, 31337)) {
            // Each scene must start without the chat of the one before, or lines repeated between
            // scenes could pass for lines already seen.
            m_game_scanner->reset_state();
            // The reference comes from the rules on the exact text with the same party as the
            // scanner, so an event the rules would not book is not held against the reading.
            const QList<ChatRecord> reference = corpus::exact_reading(scene, corpus::game_party());
            // The scan is forced: after the reset an ordinary first scan would only take the lines
            // as old chat and return nothing.
            const corpus::Tally t =
                corpus::tally(m_game_scanner->scan_frame(scene.image, true), reference, scene.lines);
            for (const QString& m : t.misses)
                qInfo().noquote() << scene.font << scene.pixel_size << "px:" << m;
            all.add(t);
            // The members are checked inside the loop, before the next scene's reset.
            for (const QString& m : m_game_scanner->party_members())
                if (!corpus::game_party().contains(m)) strangers.append(m);
        }
        // The max keeps the division defined. A kind with no expected events then scores 0 and
        // fails its figure instead of passing unnoticed.
        const double right = double(all.right) / double(std::max(1, all.expected));
        qInfo().noquote()
            << u"%1 of %2 events right, %3 unexpected"_s.arg(all.right).arg(all.expected).arg(all.extra);
        // The checks that allow no error come first. Each check returns on failure, so a later one
        // is not reported in the same run.
        QCOMPARE(all.wrong_amounts, 0);
        QCOMPARE(all.spurious, 0);
        QVERIFY2(right >= least, qPrintable(QString::number(right)));
        QVERIFY2(strangers.isEmpty(), qPrintable(strangers.join(u", "_s)));
    }

    // Scenes of the game's chat box in three fonts of 10 to 18 pixels, each kind of capture read
    // with its events right, and nothing booked from a grey or red chat line.
    void scenes_of_every_capture_kind_read_right_and_book_nothing_from_grey_or_red_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("least");
        for (corpus::Kind kind : corpus::kAllKinds)
            QTest::newRow(qPrintable(corpus::kind_name(kind)))
                << int(kind) << (kind == corpus::Kind::clean ? 0.97 : 0.88);
    }
    void scenes_of_every_capture_kind_read_right_and_book_nothing_from_grey_or_red() {
        QFETCH(int, kind);
        QFETCH(double, least);
        corpus::Tally all;
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 6, 31337)) {
            m_scene_scanner->reset_state();
            // Without a reference, the tally measures against the expectations stored in the
            // scene's lines, which scene_expectations_follow_the_rules() holds to the rules.
            const corpus::Tally t =
                corpus::tally(m_scene_scanner->scan_frame(scene.image, true), scene.lines);
            for (const QString& m : t.misses)
                qInfo().noquote() << scene.font << scene.pixel_size << "px:" << m;
            all.add(t);
        }
        const double right = double(all.right) / double(all.expected);
        qInfo().noquote()
            << u"%1 of %2 events right, %3 unexpected"_s.arg(all.right).arg(all.expected).arg(all.extra);
        QCOMPARE(all.spurious, 0);
        QVERIFY2(right >= least, qPrintable(QString::number(right)));
        // At most one unexpected event for every twenty expected, in whole numbers: 40 expected
        // allow 2, 19 allow none.
        QVERIFY2(all.extra * 20 <= all.expected, qPrintable(QString::number(all.extra)));
    }

    // Every frame read whole; events compared as a multiset per frame.
    void corpus_reads_clean_lines_exactly_and_nine_in_ten_events_right() {
        const Score score = read_corpus(corpus::frames(), {});
        QVERIFY2(score.clean_misses.isEmpty(), qPrintable(score.clean_misses.join(u"; "_s)));
        QVERIFY2(score.accuracy() >= 0.9, qPrintable(QString::number(score.accuracy())));
    }

    // Frames, borders and thin lines caught with the chat region read as the bare chat does, a line
    // through the first words too.
    void frames_borders_and_scroll_bars_in_the_region_keep_the_reading_exact_data() {
        // Each rectangle is x, y, width, height in pixels of the rendered image, so x = 599 with
        // width 1 is the last column of a 600 pixel wide frame.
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
        // Two track lines at columns 586 and 599 with a thumb between them, covering columns 589
        // to 596 and rows 40 to 129.
        QTest::newRow("scroll bar") << QList<QRect>{{586, 0, 1, 250}, {599, 0, 1, 250}, {589, 40, 8, 90}}
                                    << true;
    }
    void frames_borders_and_scroll_bars_in_the_region_keep_the_reading_exact() {
        QFETCH(QList<QRect>, rules);
        QFETCH(bool, exact);
        QList<corpus::Frame> frames = corpus::frames();
        // The extra frame adds lines that all begin with the same pick-up words, which the rule at
        // x = 50 is meant to cross.
        frames.append(pickups());
        const Score score = read_corpus(frames, rules);
        // A row with exact set to false would have to meet only the accuracy limit below.
        if (exact) QVERIFY2(score.clean_misses.isEmpty(), qPrintable(score.clean_misses.join(u"; "_s)));
        QVERIFY2(score.accuracy() >= 0.9, qPrintable(QString::number(score.accuracy())));
    }

private:
    // Renders each frame, draws the rules over it, scans it and matches the events with those
    // wanted. It checks nothing itself: the callers judge the returned score.
    Score read_corpus(const QList<corpus::Frame>& frames, const QList<QRect>& rules) {
        Score score;
        for (const corpus::Frame& frame : frames) {
            m_scanner->reset_state();
            // The errors so far, misses plus extras, kept to tell after the matching whether this
            // frame added one.
            const int missed_before = score.expected + score.extra - score.right;
            const cv::Mat image =
                corpus::to_bgr(corpus::with_rules(corpus::render(frame.lines, frame.seed), rules));
            QList<corpus::Expected> got;
            for (const ChatRecord& e : m_scanner->scan_frame(image, true))
                got.append(reading(e));
            for (const corpus::Line& line : frame.lines) {
                for (const corpus::Expected& want : line.expected) {
                    ++score.expected;
                    const auto hit =
                        std::find_if(got.begin(), got.end(), [&](const auto& g) { return same(g, want); });
                    if (hit != got.end()) {
                        ++score.right;
                        // A matched event is taken out, so two equal wanted events need two equal
                        // readings. What remains in the list at the end is unexpected.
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
            // True when this frame added a miss or an extra. With 10 expected and 9 right before,
            // missed_before is 1; five more expected and all right gives 15 = 14 + 1 and no
            // output, four right gives 15 against 14 and prints the lines as read.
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

    // The names go in as the configured party, ref_party_members, and not as current members. The
    // other options keep their defaults.
    static std::unique_ptr<ChatScanner> scanner(const QStringList& party) {
        ScannerOptions options;
        options.user_name = corpus::kPlayer;
        options.ref_party_members = party;
        return std::make_unique<ChatScanner>(options);
    }

    std::unique_ptr<ChatScanner> m_scanner;
    std::unique_ptr<ChatScanner> m_scene_scanner;
    std::unique_ptr<ChatScanner> m_game_scanner;
};

// The moc include below has to follow the class, since a Q_OBJECT class declared in a .cpp file
// needs its generated code in the same file.
QTEST_MAIN(CorpusTest)
#include "test_corpus.moc"
