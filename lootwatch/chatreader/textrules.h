#pragma once
// Pure text rules of the chat scanner: line cleaning, monster names, the junk filter, coin texts,
// multi-drop splitting and member name resolution. No state; safe on any thread.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace chatreader {

// The 49 lower-case monster names, matched as whole names.
const QSet<QString>& KO_MONSTERS();

// Whole monster name, or a text holding one of the monster word roots.
bool is_monster_name(const std::optional<QString>& name);

// Turkish and a few accented letters folded to ASCII, one character for one; case kept.
QString _ascii_fold_ko(const std::optional<QString>& text);

// A leading time stamp and a leading run of bracketed server or channel tags removed; trimmed.
QString strip_chat_decorations(const std::optional<QString>& line);

// An item name from a drop line without its upgrade mark, glued words split, spaces collapsed.
QString clean_ko_item_name(const std::optional<QString>& name);

// True when a recognised line is chat noise rather than a loot message.
bool is_junk_line(const std::optional<QString>& line);

// Levenshtein distance of two texts, or limit + 1 once it is beyond `limit`.
int edit_distance(const QString& a, const QString& b, int limit);

// The catalog's item a reading is a letter or two off ("Green Ger" for "Green Gem"): the one
// nearest by edit distance, one edit for a name of up to ten letters, two for a longer one or for one
// of six letters or more that no other item comes within four of, and no other as near; none
// without such a single item.
std::optional<QString> nearest_catalog_item(const QString& item);

// The catalog's items whose names a reading begins without being one ("Dark Knight" of "Dark Knight
// Dagger", "Chitin Gaunt" of "Chitin Gauntlets"): its words their first words, its last word the start
// of theirs, "rn" read as "m" alike; of these, the names of the fewest words ("Crysta" is "Crystal"
// before it is "Crystal Ball").
QStringList catalog_items_begun_by(const QString& reading);

// The chat form's own words read a letter or two wrong put right: "obtained" ("obtiined",
// "Optained", "olstained"), "has" before it ("hes", "fas") and the player's "picked" before "up"
// ("pitked", "sicked"); every other word stays as read.
QString repair_form_words(const QString& text);

// One line cut into its single announcements, each trimmed, none empty; its form words repaired
// first (repair_form_words).
QStringList split_multidrop(const QString& text);

// Whether the object of a pick-up reads as an amount of coins.
bool is_coin_string(const std::optional<QString>& text);

// Above this no pick-up is believable; such amounts are unreadable.
inline constexpr qint64 kMaxCoinAmount = 2147483647;

// The coin amount of a coin text, read from its digits. No value when it holds no digit (letters
// that look like digits make no amount) or when the digits make an amount above kMaxCoinAmount (or
// beyond 64 bits): such a reading is not booked.
std::optional<qint64> extract_coin_amount(const std::optional<QString>& text);

// The amount of a coin text as the chat's form writes it: an optional "+", one number and after it
// nothing but a coin word (glued or not) and a full stop or "!". The number is plain digits, or a
// first group of one to three digits and groups of three split by one kind of separator ("," or
// "."); an "O" inside it is a zero. No value for anything else ("12,50", "4 75,000", "5k coins",
// "12,500 C") or above kMaxCoinAmount: such a reading is not booked.
std::optional<qint64> coin_amount_of_form(const std::optional<QString>& text);

// The same for the end of a longer text whose start the form does not fix (a pick-up phrase read
// badly): its last number with only a coin word after it, the word before it holding no digit (nor
// a digit made unknown, "?", without letters).
std::optional<qint64> coin_amount_at_end(const std::optional<QString>& text);

// One digit as an engine read it and how sure it was of it (0 to 100).
struct ReadDigit {
    QChar digit;
    float confidence = 0;
};

// Below this confidence an engine's digit may be another digit.
inline constexpr float kSureDigit = 95.0f;
// From this confidence on an engine's digit stands unless a second reading refutes it.
inline constexpr float kCertainDigit = 99.0f;
// A digit that two readings each put below this is a guess, even when they agree.
inline constexpr float kDoubtedDigit = 97.0f;

// Whether a second reading of a number confirms the first: the same digits, each read surely the
// second time.
bool second_reading_confirms(const QList<ReadDigit>& first, const QList<ReadDigit>& again);

// Whether two readings of the same digits both doubted one of them (below kDoubtedDigit in each):
// two unsure guesses that agree are still guesses, and want a third reading alike.
bool both_doubted(const QList<ReadDigit>& first, const QList<ReadDigit>& again);

