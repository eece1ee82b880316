#pragma once
// Small pieces every record form of this module shares. Not part of the module's interface.
#include "widgets/widgets.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace dealforms::detail {

// A whole number clamped into a spin box range without overflowing int.
int clamp_int(qint64 value, int lo, int hi);

inline QVariant qv(qint64 v) { return QVariant::fromValue<qint64>(v); }

// A combo box's current item data as text; "" when empty or missing.
QString current_data_text(const QComboBox* combo);

// An amount field whose text cannot be read gives the client's negative marker, which would be
// saved as an amount; a typed negative amount is refused by the data service after the form has
// closed, losing the input. Refuse both here with a warning naming the field. True when every
// field holds a readable amount of 0 or more.
using AmountField = std::pair<const widgets::PriceInput*, QString>;
bool amounts_readable(QWidget* form, std::initializer_list<AmountField> fields);

struct Foot {
    QHBoxLayout* row = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* ok = nullptr;
};
// The closing row: a stretch, "Vazgeç" (rejects) and the OK button.
Foot make_foot(QDialog* dialog, const QString& ok_text, const QString& variant, bool is_default);

// Sets the label's `role` and re-applies its style.
void set_role(QLabel* label, const QString& role);

} // namespace dealforms::detail
