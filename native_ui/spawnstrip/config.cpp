/*
 * Turns the settings file into an ordered tree, converts the tree's values to the types the strips
 * need, and writes the same settings back. Loading runs from load_config through apply_config_file
 * to parse_ordered_json, then hands positions, lock states, sound, opacity and slot timings to the
 * windows and slots one after another. A value that cannot be converted throws ConversionError,
 * which unwinds to load_config; what was applied before it stays, and the strips go to their
 * default places. save_config and the reader share the names in the key namespace, so a renamed
 * key changes both sides together.
 */
#include "spawnstrip/config.h"

#include "core/files.h"
#include "core/json.h"
#include "spawnstrip/logic.h"
#include "spawnstrip/manager.h"
#include "spawnstrip/slot.h"
#include "spawnstrip/strip.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace spawnstrip {

// The result points into members, so it is good only while this object lives and its vector is
// unchanged. A value that is not an object has no members and gives null, the same answer as a
// missing key.
const JsonValue* JsonValue::find(const QString& key) const {
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

namespace {

// The root is depth 0 and each nested value adds one, so a value at depth 64 is read and one at 65
// is refused. The limit bounds the recursion between value, object and array, and with it the
// stack.
constexpr int MAX_DEPTH = 64;
// 1 << 20 is 1,048,576 bytes, the limit handed to core::read_file.
constexpr qint64 MAX_CONFIG_BYTES = 1 << 20;

// Recursive descent over a single cursor, i. A reading method that succeeds leaves i just past
// what it took; one that fails returns false at once, and the callers pass that up without trying
// to recover. The text is held by reference and must outlive the parser.
class Parser {
public:
    explicit Parser(const QString& text) : s(text) {}

    bool parse(JsonValue* out, QString* error) {
        skip_ws();
        // On failure the output may already hold part of the tree, so a caller must drop it when
        // this returns false.
        if (!value(out, 0)) {
            if (error) *error = err.isEmpty() ? u"geçersiz JSON"_s : err;
            return false;
        }
        skip_ws();
        // One value is the whole text: in "{} x" the object is read, but the x left behind makes
        // the parse fail.
        if (i != s.size()) {
            if (error) *error = u"fazladan veri"_s;
            return false;
        }
        return true;
    }

private:
    const QString& s;
    qsizetype i = 0;
    QString err;

    // Records the message with the current offset and returns false, so a caller can fail in one
    // return statement. The offset counts UTF-16 units from 0, not bytes of the file.
    bool fail(const QString& what) {
        err = what + u" ("_s + QString::number(i) + u')';
        return false;
    }
    // Past the end this gives a null QChar, which matches none of the expected characters, so
    // truncated text ends in an ordinary syntax error instead of an out-of-range read.
    QChar peek() const { return i < s.size() ? s.at(i) : QChar(); }
    void skip_ws() {
        while (i < s.size()) {
            const char16_t c = s.at(i).unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') break;
            ++i;
        }
    }
    // Moves the cursor only on a full match, which lets value try one word after another. What
    // follows the word is not examined here: "nullx" matches null, and the leftover x is refused
    // by the caller.
    bool literal(const QString& word) {
        if (s.mid(i, word.size()) != word) return false;
        i += word.size();
        return true;
    }

    // Chooses the reader by the first character. The output must be a fresh JsonValue, since the
    // branches set only the fields their kind uses; "false", for one, relies on boolean starting
    // as false.
    bool value(JsonValue* out, int depth) {
        if (depth > MAX_DEPTH) return fail(u"çok derin"_s);
        const QChar c = peek();
        if (c == u'{') return object(out, depth);
        if (c == u'[') return array(out, depth);
        if (c == u'"') {
            out->kind = JsonValue::Kind::String;
            return string(&out->text);
        }
        if (literal(u"true"_s)) {
            out->kind = JsonValue::Kind::Bool;
            out->boolean = true;
            return true;
        }
        if (literal(u"false"_s)) {
            out->kind = JsonValue::Kind::Bool;
            return true;
        }
        if (literal(u"null"_s)) {
            out->kind = JsonValue::Kind::Null;
            return true;
        }
        if (literal(u"NaN"_s)) {
            out->kind = JsonValue::Kind::Real;
            out->real = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (literal(u"Infinity"_s)) {
            out->kind = JsonValue::Kind::Real;
            out->real = std::numeric_limits<double>::infinity();
            return true;
        }
        // Must come before number, which would take the minus sign and then fail on the letter I.
        if (literal(u"-Infinity"_s)) {
            out->kind = JsonValue::Kind::Real;
            out->real = -std::numeric_limits<double>::infinity();
            return true;
        }
        return number(out);
    }

    // Called with the cursor on the opening brace. Passing depth + 1 to the members is what makes
    // the nesting limit work.
    bool object(JsonValue* out, int depth) {
        out->kind = JsonValue::Kind::Object;
        ++i; // {
        skip_ws();
        if (peek() == u'}') {
            ++i;
            return true;
        }
        for (;;) {
            skip_ws();
            // This check also refuses a trailing comma: after the comma in {"a":1,} the loop comes
            // back here and finds a brace instead of a quote.
            if (peek() != u'"') return fail(u"anahtar bekleniyor"_s);
            QString key;
            if (!string(&key)) return false;
            skip_ws();
            if (peek() != u':') return fail(u"':' bekleniyor"_s);
            ++i;
            skip_ws();
            JsonValue v;
            if (!value(&v, depth + 1)) return false;
            // A repeated key overwrites the earlier value in its old position: {"a":1,"b":2,"a":3}
            // becomes a=3, b=2. Keys therefore stay unique, and find can stop at its first match.
            bool replaced = false;
            for (auto& [k, old] : out->members)
                if (k == key) {
                    old = std::move(v);
                    replaced = true;
                    break;
                }
            if (!replaced) out->members.emplace_back(std::move(key), std::move(v));
            skip_ws();
            if (peek() == u',') {
                ++i;
                continue;
            }
            if (peek() == u'}') {
                ++i;
                return true;
            }
            return fail(u"',' ya da '}' bekleniyor"_s);
        }
    }

    // Works like object, without keys. In [1,] the loop asks value for another item, which meets
    // the closing bracket and fails in number.
    bool array(JsonValue* out, int depth) {
        out->kind = JsonValue::Kind::Array;
        ++i; // [
        skip_ws();
        if (peek() == u']') {
            ++i;
            return true;
        }
        for (;;) {
            skip_ws();
            JsonValue v;
            if (!value(&v, depth + 1)) return false;
            out->items.push_back(std::move(v));
            skip_ws();
            if (peek() == u',') {
                ++i;
                continue;
            }
            if (peek() == u']') {
                ++i;
                return true;
            }
            return fail(u"',' ya da ']' bekleniyor"_s);
        }
    }

    // Compares code units because QChar::isDigit would also accept digits of other scripts, which
    // are not valid in JSON numbers.
    static bool ascii_digit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

    // Reads four hex digits after the u, in either case. For 00e7 the running value goes 0, 0, 14,
    // 14 * 16 + 7 = 231. The cursor moves only when the four are valid, so an error reports the
    // place where the digits begin.
    bool hex4(char16_t* out) {
        if (i + 4 > s.size()) return fail(u"kısa \\u"_s);
        char16_t v = 0;
        for (qsizetype k = i; k < i + 4; ++k) {
            const char16_t c = s.at(k).unicode();
            int d = -1;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            if (d < 0) return fail(u"geçersiz \\u"_s);
            v = char16_t(v * 16 + d);
        }
        i += 4;
        *out = v;
        return true;
    }

    // Called with the cursor on the opening quote, for object keys as well as values. It returns
    // true only after the closing quote; running out of text, even right after a backslash, ends
    // in the failure at the bottom.
    bool string(QString* out) {
        ++i; // opening quote
        out->clear();
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c == u'"') {
                ++i;
                return true;
            }
            // JSON does not allow raw control characters inside a string, so a line break must be
            // written as an escape.
            if (c.unicode() < 0x20) return fail(u"metinde denetim karakteri"_s);
            if (c != u'\\') {
                out->append(c);
                ++i;
                continue;
            }
            ++i;
            if (i >= s.size()) break;
            const char16_t e = s.at(i).unicode();
            ++i;
            switch (e) {
            case u'"':
                out->append(u'"');
                break;
            case u'\\':
                out->append(u'\\');
                break;
            case u'/':
                out->append(u'/');
                break;
            case u'b':
                out->append(u'\b');
                break;
            case u'f':
                out->append(u'\f');
                break;
            case u'n':
                out->append(u'\n');
                break;
            case u'r':
                out->append(u'\r');
                break;
            case u't':
                out->append(u'\t');
                break;
            case u'u': {
                char16_t u16 = 0;
                if (!hex4(&u16)) return false;
                // One escape adds one UTF-16 unit. A character beyond U+FFFF is written as two
                // escapes, whose surrogates join up simply by being appended in turn.
                out->append(QChar(u16));
                break;
            }
            default:
                return fail(u"geçersiz kaçış"_s);
            }
        }
        return fail(u"kapanmamış metin"_s);
    }

    // First walks the characters to enforce the JSON grammar, then converts the slice it passed
    // over. Checking first matters because Qt's conversions accept forms JSON does not, such as a
    // leading plus sign.
    bool number(JsonValue* out) {
        const qsizetype start = i;
        if (peek() == u'-') ++i;
        // A leading zero ends the integer part. In 012 the number read is 0, and the 12 left over
        // is refused by the caller.
        if (peek() == u'0') {
            ++i;
        } else if (ascii_digit(peek())) {
            while (i < s.size() && ascii_digit(s.at(i)))
                ++i;
        } else {
            return fail(u"geçersiz değer"_s);
        }
        // The spelling decides the kind, not the value: 1000 becomes Int, while 1e3 and 1000.0
        // become Real.
        bool integral = true;
        if (peek() == u'.') {
            integral = false;
            ++i;
            const qsizetype d0 = i;
            while (i < s.size() && ascii_digit(s.at(i)))
                ++i;
            if (i == d0) return fail(u"geçersiz sayı"_s);
        }
        if (peek() == u'e' || peek() == u'E') {
            integral = false;
            ++i;
            if (peek() == u'+' || peek() == u'-') ++i;
            const qsizetype d0 = i;
            while (i < s.size() && ascii_digit(s.at(i)))
                ++i;
            if (i == d0) return fail(u"geçersiz sayı"_s);
        }
        const QString lit = s.mid(start, i - start);
        if (integral) {
            bool ok = false;
            const qint64 n = lit.toLongLong(&ok);
            if (ok) {
                out->kind = JsonValue::Kind::Int;
                out->integer = n;
                return true;
            }
            // The digits are already known to be valid, so a failed conversion means overflow.
            // 9223372036854775808, one above the 64-bit maximum, falls through to Real with this
            // flag set.
            out->big_integer = true;
        }
        out->kind = JsonValue::Kind::Real;
        out->real = lit.toDouble();
        // A number too large for a double is still a number: it reads as the nearest one there is.
        if (!std::isfinite(out->real))
            out->real = lit.startsWith(u'-') ? -std::numeric_limits<double>::max()
                                             : std::numeric_limits<double>::max();
        return true;
    }
};

// A whole-number text: blanks around, an optional sign, decimal digits; one too long for 64 bits
// reads as the nearest that fits.
std::optional<qint64> parse_int_text(const QString& raw) {
    const QString t = raw.trimmed();
    qsizetype k = 0;
    if (k < t.size() && (t.at(k) == u'+' || t.at(k) == u'-')) ++k;
    if (k == t.size()) return std::nullopt;
    for (qsizetype j = k; j < t.size(); ++j)
        if (t.at(j).unicode() < u'0' || t.at(j).unicode() > u'9') return std::nullopt;
    // Only digits and a sign get this far, so a failed conversion can only mean that the number is
    // too long for 64 bits.
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    if (!ok)
        return t.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return n;
}

// Being noreturn, it can end a switch branch with no break or dummy value after it.
[[noreturn]] void conversion_failed(const char* what) {
    throw ConversionError(what);
}

} // namespace

