// The scanner: its state and setters, the engine choice, line parsing, pairing, new-event
// detection with a clock set by hand, the frame scan over a fake engine, and region capture.
#include "chat_corpus.h"
#include "fakes.h"

#include "chatreader/scanner.h"

#include "core/records.h"
#include "core/text.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace chatreader;

using OptText = std::optional<QString>;
// The macro specialises a Qt template in the global namespace, so it has to stand outside the
// unnamed namespace below. QTest::addColumn refuses at compile time a type that is not declared
// this way; the slot filter table has a column of this type to tell an absent name from an empty
// one.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(ChatRecord)

namespace {

// A scanner with the handles that steer it from outside. The scanner owns its seams once it is
// built, so the rig keeps shared pointers to the same objects: writing through lines, grabs or now
// changes what the scanner meets on its next call, with no setter on the scanner itself.
struct Rig {
    // Has no default: make_rig takes it from the fake platform, so a Rig made by hand holds a null
    // pointer here. Tests assign a function through it (*rig.lines = ...), which then gives the
    // engine's lines for a padded frame.
    std::shared_ptr<fakes::LinesFn> lines;
    // Both a record and a control: made and closed count the grabbers, while fail_next and desktop
    // are set by a test to change how the next captures behave.
    std::shared_ptr<fakes::GrabLog> grabs = std::make_shared<fakes::GrabLog>();
    // The scanner's time in seconds. It stands still until a test writes to it, so the age of an
    // event in the history is exact and no test has to wait.
    std::shared_ptr<double> now = std::make_shared<double>(0.0);
    std::unique_ptr<ChatScanner> scanner;
};

// Builds a scanner over a fake engine, a fake grabber and a clock set by hand. The two lambdas
// capture copies of the shared pointers and not the local rig, so they stay valid after the rig
// has been returned and live as long as the scanner that holds them.
Rig make_rig(const ScannerOptions& options = {}) {
    Rig rig;
    auto platform = std::make_unique<fakes::Platform>();
    // Must come before the std::move below, which leaves platform null. From here on the rig and
    // the platform share one function object.
    rig.lines = platform->lines;
    ScannerSeams seams;
    seams.ocr_platform = std::move(platform);
    auto log = rig.grabs;
    // A factory and not a finished grabber: the scanner calls it when it needs a grabber and again
    // to replace one that failed. The grabbers share one log, so its counts run on across
    // replacements.
    seams.make_grabber = [log] { return std::make_unique<fakes::Grabber>(log); };
    auto now = rig.now;
    // Reads the double at each call, so a later write to *rig.now is seen at once.
    seams.clock = [now] { return *now; };
    rig.scanner = std::make_unique<ChatScanner>(options, std::move(seams));
    return rig;
}

// A drop with the bare keys that matching needs. It carries no is_me, origin, quantity or
// is_allowed; a test that depends on one of them, such as the pairing test, sets it on the
// returned record.
ChatRecord drop(const QString& item, const QString& member = u"Ahmet"_s, double y = 0,
                const QString& type = ev::DROP) {
    return ChatRecord{{ev::type, type}, {ev::member, member}, {ev::item, item}, {ev::y, y}};
}

// Unlike drop, this sets no row, so a coin record that takes part in ordering by y needs its y set
// by the test.
ChatRecord coin(qint64 amount, const QString& member = u"Ahmet"_s) {
    return ChatRecord{{ev::type, ev::COIN}, {ev::member, member}, {ev::amount, amount}};
}

// Short texts of events for comparisons.
QString brief(const std::optional<ChatRecord>& e) {
    // The dash stands for a line that gave no event. Tables of expected texts use it, so one
    // string column covers both the booked and the refused lines.
    if (!e) return u"-"_s;
    // Coins get a layout of their own, since they have an amount where a drop has an item, a count
    // and an origin. The last field tells whose coins they are: "COIN|Bob|5000|other" is another
    // member's gain, and the same amount with "me" would be the player's.
    if (core::text(*e, ev::type) == ev::COIN)
        return u"COIN|%1|%2|%3"_s.arg(core::text(*e, ev::member))
            .arg(core::integer(*e, ev::amount))
            .arg(core::boolean(*e, ev::is_me) ? u"me"_s : u"other"_s);
    // is_me and is_allowed are left out here, so a comparison of brief texts does not notice a
    // change in them; they are checked on their own in parse_marks_trash_and_learns. The call of
    // arg with three texts fills %1 to %3 in one pass, and the next two calls fill %4 and %5.
    return u"%1|%2|%3|%4|%5"_s
        .arg(core::text(*e, ev::type), core::text(*e, ev::member), core::text(*e, ev::item))
        .arg(core::integer(*e, ev::quantity))
        .arg(core::text(*e, ev::origin));
}

// Keeps the order of the events, so a comparison of the lists also checks the order in which the
// scan gives them.
QStringList briefs(const QList<ChatRecord>& events) {
    QStringList out;
    for (const ChatRecord& e : events)
        out << brief(e);
    return out;
}

// A line of two words as the engine gives it, placed in the padded frame and not in the captured
// one. The second word starts two rows lower than the first, so a row taken from the wrong word
// would show up in the y of the event.
OcrEngineLine engine_line(const QString& text, double top, double score = 0.9) {
    return {text, score, {QRectF(20, top, 40, 20), QRectF(70, top + 2, 40, 20)}};
}

// Named events of the detection scenarios; items far enough apart never match each other.
ChatRecord named(const QString& code, double y) {
    // A code that is not in the table gives an empty item, as QHash::value returns a default text.
    // A mistyped code in a scenario therefore does not fail here; it becomes a nameless drop.
    static const QHash<QString, QString> items = {
        {u"A"_s, u"Opal"_s},          {u"B"_s, u"Crystal"_s},           {u"C"_s, u"Black Pearl"_s},
        {u"D"_s, u"Gold Bar"_s},      {u"E"_s, u"Ibex Potion"_s},       {u"F"_s, u"Golden Fish"_s},
        {u"X"_s, u"Chitin Shield"_s}, {u"Y"_s, u"Fragment of Greed"_s}, {u"Z"_s, u"Elixir Staff"_s}};
    // The member is the same for each code, so two named events differ by their item and their row
    // alone.
    return drop(items.value(code), u"Ahmet"_s, y);
}

// Rows follow the place in the list, ten apart. The same event thus has another y after a scroll:
// in A B C D the C stands at 20, in C D E F at 0. Detection has to recognise it by its content and
// not by its row.
QList<ChatRecord> named_list(const QStringList& codes) {
    QList<ChatRecord> out;
    for (int i = 0; i < codes.size(); ++i)
        out << named(codes.at(i), i * 10);
    return out;
}

} // namespace

