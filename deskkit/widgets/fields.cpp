/*
 * Turns what the user types in form fields into numbers, and words the refusal when a number,
 * amount or date does not do. A NumberBox holds the value and text last set from code next to the
 * text now shown: while both texts are equal the set value is the answer, otherwise read() parses
 * what is shown. Text changes run through on_text_changed, which marks the box and signals a new
 * number or verdict. To save, a form collects FieldCheck entries from the check functions and
 * passes them to accept_fields, which stops at the first refusal.
 */
#include "widgets/fields.h"

#include "core/json.h"
#include "core/records.h"
#include "core/rules.h"
#include "merchant/dates.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace widgets {

namespace {

// ASCII digits only; QChar::isDigit would also take the digits of other scripts.
bool is_digit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// "1.000.000", "1,000,000" or "1 000 000": groups of three after the first, one kind of mark.
std::optional<QString> ungrouped(const QString& t) {
    QChar mark;
    for (QChar c : t)
        if (!is_digit(c)) {
            if (!mark.isNull() && c != mark) return std::nullopt;
            mark = c;
        }
    // Without a mark there are no groups to check: "1000000" passes at any length.
    if (mark.isNull()) return t;
    const QStringList groups = t.split(mark);
    // "1234.567" and ".000" fail here on the first group; "1.5" fails below on its second, so it
    // is refused rather than read as 15.
    if (groups.first().isEmpty() || groups.first().size() > 3) return std::nullopt;
    for (qsizetype i = 1; i < groups.size(); ++i)
        if (groups.at(i).size() != 3) return std::nullopt;
    return groups.join(QString());
}

QString number_text(double v, int decimals) {
    if (!std::isfinite(v)) return u"∞"_s;
    // Below 9.0e15 a double still holds every whole number exactly and llround fits a qint64;
    // larger values are left to the 'f' format.
    if (decimals == 0 && std::fabs(v) < 9.0e15) return QString::number(qint64(std::llround(v)));
    return QString::number(v, 'f', decimals);
}

// A bound as a message names it: "100", "2.5", not "100.00"; a count grouped as figures are
// ("1 000 000 000").
QString bound_text(double v, int decimals) {
    if (!std::isfinite(v)) return number_text(v, decimals);
    if (decimals == 0 && std::fabs(v) < 9.0e15) return merchant::format_count(qint64(std::llround(v)));
    return core::fmt_g(v);
}

} // namespace

NumberBox::NumberBox(const QString& label, int decimals, QWidget* parent)
    : QAbstractSpinBox(parent), m_label(label), m_decimals(decimals) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_max = decimals == 0 ? 99.0 : 99.99;
    // The text goes in before the connect below, so construction announces nothing; 0 and "fine"
    // are also what m_emitted and m_emitted_ok start with.
    m_set_text = text_of(0.0);
    lineEdit()->setText(m_set_text);
    setProperty("invalid", false);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { on_text_changed(); });
}

void NumberBox::set_decimals(int decimals) {
    m_decimals = decimals;
    // Shows the value last set again, in the new format; text typed since then is replaced.
    set_number(m_set_value);
}

void NumberBox::set_suffix(const QString& suffix) {
    m_suffix = suffix;
    set_number(m_set_value);
    updateGeometry();
}

QString NumberBox::text_of(double value) const {
    return number_text(value, m_decimals) + m_suffix;
}