std::optional<JsonValue> parse_ordered_json(const QByteArray& data, QString* error) {
    QStringDecoder decode(QStringDecoder::Utf8);
    // Assigning to a QString is what runs the decoding, so hasError has an answer only after this
    // line. The named string also keeps the text alive for the Parser, which stores a reference to
    // it.
    const QString text = decode(data);
    if (decode.hasError()) {
        if (error) *error = u"geçersiz UTF-8"_s;
        return std::nullopt;
    }
    JsonValue root;
    Parser p(text);
    if (!p.parse(&root, error)) return std::nullopt;
    return root;
}

// Accepts every kind and never throws, unlike the conversions below. Text counts by being
// non-empty, so both "false" and "0" are true.
bool truth_value(const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Kind::Null:
        return false;
    case JsonValue::Kind::Bool:
        return v.boolean;
    case JsonValue::Kind::Int:
        return v.integer != 0;
    case JsonValue::Kind::Real:
        return v.real != 0.0; // NaN is not zero, so it counts as true
    case JsonValue::Kind::String:
        return !v.text.isEmpty();
    case JsonValue::Kind::Array:
        return !v.items.empty();
    case JsonValue::Kind::Object:
        return !v.members.empty();
    }
    return false;
}

qint64 to_whole(const JsonValue& v, qint64 lo, qint64 hi) {
    qint64 n = 0;
    switch (v.kind) {
    case JsonValue::Kind::Int:
        n = v.integer;
        break;
    case JsonValue::Kind::Bool:
        n = v.boolean ? 1 : 0;
        break;
    case JsonValue::Kind::Real:
        // NaN would pass both comparisons below, and casting it to an integer is undefined, so it
        // has to be stopped first.
        if (!std::isfinite(v.real)) conversion_failed("not a finite number");
        // Cut toward zero; a value beyond what the field can hold reads as the nearest it can.
        if (v.real <= double(lo)) return lo;
        // Testing the ends before the cast keeps the cast defined. With the default hi, double(hi)
        // rounds up to 2^63, so a real that gets past this line is below 2^63 and fits. A value of
        // -2.7 then gives -2.
        if (v.real >= double(hi)) return hi;
        n = static_cast<qint64>(std::trunc(v.real));
        break;
    case JsonValue::Kind::String: {
        const auto parsed = parse_int_text(v.text);
        if (!parsed) conversion_failed("not a whole number");
        n = *parsed;
        break;
    }
    // Null, arrays and objects end here. A caller that wants null to mean zero must test for it
    // before calling.
    default:
        conversion_failed("not a whole number");
    }
    return std::clamp(n, lo, hi);
}