// Whether a second reading of a number refutes the first: as many digits, not all the same. (A
// reading with a digit more or less lost or split a glyph: it says nothing of the others. Its doubt
// counts for nothing: two readings of other digits cannot both be right.)
bool second_reading_refutes(const QList<ReadDigit>& first, const QList<ReadDigit>& again);

// Whether a word is a number: digits and separators, a leading sign, at least one digit.
bool is_number(const QString& word);

// Whether a number's separators stand where the chat puts them: between groups of three digits
// after a first group of one to three.
bool grouped_as_written(const QString& number);

// Digits parted by a mark the chat puts in no number ("159/553", "2;750"): a separator misread. A
// time's colon and the separators of a number are no such mark.
bool digits_parted_oddly(const QString& word);

// Whether two words the engine read apart are one number: a separator then a gap before a whole
// group of three digits ("+20, 734": a wide font's blank after the comma read as a gap between
// words), or a gain's sign and first group then such a group ("+20 734": after the sign only the
// amount stands, its comma read as the gap). A number parted by a blank alone without the sign
// ("20 734") stays two.
bool number_read_apart(const QString& left, const QString& right);

// Whether a word is a piece of a number: a digit, no letter, no time's colon and no opening bracket
// ("+368)", "1,2", "4.": a separator read as a mark and a gap, the number read in pieces). A number
// beside such a piece is not the whole number.
bool is_number_piece(const QString& word);

// Whether a word of the text reads as a coin word ("Coins", "coln", "cns", glued to digits or not).
bool has_coin_word(const QString& text);

// Whether a lone mark stands where the form puts a count ("obtained § Ron's Pads"), or a "?" however
// it is followed ("?-Ron's Pads", "?/adet Baal"), or a count glued to the small letters of an item
// whose first letter was lost ("9hanjar" for "9 Khanjar"): the count was read as that mark or its
// digits were not known, or it may be a letter, and the quantity is not known.
bool count_read_as_mark(const QString& item_text);

// Whether the count after an item's name is unknown: its digits read as "?" (by the engine, or made
// unknown where a second reading refuted them: "Lupus Hammer x?", "Lupus Hammer ?") or as a mark
// after its "x" ("Half Plate Pads x&").
bool count_unknown_at_end(const QString& item_text);

// Whether a whole line's reading shows a count it could not read, where the two above would find it
// in the line's item: "?" standing alone, after an "x" or before a mark, outside a time stamp, or a
// mark after a count's "x".
bool shows_unread_count(const QString& text);

// Whether a word's letters are two or fewer off "coins" ("Corrs", "Cuirs"), or begin with "coin"
// ("Coinger"): the coin word misread beyond its known forms. No catalog item is such a word.
bool near_coin_word(const QString& word);

// Whether the word at `i` of a line's words is a number that may become a coin amount: two digits
// or more, or a sign, before a word that may be the coin word as the line's rules take it, misread
// too ("Golns", "Cuins"), or at the end of the line (a pick-up of coins without the word).
bool may_be_coin_amount(const QStringList& words, qsizetype i);

// The value of a run of decimal digits (any script), or no value beyond kMaxCoinAmount.
std::optional<qint64> digits_value(const QString& digits);

// Text trimmed and Unicode lower-cased.
QString lower_trim(const QString& text);

// Attributes a name read from chat to the player or a party member.
class SmartMemberResolver {
public:
    SmartMemberResolver() = delete;

    static QString normalize_name(const std::optional<QString>& text);

    // (name, is_me); never absent. An empty user name means "Ben".
    static std::pair<QString, bool> resolve(const std::optional<QString>& detected_name,
                                            const QString& user_name, const QStringList& party_members,
                                            const QStringList& ref_members = {});

    // A name that is no new member but a misreading of a known one: one edit from the player, a
    // member or a reference member as the English model reads them, or ending in a look-alike of
    // "]" (a bracketed name whose bracket was read as a letter).
    static bool is_misreading(const QString& name, const QString& user_name, const QStringList& party_members,
                              const QStringList& ref_members);

    // With the party configured, a name `resolve` gave that no one has and that is plainly a
    // misreading: too short for a name, or within one edit by shape of a configured name (or the
    // player's) without being clearly that one. Nobody is booked for it.
    static bool is_refused(const QString& name, const QString& user_name, const QStringList& party_members,
                           const QStringList& ref_members);
};

} // namespace chatreader
