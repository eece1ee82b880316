// One piece of a recognised chat line into at most one chat event.
#include "chatreader/regex.h"
#include "chatreader/scanner.h"

#include "core/text.h"
#include "itemindex/itemindex.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

const QString kItemEdge = u" []().:,;!\"'|“”‘’"_s;
const QString kNameEdge = u"[]<>* :"_s;

QString strip_set(const QString& text, const QString& set) {
    qsizetype b = 0, e = text.size();
    while (b < e && set.contains(text.at(b)))
        ++b;
    while (e > b && set.contains(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

const QRegularExpression& pickup_re() {
    static const QRegularExpression re = make_re(
        uR"((?:^|\b)(?:you\s+(?:have\s+)?|^yo[a-z]{0,3}(?=p[il1!|]ck))?(?:p[il1!|]ck(?:e[dt]|t)?[\s.,'’‘\\)]*[uv]p|p[il1!|]ckedup|p[il1!|]ck\s*[uv]p|[il1]cked\s*[uv]p)(?:['’‘,]?\s+|[\-/\\|'’‘.,:;](?=\p{Lu})|[/\\|):;'’‘\-](?=\d)|[.,]?(?=\d{1,4}\s*(?:x|adet)\s))(.+))"_s,
        true);
    return re;
}

const QRegularExpression& broadcast_re() {
    static const QRegularExpression re = make_re(
        uR"(^\s*\[?\s*([A-Za-z0-9_\-\<\>\*!|]{2,25})\s*\]?\s*[/\\|'’‘]?\s*(?::\s*)?((?:has|have)[\s,.]+obta[il1m]n[ec]?d|(?:has|have)[\s,.]+acqu[il1]r[ec]?d|(?:has|have)[\s,.]+l[o0]{2}t[ec]?d|(?:has|have)[\s,.]+g[o0]t|obta[il1m]n[ec]?d|acqu[il1]r[ec]?d|l[o0]{2}t[ec]?d|g[o0]t|(?:has|have)[\s,.]+p[il1]ck(?:e[dt]|t)?\s*[uv]p|p[il1]ck(?:e[dt]|t)?\s*[uv]p)(?:\s+|[\-/\\|;:).,'’]\s*(?=\p{L}))(?:the\s+|an?\s+item\s*|an?\s+)?(.*))"_s,
        true);
    return re;
}

// The colon may be read as a semicolon, with a speck read as a quote mark before it or a full stop
// after it ("Isik; Opal", "Vel’; Opal", "Busra;.6 Opal").
const QRegularExpression& chat_re() {
    static const QRegularExpression re =
        make_re(uR"(^\s*\[?([A-Za-z0-9_\-\<\>\*]{2,25})\]?(['’‘]?\s*[:;][.,'’‘]?)\s*(.*))"_s);
    return re;
}

struct Count {
    qint64 quantity = 1;
    QString item_text;
    bool read = false;   // a count was read
    bool unread = false; // a count stands there but was not read ("I adet Plate Shield")
};

// A count before an item, "adet" or "x" between; a speck may stand between the count and "adet"
// ("7®adet"), a mark for the blank after "adet" ("7 adet\Wirinom"), or no blank before the item's
// capital ("2Dark Knight Mace").
const QRegularExpression& count_prefix_re() {
    static const QRegularExpression re = make_re(
        uR"(^(?:x|\*|\b)?(\d{1,4})(?:[^\w\s](?=\s*(?:adet|x)\s))?\s*(?:adet|x|\*)?(?:\s+|(?<=adet)[\\/|](?=\p{Lu})|(?<=\d)(?=\p{Lu}\p{Ll}{2})|(?<=\d)[.,:;'’)]\s*(?=\p{Lu})|(?<=adet)(?=\p{Lu}\p{Ll}{2}))(.+))"_s,
        true);
    return re;
}

// The count of an item text: a leading count (not on a coin text, unless it names an item), else,
// outside the chat form, a trailing "x3" or "*3".
Count read_count(const QString& text, bool suffix_allowed, bool names_item = false) {
    // The blank before it may be read as a full stop or a quote mark, a speck after it as a mark.
    // Its "x" may be read as a guillemet or a multiplication sign ("Trial Armor «2"), or a blank
    // read after it ("Cleaver x 7").
    static const QRegularExpression suffix =
        make_re(uR"((?:\s+|[.'’])(?:x|\*|[«»×])\s?(\d{1,4})[\s_.,]*$)"_s, true);
    Count c{1, text};
    if (const auto m = re_match_start(count_prefix_re(), text);
        m.hasMatch() && (names_item || !is_coin_string(text))) {
        c.quantity = digits_value(m.captured(1)).value_or(1);
        c.item_text = core::strip(m.captured(2));
        c.read = true;
        return c;
    }
    // A count of one digit read as the letter it looks like, glued to "adet" ("Sadet Rotten Eyes"):
    // no item's name starts with that word.
    static const QRegularExpression letter_count = make_re(uR"(^([SZB])\s?adet\s+(\S.*))"_s);
    if (const auto m = letter_count.match(text); m.hasMatch()) {
        static const QHash<QChar, qint64> digit_of = {{u'S', 5}, {u'Z', 2}, {u'B', 8}};
        c.quantity = digit_of.value(m.captured(1).front(), 1);
        c.item_text = core::strip(m.captured(2));
        c.read = true;
        return c;
    }
    if (suffix_allowed) {
        if (const auto m = suffix.match(text); m.hasMatch()) {
            c.quantity = digits_value(m.captured(1)).value_or(1);
            c.item_text = core::strip(text.left(m.capturedStart(0)));
            c.read = true;
            return c;
        }
    }
    // "adet" after a mark or a letter or two: its count read as something else ("I adet", "ojadet").
    static const QRegularExpression adet_unread = make_re(uR"(^\S{0,3}\s?adet\b)"_s, true);
    c.unread = re_match_start(adet_unread, text).hasMatch();
    return c;
}

// The text up to the end of its first sentence: what follows an item's name ("Please congratulate
// them!", another member's notice read into the line) is no part of it.
QString without_sentence_after(const QString& text) {
    // "Please" glued to the item ("Wood StafftPlease") or misread before "congratulate" ("Crystal,
    // Pledse congratulate them!") starts it too.
    static const QRegularExpression please =
        make_re(uR"((?i)[.!,]?\s*(?:Please\b|\bP\S{2,6}\s+congratulate\b).*$)"_s);
    // A sentence's end is also a stop before a mark that no name holds ("Elf Ring.|5ir": the box's
    // edge or a glow of the world read on).
    static const QRegularExpression next_sentence = make_re(uR"([.!?]+(?:\s+\S|[^\w\s'-]).*$)"_s);
    return core::strip(re_sub(next_sentence, QString(), re_sub(please, QString(), text)));
}

// The item's name in a reading of it: the sentence after it and the marks at its edges gone.
QString item_name_in(const QString& text) {
    // The engine reads the chat's apostrophe as a curly one as often as not; the catalog's names
    // hold the straight one ("Gab’s Adamant" is "Gab's Adamant", not "Gabs Adamant").
    QString name = clean_ko_item_name(strip_set(without_sentence_after(text), kItemEdge));
    for (QChar& c : name)
        if (c == u'’' || c == u'‘' || c == u'`') c = u'\'';
    return name;
}

// A "!" between a word and the next is the engine's "l" ("Elemente! Staff") where the text so read
// names a catalog item; elsewhere it ends a sentence.
QString stroke_marks_as_l(const QString& text, const QStringList& slot_items) {
    static const QRegularExpression stroke_mark = make_re(uR"((?<=\p{Ll})!(?=\s+\p{Lu}))"_s);
    const QString as_l = re_sub(stroke_mark, u"l"_s, text);
    if (as_l == text) return text;
    const QString whole = item_name_in(as_l);
    const std::optional<QString> found = itemindex::find_canonical_item(whole, {}, slot_items, true);
    return (found && !found->isEmpty()) || nearest_catalog_item(whole) ? as_l : text;
}

// A full stop or comma between two words of an item's name is a speck read ("Tail of. Scorpion"):
// it goes where the name so read is a catalog item's and the name cut at it is none.
QString stops_inside_a_name(const QString& text, const QStringList& slot_items) {
    static const QRegularExpression stop = make_re(uR"((?<=\p{L})[.,](?=\s+\p{L}))"_s);
    const QString joined = re_sub(stop, QString(), text);
    if (joined == text) return text;
    // The catalog item a reading names, and whether it names it exactly (else the one it is near).
    const auto item_of = [&](const QString& t) -> std::pair<std::optional<QString>, bool> {
        const QString name = item_name_in(t);
        const std::optional<QString> found = itemindex::find_canonical_item(name, {}, slot_items, true);
        if (found && core::lower(*found) == core::lower(name)) return {found, true};
        return {nearest_catalog_item(name), false};
    };
    const auto [as_read, read_exactly] = item_of(text);
    const auto [as_joined, joined_exactly] = item_of(joined);
    // The name cut at it may begin several catalog items or be near one ("War" of "War. Scythe")
    // where the name so read is one exactly.
    if (joined_exactly && !read_exactly) return joined;
    return !as_read && as_joined ? joined : text;
}

bool has_digit(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// A coin text that names a catalog item ("Gold Coin", "2 Silver Coin") is that item, not coins: read
// exactly after a leading count, or by the item matcher when the text holds no digit at all (then
// its letters are no amount).
bool names_catalog_item(const QString& text, const QStringList& slot_items) {
    QString rest = text;
    if (const auto m = re_match_start(count_prefix_re(), text); m.hasMatch()) rest = m.captured(2);
    const QString cleaned = clean_ko_item_name(strip_set(core::strip(rest), kItemEdge));
    const std::optional<QString> canonical = itemindex::find_canonical_item(cleaned, {}, slot_items, true);
    if (!canonical || canonical->isEmpty()) return false;
    return !has_digit(text) || core::lower(*canonical) == core::lower(cleaned);
}

bool starts_with_digit(const QString& text) {
    const QString t = core::strip(text);
    return !t.isEmpty() && (t.front().isDigit() || (t.front() == u'+' && t.size() > 1 && t.at(1).isDigit()));
}

// One word after a number that is the coin word misread ("542 Corrs"): its amount is not known to
// be one.
bool coin_word_misread(const QString& rest) {
    const QString word = strip_set(rest, kItemEdge);
    return !word.isEmpty() && !word.contains(u' ') && near_coin_word(word);
}

// A count and then an item's name, no coin word among them ("2 Kobold Fangs").
bool counted_item(const QString& text) {
    const auto m = re_match_start(count_prefix_re(), text);
    if (!m.hasMatch()) return false;
    const QString rest = core::strip(m.captured(2));
    return !rest.isEmpty() && !rest.front().isDigit() && !has_coin_word(rest) && !coin_word_misread(rest);
}

// No item's name holds these marks or a parenthesis left open: a reading that does is of specks or
// of the world behind the text ("opd\"Earing", "Myth) Fragment", "Complete Ro 7e_", "Holy, Ahir"),
// not of an item. A comma between words that are a catalog name joined is gone before.
bool marks_no_item_holds(const QString& item) {
    static const QString marks = u"\"“”|?$@¢<>_,;=~¥§%&*#^{}"_s;
    return std::any_of(item.begin(), item.end(), [](QChar c) { return marks.contains(c); }) ||
           item.count(u'(') != item.count(u')');
}

// No item's name starts with a digit: such a text is an amount read wrong or cut short.
bool item_accepted(const QString& item) {
    // Nor does any hold the form's own words: a reading that does is of two notices run together.
    static const QRegularExpression form_words = make_re(uR"(\b(?:has|have|obtained)\b)"_s, true);
    return !item.isEmpty() && core::code_points(item) >= 2 && !item.front().isDigit() &&
           !marks_no_item_holds(item) && !is_junk_line(item) && !is_monster_name(item) &&
           !re_search(form_words, item);
}

// The item a reading names: the catalog's spelling where one is near, else (outside the chat form,
// which names only catalog items) the reading cleaned.
std::optional<QString> item_of_reading(const QString& cleaned_item, bool chat_form,
                                       const QStringList& slot_items) {
    const std::optional<QString> canonical =
        itemindex::find_canonical_item(cleaned_item, {}, slot_items, true);
    // A reading cut short ("Dark Knight" of "Dark Knight Dagger") is the one item it begins; where
    // it begins several, it names none of them for sure and books nothing.
    if (!canonical || core::lower(*canonical) != core::lower(cleaned_item)) {
        const QStringList begun = catalog_items_begun_by(cleaned_item);
        if (begun.size() == 1) return begun.front();
        if (begun.size() > 1) return std::nullopt;
    }
    const std::optional<QString> near = nearest_catalog_item(cleaned_item);
    if (canonical && !canonical->isEmpty()) {
        // The matcher takes a name that holds much of the reading ("Blade" for "Blade Ave"); an
        // item a letter or two off the whole reading is nearer.
        const QString low = core::lower(cleaned_item);
        const int limit = int(low.size());
        if (near && edit_distance(low, core::lower(*near), limit) <
                        edit_distance(low, core::lower(*canonical), limit))
            return near;
        return canonical;
    }
    if (near) return near;
    if (chat_form) return std::nullopt;
    return cleaned_item;
}

// The digits of a text that stand as numbers: a digit before a letter is a letter misread ("Lust 6f
// Sin", "R6n's Glove").
QString digits_in(const QString& text) {
    static const QRegularExpression number = make_re(uR"(\d+(?!\p{L}))"_s);
    QString digits;
    auto it = number.globalMatch(text);
    while (it.hasNext())
        digits += it.next().captured(0);
    return digits;
}

std::optional<QString> final_item(const QString& item_text, bool chat_form, const QStringList& slot_items,
                                  bool counted) {
    const QString cleaned_item =
        item_name_in(stops_inside_a_name(stroke_marks_as_l(item_text, slot_items), slot_items));
    // No item's name starts with a digit: one left there is a count not read as one ("5/Trial
    // Helmet"), and the matcher, which passes over it, would book one.
    if (!cleaned_item.isEmpty() && cleaned_item.front().isDigit()) return std::nullopt;
    // So is a digit after the name or an "x" before a mark or a capital ("Fantastic Cube 5", "Water
    // of Favordx4", "Abyss Gem xB", "Dark Knight Bone x/"): the count is there but not read.
    static const QRegularExpression x_unread = make_re(uR"((?:^|[\s|)(])[x×*][^\p{Ll}\s]\S*$)"_s);
    if (re_search(x_unread, core::strip(without_sentence_after(item_text)))) return std::nullopt;
    const std::optional<QString> item = item_of_reading(cleaned_item, chat_form, slot_items);
    if (!item) return item;
    if (digits_in(cleaned_item) != digits_in(*item)) return std::nullopt;
    // And so is a letter or two before the name where no count was read and the name does not
    // start so ("S Elemental Pendant", "Gx Castle Shield": a count read as letters), unless they
    // are that word misread ("Od Lich King's Pride") or its head read apart ("E xceptional Shard").
    const QString first = cleaned_item.section(u' ', 0, 0), second = cleaned_item.section(u' ', 1, 1);
    const QString name_head = core::lower(item->section(u' ', 0, 0));
    if (!counted && first.size() <= 2 && !second.isEmpty() &&
        edit_distance(core::lower(first), name_head, 2) > 1 &&
        (core::lower(second) == name_head || edit_distance(core::lower(first + second), name_head, 2) > 1))
        return std::nullopt;
    return item;
}

// The pick-up phrase misread past the form's own variants ("You pjchecl up 2 adet Dark Vane",
// "Youssicked up 7 x Black Gem", "You p cked up Dragon Flight Pauldron x3"): a line whose first
// word starts with "Yo", whose words up to the item (three at most after it) are within four letters
// of "picked up", and whose item holds its count as the form writes it (before the name with "adet"
// or "x", or after it with "x"). The item with its count (to be booked only as a catalog item); no
// value for any other line.
std::optional<QString> loose_pickup_payload(const QString& folded) {
    static const QRegularExpression counted =
        make_re(uR"(^(?:\d{1,4}\s*(?:adet|x)\s+\p{L}.*|\p{L}.*\sx\s?\d{1,4}[\s.,]*)$)"_s, true);
    static const QString verb = u"pickedup"_s;
    const QStringList words = core::strip(folded).split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2 || !words.first().startsWith(u"yo"_s, Qt::CaseInsensitive)) return std::nullopt;
    std::optional<QString> payload;
    int best = 5; // within four letters
    QString letters;
    for (qsizetype k = 0; k < std::min<qsizetype>(4, words.size() - 1); ++k) {
        const QString& w = words.at(k);
        // A colon makes it someone's chat ("Yoda: 2 x Opal").
        if (w.contains(u':') || w.contains(u';')) return std::nullopt;
        for (QChar c : w.toLower())
            if (c >= u'a' && c <= u'z') letters += c;
        const QString said = letters.startsWith(u"you"_s) ? letters.mid(3) : letters.mid(2);
        const QString rest = words.mid(k + 1).join(u' ');
        if (said.size() > 12 || !counted.match(rest).hasMatch()) continue;
        // Of two readings alike, the one with more words before the item ("picked uly | Old Imir Ring").
        const int d = edit_distance(said, verb, 4);
        if (d <= best) {
            best = d;
            payload = rest;
        }
    }
    return payload;
}

// A time stamp whose brackets were read as other marks ("04:28}", "W16:22]": no name is a letter
// and a time), whose colon was read as another mark or lost ("[10,37]", "(10:17;", "[1358]"),
// whose closing bracket was lost or followed by a speck ("{21:49 Tugba", "[16:01]®Sule"), or
// whose digits were not made out ("??:??]"), is no part of the line. Nothing of a chat line but
// its time stamp starts with two groups of digits no longer than a time's.
QString without_odd_stamp(const QString& line) {
    static const QRegularExpression odd_stamp =
        make_re(uR"(^\s*(?:(?:[\[({]|[A-Za-z|!](?=\d{1,2}:\d{2}[\]})]))?\d{1,2}:\d{2}[\]})|](?=\s)|)"
                uR"([\[({]?[\d?]{1,2}[:;.,/][\d?]{2}(?:(?:[\]})|;]|j(?=\s))[)\]}|/®]?(?=\s|\p{L})|(?=\s))|)"
                uR"([\[({]?[\d?]{3,5}[\]})][)\]}|/®]?(?=\s|\p{L})))"_s);
    return re_sub(odd_stamp, QString(), line);
}

} // namespace

// The ways a chat line whose colon was lost may part into a name and the rest: the colon not read
// ("Veli Belt of Intelligence"), read as another mark ("Biisra? Amulet of Curse", "Sule’ Elf Ring",
// "Ahmet/6 Full Plate Pads") or as a letter glued to the name ("Busrat Amulet of Curse"), or the
// name glued to the count or the item ("Isik7 Blood of Drake", "IsikIbex Potion"). Most likely
// first.
QList<std::pair<QString, QString>> colonless_partings(const QString& line) {
    static const QRegularExpression mark = make_re(uR"([?!’'‘.,*®/\\"“”])"_s);
    QList<std::pair<QString, QString>> out;
    const QString text = core::strip(line);
    const qsizetype blank = text.indexOf(u' ');
    const QString word = blank < 0 ? text : text.left(blank);
    const QString after = blank < 0 ? QString() : core::strip(text.mid(blank + 1));
    const auto add = [&](const QString& name, const QString& rest) {
        const QString r = core::strip(rest);
        if (name.size() >= 2 && !r.isEmpty()) out.append({name, r});
    };
    const auto joined = [](const QString& a, const QString& b) { return b.isEmpty() ? a : a + u' ' + b; };
    if (const auto m = mark.match(word); m.hasMatch() && m.capturedStart() > 0) {
        add(word.left(m.capturedStart()), joined(word.mid(m.capturedEnd()), after));
        return out;
    }
    if (const qsizetype digit =
            std::find_if(word.begin(), word.end(), [](QChar c) { return c.isDigit(); }) - word.begin();
        digit > 0 && digit < word.size()) {
        const QString name = word.left(digit), rest = joined(word.mid(digit), after);
        add(name, rest);
        add(name.chopped(1), rest);
        return out;
    }
    // The last small letter followed by a capital and a small one.
    qsizetype capital = word.size() - 2;
    while (capital > 0 &&
           !(word.at(capital - 1).isLower() && word.at(capital).isUpper() && word.at(capital + 1).isLower()))
        --capital;
    if (capital > 0) {
        add(word.left(capital), joined(word.mid(capital), after));
        add(word.left(capital - 1), joined(word.mid(capital), after));
        return out;
    }
    add(word, after);
    add(word.chopped(std::min<qsizetype>(1, word.size())), after);
    return out;
}

ChatRecord ChatScanner::item_record(const QString& type, const QString& member, bool is_me,
                                    const QString& item, qint64 quantity, const QString& origin) const {
    return ChatEvent::item_of(type, member, is_me, item, quantity, origin, is_item_allowed(item))
        .parsed_record();
}

ChatRecord ChatScanner::player_coin(qint64 amount) const {
    return ChatEvent::coin(amount, user_name(), true).parsed_record();
}

std::optional<ChatRecord> ChatScanner::parse_line(const QString& line, bool color_ok) {
    // Nor are quote marks the scene left before the line's first word ("[Party]'Muge", "“Mlge").
    static const QRegularExpression leading_quotes = make_re(uR"(^['’‘“”"`]+)"_s);
    const QString repaired = repair_form_words(line);
    const QString cleaned =
        core::strip(re_sub(leading_quotes, QString(), strip_chat_decorations(without_odd_stamp(repaired))));
    // A line read only through such marks was read badly: its names are booked as they resolve, but
    // none of them joins the party.
    bool loose = cleaned != core::strip(strip_chat_decorations(repaired));
    const auto member = [&](const QString& name) {
        return loose ? member_not_learned(name) : find_party_member(name);
    };
    if (cleaned.isEmpty() || is_junk_line(cleaned)) return std::nullopt;
    // A bold V that starts the name is read as "¥" ("[¥eli] has obtained").
    static const QRegularExpression yen_for_v = make_re(uR"(^(\s*\[?)¥)"_s);
    QString folded = re_sub(yen_for_v, u"\\1V"_s, _ascii_fold_ko(cleaned));
    // A party name of two words read with a blank for its "_" ("Dark Mage", "Dark_ Mage", "Dar k_Mage") is
    // that name, and so is a configured name with a blank read inside it ("Ahm et").
    static const QRegularExpression two_words = make_re(
        uR"(^(\s*[\[({]?)([A-Za-z0-9_]{1,25})[_.]?\s+_?([A-Za-z0-9_]{2,25})(?=\]?\s*(?::|(?:has|have)\b|obta|acqu|l[o0]{2}t|g[o0]t\b)))"_s,
        true);
    // Its opening bracket may be read as a parenthesis or a brace ("(Dark Mage]").
    if (const auto m = two_words.match(folded);
        m.hasMatch() && two_word_member(m.captured(2), m.captured(3))) {
        QString before = m.captured(1);
        before.replace(u'(', u'[').replace(u'{', u'[');
        folded = before + m.captured(2) + u'_' + m.captured(3) + folded.mid(m.capturedEnd(3));
    }

    // The slot set is read once; member lookups below take the state lock themselves.
    const QStringList slot_items = allowed_slot_items();
    auto looked_up_member = [&](const std::pair<std::optional<QString>, bool>& found) {
        return found.second ? user_name() : *found.first;
    };
    auto has_member = [](const std::pair<std::optional<QString>, bool>& found) {
        return found.first && !found.first->isEmpty();
    };

    // The player's own pick-up.
    const QRegularExpressionMatch pickup = pickup_re().match(folded);
    const std::optional<QString> picked =
        pickup.hasMatch() ? std::optional<QString>(pickup.captured(1)) : loose_pickup_payload(folded);
    if (picked) {
        const QString payload = strip_set(core::strip(*picked), kItemEdge);
        const bool coin_text = is_coin_string(payload);
        const bool names_item = coin_text && names_catalog_item(payload, slot_items);
        if (!names_item && (coin_text || starts_with_digit(payload))) {
            if (const std::optional<qint64> amount = coin_amount_of_form(payload))
                return player_coin(*amount);
            // A number the form does not put there ("12,50", "4 75,000", "12,500 C") is no amount;
            // only a count before an item's name is read on.
            if (!counted_item(payload)) return std::nullopt;
        }
        if (count_read_as_mark(payload) || count_unknown_at_end(payload)) return std::nullopt;
        const Count count = read_count(payload, true, names_item || counted_item(payload));
        if (count.unread) return std::nullopt;
        // A pick-up read past its form's variants names only a catalog item.
        const std::optional<QString> item =
            final_item(count.item_text, !pickup.hasMatch(), slot_items, count.read);
        if (!item || !item_accepted(*item)) return std::nullopt;
        return item_record(ev::DROP, user_name(), true, *item, count.quantity, ev::LOCAL_PICKUP);
    }

    // A coin text without a pick-up phrase, unless it is someone's obtain broadcast (whose coins are
    // theirs) or holds no amount at all.
    const QRegularExpressionMatch broadcast = broadcast_re().match(folded);
    if (!broadcast.hasMatch() && is_coin_string(folded)) {
        if (const std::optional<qint64> amount = coin_amount_at_end(folded)) return player_coin(*amount);
        if (has_digit(folded)) return std::nullopt;
    }

    // A party member's obtain broadcast.
    if (const auto& m = broadcast; m.hasMatch()) {
        // A blank read as "-" glues the verb to the name ("Blsra-has obtained"), and so does a blank
        // not read at all: "obtained" always has its "has", so a name ending in it before a bare
        // "obtained" ("Biisrahas obtained") holds it.
        static const QRegularExpression glued_verb = make_re(uR"([-_](?:has|have)$)"_s, true);
        static const QRegularExpression unparted_verb = make_re(uR"((?<=..)(?:has|have)$)"_s, true);
        static const QRegularExpression bare_verb = make_re(uR"(^(?:obta|acqu|l[o0]{2}t))"_s, true);
        QString name = re_sub(glued_verb, QString(), m.captured(1));
        if (bare_verb.match(m.captured(2)).hasMatch()) {
            const QString bare = re_sub(unparted_verb, QString(), name);
            loose = loose || bare != name;
            name = bare;
        }
        name = strip_set(name, kNameEdge);
        if (is_monster_name(name)) return std::nullopt;
        static const QRegularExpression marks_in_name = make_re(uR"([!|/\\'’‘])"_s);
        loose = loose || re_search(marks_in_name, folded.left(m.capturedStart(2)));
        static const QRegularExpression item_word = make_re(uR"((?i)\s+item(?:\.|\b).*$)"_s);
        QString rest = without_sentence_after(
            stops_inside_a_name(stroke_marks_as_l(core::strip(m.captured(3)), slot_items), slot_items));
        rest = strip_set(core::strip(re_sub(item_word, QString(), rest)), kItemEdge);
        if (rest.isEmpty() || is_junk_line(rest)) return std::nullopt;
        const bool coin_text = is_coin_string(rest);
        const bool names_item = coin_text && names_catalog_item(rest, slot_items);
        if (!names_item && (coin_text || starts_with_digit(rest)) && !counted_item(rest)) {
            const std::optional<qint64> amount = coin_amount_of_form(rest);
            if (!amount) return std::nullopt;
            const auto found = member(name);
            if (!has_member(found)) return std::nullopt;
            return ChatEvent::coin(*amount, looked_up_member(found), found.second).parsed_record();
        }
        if (count_read_as_mark(rest) || count_unknown_at_end(rest)) return std::nullopt;
        const Count count = read_count(rest, true, names_item || counted_item(rest));
        if (count.unread) return std::nullopt;
        const std::optional<QString> item = final_item(count.item_text, false, slot_items, count.read);
        if (item && item_accepted(*item)) {
            const auto found = member(name);
            if (has_member(found))
                return item_record(found.second ? ev::DROP : ev::PARTY_DROP, looked_up_member(found),
                                   found.second, *item, count.quantity, ev::PARTY_BROADCAST);
        }
    }

    if (!color_ok) return std::nullopt;

    // A name, a colon and an item on a loot-coloured line.
    const auto m = chat_re().match(folded);
    if (!m.hasMatch()) {
        // A broadcast read as its form writes it, whose name, item or count the rules refused, is
        // no chat line.
        if (broadcast.hasMatch()) return std::nullopt;
        return colonless_chat(folded, slot_items);
    }
    const QString name = strip_set(m.captured(1), kNameEdge);
    if (is_monster_name(name)) return std::nullopt;
    if (count_read_as_mark(m.captured(3))) return std::nullopt;
    const Count count = read_count(core::strip(m.captured(3)), false);
    if (count.unread) return std::nullopt;
    const std::optional<QString> item = final_item(count.item_text, true, slot_items, count.read);
    if (!item) return std::nullopt;
    loose = loose || core::strip(m.captured(2)) != u":"_s;
    const auto found = member(name);
    if (!has_member(found)) return std::nullopt;
    return item_record(found.second ? ev::DROP : ev::PARTY_DROP, looked_up_member(found), found.second, *item,
                       count.quantity, ev::PARTY_BROADCAST);
}

// The chat form read without its colon (colonless_partings), or a broadcast whose verb was read past
// its form: only a name that is the player's or a party member's known before (configured or
// learned; no self word, no stranger), read within an edit of it (two for a name of five letters or
// more), and a rest that names a catalog item, with or without its count, and holds no mark of the
// world behind the text make a booking. The name joins no party.
std::optional<ChatRecord> ChatScanner::colonless_chat(const QString& folded, const QStringList& slot_items) {
    static const QRegularExpression not_an_item = make_re(uR"([|#@<>{}\[\]()=~^_])"_s);
    const QString user = core::lower(user_name());
    const QStringList party = party_members(), ref = ref_party_members();
    const auto near = [](const QString& read, const QString& name) {
        const QString a = SmartMemberResolver::normalize_name(read),
                      b = SmartMemberResolver::normalize_name(name);
        return edit_distance(a, b, 3) <= (a.size() >= 5 ? 2 : 1);
    };
    for (const auto& [name, rest] : colonless_partings(folded)) {
        const QString bare = strip_set(name, kNameEdge);
        if (bare.size() < 2 || is_monster_name(bare) || !bare.front().isLetter()) continue;
        if (re_search(not_an_item, rest) || count_read_as_mark(rest)) continue;
        const Count count = read_count(rest, false);
        if (count.unread) continue;
        const std::optional<QString> item = final_item(count.item_text, true, slot_items, count.read);
        if (!item) continue;
        const auto [found, is_me] = member_not_learned(bare);
        if (!found || found->isEmpty()) continue;
        // The player by the name itself, not by a self word ("You", "Ben").
        if (is_me ? user.isEmpty() || edit_distance(core::lower(bare), user, 2) > 1
                  : (!party.contains(*found) && !ref.contains(*found)) || !near(bare, *found))
            continue;
        return item_record(is_me ? ev::DROP : ev::PARTY_DROP, is_me ? user_name() : *found, is_me, *item,
                           count.quantity, ev::PARTY_BROADCAST);
    }
    return std::nullopt;
}

} // namespace chatreader