double to_real(const JsonValue& v) {
    double d = 0.0;
    switch (v.kind) {
    case JsonValue::Kind::Int:
        d = double(v.integer);
        break;
    case JsonValue::Kind::Real:
        d = v.real;
        break;
    case JsonValue::Kind::Bool:
        d = v.boolean ? 1.0 : 0.0;
        break;
    case JsonValue::Kind::String: {
        bool ok = false;
        d = v.text.trimmed().toDouble(&ok);
        if (!ok) conversion_failed("not a number");
        break;
    }
    default:
        conversion_failed("not a number");
    }
    if (!std::isfinite(d)) conversion_failed("not a finite number");
    return d;
}

// Stricter than to_real: true, false and texts are refused, so a time stored as "120" stops the
// loading although to_real would read it as 120.
std::optional<double> to_time(const JsonValue& v) {
    if (v.kind == JsonValue::Kind::Null) return std::nullopt;
    double d = 0.0;
    if (v.kind == JsonValue::Kind::Int) {
        d = double(v.integer);
    } else if (v.kind == JsonValue::Kind::Real) {
        d = v.real;
    } else {
        conversion_failed("not a time");
    }
    if (!std::isfinite(d)) conversion_failed("not a finite time");
    return d;
}

QString to_text(const JsonValue& v) {
    if (v.kind != JsonValue::Kind::String) conversion_failed("not a text");
    return v.text;
}

