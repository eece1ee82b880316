// The pure text rules: folding, decorations, monster names, item names, junk, coins, splits, names.
#include "chatreader/ocr.h"
#include "chatreader/textrules.h"

#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace chatreader;

using OptText = std::optional<QString>;
using OptAmount = std::optional<qint64>;
// QTest::addColumn and QFETCH identify a column by its metatype, so both optional types are
// declared before any slot uses them. OptText() is an absent text and differs from an empty one;
// OptAmount() is no amount and differs from OptAmount(0), which one coin row expects.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(OptAmount)

class TextRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs slots by name: the slot ending in _data fills the table first, then the slot
    // without that ending runs once for each row. Renaming one of a pair means renaming the other,
    // or QFETCH finds no data. The other _data slots here work the same way.
    void monster_names_match_long_roots_inside_words_and_short_names_only_whole_data() {
        QTest::addColumn<OptText>("name");
        QTest::addColumn<bool>("monster");
        QTest::newRow("whole name after trim and case") << OptText(u"  DTS  "_s) << true;
        QTest::newRow("two-word name") << OptText(u"Stone Golem"_s) << true;
        QTest::newRow("root inside a word") << OptText(u"Golemking"_s) << true;
        QTest::newRow("hyphenated root") << OptText(u"Uruk-Hai"_s) << true;
        QTest::newRow("root with a Turkish letter after") << OptText(u"Trollü"_s) << true;
        QTest::newRow("capital Turkish letter folds") << OptText(u"GÂLEM"_s) << true;
        // Containing a short monster name is not enough, while a long root such as the one in
        // Golemking matches anywhere in a word. Loosening the short names to the same rule would
        // turn ordinary player names into monsters.
        QTest::newRow("short name only whole") << OptText(u"Apex"_s) << false;
        QTest::newRow("plain word") << OptText(u"Knight"_s) << false;
        QTest::newRow("empty") << OptText(u""_s) << false;
        // An absent name gives false just as an empty one does, so a caller can pass on a missing
        // name without testing it first.
        QTest::newRow("absent") << OptText() << false;
    }
    void monster_names_match_long_roots_inside_words_and_short_names_only_whole() {
        QFETCH(OptText, name);
        QFETCH(bool, monster);
        QCOMPARE(is_monster_name(name), monster);
        // Pins the size of the monster list. The check runs with every row, so adding or removing
        // one monster fails all the rows until this number is changed as well.
        QCOMPARE(KO_MONSTERS().size(), 49);
    }

    void ascii_fold_strips_turkish_and_accented_marks_and_keeps_other_letters_data() {
        QTest::addColumn<OptText>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("Turkish letters") << OptText(u"Işık Şövalye"_s) << u"Isik Sovalye"_s;
        // Folding changes only the marks and keeps the case: İ becomes I, not i. Lower-casing is a
        // separate step, which normalize_name does further down.
        QTest::newRow("capital dotted I") << OptText(u"İZMİR"_s) << u"IZMIR"_s;
        QTest::newRow("accented e") << OptText(u"élan"_s) << u"elan"_s;
        // Only letters in the table are folded. Ä is not in it and comes back unchanged, so the
        // result is not guaranteed to be ASCII.
        QTest::newRow("letter outside the table") << OptText(u"Ärger"_s) << u"Ärger"_s;
        QTest::newRow("circumflexes") << OptText(u"âÂîÎûÛ"_s) << u"aAiIuU"_s;
        // An absent text folds to an empty string. QString treats a null and an empty string as
        // equal, so this row does not fix which of the two comes back.
        QTest::newRow("absent") << OptText() << QString();
    }
    void ascii_fold_strips_turkish_and_accented_marks_and_keeps_other_letters() {
        QFETCH(OptText, text);
        QFETCH(QString, folded);
        QCOMPARE(_ascii_fold_ko(text), folded);
    }

    void decorations_strip_stamps_and_known_tag_runs_but_keep_unknown_tags_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("stamp and party tag") << u"[12:34] [Party] Ali: hi"_s << u"Ali: hi"_s;
        // One pass takes off a stamp with seconds, then a whole run of tags with the » between
        // them and the colon at its end, leaving only "text".
        QTest::newRow("seconds and tag run") << u"12:34:56 [ZERO] » [Notice]: text"_s << u"text"_s;
        QTest::newRow("tags any case") << u"[zero]>[pm]: x"_s << u"x"_s;
        // The opening and closing bracket of a stamp are each optional by themselves, so "[12:34"
        // still goes when its closing bracket was not read.
        QTest::newRow("brackets independent") << u"[12:34 x"_s << u"x"_s;
        // A dash does not join tags as » and > do. The run ends there, and the known tag [Party]
        // behind the dash stays in the text.
        QTest::newRow("run ends at a dash") << u"[Notice] - [Party] x"_s << u"- [Party] x"_s;
        // The stamp has to begin at the start of the line with its whole hour. A search that could
        // begin at the second digit would find 23:45 here and leave a stray 1.
        QTest::newRow("three digits is no stamp") << u"123:45 x"_s << u"123:45 x"_s;
        QTest::newRow("only a stamp") << u"12:34"_s << QString();
        QTest::newRow("unknown tag stays") << u"[Trade] y"_s << u"[Trade] y"_s;
    }
    void decorations_strip_stamps_and_known_tag_runs_but_keep_unknown_tags() {
        QFETCH(QString, line);
        QFETCH(QString, stripped);
        QCOMPARE(strip_chat_decorations(line), stripped);
        // The absent line has no row of its own; it is checked again with each row and must give
        // an empty string.
        QCOMPARE(strip_chat_decorations(std::nullopt), QString());
    }

    void item_names_lose_the_last_plus_mark_and_glued_words_come_apart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("glued words and bracketed mark") << u"ScrollofChaos (+7)"_s << u"Scroll of Chaos"_s;
        QTest::newRow("bare mark") << u"BlueRing +3"_s << u"Blue Ring"_s;
        QTest::newRow("square brackets with blanks") << u"Item [ +10 ]"_s << u"Item"_s;
        QTest::newRow("glued mark") << u"Shard(+2)"_s << u"Shard"_s;
        // Only the mark at the end is removed, and only once: "Item +7 +8" keeps its +7. Removing
        // marks in a loop would break this row.
        QTest::newRow("only the last mark") << u"Item +7 +8"_s << u"Item +7"_s;
        // The name is joined again from three pieces whatever their case and the number of blanks:
        // "ra  IN Worm" becomes "Rainworm". The joining has to win over the rule for words such as
        // "in", which would otherwise leave IN as a word of its own.
        QTest::newRow("split rainworm") << u"ra  IN Worm Sword"_s << u"Rainworm Sword"_s;
        // Two cuts happen here: "of" is set apart because a capital follows it, and TheKing is
        // parted where a small letter meets a capital.
        QTest::newRow("joining word before a capital") << u"HammerofTheKing"_s << u"Hammer of The King"_s;
        // The "in" at the end of Glovesin is followed by a blank and not by a capital, so it is
        // taken as part of the word. Without that condition, words that merely end in a joining
        // word would be cut.
        QTest::newRow("joining word before a blank") << u"Glovesin Red"_s << u"Glovesin Red"_s;
        QTest::newRow("blank read as a slash") << u"Magic Jewel/Powder"_s << u"Magic Jewel Powder"_s;
        QTest::newRow("slash with blanks") << u"Magic Jewel / Powder"_s << u"Magic Jewel Powder"_s;
        // A slash between letters is a misread blank, but between digits it belongs to the name,
        // so 1/2 must come through whole.
        QTest::newRow("slash between digits stays") << u"Scroll 1/2"_s << u"Scroll 1/2"_s;
        QTest::newRow("blank read as a colon") << u"Iron:Bar"_s << u"Iron Bar"_s;
        QTest::newRow("blanks only") << u"   "_s << QString();
    }
    void item_names_lose_the_last_plus_mark_and_glued_words_come_apart() {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(clean_ko_item_name(name), clean);
    }

    // The catalog holds Black Pearl; nothing else in these lines names an item.
    void junk_lines_drop_combat_and_notices_but_keep_item_pickups_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("junk");
        QTest::newRow("two characters") << u"ab"_s << true;
        QTest::newRow("one character in blanks") << u" a "_s << true;
        // The length is measured after the stamp is removed: "[12:34] ab" has ten characters, but
        // only the two of "ab" count, and two is still too short.
        QTest::newRow("short after the stamp") << u"[12:34] ab"_s << true;
        QTest::newRow("damage number") << u"You gave 1234 damage"_s << true;
        QTest::newRow("digits before dmg") << u"1,250 dmg to Troll"_s << true;
        QTest::newRow("received number") << u"Troll received 300"_s << true;
        QTest::newRow("damage word") << u"Golem received damage"_s << true;
        QTest::newRow("points after lower-casing") << u"recovered 120 HP"_s << true;
        // Naming a catalog item does not save a line by itself. Black Pearl is here and in the
        // pick-up rows below, and the words for losing or consuming it decide against the line.
        QTest::newRow("lost") << u"You have lost Black Pearl"_s << true;
        QTest::newRow("consumed") << u"Black Pearl consumed"_s << true;
        // The digit 1 is accepted for the l of "lost", so this common misreading is still
        // recognised as a loss.
        QTest::newRow("one read for l") << u"The 1ost city"_s << true;
        QTest::newRow("trade request") << u"Ali is requesting to trade"_s << true;
        QTest::newRow("trading") << u"Trading post"_s << true;
        QTest::newRow("party notice") << u"Ali joined the party"_s << true;
        QTest::newRow("level up") << u"Level up!"_s << true;
        QTest::newRow("pick-up phrase") << u"Ali: picked up Black Pearl"_s << false;
        QTest::newRow("pick-up phrase any case") << u"Ali: Got Black Pearl"_s << false;
        QTest::newRow("count word then item") << u"Ali: 3 adet Black Pearl"_s << false;
        QTest::newRow("tag and count") << u"[Party] Ali: 2x Black Pearl"_s << false;
        QTest::newRow("bracketed sender") << u"[Ali]: Black Pearl"_s << false;
        // A line with a sender and a colon counts as chat, and chat is kept only when it names an
        // item. This is the counterpart of the rows above, where the same sender names Black
        // Pearl.
        QTest::newRow("chat without an item") << u"Ali: hello guys"_s << true;
        QTest::newRow("empty message") << u"Ali:"_s << true;
        // Without a colon the chat rule does not apply, so the line is kept for the pick-up rules
        // to judge.
        QTest::newRow("no colon is no chat") << u"Ali picked up Black Pearl"_s << false;
        QTest::newRow("one-letter sender") << u"A: Black Pearl"_s << false;
        // This line names no item and is still kept, unlike "Ali: hello guys" above. The chat rule
        // does not take a sender with letters outside ASCII, so such a line goes on rather than
        // being dropped.
        QTest::newRow("non-ASCII sender") << u"Çağrı: merhaba"_s << false;
    }
    void junk_lines_drop_combat_and_notices_but_keep_item_pickups() {
        QFETCH(QString, line);
        QFETCH(bool, junk);
        QCOMPARE(is_junk_line(line), junk);
        // An absent line is junk, the same answer as for a line that is too short. It is checked
        // with every row because it does not depend on the row's data.
        QVERIFY(is_junk_line(std::nullopt));
    }

    void multidrop_splits_where_a_new_name_announces_a_pickup_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("two sentences")
            << u"Ahmet has obtained Blue Potion. Mehmet has obtained Red Potion."_s
            << QStringList{u"Ahmet has obtained Blue Potion."_s, u"Mehmet has obtained Red Potion."_s};
        QTest::newRow("bracketed names") << u"[Ahmet] got Crystal [Mehmet] got Opal"_s
                                         << QStringList{u"[Ahmet] got Crystal"_s, u"[Mehmet] got Opal"_s};
        QTest::newRow("got with zero and o-umlaut")
            << u"Mehmet g0t Opal Ahmet göt Gem"_s << QStringList{u"Mehmet g0t Opal"_s, u"Ahmet göt Gem"_s};
        // An exclamation mark with no blank after it is still a place to cut, and the mark stays
        // with the first piece.
        QTest::newRow("cut after an exclamation mark")
            << u"Ahmet looted Crystal!Mehmet took Opal"_s
            << QStringList{u"Ahmet looted Crystal!"_s, u"Mehmet took Opal"_s};
        // "picked up" starts a piece of its own, so the name before it becomes a piece without any
        // item: "You", then "picked up Blue Potion". Code that uses the pieces has to expect such
        // a lone name.
        QTest::newRow("picked up after a blank")
            << u"You picked up Blue Potion"_s << QStringList{u"You"_s, u"picked up Blue Potion"_s};
        QTest::newRow("colon then blank")
            << u"Ahmet: Picked up Opal"_s << QStringList{u"Ahmet:"_s, u"Picked up Opal"_s};
        // Here the colon touches "Picked", so there is no blank to cut at and the line stays in
        // one piece, in contrast to the row above.
        QTest::newRow("colon glued") << u"Ahmet:Picked up Opal"_s << QStringList{u"Ahmet:Picked up Opal"_s};
        // The second "got" needs a name before it. "has" is refused, so the word before that,
        // Crystal, is taken as the name, and the first piece is left as "Ahmet got".
        QTest::newRow("has is never a name")
            << u"Ahmet got Crystal has got Opal"_s << QStringList{u"Ahmet got"_s, u"Crystal has got Opal"_s};
        QTest::newRow("Turkish second name")
            << u"Ahmet has obtained Opal. Çağrı has obtained Crystal."_s
            << QStringList{u"Ahmet has obtained Opal."_s, u"Çağrı has obtained Crystal."_s};
        QTest::newRow("Turkish names in brackets")
            << u"[Ayşe] got Crystal [Işık] got Opal"_s
            << QStringList{u"[Ayşe] got Crystal"_s, u"[Işık] got Opal"_s};
        QTest::newRow("one announcement")
            << u"Ahmet has obtained Opal"_s << QStringList{u"Ahmet has obtained Opal"_s};
        // On a bright box the engine reads capitals and commas where the game has none.
        QTest::newRow("verb read with a capital and a comma")
            << u"Zeynep has obtained Opal. Ahmet Has,obtained Crystal."_s
            << QStringList{u"Zeynep has obtained Opal."_s, u"Ahmet Has,obtained Crystal."_s};
        // The full stop and blank between two announcements read as a letter: the second name
        // starts at its capital; a name of capitals that starts the line stays whole.
        QTest::newRow("second name glued to the item before it")
            << u"Gökhan has obtained Fabric BootslVeli:has obtained.Oasis Staff."_s
            << QStringList{u"Gökhan has obtained Fabric Bootsl"_s, u"Veli:has obtained Oasis Staff."_s};
        // The curly quote between the name and "has" counts as a gap when names are looked for,
        // yet it stays in the piece as it was read.
        QTest::newRow("second name glued to its verb by a quote mark")
            << u"Tugba has obtained Giga, Ahmet’has obtained Crude Sapphire."_s
            << QStringList{u"Tugba has obtained Giga,"_s, u"Ahmet’has obtained Crude Sapphire."_s};
        // The pieces need not be exact parts of the input: "‘las" comes back as "‘has". Form words
        // are put right during the split, so positions in a piece cannot be mapped straight back
        // onto the text.
        QTest::newRow("second name glued to its verb by an opening quote mark")
            << u"Ahmet ‘las obtained Goblin Armor, Ahmet‘has obtained Potion of Crisis."_s
            << QStringList{u"Ahmet ‘has obtained Goblin Armor,"_s, u"Ahmet‘has obtained Potion of Crisis."_s};
        // The capital M inside DarkMage must not be taken for the start of a second name, although
        // a glued name is found by just such a capital in the row with Veli above.
        QTest::newRow("name of two capitals")
            << u"[DarkMage] has obtained Opal."_s << QStringList{u"[DarkMage] has obtained Opal."_s};
        // A text of blanks gives an empty list, not a list holding one empty piece, so a loop over
        // the pieces does nothing.
        QTest::newRow("blanks only") << u"  \t "_s << QStringList{};
    }
    void multidrop_splits_where_a_new_name_announces_a_pickup() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(split_multidrop(text), pieces);
    }

    // The form's words read a letter or two wrong are put right; names, items, counts and words
    // that only look alike stay as read.
    void form_words_misread_are_put_right_and_nothing_else_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("repaired");
        QTest::newRow("obtained a letter off")
            << u"Sule has obtiined Crimson Glove."_s << u"Sule has obtained Crimson Glove."_s;
        // The misread word is replaced by the form's own spelling, so its capital goes too:
        // Optained becomes obtained. The capitals of Potion, Holy and Water are untouched.
        QTest::newRow("obtained with a capital P")
            << u"Busra has Optained Potion of Holy Water."_s << u"Busra has obtained Potion of Holy Water."_s;
        // Both words are wrong at once. "olstained" is two edits from "obtained", with one letter
        // replaced and one too many, and "fas" before it is itself a misreading. The tag and the
        // full stop at the end stay as they were.
        QTest::newRow("has and obtained off, marks kept")
            << u"[Party] Sule fas olstained Crimson Cap."_s << u"[Party] Sule has obtained Crimson Cap."_s;
        // The full stop between "has" and the verb is kept while the verb is put right. In later
        // rows a full stop before a misread "has" or after the verb turns into a blank instead.
        QTest::newRow("verb glued to has by a full stop")
            << u"Veli has.obiained Chitin Helmet"_s << u"Veli has.obtained Chitin Helmet"_s;
        QTest::newRow("has read with a letter more")
            << u"Isik ffas obtained Opal."_s << u"Isik has obtained Opal."_s;
        // Only the form's words are repaired. The name Istk looks misread as well, but a name
        // cannot be checked against a fixed word, so it stays.
        QTest::newRow("has before the verb only")
            << u"[Istk] hes obtained Elf Ring."_s << u"[Istk] has obtained Elf Ring."_s;
        // The verb's two halves are joined before they are compared: "ob" and "tained" give
        // "obtained". The 8 after them is a count and must not be drawn into the word.
        QTest::newRow("verb split by a blank")
            << u"Isik has ob tained 8 Maul."_s << u"Isik has obtained 8 Maul."_s;
        QTest::newRow("verb with a blank for a letter")
            << u"[Party] Miige has obta ned Rotten Eye,"_s << u"[Party] Miige has obtained Rotten Eye,"_s;
        QTest::newRow("verb with a quote mark for a letter")
            << u"Ahmet has obta’ned Dark Vane."_s << u"Ahmet has obtained Dark Vane."_s;
        QTest::newRow("a quote mark before the verb goes")
            << u"Gokhan has ‘Sbtained Weapon Breaker."_s << u"Gokhan has obtained Weapon Breaker."_s;
        QTest::newRow("has a letter off glued to the verb")
            << u"Cai hafobtained Asga Fruit."_s << u"Cai has obtained Asga Fruit."_s;
        QTest::newRow("has glued to the verb by a quote mark")
            << u"[19:08] Ahmet has‘obtained Composite Bow."_s
            << u"[19:08] Ahmet has obtained Composite Bow."_s;
        // Three repairs meet in one word: the extra t after "has" goes, the mark @ is read as the
        // o of the verb, and a blank is put between the two words.
        QTest::newRow("has glued to the verb whose o was read as a mark")
            << u"[Miige] hast@btained 4 Nepilim"_s << u"[Miige] has obtained 4 Nepilim"_s;
        QTest::newRow("has with a mark for its s")
            << u"Sule ha$ obtained 8 Water of Love,"_s << u"Sule has obtained 8 Water of Love,"_s;
        // "shtained" has the eight letters of "obtained" and differs in the first two. So loose a
        // match is accepted because "has" stands before it.
        QTest::newRow("verb two letters off at its length after has")
            << u"Busra has shtained Nightmare Crystal."_s << u"Busra has obtained Nightmare Crystal."_s;
        // "contained" is two edits from "obtained" and nine letters long, just like "olstained"
        // above, and yet it must stay. Distance and length alone therefore cannot decide;
        // loosening the match for one of these words needs a check against the other.
        QTest::newRow("a longer word two letters off after has stays")
            << u"Ahmet has contained Opal"_s << u"Ahmet has contained Opal"_s;
        QTest::newRow("a stroke after the verb goes")
            << u"Ahmet has obtained| Salamander Staff."_s << u"Ahmet has obtained Salamander Staff."_s;
        QTest::newRow("a quote mark or full stop after the verb goes")
            << u"Busra has obtained’ Ancient Bark. Veli has obtained. Ring of Life."_s
            << u"Busra has obtained Ancient Bark. Veli has obtained Ring of Life."_s;
        QTest::newRow("a word that starts like has and is no verb stays")
            << u"Ahmet: hasteful Opal"_s << u"Ahmet: hasteful Opal"_s;
        QTest::newRow("picked after you")
            << u"You sicked up 4 adet Exceptional Raptor"_s << u"You picked up 4 adet Exceptional Raptor"_s;
        QTest::newRow("picked with an accent")
            << u"You piéked up Chitin Shell Armor"_s << u"You picked up Chitin Shell Armor"_s;
        // "as" is an ordinary word and is read as "has" here, where the verb follows it directly.
        QTest::newRow("has with its h lost")
            << u"Cagri as obtained Old Bronze Belt."_s << u"Cagri has obtained Old Bronze Belt."_s;
        QTest::newRow("has with its h read as fl")
            << u"Isik flag obtained Dragon Pads."_s << u"Isik has obtained Dragon Pads."_s;
        // The full stop hides two words in one: after the cut, "nas" is one letter from "has", and
        // the name Tugba is left whole.
        QTest::newRow("has glued to the name by a full stop")
            << u"Tugba.nas obtained Dragon Boots."_s << u"Tugba has obtained Dragon Boots."_s;
        QTest::newRow("verb glued to the item by a full stop")
            << u"Veli has obtained.Oasis Staff."_s << u"Veli has obtained Oasis Staff."_s;
        // The l stands where the blank was, so it is dropped and not given to the item: the result
        // is Mithril, with its capital as the place to cut.
        QTest::newRow("verb glued to the item by a stroke for the blank")
            << u"Ahmet has obtainedlMithril Bar."_s << u"Ahmet has obtained Mithril Bar."_s;
        // Two faults at once: the verb has an m for its n, and the item is glued on. The capital O
        // shows where the verb ends, and only then can "obtaimed" be compared.
        QTest::newRow("verb a letter off glued to the item")
            << u"Veli has obtaimedOpal Ring."_s << u"Veli has obtained Opal Ring."_s;
        // A capital inside a word is not enough to cut it. The part before the capital also has to
        // resemble the verb, and "lovely" does not.
        QTest::newRow("a glued word that is no verb stays")
            << u"Ahmet: lovelyDay Opal"_s << u"Ahmet: lovelyDay Opal"_s;
        QTest::newRow("picked up read as one word with letters inside")
            << u"You piekedilup 9 adet Magic Jewel Powder"_s << u"You picked up 9 adet Magic Jewel Powder"_s;
        QTest::newRow("a word ending in up far from picked up stays")
            << u"You setup 9 Opal"_s << u"You setup 9 Opal"_s;
        // A stroke before a blank is dropped, as in the row with Salamander Staff, but one glued
        // to a digit is left alone together with the count, so the number is not altered here.
        QTest::newRow("word with a count glued stays")
            << u"Isik has obtained|7 Fragment of Envy."_s << u"Isik has obtained|7 Fragment of Envy."_s;
        // "has" needs a name before it. As the first word it is taken to be the name itself, so
        // even its capital stays.
        QTest::newRow("a name that looks like has stays when first")
            << u"Has obtained Opal"_s << u"Has obtained Opal"_s;
        // "picket" is one letter from "picked", but no "up" follows. Without that condition
        // ordinary words would be rewritten.
        QTest::newRow("a word like picked not before up stays")
            << u"You picket Opal"_s << u"You picket Opal"_s;
        QTest::newRow("other words stay")
            << u"Ahmet: contained Opal and more"_s << u"Ahmet: contained Opal and more"_s;
        QTest::newRow("empty") << u""_s << u""_s;
    }
    void form_words_misread_are_put_right_and_nothing_else() {
        QFETCH(QString, text);
        QFETCH(QString, repaired);
        QCOMPARE(repair_form_words(text), repaired);
    }

    // Amounts come from digits only: letters that look like digits make no amount, nor does a
    // text without a digit; readings beyond what a pick-up can hold are unreadable.
    void coin_words_survive_misreads_but_amounts_come_only_from_believable_digits_data() {
        QTest::addColumn<OptText>("text");
        QTest::addColumn<bool>("coin");
        QTest::addColumn<OptAmount>("amount");
        QTest::newRow("grouped by commas") << OptText(u"5,000 Coins"_s) << true << OptAmount(5000);
        QTest::newRow("grouped by points") << OptText(u"1.250.000 coins"_s) << true << OptAmount(1250000);
        // Only a group of three digits carries the number on, so the reading stops at the comma
        // and gives 12. coin_amount_of_form refuses the same grouping altogether.
        QTest::newRow("two digits after comma") << OptText(u"12,50 coins"_s) << true << OptAmount(12);
        QTest::newRow("number after the word") << OptText(u"coins 7"_s) << true << OptAmount(7);
        // The k is not a factor: the result is 5 and not 5000.
        QTest::newRow("k suffix") << OptText(u"5k coins"_s) << true << OptAmount(5);
        QTest::newRow("misread com with digit") << OptText(u"2 com"_s) << true << OptAmount(2);
        QTest::newRow("g for c") << OptText(u"gom 5"_s) << true << OptAmount(5);
        // "con" and "com" are too short to be trusted alone. "2 com" above counts as coins because
        // a digit stands with it.
        QTest::newRow("con alone") << OptText(u"con"_s) << false << OptAmount();
        QTest::newRow("com alone") << OptText(u"com"_s) << false << OptAmount();
        QTest::newRow("no boundary before c") << OptText(u"Icon"_s) << false << OptAmount();
        // The two functions answer independently: this is no coin text, yet its amount is 5. An
        // amount from extract_coin_amount alone therefore does not show that the line is about
        // coins.
        QTest::newRow("bacon") << OptText(u"Bacon 5"_s) << false << OptAmount(5);
        QTest::newRow("amount first") << OptText(u"1000 cns"_s) << true << OptAmount(1000);
        // With the pick-up phrase and a number before it, even an unreadable last word is taken
        // for the coin word. It needs some length, though: the single letter in the next row is
        // refused.
        QTest::newRow("pick-up with amount at end")
            << OptText(u"picked up 500 abc"_s) << true << OptAmount(500);
        QTest::newRow("last word too short") << OptText(u"picked up 500 a"_s) << false << OptAmount(500);
        QTest::newRow("item") << OptText(u"Opal"_s) << false << OptAmount();
        QTest::newRow("empty") << OptText(u""_s) << false << OptAmount();
        QTest::newRow("absent") << OptText() << false << OptAmount();
        QTest::newRow("nothing readable") << OptText(u"Para"_s) << false << OptAmount();
        // The 0 is read as the o of the coin word and as a digit too, so the amount is 0 and not
        // absent. A caller that tests only for an amount being present will see one here.
        QTest::newRow("zero glued to letters") << OptText(u"C0INS"_s) << true << OptAmount(0);
        QTest::newRow("coin word alone is no amount") << OptText(u"Coins"_s) << true << OptAmount();
        QTest::newRow("look-alike letters are no amount") << OptText(u"l,OOO coins"_s) << true << OptAmount();
        QTest::newRow("misread word after look-alikes") << OptText(u"l,OOO cojns"_s) << true << OptAmount();
        // The phrase goes first and leaves "l,ooo", which holds no digit and no coin word, so both
        // answers are negative.
        QTest::newRow("leading phrase removed first")
            << OptText(u"picked up l,ooo"_s) << false << OptAmount();
        // An item whose name contains the coin word also counts as a coin string. What sets it
        // apart is the missing amount, so both results are needed to tell the two cases.
        QTest::newRow("item named like coins") << OptText(u"Gold Coin"_s) << true << OptAmount();
        QTest::newRow("party broadcast of an item named like coins")
            << OptText(u"veli has obtained silver coin."_s) << true << OptAmount();
        // 2147483647 is the largest value of a signed 32-bit integer and is still accepted. The
        // next row, 3000000000, would fit into qint64 and is refused as unbelievable.
        QTest::newRow("largest believable")
            << OptText(u"2,147,483,647 coins"_s) << true << OptAmount(2147483647);
        QTest::newRow("above a believable pick-up")
            << OptText(u"3,000,000,000 coins"_s) << true << OptAmount();
        // The digits exceed what qint64 can hold. The result has to be no amount, not a wrapped or
        // cut number.
        QTest::newRow("beyond 64 bits") << OptText(u"coins 99999999999999999999999"_s) << true << OptAmount();
    }
    void coin_words_survive_misreads_but_amounts_come_only_from_believable_digits() {
        QFETCH(OptText, text);
        QFETCH(bool, coin);
        QFETCH(OptAmount, amount);
        QCOMPARE(is_coin_string(text), coin);
        QCOMPARE(extract_coin_amount(text), amount);
    }

    // An amount is read only as the chat's form writes it: one number, grouped right, and nothing
    // after it but a coin word; anything else is no amount at all.
    void coin_amounts_come_only_from_the_form_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptAmount>("amount");
        QTest::newRow("grouped by commas") << u"75,000 Coins"_s << OptAmount(75000);
        QTest::newRow("coin word with u for o after a full stop") << u"287,214.Cuins"_s << OptAmount(287214);
        // Cuins above passes with its u, but a u after the C is not enough: Cubes is an item word,
        // and a number before it is a count. Cains and Canes draw the same line for a.
        QTest::newRow("a word of u that is no coin word") << u"287,214 Cubes"_s << OptAmount();
        QTest::newRow("coin word with a for o") << u"178 Cains"_s << OptAmount(178);
        QTest::newRow("a word of a that is no coin word") << u"178 Canes"_s << OptAmount();
        QTest::newRow("grouped by points") << u"1.250.000 Coins"_s << OptAmount(1250000);
        QTest::newRow("with its plus") << u"+75,000 Coins"_s << OptAmount(75000);
        QTest::newRow("plus and a blank") << u"+ 12,500"_s << OptAmount(12500);
        QTest::newRow("plain digits") << u"850 Coins"_s << OptAmount(850);
        QTest::newRow("no coin word") << u"12,500"_s << OptAmount(12500);
        QTest::newRow("glued coin word") << u"12,500coins"_s << OptAmount(12500);
        QTest::newRow("coin word misread") << u"1000 cns"_s << OptAmount(1000);
        QTest::newRow("full stop after") << u"5,000 Coins."_s << OptAmount(5000);
        QTest::newRow("stray bar after the coin word") << u"232,487 Coins |"_s << OptAmount(232487);
        QTest::newRow("stray dash after the coin word") << u"3,056,234 Coins —"_s << OptAmount(3056234);
        // A stray mark is forgiven only after a complete coin word. Without one, or after the cut
        // C of the next row, the mark could hide more of the text, so there is no amount.
        QTest::newRow("stray mark without the coin word") << u"12,500 |"_s << OptAmount();
        QTest::newRow("stray mark after a cut coin word") << u"12,500 C |"_s << OptAmount();
        // A capital O counts as 0 when the number has real digits around it: 12,5OO gives 12500.
        // extract_coin_amount is asked about "l,OOO" in the table above, where no real digit
        // exists, and gives nothing.
        QTest::newRow("O read for 0 inside") << u"12,5OO Coins"_s << OptAmount(12500);
        QTest::newRow("group of two") << u"12,50 Coins"_s << OptAmount();
        QTest::newRow("group of four") << u"1,2500 Coins"_s << OptAmount();
        QTest::newRow("first group of four") << u"4125,000 Coins"_s << OptAmount();
        // The separators may be mixed as long as every group after the first has three digits: 1,
        // 250 and 000 give 1250000. The next row ends in a group of two and fails.
        QTest::newRow("a comma read as a full stop") << u"1.250,000 Coins"_s << OptAmount(1250000);
        QTest::newRow("two separators, a group of two") << u"1.250,00 Coins"_s << OptAmount();
        // Words after the number are allowed only behind a correctly read coin word. The next row
        // has Coiis, which might be any word once others follow it, so the amount is refused.
        QTest::newRow("the scene's words after the coin word")
            << u"940,772 Coins Ahmet"_s << OptAmount(940772);
        QTest::newRow("the scene's words after a misread coin word")
            << u"940,772 Coiis Ahmet"_s << OptAmount();
        // The 4 might be a plus sign or a digit of the amount. Since 75,000 and 475,000 are both
        // possible, neither is taken.
        QTest::newRow("plus read as a lone 4") << u"4 75,000 Coins"_s << OptAmount();
        // extract_coin_amount reads 5 from this same text. This stricter function refuses it,
        // because a letter glued to the number is not part of the form.
        QTest::newRow("letter for a unit") << u"5k coins"_s << OptAmount();
        QTest::newRow("coin word cut") << u"12,500 C"_s << OptAmount();
        QTest::newRow("an item after the number") << u"2 Kobold Fangs"_s << OptAmount();
        QTest::newRow("leading zero") << u"075,000 Coins"_s << OptAmount();
        // The number has to start the text, apart from a plus sign. The words of the pick-up
        // phrase must be gone before the call; coin_amount_at_end is the function that copes with
        // words in front.
        QTest::newRow("words before it") << u"You picked up 850 Coins"_s << OptAmount();
        QTest::newRow("above a believable pick-up") << u"3,000,000,000 Coins"_s << OptAmount();
        QTest::newRow("coin word alone") << u"Coins"_s << OptAmount();
        QTest::newRow("separator read as a colon") << u"70:743 Coins"_s << OptAmount();
        QTest::newRow("separator read as a quote, glued") << u"12'500Coins"_s << OptAmount();
        QTest::newRow("a digit between number and coin word") << u"12,500 3 Coins"_s << OptAmount();
    }
    void coin_amounts_come_only_from_the_form() {
        QFETCH(QString, text);
        QFETCH(OptAmount, amount);
        QCOMPARE(coin_amount_of_form(text), amount);
    }

    // The end of a line whose pick-up phrase was read badly: the last number with only a coin word
    // after it, unless a number stands right before it.
    // A second reading of a number: it confirms the first when it reads the same digits surely,
    // and refutes it when it reads as many digits and others (a digit more or less is a glyph lost
    // or split, not a reading); a digit doubted by both is a guess however they agree.
    void second_readings_confirm_and_refute_numbers_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QList<int>>("first_conf");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QList<int>>("again_conf");
        QTest::addColumn<bool>("confirms");
        QTest::addColumn<bool>("refutes");
        QTest::addColumn<bool>("doubted");
        using L = QList<int>;
        QTest::newRow("same digits, all sure") << u"54611"_s << L{99, 99, 99, 98, 99} << u"54611"_s
                                               << L{99, 99, 99, 99, 99} << true << false << false;
        // The first reading may be unsure of a digit, here the 4 at 90, and still be confirmed,
        // since it is the second reading's certainty that counts. The row with 4822 has the doubt
        // on the other side and is not confirmed.
        QTest::newRow("a digit doubted by the first only")
            << u"2477"_s << L{99, 90, 99, 99} << u"2477"_s << L{99, 99, 99, 99} << true << false << false;
        // Confirmed and doubted are both true here. The digits agree and 95 is sure enough to
        // confirm, but both readings are weak at the same place, so second_reading_confirms alone
        // does not rule out a shared guess.
        QTest::newRow("the same digit doubted by both")
            << u"598171"_s << L{99, 99, 96, 99, 99, 99} << u"598171"_s << L{99, 99, 95, 99, 99, 99} << true
            << false << true;
        // Doubt is compared place by place: the first reading is weak at the third digit and the
        // second at the fifth, so each weak digit is backed by a sure one.
        QTest::newRow("each doubts another digit") << u"598171"_s << L{99, 99, 96, 99, 99, 99} << u"598171"_s
                                                   << L{99, 99, 99, 99, 95, 99} << true << false << false;
        QTest::newRow("the second unsure of a digit")
            << u"4822"_s << L{99, 99, 99, 99} << u"4822"_s << L{99, 99, 90, 99} << false << false << false;
        // Refuting does not look at confidence: the differing last digit has only 60 and still
        // refutes, because the lengths are equal and the digits are not.
        QTest::newRow("another digit, however unsure") << u"54614"_s << L{99, 99, 99, 99, 99} << u"54610"_s
                                                       << L{99, 99, 99, 99, 60} << false << true << false;
        QTest::newRow("a digit lost")
            << u"415"_s << L{99, 99, 99} << u"45"_s << L{99, 99} << false << false << false;
        QTest::newRow("a digit more") << u"8188"_s << L{99, 99, 99, 99} << u"38188"_s << L{98, 94, 99, 99, 99}
                                      << false << false << false;
        // An empty second reading has another length than the first, so it neither confirms nor
        // refutes and leaves the first as it was.
        QTest::newRow("nothing read again")
            << u"12500"_s << L{99, 99, 99, 99, 99} << QString() << L{} << false << false << false;
    }
    void second_readings_confirm_and_refute_numbers() {
        QFETCH(QString, first);
        QFETCH(QList<int>, first_conf);
        QFETCH(QString, again);
        QFETCH(QList<int>, again_conf);
        // Pairs each character with the confidence at the same index, so the list needs at least
        // one entry for each digit. The added 0.5 makes the values fractional: 98 in a row is
        // tested as 98.5.
        const auto digits = [](const QString& d, const QList<int>& c) {
            QList<ReadDigit> out;
            for (qsizetype i = 0; i < d.size(); ++i)
                out.append({d.at(i), float(c.at(i)) + 0.5f});
            return out;
        };
        const QList<ReadDigit> a = digits(first, first_conf), b = digits(again, again_conf);
        // QTEST compares the result with the row's column of that name, so the three expected
        // values need no QFETCH of their own.
        QTEST(second_reading_confirms(a, b), "confirms");
        QTEST(second_reading_refutes(a, b), "refutes");
        QTEST(both_doubted(a, b), "doubted");
    }

    void coin_amounts_at_the_end_of_a_line_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptAmount>("amount");
        QTest::newRow("phrase read badly") << u"You p cked up 2,750,000 Coins"_s << OptAmount(2750000);
        QTest::newRow("amount alone") << u"850 Coins"_s << OptAmount(850);
        // As with a lone 4 in the form table, the number right before 75,000 may belong to it, so
        // no amount is given.
        QTest::newRow("a number before it") << u"You picked up 4 75,000 Coins"_s << OptAmount();
        QTest::newRow("grouping wrong") << u"You p cked up 3,40 Coins"_s << OptAmount();
        // The coin word has to end the line here. coin_amount_of_form allows further words after
        // it, but in this function the end is what ties the number to the pick-up.
        QTest::newRow("words after it") << u"850 Coins for Ahmet"_s << OptAmount();
        QTest::newRow("digits made unknown before it") << u"+?\?\?) 289 Coins"_s << OptAmount();
        QTest::newRow("a question before it") << u"Kim? 850 Coins"_s << OptAmount(850);
        // The dash is looked past to the 7 behind it, so 5 may be only the rest of a larger
        // number. In the next row a word stands behind the dash, and 850 is accepted.
        QTest::newRow("a piece of it apart, a mark between")
            << u"You pic ke dup 7 - 5 Coins"_s << OptAmount();
        QTest::newRow("a mark before it") << u"You p cked up - 850 Coins"_s << OptAmount(850);
    }
    void coin_amounts_at_the_end_of_a_line() {
        QFETCH(QString, text);
        QFETCH(OptAmount, amount);
        QCOMPARE(coin_amount_at_end(text), amount);
    }

    // The numbers the engine reads once more before an amount is taken from them: every one the
    // line's rules could book as coins, the coin word misread too.
    void numbers_that_may_be_coin_amounts_data() {
        // The index counts from zero in the line split at blanks: in the first row, 3 points at
        // "9,566".
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("word");
        QTest::addColumn<bool>("amount");
        QTest::newRow("before the coin word") << u"You picked up 9,566 Coins"_s << 3 << true;
        QTest::newRow("before it misread with a G") << u"Youffiicked up 9,560 Golns-"_s << 2 << true;
        QTest::newRow("before it misread with a u") << u"You picked up 412 Cuins"_s << 3 << true;
        // A single digit is normally a count, as in the row with "5 Coins" below. The plus sign
        // marks it as a gain, so +5 qualifies.
        QTest::newRow("a sign, one digit") << u"+5 Coins"_s << 0 << true;
        QTest::newRow("at the end") << u"You picked up 7,355"_s << 3 << true;
        QTest::newRow("one digit, a count") << u"You picked up 5 Coins"_s << 3 << false;
        QTest::newRow("a count before an item") << u"You picked up 12 Opal"_s << 3 << false;
    }
    void numbers_that_may_be_coin_amounts() {
        QFETCH(QString, line);
        QFETCH(int, word);
        // split keeps empty parts, so two blanks in a row would add an empty word and shift the
        // index of every word after them.
        QTEST(may_be_coin_amount(line.split(u' '), word), "amount");
    }

    // A piece of a number read apart (a separator read as a mark and a gap) makes the number beside
    // it no whole number; a time, a tag or a word is no piece.
    void number_pieces_are_digits_and_marks_without_letters_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("piece");
        // One closing bracket is a misread separator and does not spoil the piece, while "(3)"
        // below, with both brackets, is a count and is refused.
        QTest::newRow("a group and a misread separator") << u"+368)"_s << true;
        QTest::newRow("a first group") << u"1,2"_s << true;
        QTest::newRow("a number") << u"4"_s << true;
        QTest::newRow("a time") << u"[16:22]"_s << false;
        // The colon alone is enough to tell a time from a piece of a number, so the answer does
        // not depend on the brackets having been read.
        QTest::newRow("a time without brackets") << u"16:22"_s << false;
        QTest::newRow("a bracketed count") << u"(3)"_s << false;
        QTest::newRow("a count glued to a letter") << u"x5"_s << false;
        QTest::newRow("marks without a digit") << u"+)"_s << false;
    }
    void number_pieces_are_digits_and_marks_without_letters() {
        QFETCH(QString, word);
        QTEST(is_number_piece(word), "piece");
    }

    // A number read in two words is one where its form says so: a separator before the gap and a
    // whole group after it, or a gain's sign and first group; a blank alone parts two numbers.
    void numbers_read_apart_at_a_group_are_one_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("one");
        QTest::newRow("a gap after the comma") << u"+20,"_s << u"734"_s << true;
        QTest::newRow("a gap after a later comma") << u"1,042,"_s << u"300"_s << true;
        // The comma is missing, and the plus sign takes its place as evidence: +20 and 734 are one
        // number. The same digits without the sign, further down, stay two numbers.
        QTest::newRow("a gain's comma read as the gap") << u"+20"_s << u"734"_s << true;
        // Letters may follow the group directly, since only the three digits at its start matter.
        // "Coins" without digits, in the last row, does not continue a number.
        QTest::newRow("a group glued to the coin word") << u"+5,"_s << u"264Coins"_s << true;
        QTest::newRow("two groups after the gap") << u"+1,"_s << u"234,567"_s << true;
        QTest::newRow("a blank alone without the sign") << u"20"_s << u"734"_s << false;
        QTest::newRow("no whole group after the gap") << u"+20,"_s << u"73"_s << false;
        QTest::newRow("four digits after the gap") << u"+20,"_s << u"7345"_s << false;
        // Grouping allows at most three digits before the first separator, so +2073, cannot be the
        // start of a grouped number even with a comma and a full group after it.
        QTest::newRow("a first group too long") << u"+2073,"_s << u"734"_s << false;
        QTest::newRow("a word after the separator") << u"+20,"_s << u"Coins"_s << false;
    }
    void numbers_read_apart_at_a_group_are_one() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QTEST(number_read_apart(left, right), "one");
    }

    void normalized_names_fold_lookalike_digits_turkish_and_full_width_letters_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("normal");
        // The underscore goes and the 1 becomes an l, so the result is "alil". The digit is always
        // turned into the letter, which lets a misread name and the real one meet in the same
        // form.
        QTest::newRow("digit one is small L") << u"Ali_1"_s << u"alil"_s;
        // Three steps show here: Ş and İ lose their marks and case, the blank goes, and 80 becomes
        // "bo".
        QTest::newRow("Turkish capitals and digits") << u"ŞAHİN 80"_s << u"sahinbo"_s;
        QTest::newRow("dotless i") << u"Işık"_s << u"isik"_s;
        QTest::newRow("zero is o") << u"B0B"_s << u"bob"_s;
        QTest::newRow("blank removed") << u"Ali Veli"_s << u"aliveli"_s;
        QTest::newRow("full-width letters") << u"\uFF21\uFF22\uFF23"_s << u"abc"_s;
        // A name can normalize to nothing. The resolver has to leave such a form out, as one of
        // its rows below checks.
        QTest::newRow("only underscores") << u"__"_s << QString();
        // Only the blank is removed, not white space in general, so the tab remains.
        QTest::newRow("tab stays") << u"a\tb"_s << u"a\tb"_s;
    }
    void normalized_names_fold_lookalike_digits_turkish_and_full_width_letters() {
        QFETCH(QString, name);
        QFETCH(QString, normal);
        QCOMPARE(SmartMemberResolver::normalize_name(name), normal);
    }

    void self_words_resolve_to_the_user_and_misreads_to_the_closest_member_data() {
        QTest::addColumn<QString>("detected");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("party");
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("is_me");
        const QStringList none;
        QTest::newRow("you") << u"You"_s << u"Kaan"_s << none << none << u"Kaan"_s << true;
        QTest::newRow("ben upper case") << u"BEN"_s << u"Kaan"_s << none << none << u"Kaan"_s << true;
        // "has" alone in the place of the name means that no name was read, and the line is
        // credited to the user. With anything after it, as in the next row, it is kept as a name.
        QTest::newRow("has") << u"has"_s << u"Kaan"_s << none << none << u"Kaan"_s << true;
        QTest::newRow("has got is a name")
            << u"has got"_s << u"Kaan"_s << none << none << u"has got"_s << false;
        QTest::newRow("empty") << u""_s << u"Kaan"_s << none << none << u"Kaan"_s << true;
        // Brackets, colon and blanks are trimmed first, which leaves nothing, and that means the
        // user. With no user name set, "Ben" is returned and still marked as the user.
        QTest::newRow("only edge characters, no user")
            << u" []: "_s << u""_s << none << none << u"Ben"_s << true;
        QTest::newRow("brackets trimmed, exact")
            << u"[Ahmet]:"_s << u"Kaan"_s << QStringList{u"Ahmet"_s} << none << u"Ahmet"_s << false;
        QTest::newRow("normalized exact")
            << u"B0B"_s << u"Kaan"_s << QStringList{u"Bob"_s} << none << u"Bob"_s << false;
        QTest::newRow("dotted capital I")
            << u"İsmail"_s << u"Kaan"_s << QStringList{u"ismail"_s} << none << u"ismail"_s << false;
        // Normalized, the detected name is "ahmetl", which contains "ahmet" and is one letter
        // longer. Mehmet is also in the party and must lose to it.
        QTest::newRow("containment by one")
            << u"Ahmet1"_s << u"Kaan"_s << QStringList{u"Ahmet"_s, u"Mehmet"_s} << none << u"Ahmet"_s
            << false;
        QTest::newRow("containment by three")
            << u"Ahmet"_s << u"Kaan"_s << QStringList{u"Ahmetabc"_s} << none << u"Ahmetabc"_s << false;
        // No name contains the other here, so letters are compared by position: Primsles and
        // Priestes agree in six of eight places.
        QTest::newRow("agreeing positions")
            << u"Primsles"_s << u"Kaan"_s << QStringList{u"Priestes"_s} << none << u"Priestes"_s << false;
        // The user and a party member are equally close. The user wins, which shows only in the
        // flag, because both names are spelled the same.
        QTest::newRow("user wins a tie")
            << u"Kaanx"_s << u"Kaan"_s << QStringList{u"Kaan"_s} << none << u"Kaan"_s << true;
        QTest::newRow("nobody close")
            << u"Xyzzy"_s << u"Kaan"_s << QStringList{u"Ahmet"_s} << none << u"Xyzzy"_s << false;
        // The party name "__" normalizes to an empty string, which every name contains. If it were
        // a candidate, it could match anything.
        QTest::newRow("empty normal form is no candidate")
            << u"__x"_s << u"Kaan"_s << QStringList{u"__"_s} << none << u"__x"_s << false;
        // The name comes back in the spelling of the list, with its ş, and not as it was read.
        // Reference names are searched even when the party is empty.
        QTest::newRow("reference member")
            << u"Ayse"_s << u"Kaan"_s << none << QStringList{u"Ayşe"_s} << u"Ayşe"_s << false;
        // The 1 becomes an l, so "vell" agrees with "veli" in three of four places. The same name
        // in both lists must not look like two rival members.
        QTest::newRow("reference also in party counts once")
            << u"Vel1"_s << u"Kaan"_s << QStringList{u"Veli"_s} << QStringList{u"Veli"_s} << u"Veli"_s
            << false;
    }
    void self_words_resolve_to_the_user_and_misreads_to_the_closest_member() {
        QFETCH(QString, detected);
        QFETCH(QString, user);
        QFETCH(QStringList, party);
        QFETCH(QStringList, refs);
        QFETCH(QString, name);
        QFETCH(bool, is_me);
        const auto got = SmartMemberResolver::resolve(detected, user, party, refs);
        QCOMPARE(got.first, name);
        QCOMPARE(got.second, is_me);
    }

    void drop_colour_needs_enough_bright_pixels_never_wraps_a_byte_and_ignores_alpha() {
        // An image without pixels counts as drop colour, so missing colour information does not
        // reject a line. The next check gives the same answer for a Mat that has columns but no
        // rows.
        QVERIFY(is_drop_color(cv::Mat()));
        QVERIFY(is_drop_color(cv::Mat(0, 5, CV_8UC3)));
        // Builds a black image of 4 rows by 10 columns and paints its first count pixels row by
        // row: i / 10 is the row and i % 10 the column. count may be 40 at most. The colour is
        // given in the order blue, green, red.
        auto with = [](int count, cv::Vec3b bgr) {
            cv::Mat m(4, 10, CV_8UC3, cv::Scalar(0, 0, 0));
            for (int i = 0; i < count; ++i)
                m.at<cv::Vec3b>(i / 10, i % 10) = bgr;
            return m;
        };
        // Without a second argument six matching pixels are enough and five are not. It is a count
        // and not a share: six of 40 pass here, and so do all six of the 2 by 3 image at the end.
        QVERIFY(is_drop_color(with(6, {0, 255, 255})));
        QVERIFY(!is_drop_color(with(5, {0, 255, 255})));
        QVERIFY(is_drop_color(with(1, {70, 62, 62}), 1)); // blue, every limit met
        // Blue still leads red and green by 8, as in the line above, so only the brightness has
        // dropped below its limits. This shows that the lead alone is not enough.
        QVERIFY(!is_drop_color(with(1, {69, 61, 61}), 1));
        // Grey has no leading channel and passes by brightness alone: 174 in all three channels is
        // too dark, and 175 is just enough.
        QVERIFY(!is_drop_color(with(1, {174, 174, 174}), 1));
        QVERIFY(is_drop_color(with(1, {175, 175, 175}), 1));
        // 80 - 200 is -120, which would become 136 in an unsigned byte and look like a strong
        // blue. The difference has to be taken in a signed type.
        QVERIFY(!is_drop_color(with(1, {80, 10, 200}), 1)); // b - r is negative, not a wrapped byte
        // The pixel fits two colour rules, but two pixels are asked for. Adding up the counts of
        // the separate rules would count it twice and wrongly pass.
        QVERIFY(!is_drop_color(with(1, {0, 150, 130}), 2)); // yellow and green: one pixel
        // Alpha is 0 in every pixel, so a check that used the fourth channel would see them as
        // transparent and fail.
        cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(255, 255, 255, 0));
        QVERIFY(is_drop_color(bgra)); // the fourth channel is ignored
    }
};

// Starts a QCoreApplication without any GUI, which is enough for rules on text and cv::Mat. The
// class carries Q_OBJECT inside a .cpp file, so the generated .moc has to be included after the
// class definition.
QTEST_GUILESS_MAIN(TextRulesTest)
#include "test_textrules.moc"