// The scanner's rules as a set of independent tests. A test that needs a scanner builds its own,
// so party members learned, history and first-scan state do not pass from one test to the next,
// nor from one data row to the next. Where a slot ending in _data exists, QtTest calls it first
// and then runs the slot of the same name once for each row.
class ScannerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- state and setters ----
    void new_scanner_has_defaults_and_drops_blank_members_and_slot_items() {
        // No options at all: what follows are the defaults a caller gets without configuring
        // anything.
        Rig rig = make_rig();
        ChatScanner& s = *rig.scanner;
        QCOMPARE(s.user_name(), u"Ben"_s);
        QVERIFY(s.party_members().isEmpty());
        QVERIFY(s.ref_party_members().isEmpty());
        QVERIFY(s.allowed_slot_items().isEmpty());
        // The filter is on by default together with an empty item list. That pair lets everything
        // through, as the "no slot items" row below shows, so a new scanner marks nothing as
        // trash.
        QVERIFY(s.slot_filter_enabled());
        QVERIFY(s.color_filter_enabled());
        // Stays true until a scan or detection that is not forced has run. While it is true, the
        // events found serve to prime the state and are not reported as new.
        QVERIFY(s.is_first_scan());
        QVERIFY(s.has_ocr_engine());
        QVERIFY(s.ocr_engine_error().isEmpty());

        // The three texts are treated differently on the way in: the user name is kept with its
        // blanks, member names are trimmed and blank ones dropped, slot items are trimmed and
        // lower-cased.
        Rig other = make_rig({.user_name = u" Kaan "_s,
                              .party_members = {u" Ali "_s, u""_s, u"Ali"_s},
                              .allowed_slot_items = {u" Black Pearl "_s},
                              .slot_filter_enabled = false});
        QCOMPARE(other.scanner->user_name(), u" Kaan "_s); // stored as given
        // Trimming makes the two entries equal, yet both stay: the member list is not a set. Slot
        // items do collapse, as slot_set_normalised shows.
        QCOMPARE(other.scanner->party_members(), (QStringList{u"Ali"_s, u"Ali"_s}));
        QCOMPARE(other.scanner->allowed_slot_items(), QStringList{u"black pearl"_s});
        QVERIFY(!other.scanner->slot_filter_enabled());
    }

    void party_members_split_text_and_lists_drop_blanks_and_ignore_other_values_data() {
        QTest::addColumn<QVariant>("members");
        QTest::addColumn<QStringList>("stored");
        // Comma, semicolon, carriage return and line feed all part names, and a run of them such
        // as ";;\r\n" gives no blank names in between.
        QTest::newRow("text with separators")
            << QVariant(u"Ali, Veli;;\r\nAyşe"_s) << QStringList{u"Ali"_s, u"Veli"_s, u"Ayşe"_s};
        QTest::newRow("list keeps duplicates")
            << QVariant(QStringList{u" "_s, u"Ali"_s, u"Ali"_s}) << QStringList{u"Ali"_s, u"Ali"_s};
        // Inside a list a number is turned into text, so 7 becomes the member "7". A bare number,
        // two rows down, is not taken as a name.
        QTest::newRow("list of any values")
            << QVariant(QVariantList{7, u" Veli "_s}) << QStringList{u"7"_s, u"Veli"_s};
        // An absent value or a bare number gives an empty list. It does not leave the earlier
        // members in place.
        QTest::newRow("absent") << QVariant() << QStringList{};
        QTest::newRow("number") << QVariant(42) << QStringList{};
    }
    void party_members_split_text_and_lists_drop_blanks_and_ignore_other_values() {
        QFETCH(QVariant, members);
        QFETCH(QStringList, stored);
        // Starts with a member, so that the rows expecting an empty list prove that the old
        // members were replaced. With an empty start they would pass even if the setter did
        // nothing.
        Rig rig = make_rig({.party_members = {u"Old"_s}});
        rig.scanner->set_party_members(members);
        QCOMPARE(rig.scanner->party_members(), stored);
        // The second list follows the same reading rules but is stored apart from the first; the
        // difference shows in the reset test, where one is emptied and the other kept.
        rig.scanner->set_ref_party_members(members);
        QCOMPARE(rig.scanner->ref_party_members(), stored);
    }

    void blank_user_name_is_ignored_and_reset_keeps_the_name_and_configured_party() {
        Rig rig =
            make_rig({.user_name = u"Kaan"_s, .party_members = {u"Ali"_s}, .ref_party_members = {u"Veli"_s}});
        ChatScanner& s = *rig.scanner;
        // A blank name leaves the current one standing. The player's own pick-ups are booked under
        // this name, so an emptied input field must not turn them into drops of nobody.
        s.set_user_name(u""_s);
        s.set_user_name(u"   "_s);
        QCOMPARE(s.user_name(), u"Kaan"_s);
        // The setter trims, while the name given in the options is stored as it came.
        s.set_user_name(u"  Kara  "_s);
        QCOMPARE(s.user_name(), u"Kara"_s);

        // Gives the reset something to clear: this first frame returns nothing, but it fills the
        // previous frame and the history and ends the first scan.
        QVERIFY(s._detect_new_events({named(u"A"_s, 0)}).isEmpty());
        QVERIFY(!s.is_first_scan());
        s.reset_state();
        QVERIFY(s.is_first_scan());
        QVERIFY(s.prev_frame_events().isEmpty());
        QVERIFY(s.recent_history().isEmpty());
        // The working list goes empty, including the "Ali" that came with the options. Only the
        // second list and the user name outlive a reset, so a caller who wants the working members
        // back has to set them again.
        QVERIFY(s.party_members().isEmpty());
        QCOMPARE(s.ref_party_members(), QStringList{u"Veli"_s});
        QCOMPARE(s.user_name(), u"Kara"_s);
    }

    void slot_filter_passes_names_that_hold_or_are_part_of_an_entry_only_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<OptText>("name");
        QTest::addColumn<bool>("allowed");
        const QStringList chitin{u"Chitin Shield"_s};
        // With the filter off the item list is not consulted: Opal passes although the list holds
        // only the shield.
        QTest::newRow("filter off") << false << chitin << OptText(u"Opal"_s) << true;
        // An empty list means no restriction, even for an empty name. The refusal of empty names
        // further down holds only once there are entries to compare with.
        QTest::newRow("no slot items") << true << QStringList{} << OptText(u""_s) << true;
        QTest::newRow("exact, any case") << true << chitin << OptText(u"chitin SHIELD"_s) << true;
        // Matching works in both directions: the name may be part of an entry, as "Chitin" is
        // here, or hold a whole entry, as "Chitin Shield +7" does in the next row. Case does not
        // count.
        QTest::newRow("part of an entry") << true << chitin << OptText(u"Chitin"_s) << true;
        QTest::newRow("holds an entry") << true << chitin << OptText(u"Chitin Shield +7"_s) << true;
        QTest::newRow("other item") << true << chitin << OptText(u"Opal"_s) << false;
        // An empty or absent name is refused, while the two blanks of the last row pass, because
        // trimmed they are the empty text that every entry contains. A caller that trims a name
        // before asking therefore gets the opposite answer.
        QTest::newRow("empty name") << true << chitin << OptText(u""_s) << false;
        QTest::newRow("absent name") << true << chitin << OptText() << false;
        QTest::newRow("blank name is part of every entry") << true << chitin << OptText(u"  "_s) << true;
    }
    void slot_filter_passes_names_that_hold_or_are_part_of_an_entry_only() {
        QFETCH(bool, enabled);
        QFETCH(QStringList, items);
        QFETCH(OptText, name);
        QFETCH(bool, allowed);
        Rig rig = make_rig();
        rig.scanner->set_slot_filter(enabled, items);
        QCOMPARE(rig.scanner->is_item_allowed(name), allowed);
    }

    void slot_set_normalised() {
        Rig rig = make_rig();
        // Trimmed and lower-cased, the first and the third entry are the same text and are stored
        // once; the blank one is dropped.
        rig.scanner->set_slot_filter(true, {u"  Black Pearl "_s, u""_s, u"BLACK PEARL"_s});
        QCOMPARE(rig.scanner->allowed_slot_items(), QStringList{u"black pearl"_s});
        // Leaving out the list clears the entries and does not keep the former ones. The filter
        // itself stays on, and with no entries it lets anything pass.
        rig.scanner->set_slot_filter(true);
        QVERIFY(rig.scanner->allowed_slot_items().isEmpty());
        QVERIFY(rig.scanner->slot_filter_enabled());
        QVERIFY(rig.scanner->is_item_allowed(u"anything"_s));
    }

    void member_lookup_learns_new_names_once_but_not_short_or_trader_names() {
        Rig rig = make_rig({.user_name = u"Kaan"_s, .party_members = {u"Ahmet"_s}});
        ChatScanner& s = *rig.scanner;
        // The pair holds the name to book under and whether that is the player. No name means the
        // text is no member at all: here for empty and absent text, and on the next lines for the
        // name of a monster.
        QCOMPARE(s.find_party_member(u""_s), std::make_pair(OptText(), false));
        QCOMPARE(s.find_party_member(std::nullopt), std::make_pair(OptText(), false));
        QCOMPARE(s.find_party_member(u"Stone Golem"_s), std::make_pair(OptText(), false));
        // A word for the player himself gives the configured user name, and this is the case in
        // which the flag is true.
        QCOMPARE(s.find_party_member(u"You"_s), std::make_pair(OptText(u"Kaan"_s), true));
        // One letter off a known member gives the known spelling. Without this a single misread
        // would split a member's loot over two names.
        QCOMPARE(s.find_party_member(u"Ahmet1"_s), std::make_pair(OptText(u"Ahmet"_s), false));
        // An unknown name is returned as read and also added to the party, so this lookup changes
        // state. The order of the calls matters: the second lookup of the same name below finds it
        // in the list and must not add it again.
        QCOMPARE(s.find_party_member(u"Zeynep"_s), std::make_pair(OptText(u"Zeynep"_s), false));
        // Too short to be learned, yet still returned as a member: the line can be booked, but the
        // name does not become a target that later misreadings are matched to.
        QCOMPARE(s.find_party_member(u"Bo"_s), std::make_pair(OptText(u"Bo"_s), false));
        QCOMPARE(s.find_party_member(u"Trader"_s), std::make_pair(OptText(u"Trader"_s), false));
        QCOMPARE(s.find_party_member(u"Zeynep"_s), std::make_pair(OptText(u"Zeynep"_s), false));
        // Learned once; two-letter names and names holding "trade" are not learned.
        QCOMPARE(s.party_members(), (QStringList{u"Ahmet"_s, u"Zeynep"_s}));
    }

    // ---- engine choice ----
    void engine_choice_tries_english_languages_us_first_then_the_user_profile() {
        // Declared before the scanner because the fake platform keeps a plain pointer to it and
        // writes to it while the scanner is being built.
        QStringList asked;
        auto platform = std::make_unique<fakes::Platform>();
        platform->languages = {u"en-GB"_s, u"en-US"_s, u"de-DE"_s};
        // No language gives an engine, so the search goes through its whole list and the record
        // shows the complete order. With one that yields, the search would end there.
        platform->yielding = {};
        platform->user_profile_yields = true;
        platform->requested = &asked;
        ScannerSeams seams;
        seams.ocr_platform = std::move(platform);
        ChatScanner s({}, std::move(seams));
        // German is on the platform's list but is not tried. The US entry moves to the front
        // although it was listed second, and the user profile is the last resort, which here gives
        // the engine.
        QCOMPARE(asked, (QStringList{u"en-US"_s, u"en-GB"_s, u"user-profile"_s}));
        QVERIFY(s.has_ocr_engine());

        // The short code "eng" counts as English as well, case does not matter for the match, and
        // the entries come back spelled as the platform listed them.
        QCOMPARE(english_languages_first({u"eng"_s, u"tur"_s, u"EN-us"_s, u"osd"_s}),
                 (QStringList{u"EN-us"_s, u"eng"_s}));

        asked.clear();
        auto throwing = std::make_unique<fakes::Platform>();
        // A platform that fails while listing its languages is treated as one with no languages:
        // the error does not leave the function and the user profile is still tried. It gives no
        // engine here, so the result is empty.
        throwing->listing_throws = true;
        throwing->requested = &asked;
        QVERIFY(!choose_ocr_engine(*throwing));
        QCOMPARE(asked, QStringList{u"user-profile"_s});
    }

    void missing_engine_is_reported_and_scans_return_nothing() {
        auto platform = std::make_unique<fakes::Platform>();
        platform->yielding = {};
        ScannerSeams seams;
        seams.ocr_platform = std::move(platform);
        // Has to exist before the scanner does: the message about the missing engine is printed
        // while the scanner is built, not at the first scan.
        fakes::StdoutCatcher out;
        ChatScanner s({}, std::move(seams));
        QVERIFY(out.text().contains(u"OCR motoru yok: motor yok"_s));
        QVERIFY(!s.has_ocr_engine());
        QCOMPARE(s.ocr_engine_error(), u"motor yok"_s);
        const cv::Mat frame(60, 80, CV_8UC3, cv::Scalar(0, 0, 0));
        QVERIFY(s.scan_frame(frame).isEmpty());
        // A scan without an engine returns nothing but still counts as the first scan, as a frame
        // without events does.
        QVERIFY(!s.is_first_scan());
    }

    // ---- OcrLine rules ----
    void ocr_lines_drop_short_or_unsure_text_and_judge_colour_inside_the_frame_data() {
        QTest::addColumn<OcrEngineLine>("line");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("color_ok");
        // The frame is dark with a yellow patch at columns 100..139, rows 30..49.
        QTest::newRow("two characters dropped")
            << OcrEngineLine{u" ab "_s, 0.9, {QRectF(100, 30, 40, 20)}} << true << 0 << 0.0 << true;
        // Length is counted after trimming: " abc\n" has three characters and stays, while " ab "
        // above has four in the raw text and two that count.
        QTest::newRow("three characters kept")
            << OcrEngineLine{u" abc\n"_s, 0.9, {QRectF(100, 30, 40, 20)}} << true << 1 << 30.0 << true;
        QTest::newRow("score below") << OcrEngineLine{u"abcd"_s, 0.34, {QRectF(100, 30, 40, 20)}} << true << 0
                                     << 0.0 << true;
        // The lower limit belongs to the accepted range: 0.35 is kept and 0.34 is dropped.
        QTest::newRow("score at the limit")
            << OcrEngineLine{u"abcd"_s, 0.35, {QRectF(100, 30, 40, 20)}} << true << 1 << 30.0 << true;
        // A failed colour does not drop the line; it stays in the list with color_ok false, and
        // the parser decides which forms of line need the colour.
        QTest::newRow("dark words fail")
            << OcrEngineLine{u"abcd"_s, 0.9, {QRectF(0, 0, 60, 20)}} << true << 1 << 0.0 << false;
        QTest::newRow("filter off") << OcrEngineLine{u"abcd"_s, 0.9, {QRectF(0, 0, 60, 20)}} << false << 1
                                    << 0.0 << true;
        // Without word boxes there is nothing to judge, so the line passes the colour test and
        // takes row 0.
        QTest::newRow("no words: row 0, passes")
            << OcrEngineLine{u"abcd"_s, 0.9, {}} << true << 1 << 0.0 << true;
        // The first word decides, not the highest: the second box starts at 31, yet y is 37.5. The
        // fraction is kept as well, since y is a real number.
        QTest::newRow("y from the first word, fraction kept")
            << OcrEngineLine{u"abcd"_s, 0.9, {QRectF(100, 37.5, 10, 10), QRectF(120, 31, 10, 10)}} << true
            << 1 << 37.5 << true;
        // Clipping is for the colour test alone; y stays at -10. Cut to the 200 by 100 frame, the
        // second box covers columns 120 to 199 and rows 40 to 99, and its corner still holds patch
        // pixels in columns 120 to 139 and rows 40 to 49.
        QTest::newRow("box past the edges clipped")
            << OcrEngineLine{u"abcd"_s, 0.9, {QRectF(-50, -10, 100, 20), QRectF(120, 40, 400, 400)}} << true
            << 1 << -10.0 << true;
        // The box begins at column 500 of a frame 200 wide, so clipping leaves nothing. It is
        // treated like a line without words: it passes, with its row kept.
        QTest::newRow("box leaving no pixel")
            << OcrEngineLine{u"abcd"_s, 0.9, {QRectF(500, 10, 20, 20)}} << true << 1 << 10.0 << true;
    }
    void ocr_lines_drop_short_or_unsure_text_and_judge_colour_inside_the_frame() {
        QFETCH(OcrEngineLine, line);
        QFETCH(bool, filter);
        QFETCH(int, count);
        QFETCH(double, y);
        QFETCH(bool, color_ok);
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar(5, 5, 5));
        // OpenCV orders the channels blue, green, red, so this is yellow. The end of a cv::Range
        // is not included, which gives rows 30 to 49 and columns 100 to 139.
        frame(cv::Range(30, 50), cv::Range(100, 140)).setTo(cv::Scalar(40, 220, 255));
        const QList<OcrLine> lines = build_ocr_lines({line}, frame, filter);
        QCOMPARE(lines.size(), count);
        // For a dropped line the y and color_ok of the row are placeholders, and first() must not
        // be called on an empty list.
        if (count) {
            QCOMPARE(lines.first().text, core::strip(line.text));
            QCOMPARE(lines.first().y, y);
            QCOMPARE(lines.first().color_ok, color_ok);
        }
    }

    // ---- line parsing ----
    void parsed_lines_book_pickups_broadcasts_and_coins_and_refuse_monsters_and_misreads_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("color_ok");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("event");
        const QString kaan = u"Kaan"_s;
        QTest::newRow("empty") << u""_s << true << kaan << u"-"_s;
        // The stamp and the channel tag are taken off before the line is judged, and nothing is
        // left to judge here.
        QTest::newRow("only stamp and tags") << u"[12:34] [Party]"_s << true << kaan << u"-"_s;
        QTest::newRow("junk with a pick-up phrase")
            << u"You picked up 300 damage"_s << true << kaan << u"-"_s;
        // Digits with nothing behind them are an amount of coins. With an item name behind them
        // they have to fit the form of a count, which 12345 before Opal, below, does not.
        QTest::newRow("digits only is coins")
            << u"You picked up 12,500"_s << true << kaan << u"COIN|Kaan|12500|me"_s;
        QTest::newRow("coin text") << u"You picked up 5,000 Coins"_s << true << kaan
                                   << u"COIN|Kaan|5000|me"_s;
        // The count may stand before the item with "x" or "adet", or behind it with a glued "x".
        // These rows give the same event, so the way it was written leaves no trace in the record.
        QTest::newRow("count with x") << u"You picked up 3 x Black Pearl"_s << true << kaan
                                      << u"DROP|Kaan|Black Pearl|3|LOCAL_PICKUP"_s;
        QTest::newRow("count with adet") << u"You picked up 3 adet Black Pearl"_s << true << kaan
                                         << u"DROP|Kaan|Black Pearl|3|LOCAL_PICKUP"_s;
        QTest::newRow("count after") << u"You picked up Black Pearl x3"_s << true << kaan
                                     << u"DROP|Kaan|Black Pearl|3|LOCAL_PICKUP"_s;
        QTest::newRow("no count") << u"You picked up Black Pearl"_s << true << kaan
                                  << u"DROP|Kaan|Black Pearl|1|LOCAL_PICKUP"_s;
        // A written zero is kept as zero and is not replaced by the default of one that a line
        // without a count gets.
        QTest::newRow("zero count") << u"You picked up 0 Black Pearl"_s << true << kaan
                                    << u"DROP|Kaan|Black Pearl|0|LOCAL_PICKUP"_s;
        // A number the form does not put there is no count and no amount: nothing is booked.
        QTest::newRow("five digits is no count") << u"You picked up 12345 Opal"_s << true << kaan << u"-"_s;
        // A pick-up names its item in a fixed place, so an item unknown to the catalog is still
        // booked as read. Chat lines have no such frame around the item and need a catalog name,
        // as "chat form needs a catalog item" shows.
        QTest::newRow("uncatalogued item kept as read")
            << u"You picked up Zxqw Stone"_s << true << kaan << u"DROP|Kaan|Zxqw Stone|1|LOCAL_PICKUP"_s;
        // The phrase alone decides the owner: "Bob" before it is ignored and the drop goes to the
        // player.
        QTest::newRow("pick-up anywhere is the player's")
            << u"Bob has picked up Black Pearl"_s << true << kaan
            << u"DROP|Kaan|Black Pearl|1|LOCAL_PICKUP"_s;
        // Once a line is known as a pick-up and its item is refused, no other form is tried on it.
        // Otherwise the same text could come back as a chat line or a broadcast.
        QTest::newRow("rejected pick-up ends the line")
            << u"You picked up Stone Golem"_s << true << kaan << u"-"_s;
        QTest::newRow("coins without a pick-up phrase")
            << u"850 Coins"_s << true << kaan << u"COIN|Kaan|850|me"_s;
        QTest::newRow("broadcast") << u"Bob has obtained Black Pearl. Please congratulate them!"_s << true
                                   << kaan << u"PARTY_DROP|Bob|Black Pearl|1|PARTY_BROADCAST"_s;
        // The player's own broadcast becomes DROP, but its origin stays PARTY_BROADCAST.
        // pair_user_drops relies on that origin to match it with the local pick-up of the same
        // item, so that one drop is not booked twice.
        QTest::newRow("own broadcast") << u"Bob has obtained Black Pearl. Please congratulate them!"_s << true
                                       << u"Bob"_s << u"DROP|Bob|Black Pearl|1|PARTY_BROADCAST"_s;
        QTest::newRow("broadcast with count and item word")
            << u"Bob has obtained 2 Opal item."_s << true << kaan
            << u"PARTY_DROP|Bob|Opal|2|PARTY_BROADCAST"_s;
        // Someone's coins are theirs, not the player's.
        QTest::newRow("broadcast of coins in words")
            << u"Bob has obtained 5,000 Coins"_s << true << kaan << u"COIN|Bob|5000|other"_s;
        // Coins need a digit; items named like coins are the catalog's items.
        QTest::newRow("item named like coins")
            << u"You picked up Gold Coin"_s << true << kaan << u"DROP|Kaan|Gold Coin|1|LOCAL_PICKUP"_s;
        QTest::newRow("count of an item named like coins")
            << u"You picked up 2 Silver Coin"_s << true << kaan << u"DROP|Kaan|Silver Coin|2|LOCAL_PICKUP"_s;
        QTest::newRow("broadcast of an item named like coins")
            << u"[Veli] has obtained Silver Coin."_s << true << kaan
            << u"PARTY_DROP|Veli|Silver Coin|1|PARTY_BROADCAST"_s;
        // A name from no list comes out with its Turkish letters folded, Işık as Isik. Ayşe keeps
        // her ş in the later rows, even where the line says "Ayse", because the test's party list
        // holds that spelling.
        QTest::newRow("got an item named like coins") << u"[Işık] got Bronze Coin"_s << true << kaan
                                                      << u"PARTY_DROP|Isik|Bronze Coin|1|PARTY_BROADCAST"_s;
        // Stricter than the uncatalogued stone above: a name that reads like the coin word but has
        // neither an amount nor a catalog entry could be a badly read amount, so nothing is
        // booked.
        QTest::newRow("item named like coins the catalog does not hold")
            << u"You picked up Zxqw Coin"_s << true << kaan << u"-"_s;
        QTest::newRow("count before a catalog item that reads like coins")
            << u"You picked up 2 Crisis Potion"_s << true << kaan
            << u"DROP|Kaan|Crisis Potion|2|LOCAL_PICKUP"_s;
        QTest::newRow("coins without an amount") << u"You picked up Coins"_s << true << kaan << u"-"_s;
        QTest::newRow("coin word alone") << u"Coins"_s << true << kaan << u"-"_s;
        // Letters that look like digits are not turned into an amount: "l,OOO" could be guessed as
        // 1,000, but a wrong amount would go into the sums unnoticed.
        QTest::newRow("look-alike letters for an amount")
            << u"You picked up l,OOO Coins"_s << true << kaan << u"-"_s;
        QTest::newRow("someone's coins without an amount")
            << u"Bob has obtained Coins"_s << true << kaan << u"-"_s;
        QTest::newRow("broadcast of coins")
            << u"Bob has obtained 1000 cns"_s << true << kaan << u"COIN|Bob|1000|other"_s;
        QTest::newRow("monster broadcast") << u"Troll has obtained Black Pearl"_s << true << kaan << u"-"_s;
        QTest::newRow("chat form") << u"Bob: Black Pearl"_s << true << kaan
                                   << u"PARTY_DROP|Bob|Black Pearl|1|PARTY_BROADCAST"_s;
        // The chat form is open to anything a member types, so it counts only in the loot colour.
        // The same text with color_ok true is booked in the row before.
        QTest::newRow("chat form, wrong colour") << u"Bob: Black Pearl"_s << false << kaan << u"-"_s;
        QTest::newRow("chat form with count")
            << u"Bob: 2 Black Pearl"_s << true << kaan << u"PARTY_DROP|Bob|Black Pearl|2|PARTY_BROADCAST"_s;
        QTest::newRow("chat form needs a catalog item") << u"Bob: Zxqw Stone"_s << true << kaan << u"-"_s;
        QTest::newRow("chat form with its colon read as a semicolon")
            << u"Ayse; Black Pearl"_s << true << kaan << u"PARTY_DROP|Ayşe|Black Pearl|1|PARTY_BROADCAST"_s;
        QTest::newRow("chat form with a quote mark before its colon")
            << u"Ayse’; 2 Black Pearl"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Black Pearl|2|PARTY_BROADCAST"_s;
        QTest::newRow("chat with a semicolon and no item") << u"Ayse; lets go"_s << true << kaan << u"-"_s;
        // "Fulite!" and "Fulitol" have seven characters each and differ in the last two. The
        // stroke mark is taken as a misread letter here and not as the end of a sentence.
        QTest::newRow("chat form with an item two letters off one catalog item")
            << u"Bob: 9 Fulite!"_s << true << kaan << u"PARTY_DROP|Bob|Fulitol|9|PARTY_BROADCAST"_s;
        QTest::newRow("chat form with words near no single item")
            << u"Bob: lets go"_s << true << kaan << u"-"_s;
        // The number is well grouped and fits into 64 bits, so it is refused for its size alone.
        // The row after it has digits that no longer fit into 64 bits and must give nothing too,
        // not a wrapped value.
        QTest::newRow("pick-up beyond any pick-up")
            << u"You picked up 3,000,000,000 Coins"_s << true << kaan << u"-"_s;
        QTest::newRow("digits beyond 64 bits")
            << u"You picked up 99999999999999999999999"_s << true << kaan << u"-"_s;
        QTest::newRow("Turkish name folded")
            << u"Ayşe has obtained Opal"_s << true << kaan << u"PARTY_DROP|Ayşe|Opal|1|PARTY_BROADCAST"_s;
        // Amounts as the form writes them, or nothing.
        QTest::newRow("coins glued to their word")
            << u"You picked up 12,500coins"_s << true << kaan << u"COIN|Kaan|12500|me"_s;
        QTest::newRow("coins with their plus")
            << u"+75,000 Coins"_s << true << kaan << u"COIN|Kaan|75000|me"_s;
        QTest::newRow("pick-up phrase read badly")
            << u"You p cked up 2,750,000 Coins"_s << true << kaan << u"COIN|Kaan|2750000|me"_s;
        // The 4 may be a misread plus or a digit of the amount, so neither 75,000 nor 475,000 is
        // certain and nothing is booked.
        QTest::newRow("plus read as a lone digit")
            << u"You picked up 4 75,000 Coins"_s << true << kaan << u"-"_s;
        // A comma has to be followed by groups of three digits. "12,50" has lost a digit or more,
        // so it is no amount, neither 1250 nor 12. The same rule holds for a member's "1,25"
        // below.
        QTest::newRow("amount cut short") << u"You picked up 12,50"_s << true << kaan << u"-"_s;
        QTest::newRow("coin word cut short is no item")
            << u"You picked up 12,500 C"_s << true << kaan << u"-"_s;
        QTest::newRow("coins of a member, grouping wrong")
            << u"Bob has obtained 1,25 Coins"_s << true << kaan << u"-"_s;
        QTest::newRow("count before an item that reads like coins")
            << u"You picked up 2 Kobold Fangs"_s << true << kaan
            << u"DROP|Kaan|Kobold Fangs|2|LOCAL_PICKUP"_s;
        // A sentence after the item is no part of its name.
        QTest::newRow("wrapped congratulation")
            << u"Ahmet has obtained Elf Ring. Please congratulate"_s << true << kaan
            << u"PARTY_DROP|Ahmet|Elf Ring|1|PARTY_BROADCAST"_s;
        // What follows the full stop is dropped because "Elf Ring" is already a complete catalog
        // item. The later rows with a full stop inside a name show the opposite case.
        QTest::newRow("a mark of the scene after the full stop")
            << u"[Ahmet] has obtained Elf Ring.|5ir"_s << true << kaan
            << u"PARTY_DROP|Ahmet|Elf Ring|1|PARTY_BROADCAST"_s;
        QTest::newRow("curly quote after the item") << u"Ahmet has obtained Red Gem.\u201D"_s << true << kaan
                                                    << u"PARTY_DROP|Ahmet|Red Gem|1|PARTY_BROADCAST"_s;
        QTest::newRow("pick-up verb glued to a full stop")
            << u"You picked. up Windforce x8"_s << true << kaan << u"DROP|Kaan|Windforce|8|LOCAL_PICKUP"_s;
        // A mark where the count stands is a count that was not read. Booking one piece would look
        // like a sure value, so the line is refused, for broadcasts and for pick-ups alike.
        QTest::newRow("count read as a mark is no count of one")
            << u"Bob has obtained § Ron's Pads."_s << true << kaan << u"-"_s;
        QTest::newRow("pick-up with its count read as a mark")
            << u"You picked up & Opal"_s << true << kaan << u"-"_s;
        QTest::newRow("blank after the pick-up read as a hyphen")
            << u"You picked up-Orc Fang x2"_s << true << kaan << u"DROP|Kaan|Orc Fang|2|LOCAL_PICKUP"_s;
        QTest::newRow("coins whose o was read as an a")
            << u"You picked up 178 Cains"_s << true << kaan << u"COIN|Kaan|178|me"_s;
        QTest::newRow("a gain's coin word over a light box")
            << u"+9,032 Cains"_s << true << kaan << u"COIN|Kaan|9032|me"_s;
        QTest::newRow("a mark for the blank before the amount")
            << u"You picked up)3,628,436 Coins"_s << true << kaan << u"COIN|Kaan|3628436|me"_s;
        QTest::newRow("verb read with a capital and a comma")
            << u"Ahmet Has,obtained Crystal."_s << true << kaan
            << u"PARTY_DROP|Ahmet|Crystal|1|PARTY_BROADCAST"_s;
        QTest::newRow("blank before the verb read as a hyphen")
            << u"Ayse-has obtained Crystal."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Crystal|1|PARTY_BROADCAST"_s;
        // The form has "has" before its verb: glued to the name, it is no part of it.
        QTest::newRow("verb glued to the name") << u"Aysehas obtained Crystal."_s << true << kaan
                                                << u"PARTY_DROP|Ayşe|Crystal|1|PARTY_BROADCAST"_s;
        // The letter between the name and "has" goes because what remains is a configured member.
        // The two "Zehas" rows guard the other side: a name that itself ends in "has" must not be
        // shortened.
        QTest::newRow("verb glued to the name with a letter between")
            << u"Aysevhas obtained Crystal."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Crystal|1|PARTY_BROADCAST"_s;
        QTest::newRow("a name ending in has before its own verb keeps it")
            << u"Zehas has obtained Crystal."_s << true << kaan
            << u"PARTY_DROP|Zehas|Crystal|1|PARTY_BROADCAST"_s;
        QTest::newRow("a name ending in has before a verb without one keeps it")
            << u"[Zehas] got Bronze Coin"_s << true << kaan
            << u"PARTY_DROP|Zehas|Bronze Coin|1|PARTY_BROADCAST"_s;
        // Specks of the scene read as marks between the form's words.
        QTest::newRow("a quote mark for the blank in picked up")
            << u"You picked’up Hanguk Sword x7"_s << true << kaan
            << u"DROP|Kaan|Hanguk Sword|7|LOCAL_PICKUP"_s;
        QTest::newRow("a bracket after picked") << u"You picked) up 3x Dark Knight Bone"_s << true << kaan
                                                << u"DROP|Kaan|Dark Knight Bone|3|LOCAL_PICKUP"_s;
        QTest::newRow("a slash for the blank before the count")
            << u"[05:04] You picked up/6 adet Totemic Club"_s << true << kaan
            << u"DROP|Kaan|Totemic Club|6|LOCAL_PICKUP"_s;
        // A slash can stand for the blank before an amount as well as before a count. What follows
        // tells them apart: "6 adet" above is a count, while "6,500 Coins" is an amount that must
        // keep its thousands.
        QTest::newRow("a slash before coins is no count")
            << u"You picked up/6,500 Coins"_s << true << kaan << u"COIN|Kaan|6500|me"_s;
        QTest::newRow("a mark for the blank after adet")
            << u"You picked up 7 adet\\Wirinom"_s << true << kaan << u"DROP|Kaan|Wirinom|7|LOCAL_PICKUP"_s;
        QTest::newRow("a speck between the count and adet")
            << u"You picked up 7®adet Imir Ring"_s << true << kaan << u"DROP|Kaan|Imir Ring|7|LOCAL_PICKUP"_s;
        QTest::newRow("a comma between the count and adet")
            << u"You picked up 6,adet Totemic Club"_s << true << kaan
            << u"DROP|Kaan|Totemic Club|6|LOCAL_PICKUP"_s;
        // A comma between "6" and "adet" is a speck, but "6,500" is a grouped number. No count is
        // written that way, so the line is refused and not booked as 6 or 500 pieces.
        QTest::newRow("a grouped number before an item is still no count")
            << u"You picked up 6,500 Opal"_s << true << kaan << u"-"_s;
        QTest::newRow("a full stop for the blank before the count after")
            << u"You picked up Orc Fang.x4"_s << true << kaan << u"DROP|Kaan|Orc Fang|4|LOCAL_PICKUP"_s;
        QTest::newRow("a quote mark before the count after and a speck behind it")
            << u"You picked up Medal for the Leader'x5_"_s << true << kaan
            << u"DROP|Kaan|Medal for the Leader|5|LOCAL_PICKUP"_s;
        QTest::newRow("chat form with its colon read as a semicolon and a full stop")
            << u"Ayse;.6 Black Pearl"_s << true << kaan << u"PARTY_DROP|Ayşe|Black Pearl|6|PARTY_BROADCAST"_s;
        // The blank is closed because "Ayse" without it is a configured member. The stamp and the
        // two bracketed parts also show that the name is looked for only after the tags.
        QTest::newRow("a configured name with a blank read inside it")
            << u"[00:35] [Party] [Ay se] has obtained Opal."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Opal|1|PARTY_BROADCAST"_s;
        // The stamp is recognised with either bracket misread or lost, with another mark for its
        // colon, and with none at all. If part of it stayed on the line it would be taken for the
        // start of the name, and the member would not be found.
        QTest::newRow("a time stamp whose bracket was read as a brace")
            << u"04:28} Ayse: Priest Chitin Boots"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Priest Chitin Boots|1|PARTY_BROADCAST"_s;
        QTest::newRow("a time stamp whose opening bracket was read as a letter")
            << u"W16:22] Ayse: Priest Chitin Boots"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Priest Chitin Boots|1|PARTY_BROADCAST"_s;
        // Here the line has no colon after the name, and Veli is not among the configured members,
        // so the rule for a lost colon does not apply either. The leftover "W16:22" must not step
        // in as the speaker.
        QTest::newRow("nor is the letter and the time a name")
            << u"W16:22] Veli Exceptional Blade Axe"_s << true << kaan << u"-"_s;
        QTest::newRow("a time stamp with its colon read as a comma")
            << u"[10,37] Ayse: Priest Chitin Boots"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Priest Chitin Boots|1|PARTY_BROADCAST"_s;
        QTest::newRow("a time stamp without its closing bracket")
            << u"{21:49 Ayse: 7 Silvery Gem"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Silvery Gem|7|PARTY_BROADCAST"_s;
        QTest::newRow("a time stamp closed by a semicolon")
            << u"(10:17; Ayse: Opal"_s << true << kaan << u"PARTY_DROP|Ayşe|Opal|1|PARTY_BROADCAST"_s;
        QTest::newRow("a time stamp without its colon")
            << u"(1220) Ayse: Castle Shield"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Castle Shield|1|PARTY_BROADCAST"_s;
        QTest::newRow("a time stamp whose digits were not made out")
            << u"??:??] Ayse has obtained Water of Blessing."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Water of Blessing|1|PARTY_BROADCAST"_s;
        QTest::newRow("a speck after a time stamp")
            << u"[16:01]®Ayse has obtained Iron Impact."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Iron Impact|1|PARTY_BROADCAST"_s;
        // Without a bracket or a blank it cannot be told where the time ends and the name begins,
        // so the line is given up and not booked under a cut name.
        QTest::newRow("a time stamp without its bracket glued to the next word")
            << u"(03:84ffpple: 3 Black Dragon Necklace"_s << true << kaan << u"-"_s;
        QTest::newRow("a mark for the blank before the amount")
            << u"You picked up:8,505 Coins"_s << true << kaan << u"COIN|Kaan|8505|me"_s;
        QTest::newRow("a quote mark for the blank before the amount")
            << u"You picked up'3541 Coins"_s << true << kaan << u"COIN|Kaan|3541|me"_s;
        QTest::newRow("a full stop for the blank before a count")
            << u"You picked up.5 adet Complete Helmet"_s << true << kaan
            << u"DROP|Kaan|Complete Helmet|5|LOCAL_PICKUP"_s;
        // A single digit glued to "up" is accepted as a count since "x" and an item follow. Three
        // rows down "up7,500 Coins" is refused: digits may be missing before the 7, and an amount
        // would then be wrong without looking wrong.
        QTest::newRow("no blank before a count") << u"You picked up7 x Dragon Gauntlets"_s << true << kaan
                                                 << u"DROP|Kaan|Dragon Gauntlets|7|LOCAL_PICKUP"_s;
        QTest::newRow("a quote mark for the blank before the item")
            << u"You picked up'Scarlet's Amber x7"_s << true << kaan
            << u"DROP|Kaan|Scarlet's Amber|7|LOCAL_PICKUP"_s;
        QTest::newRow("a full stop for the blank before the item")
            << u"You picked up.Old Belt of Life x5"_s << true << kaan
            << u"DROP|Kaan|Old Belt of Life|5|LOCAL_PICKUP"_s;
        QTest::newRow("no blank before an amount") << u"You picked up7,500 Coins"_s << true << kaan << u"-"_s;
        // What is left of 12,990 after its first group is lost looks just like this, so the comma
        // is not read as a speck before 990.
        QTest::newRow("a comma before the amount may be its lost group's")
            << u"You picked up,990 Coins"_s << true << kaan << u"-"_s;
        // "[10,37]" above is a stamp with its colon misread. Here three digits follow the comma
        // and the coin word comes next, so the number stays an amount.
        QTest::newRow("an amount is no time stamp")
            << u"10,300 Coins"_s << true << kaan << u"COIN|Kaan|10300|me"_s;
        QTest::newRow("quote marks before the first word")
            << u"[Party]'Ayse has obtained 3 Silver Ring."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Silver Ring|3|PARTY_BROADCAST"_s;
        QTest::newRow("a name's letter read as a stroke mark")
            << u"Ays! has obtained Old Chitin Necklace."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Old Chitin Necklace|1|PARTY_BROADCAST"_s;
        QTest::newRow("a slash between the name and has") << u"[Ayse]/has obtained 5 Opal."_s << true << kaan
                                                          << u"PARTY_DROP|Ayşe|Opal|5|PARTY_BROADCAST"_s;
        QTest::newRow("a quote mark after up") << u"You picked up’ Defender of the Lord x8"_s << true << kaan
                                               << u"DROP|Kaan|Defender of the Lord|8|LOCAL_PICKUP"_s;
        QTest::newRow("you read a letter or two off and glued to picked")
            << u"Yotiipicked up 6 x Tooth of Bishop"_s << true << kaan
            << u"DROP|Kaan|Tooth of Bishop|6|LOCAL_PICKUP"_s;
        QTest::newRow("a quote mark after the chat form's colon")
            << u"Ayse:'7 Booro Horn"_s << true << kaan << u"PARTY_DROP|Ayşe|Booro Horn|7|PARTY_BROADCAST"_s;
        // A digit glued to a capital letter is a count that lost its blank. Before a small letter,
        // as in "9hanjar" further down, the digit may have swallowed the item's first letter, and
        // the line is refused.
        QTest::newRow("a count glued to the item's capital")
            << u"Ayse has obtained 2Dark Knight Mace."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Dark Knight Mace|2|PARTY_BROADCAST"_s;
        // Between two words of one catalog item the stroke mark is dropped. In the next row the
        // item before it is complete and a sentence follows, so there it ends the name.
        QTest::newRow("an l read as a stroke mark inside the item")
            << u"Ayse has obtained Rogue! Earring,"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Rogue Earring|1|PARTY_BROADCAST"_s;
        QTest::newRow("a stroke mark that ends a sentence")
            << u"Ayse has obtained Opal! Please congratulate them!"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Opal|1|PARTY_BROADCAST"_s;
        // The stop is skipped because the words on both sides together make one catalog item. In
        // the next row "Elf Ring" is complete by itself, so the stop ends it and "Gem" is thrown
        // away.
        QTest::newRow("a full stop read between the item's words")
            << u"You picked up Tail of. Scorpion x8"_s << true << kaan
            << u"DROP|Kaan|Tail of Scorpion|8|LOCAL_PICKUP"_s;
        QTest::newRow("a full stop after a whole item ends it")
            << u"Ayse has obtained Elf Ring. Gem"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Elf Ring|1|PARTY_BROADCAST"_s;
        // A character that no catalog item contains shows that the name was not read properly.
        // Such a reading is refused, unlike a clean but unknown name, which a pick-up keeps.
        QTest::newRow("an item read with a mark no item holds")
            << u"You picked up opd\"Earing"_s << true << kaan << u"-"_s;
        QTest::newRow("an item read with a parenthesis left open")
            << u"Ayse has obtained 6 Myth) Fragment"_s << true << kaan << u"-"_s;
        QTest::newRow("an item's own parentheses stay")
            << u"You picked up Draki Pendant (A)"_s << true << kaan
            << u"DROP|Kaan|Draki Pendant (A)|1|LOCAL_PICKUP"_s;
        // The pair "rn" is easily read as "m", so "Hom" stands for "Horn". The record gets the
        // catalog's spelling, which keeps the same item from appearing under several names.
        QTest::newRow("catalog spelling for a look-alike")
            << u"You picked up Hom Bow"_s << true << kaan << u"DROP|Kaan|Horn Bow|1|LOCAL_PICKUP"_s;
        QTest::newRow("the item a letter off the whole reading, not one that holds part of it")
            << u"You picked up 2 x Blade Axo"_s << true << kaan << u"DROP|Kaan|Blade Axe|2|LOCAL_PICKUP"_s;
        // Over a bright scene the engine misreads the form's own words a letter or two.
        QTest::newRow("verb two letters off") << u"[Ayse] fas olstained Crystal."_s << true << kaan
                                              << u"PARTY_DROP|Ayşe|Crystal|1|PARTY_BROADCAST"_s;
        QTest::newRow("verb read in two words")
            << u"Ayse has ob tained 8 Maul."_s << true << kaan << u"PARTY_DROP|Ayşe|Maul|8|PARTY_BROADCAST"_s;
        QTest::newRow("pick-up verb a letter off") << u"You pitked up 3 x Black Pearl"_s << true << kaan
                                                   << u"DROP|Kaan|Black Pearl|3|LOCAL_PICKUP"_s;
        QTest::newRow("pick-up's up a letter off") << u"You picked un Old Cleric Earring x4"_s << true << kaan
                                                   << u"DROP|Kaan|Old Cleric Earring|4|LOCAL_PICKUP"_s;
        QTest::newRow("pick-up's both words off")
            << u"You pickdd ‘ip Chitin Shell"_s << true << kaan << u"DROP|Kaan|Chitin Shell|1|LOCAL_PICKUP"_s;
        QTest::newRow("a comma after up")
            << u"You picked up, Balog Eye"_s << true << kaan << u"DROP|Kaan|Balog Eye|1|LOCAL_PICKUP"_s;
        QTest::newRow("the count's x read as a guillemet")
            << u"You picked up Trial Armor «2"_s << true << kaan << u"DROP|Kaan|Trial Armor|2|LOCAL_PICKUP"_s;
        QTest::newRow("a mark for the blank after up")
            << u"[23:23] You picked up\\Bultork"_s << true << kaan << u"DROP|Kaan|Bultork|1|LOCAL_PICKUP"_s;
        // A count read as "?" is not known; the item is not booked as one.
        QTest::newRow("count after the item unknown")
            << u"You picked up Priest Mace x?"_s << true << kaan << u"-"_s;
        QTest::newRow("count after the item read as a mark alone")
            << u"You picked up Lupus Hammer ?"_s << true << kaan << u"-"_s;
        // Glued to "adet", an S is read as 5, and in the next row a Z as 2. The letter standing
        // alone gets no such reading: "Ayse: S Elemental Pendant" further down is refused.
        QTest::newRow("a count glued to adet read as its letter")
            << u"You picked up Sadet Rotten Eyes"_s << true << kaan
            << u"DROP|Kaan|Rotten Eyes|5|LOCAL_PICKUP"_s;
        QTest::newRow("a two read as Z") << u"You picked up Zadet Salamander staff"_s << true << kaan
                                         << u"DROP|Kaan|Salamander Staff|2|LOCAL_PICKUP"_s;
        // A coin word misread beyond the forms the reader knows is no item, nor coins.
        QTest::newRow("coin word two letters off after an amount")
            << u"You picked up 542 Corrs"_s << true << kaan << u"-"_s;
        QTest::newRow("a member's coins with the word two letters off")
            << u"Ayse has obtained 542 Corrs."_s << true << kaan << u"-"_s;
        QTest::newRow("coin word read on in other letters after an amount")
            << u"You picked up 215 Coinger,"_s << true << kaan << u"-"_s;
        // The misread form "Cains" is known, and the letter and the bar after it are dropped.
        // "Coinger" in the row above goes on in other letters and is not accepted.
        QTest::newRow("coin word with a stray letter after it")
            << u"You picked up 955,840 Cainse|"_s << true << kaan << u"COIN|Kaan|955840|me"_s;
        QTest::newRow("an item read with a comma between words of no catalog name")
            << u"Ayse has obtained Holy, Ahir."_s << true << kaan << u"-"_s;
        QTest::newRow("an item read with a mark of the world in it")
            << u"Ayse has obtained Manticdfes'd¥th."_s << true << kaan << u"-"_s;
        QTest::newRow("a count read as ? glued to the item by a mark")
            << u"Tugba: ?-Ron's Pads"_s << true << kaan << u"-"_s;
        QTest::newRow("a count glued to an item whose first letter was lost")
            << u"Ahmet: 9hanjar"_s << true << kaan << u"-"_s;
        QTest::newRow("a count with a blank read after its x")
            << u"You picked up Cleaver x 7"_s << true << kaan << u"DROP|Kaan|Cleaver|7|LOCAL_PICKUP"_s;
        QTest::newRow("a count glued to adet") << u"You picked up 5adet Rotten Eyes"_s << true << kaan
                                               << u"DROP|Kaan|Rotten Eyes|5|LOCAL_PICKUP"_s;
        QTest::newRow("a count whose digits were read as a mark after its x")
            << u"You picked up Half Plate Pads x&"_s << true << kaan << u"-"_s;
        QTest::newRow("an item read with an underscore")
            << u"You picked up Complete Ro 7e_)"_s << true << kaan << u"-"_s;
        // A reading a letter or two off one catalog item is that item; off two alike, it stays.
        QTest::newRow("item a letter off the catalog") << u"Ayse has obtained Green Ger."_s << true << kaan
                                                       << u"PARTY_DROP|Ayşe|Green Gem|1|PARTY_BROADCAST"_s;
        // Two letters off: the t becomes an f and a second f is added. That is near enough here,
        // as no other catalog item competes for the reading.
        QTest::newRow("long item two letters off the catalog")
            << u"You picked up Scorching Stat"_s << true << kaan
            << u"DROP|Kaan|Scorching Staff|1|LOCAL_PICKUP"_s;
        // Both repairs together: "Hom" becomes "Horn" through the look-alike pair, and the one
        // wrong letter in "Baw" is then within reach of "Bow".
        QTest::newRow("rn read as m and a letter off") << u"Ayse has obtained Hom Baw."_s << true << kaan
                                                       << u"PARTY_DROP|Ayşe|Horn Bow|1|PARTY_BROADCAST"_s;
        QTest::newRow("item two letters off one catalog item that stands clear of the others")
            << u"Ahmet has obtained Red Gert."_s << true << kaan
            << u"PARTY_DROP|Ahmet|Red Gem|1|PARTY_BROADCAST"_s;
        // The nearest item is not enough; it has to stand clear of the next one. Two letters
        // against three is too close, so the reading is booked as it is and not under a guess.
        QTest::newRow("item two letters off one catalog item and three off another stays as read")
            << u"You picked up Iron Bexx"_s << true << kaan << u"DROP|Kaan|Iron Bexx|1|LOCAL_PICKUP"_s;
        QTest::newRow("item as near two catalog items stays as read")
            << u"You picked up Iron Bor"_s << true << kaan << u"DROP|Kaan|Iron Bor|1|LOCAL_PICKUP"_s;
        // A reading cut short is the one catalog item it begins; where it begins several, it names
        // none of them for sure.
        QTest::newRow("item cut short that begins several catalog items")
            << u"Ayse has obtained Dark Knight."_s << true << kaan << u"-"_s;
        QTest::newRow("item cut short to one word that begins several")
            << u"You picked up War"_s << true << kaan << u"-"_s;
        QTest::newRow("item cut inside its last word that begins one")
            << u"You picked up 7 x Crysta"_s << true << kaan << u"DROP|Kaan|Crystal|7|LOCAL_PICKUP"_s;
        QTest::newRow("item far from the catalog stays as read")
            << u"You picked up Sparkling Teapot"_s << true << kaan
            << u"DROP|Kaan|Sparkling Teapot|1|LOCAL_PICKUP"_s;
        // The bar may be a speck or a digit of the count, so the 7 cannot be relied on. Neither 7
        // pieces nor one is booked.
        QTest::newRow("count glued to the verb is not read as one")
            << u"Ayse has obtained|7 Fragment of Envy."_s << true << kaan << u"-"_s;
        // The pick-up phrase misread past its variants: the line is a pick-up where its item holds
        // its count as the form writes it and names a catalog item.
        QTest::newRow("pick-up phrase misread before a counted item")
            << u"You pjchecl up 2 adet Dark Vane"_s << true << kaan
            << u"DROP|Kaan|Dark Vane|2|LOCAL_PICKUP"_s;
        QTest::newRow("pick-up phrase glued to the pronoun and misread")
            << u"Youssicked up 7 x Black Gem"_s << true << kaan << u"DROP|Kaan|Black Gem|7|LOCAL_PICKUP"_s;
        QTest::newRow("pick-up phrase read in pieces before a count after the item")
            << u"You p cked up Dragon Flight Pauldron x3"_s << true << kaan
            << u"DROP|Kaan|Dragon Flight Pauldron|3|LOCAL_PICKUP"_s;
        QTest::newRow("pick-up phrase misread into the item's first word")
            << u"You picked uly Old Imir Ring x7"_s << true << kaan
            << u"DROP|Kaan|Old Imir Ring|7|LOCAL_PICKUP"_s;
        // This row and the two after it each take away one of the conditions for a badly misread
        // phrase: the catalog item, the count, and words that still resemble the phrase. Losing
        // one of them is enough to refuse the line.
        QTest::newRow("misread pick-up of an item outside the catalog")
            << u"You picked UvPBlack’Hearl x2"_s << true << kaan << u"-"_s;
        QTest::newRow("misread pick-up phrase without a count")
            << u"You pjchecl up Dark Vane"_s << true << kaan << u"-"_s;
        QTest::newRow("other words before a counted item")
            << u"You gave 2 x Dark Vane"_s << true << kaan << u"-"_s;
        QTest::newRow("a mark for the blank after the verb")
            << u"[Muge] has obtained-Iron Necklace."_s << true << kaan
            << u"PARTY_DROP|Muge|Iron Necklace|1|PARTY_BROADCAST"_s;
        QTest::newRow("a backslash for the blank after the verb")
            << u"Veli has obtained\\Green Treasure Chest."_s << true << kaan
            << u"PARTY_DROP|Veli|Green Treasure Chest|1|PARTY_BROADCAST"_s;
        QTest::newRow("a semicolon after the verb")
            << u"Gokhan has obtained; Minotaur's Earring."_s << true << kaan
            << u"PARTY_DROP|Gokhan|Minotaur's Earring|1|PARTY_BROADCAST"_s;
        QTest::newRow("a parenthesis after the verb")
            << u"Tugba has obtained) Trial Pauldron."_s << true << kaan
            << u"PARTY_DROP|Tugba|Trial Pauldron|1|PARTY_BROADCAST"_s;
        QTest::newRow("a full stop for the blank after the verb")
            << u"Ahmet has obtained.lron Mace."_s << true << kaan
            << u"PARTY_DROP|Ahmet|Iron Mace|1|PARTY_BROADCAST"_s;
        QTest::newRow("a quote mark for the blank before has")
            << u"Veli’has obtained Baron Fur."_s << true << kaan
            << u"PARTY_DROP|Veli|Baron Fur|1|PARTY_BROADCAST"_s;
        QTest::newRow("a straight quote for the blank before has")
            << u"[01:39] Dark_Mage'has obtained Totemic Club."_s << true << kaan
            << u"PARTY_DROP|Dark_Mage|Totemic Club|1|PARTY_BROADCAST"_s;
        QTest::newRow("a bar for the blank before has")
            << u"[Sule]|has obtained Broad Sword."_s << true << kaan
            << u"PARTY_DROP|Sule|Broad Sword|1|PARTY_BROADCAST"_s;
        QTest::newRow("a bar between blanks before has")
            << u"Ahmet | has obtained Sweet Bifrost Wirinom."_s << true << kaan
            << u"PARTY_DROP|Ahmet|Sweet Bifrost Wirinom|1|PARTY_BROADCAST"_s;
        // A full stop, colon, comma or closing parenthesis may stand for the blank behind the
        // count, as this and the next rows show. A slash or a tilde may not: "5/Trial Helmet" and
        // "5~Trial Helmet" below are refused.
        QTest::newRow("a full stop for the blank after the count")
            << u"Busra: 5.Trial Helmet"_s << true << kaan
            << u"PARTY_DROP|Busra|Trial Helmet|5|PARTY_BROADCAST"_s;
        QTest::newRow("a colon after the count")
            << u"[Sule] has obtained 2: Weapon Breaker."_s << true << kaan
            << u"PARTY_DROP|Sule|Weapon Breaker|2|PARTY_BROADCAST"_s;
        QTest::newRow("a comma for the blank after the count")
            << u"Cagri has obtained 2,Gloomy Eye."_s << true << kaan
            << u"PARTY_DROP|Cagri|Gloomy Eye|2|PARTY_BROADCAST"_s;
        QTest::newRow("a parenthesis after the count") << u"[Sule] has obtained 7) Dagger."_s << true << kaan
                                                       << u"PARTY_DROP|Sule|Dagger|7|PARTY_BROADCAST"_s;
        QTest::newRow("a curly apostrophe in the item's name")
            << u"Ahmet has obtained Gab’s Adamant."_s << true << kaan
            << u"PARTY_DROP|Ahmet|Gab's Adamant|1|PARTY_BROADCAST"_s;
        QTest::newRow("a count parted from its item by another mark")
            << u"Busra: 5/Trial Helmet"_s << true << kaan << u"-"_s;
        QTest::newRow("a count parted from its item by a speck")
            << u"Busra has obtained 5~Trial Helmet."_s << true << kaan << u"-"_s;
        // A bare number after the item may be a count that lost its x or a part of the name. It is
        // accepted only where the catalog name itself holds it, as in "HP Scroll 1500".
        QTest::newRow("a count after the item without its x")
            << u"You picked up Fantastic Cube 5"_s << true << kaan << u"-"_s;
        // This row and the six after it spoil the count behind the item in different ways. In none
        // of them is the rest booked as one piece, since the line shows that a count was there.
        QTest::newRow("a count after the item read as marks")
            << u"You picked up Mythril Armor Helmet |x?"_s << true << kaan << u"-"_s;
        QTest::newRow("a mark after the count after the item")
            << u"You picked up Belt of Intelligence x3/"_s << true << kaan << u"-"_s;
        QTest::newRow("a count glued to the item after a mark")
            << u"You picked up Old Diamond Ring)x4"_s << true << kaan << u"-"_s;
        QTest::newRow("the count after x read as a slash")
            << u"You picked up Dark Knight Bone x/"_s << true << kaan << u"-"_s;
        QTest::newRow("the count's x read as marks")
            << u"You picked up Snake Fang ™%4"_s << true << kaan << u"-"_s;
        QTest::newRow("the count's x read as a letter glued to the item")
            << u"[03:21] You picked up Dragon Flight Pauldrontx3"_s << true << kaan << u"-"_s;
        QTest::newRow("the count after x read as a capital")
            << u"You picked up Abyss Gem xB"_s << true << kaan << u"-"_s;
        // The digits of the name and the count are told apart by the x: 1500 belongs to the
        // catalog name and 3 is the quantity.
        QTest::newRow("a catalog name that holds digits")
            << u"You picked up HP Scroll 1500 x3"_s << true << kaan
            << u"DROP|Kaan|HP Scroll 1500|3|LOCAL_PICKUP"_s;
        QTest::newRow("adet glued to the item's capital")
            << u"You picked up 2 adetAncient Metal"_s << true << kaan
            << u"DROP|Kaan|Ancient Metal|2|LOCAL_PICKUP"_s;
        QTest::newRow("a speck glued to adet after the count")
            << u"You, picked up 3 vadet Mythr il Armor Pauldron"_s << true << kaan
            << u"DROP|Kaan|Mythril Armor Pauldron|3|LOCAL_PICKUP"_s;
        // The first 5 is the count; the second stands for an S inside a word, and the blank after
        // the h has replaced an i. The catalog name decides how the pieces are put together.
        QTest::newRow("a letter of the item read as a digit")
            << u"Ayse: 5 Scorpion 5h eld"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Scorpion Shield|5|PARTY_BROADCAST"_s;
        // Unlike "Sadet", nothing beside this S shows that it stands for a digit. It might be a 5
        // or a speck, so the quantity stays unknown and the line is refused.
        QTest::newRow("a count read as a letter before the item")
            << u"Ayse: S Elemental Pendant"_s << true << kaan << u"-"_s;
        QTest::newRow("a count and its x read as letters")
            << u"You picked up Gx Castle Shield"_s << true << kaan << u"-"_s;
        QTest::newRow("an item whose name starts with a short word")
            << u"You picked up HP Scroll 1500"_s << true << kaan
            << u"DROP|Kaan|HP Scroll 1500|1|LOCAL_PICKUP"_s;
        QTest::newRow("the item's first letter read apart")
            << u"Ayse has obtained E xceptional Shard."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Exceptional Shard|1|PARTY_BROADCAST"_s;
        QTest::newRow("the item's short first word misread")
            << u"Ayse has obtained Od Lich King's Pride."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Old Lich King's Pride|1|PARTY_BROADCAST"_s;
        QTest::newRow("a count's x glued to a stroke before the item")
            << u"You picked up 6 xiMythril Fragment"_s << true << kaan
            << u"DROP|Kaan|Mythril Fragment|6|LOCAL_PICKUP"_s;
        QTest::newRow("please misread before congratulate")
            << u"Ayse has obtained Crystal, Pledse congratulate them!"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Crystal|1|PARTY_BROADCAST"_s;
        // The notice shares "You got" with the forms of loot lines, and in the next row it even
        // has a number in the place of a count. Neither may become an item.
        QTest::newRow("the mail notice read with other marks")
            << u"You got a nail Press IL] to rea"_s << true << kaan << u"-"_s;
        QTest::newRow("the mail notice with its count")
            << u"You got 4 mail) Press (L] to read"_s << true << kaan << u"-"_s;
        // An item text that contains the form's own verb again comes from two lines read into each
        // other, and no part of it can be assigned with certainty.
        QTest::newRow("an item holding the form's own words")
            << u"Dark Mage pes obtained Ward oar gimet has epiained afiver Bar"_s << true << kaan << u"-"_s;
        QTest::newRow("has read with a quote mark and a stroke for its h")
            << u"Ayse ‘ias obtained 6 Giga."_s << true << kaan << u"PARTY_DROP|Ayşe|Giga|6|PARTY_BROADCAST"_s;
        QTest::newRow("a bold V read as a yen sign") << u"[¥eli] has obtained Broad Sword,"_s << true << kaan
                                                     << u"PARTY_DROP|Veli|Broad Sword|1|PARTY_BROADCAST"_s;
        QTest::newRow("a blank read inside the name's brackets")
            << u"[Ayse ] has obtained 4 Minotaur's Earring,"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Minotaur's Earring|4|PARTY_BROADCAST"_s;
        QTest::newRow("please after a colon")
            << u"Ayse has obtained Heart of Duke:Please congratulate them!"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Heart of Duke|1|PARTY_BROADCAST"_s;
        QTest::newRow("please glued to the item")
            << u"Ayse has obtained Wood StafftPlease congratulate them."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Wood Staff|1|PARTY_BROADCAST"_s;
        // "War" alone begins several catalog items, so the stop cannot end the name there. The
        // text after it is joined on, and "War Scythe" is one item.
        QTest::newRow("a full stop read inside an item's name whose head begins several")
            << u"Ayse has obtained War. Scythe."_s << true << kaan
            << u"PARTY_DROP|Ayşe|War Scythe|1|PARTY_BROADCAST"_s;
        QTest::newRow("the count before adet read as a letter")
            << u"You picked up I adet Plate Shield"_s << true << kaan << u"-"_s;
        // Without the colon the speaker can no longer be told by the form. The line counts only if
        // it begins with a configured member or the player and the rest names a catalog item. The
        // rows that follow vary what stands in the colon's place.
        QTest::newRow("the chat form's colon not read")
            << u"Ayse Belt of Intelligence"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Belt of Intelligence|1|PARTY_BROADCAST"_s;
        QTest::newRow("the chat form's colon read as a question mark")
            << u"[02:32] Ayse? 5 Kukry"_s << true << kaan << u"PARTY_DROP|Ayşe|Kukry|5|PARTY_BROADCAST"_s;
        QTest::newRow("the chat form's colon read as a stroke before the count")
            << u"Ayse/6 Full Plate Pads"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Full Plate Pads|6|PARTY_BROADCAST"_s;
        QTest::newRow("the chat form's colon read as a letter")
            << u"Ayset Amulet of Curse"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Amulet of Curse|1|PARTY_BROADCAST"_s;
        QTest::newRow("the chat form's name glued to the count")
            << u"Ayse7 Blood of Drake"_s << true << kaan
            << u"PARTY_DROP|Ayşe|Blood of Drake|7|PARTY_BROADCAST"_s;
        // The name is cut off at the place where a configured member ends and a catalog item
        // begins, with no blank or mark to show it.
        QTest::newRow("the chat form's name glued to the item")
            << u"AyseIbex Potion"_s << true << kaan << u"PARTY_DROP|Ayşe|Ibex Potion|1|PARTY_BROADCAST"_s;
        // The player's own line gets DROP like his broadcast does, with the origin of a party
        // line, since it was not read from a pick-up.
        QTest::newRow("the player's chat without its colon")
            << u"Kaan Opal"_s << true << kaan << u"DROP|Kaan|Opal|1|PARTY_BROADCAST"_s;
        // From here each row lacks something the rule for a lost colon needs: a configured name,
        // an item, a readable count, a clean start of the item or the loot colour.
        QTest::newRow("without its colon, a stranger's name") << u"Bob Opal"_s << true << kaan << u"-"_s;
        QTest::newRow("without its colon, a self word") << u"You Opal"_s << true << kaan << u"-"_s;
        QTest::newRow("without its colon, no item") << u"Ayse lets go"_s << true << kaan << u"-"_s;
        QTest::newRow("without its colon, a notice") << u"Ayse joined the party"_s << true << kaan << u"-"_s;
        QTest::newRow("without its colon, a broadcast whose count was not read")
            << u"Ayse has obtained g Drake's Heart."_s << true << kaan << u"-"_s;
        QTest::newRow("a broadcast whose verb was misread, a mark after it")
            << u"Ayse has obtainedl@ Two Hearts,"_s << true << kaan << u"-"_s;
        // With the verb misread past repair the line is still saved by its two ends: a configured
        // member in front and a whole catalog item behind. In the row above, the mark after the
        // verb prevents that.
        QTest::newRow("a broadcast whose verb was misread")
            << u"Ayse hastobthined Ring of Courage."_s << true << kaan
            << u"PARTY_DROP|Ayşe|Ring of Courage|1|PARTY_BROADCAST"_s;
        QTest::newRow("without its colon, marks before the item")
            << u"Ays k_Ayse# | Fragment of Pride"_s << true << kaan << u"-"_s;
        QTest::newRow("without its colon, a name far from the member's")
            << u"AysegulRan' Glove ."_s << true << kaan << u"-"_s;
        QTest::newRow("without its colon, not loot-coloured")
            << u"Ayse Belt of Intelligence"_s << false << kaan << u"-"_s;
        // "Yo" must not be enough to take the line for a misread pick-up phrase, or the member's
        // loot would be booked to the player.
        QTest::newRow("a name starting like the pronoun says a counted item")
            << u"Yoda: 2 x Dark Vane"_s << true << kaan << u"PARTY_DROP|Yoda|Dark Vane|2|PARTY_BROADCAST"_s;
    }
    void parsed_lines_book_pickups_broadcasts_and_coins_and_refuse_monsters_and_misreads() {
        QFETCH(QString, line);
        QFETCH(bool, color_ok);
        QFETCH(QString, user);
        QFETCH(QString, event);
        // A new scanner for each row, since a parsed line can add its name to the party and would
        // change how later rows are read. Ayşe is configured so that misread forms of her name
        // have something to be matched to.
        Rig rig = make_rig({.user_name = user, .ref_party_members = {u"Ayşe"_s}});
        // brief turns a refused line into "-", so the comparison also works where parse_line
        // returns no record.
        QCOMPARE(brief(rig.scanner->parse_line(line, color_ok)), event);
    }

    void parse_marks_trash_and_learns() {
        Rig rig = make_rig({.user_name = u"Kaan"_s});
        rig.scanner->set_slot_filter(true, {u"Black Pearl"_s});
        const auto own = rig.scanner->parse_line(u"You picked up Black Pearl"_s);
        QCOMPARE(core::text(*own, ev::item), u"black pearl"_s); // the slot entry as stored
        QVERIFY(core::boolean(*own, ev::is_allowed));
        const auto other = rig.scanner->parse_line(u"Bob has obtained Opal"_s);
        // The default of true makes the check strict: a record without the key would read as
        // allowed and fail here. The trash flag has to be written, not just left out.
        QVERIFY(!core::boolean(*other, ev::is_allowed, true));
        // Bob was learned from his broadcast although his item is trash to the slot filter. The
        // player's own name is not added by his pick-up.
        QCOMPARE(rig.scanner->party_members(), QStringList{u"Bob"_s});
        // Fixes the set of keys a parsed drop carries; y and raw are not among them, because the
        // frame scan adds them afterwards. The coin record further down has four, without item,
        // count or flag for the filter.
        QCOMPARE(own->keys().size(), 7);
        QVERIFY(!own->contains(ev::amount));
        const auto coins = rig.scanner->parse_line(u"You picked up 850 Coins"_s);
        QCOMPARE(coins->keys().size(), 4);
    }

    // ---- the typed event ----
    void a_record_reads_as_an_event_with_defaults_for_absent_or_unreadable_values_data() {
        QTest::addColumn<ChatRecord>("record");
        QTest::addColumn<QString>("event"); // type|amount|member|is_me|item|quantity|is_allowed
        // An empty record reads as the player's own, allowed, and one piece. A producer of records
        // therefore has to write is_me and is_allowed whenever they are false.
        QTest::newRow("nothing given") << ChatRecord{} << u"|0||me||1|allowed"_s;
        QTest::newRow("a real amount is cut toward zero")
            << ChatRecord{{ev::type, ev::COIN}, {ev::amount, 250.9}} << u"COIN|250||me||1|allowed"_s;
        // Cutting toward zero gives -3; rounding down would give -4.
        QTest::newRow("a negative real is cut toward zero too")
            << ChatRecord{{ev::type, ev::COIN}, {ev::amount, -3.7}} << u"COIN|-3||me||1|allowed"_s;
        // The text is trimmed before it is read as a number. One that holds no number, as in the
        // next row, falls back to the field's default: 1 for the quantity, 0 for the amount.
        QTest::newRow("a text that holds a number")
            << ChatRecord{{ev::type, ev::DROP}, {ev::item, u"Opal"_s}, {ev::quantity, u" 3 "_s}}
            << u"DROP|0||me|Opal|3|allowed"_s;
        QTest::newRow("a text that is no number reads as the default")
            << ChatRecord{{ev::type, ev::DROP}, {ev::quantity, u"üç"_s}, {ev::amount, u"x"_s}}
            << u"DROP|0||me||1|allowed"_s;
        // A real this large does not fit a 64-bit integer, and converting it directly would be
        // undefined in C++. The default of 0 is used in its place.
        QTest::newRow("a number beyond 64 bits reads as the default")
            << ChatRecord{{ev::type, ev::COIN}, {ev::amount, 1e30}} << u"COIN|0||me||1|allowed"_s;
        QTest::newRow("a member's trash") << ChatRecord{{ev::type, ev::PARTY_DROP},
                                                        {ev::member, u"Ali"_s},
                                                        {ev::is_me, false},
                                                        {ev::item, u"Rag"_s},
                                                        {ev::is_allowed, false}}
                                          << u"PARTY_DROP|0|Ali|other|Rag|1|trash"_s;
        // Flags may come as text, and "false" and "0" both count as false. Taking any text that is
        // not empty as true would turn both of them round.
        QTest::newRow("flags written as text")
            << ChatRecord{{ev::is_me, u"false"_s}, {ev::is_allowed, u"0"_s}} << u"|0||other||1|trash"_s;
    }
    void a_record_reads_as_an_event_with_defaults_for_absent_or_unreadable_values() {
        QFETCH(ChatRecord, record);
        QFETCH(QString, event);
        const ChatEvent e = ChatEvent::from_record(record);
        QCOMPARE(u"%1|%2|%3|%4|%5|%6|%7"_s.arg(e.type)
                     .arg(e.amount)
                     .arg(e.member, e.is_me ? u"me"_s : u"other"_s, e.item)
                     .arg(e.quantity)
                     .arg(e.is_allowed ? u"allowed"_s : u"trash"_s),
                 event);
    }

    // What the scan parses survives the trip to the typed event and back, also inside a QVariant
    // (a queued signal's argument read as a record).
    void parsed_events_keep_every_key_through_the_typed_event() {
        Rig rig = make_rig({.user_name = u"Kaan"_s});
        // QVariant turns a custom type into a map only through a converter registered at run time,
        // so this stands before the toMap below.
        register_chat_event_type();
        for (const QString& line : {u"You picked up 850 Coins"_s, u"You picked up 3 x Black Pearl"_s,
                                    u"Bob has obtained Opal. Please congratulate them!"_s}) {
            std::optional<ChatRecord> record = rig.scanner->parse_line(line);
            QVERIFY2(record, qPrintable(line));
            // parse_line gives neither key, while events from a frame scan carry both. They are
            // added here so that the round trip covers a record in its full form.
            record->insert(ev::y, 42.5);
            record->insert(ev::raw, line);
            const ChatEvent e = ChatEvent::from_record(*record);
            QCOMPARE(e.to_record(), *record);
            QCOMPARE(QVariant::fromValue(e).toMap(), *record);
            // The way back is checked as well: a field that to_record dropped or changed would
            // make the two events differ.
            QCOMPARE(ChatEvent::from_record(e.to_record()), e);
        }
    }

    // ---- pairing ----
    void own_broadcast_pairs_with_one_local_pickup_and_surplus_broadcasts_stay() {
        // Pick-up and broadcast of one drop are two lines in the chat. The item of the broadcast
        // below differs in case and has a blank at its end, so the pairing has to compare the
        // names folded and trimmed.
        ChatRecord local1 = drop(u"Black Pearl"_s, u"Kaan"_s, 10);
        local1[ev::is_me] = true;
        local1[ev::origin] = ev::LOCAL_PICKUP;
        ChatRecord local2 = local1;
        local2[ev::y] = 40.0;
        ChatRecord broadcast = drop(u"black pearl "_s, u"Kaan"_s, 25);
        broadcast[ev::is_me] = true;
        broadcast[ev::origin] = ev::PARTY_BROADCAST;
        ChatRecord mine = coin(500, u"Kaan"_s);
        mine[ev::is_me] = true;
        mine[ev::y] = 30.0;
        const ChatRecord other = drop(u"Opal"_s, u"Ahmet"_s, 5, ev::PARTY_DROP);
        // The input is out of order on purpose. The result comes sorted by y, at 5, 10, 30 and 40;
        // the broadcast at 25 is gone, absorbed by one of the two local pick-ups, and the coins
        // and the other member's drop are untouched.
        const QList<ChatRecord> kept = ChatScanner::pair_user_drops({local1, broadcast, mine, other, local2});
        QCOMPARE(kept, (QList<ChatRecord>{other, local1, mine, local2}));

        // More broadcasts than local pick-ups: the surplus broadcasts stay.
        ChatRecord b2 = broadcast, b3 = broadcast;
        // Three broadcasts at 25, 50 and 60 meet two pick-ups. Each pick-up absorbs one, the
        // earliest first, so the broadcast at 60 remains: it may belong to a pick-up line that was
        // not read.
        b2[ev::y] = 50.0;
        b3[ev::y] = 60.0;
        QCOMPARE(ChatScanner::pair_user_drops({local1, broadcast, b2, local2, b3}),
                 (QList<ChatRecord>{local1, local2, b3}));
    }

    // ---- tolerant equality and signatures ----
    void events_match_within_small_coin_and_spelling_differences_but_not_across_kinds_or_items_data() {
        QTest::addColumn<ChatRecord>("a");
        QTest::addColumn<ChatRecord>("b");
        QTest::addColumn<bool>("match");
        QTest::newRow("coins within 5 %") << coin(1000) << coin(1040) << true;
        // The larger amount sets the tolerance: 5 % of 1052 is 52.6, which covers the difference
        // of 52. For 1053 it is 52.65, and the difference of 53 is too much.
        QTest::newRow("coins 1052 of 1000") << coin(1000) << coin(1052) << true;
        QTest::newRow("coins 1053 of 1000") << coin(1000) << coin(1053) << false;
        // For small amounts the tolerance is 10 and not 5 %, which would be about 5 here. The
        // difference of 11 is just beyond it; zero against ten in the next row is just inside.
        QTest::newRow("small coins beyond 10") << coin(100) << coin(111) << false;
        QTest::newRow("zero and ten") << coin(0) << coin(10) << true;
        // 5 % of 220 is 11, the exact difference. Measured on the smaller amount it would be 10.45
        // and the two would not match, so this row fixes which of them counts.
        QTest::newRow("tolerance 11 at 220") << coin(220) << coin(209) << true;
        QTest::newRow("member one letter off")
            << drop(u"Opal"_s, u"abcd"_s) << drop(u"Opal"_s, u"abce"_s) << true;
        QTest::newRow("member three letters off")
            << drop(u"Opal"_s, u"abcd"_s) << drop(u"Opal"_s, u"axyz"_s) << false;
        // The Turkish dotless ı and ş are folded before the names are compared, so a reading
        // without them is still the same member.
        QTest::newRow("dotless i in member")
            << drop(u"Opal"_s, u"Işık"_s) << drop(u"Opal"_s, u"isik"_s) << true;
        // A missing member is not a wildcard. The function is static and does not know the user
        // name, so it cannot fill the gap.
        QTest::newRow("no member against a member")
            << ChatRecord{{ev::type, ev::DROP}, {ev::item, u"Opal"_s}} << drop(u"Opal"_s, u"Kaan"_s) << false;
        QTest::newRow("drop against party drop")
            << drop(u"Opal"_s) << drop(u"Opal"_s, u"Ahmet"_s, 0, ev::PARTY_DROP) << false;
        QTest::newRow("item case and blanks") << drop(u"Black Pearl"_s) << drop(u" black pearl"_s) << true;
        QTest::newRow("item misread") << drop(u"Black Pearl"_s) << drop(u"Black Pear1"_s) << true;
        QTest::newRow("other item") << drop(u"Black Pearl"_s) << drop(u"Opal"_s) << false;
    }
    void events_match_within_small_coin_and_spelling_differences_but_not_across_kinds_or_items() {
        QFETCH(ChatRecord, a);
        QFETCH(ChatRecord, b);
        QFETCH(bool, match);
        QCOMPARE(ChatScanner::_events_match(a, b), match);
    }

    void event_signatures_fold_case_and_party_drops_and_take_the_user_for_no_member() {
        Rig rig = make_rig({.user_name = u"KAAN"_s});
        const ChatScanner& s = *rig.scanner;
        const ChatRecord no_member{{ev::type, ev::DROP}, {ev::item, u" Opal"_s}};
        // The signature is stricter than the tolerant comparison about spelling, but more lenient
        // about the source: a missing member is taken to be the user, and PARTY_DROP counts as
        // DROP. Case and outer blanks of item and member are folded.
        QCOMPARE(s._event_signature(no_member),
                 s._event_signature(drop(u"opal"_s, u"kaan "_s, 0, ev::PARTY_DROP)));
        // The fields are type, amount, item and member. Coins leave the item empty, and the
        // capital İ folds to a plain i.
        QCOMPARE(s._event_signature(coin(500, u"İnci"_s)),
                 (EventSignature{ev::COIN, 500, QString(), u"inci"_s}));
        // The two notions of equality differ: the record without a member, equal by signature to a
        // drop of the user, does not match one here.
        QVERIFY(!ChatScanner::_events_match(no_member, drop(u"Opal"_s, u"KAAN"_s)));
    }

    // ---- new-event detection, the clock set by hand ----
    void first_frame_primes() {
        Rig rig = make_rig();
        *rig.now = 5.0;
        const QList<ChatRecord> frame = named_list({u"A"_s, u"B"_s});
        // The lines already in the chat when the program starts were not gained now, so the first
        // frame reports none of them as new.
        QVERIFY(rig.scanner->_detect_new_events(frame).isEmpty());
        QCOMPARE(rig.scanner->prev_frame_events(), frame);
        const auto history = rig.scanner->recent_history();
        // Primed events do go into the history, with the time of the frame, so that they are known
        // when the next frame comes.
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).second, 5.0);
        QCOMPARE(history.at(1).second, 5.0);
    }

    void new_events_are_only_lines_the_chat_has_not_shown_before_data() {
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<bool>("empty_between");
        QTest::addColumn<double>("now");
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QList<int>>("fresh"); // indexes into current
        // The two frames overlap in C and D, the end of the earlier one and the start of the later
        // one. Only what comes after the overlap is new, at the indexes 2 and 3.
        QTest::newRow("scrolled by two") << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s} << false << 10.0
                                         << QStringList{u"C"_s, u"D"_s, u"E"_s, u"F"_s} << QList<int>{2, 3};
        // The frames are laid over one another, not compared as sets: A X matches the first two
        // lines, and the second X is a second drop of the same item. A test for "seen before"
        // would lose it.
        QTest::newRow("same drop twice") << QStringList{u"A"_s, u"X"_s} << false << 10.0
                                         << QStringList{u"A"_s, u"X"_s, u"X"_s} << QList<int>{2};
        QTest::newRow("unchanged") << QStringList{u"A"_s, u"B"_s} << false << 10.0
                                   << QStringList{u"A"_s, u"B"_s} << QList<int>{};
        // A smaller part of a chat already seen, as when the window shows fewer lines, gives
        // nothing new although its first line is not the first of the earlier frame.
        QTest::newRow("contained") << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s} << false << 10.0
                                   << QStringList{u"B"_s, u"C"_s} << QList<int>{};
        // The empty frame in between clears the previous frame, so here the event has to be
        // recognised from the chat remembered earlier.
        QTest::newRow("seen 1 s ago")
            << QStringList{u"X"_s} << true << 1.0 << QStringList{u"X"_s} << QList<int>{};
        // A chat hidden and shown again books nothing, however long it was hidden.
        QTest::newRow("shown again after 2 s")
            << QStringList{u"X"_s} << true << 2.0 << QStringList{u"X"_s} << QList<int>{};
        // Without a common line there is no overlap to align on, and the whole frame counts as
        // new.
        QTest::newRow("a chat never seen") << QStringList{u"X"_s, u"Z"_s} << false << 10.0
                                           << QStringList{u"A"_s, u"B"_s} << QList<int>{0, 1};
        // A is recognised across the empty frame and B is not held back with it: the memory of the
        // chat still allows a new line at its end.
        QTest::newRow("after an empty frame, one new")
            << QStringList{u"A"_s} << true << 10.0 << QStringList{u"A"_s, u"B"_s} << QList<int>{1};
    }
    void new_events_are_only_lines_the_chat_has_not_shown_before() {
        QFETCH(QStringList, previous);
        QFETCH(bool, empty_between);
        QFETCH(double, now);
        QFETCH(QStringList, current);
        QFETCH(QList<int>, fresh);
        Rig rig = make_rig();
        *rig.now = 0.0;
        // The first call primes the scanner; the call under test has to be a later one.
        QVERIFY(rig.scanner->_detect_new_events(named_list(previous)).isEmpty());
        if (empty_between) QVERIFY(rig.scanner->_detect_new_events({}).isEmpty());
        *rig.now = now;
        const QList<ChatRecord> cur = named_list(current);
        QList<ChatRecord> want;
        // The expected events are records of the current frame, with their rows there, not the
        // earlier records they resemble.
        for (int i : fresh)
            want << cur.at(i);
        QCOMPARE(rig.scanner->_detect_new_events(cur), want);
        // Holds the whole current frame and not just the new events, since the next frame has to
        // be laid over all of it.
        QCOMPARE(rig.scanner->prev_frame_events(), cur);
    }

    void history_pruned_at_sixty_seconds() {
        Rig rig = make_rig();
        rig.scanner->_detect_new_events(named_list({u"A"_s}));
        *rig.now = 59.9;
        // A is seen again here, but its entry keeps the time 0. Seeing a line again neither renews
        // its age nor adds a second entry.
        rig.scanner->_detect_new_events(named_list({u"A"_s, u"B"_s}));
        QCOMPARE(rig.scanner->recent_history().size(), 2);
        *rig.now = 60.0;
        rig.scanner->_detect_new_events(named_list({u"A"_s, u"B"_s, u"C"_s}));
        // At 60.0 the entry of A is exactly sixty seconds old and already gone, although A is
        // still on the screen. The limit itself does not belong to the time kept.
        const auto history = rig.scanner->recent_history();
        QCOMPARE(history.size(), 2); // A of time 0 gone; B of 59.9 and C of 60.0 stay
        QCOMPARE(history.at(0).second, 59.9);
        QCOMPARE(history.at(1).second, 60.0);
    }

    // ---- the frame scan ----
    void enhanced_frame_scales_by_row_count_pads_black_and_refuses_non_bgr_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("padded_width");
        QTest::addColumn<int>("padded_height");
        // The border adds 32 pixels to each dimension: 100 x 2.5 + 32 = 282 and 480 x 2.5 + 32 =
        // 1232. One row more drops the factor to 2, which gives 481 x 2 + 32 = 994, so the taller
        // region gives the smaller image.
        QTest::newRow("480 rows: 2.5 times") << 100 << 480 << 282 << 1232;
        QTest::newRow("481 rows: 2 times") << 100 << 481 << 232 << 994;
        // 301 x 2.5 is 752.5; the half is cut off and not rounded up, and with the border the
        // width is 784.
        QTest::newRow("fraction truncated") << 301 << 200 << 784 << 532;
        QTest::newRow("smallest region") << 50 << 50 << 157 << 157;
    }
    void enhanced_frame_scales_by_row_count_pads_black_and_refuses_non_bgr() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, padded_width);
        QFETCH(int, padded_height);
        const cv::Mat padded = enhance_frame(cv::Mat(height, width, CV_8UC3, cv::Scalar(200, 200, 200)));
        QCOMPARE(padded.cols, padded_width);
        QCOMPARE(padded.rows, padded_height);
        // The corner lies in the black border, and the pixel at (kBorder, kBorder) is the first of
        // the scaled picture. Checking both fixes where the border ends.
        QCOMPARE(padded.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
        QCOMPARE(padded.at<cv::Vec3b>(kBorder, kBorder), cv::Vec3b(200, 200, 200));
        QVERIFY_THROWS_EXCEPTION(std::exception, enhance_frame(cv::Mat()));
        // A picture with four channels is refused, not converted, so whoever captures the screen
        // has to bring it to three channels first.
        QVERIFY_THROWS_EXCEPTION(std::exception, enhance_frame(cv::Mat(10, 10, CV_8UC4)));
    }

    void scan_orders_and_corrects_rows() {
        Rig rig = make_rig({.user_name = u"Kaan"_s,
                            .party_members = {u"Ahmet"_s, u"Mehmet"_s},
                            .color_filter_enabled = false});
        // Keeps the size of the picture the engine was given, to show that it gets the enlarged
        // frame and not the captured one.
        cv::Size seen;
        *rig.lines = [&](const cv::Mat& padded) {
            seen = padded.size();
            return QList<OcrEngineLine>{
                engine_line(u"You picked up Opal"_s, 40),
                engine_line(u"Ahmet has obtained Crystal. Mehmet has obtained Opal."_s, 16),
                engine_line(u"You picked up 850 Coins"_s, 10), engine_line(u"hello there"_s, 12)};
        };
        const cv::Mat frame(100, 240, CV_8UC3, cv::Scalar(0, 0, 0));
        // Forced, because an ordinary first scan would only prime the state and return nothing.
        const QList<ChatRecord> events = rig.scanner->scan_frame(frame, true);
        // 240 x 2.5 + 32 = 632 and 100 x 2.5 + 32 = 282, the sizes that enhance_frame gives.
        QCOMPARE(seen, cv::Size(632, 282));
        // Rows 16, 10 and 12 all become 0 and keep the engine's order; pieces of one line keep theirs.
        QCOMPARE(briefs(events), (QStringList{u"PARTY_DROP|Ahmet|Crystal|1|PARTY_BROADCAST"_s,
                                              u"PARTY_DROP|Mehmet|Opal|1|PARTY_BROADCAST"_s,
                                              u"COIN|Kaan|850|me"_s, u"DROP|Kaan|Opal|1|LOCAL_PICKUP"_s}));
        // The engine's row 16 less the border of 16 gives 0. The coins at row 10 would fall to -6
        // and are held at 0, which is why they do not come before the line of row 16.
        QCOMPARE(core::real(events.at(0), ev::y), 0.0);
        QCOMPARE(core::real(events.at(1), ev::y), 0.0);
        QCOMPARE(core::real(events.at(2), ev::y), 0.0);
        // Row 40 less the border is 24. The enlargement is not taken out, which would give 9.6: y
        // serves to order the lines and is no position in the captured region.
        QCOMPARE(core::real(events.at(3), ev::y), 24.0);
        // One engine line held two broadcasts and was cut into two events. Each keeps its own
        // sentence as raw text, not the whole line.
        QCOMPARE(core::text(events.at(0), ev::raw), u"Ahmet has obtained Crystal."_s);
        QCOMPARE(core::text(events.at(1), ev::raw), u"Mehmet has obtained Opal."_s);
        // A forced scan leaves the detection state alone.
        QVERIFY(rig.scanner->is_first_scan());
        QVERIFY(rig.scanner->prev_frame_events().isEmpty());
    }

    // A scanned line whose form words had to be put right books its name, which stays out of the
    // party, asked after the scan too.
    void names_of_a_line_put_right_stay_out_of_the_party() {
        Rig rig = make_rig({.user_name = u"Kaan"_s, .color_filter_enabled = false});
        *rig.lines = [](const cv::Mat&) {
            return QList<OcrEngineLine>{engine_line(u"Zeynep hes obtained Opal."_s, 20)};
        };
        const cv::Mat frame(100, 240, CV_8UC3, cv::Scalar(0, 0, 0));
        QCOMPARE(briefs(rig.scanner->scan_frame(frame, true)),
                 QStringList{u"PARTY_DROP|Zeynep|Opal|1|PARTY_BROADCAST"_s});
        // The properly read broadcast in parse_marks_trash_and_learns adds its member to the
        // party. Here "hes" had to be repaired first, so the name may be misread too and must not
        // become a target for later matching.
        QVERIFY(rig.scanner->party_members().isEmpty());
        QVERIFY(!rig.scanner->takes_into_party(u"Zeynep"_s));
    }

    void scan_detects_across_frames() {
        Rig rig = make_rig({.user_name = u"Kaan"_s, .color_filter_enabled = false});
        // The lambda below refers to this list and does not copy it, so changing the list is what
        // changes the chat on the next scan.
        QList<OcrEngineLine> lines = {engine_line(u"You picked up Opal"_s, 20)};
        *rig.lines = [&](const cv::Mat&) { return lines; };
        const cv::Mat frame(100, 240, CV_8UC3, cv::Scalar(0, 0, 0));
        QVERIFY(rig.scanner->scan_frame(frame).isEmpty()); // primes
        lines << engine_line(u"You picked up Crystal"_s, 60);
        *rig.now = 1.0;
        // Opal is aligned with the frame before, and Crystal below it is the one new line.
        QCOMPARE(briefs(rig.scanner->scan_frame(frame)), QStringList{u"DROP|Kaan|Crystal|1|LOCAL_PICKUP"_s});
        // A forced scan gives both lines again although neither is new. It reads the frame without
        // asking the detection.
        QCOMPARE(rig.scanner->scan_frame(frame, true).size(), 2);
        // An empty frame empties the previous frame; the chat seen still holds the lines.
        lines.clear();
        QVERIFY(rig.scanner->scan_frame(frame).isEmpty());
        QVERIFY(rig.scanner->prev_frame_events().isEmpty());
        lines = {engine_line(u"You picked up Crystal"_s, 20)};
        *rig.now = 2.0;
        // Crystal was booked at time 1 and has since left the screen for one frame. Showing it
        // again is no second drop.
        QVERIFY(rig.scanner->scan_frame(frame).isEmpty());
        *rig.now = 10.0;
        lines.clear();
        // Forced, so it leaves the detection as it was. The ordinary scan after it still knows
        // Crystal, now nine seconds after it was booked.
        rig.scanner->scan_frame(frame, true);
        lines = {engine_line(u"You picked up Crystal"_s, 20)};
        QVERIFY(rig.scanner->scan_frame(frame).isEmpty());
    }

    // A doubtful line read once more: the second reading counts only where the first gives no
    // event, and only under the same rules (its score, its length, the line's colour).
    void second_reading_books_only_where_the_first_gives_nothing_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<double>("first_score");
        QTest::addColumn<QString>("again");
        QTest::addColumn<double>("again_score");
        QTest::addColumn<bool>("drop_colour");
        QTest::addColumn<QStringList>("booked");
        const QString coins = u"You picked up 81,376 Coins"_s;
        // The first reading shows coins but no amount that can be used; the second has the digits,
        // and the event is taken from it as a whole.
        QTest::newRow("unknown digits: the second's amount")
            << u"You picked up ????? Coins"_s << 0.8 << coins << 0.8 << true
            << QStringList{u"COIN|Kaan|81376|me"_s};
        // The two readings differ by one coin and the second has the better score. The first still
        // wins because it gives an event: the scores are not weighed against each other.
        QTest::newRow("first books: the second is not asked")
            << u"You picked up 81,375 Coins"_s << 0.8 << coins << 0.9 << true
            << QStringList{u"COIN|Kaan|81375|me"_s};
        // With a score of 0.2 the first reading falls under the limit of 0.35 and is not parsed.
        // That alone does not lose the line, since the second is judged by its own score.
        QTest::newRow("first too unsure: the second alone")
            << u"Yo pkd ?? Cns"_s << 0.2 << coins << 0.6 << true << QStringList{u"COIN|Kaan|81376|me"_s};
        QTest::newRow("second too unsure: nothing")
            << u"You picked up ????? Coins"_s << 0.8 << coins << 0.2 << true << QStringList{};
        QTest::newRow("second unknown digits too: nothing")
            << u"You picked up ????? Coins"_s << 0.8 << u"You picked up ??,??? Coins"_s << 0.9 << true
            << QStringList{};
        // The colour belongs to the place on the screen and not to the text, so a better second
        // reading cannot make up for a line in another colour.
        QTest::newRow("no drop colour: nothing either way")
            << u"~~ ~~~ ~~~~"_s << 0.8 << u"Ahmet: Opal"_s << 0.9 << false << QStringList{};
        QTest::newRow("loot-coloured line the first misread")
            << u"~~ ~~~ ~~~~"_s << 0.8 << u"Ahmet: Opal"_s << 0.9 << true
            << QStringList{u"PARTY_DROP|Ahmet|Opal|1|PARTY_BROADCAST"_s};
        QTest::newRow("party drop the first misread")
            << u"~~ ~~~ ~~~~"_s << 0.6 << u"Ahmet has obtained Opal."_s << 0.9 << true
            << QStringList{u"PARTY_DROP|Ahmet|Opal|1|PARTY_BROADCAST"_s};
        // The second reading lost a count the first shows unread: its item of one is no booking.
        QTest::newRow("count unread by the first, lost by the second")
            << u"You picked up Opal x?"_s << 0.8 << u"You picked up Opal"_s << 0.9 << true << QStringList{};
        QTest::newRow("count read as a mark before the item, lost by the second")
            << u"Ahmet: ?-Opal"_s << 0.8 << u"Ahmet: Opal"_s << 0.9 << true << QStringList{};
        // Question marks in a time stamp say nothing about the item's count. Without this
        // exception the rule of the two rows above would also refuse pick-ups whose stamp alone
        // was unreadable.
        QTest::newRow("a time stamp's unknown digits are no count")
            << u"[??:??] ~~ ~~~~~"_s << 0.6 << u"[12:41] You picked up Opal"_s << 0.9 << true
            << QStringList{u"DROP|Kaan|Opal|1|LOCAL_PICKUP"_s};
    }
    void second_reading_books_only_where_the_first_gives_nothing() {
        QFETCH(QString, first);
        QFETCH(double, first_score);
        QFETCH(QString, again);
        QFETCH(double, again_score);
        QFETCH(bool, drop_colour);
        QFETCH(QStringList, booked);
        Rig rig =
            make_rig({.user_name = u"Kaan"_s, .party_members = {u"Ahmet"_s}, .color_filter_enabled = true});
        *rig.lines = [&](const cv::Mat&) {
            // again and again_score hold the second reading of the same line. The word boxes are
            // shared, so both readings are judged for colour over the same pixels.
            OcrEngineLine line = engine_line(first, 20, first_score);
            line.again = again;
            line.again_score = again_score;
            return QList<OcrEngineLine>{line};
        };
        // Drop-coloured text (yellow) over the whole frame, or none.
        const cv::Mat frame(60, 240, CV_8UC3, drop_colour ? cv::Scalar(40, 220, 255) : cv::Scalar(5, 5, 5));
        // Forced, so that the result is what the frame holds and not what the detection makes of a
        // first frame.
        QCOMPARE(briefs(rig.scanner->scan_frame(frame, true)), booked);
    }

    void scan_without_events_ends_the_first_scan_only_when_not_forced() {
        Rig rig = make_rig();
        *rig.lines = [](const cv::Mat&) { return QList<OcrEngineLine>{engine_line(u"hello there"_s, 20)}; };
        const cv::Mat frame(60, 60, CV_8UC3, cv::Scalar(0, 0, 0));
        // A forced scan may run at any time, for example beside the regular ones, so it must not
        // use up the priming. If it did, the next ordinary scan would report the old lines of the
        // chat as new.
        QVERIFY(rig.scanner->scan_frame(frame, true).isEmpty());
        QVERIFY(rig.scanner->is_first_scan()); // forced: the flag stays
        QVERIFY(rig.scanner->scan_frame(frame).isEmpty());
        QVERIFY(!rig.scanner->is_first_scan());
    }

    void engine_errors_reach_the_caller() {
        Rig rig = make_rig();
        *rig.lines = [](const cv::Mat&) -> QList<OcrEngineLine> { throw std::runtime_error("engine broke"); };
        // The error is passed on and not turned into an empty result, so the caller can tell a
        // broken engine from a chat without loot.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, rig.scanner->scan_frame(cv::Mat(60, 60, CV_8UC3)));
    }

    // The GUI thread changes members and filters while a worker scans; both finish.
    void setters_beside_a_scan() {
        Rig rig = make_rig({.user_name = u"Kaan"_s, .color_filter_enabled = false});
        *rig.lines = [](const cv::Mat&) {
            return QList<OcrEngineLine>{
                engine_line(u"Ahmet has obtained Opal. Zeynep has obtained Crystal."_s, 20),
                engine_line(u"Bob: Black Pearl"_s, 60)};
        };
        const cv::Mat frame(80, 120, CV_8UC3, cv::Scalar(0, 0, 0));
        // Set by the worker and read by the loop below on the other thread, so it has to be
        // atomic.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < 40; ++i)
                rig.scanner->scan_frame(frame, i % 2 == 0);
            done = true;
        });
        int rounds = 0;
        while (!done) {
            // These four calls change state that the scan uses at the same moment: the members,
            // the slot items, the learned names and the detection history. The lookup belongs here
            // because it can add a name to the party.
            rig.scanner->set_party_members(u"Ahmet, Veli"_s);
            rig.scanner->set_slot_filter(true, {u"Opal"_s});
            rig.scanner->find_party_member(u"Mehmet"_s);
            rig.scanner->reset_state();
            ++rounds;
        }
        // The worker uses the rig and the frame through references, so it has to end before they
        // go out of scope.
        worker.join();
        // No result of the scans is checked, since it depends on how the threads interleave. This
        // only makes sure that the setters ran at least once.
        QVERIFY(rounds > 0);
    }

    // ---- text bands of a rendered chat ----
    void text_bands_give_one_band_per_rendered_line_and_none_for_an_empty_chat() {
        const corpus::Frame& frame = corpus::frames().first();
        // The bands are looked for in the enlarged and padded frame, the same kind of picture the
        // engine is handed during a scan. Their coordinates are those of that picture.
        const cv::Mat padded = enhance_frame(corpus::to_bgr(corpus::render(frame.lines, frame.seed)));
        const QList<TextBand> bands = find_text_bands(padded);
        QCOMPARE(bands.size(), frame.lines.size());
        // The bands come from top to bottom. Neighbours may overlap by up to 20 enlarged pixels,
        // so code that uses them must not count on a gap between two lines.
        for (int i = 1; i < bands.size(); ++i)
            QVERIFY(bands.at(i).top >= bands.at(i - 1).bottom - 20);
        // A floor for the size, in enlarged pixels: it keeps specks of the background from passing
        // as lines of text.
        for (const TextBand& b : bands)
            QVERIFY(b.right - b.left > 100 && b.bottom - b.top > 20);
        QVERIFY(find_text_bands(enhance_frame(corpus::to_bgr(corpus::render_empty(3)))).isEmpty());
    }

    // ---- region capture ----
    void capture_rect_fills_missing_sides_bounds_the_size_refuses_text_and_clips_to_the_desktop_data() {
        QTest::addColumn<QVariantMap>("roi");
        QTest::addColumn<QRect>("rect");
        // The width of 10 is raised to 50, the smallest side, while the height of 400 is left
        // alone. The negative x stays, as a monitor to the left of the primary one has negative
        // columns.
        QTest::newRow("left of the primary monitor")
            << QVariantMap{{u"x"_s, -20}, {u"y"_s, 5}, {u"width"_s, 10}, {u"height"_s, 400}}
            << QRect(-20, 5, 50, 400);
        // A missing width becomes 300 and a missing height 200. A missing x or y becomes 0, as the
        // later rows show.
        QTest::newRow("only a corner") << QVariantMap{{u"x"_s, 3}, {u"y"_s, 4}} << QRect(3, 4, 300, 200);
        // Cut toward zero: 12.7 becomes 12 and -0.5 becomes 0, not -1.
        QTest::newRow("fraction truncated")
            << QVariantMap{{u"x"_s, 12.7}, {u"y"_s, -0.5}} << QRect(12, 0, 300, 200);
        QTest::newRow("number as text") << QVariantMap{{u"x"_s, u"8"_s}} << QRect(8, 0, 300, 200);
        // Each side is held to the limit by itself, so a mistyped width cannot ask for a picture
        // of enormous size.
        QTest::newRow("size bounded") << QVariantMap{{u"width"_s, 100000}, {u"height"_s, 9000}}
                                      << QRect(0, 0, kMaxCaptureSide, kMaxCaptureSide);
    }
    void capture_rect_fills_missing_sides_bounds_the_size_refuses_text_and_clips_to_the_desktop() {
        QFETCH(QVariantMap, roi);
        QFETCH(QRect, rect);
        QCOMPARE(capture_rect(roi), std::optional<QRect>(rect));
        // An empty map means that no region was chosen and gives no rectangle, whereas a single
        // key is enough for the defaults to fill in the rest.
        QCOMPARE(capture_rect({}), std::optional<QRect>());
        // Text that holds no number is an error and not a missing value. Falling back to 0 would
        // capture the wrong place without a word.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, capture_rect({{u"x"_s, u"left"_s}}));
        // Columns -20 to -1 lie outside a desktop that begins at 0, so 30 of the 50 remain and x
        // moves to 0. On the next line the desktop begins at -1920 and the same region is kept
        // whole.
        QCOMPARE(clip_to_desktop(QRect(-20, 5, 50, 400), QRect(0, 0, 1920, 1080)), QRect(0, 5, 30, 400));
        QCOMPARE(clip_to_desktop(QRect(-20, 5, 50, 400), QRect(-1920, 0, 3840, 1080)),
                 QRect(-20, 5, 50, 400));
    }

    void capture_retries_once() {
        Rig rig = make_rig();
        ChatScanner& s = *rig.scanner;
        // Without a region no grabber is even made: it is created at the first capture that needs
        // one, not with the scanner.
        QVERIFY(!s.capture_roi({}));
        QCOMPARE(rig.grabs->made, 0);

        // Covers columns -100 to 19. The fake's desktop at first reaches that far left, so the
        // full width of 120 comes back; the last step of the test narrows it.
        const QVariantMap roi{{u"x"_s, -100}, {u"y"_s, 10}, {u"width"_s, 120}, {u"height"_s, 60}};
        const auto first = s.capture_roi(roi);
        QVERIFY(first);
        QCOMPARE(first->channels(), 3);
        QCOMPARE(first->cols, 120);
        QCOMPARE(first->rows, 60);
        QCOMPARE(first->at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
        QVERIFY(s.capture_roi(roi));
        QCOMPARE(rig.grabs->made, 1); // reused

        // One failure: the grabber in use is closed, a second one is made and the capture succeeds
        // with it. The caller gets a picture, and nothing is printed about it.
        rig.grabs->fail_next = 1;
        {
            fakes::StdoutCatcher out;
            QVERIFY(s.capture_roi(roi));
            QVERIFY(out.text().isEmpty());
        }
        QCOMPARE(rig.grabs->made, 2);
        QCOMPARE(rig.grabs->closed, 1);

        // Now the replacement fails too. There is no third try: the call returns nothing and
        // prints one line, so a capture that repeats many times a minute adds a single message per
        // failed call.
        rig.grabs->fail_next = 2;
        {
            fakes::StdoutCatcher out;
            QVERIFY(!s.capture_roi(roi));
            const QString printed = out.text();
            QVERIFY(printed.startsWith(u"Ekran yakalama geçici hatası: grab failed"_s));
            QCOMPARE(printed.count(u'\n'), 1);
        }
        // The second grabber failed and was replaced by the third, which failed as well. The next
        // capture works with the count still at 3, so the third one was kept and is used again.
        QCOMPARE(rig.grabs->made, 3);
        QVERIFY(s.capture_roi(roi));
        QCOMPARE(rig.grabs->made, 3);

        // Clipped to the desktop: a region hanging off its left edge keeps only what is on it.
        rig.grabs->desktop = QRect(0, 0, 1920, 1080);
        const auto clipped = s.capture_roi(roi);
        QVERIFY(clipped);
        // Of the columns -100 to 19 the ones from 0 on are left, which makes 20. The grabber
        // already in use reports the changed desktop, so the region is clipped anew at each
        // capture.
        QCOMPARE(clipped->cols, 20);
    }
};

// Supplies main, which creates the Qt application and runs the test slots. The moc output has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ScannerTest)
#include "test_scanner.moc"
