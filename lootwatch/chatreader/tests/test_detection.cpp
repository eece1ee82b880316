// New-event detection against the chat seen so far, through scan_frame with an engine that reads what
// the test says: lines placed by their rows, read differently from frame to frame, covered, merged,
// hidden and scrolled back; the player's pick-ups seen twice across frames; a nick change; bounded
// memory.
#include "fakes.h"

#include "chatreader/scanner.h"
#include "chatreader/scrollbar.h"

#include "core/records.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

// Chat lines by code. A trailing "'" is a misreading of the same line, "~" a reading that gives no
// event.
const QHash<QString, QString>& texts() {
    static const QHash<QString, QString> all = {
        {u"A"_s, u"You picked up Opal"_s},
        {u"A'"_s, u"You plcked up Opa1"_s},
        {u"A~"_s, u"Yuo pikced vp 0pal"_s},
        {u"B"_s, u"Ahmet has obtained Crystal."_s},
        {u"B'"_s, u"Ahmet has obtalned Crysta1."_s},
        {u"C"_s, u"You picked up 12,500 Coins"_s},
        {u"C'"_s, u"You picked up 12,5OO Coins"_s},
        {u"D"_s, u"Mehmet has obtained Black Pearl."_s},
        {u"E"_s, u"You picked up Gold Bar"_s},
        {u"F"_s, u"You picked up 850 Coins"_s},
        {u"G"_s, u"Ayse has obtained Ibex Potion."_s},
        {u"H"_s, u"You picked up Chitin Shield"_s},
        {u"I"_s, u"Mehmet has obtained Golden Fish."_s},
        {u"X"_s, u"You picked up 12,500 Coins"_s},
        {u"d"_s, u"You gave 1234 damage to Troll"_s},
        {u"e"_s, u"Troll received 300 damage"_s},
        {u"t"_s, u"Ali: selam millet"_s},
        {u"u"_s, u"Veli: bugün savaş var mı"_s},
        {u"H3"_s, u"You picked up 3 x Chitin Shield"_s},
        // What a window leaves of a line.
        {u"B-"_s, u"Ahmet has ob"_s},
        {u"C-"_s, u"You picked u"_s},
        {u"H-"_s, u"You pickeo v"_s},
        {u"G-"_s, u"Ayse has ob"_s},
        // A window's text read together with what it leaves of a line, between two rows.
        {u"W"_s, u"You picked up Ayarlar"_s},
        {u"Wa"_s, u"You picke Ayarlar"_s},
        {u"Wb"_s, u"Ape or he Kaydedildi. Tamam"_s},
        {u"Wd"_s, u"You got Ayarlar"_s},
        // Two lines the engine read as one.
        {u"DE"_s, u"Mehmet has obtained Black Pearl. You picked up Gold Bar"_s},
    };
    return all;
}

// One line as the engine answers it, its words' tops at `top`.
OcrEngineLine engine_line(const QString& text, double top) {
    return {text, 0.9, {QRectF(20, top, 40, 20), QRectF(70, top + 2, 40, 20)}};
}

struct Rig {
    std::shared_ptr<fakes::LinesFn> lines;
    std::shared_ptr<double> now = std::make_shared<double>(100.0);
    std::unique_ptr<ChatScanner> scanner;
    int frames = 0;

    explicit Rig(const QString& user = u"Kaan"_s) {
        auto platform = std::make_unique<fakes::Platform>();
        lines = platform->lines;
        ScannerSeams seams;
        seams.ocr_platform = std::move(platform);
        auto clock = now;
        seams.clock = [clock] { return *clock; };
        scanner = std::make_unique<ChatScanner>(
            ScannerOptions{.user_name = user,
                           .party_members = {u"Ahmet"_s, u"Mehmet"_s, u"Ayse"_s},
                           .ref_party_members = {},
                           .allowed_slot_items = {},
                           .slot_filter_enabled = true,
                           .color_filter_enabled = false},
            std::move(seams));
    }

    // One scan a second of a chat box whose rows (50 pixels of the enlarged image, shaking by a
    // pixel or two from frame to frame) read as `codes` ("-": nothing readable there; an empty
    // list: the chat is hidden).
    QStringList scan(const QStringList& codes, bool force = false) {
        QList<OcrEngineLine> read;
        const double shake = (frames++ % 3) * 2.0 - 2.0;
        int r = 0;
        for (const QString& code : codes) {
            // "^" before a code: a line half a row above the next row, taking no row of its own.
            if (code.startsWith(u'^')) {
                read.append(engine_line(texts().value(code.mid(1)), 30 + r * 50 + shake - 25));
                continue;
            }
            if (code != u"-"_s) read.append(engine_line(texts().value(code), 30 + r * 50 + shake));
            ++r;
        }
        *lines = [read](const cv::Mat&) { return read; };
        *now += 1.0;
        QStringList out;
        for (const ChatRecord& e :
             scanner->scan_frame(cv::Mat(500, 300, CV_8UC3, cv::Scalar(0, 0, 0)), force))
            out.append(brief(e));
        return out;
    }

