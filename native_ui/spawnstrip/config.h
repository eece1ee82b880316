#pragma once
// Reading of the strips' settings file. Member order matters when the file is applied (a bad value
// stops the loading where it stands), and QJsonObject/QVariantMap sort their keys, so the file is
// read into a small ordered tree of its own.
#include <QByteArray>
#include <QString>

#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace spawnstrip {

struct JsonValue {
    enum class Kind { Null, Bool, Int, Real, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    qint64 integer = 0;
    double real = 0.0; // also holds integer literals too large for 64 bits
    bool big_integer = false;
    QString text;
    std::vector<JsonValue> items;
    struct Member;               // a key and its value
    std::vector<Member> members; // in file order; a repeated key keeps its first place

    const JsonValue* find(const QString& key) const;
    bool is_object() const { return kind == Kind::Object; }
};

// Written after the value is whole: a pair of a type not yet complete is not a type every
// compiler takes.
struct JsonValue::Member {
    QString first;
    JsonValue second;
};

// Parses a JSON text (UTF-8, NaN and Infinity accepted as numbers). Empty on a syntax error.
std::optional<JsonValue> parse_ordered_json(const QByteArray& data, QString* error = nullptr);

// A stored value that cannot be converted: the loader stops there.
struct ConversionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool truth_value(const JsonValue& v);
// Whole numbers: integers as they are, reals cut toward zero, decimal-integer texts, true/false as 1/0;
// a value outside [lo, hi] reads as the nearest end (one value the strips cannot show never costs the
// rest of the file); a non-finite real is an error.
qint64 to_whole(const JsonValue& v, qint64 lo = std::numeric_limits<qint64>::min(),
                qint64 hi = std::numeric_limits<qint64>::max());
// Reals: numbers, decimal texts, true/false as 1.0/0.0; NaN and the infinities are errors.
double to_real(const JsonValue& v);
// Times: null is no value; otherwise a finite number, taken as it stands.
std::optional<double> to_time(const JsonValue& v);
QString to_text(const JsonValue& v);

// A saved strip place must fit a screen coordinate; the placement rule pulls it onto a screen.
inline constexpr qint64 COORD_MIN = std::numeric_limits<int>::min();
inline constexpr qint64 COORD_MAX = std::numeric_limits<int>::max();
// The longest spawn duration a slot keeps, in seconds (its countdown arithmetic stays exact).
inline constexpr qint64 MAX_DURATION = 9'000'000'000'000'000'000LL;

} // namespace spawnstrip
