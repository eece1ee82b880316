// Attribution of a name read from chat to the player or a party member.
#include "chatreader/textrules.h"

#include "core/text.h"
#include "itemindex/itemindex.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

constexpr double kAccept = 0.65;
constexpr double kPositionGate = 0.8;
constexpr int kPositionMinCount = 4;
constexpr double kPositionMinShare = 0.65;
constexpr double kPositionWeight = 0.9;

QString strip_name_edges(const QString& text) {
    static const QString set = u" []<>*:;,."_s;
    qsizetype b = 0, e = text.size();
    while (b < e && set.contains(text.at(b)))
        ++b;
    while (e > b && set.contains(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

// The last character of a name in brackets whose "]" the English model read as a letter.
bool bracket_lookalike(QChar c) {
    return QStringView(u"jJ|!)}1lI").contains(c);
}

// A normal form as the English model reads Turkish names: the strokes "i", "l", "|" and "!" (and
// the dotless "ı", already "i") all alike, the two dots of "ü" read as "ii" and "m" read as "rn".
QString ocr_key(const QString& normal) {
    QString s = normal;
    for (QChar& c : s)
        if (c == u'l' || c == u'|' || c == u'!') c = u'i';
    s.replace(u"ii"_s, u"u"_s);
    s.replace(u"rn"_s, u"m"_s);
    return s;
}

// Levenshtein distance of at most one.
bool within_one_edit(const QString& a, const QString& b) {
    const qsizetype la = a.size(), lb = b.size();
    if (std::abs(la - lb) > 1) return false;
    qsizetype i = 0;
    while (i < la && i < lb && a.at(i) == b.at(i))
        ++i;
    if (la == lb) return a.mid(i + 1) == b.mid(i + 1);
    return la > lb ? a.mid(i + 1) == b.mid(i) : a.mid(i) == b.mid(i + 1);
}

// The ways the English model reads a name's Turkish letters (the letter, its bare form, a look-alike
// or nothing at all), as keys of ocr_key; at most 256 of them.
QStringList turkish_readings(const QString& name) {
    static const QHash<QChar, QStringList> readings = {
        {u'ü', {u"u"_s, u"i"_s, u"ii"_s, QString()}}, {u'ö', {u"o"_s, u"e"_s, u"d"_s, QString()}},
        {u'ğ', {u"g"_s, u"d"_s, u"q"_s, QString()}},  {u'ş', {u"s"_s, u"g"_s, u"j"_s, QString()}},
        {u'ç', {u"c"_s, u"e"_s, QString()}},          {u'ı', {u"i"_s, u"l"_s, QString()}},
    };
    QStringList out{QString()};
    for (const QChar c : core::lower(name)) {
        const auto it = readings.constFind(c);
        if (it == readings.constEnd() || out.size() * it->size() > 256) {
            for (QString& o : out)
                o.append(c);
            continue;
        }
        QStringList next;
        for (const QString& o : std::as_const(out))
            for (const QString& r : *it)
                next.append(o + r);
        out.swap(next);
    }
    QStringList keys;
    for (const QString& o : std::as_const(out)) {
        const QString k = ocr_key(SmartMemberResolver::normalize_name(o));
        if (!keys.contains(k)) keys.append(k);
    }
    return keys;
}

// Letters the English model reads for one another in names: "r" as "n", "c" as "g" or "e".
bool letters_alike(QChar a, QChar b) {
    if (a == b) return true;
    static const QList<std::pair<QChar, QChar>> pairs = {{u'r', u'n'}, {u'c', u'g'}, {u'c', u'e'}};
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) {
        return (p.first == a && p.second == b) || (p.first == b && p.second == a);
    });
}

// What the English model reads for a Turkish letter, as ocr_key folds it: one or two of these
// characters, or nothing ("ğ" as "g", "d" or "dg", "ü" as "ii").
QStringView turkish_lookalikes(QChar c) {
    switch (c.unicode()) {
    case u'ç':
        return u"cge";
    case u'ğ':
        return u"gdqj";
    case u'ı':
        return u"itj";
    case u'ş':
        return u"skj";
    case u'ö':
        return u"ode";
    case u'ü':
        return u"ui";
    default:
        return {};
    }
}

// Whether `key` (a reading as ocr_key folds it) matches `name` (lower case) letter by letter: each of
// the name's Turkish letters stands for none, one or two of its look-alikes, its other letters for
// themselves or a look-alike.
bool matches_with_turkish_letters(const QString& name, qsizetype n, const QString& key, qsizetype k) {
    if (n == name.size()) return k == key.size();
    const QChar c = name.at(n);
    if (const QStringView alike = turkish_lookalikes(c); !alike.isEmpty()) {
        for (qsizetype take = 0; take <= 2 && k + take <= key.size(); ++take) {
            if (take > 0 && !alike.contains(key.at(k + take - 1))) break;
            if (matches_with_turkish_letters(name, n + 1, key, k + take)) return true;
        }
        return false;
    }
    return k < key.size() && letters_alike(ocr_key(QString(c)).at(0), key.at(k)) &&
           matches_with_turkish_letters(name, n + 1, key, k + 1);
}

// A reading that the name's Turkish letters alone make different from it ("Gadgni" for "Çağrı"):
// the name holds two Turkish letters or more and two other letters or more,
// and the reading matches it with those letters read any way (matches_with_turkish_letters).
bool read_through_turkish_letters(const QString& reading, const QString& name) {
    const QString low = core::lower(name);
    const qsizetype turkish =
        std::count_if(low.begin(), low.end(), [](QChar c) { return !turkish_lookalikes(c).isEmpty(); });
    if (turkish < 2 || low.size() - turkish < 2) return false;
    const QString key = ocr_key(SmartMemberResolver::normalize_name(reading));
    return key.size() >= 3 && matches_with_turkish_letters(low, 0, key, 0);
}

// The one candidate of `names` a reading matches through its Turkish letters; none for none or
// for two different names.
template <typename Name>
const Name* only_turkish_match(const QString& reading, const QList<Name>& names,
                               const std::function<QString(const Name&)>& name_of) {
    const Name* found = nullptr;
    for (const Name& n : names) {
        if (!read_through_turkish_letters(reading, name_of(n))) continue;
        if (found && SmartMemberResolver::normalize_name(name_of(*found)) !=
                         SmartMemberResolver::normalize_name(name_of(n)))
            return nullptr;
        if (!found) found = &n;
    }
    return found;
}

// The one candidate of `names` a reading is nearest to, two edits or fewer away from a way the
// English model reads it (turkish_readings) and at most two fifths of the longer's letters, with its
// first letter read as the name's (a first letter is seldom misread, and two names that differ
// there, as Mehmet and Ahmet do, are two people) and every other candidate at least two edits
// farther; none without such a single one. Readings and names of fewer than four letters are too
// short to tell.
template <typename Name>
const Name* nearest_name(const QString& reading, const QList<Name>& names,
                         const std::function<QString(const Name&)>& name_of) {
    constexpr int kMost = 2;
    const QString key = ocr_key(SmartMemberResolver::normalize_name(reading));
    if (key.size() < 4) return nullptr;
    const Name* best = nullptr;
    int best_distance = kMost + 2, second = kMost + 2;
    for (const Name& n : names) {
        int distance = kMost + 2;
        for (const QString& k : turkish_readings(name_of(n))) {
            if (k.size() < 4) continue;
            const int d = edit_distance(k, key, kMost + 1);
            if (d * 5 <= int(std::max(k.size(), key.size())) * 2 && k.front() == key.front())
                distance = std::min(distance, d);
        }
        if (best && SmartMemberResolver::normalize_name(name_of(*best)) ==
                        SmartMemberResolver::normalize_name(name_of(n)))
            continue;
        if (distance < best_distance) {
            second = best_distance;
            best_distance = distance;
            best = &n;
        } else {
            second = std::min(second, distance);
        }
    }
    if (!best || best_distance > kMost || second < best_distance + 2) return nullptr;
    return best;
}

// Letters the English model takes for one another by their shape, as ocr_key folds them: arches
// and bowls for their neighbours, a stroke for a stroke, and the capitals M, W and H.
bool shapes_alike(QChar a, QChar b) {
    static const QList<std::pair<QChar, QChar>> pairs = {
        {u'm', u'w'}, {u'm', u'h'}, {u'h', u'n'}, {u'h', u'b'}, {u'h', u'k'}, {u'r', u'n'},
        {u'c', u'e'}, {u'c', u'g'}, {u'e', u'o'}, {u'a', u'o'}, {u'a', u'e'}, {u'g', u'q'},
        {u'u', u'v'}, {u'i', u't'}, {u'i', u'j'}, {u'i', u'f'}, {u't', u'f'}, {u'j', u't'}};
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) {
        return (p.first == a && p.second == b) || (p.first == b && p.second == a);
    });
}