    static QString brief(const ChatRecord& e) {
        if (core::text(e, ev::type) == ev::COIN)
            return u"COIN %1 %2"_s.arg(core::text(e, ev::member)).arg(core::integer(e, ev::amount));
        return u"%1 %2 %3"_s.arg(core::text(e, ev::type), core::text(e, ev::member), core::text(e, ev::item));
    }
};

// What a code books when read right.
QString booking(const QString& code, const QString& user = u"Kaan"_s) {
    static const QHash<QString, QString> all = {
        {u"A"_s, u"DROP @ Opal"_s},
        {u"B"_s, u"PARTY_DROP Ahmet Crystal"_s},
        {u"C"_s, u"COIN @ 12500"_s},
        {u"D"_s, u"PARTY_DROP Mehmet Black Pearl"_s},
        {u"E"_s, u"DROP @ Gold Bar"_s},
        {u"F"_s, u"COIN @ 850"_s},
        {u"G"_s, u"PARTY_DROP Ayse Ibex Potion"_s},
        {u"H"_s, u"DROP @ Chitin Shield"_s},
        {u"I"_s, u"PARTY_DROP Mehmet Golden Fish"_s},
        {u"X"_s, u"COIN @ 12500"_s},
        {u"H3"_s, u"DROP @ Chitin Shield"_s},
    };
    QString b = all.value(code);
    return b.replace(u"@"_s, user);
}

QStringList bookings(const QString& codes) {
    QStringList out;
    for (const QString& c : codes.split(u' ', Qt::SkipEmptyParts))
        out.append(booking(c));
    return out;
}

// A line of a 500 x 300 frame as the engine answers it: its words from column `left` to `right` and
// rows `top` to top + 14 of the captured frame (the frame is read enlarged twice, framed by 16).
OcrEngineLine framed_line(const QString& text, double top, double left = 6, double right = 200) {
    const auto at = [](double v) { return 16 + 2.0 * v; };
    const double mid = (left + right) / 2;
    return {text,
            0.9,
            {QRectF(at(left), at(top), at(mid) - at(left) - 6, 28),
             QRectF(at(mid), at(top), at(right) - at(mid), 28)}};
}

// Scans of a 500 x 300 frame whose lines the test gives, one a second.
struct FrameRig {
    std::shared_ptr<fakes::LinesFn> lines;
    std::shared_ptr<double> now = std::make_shared<double>(100.0);
    std::unique_ptr<ChatScanner> scanner;

    explicit FrameRig(const QStringList& refs = {}) {
        auto platform = std::make_unique<fakes::Platform>();
        lines = platform->lines;
        ScannerSeams seams;
        seams.ocr_platform = std::move(platform);
        auto clock = now;
        seams.clock = [clock] { return *clock; };
        scanner = std::make_unique<ChatScanner>(ScannerOptions{.user_name = u"Kaan"_s,
                                                               .party_members = {u"Ahmet"_s, u"Mehmet"_s},
                                                               .ref_party_members = refs,
                                                               .allowed_slot_items = {},
                                                               .slot_filter_enabled = true,
                                                               .color_filter_enabled = false},
                                                std::move(seams));
    }
    QStringList scan(const QList<OcrEngineLine>& read, const FrameView& view = {}) {
        *lines = [read](const cv::Mat&) { return read; };
        *now += 1.0;
        QStringList out;
        for (const ChatRecord& e :
             scanner->scan_frame(cv::Mat(500, 300, CV_8UC3, cv::Scalar(0, 0, 0)), false, view))
            out.append(Rig::brief(e));
        return out;
    }
};

} // namespace

class DetectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row: the chat box frame by frame ("|" between frames, "" for a hidden chat) and what
    // each frame books; the first frame primes.
    void frames_book_new_lines_data() {
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QString>("booked");
        QTest::newRow("scrolled by two") << u"A B C D|C D E F"_s << u"|E F"_s;
        QTest::newRow("the same drop twice below") << u"A B|A B H H"_s << u"|H H"_s;
        QTest::newRow("the same drop once more below") << u"A H|A H H"_s << u"|H"_s;
        QTest::newRow("unchanged") << u"A B C|A B C|A B C"_s << u"||"_s;
        QTest::newRow("hidden and shown") << u"A B C||A B C"_s << u"||"_s;
        QTest::newRow("hidden while one arrived") << u"A B C||B C D"_s << u"||D"_s;
        QTest::newRow("scrolled back and down") << u"A B C D|- A B|A B C D|B C D E"_s << u"|||E"_s;
        QTest::newRow("scrolled back past the first frame") << u"C D E F|A B C D|C D E F"_s << u"||"_s;
        QTest::newRow("middle covered") << u"A B C D|A - - D|A B C D"_s << u"||"_s;
        QTest::newRow("a line arrived under a window") << u"A B C D|B C D -|B C D E"_s << u"||E"_s;
        QTest::newRow("a line seen only in a gap") << u"A B C D|C D - F|C D E F"_s << u"|F|E"_s;
        QTest::newRow("misread again and again") << u"A B C D|A' B' C' D|A B' C D|A' B C' D E"_s << u"|||E"_s;
        QTest::newRow("read without its event, then whole") << u"A B C|A~ B C|A B C"_s << u"||"_s;
        QTest::newRow("first read without its event") << u"B C|B C A~|B C A"_s << u"||A"_s;
        QTest::newRow("pieces of covered lines") << u"A B C D|A B- C- D E|A B C D E"_s << u"|E|"_s;
        QTest::newRow("first seen in pieces, below a line of the same item")
            << u"A B H3|A B H3 H-|A B H3 H"_s << u"||H"_s;
        QTest::newRow("two equal lines first seen in pieces")
            << u"A B C|A B C G- G-|A B C G G"_s << u"||G G"_s;
        QTest::newRow("a window's text between two rows")
            << u"A B C D E|A B ^W C D E F|A B C D E F"_s << u"|F|"_s;
        QTest::newRow("lines first seen after a window's text between them")
            << u"A B C|A B C Wa ^Wb - F G|A B C H D F G"_s << u"|F G|H D"_s;
        // The window's two lines of text, each read with what it leaves of a line beneath.
        QTest::newRow("a window's text read with the line starts")
            << u"A B d C|A B Wd ^Wb C E|A B d C E"_s << u"|E|"_s;
        QTest::newRow("two lines read as one") << u"A B D E|A B DE|A B D E F"_s << u"||F"_s;
        QTest::newRow("plain chat between the loot") << u"A d B e|d B e C|B e C d"_s << u"|C|"_s;
        QTest::newRow("a full screen with an equal amount") << u"A B D X|E F C G"_s << u"|E F C G"_s;
        QTest::newRow("a chat never seen") << u"A B|E F"_s << u"|E F"_s;
        // Lines that scrolled by unseen while the chat was hidden book when scrolled back to.
        QTest::newRow("scrolled back over a pause")
            << u"A B C D||G H I X|C D E F G H|G H I X"_s << u"||G H I X|E F|"_s;
        QTest::newRow("scrolled back over a full screen")
            << u"A B C X|E F C G|B C X E F|X E F C G"_s << u"|E F C G||"_s;
        QTest::newRow("another tab with loot and back") << u"A B C|t E u|A B C D"_s << u"|E|D"_s;
        QTest::newRow("another tab with plain text") << u"A B C|t u|A B C D"_s << u"||D"_s;
        // The one reading the frames cannot tell apart from the chat scrolled by three lines.
        QTest::newRow("a new screen whose top line repeats the last") << u"A B D X|C E F G"_s << u"|E F G"_s;
    }
    void frames_book_new_lines() {
        QFETCH(QString, frames);
        QFETCH(QString, booked);
        Rig rig;
        const QStringList shown = frames.split(u'|');
        const QStringList want = booked.split(u'|');
        QCOMPARE(shown.size(), want.size());
        for (int f = 0; f < shown.size(); ++f)
            QCOMPARE(rig.scan(shown.at(f).split(u' ', Qt::SkipEmptyParts)), bookings(want.at(f)));
    }

    // A line whose end lies at the frame's edge or under another window is held back, whatever it
    // reads as then, and booked once, whole, when a frame shows it so.
    void a_line_not_seen_whole_books_once_when_it_shows_whole_data() {
        QTest::addColumn<QString>("cut");  // what the engine reads of the line while it is cut
        QTest::addColumn<double>("right"); // where the cut reading ends
        QTest::addColumn<bool>("covered"); // cut by another window (else by the frame's edge)
        QTest::addColumn<QString>("whole");
        QTest::addColumn<QString>("booked");
        QTest::newRow("an amount at the edge")
            << u"You picked up 3,400"_s << 299.0 << false << u"You picked up 3,400,000 Coins"_s
            << u"COIN Kaan 3400000"_s;
        QTest::newRow("an amount cut to a whole number")
            << u"You picked up 250"_s << 297.0 << false << u"You picked up 250,000 Coins"_s
            << u"COIN Kaan 250000"_s;
        QTest::newRow("an item cut to another item's start")
            << u"You picked up Fragment of"_s << 298.0 << false << u"You picked up Fragment of Greed"_s
            << u"DROP Kaan Fragment of Greed"_s;
        QTest::newRow("an amount under a window")
            << u"You picked up 1,25"_s << 150.0 << true << u"You picked up 1,250,000 Coins"_s
            << u"COIN Kaan 1250000"_s;
        QTest::newRow("a coin word under a window")
            << u"You picked up 12,500 C"_s << 150.0 << true << u"You picked up 12,500 Coins"_s
            << u"COIN Kaan 12500"_s;
    }
    void a_line_not_seen_whole_books_once_when_it_shows_whole() {
        QFETCH(QString, cut);
        QFETCH(double, right);
        QFETCH(bool, covered);
        QFETCH(QString, whole);
        QFETCH(QString, booked);
        FrameRig rig;
        const OcrEngineLine a = framed_line(u"You picked up Opal"_s, 20),
                            b = framed_line(u"You picked up 850 Coins"_s, 42);
        QVERIFY(rig.scan({a, b}).isEmpty());
        FrameView view;
        if (covered) view.covered = {QRect(int(right) + 2, 60, 140, 30)};
        for (int scan = 0; scan < 3; ++scan)
            QCOMPARE(rig.scan({a, b, framed_line(cut, 64, 6, right)}, view), QStringList{});
        QCOMPARE(rig.scanner->cut_at_edge(), covered ? 0 : 1);
        QCOMPARE(rig.scan({a, b, framed_line(whole, 64, 6, 250)}), QStringList{booked});
        QCOMPARE(rig.scan({a, b, framed_line(whole, 64, 6, 250)}), QStringList{});
        QCOMPARE(rig.scanner->cut_at_edge(), 0);
    }

    // What the first frame does not show whole (covered by a window, or cut) is chat of before the
    // session; what arrives below it books.
    void the_first_frame_takes_covered_rows_as_old_chat() {
        FrameRig rig;
        const OcrEngineLine a = framed_line(u"You picked up Opal"_s, 20),
                            b = framed_line(u"You picked up 850 Coins"_s, 42),
                            c = framed_line(u"Ahmet has obtained Crystal."_s, 64),
                            d = framed_line(u"You picked up 3,400,000 Coins"_s, 86, 6, 250),
                            e = framed_line(u"Mehmet has obtained Black Pearl."_s, 108);
        QVERIFY(rig.scan({a, b, framed_line(u"You picked up 3,4"_s, 86, 6, 299)},
                         {.covered = {QRect(0, 60, 300, 22)}})
                    .isEmpty());
        QVERIFY(!rig.scanner->is_first_scan());
        QCOMPARE(rig.scan({a, b, c, d}), QStringList{});
        QCOMPARE(rig.scan({a, b, c, d, e}), QStringList{u"PARTY_DROP Mehmet Black Pearl"_s});

        // A first frame that shows nothing but a covered part leaves the start to the next one.
        FrameRig hidden;
        QVERIFY(hidden.scan({}, {.covered = {QRect(0, 0, 300, 500)}}).isEmpty());
        QVERIFY(hidden.scanner->is_first_scan());
        QVERIFY(hidden.scan({a, b}).isEmpty());
        QCOMPARE(hidden.scan({a, b, c}), QStringList{u"PARTY_DROP Ahmet Crystal"_s});
    }

    // A long line goes on in the row below: the two are read as one line, and a sentence after the
    // item is no part of its name.
    void a_wrapped_line_is_read_with_its_second_row_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("booked");
        QTest::newRow("an item's name over two rows") << u"[12:41] You picked up 8 adet Dragon Flight"_s
                                                      << u"Boots"_s << u"DROP Kaan Dragon Flight Boots"_s;
        QTest::newRow("a congratulation over two rows")
            << u"Ahmet has obtained Elf Ring. Please congratulate"_s << u"them!"_s
            << u"PARTY_DROP Ahmet Elf Ring"_s;
        QTest::newRow("a second drop whose item goes on in the row below")
            << u"Veli has obtained Lupus Pendant. Ahmet has obtained Old Belt of"_s << u"Strength."_s
            << u"PARTY_DROP Veli Lupus Pendant|PARTY_DROP Ahmet Old Belt of Strength"_s;
        QTest::newRow("a coin gain of its own below a long announcement")
            << u"Ahmet has obtained Elf Ring. Please congratulate them!"_s << u"+55,561 Coins"_s
            << u"PARTY_DROP Ahmet Elf Ring|COIN Kaan 55561"_s;
        QTest::newRow("a line of its own below") << u"You picked up 850 Coins"_s << u"Mehmet: Gold Bar"_s
                                                 << u"COIN Kaan 850|PARTY_DROP Mehmet Gold Bar"_s;
    }
    void a_wrapped_line_is_read_with_its_second_row() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, booked);
        FrameRig rig;
        const OcrEngineLine a = framed_line(u"You picked up Opal"_s, 20);
        QVERIFY(rig.scan({a}).isEmpty());
        QCOMPARE(rig.scan({a, framed_line(first, 42, 6, 280), framed_line(second, 58, 6, 40)}),
                 booked.split(u'|'));
    }

    // A party name of two words read with a blank for its "_" is cut before its second word by the
    // line splitter and goes back together.
    void a_two_word_name_is_the_party_member() {
        FrameRig rig({u"Dark_Mage"_s});
        const OcrEngineLine a = framed_line(u"You picked up Opal"_s, 20);
        QVERIFY(rig.scan({a}).isEmpty());
        QCOMPARE(rig.scan({a, framed_line(u"Dark Mage has obtained Crystal."_s, 42)}),
                 QStringList{u"PARTY_DROP Dark_Mage Crystal"_s});
        QVERIFY(!rig.scanner->party_members().contains(u"Mage"_s));
        // A full stop read for the blank between the words: not "Mage", a reading of Müge.
        FrameRig stopped({u"Dark_Mage"_s, u"Müge"_s});
        QVERIFY(stopped.scan({a}).isEmpty());
        QCOMPARE(stopped.scan(
                     {a, framed_line(u"Dark. Mage has obtained Silver Ring. Veli has obtained Gem."_s, 42)}),
                 (QStringList{u"PARTY_DROP Dark_Mage Silver Ring"_s, u"PARTY_DROP Veli Gem"_s}));
        // The underscore read, the blank after it too.
        FrameRig glued({u"Dark_Mage"_s});
        QVERIFY(glued.scan({a}).isEmpty());
        QCOMPARE(glued.scan({a, framed_line(u"Dark_ Mage has obtained 6 Giga."_s, 42)}),
                 QStringList{u"PARTY_DROP Dark_Mage Giga"_s});
        // Its opening bracket read as a parenthesis, or a blank before the underscore: not "Mage"
        // (Müge) either.
        FrameRig opened({u"Dark_Mage"_s, u"Müge"_s});
        QVERIFY(opened.scan({a}).isEmpty());
        QCOMPARE(opened.scan({a, framed_line(u"(Dark Mage] has obtained 7 Horn Bow."_s, 42),
                              framed_line(u"Dark _Mage has obtained Opal."_s, 64)}),
                 (QStringList{u"PARTY_DROP Dark_Mage Horn Bow"_s, u"PARTY_DROP Dark_Mage Opal"_s}));
        // A configured name whose first letter the engine read apart ("G okhan", "D ark_Mage").
        FrameRig apart({u"Dark_Mage"_s, u"Gökhan"_s});
        QVERIFY(apart.scan({a}).isEmpty());
        QCOMPARE(apart.scan({a, framed_line(u"[23:25] G okhan has obtained Spetum."_s, 42),
                             framed_line(u"[Party] D ark_Mage has obtained Bardish."_s, 64),
                             framed_line(u"[Dark_M age] has obtained Maul."_s, 86)}),
                 (QStringList{u"PARTY_DROP Gökhan Spetum"_s, u"PARTY_DROP Dark_Mage Bardish"_s,
                              u"PARTY_DROP Dark_Mage Maul"_s}));
        // In brackets after the channel's tag, and after another member's drop on the same line.
        FrameRig tagged({u"Dark_Mage"_s});
        QVERIFY(tagged.scan({a}).isEmpty());
        QCOMPARE(tagged.scan({a, framed_line(u"[Party] [Dark Mage] has obtained Opal."_s, 42)}),
                 QStringList{u"PARTY_DROP Dark_Mage Opal"_s});
        QCOMPARE(tagged.scan({a, framed_line(u"[Party] [Dark Mage] has obtained Opal."_s, 42),
                              framed_line(u"Ahmet has obtained Gem. Dark Mage has obtained Crystal."_s, 64)}),
                 (QStringList{u"PARTY_DROP Ahmet Gem"_s, u"PARTY_DROP Dark_Mage Crystal"_s}));
    }

    // A line whose form words were read wrong is booked, but the name on it joins no party: "as"
    // for "has" is no name at all, and the name before it is a reading of nobody configured. A
    // reading two letters off the one configured name it is near is that member, booked but not
    // taken into the party from a misread line either.
    void a_name_on_a_misread_line_joins_no_party() {
        FrameRig rig({u"Çağrı"_s});
        const OcrEngineLine a = framed_line(u"You picked up Opal"_s, 20);
        QVERIFY(rig.scan({a}).isEmpty());
        QCOMPARE(rig.scan({a, framed_line(u"Kuzey as obtained Crystal. Ahmet has obtained Opal."_s, 42)}),
                 (QStringList{u"PARTY_DROP Kuzey Crystal"_s, u"PARTY_DROP Ahmet Opal"_s}));
        QCOMPARE(rig.scanner->party_members(), (QStringList{u"Ahmet"_s, u"Mehmet"_s}));
        QCOMPARE(rig.scan({a, framed_line(u"Kuzey as obtained Crystal. Ahmet has obtained Opal."_s, 42),
                           framed_line(u"Zeynep has obtained Opal."_s, 64)}),
                 QStringList{u"PARTY_DROP Zeynep Opal"_s});
        // Outside the configured party, Zeynep joins at the second booking of the name.
        QCOMPARE(rig.scanner->party_members(), (QStringList{u"Ahmet"_s, u"Mehmet"_s}));
        QVERIFY(!rig.scanner->takes_into_party(u"Zeynep"_s));
        QVERIFY(rig.scanner->takes_into_party(u"Zeynep"_s));
        QCOMPARE(rig.scanner->party_members(), (QStringList{u"Ahmet"_s, u"Mehmet"_s, u"Zeynep"_s}));
        QCOMPARE(rig.scan({a, framed_line(u"Kuzey as obtained Crystal. Ahmet has obtained Opal."_s, 42),
                           framed_line(u"Zeynep has obtained Opal."_s, 64),
                           framed_line(u"Catir as obtained Gem."_s, 86)}),
                 QStringList{u"PARTY_DROP Çağrı Gem"_s});
        QCOMPARE(rig.scanner->party_members(), (QStringList{u"Ahmet"_s, u"Mehmet"_s, u"Zeynep"_s}));
        // A name glued to its verb by a quote mark, a time stamp read with other marks: the line is
        // booked, the name learned from none.
        FrameRig marks({u"Çağrı"_s});
        QVERIFY(marks.scan({a}).isEmpty());
        QCOMPARE(marks.scan({a, framed_line(u"Kerem’has obtained Opal."_s, 42),
                             framed_line(u"[10,37] Deniz: Black Pearl"_s, 64)}),
                 (QStringList{u"PARTY_DROP Kerem Opal"_s, u"PARTY_DROP Deniz Black Pearl"_s}));
        for (const QString& name : {u"Kerem"_s, u"Deniz"_s}) {
            QVERIFY(!marks.scanner->takes_into_party(name));
            QVERIFY(!marks.scanner->takes_into_party(name));
        }
    }

    // The chat box's scroll thumb: a solid light block in a track near the frame's side, never a
    // letter's stroke or the track alone.
    void scroll_thumbs_are_found_beside_the_text() {
        cv::Mat frame(200, 400, CV_8UC3, cv::Scalar(30, 28, 26));
        QVERIFY(!find_scroll_thumb(frame));
        cv::rectangle(frame, cv::Rect(380, 2, 1, 196), cv::Scalar(104, 106, 112), cv::FILLED);
        cv::rectangle(frame, cv::Rect(393, 2, 1, 196), cv::Scalar(104, 106, 112), cv::FILLED);
        QVERIFY(!find_scroll_thumb(frame)); // the track alone
        // A letter's stem near the side: one column, shorter than a thumb's run is wide.
        cv::rectangle(frame, cv::Rect(370, 60, 2, 14), cv::Scalar(220, 220, 220), cv::FILLED);
        QVERIFY(!find_scroll_thumb(frame));
        cv::rectangle(frame, cv::Rect(383, 150, 8, 48), cv::Scalar(170, 170, 175), cv::FILLED);
        const std::optional<ScrollThumb> t = find_scroll_thumb(frame);
        QVERIFY(t);
        QCOMPARE((QList<int>{t->left, t->right, t->top, t->bottom, t->track_top, t->track_bottom}),
                 (QList<int>{383, 391, 150, 198, 2, 198}));
        QVERIFY(t->at_bottom());
        cv::rectangle(frame, cv::Rect(383, 150, 8, 48), cv::Scalar(30, 28, 26), cv::FILLED);
        cv::rectangle(frame, cv::Rect(383, 40, 8, 48), cv::Scalar(170, 170, 175), cv::FILLED);
        QVERIFY(!find_scroll_thumb(frame)->at_bottom()); // scrolled back
    }

    // The player's pick-up and the party's notice of it book once, in either order and however far
    // apart the two scans are.
    void own_pickup_and_its_notice_book_once_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("pick-up first") << u"You picked up Opal"_s << u"Kaan has obtained Opal."_s;
        QTest::newRow("notice first") << u"Kaan has obtained Opal."_s << u"You picked up Opal"_s;
    }
    void own_pickup_and_its_notice_book_once() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        Rig rig;
        auto lines_of = [](const QStringList& rows) {
            QList<OcrEngineLine> out;
            for (int r = 0; r < rows.size(); ++r)
                out.append(engine_line(rows.at(r), 30 + r * 50));
            return out;
        };
        const cv::Mat frame(500, 300, CV_8UC3, cv::Scalar(0, 0, 0));
        QList<OcrEngineLine> read = lines_of({u"You picked up 850 Coins"_s});
        *rig.lines = [&](const cv::Mat&) { return read; };
        QVERIFY(rig.scanner->scan_frame(frame).isEmpty());
        read = lines_of({u"You picked up 850 Coins"_s, first});
        QCOMPARE(rig.scanner->scan_frame(frame).size(), 1);
        read = lines_of({u"You picked up 850 Coins"_s, first, second});
        QVERIFY(rig.scanner->scan_frame(frame).isEmpty());
        read = lines_of({first, second, u"You picked up 850 Coins"_s});
        QCOMPARE(rig.scanner->scan_frame(frame).size(), 1);
    }

    // Lines booked under the old name stay booked; the new name goes on what is read from then on.
    void nick_change_rebooks_nothing() {
        Rig rig;
        const QStringList chat = {u"A"_s, u"B"_s, u"C"_s};
        QVERIFY(rig.scan(chat).isEmpty());
        QCOMPARE(rig.scan(chat + QStringList{u"E"_s}), QStringList{booking(u"E"_s)});
        rig.scanner->set_user_name(u"Veli"_s);
        QVERIFY(rig.scan(chat + QStringList{u"E"_s}).isEmpty());
        QCOMPARE(rig.scan(chat + QStringList{u"E"_s, u"F"_s}), QStringList{booking(u"F"_s, u"Veli"_s)});

        // The party's notice of the player's pick-up names the old name: another member's now.
        Rig notice;
        auto lines_of = [](const QStringList& rows) {
            QList<OcrEngineLine> out;
            for (int r = 0; r < rows.size(); ++r)
                out.append(engine_line(rows.at(r), 30 + r * 50));
            return out;
        };
        const cv::Mat frame(500, 300, CV_8UC3, cv::Scalar(0, 0, 0));
        QList<OcrEngineLine> read = lines_of({u"You picked up 850 Coins"_s});
        *notice.lines = [&](const cv::Mat&) { return read; };
        notice.scanner->scan_frame(frame);
        read = lines_of({u"You picked up 850 Coins"_s, u"Kaan has obtained Opal."_s});
        QCOMPARE(notice.scanner->scan_frame(frame).size(), 1);
        notice.scanner->set_user_name(u"Veli"_s);
        QVERIFY(notice.scanner->scan_frame(frame).isEmpty());
    }

    void forced_scan_returns_the_frame() {
        Rig rig;
        QVERIFY(rig.scan({u"A"_s, u"B"_s}).isEmpty());
        QCOMPARE(rig.scan({u"A"_s, u"B"_s}, true), bookings(u"A B"_s));
        QCOMPARE(rig.scan({u"A"_s, u"B"_s, u"C"_s}), bookings(u"C"_s));
        QCOMPARE(rig.scan({u"A"_s, u"B"_s, u"C"_s}, true), bookings(u"A B C"_s));
    }

    void reset_forgets_the_chat() {
        Rig rig;
        QVERIFY(rig.scan({u"A"_s, u"B"_s}).isEmpty());
        QVERIFY(rig.scanner->seen_line_count() > 0);
        rig.scanner->reset_state();
        QCOMPARE(rig.scanner->seen_line_count(), 0);
        rig.scanner->set_party_members(QStringList{u"Ahmet"_s, u"Mehmet"_s});
        QVERIFY(rig.scan({u"A"_s, u"B"_s, u"C"_s}).isEmpty()); // primes again
        QCOMPARE(rig.scan({u"B"_s, u"C"_s, u"D"_s}), bookings(u"D"_s));
    }

    // Lines are placed by their rows in the captured frame, whatever enlargement the frame's text
    // asked for: the engine's pixels less the border, over the enlargement; none above the first row.
    void lines_placed_by_rows_of_the_captured_frame() {
        const cv::Mat frame(100, 200, CV_8UC3, cv::Scalar(5, 5, 5));
        const QList<OcrLine> lines = build_ocr_lines({engine_line(u"You picked up Opal"_s, 16 + 2.5 * 22),
                                                      engine_line(u"You picked up Crystal"_s, 10),
                                                      OcrEngineLine{u"no words"_s, 0.9, {}}},
                                                     frame, false, FrameMapping{2.5, kBorder});
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).row, 22.0);
        QCOMPARE(lines.at(0).y, 16 + 2.5 * 22);
        QCOMPARE(lines.at(1).row, 0.0);
        QCOMPARE(lines.at(2).row, 0.0);
    }

    // A window's text close above a chat line is no chat line, nor does it tell the line pitch: the
    // pitch it would give (its gaps are smaller) left room for a line between two lines seen, so a
    // line shown at another row (pictures of a chat drawn anew) booked again. Rows of the captured
    // frame as the farm window on a desktop read them.
    void window_text_leaves_the_line_pitch_alone() {
        auto coin = [](qint64 amount, double y) {
            return FrameLine{u"You picked up %1 Coins"_s.arg(amount),
                             y,
                             {ChatRecord{{ev::type, ev::COIN}, {ev::amount, amount}, {ev::is_me, true}}}};
        };
        const FrameLine window{u"Not Defteri — alisveris listesi"_s, 25.8, {}};
        SeenChat seen;
        auto fresh_of = [&](const QList<FrameLine>& frame) {
            QStringList out;
            const SeenChat::Reading r = seen.read(frame);
            for (qsizetype i = 0; i < frame.size(); ++i)
                for (const bool f : r.fresh.at(i))
                    if (f) out.append(frame.at(i).text);
            return out;
        };
        QCOMPARE(fresh_of({coin(1000, 7.9)}).size(), 1);
        QCOMPARE(fresh_of({coin(1000, 7.9), coin(2500, 132.9)}), QStringList{coin(2500, 0).text});
        QCOMPARE(fresh_of({coin(1000, 7.9), coin(2500, 90.8), coin(700, 173.8)}),
                 QStringList{coin(700, 0).text});
        for (int scan = 0; scan < 4; ++scan)
            QCOMPARE(fresh_of({coin(1000, 7.9), window, coin(2500, 90.8), coin(700, 173.8)}), QStringList{});
        QCOMPARE(fresh_of({coin(1000, 7.9), coin(2500, 90.8), coin(700, 173.8)}), QStringList{});
    }

    // A long session: the memory stays bounded and a chat scrolling by one line a scan books each
    // line once to the end.
    void long_session_stays_bounded() {
        Rig rig;
        const QStringList cycle = {u"A"_s, u"d"_s, u"B"_s, u"C"_s, u"e"_s, u"D"_s,
                                   u"E"_s, u"F"_s, u"G"_s, u"H"_s, u"I"_s};
        QStringList chat;
        for (int i = 0; i < 6; ++i)
            chat.append(cycle.at(i % cycle.size()));
        QVERIFY(rig.scan(chat).isEmpty());
        int booked = 0, expected = 0;
        for (int i = 6; i < 1200; ++i) {
            const QString code = cycle.at(i % cycle.size());
            chat.append(code);
            chat.removeFirst();
            if (!booking(code).isEmpty()) ++expected;
            booked += int(rig.scan(chat).size());
        }
        QCOMPARE(booked, expected);
        QVERIFY(rig.scanner->seen_line_count() <= SeenChat::kMaxLines);
    }
};

QTEST_MAIN(DetectionTest)
#include "test_detection.moc"
