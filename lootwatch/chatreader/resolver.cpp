// Attribution of a name read from chat to the player or a party member.
#include "chatreader/textrules.h"

#include "core/text.h"
#include "itemindex/itemindex.h"

#include <QHash>

#include <algorithm>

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
        {u'ğ', {u"g"_s, u"d"_s, u"q"_s, QString()}},  {u'ş', {u"s"_s, QString()}},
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
        if (norm_cand.isEmpty()) continue;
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
        if (ocr_key(normalize_name(cand.name)).size() < 4 || !alike) continue;
        if (near && normalize_name(near->name) != normalize_name(cand.name)) {
            near = nullptr;
            break;
        }
        if (!near) near = &cand;
    }
    if (near) return {near->name, near->is_me};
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
    return false;
}

} // namespace chatreader