// Whether two names start with the same letter or letters the English model takes for one another.
// A reading is the player's own name only so: the player's name read with its first letter
// changed ("Caan" for "Kaan") is far more often another member's read badly ("Caan" for "Çağrı"),
// and would book that member's drops as the player's.
bool starts_alike(const QString& a, const QString& b) {
    return a.isEmpty() || b.isEmpty() || a.front() == b.front() || shapes_alike(a.front(), b.front());
}

// A stroke the English model adds or loses beside a letter (a glyph's edge, a bracket, a dot).
bool is_stroke(QChar c) {
    return QStringView(u"ijt.'").contains(c);
}

// Edit distance in half edits: a letter read as a look-alike, or a stroke more or less, costs half
// an edit; any other change a whole one. Beyond `limit` halves the answer is limit + 1.
int shape_distance(const QString& a, const QString& b, int limit) {
    if (2 * std::abs(a.size() - b.size()) > 2 * limit + 2) return limit + 1;
    const auto indel = [](QChar c) { return is_stroke(c) ? 1 : 2; };
    std::vector<int> row(size_t(b.size()) + 1, 0);
    for (qsizetype j = 1; j <= b.size(); ++j)
        row[size_t(j)] = row[size_t(j) - 1] + indel(b.at(j - 1));
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] += indel(a.at(i - 1));
        int best = row[0];
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const QChar x = a.at(i - 1), y = b.at(j - 1);
            const int change = x == y ? 0 : shapes_alike(x, y) ? 1 : 2;
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({up + indel(x), row[size_t(j) - 1] + indel(y), diagonal + change});
            diagonal = up;
            best = std::min(best, row[size_t(j)]);
        }
        if (best > limit) return limit + 1;
    }
    return std::min(row.back(), limit + 1);
}