// ---- the manager's settings file and placement ----

namespace {
// Keys of the settings file, shared by the writer and the reader.
namespace key {
const QString windows = QStringLiteral("windows");
const QString grude = QStringLiteral("grude");
const QString dispek = QStringLiteral("dispek");
const QString x = QStringLiteral("x");
const QString y = QStringLiteral("y");
const QString is_locked = QStringLiteral("is_locked");
const QString general = QStringLiteral("general");
const QString sound_enabled = QStringLiteral("sound_enabled");
const QString opacity = QStringLiteral("opacity");
const QString slots = QStringLiteral("slots");
const QString name = QStringLiteral("name");
const QString duration_sec = QStringLiteral("duration_sec");
const QString is_measured = QStringLiteral("is_measured");
const QString kill_time = QStringLiteral("kill_time");
const QString next_spawn_time = QStringLiteral("next_spawn_time");
const QString is_measuring = QStringLiteral("is_measuring");
const QString measure_start_time = QStringLiteral("measure_start_time");
} // namespace key

// A missing time becomes an invalid QVariant, so its key still goes into the saved entry.
QVariant time_value(const std::optional<double>& t) {
    return t ? QVariant(*t) : QVariant();
}

// A missing key gives a shared empty object, so later lookups in it simply find nothing and
// defaults apply. A key that is present with another type throws instead. The reference points
// into parent or to the static object, so parent must outlive it.
const JsonValue& object_or_empty(const JsonValue& parent, const QString& key) {
    static const JsonValue empty = [] {
        JsonValue v;
        v.kind = JsonValue::Kind::Object;
        return v;
    }();
    const JsonValue* v = parent.find(key);
    if (!v) return empty;
    if (!v->is_object()) conversion_failed("not an object");
    return *v;
}

// A missing key and a stored null both mean no time.
std::optional<double> time_of(const JsonValue& entry, const QString& key) {
    const JsonValue* v = entry.find(key);
    return v ? to_time(*v) : std::nullopt;
}

// The default is for a missing key only. With a default of true, a stored null still reads as
// false.
bool truth_of(const JsonValue& entry, const QString& key, bool def) {
    const JsonValue* v = entry.find(key);
    return v ? truth_value(*v) : def;
}
} // namespace

