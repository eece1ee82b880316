// Text rules of chat lines: folding, decorations, monster names, item names, junk, coins, splits.
#include "chatreader/textrules.h"
#include "chatreader/regex.h"

#include "core/text.h"
#include "itemindex/itemindex.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

bool contains_any(const QString& text, std::initializer_list<const char16_t*> words) {
    for (const char16_t* w : words)
        if (text.contains(QStringView(w))) return true;
    return false;
}

bool has_ascii_digit(const QString& s) {
    for (QChar c : s)
        if (c >= u'0' && c <= u'9') return true;
    return false;
}

QString ascii_digits_only(const QString& s) {
    QString out;
    for (QChar c : s)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

} // namespace

QString lower_trim(const QString& text) {
    return core::lower(core::strip(text));
}

std::optional<qint64> digits_value(const QString& digits) {
    qint64 v = 0;
    for (QChar c : digits) {
        const int d = c.digitValue();
        if (d < 0) continue;
        if (v > (kMaxCoinAmount - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

const QSet<QString>& KO_MONSTERS() {
    static const QSet<QString> names = {u"golem"_s,         u"galem"_s,         u"stone golem"_s,
                                        u"giant golem"_s,   u"harpy"_s,         u"raven harpy"_s,
                                        u"crimson wing"_s,  u"falcon"_s,        u"apostle"_s,
                                        u"deruvish"_s,      u"paramun"_s,       u"brahman"_s,
                                        u"troll"_s,         u"troll warrior"_s, u"troll berserker"_s,
                                        u"troll captain"_s, u"uruk hai"_s,      u"uruk blade"_s,
                                        u"uruk tron"_s,     u"ape"_s,           u"mastodon"_s,
                                        u"blood seeker"_s,  u"beast"_s,         u"cardinal"_s,
                                        u"hornet"_s,        u"dts"_s,           u"death knight"_s,
                                        u"lamia"_s,         u"lamiros"_s,       u"manticore"_s,
                                        u"treant"_s,        u"ancient"_s,       u"greed"_s,
                                        u"envy"_s,          u"lust"_s,          u"sloth"_s,
                                        u"ego"_s,           u"wrath"_s,         u"gluttony"_s,
                                        u"dark knight"_s,   u"eviscerator"_s,   u"booro"_s,
                                        u"balrog"_s,        u"dread mare"_s,    u"hell hound"_s,
                                        u"gargoyle"_s,      u"ash knight"_s,    u"dragon tooth soldier"_s,
                                        u"skeleton"_s};
    return names;
}

bool is_monster_name(const std::optional<QString>& name) {
    if (!name || name->isEmpty()) return false;
    QString n = core::lower(core::strip(*name));
    static constexpr std::array<std::pair<char16_t, char16_t>, 7> repl = {
        {{u'ğ', u'g'}, {u'â', u'a'}, {u'ı', u'i'}, {u'ş', u's'}, {u'ç', u'c'}, {u'ö', u'o'}, {u'ü', u'u'}}};
    for (auto [from, to] : repl)
        n.replace(QChar(from), QChar(to));
    if (KO_MONSTERS().contains(n)) return true;
    return contains_any(n, {u"golem", u"galem", u"harpy", u"apostle", u"deruvish", u"paramun", u"brahman",
                            u"troll", u"uruk"});
}

QString _ascii_fold_ko(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return QString();
    QString out = *text;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case u'ı':
            c = u'i';
            break;
        case u'İ':
            c = u'I';
            break;
        case u'ğ':
            c = u'g';
            break;
        case u'Ğ':
            c = u'G';
            break;
        case u'ş':
            c = u's';
            break;
        case u'Ş':
            c = u'S';
            break;
        case u'ç':
            c = u'c';
            break;
        case u'Ç':
            c = u'C';
            break;
        case u'ö':
            c = u'o';
            break;
        case u'Ö':
            c = u'O';
            break;
        case u'ü':
            c = u'u';
            break;
        case u'Ü':
            c = u'U';
            break;
        case u'â':
            c = u'a';
            break;
        case u'Â':
            c = u'A';
            break;
        case u'î':
            c = u'i';
            break;
        case u'Î':
            c = u'I';
            break;
        case u'û':
            c = u'u';
            break;
        case u'Û':
            c = u'U';
            break;
        case u'é':
            c = u'e';
            break;
        case u'É':
            c = u'E';
            break;
        default:
            break;
        }
    }
    return out;
}

QString strip_chat_decorations(const std::optional<QString>& line) {
    if (!line || line->isEmpty()) return QString();
    static const QRegularExpression stamp = make_re(uR"(^\s*\[?\d{1,2}:\d{2}(?::\d{2})?\]?\s*)"_s);
    static const QRegularExpression tags = make_re(
        uR"(^(?:\[(?:ZERO|FELIS|AGARTHA|PANDORA|DESTAN|MINARK|DRYADS|OREADS|CARNAC|Notice|SERVER|Party|PM|Clan|Guild|System)\]\s*(?:»|>|:)?\s*)+)"_s,
        true);
    QString s = core::strip(re_sub(stamp, QString(), *line));
    return core::strip(re_sub(tags, QString(), s));
}

QString clean_ko_item_name(const std::optional<QString>& name) {
    if (!name || name->isEmpty()) return QString();
    static const QRegularExpression bracketed = make_re(uR"(\s*[\(\[]\s*\+\d+\s*[\)\]]\s*$)"_s);
    static const QRegularExpression bare = make_re(uR"(\s*\+\d+\s*$)"_s);
    static const QRegularExpression rainworm = make_re(uR"((?i)\bra\s+in\s+worm\b)"_s);
    static const QRegularExpression joining = make_re(uR"(([a-z])(of|the|in)([A-Z]))"_s);
    static const QRegularExpression glued = make_re(uR"(([a-z])([A-Z]))"_s);
    // No item's name holds a slash or a colon between letters: it is a blank misread ("Magic
    // Jewel/Powder", "Iron:Bar").
    static const QRegularExpression slash = make_re(uR"((\p{L})\s*[/:]\s*(\p{L}))"_s);
    static const QRegularExpression spaces = make_re(uR"(\s{2,})"_s);
    QString s = core::strip(re_sub(bracketed, QString(), *name));
    s = core::strip(re_sub(bare, QString(), s));
    if (re_search(rainworm, s)) s = re_sub(rainworm, u"Rainworm"_s, s);
    s = re_sub(joining, u"\\1 \\2 \\3"_s, s);
    s = re_sub(glued, u"\\1 \\2"_s, s);
    s = re_sub(slash, u"\\1 \\2"_s, s);
    return core::strip(re_sub(spaces, u" "_s, s));
}

bool is_junk_line(const std::optional<QString>& line) {
    if (!line || line->isEmpty() || core::code_points(core::strip(*line)) < 3) return true;
    const QString text = strip_chat_decorations(*line);
    if (text.isEmpty() || core::code_points(text) < 3) return true;
    const QString lower = core::lower(_ascii_fold_ko(text));

    static const QRegularExpression damage_number =
        make_re(uR"(\d+\s*(?:da[mn@][a@]?g[e]?|daniage|damaqe|damaye|da@age|aase|dmg|gma\s*e)\b)"_s);
    static const QRegularExpression received_number = make_re(uR"((?i)\breceived?\s+\d+)"_s);
    static const QRegularExpression points_number = make_re(uR"(\b\d+\s*(?:hp|mp|rp|sp)\b)"_s);
    static const QRegularExpression lost_or_used = make_re(
        uR"((?i)\b(?:have|has|you|the)?\s*(?:the\s+)?[1l][\s\-_]*[o0]st\b|\bconsumed\b|\bhas\s+used\b|\bhave\s+used\b|\bused\s+\d+\b|\bexpired\b|\bdestroyed\b)"_s);
    static const QRegularExpression chat_message =
        make_re(uR"(^\s*\[?[A-Za-z0-9_\-\<\>\*]{2,25}\]?\s*:\s*(.*))"_s);
    static const QRegularExpression pickup_phrase = make_re(
        uR"(^(?:p[il1]ck(?:ed)?\s*up|has\s+obta|have\s+obta|has\s+acqu|have\s+acqu|g[o0]t|l[o0]{2}ted|obta[il1]ned|acqu[il1]red))"_s,
        true);
    static const QRegularExpression quantity_prefix =
        make_re(uR"(^(?:x|\*|\b)?\d+\s*(?:adet|x|\*)?\s*)"_s, true);

    if (re_search(damage_number, lower)) return true;
    if (contains_any(lower, {u"damage", u"daniage", u"damaqe", u"damaye", u"dmg", u"da@age", u"gave damage",
                             u"taken damage"}))
        return true;
    if (re_search(received_number, lower)) return true;
    if (contains_any(lower, {u"golem received", u"galem received", u"harpy received", u"apostle received"}))
        return true;
    if (re_search(points_number, lower) ||
        contains_any(lower,
                     {u"hp recovered", u"mp recovered", u"sp recovered", u"sp used", u"receiveo hp",
                      u"received hp", u"receive hp", u"receive mp", u"received mp", u"experience points",
                      u"stop attack", u"beginning attack", u"attack on", u"failed to cast", u"casting"}))
        return true;
    if (re_search(lost_or_used, lower)) return true;
    // The mail notice's "Press [L] to read" read with other marks ("Press IL] to rea", "Press'[L] to
    // reed").
    static const QRegularExpression mail_notice = make_re(uR"(\bpress\b.{0,8}\bto\s+re)"_s);
    if (contains_any(lower, {u"trade", u"trading", u"requesting to trade", u"is request", u"press [l",
                             u"got a mail", u"received a mail", u"new mail", u"mail. press"}) ||
        re_search(mail_notice, lower))
        return true;
    if (contains_any(lower, {u"party leader", u"joined the party", u"left the party", u"party is disbanded",
                             u"level up", u"quest completed"}))
        return true;

    const QRegularExpressionMatch chat = chat_message.match(text);
    if (!chat.hasMatch()) return false;
    const QString msg_rest = _ascii_fold_ko(core::strip(chat.captured(1)));
    if (re_match_start(pickup_phrase, msg_rest).hasMatch()) return false;
    QString rest_item = msg_rest;
    const QRegularExpressionMatch q = re_match_start(quantity_prefix, rest_item);
    if (q.hasMatch()) rest_item.remove(0, q.capturedLength(0));
    rest_item = core::strip(rest_item);
    const std::optional<QString> item = itemindex::find_canonical_item(rest_item, {}, {}, true);
    return !(item && !item->isEmpty()) && !nearest_catalog_item(clean_ko_item_name(rest_item));
}

int edit_distance(const QString& a, const QString& b, int limit) {
    if (std::abs(a.size() - b.size()) > limit) return limit + 1;
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        int best = row[0];
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[size_t(j)];
            row[size_t(j)] =
                std::min({up + 1, row[size_t(j) - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = up;
            best = std::min(best, row[size_t(j)]);
        }
        if (best > limit) return limit + 1;
    }
    return row.back();
}

namespace {

// "rn" and "m" are one shape to the engine ("Hom" for "Horn"): item names are compared folded.
QString shape_folded(const QString& text) {
    return core::lower(text).replace(u"rn"_s, u"m"_s);
}

// A catalog name once: folded, as the catalog writes it, and its folded words.
struct CatalogName {
    QString folded;
    QString spelled;
    QStringList words;
};

// The catalog's names once each.
const QList<CatalogName>& folded_catalog_names() {
    static const QList<CatalogName> names = [] {
        QList<CatalogName> out;
        QSet<QString> seen;
        for (const itemindex::FarmCatalogRow& row : itemindex::KO_ITEMS_DATA()) {
            const QString low = core::lower(row.name);
            if (!seen.contains(low)) {
                seen.insert(low);
                const QString folded = shape_folded(row.name);
                out.append({folded, row.name, folded.split(u' ', Qt::SkipEmptyParts)});
            }
        }
        return out;
    }();
    return names;
}

} // namespace

QStringList catalog_items_begun_by(const QString& reading) {
    const QStringList words = shape_folded(reading).split(u' ', Qt::SkipEmptyParts);
    QStringList begun;
    if (words.isEmpty() || words.join(QString()).size() < 3) return begun;
    const QString whole = words.join(u' ');
    qsizetype fewest = -1; // the fewest words a name begun holds
    for (const CatalogName& n : folded_catalog_names()) {
        const QStringList& theirs = n.words;
        if (theirs.size() < words.size() || (fewest >= 0 && theirs.size() > fewest)) continue;
        bool begins = true;
        for (qsizetype i = 0; i < words.size() && begins; ++i)
            begins =
                i + 1 < words.size() ? theirs.at(i) == words.at(i) : theirs.at(i).startsWith(words.at(i));
        if (!begins || n.folded == whole) continue;
        if (theirs.size() < fewest) begun.clear();
        fewest = theirs.size();
        begun.append(n.spelled);
    }
    return begun;
}

std::optional<QString> nearest_catalog_item(const QString& item) {
    const QList<CatalogName>& names = folded_catalog_names();
    const QString low = shape_folded(item);
    const int limit = low.size() > 10 ? 2 : 1;
    if (low.size() < 4) return std::nullopt;
    // Two edits off a name that stands clear of every other ("Red Gert" for "Red Gem").
    constexpr int kClear = 4;
    const int reach = low.size() >= 6 ? kClear : limit;
    int best = reach + 1, second = reach + 1;
    const QString* found = nullptr;
    for (const CatalogName& n : names) {
        const int d = edit_distance(low, n.folded, reach);
        if (d < best) {
            second = best;
            best = d;
            found = &n.spelled;
        } else if (d < second) {
            second = d;
        }
    }
    if (!found || second == best) return std::nullopt;
    if (best <= limit || (best == 2 && low.size() >= 6 && second >= kClear)) return *found;
    return std::nullopt;
}

namespace {

// A word's letters as compared with the form's words: folded, lower-cased, "1", "|" and "!" as "l".
QString letters_of(const QString& token) {
    QString out;
    for (QChar c : core::lower(_ascii_fold_ko(token))) {
        if (c == u'1' || c == u'|' || c == u'!') c = u'l';
        if (c >= u'a' && c <= u'z') out.append(c);
    }
    return out;
}

bool reads_obtained(const QString& letters) {
    // "obtained" is no other word of a chat line: a letter off, or two with its first letter read
    // as an "o" or an "a" ("olstained"; "contained" is another word), it is that word.
    if (letters.size() < 6 || letters.size() > 10) return false;
    const int distance = edit_distance(letters, u"obtained"_s, 2);
    return distance <= 1 || (distance == 2 && (letters.startsWith(u'o') || letters.startsWith(u'a')));
}

// A word whose letters are not all letters (a count glued to it, "obtained|7") is left as read.
bool plain_word(const QString& token) {
    qsizetype b = 0, e = token.size();
    while (b < e && QStringView(u"[](){}.,:;\"'“”‘’").contains(token.at(b)))
        ++b;
    while (e > b && QStringView(u"[](){}.,:;\"'“”‘’").contains(token.at(e - 1)))
        --e;
    if (b == e || !token.at(b).isLetter()) return false;
    // A quote mark inside a word is a letter's stroke read alone ("obta’ned").
    for (qsizetype i = b; i < e; ++i)
        if (!token.at(i).isLetter() && !QStringView(u"1|!'’‘").contains(token.at(i))) return false;
    return true;
}

// Puts `word` for the letters of token `k`; the marks round them (a bracket, a full stop) stay.
bool replace_letters(QStringList& tokens, qsizetype k, const QString& word) {
    QString& t = tokens[k];
    qsizetype b = 0, e = t.size();
    while (b < e && !t.at(b).isLetterOrNumber() && t.at(b) != u'|' && t.at(b) != u'!')
        ++b;
    while (e > b && !t.at(e - 1).isLetterOrNumber())
        --e;
    const QString replaced = t.left(b) + word + t.mid(e);
    if (replaced == t) return false;
    t = replaced;
    return true;
}

// "obtained" read with blanks or marks inside it, or glued to the words beside it.
bool repair_obtained(QStringList& tokens) {
    bool changed = false;
    // "ob tained", "obta ned": a blank read inside the word, or for one of its letters.
    for (qsizetype k = 0; k + 1 < tokens.size(); ++k) {
        const QString first = letters_of(tokens.at(k));
        if (first.size() > 5 || !plain_word(tokens.at(k)) || !plain_word(tokens.at(k + 1))) continue;
        const QString joined = first + letters_of(tokens.at(k + 1));
        if (edit_distance(joined, u"obtained"_s, 1) <= 1) {
            tokens[k] += tokens.at(k + 1);
            tokens.removeAt(k + 1);
            changed = true;
        }
    }
    // "obtained.Oasis": the verb glued to the item by a mark read for the blank.
    static const QRegularExpression glued_item = make_re(uR"(^(obtained)[.,](\p{Lu}\p{L}*)$)"_s);
    for (qsizetype k = 0; k < tokens.size(); ++k)
        if (const auto m = glued_item.match(tokens.at(k)); m.hasMatch()) {
            tokens[k] = m.captured(2);
            tokens.insert(k, m.captured(1));
            changed = true;
        }
    // "obtainedlBlood", "obtaitedBlood": the verb, a letter or two off, glued to the item's first
    // word, whose capital starts it, by a stroke read for the blank or by no blank at all.
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const QString& t = tokens.at(k);
        qsizetype cap = 1;
        while (cap < t.size() && !t.at(cap).isUpper())
            ++cap;
        if (cap < 6 || cap + 1 >= t.size() || !t.at(cap + 1).isLower()) continue;
        QString verb = t.left(cap);
        if (std::any_of(verb.begin(), verb.end(), [](QChar c) { return c.isUpper(); })) continue;
        if (QStringView(u"il|!1").contains(verb.back()) && reads_obtained(letters_of(verb.chopped(1))))
            verb.chop(1);
        else if (!reads_obtained(letters_of(verb)) || !plain_word(verb))
            continue;
        if (!plain_word(verb)) continue;
        tokens[k] = t.mid(cap);
        tokens.insert(k, u"obtained"_s);
        changed = true;
    }
    // "Tugba.nas obtained": "has" glued to the name before it by a mark read for the blank.
    static const QRegularExpression glued_has = make_re(uR"(^(\[?\p{L}[\p{L}0-9_]+\]?)[.,](\p{L}{2,4})$)"_s);
    for (qsizetype k = 0; k + 1 < tokens.size(); ++k)
        if (const auto m = glued_has.match(tokens.at(k));
            m.hasMatch() && letters_of(tokens.at(k + 1)) == u"obtained"_s &&
            edit_distance(letters_of(m.captured(2)), u"has"_s, 1) <= 1) {
            tokens[k] = m.captured(1);
            tokens.insert(k + 1, u"has"_s);
            changed = true;
        }
    // "hafobtained", "has‘obtained", "hast@btained": "has" a letter off glued to the verb, by a
    // mark read for the blank or by none.
    for (qsizetype k = 1; k < tokens.size(); ++k) {
        const QString& t = tokens.at(k);
        if (t.size() < 9 || letters_of(t.left(3)).size() != 3 ||
            edit_distance(letters_of(t.left(3)), u"has"_s, 1) > 1 || !t.front().isLower())
            continue;
        const QString rest = t.mid(3);
        if (rest.front() == u'.' || rest.front() == u',') continue; // kept as read, below
        const qsizetype marks =
            std::count_if(rest.begin(), rest.end(), [](QChar c) { return !c.isLetter(); });
        if (marks > 1 || !reads_obtained(letters_of(rest))) continue;
        tokens[k] = u"obtained"_s + (rest.back().isLetter() ? QString() : QString(rest.back()));
        tokens.insert(k, u"has"_s);
        changed = true;
    }
    // "has.obiained": the verb glued to "has" by a mark read for the blank.
    static const QRegularExpression glued = make_re(uR"(^(has|have)([.,])(\p{L}+)([.,]?)$)"_s, true);
    for (QString& token : tokens)
        if (const auto m = glued.match(token); m.hasMatch() && letters_of(m.captured(3)) != u"obtained"_s &&
                                               reads_obtained(letters_of(m.captured(3)))) {
            token = m.captured(1) + m.captured(2) + u"obtained"_s + m.captured(4);
            changed = true;
        }
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const QString letters = letters_of(tokens.at(k));
        if (letters.isEmpty()) continue;
        // After "has" the verb is the only word there: two letters off at its length ("shtained").
        const bool after_has = k > 0 && letters_of(tokens.at(k - 1)) == u"has"_s && letters.size() == 8 &&
                               edit_distance(letters, u"obtained"_s, 2) <= 2;
        if (letters != u"obtained"_s && (reads_obtained(letters) || after_has) && plain_word(tokens.at(k)))
            changed |= replace_letters(tokens, k, u"obtained"_s);
        // A speck read after the verb, before the item ("obtained| Salamander Staff", "obtained’").
        if (k + 1 < tokens.size() && tokens.at(k).size() == 9 && tokens.at(k).startsWith(u"obtained"_s) &&
            QStringView(u"|'’‘.,").contains(tokens.at(k).back())) {
            tokens[k].chop(1);
            changed = true;
        }
        // A quote mark before the verb is a speck of the scene read ("has ‘obtained").
        if (letters_of(tokens.at(k)) == u"obtained"_s &&
            QStringView(u"'’‘`").contains(tokens.at(k).front())) {
            tokens[k].remove(0, 1);
            changed = true;
        }
    }
    return changed;
}

// "has" and "picked up" read a letter or two off, or as one word.
bool repair_has_and_picked(QStringList& tokens) {
    bool changed = false;
    for (qsizetype k = 0; k + 1 < tokens.size(); ++k) {
        const QString letters = letters_of(tokens.at(k));
        const QString next = letters_of(tokens.at(k + 1));
        // "as": its "h" lost to the world behind it; taken for a name, it would book someone who
        // is not there. A bitmap font's "h" may read as "fl" ("flag").
        const bool reads_has = (letters.size() == 3 && edit_distance(letters, u"has"_s, 1) <= 1) ||
                               (letters.size() == 4 && letters.endsWith(u"as"_s)) || letters == u"as"_s ||
                               (letters == u"ha"_s && tokens.at(k).size() == 3) || // "ha$"
                               (letters.size() == 4 && letters.startsWith(u"fl"_s) &&
                                edit_distance(u'h' + letters.mid(2), u"has"_s, 1) <= 1);
        if (k > 0 && letters == u"ha"_s && reads_has && next == u"obtained"_s) {
            tokens[k] = u"has"_s;
            changed = true;
        }
        if (k > 0 && letters != u"has"_s && reads_has && next == u"obtained"_s && plain_word(tokens.at(k)))
            changed |= replace_letters(tokens, k, u"has"_s);
        // The player's pick-up: "You" (or the line's start), a word two letters off "picked", "up"
        // or a word of two letters a letter off it ("picked un", "pickdd ‘ip").
        const bool after_you = k == 0 || letters_of(tokens.at(k - 1)) == u"you"_s;
        const bool reads_up = next == u"up"_s || (next.size() == 2 && edit_distance(next, u"up"_s, 1) <= 1 &&
                                                  plain_word(tokens.at(k + 1)));
        const bool reads_picked =
            letters == u"picked"_s ||
            (letters.size() >= 5 && letters.size() <= 8 && edit_distance(letters, u"picked"_s, 2) <= 2 &&
             (letters.startsWith(u'p') || letters.endsWith(u"ked"_s)) && plain_word(tokens.at(k)));
        if (after_you && reads_picked && reads_up) {
            if (letters != u"picked"_s) changed |= replace_letters(tokens, k, u"picked"_s);
            if (next != u"up"_s) changed |= replace_letters(tokens, k + 1, u"up"_s);
        }
    }
    // "piekedilup": "picked up" read as one word with a letter or two of the scene inside.
    for (qsizetype k = 0; k + 1 < tokens.size(); ++k) {
        const QString letters = letters_of(tokens.at(k));
        const bool after_you = k == 0 || letters_of(tokens.at(k - 1)) == u"you"_s;
        if (!after_you || letters == u"pickedup"_s || letters.size() < 7 || letters.size() > 11 ||
            !letters.startsWith(u'p') || !letters.endsWith(u"up"_s) || !plain_word(tokens.at(k)))
            continue;
        if (edit_distance(letters.chopped(2), u"picked"_s, 3) <= 3) {
            changed |= replace_letters(tokens, k, u"picked up"_s);
        }
    }
    return changed;
}

} // namespace

QString repair_form_words(const QString& text) {
    QStringList tokens = text.split(u' ');
    const bool obtained = repair_obtained(tokens);
    const bool others = repair_has_and_picked(tokens);
    return obtained || others ? tokens.join(u' ') : text;
}

QStringList split_multidrop(const QString& raw) {
    const QString text = repair_form_words(raw);
    static const QRegularExpression split = make_re(
        u"(?i)(?<=[.!?]|\\s)(?=(?:(?!has\\b|have\\b)\\[?[\\p{L}0-9_\\-\\<\\>\\*\u00a5]{2,25}\\]?(?:\\s*:\\s*|"
        u"\\s+|["
        u"'\u2018\u2019]\\s*)"
        u"(?:g[o0\u00f6]t|has[\\s,.]+g[o0\u00f6]t|have[\\s,.]+g[o0\u00f6]t|(?:has|have)[\\s,.]+(?:obta["
        u"il1\u0131]ned|"
        u"acqu[il1\u0131]red|found|l[o0]{2}ted|p[il1\u0131]cked\\s*up)|obta[il1\u0131]ned|acqu[il1\u0131]red|"
        u"l[o0]{2}ted|took|:\\s*P[il1\u0131]cked\\s*up)|P[il1\u0131]cked\\s*up|P[il1\u0131]ckedup)\\b)"_s);
    QList<qsizetype> cuts;
    auto it = split.globalMatch(text);
    while (it.hasNext()) {
        const qsizetype at = it.next().capturedStart(0);
        if (cuts.isEmpty() || cuts.last() != at) cuts.append(at);
    }
    // A second announcement whose name the engine glued to the item before it (the full stop and
    // blank read as a letter: "Fabric BootslVeli has obtained"): cut where a small letter meets the
    // name's capital, once the line has announced a drop before.
    static const QRegularExpression glued_name = make_re(
        uR"((?<=\p{Ll})(?=\p{Lu}[\p{L}0-9_]{1,24}\]?(?:\s*:\s*|\s+)(?:has|have)[\s,.]+obta[il1ı]ned\b))"_s);
    static const QRegularExpression announced = make_re(uR"((?i)\b(?:has|have)[\s,.]+obta[il1ı]ned\b)"_s);
    for (auto glued = glued_name.globalMatch(text); glued.hasNext();) {
        const qsizetype at = glued.next().capturedStart(0);
        if (!announced.match(text.left(at)).hasMatch() || cuts.contains(at)) continue;
        // The word's head is the end of the item before, not a name of its own.
        const qsizetype word_start = text.lastIndexOf(u' ', at) + 1;
        cuts.removeAll(word_start);
        cuts.append(at);
    }
    std::sort(cuts.begin(), cuts.end());
    QStringList pieces;
    qsizetype from = 0;
    cuts.append(text.size());
    for (qsizetype at : cuts) {
        const QString piece = core::strip(text.mid(from, at - from));
        if (!piece.isEmpty()) pieces.append(piece);
        from = at;
    }
    return pieces;
}

namespace {

const QStringList& coin_variants() {
    static const QStringList v = {u"coins"_s,  u"coin"_s,  u"coln"_s, u"cons"_s,  u"cojns"_s, u"ccins"_s,
                                  u"ccoins"_s, u"coims"_s, u"coim"_s, u"gbins"_s, u"cbins"_s};
    return v;
}

const QRegularExpression& coin_word() {
    static const QRegularExpression re = make_re(uR"(\b(?:c|g)\s*o\s*(?:i|l|!)?\s*(?:n|m)\s*(?:s|5)?\b)"_s);
    return re;
}

QString coin_lookalikes(QString t) {
    t.replace(u'0', u'o');
    t.replace(u'1', u'i');
    t.replace(u'j', u'i');
    t.replace(u'|', u'i');
    return t;
}

QString keep_only(const QString& s, bool digits) {
    QString out;
    for (QChar c : s)
        if ((c >= u'a' && c <= u'z') || (digits && c >= u'0' && c <= u'9')) out.append(c);
    return out;
}

} // namespace

bool is_coin_string(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return false;
    static const QRegularExpression any_digit = make_re(uR"(\d)"_s);
    static const QRegularExpression number_before_word =
        make_re(uR"((?i)\b\d[\d,\.]*\s*.*(?:coin|coln|cojn|cons|cc\s*in|bins))"_s);
    static const QRegularExpression pickup_amount_end =
        make_re(uR"((?i)p[il1]cked\s*up\s+\d[\d,\.]*\s+[a-z\.@]{2,6}$)"_s);
    static const QRegularExpression amount_first =
        make_re(uR"((?i)^\+?\s*\d[\d,\.]*\s*[\.@]*\s*(?:c|k|o|\@)+.*(?:n|s|ns)\b)"_s);

    const QString folded = _ascii_fold_ko(*text);
    const QString t = coin_lookalikes(core::lower(folded));
    if (re_search(coin_word(), t)) {
        if (re_search(any_digit, folded) || keep_only(t, false).contains(u"coin"_s)) return true;
    }
    const QString t_clean = keep_only(t, true);
    for (const QString& v : coin_variants()) {
        if (t_clean.contains(v)) {
            if (re_search(number_before_word, folded) || t_clean.contains(u"coins"_s) ||
                t_clean.contains(u"coin"_s) || t_clean.contains(u"cojns"_s))
                return true;
            break;
        }
    }
    const QString s = core::strip(folded);
    if (re_search(pickup_amount_end, s)) return true;
    return re_match_start(amount_first, s).hasMatch();
}

namespace {

// A coin word of one token, its look-alike letters read as the word's own.
bool is_coin_token(const QString& token) {
    // A stray letter read after its "s" ("Coinsr", "Cainse") leaves it the coin word.
    static const QRegularExpression word = make_re(uR"(^[cg]o[il!]?[nm](?:[s5][a-z]?)?$)"_s);
    // Over a light box the "o" of the word is also read as a "u" or an "a" ("Cuins", "Cains").
    const QString t = keep_only(coin_lookalikes(core::lower(_ascii_fold_ko(token))), false)
                          .replace(u"cu"_s, u"co"_s)
                          .replace(u"ca"_s, u"co"_s);
    if (t.isEmpty()) return false;
    return re_search(word, t) || coin_variants().contains(t) || t == u"cns"_s;
}

// A number as the form writes it, "O" read as "0"; no value for a wrong grouping. A comma read as
// a full stop or the other way round ("2,493.558") leaves the groups as they are: coins have no
// decimals.
std::optional<qint64> grouped_number(QString number) {
    number.replace(u'O', u'0').replace(u'o', u'0').replace(u'.', u',');
    const qsizetype head = number.indexOf(u',');
    const qsizetype head_size = head < 0 ? number.size() : head;
    if (head_size == 0 || (head_size > 1 && number.startsWith(u'0')) || !grouped_as_written(number))
        return std::nullopt;
    const QString digits = number.remove(u',');
    if (digits.size() > 12) return std::nullopt;
    return digits_value(digits);
}

} // namespace

namespace {

bool same_digits(const QList<ReadDigit>& a, const QList<ReadDigit>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const ReadDigit& x, const ReadDigit& y) { return x.digit == y.digit; });
}

} // namespace

