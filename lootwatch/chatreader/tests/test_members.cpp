// Party members read from chat by the English model: Turkish names folded to ASCII, brackets read
// as letters, and which readings the scanner takes into the party.
#include "fakes.h"

#include "chatreader/scanner.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

// Puts a fakes::Platform in the scanner's OCR seam. The tests here hand the scanner only text,
// through find_party_member and parse_line, and no image. Ownership of the platform passes to the
// seams and then to the scanner, so a test keeps no handle on it.
std::unique_ptr<ChatScanner> scanner(const ScannerOptions& options) {
    auto platform = std::make_unique<fakes::Platform>();
    ScannerSeams seams;
    seams.ocr_platform = std::move(platform);
    return std::make_unique<ChatScanner>(options, std::move(seams));
}

} // namespace

// Each slot ending in _data fills the table for the slot it is named after, and Qt Test runs that
// slot once per row. The first pair asks SmartMemberResolver alone which name a reading stands
// for. The others ask a ChatScanner, which also decides whether the name is booked and whether it
// joins the party. Each row builds its own scanner, so a name learned in one row cannot change the
// next.
class MembersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Readings of configured or learned names resolve to them as the party writes them.
    void folded_readings_resolve_data() {
        // party holds the names learned so far and refs the configured ones. A row usually fills
        // only one of them, so it shows which list resolved the reading. Column names and types
        // must match the QFETCH lines of the test, or the fetch fails at run time.
        QTest::addColumn<QString>("read");
        QTest::addColumn<QStringList>("party");
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QString>("name");
        const QStringList none;
        const QStringList turkish{u"Müge"_s, u"Ilgın"_s, u"Tuğba"_s, u"Gökhan"_s};
        QTest::newRow("ü read as ii") << u"Miige"_s << none << turkish << u"Müge"_s;
        // Folded to ASCII and lower case, Ilgın is "ilgin", so this reading has one letter too
        // many at its end.
        QTest::newRow("ı read with a stroke more") << u"ilgini"_s << none << turkish << u"Ilgın"_s;
        QTest::newRow("I read as l") << u"llgin"_s << none << turkish << u"Ilgın"_s;
        QTest::newRow("closing bracket read as j") << u"Tugbaj"_s << none << turkish << u"Tuğba"_s;
        QTest::newRow("closing bracket read as |") << u"Tugba|"_s << none << turkish << u"Tuğba"_s;
        // With nothing configured, the spelling learned first is the standard: IIgin becomes
        // llgin, although neither need be how the player writes it.
        QTest::newRow("learned member, read another way")
            << u"IIgin"_s << QStringList{u"llgin"_s} << none << u"llgin"_s;
        QTest::newRow("nobody close stays as read") << u"Zeynep"_s << none << turkish << u"Zeynep"_s;
        // The rows below pass this list now as party, now as refs, so look-alike letters must
        // resolve against learned and configured names alike.
        const QStringList party{u"Büşra"_s, u"Gökhan"_s, u"Müge"_s, u"Tuğba"_s, u"Dark_Mage"_s, u"Işık"_s};
        QTest::newRow("ü and ş read as ii and s") << u"Biisra"_s << party << none << u"Büşra"_s;
        QTest::newRow("ö read as d") << u"Gdkhan"_s << party << none << u"Gökhan"_s;
        QTest::newRow("ö read as e") << u"Gekhan"_s << none << party << u"Gökhan"_s;
        QTest::newRow("ü read as i") << u"Mige"_s << party << none << u"Müge"_s;
        // Two repairs in one reading: the final j goes as a bracket, then d stands for ğ, which
        // leaves Tuğba.
        QTest::newRow("ğ read as d, bracket as j") << u"Tudbaj"_s << none << party << u"Tuğba"_s;
        QTest::newRow("underscore read as a blank") << u"Dark Mage"_s << party << none << u"Dark_Mage"_s;
        QTest::newRow("ş and ı read as k and i") << u"Ikik"_s << party << none << u"Işık"_s;
        // Mie is one letter shorter than Müge: i stands for ü and the g is missing. The same
        // reading is refused in plain_misreadings_are_refused, where more than one configured name
        // is that near.
        QTest::newRow("ü read as i and a letter lost") << u"Mie"_s << party << none << u"Müge"_s;
        QTest::newRow("ü and ş read as l and s") << u"Blsra"_s << none << party << u"Büşra"_s;
        const QStringList game{u"Çağrı"_s, u"Işık"_s, u"Büşra"_s, u"Şule"_s};
        // Letter by letter: G for Ç, a, dg for ğ, n for r, i for ı. One letter may be read as two,
        // so the lengths need not agree.
        QTest::newRow("ç, ğ and r read as g, dg and n") << u"Gadgni"_s << none << game << u"Çağrı"_s;
        QTest::newRow("ü and ş read as i and k") << u"Bikra"_s << none << game << u"Büşra"_s;
        // Irmak shares its first and last letter with Işık, but r, m and a are not readings of ş
        // and ı, so the name stays.
        QTest::newRow("other letters than a Turkish one's look-alikes stay")
            << u"Irmak"_s << none << game << u"Irmak"_s;
        // With the party configured, a reading near one of its names by the letters' shapes.
        const QStringList configured{u"Büşra"_s, u"Gökhan"_s, u"Müge"_s,      u"Tuğba"_s, u"Işık"_s,
                                     u"Çağrı"_s, u"Şule"_s,   u"Dark_Mage"_s, u"Ahmet"_s, u"Veli"_s};
        QTest::newRow("M read as W") << u"Wige"_s << none << configured << u"Müge"_s;
        // Here h is read as the two letters l and b, and m as w: A, lb, w, e, t.
        QTest::newRow("strokes and bowls read as their neighbours")
            << u"Albwet"_s << none << configured << u"Ahmet"_s;
        QTest::newRow("ğ read as t and a stroke, r as n") << u"Catjni"_s << none << configured << u"Çağrı"_s;
        QTest::newRow("ğ read as t, ı with a stroke more") << u"Catini"_s << none << configured << u"Çağrı"_s;
        QTest::newRow("ş read as g, ı as t") << u"Igtk"_s << none << configured << u"Işık"_s;
        // Fl stands for the A and b for the h, which leaves Ahmet.
        QTest::newRow("a bitmap A read as fl") << u"Flbmet"_s << none << configured << u"Ahmet"_s;
        // Guards the row above: an F followed by another narrow letter must not be turned into an
        // A.
        QTest::newRow("a name that starts with fi stays") << u"Fikret"_s << none << configured << u"Fikret"_s;
        // g stands for B, i for ü and s for ş, and an l is left over at the end. A wrong first
        // letter alone does not rule out a configured name.
        QTest::newRow("first letter and another off") << u"gisral"_s << none << configured << u"Büşra"_s;
        QTest::newRow("a letter more after the name") << u"Biisrav"_s << none << configured << u"Büşra"_s;
        QTest::newRow("a name far from every member stays") << u"Kerem"_s << none << configured << u"Kerem"_s;
        // Against Ahmet, c can pass for e, but x for m and z for t are plain differences, and two
        // of those are too many.
        QTest::newRow("a name two plain letters off one member stays")
            << u"Ahxcz"_s << none << configured << u"Ahxcz"_s;
        const QStringList near{u"Ahmet"_s, u"Müge"_s};
        // n for m and c for e are two letters off, accepted because the first letter agrees and no
        // other name in the list is as near.
        QTest::newRow("two letters off one name") << u"Ahnct"_s << none << near << u"Ahmet"_s;
        QTest::newRow("two letters off but for the first letter stays")
            << u"Ihnet"_s << none << near << u"Ihnet"_s;
        // x and c differ from both names in the same two places, so neither is nearer and the
        // reading is left alone instead of guessed.
        QTest::newRow("as near two names stays")
            << u"Ahxct"_s << none << QStringList{u"Ahmet"_s, u"Ahnet"_s} << u"Ahxct"_s;
        QTest::newRow("three letters off stays") << u"Ahnxcz"_s << near << none << u"Ahnxcz"_s;
        // The player is Kaan: a reading of another first letter is not the player.
        QTest::newRow("the player's name with another first letter")
            << u"Caan"_s << none << none << u"Caan"_s;
        // The same reading with a full party configured: it must neither become the player nor be
        // drawn to one of the ten members.
        QTest::newRow("the player's name with another first letter, party set")
            << u"Caan"_s << none << configured << u"Caan"_s;
        QTest::newRow("the player's name with another first letter and a letter more")
            << u"Gadan"_s << none << none << u"Gadan"_s;
    }
    void folded_readings_resolve() {
        QFETCH(QString, read);
        QFETCH(QStringList, party);
        QFETCH(QStringList, refs);
        QFETCH(QString, name);
        // The arguments are the reading, the player's name, the learned party and the configured
        // names. The two lists have the same type, so swapping them would still compile.
        const auto [got, is_me] = SmartMemberResolver::resolve(read, u"Kaan"_s, party, refs);
        QCOMPARE(got, name);
        // No row reads the player, so the flag must stay false even where Caan is one letter from
        // Kaan.
        QVERIFY(!is_me);
    }

    // A misreading of a known name is that name and never joins the party as read; a bracket read
    // as a letter goes; a new name joins.
    void misreadings_are_not_learned_data() {
        QTest::addColumn<QStringList>("party");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("booked");
        // The whole party list after the reading, compared in order, so a name added twice or in
        // another place fails.
        QTest::addColumn<QStringList>("after");
        const QStringList none;
        // No known name helps here: the j is dropped for its place at the end, and the ASCII
        // spelling is what joins, as nothing tells of a ğ.
        QTest::newRow("bracket read as j") << none << u"Tugbaj"_s << u"Tugba"_s << QStringList{u"Tugba"_s};
        QTest::newRow("bracket read as )") << none << u"Tugba)"_s << u"Tugba"_s << QStringList{u"Tugba"_s};
        QTest::newRow("one letter off a member")
            << QStringList{u"Mehmet"_s} << u"Mehmot"_s << u"Mehmet"_s << QStringList{u"Mehmet"_s};
        QTest::newRow("Turkish letters off a member")
            << QStringList{u"Işık"_s} << u"Ikik"_s << u"Işık"_s << QStringList{u"Işık"_s};
        QTest::newRow("bracket read as j after a member")
            << QStringList{u"Veli"_s} << u"Velij"_s << u"Veli"_s << QStringList{u"Veli"_s};
        // The player is booked under the configured name but is not listed among the party
        // members, so the list stays empty.
        QTest::newRow("one letter off the player") << none << u"Kaam"_s << u"Kaan"_s << none;
        // Without its last letter this is "You", which stands for the player.
        QTest::newRow("you read a letter off") << none << u"Youl"_s << u"Kaan"_s << none;
        QTest::newRow("a new member") << QStringList{u"Mehmet"_s} << u"Zeynep"_s << u"Zeynep"_s
                                      << QStringList{u"Mehmet"_s, u"Zeynep"_s};
        // Guards the bracket rule: an l at the end may belong to the name, so it is kept, unlike
        // the j of Tugbaj.
        QTest::newRow("a name ending in l") << none << u"Kemal"_s << u"Kemal"_s << QStringList{u"Kemal"_s};
        QTest::newRow("Turkish letters read as other letters")
            << QStringList{u"Çağrı"_s} << u"Gadgni"_s << u"Çağrı"_s << QStringList{u"Çağrı"_s};
        QTest::newRow("two letters off a member")
            << QStringList{u"Ahmet"_s} << u"Ahnct"_s << u"Ahmet"_s << QStringList{u"Ahmet"_s};
    }
    void misreadings_are_not_learned() {
        QFETCH(QStringList, party);
        QFETCH(QString, read);
        QFETCH(QString, booked);
        QFETCH(QStringList, after);
        const auto s = scanner({.user_name = u"Kaan"_s,
                                .party_members = party,
                                .ref_party_members = {},
                                .allowed_slot_items = {}});
        // find_party_member also learns, so the party must be looked at after this call. A refused
        // name has no value and would show as an empty string.
        QCOMPARE(s->find_party_member(read).first.value_or(QString()), booked);
        QCOMPARE(s->party_members(), after);
    }

    // With the party configured, a reading that is plainly someone's misreading but not clearly whose
    // books nobody and joins no one; a name far from every member is booked and joins as read once
    // a second booking names it.
    void plain_misreadings_are_refused_data() {
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("booked"); // empty: refused
        QTest::addColumn<QStringList>("after");
        const QStringList configured{u"Büşra"_s, u"Müge"_s, u"Şule"_s, u"Ahmet"_s, u"Veli"_s};
        QTest::newRow("a letter off two members") << configured << u"Mie"_s << QString() << QStringList{};
        QTest::newRow("too short for a name") << configured << u"et"_s << QString() << QStringList{};
        // Four characters as read but two once the brackets go: the length is judged on what is
        // left.
        QTest::newRow("too short once its brackets go")
            << configured << u"[et]"_s << QString() << QStringList{};
        QTest::newRow("a member read by shape joins as configured")
            << configured << u"Wige"_s << u"Müge"_s << QStringList{u"Müge"_s};
        QTest::newRow("a name far from every member joins")
            << configured << u"Kerem"_s << u"Kerem"_s << QStringList{u"Kerem"_s};
        // Three letters are enough for a name, so length alone does not refuse it as it does "et".
        QTest::newRow("a short name far from every member joins")
            << configured << u"Ali"_s << u"Ali"_s << QStringList{u"Ali"_s};
        const QStringList longer{u"Çağrı"_s, u"Gökhan"_s};
        // Gag looks like Çağ, the first three letters of Çağrı, with G for Ç. It is refused rather
        // than completed to the full name.
        QTest::newRow("a name read cut short") << longer << u"Gag"_s << QString() << QStringList{};
        // Gök with its k read as l: a beginning counts as cut short even when a letter of it is
        // off.
        QTest::newRow("a name read cut short, a letter off")
            << longer << u"Gol"_s << QString() << QStringList{};
        QTest::newRow("a short name far from every beginning joins")
            << longer << u"Oya"_s << u"Oya"_s << QStringList{u"Oya"_s};
        // Too short to be learned, but with no configured party to measure it against, the drop is
        // still booked under it.
        QTest::newRow("without a configured party a short reading is booked, not learned")
            << QStringList{} << u"et"_s << u"et"_s << QStringList{};
        // The party is empty, so there are no two names to be torn between, and it joins at its
        // first reading.
        QTest::newRow("without a configured party a reading near two names is learned")
            << QStringList{} << u"Mie"_s << u"Mie"_s << QStringList{u"Mie"_s};
    }
    void plain_misreadings_are_refused() {
        QFETCH(QStringList, refs);
        QFETCH(QString, read);
        QFETCH(QString, booked);
        QFETCH(QStringList, after);
        const auto s = scanner({.user_name = u"Kaan"_s,
                                .party_members = {},
                                .ref_party_members = refs,
                                .allowed_slot_items = {}});
        const auto [name, is_me] = s->find_party_member(read);
        QCOMPARE(name.value_or(QString()), booked);
        QVERIFY(!is_me);
        // A name outside the configured party joins at its second booking, not at its first.
        if (!refs.isEmpty() && !booked.isEmpty() && !refs.contains(booked)) {
            // The order matters, because takes_into_party changes state: find_party_member has
            // left Kerem out, the first call turns him down, and the second accepts him and puts
            // him in the party. An extra call before these would make the first check fail.
            QVERIFY(s->party_members().isEmpty());
            QVERIFY(!s->takes_into_party(booked));
            QVERIFY(s->takes_into_party(booked));
        }
        // For Wige the block above is skipped, as Müge is a configured name: she has joined at the
        // first reading.
        QCOMPARE(s->party_members(), after);
        // A refused reading books no drop either.
        const auto event = s->parse_line(read + u" has obtained Opal."_s);
        // The raw reading goes through a whole chat line, so refusal must reach parse_line too:
        // "et has obtained Opal." gives no event with a party configured, and one without.
        QCOMPARE(event.has_value(), !booked.isEmpty());
    }

    // A name read only through marks the scene left (a semicolon for the colon, a quote before the
    // line, "has" glued to the name) is booked as it resolves but joins no one.
    void names_of_lines_read_badly_are_not_learned_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("colon read as a semicolon")
            << u"Zeynep; Black Pearl"_s << u"Zeynep"_s << QStringList{};
        QTest::newRow("quote before the line") << u"'Zeynep: Black Pearl"_s << u"Zeynep"_s << QStringList{};
        QTest::newRow("has glued to the name")
            << u"Zeynephas obtained Opal."_s << u"Zeynep"_s << QStringList{};
        // The mark stays in the booked name, since nothing known tells which letter it was. It
        // only keeps the name out of the party.
        QTest::newRow("a stroke mark in the name")
            << u"Zeyn!p has obtained Opal."_s << u"Zeyn!p"_s << QStringList{};
        // The counterpart of the first two rows: the same sentence with its marks intact joins at
        // once, so it is the marks that hold the others back.
        QTest::newRow("read cleanly, the name joins")
            << u"Zeynep: Black Pearl"_s << u"Zeynep"_s << QStringList{u"Zeynep"_s};
    }
    void names_of_lines_read_badly_are_not_learned() {
        QFETCH(QString, line);
        QFETCH(QString, member);
        QFETCH(QStringList, after);
        // No party is configured, so a cleanly read name needs no second booking and only the
        // state of the line decides.
        const auto s = scanner({.user_name = u"Kaan"_s});
        const auto event = s->parse_line(line);
        QVERIFY(event.has_value());
        QCOMPARE(event->value(ev::member).toString(), member);
        QCOMPARE(s->party_members(), after);
        // Asked after the booking, the reader keeps it out until a line read cleanly names it.
        QCOMPARE(s->takes_into_party(member), !after.isEmpty());
        // One clean line lifts the doubt: after it the same question gets a yes. Zeyn!p is left
        // out because the clean line names Zeynep, which is another name to the scanner.
        if (after.isEmpty() && member == u"Zeynep"_s) {
            QVERIFY(s->parse_line(u"Zeynep has obtained Opal."_s).has_value());
            QVERIFY(s->takes_into_party(member));
        }
    }

    // With the party configured, its names are learned as written there, whatever the reading.
    void configured_names_are_learned_as_written() {
        // One scanner takes both readings, so the last check also shows that neither Miige nor
        // Tugbaj slipped in beside the configured spellings.
        const auto s = scanner({.user_name = u"Kaan"_s,
                                .party_members = {},
                                .ref_party_members = {u"Müge"_s, u"Tuğba"_s},
                                .allowed_slot_items = {}});
        QCOMPARE(s->find_party_member(u"Miige"_s).first, u"Müge"_s);
        QCOMPARE(s->find_party_member(u"Tugbaj"_s).first, u"Tuğba"_s);
        QCOMPARE(s->party_members(), (QStringList{u"Müge"_s, u"Tuğba"_s}));
    }
};

QTEST_MAIN(MembersTest)
#include "test_members.moc"
