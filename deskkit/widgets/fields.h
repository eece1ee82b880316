#pragma once
// The number boxes of the forms and the one check that refuses a field before a form hands back
// its result. A box keeps what the user typed as typed: a value outside its range, or a text that
// cannot be read, marks the box (dynamic property `invalid`) and is refused with a message naming
// the field; a box never drops a keystroke to stay in range and never shortens a value. A value a
// form sets and the user leaves alone is answered exactly as set, also where the box shows fewer
// decimals, so opening and saving a form changes nothing.
#include <QAbstractSpinBox>
#include <QString>

#include <initializer_list>
#include <optional>

class QComboBox;
class QLineEdit;

namespace widgets {

class PriceInput;

class NumberBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    // `label` names the field in messages, as the form labels it ("Adet", "Vergi (%)").
    NumberBox(const QString& label, int decimals, QWidget* parent = nullptr);

    QLineEdit* edit() const { return lineEdit(); } // the text field itself
    const QString& label() const { return m_label; }
    void set_label(const QString& label) { m_label = label; }
    int decimals() const { return m_decimals; }
    void set_decimals(int decimals);
    void set_suffix(const QString& suffix);
    const QString& suffix() const { return m_suffix; }
    void set_single_step(double step) { m_step = step; }

    // What the box holds: the value set while the text is as it was set; otherwise what the text
    // reads, also outside the range; the last such value while the text reads nothing.
    double number() const;
    // Shows `value` to the decimals of the box and keeps it exactly. The range is not applied: a
    // value outside it is shown as it is and refused like a typed one.
    void set_number(double value);
    void set_number_range(double lo, double hi);
    double number_min() const { return m_min; }
    double number_max() const { return m_max; } // infinity: no upper bound

    bool is_acceptable() const { return problem().isEmpty(); }
    // The one wording of what is wrong with the field, or an empty text.
    QString problem() const;

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString&) const override {}
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The number a text reads as a user types it: a sign, digits and, in a box with decimals, one
    // "." or "," as the decimal mark; whole numbers may group digits by threes ("1.000.000").
    static std::optional<double> read(const QString& text, int decimals, const QString& suffix = QString());

Q_SIGNALS:
    void valueChanged();

protected:
    StepEnabled stepEnabled() const override;

private:
    QString text_of(double value) const;
    void on_text_changed();
    QString m_label;
    int m_decimals = 0;
    QString m_suffix;
    double m_step = 1.0;
    double m_min = 0.0;
    double m_max = 0.0;
    double m_set_value = 0.0; // exactly as set
    QString m_set_text;       // the text set_number showed; while it stands, the value is m_set_value
    double m_last = 0.0;      // the last value the text read
    double m_emitted = 0.0;   // the number last announced by valueChanged
    bool m_emitted_ok = true;
};

// Whole numbers: counts of pieces, scrolls, KC.
class CountBox : public NumberBox {
    Q_OBJECT
public:
    explicit CountBox(const QString& label = QString(), QWidget* parent = nullptr)
        : NumberBox(label, 0, parent) {}
    qint64 value() const;
    void setValue(qint64 value) { set_number(double(value)); }
    void setRange(qint64 lo, qint64 hi) { set_number_range(double(lo), double(hi)); }
    void setMinimum(qint64 lo) { set_number_range(double(lo), number_max()); }
    void setMaximum(qint64 hi) { set_number_range(number_min(), double(hi)); }
    qint64 minimum() const { return qint64(number_min()); }
    qint64 maximum() const { return qint64(number_max()); }
};

// Rates: percents and lira prices, with decimals.
class RateBox : public NumberBox {
    Q_OBJECT
public:
    explicit RateBox(const QString& label = QString(), int decimals = 2, QWidget* parent = nullptr)
        : NumberBox(label, decimals, parent) {}
    double value() const { return number(); }
    void setValue(double value) { set_number(value); }
    void setRange(double lo, double hi) { set_number_range(lo, hi); }
    void setDecimals(int decimals) { set_decimals(decimals); }
    double minimum() const { return number_min(); }
    double maximum() const { return number_max(); }
};

// The one wording of what is wrong with an amount typed in `unit` (an empty text is 0): unreadable,
// below 0 or above `max`; empty when it is fine. PriceInput and the plain amount fields of the tabs
// use it alike.
QString amount_problem(const QString& label, const QString& text, const QString& unit,
                       std::optional<qint64> max = std::nullopt);

// One field of a form to check before it hands back its result.
struct FieldCheck {
    QWidget* field = nullptr; // takes the focus when refused
    QString problem;          // empty: the field is fine
    QString title;            // of the warning box
};
FieldCheck check(const NumberBox* box);
// An amount: unreadable, negative or above the field's maximum is refused; an empty field is 0.
FieldCheck check(const PriceInput* field, const QString& label);
// A date-time text: empty is fine (the form stamps the current one); anything else must be what
// the date reading reads. An unchanged `kept` text (a stored date from before this check) is
// taken as it stands.
FieldCheck check_date(const QLineEdit* field, const QString& label, const QString& kept = QString());

// A line edit cuts what it holds at 32767 characters, and the data service keeps longer texts: the
// text fields of the forms take any length, so a long stored note is shown and saved whole and a
// text beyond the service's limit reaches it to be refused. `text` is set after the limit is lifted.
QLineEdit* text_field(const QString& text = QString(), QWidget* parent = nullptr);
// A text field's text trimmed, or `stored` exactly while the field still shows it: a record saved
// untouched keeps its texts as stored, blanks and all.
QString typed_or_stored(const QLineEdit* field, const QString& stored);

// The same for an editable combo box (call it after setEditable(true), before setting a text).
void take_long_texts(QComboBox* combo);
// Selects the item of a choice box showing `text` exactly; a stored text that is not among the
// items is added at the end first, so a form saved untouched sends back what was stored.
void choose_keeping(QComboBox* combo, const QString& text);

// The first refused field is named in one warning box over `form` and gets the focus; what was
// typed stays. True when no field is refused.
bool accept_fields(QWidget* form, std::initializer_list<FieldCheck> checks);

} // namespace widgets