bool second_reading_confirms(const QList<ReadDigit>& first, const QList<ReadDigit>& again) {
    return !first.isEmpty() && same_digits(first, again) &&
           std::all_of(again.begin(), again.end(),
                       [](const ReadDigit& d) { return d.confidence >= kSureDigit; });
}

bool both_doubted(const QList<ReadDigit>& first, const QList<ReadDigit>& again) {
    for (qsizetype i = 0; i < std::min(first.size(), again.size()); ++i)
        if (first.at(i).confidence < kDoubtedDigit && again.at(i).confidence < kDoubtedDigit) return true;
    return false;
}

bool second_reading_refutes(const QList<ReadDigit>& first, const QList<ReadDigit>& again) {
    return first.size() == again.size() && !same_digits(first, again);
}

bool is_number(const QString& word) {
    const QString rest = word.startsWith(u'+') ? word.mid(1) : word;
    bool digit = false;
    for (QChar c : rest) {
        if (c.isDigit())
            digit = true;
        else if (c != u',' && c != u'.')
            return false;
    }
    return digit;
}

bool grouped_as_written(const QString& number) {
    const QString digits = number.startsWith(u'+') ? number.mid(1) : number;
    static const QRegularExpression separator = make_re(u"[,.]"_s);
    const QStringList groups = digits.split(separator);
    if (groups.size() == 1) return true;
    if (groups.first().isEmpty() || groups.first().size() > 3) return false;
    return std::all_of(groups.begin() + 1, groups.end(), [](const QString& g) { return g.size() == 3; });
}