// How far (in half edits) a reading may lie from a name by shape and still be that name: one edit,
// one and a half from six letters on; a name two plain letters off another stays a name of its own.
int shape_reach(qsizetype letters) {
    return letters >= 6 ? 3 : 2;
}

struct ShapeMatch {
    const QString* name = nullptr; // the nearest name; none for none within reach
    int distance = 0;              // in half edits
    bool clear = false;            // every other name at least one edit farther
};

// The configured name (or the player's) a reading is nearest to by shape, each name read the ways
// the English model reads its Turkish letters (turkish_readings).
ShapeMatch nearest_by_shape(const QString& key, const QStringList& names) {
    const int reach = shape_reach(key.size());
    ShapeMatch m;
    int best = reach + 3, second = reach + 3;
    for (const QString& n : names) {
        if (m.name && SmartMemberResolver::normalize_name(*m.name) == SmartMemberResolver::normalize_name(n))
            continue;
        int d = reach + 3;
        for (const QString& k : turkish_readings(n)) {
            if (k.size() < 3) continue;
            d = std::min(d, shape_distance(k, key, reach + 2));
            // A capital A read as "fl" (its apex and bar an f, its right leg an l), half an edit.
            if (key.startsWith(u"fi"_s)) d = std::min(d, 1 + shape_distance(k, u'a' + key.mid(2), reach + 1));
        }
        if (d < best) {
            second = best;
            best = d;
            m.name = &n;
        } else {
            second = std::min(second, d);
        }
    }
    if (best > reach) return {};
    m.distance = best;
    m.clear = second >= best + 2;
    return m;
}

// The names a reading is judged against by shape: the player's and the configured party's (the
// learned ones are readings themselves).
QStringList shape_names(const QString& user, const QStringList& ref_members) {
    QStringList names{user};
    names += ref_members;
    return names;
}

double containment_score(int len_diff, int min_len) {
    if (len_diff == 1) return 0.95;
    if (len_diff == 2) return 0.88;
    if (len_diff == 3 && min_len >= 5) return 0.82;
    return 0.0;
}

} // namespace

QString SmartMemberResolver::normalize_name(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return QString();
    QString s = core::strip(*text);
    s.replace(u'\u0130', u'I');
    s.replace(u'\u0131', u'i');
    s = s.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s.at(i).unicode();
        qsizetype n = 1;
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
            n = 2;
        }
        if (QChar::combiningClass(c) == 0) bare.append(s.mid(i, n));
        i += n - 1;
    }
    s = core::lower(bare);
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'0':
            out.append(u'o');
            break;
        case u'1':
            out.append(u'l');
            break;
        case u'5':
            out.append(u's');
            break;
        case u'8':
            out.append(u'b');
            break;
        case u'_':
        case u'-':
        case u' ':
            break;
        default:
            out.append(c);
            break;
        }
    }
    return out;
}