// Writes the complete state each time, building the document in memory before the file is touched.
// The timing keys go in the same order in which apply_config_file reads them.
void SpawnstripManager::save_config() {
    try {
        auto strip_entry = [](const IndependentStripWindow* w) {
            return QVariant::fromValue(
                core::OrderedMap{{key::x, w->x()}, {key::y, w->y()}, {key::is_locked, w->is_locked()}});
        };
        core::OrderedMap slot_entries;
        for (const auto& [id, s] : m_slots) {
            const SlotTiming t = s->timing();
            slot_entries.insert(id, QVariant::fromValue(core::OrderedMap{
                                        {key::name, s->name()},
                                        {key::duration_sec, t.duration_sec},
                                        {key::is_measured, t.is_measured},
                                        {key::kill_time, time_value(t.kill_time)},
                                        {key::next_spawn_time, time_value(t.next_spawn_time)},
                                        {key::is_measuring, t.is_measuring},
                                        {key::measure_start_time, time_value(t.measure_start_time)},
                                    }));
        }
        const core::OrderedMap doc{
            {key::windows, QVariant::fromValue(core::OrderedMap{{key::grude, strip_entry(m_win_grude)},
                                                                {key::dispek, strip_entry(m_win_dispek)}})},
            {key::general, QVariant::fromValue(core::OrderedMap{{key::sound_enabled, m_sound_enabled},
                                                                {key::opacity, m_current_opacity}})},
            {key::slots, QVariant::fromValue(slot_entries)},
        };
        // Temporary file and rename: a crash or a full disk keeps the previous file whole.
        core::write_file_atomic(m_config_path, core::write_json(QVariant::fromValue(doc)));
    } catch (...) {
        // A failed save is silent; the next save writes everything again.
    }
}

// With no file, the strips get their default places and nothing else is changed. An existing file
// that cannot be read or parsed takes the catch path below.
void SpawnstripManager::load_config() {
    if (!QFileInfo(m_config_path).isFile()) {
        default_positions();
        return;
    }
    try {
        apply_config_file();
    } catch (...) {
        // What was applied stays; the strips go to their first places.
        default_positions();
        // A stop between reading the switch and showing it must not leave a face that lies.
        show_sound();
        // The opacity may have been stored but not yet shown, or never reached. Setting both
        // windows from the member makes them agree with it in either case.
        m_win_grude->setWindowOpacity(m_current_opacity);
        m_win_dispek->setWindowOpacity(m_current_opacity);
    }
}