// Strips suffix, then sign, then reads the rest: "-1 000" in a whole-number box gives -1000, and
// "12,5 %" with two decimals and the suffix "%" gives 12.5. Grouping is for whole numbers only:
// with decimals "1.000" is 1, and "1.000,5" has two marks and is refused. The range plays no part
// here.
std::optional<double> NumberBox::read(const QString& text, int decimals, const QString& suffix) {
    QString t = text.trimmed();
    if (!suffix.trimmed().isEmpty() && t.endsWith(suffix.trimmed())) t.chop(suffix.trimmed().size());
    t = t.trimmed();
    t.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ');
    bool negative = false;
    if (!t.isEmpty() && (t.front() == u'-' || t.front() == QChar(0x2212) || t.front() == u'+')) {
        negative = t.front() != u'+';
        t = t.mid(1).trimmed();
    }
    if (t.isEmpty()) return std::nullopt;
    QString plain;
    if (decimals == 0) {
        const auto g = ungrouped(t);
        if (!g) return std::nullopt;
        plain = *g;
    } else {
        int marks = 0;
        for (QChar c : t) {
            if (c == u'.' || c == u',') {
                ++marks;
                plain += u'.';
            } else if (is_digit(c)) {
                plain += c;
            } else {
                return std::nullopt;
            }
        }
        if (marks > 1 || plain == u"."_s) return std::nullopt;
    }
    for (QChar c : plain)
        if (!is_digit(c) && c != u'.') return std::nullopt;
    bool ok = false;
    const double v = plain.toDouble(&ok);
    // A run of digits too long for a double ends here as unreadable instead of as infinity.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

double NumberBox::number() const {
    const QString t = lineEdit()->text();
    // Comparing texts keeps decimals the box does not show: 2.5 set in a whole-number box shows
    // "3" and still answers 2.5.
    if (t == m_set_text) return m_set_value;
    const auto v = read(t, m_decimals, m_suffix);
    return v ? *v : m_last;
}

// The members are assigned before setText because textChanged runs on_text_changed at once, and
// that reads them. An equal text sends no textChanged, though the value may differ (1.001 and
// 1.002 both show "1.00"), hence the direct call.
void NumberBox::set_number(double value) {
    m_set_value = value;
    m_last = value;
    m_set_text = text_of(value);
    if (lineEdit()->text() != m_set_text)
        lineEdit()->setText(m_set_text); // announces the change
    else
        on_text_changed();
}

// `lo` must not exceed `hi`: stepBy passes both to std::clamp, which is undefined for crossed
// bounds.
void NumberBox::set_number_range(double lo, double hi) {
    m_min = lo;
    m_max = hi;
    on_text_changed(); // the same text may have become refused, or fine
    updateGeometry();
}

QString NumberBox::problem() const {
    namespace R = core::rules;
    const QString t = lineEdit()->text();
    const QString typed = t.trimmed();
    // An untouched text is judged by the exact value: 99.994 set with a maximum of 99.99 shows
    // "99.99" and is refused.
    double v = m_set_value;
    if (t != m_set_text) {
        QString bare = typed;
        if (!m_suffix.trimmed().isEmpty() && bare.endsWith(m_suffix.trimmed()))
            bare.chop(m_suffix.trimmed().size());
        // A suffix left standing alone counts as an empty field, not as an unreadable one.
        if (bare.trimmed().isEmpty()) return R::field_empty(m_label);
        const auto r = read(t, m_decimals, m_suffix);
        if (!r)
            return R::field_unreadable(m_label, typed,
                                       m_decimals == 0 ? R::whole_example() : R::rate_example());
        v = *r;
    }
    if (v < m_min) {
        if (m_min == 0.0) return R::field_negative(m_label, typed);
        return R::field_below(m_label, typed, bound_text(m_min, m_decimals));
    }
    if (v > m_max) return R::field_above(m_label, typed, bound_text(m_max, m_decimals));
    return QString();
}

QValidator::State NumberBox::validate(QString& input, int&) const {
    // Only what can never be part of a number is kept out; the rest stays as typed and is judged
    // by problem().
    const QString suffix = m_suffix.trimmed();
    for (QChar c : input) {
        if (is_digit(c) || c == u'.' || c == u',' || c == u'-' || c == u'+' || c == QChar(0x2212) ||
            c.isSpace())
            continue;
        // The suffix is part of the edited text, so its characters must pass too.
        if (!suffix.isEmpty() && suffix.contains(c)) continue;
        return QValidator::Invalid;
    }
    // Intermediate lets half-typed text such as "-" stand. A readable number outside the range is
    // Acceptable here.
    return read(input, m_decimals, m_suffix) ? QValidator::Acceptable : QValidator::Intermediate;
}

// Steps from the number held now and pulls the result into the range: 150 in a box of 0 to 99
// steps down to 99, not 149. m_set_value stays, so 1.001 shown as "1.00", stepped up and down
// again, answers 1.001.
void NumberBox::stepBy(int steps) {
    double v = number() + steps * m_step;
    v = std::clamp(v, m_min, std::isfinite(m_max) ? m_max : std::numeric_limits<double>::max());
    // A step is typing: it replaces what was set.
    lineEdit()->setText(text_of(v));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled NumberBox::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    const double v = number();
    StepEnabled e = StepNone;
    // A value beyond a bound can only step back towards the range.
    if (v < m_max) e |= StepUpEnabled;
    if (v > m_min) e |= StepDownEnabled;
    return e;
}

QSize NumberBox::sizeHint() const {
    // The style may change the font, so it has to be applied before the text is measured.
    ensurePolished();
    const QFontMetrics fm = fontMetrics();
    int w = fm.horizontalAdvance(u"000000"_s + m_suffix);
    for (double v : {m_min, m_max})
        if (std::isfinite(v)) w = std::max(w, fm.horizontalAdvance(text_of(v)));
    // Caps the width at thirteen figures, so a huge bound does not stretch the form.
    w = std::min(w, fm.horizontalAdvance(u"0000000000000"_s)) + 2;
    const int h = lineEdit()->sizeHint().height();
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, QSize(w, h), this);
}