std::pair<QString, bool> SmartMemberResolver::resolve(const std::optional<QString>& detected_name,
                                                      const QString& user_name,
                                                      const QStringList& party_members,
                                                      const QStringList& ref_members) {
    const QString user = user_name.isEmpty() ? u"Ben"_s : user_name;
    if (!detected_name || detected_name->isEmpty()) return {user, true};
    const QString raw = strip_name_edges(*detected_name);
    if (raw.isEmpty()) return {user, true};
    const QString raw_lower = core::lower(raw);
    static const QStringList me_words = {u"you"_s,      u"ben"_s,  u"picked up"_s,
                                         u"pickedup"_s, u"have"_s, u"has"_s};
    if (me_words.contains(raw_lower)) return {user, true};
    // "You" read a letter off ("Youl picked up") is the player too.
    if (raw_lower.size() >= 3 && raw_lower.size() <= 4 && raw_lower.startsWith(u'y') &&
        within_one_edit(raw_lower, u"you"_s))
        return {user, true};

    const QString norm_raw = normalize_name(raw);
    if (raw_lower == core::lower(user) || norm_raw == normalize_name(user)) return {user, true};
    for (const QString& m : party_members)
        if (core::lower(m) == raw_lower || normalize_name(m) == norm_raw) return {m, false};
    for (const QString& m : ref_members)
        if (core::lower(m) == raw_lower || normalize_name(m) == norm_raw) return {m, false};

    struct Candidate {
        QString name;
        bool is_me;
    };
    QList<Candidate> candidates;
    candidates.append({user, true});
    for (const QString& m : party_members)
        candidates.append({m, false});
    for (const QString& m : ref_members)
        if (!party_members.contains(m)) candidates.append({m, false});

    // Folded readings: the name as the English model reads it, or without a last letter that
    // stands for the closing bracket, is a known name read that way.
    QStringList keys{ocr_key(norm_raw)};
    if (raw.size() > 3 && bracket_lookalike(raw.back())) keys.append(ocr_key(normalize_name(raw.chopped(1))));
    for (const Candidate& cand : candidates) {
        const QString key = ocr_key(normalize_name(cand.name));
        if (key.size() >= 3 && keys.contains(key)) return {cand.name, cand.is_me};
    }

    const std::u32string raw32 = [&] {
        const QList<uint> u = norm_raw.toUcs4();
        return std::u32string(u.begin(), u.end());
    }();
    double best_score = 0.0;
    const Candidate* best = nullptr;
    for (const Candidate& cand : candidates) {
        const QString norm_cand = normalize_name(cand.name);
        if (norm_cand.isEmpty() || (cand.is_me && !starts_alike(ocr_key(norm_cand), ocr_key(norm_raw))))
            continue;
        const QList<uint> cu = norm_cand.toUcs4();
        const std::u32string cand32(cu.begin(), cu.end());
        double score = 0.0;
        const int min_len = int(std::min(cand32.size(), raw32.size()));
        const int max_len = int(std::max(cand32.size(), raw32.size()));
        const int len_diff = max_len - min_len;
        if (min_len >= 3 &&
            (cand32.find(raw32) != std::u32string::npos || raw32.find(cand32) != std::u32string::npos))
            score = containment_score(len_diff, min_len);
        if (score < kPositionGate) {
            int prefix = 0, suffix = 0;
            for (int i = 0; i < min_len; ++i) {
                if (raw32[size_t(i)] == cand32[size_t(i)]) ++prefix;
                if (raw32[raw32.size() - 1 - size_t(i)] == cand32[cand32.size() - 1 - size_t(i)]) ++suffix;
            }
            if (prefix >= kPositionMinCount || suffix >= kPositionMinCount) {
                const double share = double(std::max(prefix, suffix)) / double(max_len);
                if (share >= kPositionMinShare && share * kPositionWeight > score)
                    score = share * kPositionWeight;
            }
        }
        const double sim = itemindex::ratio(std::u32string_view(raw32), std::u32string_view(cand32));
        if (sim > score) score = sim;
        if (score > best_score) {
            best_score = score;
            best = &cand;
        }
    }
    if (best && best_score >= kAccept) return {best->name, best->is_me};

    // A reading one letter off exactly one known name as the English model reads its Turkish letters
    // ("Ikik" for "Işık", "Mie" for "Müge"), is that name.
    const QString key = ocr_key(norm_raw);
    const Candidate* near = nullptr;
    for (const Candidate& cand : candidates) {
        const QStringList readings = turkish_readings(cand.name);
        const bool alike = std::any_of(readings.begin(), readings.end(), [&](const QString& k) {
            return k.size() >= 3 && key.size() >= 3 && within_one_edit(k, key);
        });
        if (ocr_key(normalize_name(cand.name)).size() < 4 || !alike ||
            (cand.is_me && !starts_alike(ocr_key(normalize_name(cand.name)), key)))
            continue;
        if (near && normalize_name(near->name) != normalize_name(cand.name)) {
            near = nullptr;
            break;
        }
        if (!near) near = &cand;
    }
    if (near) return {near->name, near->is_me};
    // A reading that differs from exactly one known name only where that name has Turkish letters.
    const std::function<QString(const Candidate&)> name_of = [](const Candidate& c) { return c.name; };
    if (const Candidate* turkish = only_turkish_match(raw, candidates, name_of))
        return {turkish->name, turkish->is_me};
    // Else the one known name the reading is clearly nearest to.
    if (const Candidate* nearest = nearest_name(raw, candidates, name_of))
        return {nearest->name, nearest->is_me};
    // With the party configured, a reading a letter or two off one of its names by shape ("Wige"
    // for "Müge", "Albwet" for "Ahmet") is that name when no other is as near.
    if (!ref_members.isEmpty() && key.size() >= 3) {
        const QStringList names = shape_names(user, ref_members);
        if (const ShapeMatch m = nearest_by_shape(key, names);
            m.name && m.clear &&
            (m.name != &names.front() || starts_alike(ocr_key(normalize_name(user)), key)))
            return {*m.name, m.name == &names.front()};
    }
    // No name ends in a look-alike of "]": a bracketed name whose bracket was read as a letter.
    if (raw.size() > 3 && QStringView(u"jJ|!)}").contains(raw.back())) return {raw.chopped(1), false};
    return {raw, false};
}

