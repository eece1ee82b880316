#pragma once
// Small pieces every record form of this module shares. Not part of the module's interface.
#include "widgets/fields.h"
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

inline QVariant qv(qint64 v) {
    return QVariant::fromValue<qint64>(v);
}

// A combo box's current item data as text; "" when empty or missing.
QString current_data_text(const QComboBox* combo);

// A field takes the range the data service accepts for it (`record` is the record's list in the
// state, "inventory", "sales" ...), read from the service's own record descriptions.
void take_range(widgets::CountBox* box, const QString& record, const QString& key);
void take_range(widgets::RateBox* box, const QString& record, const QString& key);
void take_range(widgets::PriceInput* field, const QString& record, const QString& key);
qint64 max_coins(); // the largest amount the service keeps

// A piece of a preview line that must not break across lines: its blanks become no-break spaces,
// so a line wraps only between pieces.
QString unbroken(const QString& piece);
// The preview's warning while a field it reads is refused (the first such problem), or while the
// total `unit x qty` of an amount would pass what the service keeps; empty when it can be shown.
QString preview_warning(std::initializer_list<QString> problems, std::initializer_list<qint64> units,
                        qint64 qty, const QString& unit);

// An item goes up at the anvil: a target at or below the starting level is refused as "Hedef +"
// (the service's wording); a pair as stored (`from`, `to`) is not judged again.
widgets::FieldCheck check_levels(const QComboBox* from, const QComboBox* to, const QString& stored_from,
                                 const QString& stored_to);

struct Foot {
    QHBoxLayout* row = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* ok = nullptr;
};
// The closing row: a stretch, "Vazgeç" (rejects) and the OK button, which is the default button:
// Enter in a field saves, Escape cancels.
Foot make_foot(QDialog* dialog, const QString& ok_text, const QString& variant);

// A shown form whose wrapped lines (a preview, a warning) grew taller than the form: grown to hold
// them, so the fields above are never squeezed. A window keeps only its layout's minimum by
// itself, which leaves wrapped labels out.
void fit_height(QWidget* form);

// Sets the label's `role` and re-applies its style.
void set_role(QLabel* label, const QString& role);

} // namespace dealforms::detail
