/*
 * Turns an item name into the emoji, short label and colour that stand for it. An exact name is
 * answered from the hand-made table through a hash built from it on first use. For another name,
 * the first keyword rule found in the lower-cased name gives emoji and colour, while the label is
 * cut from the name's words independently of that rule. Text is cut by code points rather than
 * UTF-16 units, so a character outside the basic plane stays whole.
 */
#include "harvestdesk/badges.h"

#include "core/text.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// These three symbols are shared by the exact table and the keyword rules, so a change here shows
// in both.
const QString kScroll = u"📜"_s;
const QString kSword = u"🗡️"_s;
const QString kTrident = u"🔱"_s;

// The keywords must be written in lower case, because they are searched for inside the lower-cased
// name. They match anywhere, even within a longer word: "bow" also hits "Crossbow".
struct Rule {
    QStringList keywords;
    QString symbol;
    QString color;
};

// Order decides when several rules fit, since the search stops at the first hit. "Water Staff"
// gets the potion's look, because the "water" rule stands before the "staff" rule.
const QList<Rule>& rules() {
    static const QList<Rule> all = {
        {{u"scroll"_s}, kScroll, u"#38bdf8"_s},
        {{u"potion"_s, u"water"_s}, u"🧪"_s, u"#60a5fa"_s},
        {{u"stone"_s, u"gem"_s}, u"💎"_s, u"#a855f7"_s},
        {{u"bow"_s}, u"🏹"_s, u"#10b981"_s},
        {{u"dagger"_s, u"shard"_s, u"breaker"_s}, kSword, u"#38bdf8"_s},
        {{u"axe"_s, u"spear"_s, u"raptor"_s, u"glave"_s}, kTrident, u"#f43f5e"_s},
        {{u"staff"_s}, u"🪄"_s, u"#c084fc"_s},
        {{u"armor"_s, u"shell"_s, u"chitin"_s}, u"🛡️"_s, u"#3b82f6"_s},
        {{u"bar"_s, u"coin"_s}, u"🪙"_s, u"#fbbf24"_s},
    };
    return all;
}

// Maps each exact name to its badge, so a lookup need not walk the list. Should a name be entered
// twice in the table, the later entry wins, as insert replaces.
const QHash<QString, ItemBadge>& table_index() {
    static const QHash<QString, ItemBadge> index = [] {
        QHash<QString, ItemBadge> h;
        for (const auto& [name, badge] : ITEM_SYMBOL_MAP())
            h.insert(name, badge);
        return h;
    }();
    return index;
}

// Code points of a text, so that labels never cut a surrogate pair.
QList<uint> points(const QString& s) {
    return s.toUcs4();
}

// A count beyond the end is clipped to the list's size, so short words come back whole. The cast
// relies on uint and char32_t having the same width.
QString from_points(const QList<uint>& p, qsizetype count) {
    const QList<uint> part = p.mid(0, std::min(count, p.size()));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
}

bool is_white(uint c) {
    return QChar::isSpace(char32_t(c));
}

// Words split at runs of white space, empty pieces dropped.
QStringList words_of(const QString& name) {
    QStringList out;
    QList<uint> current;
    for (uint c : points(name)) {
        if (is_white(c)) {
            if (!current.isEmpty()) out.append(from_points(current, current.size()));
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last word has no white space after it to close it, so it is added here.
    if (!current.isEmpty()) out.append(from_points(current, current.size()));
    return out;
}

} // namespace

const QList<std::pair<QString, ItemBadge>>& ITEM_SYMBOL_MAP() {
    static const QList<std::pair<QString, ItemBadge>> table = {
        {u"Blessed Upgrade Scroll"_s, {kScroll, u"BUS"_s, u"#38bdf8"_s}},
        {u"Blessed Enchant Scroll"_s, {kScroll, u"BES"_s, u"#f59e0b"_s}},
        {u"Upgrade Scroll"_s, {kScroll, u"US"_s, u"#94a3b8"_s}},
        {u"Transformation Scroll"_s, {u"🎭"_s, u"TS"_s, u"#10b981"_s}},
        {u"Monster Stone"_s, {u"🪨"_s, u"MS"_s, u"#a855f7"_s}},
        {u"Silver Bar"_s, {u"🪙"_s, u"S.Bar"_s, u"#cbd5e1"_s}},
        {u"Gold Bar"_s, {u"🪙"_s, u"G.Bar"_s, u"#fbbf24"_s}},
        {u"Iron Bow"_s, {u"🏹"_s, u"IB"_s, u"#38bdf8"_s}},
        {u"Shard"_s, {kSword, u"Shard"_s, u"#38bdf8"_s}},
        {u"Raptor"_s, {kTrident, u"Raptor"_s, u"#e11d48"_s}},
        {u"Mirage Dagger"_s, {kSword, u"MD"_s, u"#38bdf8"_s}},
        {u"Glave"_s, {kTrident, u"Glave"_s, u"#f59e0b"_s}},
        {u"Iron Impact"_s, {u"🔨"_s, u"II"_s, u"#f59e0b"_s}},
        {u"Elixir Staff"_s, {u"🪄"_s, u"Elixir"_s, u"#a855f7"_s}},
        {u"Weapon Breaker"_s, {kSword, u"WB"_s, u"#10b981"_s}},
        {u"Potion of Soul"_s, {u"🧪"_s, u"Soul"_s, u"#60a5fa"_s}},
        {u"Large Axe"_s, {u"🪓"_s, u"Axe"_s, u"#64748b"_s}},
        {u"Bardish"_s, {kTrident, u"Bard"_s, u"#64748b"_s}},
    };
    return table;
}

// "Iron Bow +7" is not in the table: the "bow" rule gives emoji and colour, and its three words
// give "IB+". "Dark Shard" has two words and becomes "Dar.Sha".
ItemBadge get_item_badge_info(const QString& item_name) {
    const auto hit = table_index().constFind(item_name);
    if (hit != table_index().constEnd()) return *hit;

    // The box and this blue remain when no keyword matches.
    ItemBadge badge{u"📦"_s, QString(), u"#38bdf8"_s};
    const QString lower = core::lower(item_name);
    for (const Rule& rule : rules()) {
        const bool match = std::any_of(rule.keywords.begin(), rule.keywords.end(),
                                       [&](const QString& k) { return lower.contains(k); });
        if (match) {
            badge.symbol = rule.symbol;
            badge.color = rule.color;
            break;
        }
    }

    // These filler words are left out of the label only; the keyword search above has already seen
    // the full name.
    static const QStringList dropped = {u"of"_s, u"the"_s, u"a"_s, u"an"_s, u"and"_s};
    QStringList words;
    for (const QString& w : words_of(item_name))
        if (!dropped.contains(core::lower(w))) words.append(w);

    if (words.size() >= 3) {
        QString label;
        for (qsizetype i = 0; i < std::min<qsizetype>(4, words.size()); ++i)
            label += from_points(points(words.at(i)), 1).toUpper();
        badge.short_ = label;
    } else if (words.size() == 2) {
        badge.short_ = from_points(points(words.at(0)), 3) + u"."_s + from_points(points(words.at(1)), 3);
    } else {
        // One word or none is left here, so the cut is made from the name itself: "Adamantite"
        // gives "Adamant", and an empty name gives an empty label.
        badge.short_ = from_points(points(item_name), 7);
    }
    return badge;
}

} // namespace harvestdesk