bool SmartMemberResolver::is_misreading(const QString& name, const QString& user_name,
                                        const QStringList& party_members, const QStringList& ref_members) {
    const QString raw = strip_name_edges(name);
    if (raw.isEmpty()) return false;
    // No name ends in a look-alike of "]" but one read from "[Name]".
    if (QStringView(u"jJ|!)}").contains(raw.back())) return true;
    const QString key = ocr_key(normalize_name(raw));
    const auto near = [&](const QString& known) {
        const QString k = ocr_key(normalize_name(known));
        return k.size() >= 3 && k != key && within_one_edit(k, key);
    };
    if (near(user_name)) return true;
    for (const QString& m : party_members)
        if (near(m)) return true;
    for (const QString& m : ref_members)
        if (near(m)) return true;
    const auto through_turkish = [&](const QString& known) {
        return normalize_name(known) != normalize_name(raw) && read_through_turkish_letters(raw, known);
    };
    return std::any_of(party_members.begin(), party_members.end(), through_turkish) ||
           std::any_of(ref_members.begin(), ref_members.end(), through_turkish);
}

bool SmartMemberResolver::is_refused(const QString& name, const QString& user_name,
                                     const QStringList& party_members, const QStringList& ref_members) {
    if (ref_members.isEmpty() || ref_members.contains(name) || party_members.contains(name)) return false;
    const QString letters = normalize_name(strip_name_edges(name));
    if (letters.size() < 3) return true;
    const QString key = ocr_key(letters);
    if (key.size() < 3) return false; // "Ali" folds to two letters: too few to judge
    const QString user = user_name.isEmpty() ? u"Ben"_s : user_name;
    const QStringList names = shape_names(user, ref_members);
    const ShapeMatch m = nearest_by_shape(key, names);
    if (m.name && m.distance <= 2) return true;
    // A name read cut short, its last letters lost ("Gag" for Çağrı, "Gol" for Gökhan): the reading
    // is an edit off the first letters of a name two or more letters longer (one that is exactly
    // such a beginning is not refused here).
    if (key.size() > 4) return false;
    int nearest_start = 3;
    for (const QString& n : names)
        for (const QString& k : turkish_readings(n))
            if (k.size() >= key.size() + 2)
                nearest_start = std::min(nearest_start, shape_distance(k.left(key.size()), key, 2));
    return nearest_start > 0 && nearest_start <= 2;
}

} // namespace chatreader