bool digits_parted_oddly(const QString& word) {
    static const QRegularExpression odd = make_re(u"\\d[^\\d\\s,.:]+\\d"_s);
    return odd.match(word).hasMatch();
}

bool number_read_apart(const QString& left, const QString& right) {
    static const QRegularExpression first = make_re(uR"(^(?:\+?\d{1,3}(?:[,.]\d{3})*[,.]|\+\d{1,3})$)"_s);
    static const QRegularExpression group = make_re(uR"(^\d{3}(?:[,.]\d{3})*(?:\D|$))"_s);
    return first.match(left).hasMatch() && group.match(right).hasMatch();
}

bool is_number_piece(const QString& word) {
    if (word.startsWith(u'[') || word.startsWith(u'(') || word.contains(u':')) return false;
    return std::any_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); }) &&
           std::none_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); });
}

namespace {

// The marks a count's digits are read as ("obtained § Ron's Pads", "Half Plate Pads x&").
const QString& count_marks() {
    static const QString marks = u"§&$%#@"_s;
    return marks;
}

} // namespace

bool count_read_as_mark(const QString& item_text) {
    static const QRegularExpression mark =
        make_re(uR"(^(?:[%1*](?:\s|$)|\?|\d{1,4}(?!adet|x(?:\s|$))\p{Ll}))"_s.arg(count_marks()));
    return mark.match(core::strip(item_text)).hasMatch();
}