// Applies values as it reads them, with no rollback, so the order of the sections decides how much
// survives a bad value: windows first, then general, then slots. Errors leave as exceptions, and
// load_config is the place that catches them.
void SpawnstripManager::apply_config_file() {
    QByteArray raw;
    if (!core::read_file(m_config_path, &raw, MAX_CONFIG_BYTES)) conversion_failed("unreadable");
    const std::optional<JsonValue> parsed = parse_ordered_json(raw);
    if (!parsed || !parsed->is_object()) conversion_failed("not a JSON object");
    const JsonValue& doc = *parsed;

    // A missing section and an empty one differ: without "windows" the strips get default places,
    // while an empty object leaves them where they are and sets both unlocked.
    if (doc.find(key::windows)) {
        const JsonValue& windows = object_or_empty(doc, key::windows);
        // Both entries are looked up before either strip moves, so an entry of the wrong type
        // throws while both are still in place.
        const JsonValue& g = object_or_empty(windows, key::grude);
        const JsonValue& d = object_or_empty(windows, key::dispek);
        const auto place = [this](IndependentStripWindow* win, const JsonValue& entry) {
            const JsonValue* x = entry.find(key::x);
            const JsonValue* y = entry.find(key::y);
            if (!x || !y) return;
            // The limits are those of int, so the narrowing loses nothing: a stored 3000000000
            // becomes 2147483647, and the screen clamp deals with it from there. Both numbers are
            // converted before the move, so a bad y does not leave a strip half placed.
            const int px = int(to_whole(*x, COORD_MIN, COORD_MAX));
            const int py = int(to_whole(*y, COORD_MIN, COORD_MAX));
            _clamp_window_to_screens(win, px, py);
        };
        place(m_win_grude, g);
        place(m_win_dispek, d);
        m_win_grude->set_locked_state(truth_of(g, key::is_locked, false), false);
        m_win_dispek->set_locked_state(truth_of(d, key::is_locked, false), false);
    } else {
        default_positions();
    }

    const JsonValue& general = object_or_empty(doc, key::general);
    m_sound_enabled = truth_of(general, key::sound_enabled, true);
    const JsonValue* opacity = general.find(key::opacity);
    // Any finite value is kept as stored; setWindowOpacity keeps the window itself within 0 to 1.
    m_current_opacity = opacity ? to_real(*opacity) : 0.9;
    m_win_grude->setWindowOpacity(m_current_opacity);
    m_win_dispek->setWindowOpacity(m_current_opacity);
    show_sound();

    const JsonValue& slot_entries = object_or_empty(doc, key::slots);
    for (const auto& [id, entry] : slot_entries.members) {
        TimerSlotWidget* s = m_slots.value(id);
        // An id with no matching slot is skipped before its entry is checked, so even a malformed
        // entry there does not stop the loading. Slots the file does not name keep their present
        // timing.
        if (!s) continue;
        if (!entry.is_object()) conversion_failed("slot entry is not an object");
        if (const JsonValue* n = entry.find(key::name)) s->set_name(to_text(*n));
        // Read in file order; a value that stops the loading leaves the slot with what came before it.
        SlotTiming t = s->timing();
        // The guard hands t back at the end of each pass, also when an exception leaves the loop.
        // If next_spawn_time is a text, the slot gets the new duration, is_measured and kill_time,
        // and keeps its old values for the rest. The guard refers to t, so t must be declared
        // before it.
        const auto restore = qScopeGuard([&] { s->restore_timing(t); });
        const JsonValue* dur = entry.find(key::duration_sec);
        // Missing, null, false, 0 and empty text all give 0 without reaching to_whole, which would
        // throw for null. A real 90.7 gives 90, but the text "90.7" is not a whole number and
        // stops the loading.
        t.duration_sec = (dur && truth_value(*dur)) ? to_whole(*dur, -MAX_DURATION, MAX_DURATION) : 0;
        t.is_measured = truth_of(entry, key::is_measured, false);
        t.kill_time = time_of(entry, key::kill_time);
        t.next_spawn_time = time_of(entry, key::next_spawn_time);
        t.is_measuring = truth_of(entry, key::is_measuring, false);
        t.measure_start_time = time_of(entry, key::measure_start_time);
    }
}

// Uses the size the window has at the time of the call, so a later resize is not accounted for.
void SpawnstripManager::_clamp_window_to_screens(IndependentStripWindow* win, int x, int y) {
    win->move(clamp_to_screens(current_screens(), QSize(win->width(), win->height()), x, y));
}

void SpawnstripManager::default_positions() {
    // m_keep_clear is an optional callback; without it an empty rectangle is passed. When no
    // places come back, the strips stay where they are.
    const auto places = default_places(current_screens(), m_win_grude->size(), m_win_dispek->size(),
                                       m_keep_clear ? m_keep_clear() : QRect());
    if (!places) return;
    m_win_grude->move(places->first);
    m_win_dispek->move(places->second);
}

} // namespace spawnstrip
