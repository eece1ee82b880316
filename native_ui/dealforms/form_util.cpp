/*
 * Small helpers that the record forms share: they copy limits from the merchant field tables into
 * input widgets, word the checks and preview warnings, and build the button row. They keep no
 * state and work on the widgets passed in. Reading the limits from those tables keeps the forms in
 * step with them.
 */
#include "dealforms/form_util.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/fields.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <limits>

using namespace Qt::StringLiterals;

namespace dealforms::detail {

// Reads the data attached to the selected entry, not its visible text; no selection or no data
// gives an empty string.
QString current_data_text(const QComboBox* combo) {
    const QVariant d = combo->currentData();
    return d.isValid() ? d.toString() : QString();
}

widgets::FieldCheck check_levels(const QComboBox* from, const QComboBox* to, const QString& stored_from,
                                 const QString& stored_to) {
    const QString f = from->currentText().trimmed(), t = to->currentText().trimmed();
    // An untouched pair gets an empty problem text, so an old record with equal levels can still
    // be edited elsewhere. This follows the same idea as merchant::check_levels_raised.
    const bool changed = f != stored_from || t != stored_to;
    return widgets::FieldCheck{const_cast<QComboBox*>(to),
                               changed ? core::rules::level_not_raised(u"Hedef +"_s, f, t) : QString(),
                               u"Geçersiz Değer"_s};
}

void take_range(widgets::CountBox* box, const QString& record, const QString& key) {
    const merchant::WholeRange r = merchant::whole_range(record, key);
    box->setRange(r.min, r.max);
}

void take_range(widgets::RateBox* box, const QString& record, const QString& key) {
    const merchant::RealRange r = merchant::real_range(record, key);
    box->setRange(r.min, r.max);
}

void take_range(widgets::PriceInput* field, const QString& record, const QString& key) {
    // Only the maximum is passed on; the table's minimum is not applied to a price field.
    field->set_maximum(merchant::whole_range(record, key).max);
}

qint64 max_coins() {
    return merchant::whole_range(core::keys::sales, core::keys::sell_unit_coins).max;
}

// Non-breaking spaces keep the piece on one line when a label wraps.
QString unbroken(const QString& piece) {
    QString out = piece;
    out.replace(u' ', QChar(0x00A0));
    return out;
}

QString preview_warning(std::initializer_list<QString> problems, std::initializer_list<qint64> units,
                        qint64 qty, const QString& unit) {
    for (const QString& p : problems)
        if (!p.isEmpty()) return u"⚠️ "_s + p;
    // Dividing the limit avoids the overflow that unit × qty could cause, and the qty test before
    // it prevents a division by zero. With a limit of 1000 and a qty of 3 the quotient is 333: a
    // unit price of 333 passes (999), 334 warns (1002).
    for (qint64 u : units)
        if (u > 0 && qty > 0 && (u > max_coins() / qty))
            return u"⚠️ Toplam tutar (birim fiyat × adet) kaydedilebilecek en büyük tutarın ("_s +
                   merchant::format_money(max_coins(), unit) + u") üstünde."_s;
    return QString();
}

// The caller must add the row to its layout, which also gives the buttons their parent, and
// connect ok itself.
Foot make_foot(QDialog* dialog, const QString& ok_text, const QString& variant) {
    Foot f;
    f.row = new QHBoxLayout();
    f.row->addStretch(1);
    f.cancel = widgets::styled_btn(u"Vazgeç"_s);
    QObject::connect(f.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    f.row->addWidget(f.cancel);
    widgets::BtnOpts opts;
    opts.variant = variant;
    f.ok = widgets::styled_btn(ok_text, opts);
    f.ok->setDefault(true);
    f.row->addWidget(f.ok);
    return f;
}

void fit_height(QWidget* form) {
    // Only grows the form, so a height the user has enlarged is kept. The needed height depends on
    // the current width because wrapped labels take more lines when narrow.
    if (!form || !form->isVisible() || !form->layout()) return;
    const int need = form->layout()->totalHeightForWidth(form->width());
    if (need > form->height()) form->resize(form->width(), need);
}

void set_role(QLabel* label, const QString& role) {
    widgets::set_style_prop(label, "role", role);
}

} // namespace dealforms::detail