bool count_unknown_at_end(const QString& item_text) {
    static const QRegularExpression unknown =
        make_re(uR"((?:^|\s)(?:[x*]?\?+|[x*][%1])[\s_.,]*$)"_s.arg(count_marks()), true);
    return unknown.match(item_text).hasMatch();
}

bool shows_unread_count(const QString& text) {
    static const QRegularExpression stamp = make_re(uR"(\[?[\d?]{1,2}:[\d?]{2}[\]})]?)"_s);
    static const QRegularExpression unread =
        make_re(uR"((?:^|\s)(?:[x*]?\?+(?=\s|$|[^\w\s])|[x*][%1]))"_s.arg(count_marks()));
    return re_search(unread, re_sub(stamp, QString(), text));
}

bool near_coin_word(const QString& word) {
    const QString letters = keep_only(core::lower(_ascii_fold_ko(word)), false);
    // The coin word read whole up to its "s" and on in other letters ("Coinger"): no item's name
    // starts so.
    return (letters.size() >= 3 && letters.size() <= 7 && edit_distance(letters, u"coins"_s, 2) <= 2) ||
           (letters.size() <= 9 && letters.startsWith(u"coin"_s));
}

bool has_coin_word(const QString& text) {
    static const QRegularExpression tokens = make_re(uR"([\p{L}|!]+)"_s);
    auto it = tokens.globalMatch(text);
    while (it.hasNext())
        if (is_coin_token(it.next().captured(0))) return true;
    return false;
}