QSize NumberBox::minimumSizeHint() const {
    return sizeHint();
}

void NumberBox::on_text_changed() {
    const QString p = problem();
    set_style_prop(this, "invalid", !p.isEmpty());
    setToolTip(p);
    const double v = number();
    const bool ok = p.isEmpty();
    if (const auto r = read(lineEdit()->text(), m_decimals, m_suffix); r && lineEdit()->text() != m_set_text)
        m_last = *r;
    // Silent when neither number nor verdict changed ("5" to "05"). "5-" after a set 5 keeps the
    // number 5 but turns the verdict, so it is announced.
    if (v == m_emitted && ok == m_emitted_ok) return;
    // Stored before the signal, so a slot that sets the number again compares with the current
    // state.
    m_emitted = v;
    m_emitted_ok = ok;
    Q_EMIT valueChanged();
}

qint64 CountBox::value() const {
    const double v = number();
    if (!std::isfinite(v)) return 0;
    // llround has no defined result outside the qint64 range, which ends near 9.22e18, so the
    // value saturates before that.
    if (v >= 9.0e18) return std::numeric_limits<qint64>::max();
    if (v <= -9.0e18) return std::numeric_limits<qint64>::min();
    return qint64(std::llround(v));
}

// ---------------------------------------------------------------- checks

QString amount_problem(const QString& label, const QString& text, const QString& unit,
                       std::optional<qint64> max) {
    namespace R = core::rules;
    const QString typed = text.trimmed();
    if (typed.isEmpty()) return QString();
    const qint64 c = merchant::to_coins(typed, unit);
    // -1 is also one coin below zero, which only a leading minus can give.
    const bool minus = typed.startsWith(u'-') || typed.startsWith(QChar(0x2212));
    // With the minus cut off, a true "one coin below zero" reads as 1 and goes on to the negative
    // message; any other -1 is unreadable.
    const bool readable = c != -1 || (minus && merchant::to_coins(typed.mid(1), unit) == 1);
    if (!readable) return R::field_unreadable(label, typed, R::amount_example());
    if (c < 0) return R::field_negative(label, typed);
    if (max && c > *max) return R::field_above(label, typed, merchant::format_money(*max, unit));
    return QString();
}

// The problem is taken at the time of the call, so build the check when the form is being
// accepted. A null box gives an empty problem and passes. The const_cast is there because
// accept_fields sets the focus.
FieldCheck check(const NumberBox* box) {
    return FieldCheck{const_cast<NumberBox*>(box), box ? box->problem() : QString(), u"Geçersiz Değer"_s};
}

FieldCheck check(const PriceInput* field, const QString& label) {
    return FieldCheck{field ? field->edit() : nullptr, field ? field->problem(label) : QString(),
                      u"Geçersiz Tutar"_s};
}

FieldCheck check_date(const QLineEdit* field, const QString& label, const QString& kept) {
    FieldCheck c{const_cast<QLineEdit*>(field), QString(), u"Geçersiz Tarih"_s};
    if (!field) return c;
    const QString t = field->text().trimmed();
    // Both sides are trimmed, so blanks around a stored date do not count as a change.
    if (t.isEmpty() || (!kept.isNull() && t == kept.trimmed())) return c;
    if (!merchant::parse_dt_safe(t))
        c.problem = core::rules::field_unreadable(label, t, core::rules::date_example());
    return c;
}

QLineEdit* text_field(const QString& text, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setMaxLength(std::numeric_limits<int>::max());
    e->setText(text);
    e->setCursorPosition(0); // a long text shows its beginning
    return e;
}

// `field` must not be null. Stored " abc " comes back as it is while untouched; edited to " abcd "
// it comes back as "abcd".
QString typed_or_stored(const QLineEdit* field, const QString& stored) {
    const QString t = field->text();
    return t == stored ? stored : t.trimmed();
}

void take_long_texts(QComboBox* combo) {
    // A combo box has no line edit until it is editable; before that this does nothing.
    if (combo && combo->lineEdit()) combo->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
}

void choose_keeping(QComboBox* combo, const QString& text) {
    int at = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // An empty text without an empty item adds nothing and leaves the current choice as it was.
    if (at < 0 && !text.isEmpty()) {
        combo->addItem(text);
        at = combo->count() - 1;
    }
    if (at >= 0) combo->setCurrentIndex(at);
}

bool accept_fields(QWidget* form, std::initializer_list<FieldCheck> checks) {
    for (const FieldCheck& c : checks) {
        if (c.problem.isEmpty()) continue;
        uikit::warning(form, c.title, c.problem);
        // An entry without a widget is still refused, just without moving the focus.
        if (c.field) c.field->setFocus();
        return false;
    }
    return true;
}

} // namespace widgets