bool may_be_coin_amount(const QStringList& words, qsizetype i) {
    const QString& t = words.at(i);
    const bool sign = t.startsWith(u'+');
    if (!sign && std::count_if(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }) < 2) return false;
    if (sign || i + 1 == words.size()) return true;
    const QString& word = words.at(i + 1);
    const QString next = word.toLower();
    return next.startsWith(u'c') || next.startsWith(u'(') || next.contains(u"in"_s) || has_coin_word(word) ||
           near_coin_word(word);
}

std::optional<qint64> coin_amount_of_form(const std::optional<QString>& text) {
    const QString t = core::strip(_ascii_fold_ko(text.value_or(QString())));
    qsizetype i = 0;
    if (i < t.size() && t.at(i) == u'+') {
        ++i;
        while (i < t.size() && t.at(i).isSpace())
            ++i;
    }
    if (i >= t.size() || !(t.at(i) >= u'0' && t.at(i) <= u'9')) return std::nullopt;
    const qsizetype start = i;
    while (i < t.size() && ((t.at(i) >= u'0' && t.at(i) <= u'9') || t.at(i) == u',' || t.at(i) == u'.' ||
                            t.at(i) == u'O' || t.at(i) == u'o'))
        ++i;
    QString number = t.mid(start, i - start);
    QString rest = t.mid(i);
    // A digit after the number, parted from it by a mark ("70:743 Coins"), is a separator misread:
    // the number's groups do not hold, whatever the rest reads as.
    if (std::any_of(rest.begin(), rest.end(), [](QChar c) { return c.isDigit(); })) return std::nullopt;
    // An "o" that starts the coin word ("12,500oins" is no number of ours) and a full stop that ends
    // the sentence belong after the number.
    while (!number.isEmpty() && !rest.isEmpty() && rest.at(0).isLetter() &&
           (number.back() == u'o' || number.back() == u'O')) {
        rest.prepend(number.back());
        number.chop(1);
    }
    while (!number.isEmpty() && (number.back() == u',' || number.back() == u'.')) {
        rest.prepend(number.back());
        number.chop(1);
    }
    rest = core::strip(rest);
    while (!rest.isEmpty() && QStringView(u".!,").contains(rest.back()))
        rest.chop(1);
    while (!rest.isEmpty() && QStringView(u".,").contains(rest.front()))
        rest.remove(0, 1);
    rest = core::strip(rest);
    // A mark of neither letter nor digit after the coin word ("Coins |", "Coins —": the box's edge,
    // a glow of the world) is no word of the line; the coin word itself must stand before it.
    QStringList tokens = rest.split(u' ', Qt::SkipEmptyParts);
    const auto no_word = [](const QString& token) {
        return std::none_of(token.begin(), token.end(), [](QChar c) { return c.isLetterOrNumber(); });
    };
    while (tokens.size() > 1 && no_word(tokens.last()))
        tokens.removeLast();
    // Words read after the coin word spelt whole ("Coins [Cadi]", "Coins ce": a name plate or the
    // scene beside the line) are no part of the line either.
    if (tokens.size() > 1 && keep_only(core::lower(tokens.first()), false) == u"coins"_s &&
        tokens.first().front().toLower() == u'c')
        tokens = tokens.mid(0, 1);
    rest = tokens.join(QString());
    if (!rest.isEmpty() && !is_coin_token(rest)) return std::nullopt;
    return grouped_number(number);
}

std::optional<qint64> coin_amount_at_end(const std::optional<QString>& text) {
    const QStringList words = core::strip(text.value_or(QString())).split(u' ', Qt::SkipEmptyParts);
    for (qsizetype k = words.size() - 1; k >= 0 && k >= words.size() - 3; --k) {
        const QString& w = words.at(k);
        if (w.isEmpty() || !(w.front().isDigit() || w.front() == u'+')) continue;
        // Digits made unknown ("+???) 289 Coins") are digits too: the number was read in pieces. So
        // is one whose separator was read as a mark with blanks round it ("7 - 5 Coins").
        qsizetype j = k - 1;
        while (j >= 0 && !words.at(j).contains(u'?') &&
               std::none_of(words.at(j).begin(), words.at(j).end(),
                            [](QChar c) { return c.isLetterOrNumber(); }))
            --j;
        const QString before = j >= 0 ? words.at(j) : QString();
        if (has_ascii_digit(before) ||
            (before.contains(u'?') &&
             !std::any_of(before.begin(), before.end(), [](QChar c) { return c.isLetter(); })))
            return std::nullopt;
        return coin_amount_of_form(words.mid(k).join(u' '));
    }
    return std::nullopt;
}

std::optional<qint64> extract_coin_amount(const std::optional<QString>& text) {
    static const QRegularExpression grouped = make_re(uR"(\b(\d{1,3}(?:[,\.]\d{3})+)\b)"_s);
    static const QRegularExpression plain = make_re(uR"(\b(\d{1,9})\b)"_s);
    static const QRegularExpression phrase = make_re(
        uR"(^(?:p[il1]cked\s*up|p[il1]ckedup|has\s+obtained|have\s+obtained|received|obtained)\s*)"_s, true);

    const QString t = core::lower(_ascii_fold_ko(text.value_or(QString())));
    if (const auto m = grouped.match(t); m.hasMatch()) {
        QString digits = m.captured(1);
        digits.remove(u',').remove(u'.');
        return digits_value(digits);
    }
    if (const auto m = plain.match(t); m.hasMatch()) return digits_value(m.captured(1));

    QString rest = t;
    if (const auto m = re_match_start(phrase, rest); m.hasMatch()) rest.remove(0, m.capturedLength(0));
    rest = core::strip(rest);
    if (has_ascii_digit(rest)) return digits_value(ascii_digits_only(rest));
    // No digit: letters are no amount ("Gold Coin" would read as 9010), and nothing read is none.
    return std::nullopt;
}

} // namespace chatreader
