#include "dealforms/form_util.h"

#include "core/records.h"
#include "widgets/messages.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <limits>

using namespace Qt::StringLiterals;

namespace dealforms::detail {

int clamp_int(qint64 value, int lo, int hi) {
    if (value < lo) return lo;
    if (value > hi) return hi;
    return static_cast<int>(value);
}

QString current_data_text(const QComboBox* combo) {
    const QVariant d = combo->currentData();
    return d.isValid() ? d.toString() : QString();
}

bool amounts_readable(QWidget* form, std::initializer_list<AmountField> fields) {
    for (const auto& [field, name] : fields) {
        if (!field) continue;
        if (!field->is_readable()) {
            widgets::warning(form, u"Geçersiz Tutar"_s,
                             u"'"_s + name + u"' alanındaki tutar okunamadı. Lütfen geçerli bir tutar girin (örn: 12.5 veya 1,5)."_s);
            return false;
        }
        if (field->coins() < 0) {
            widgets::warning(form, u"Geçersiz Tutar"_s,
                             u"'"_s + name + u"' alanındaki tutar eksi olamaz. Lütfen 0 veya daha büyük bir tutar girin."_s);
            return false;
        }
    }
    return true;
}

Foot make_foot(QDialog* dialog, const QString& ok_text, const QString& variant, bool is_default) {
    Foot f;
    f.row = new QHBoxLayout();
    f.row->addStretch(1);
    f.cancel = widgets::styled_btn(u"Vazgeç"_s);
    QObject::connect(f.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    f.row->addWidget(f.cancel);
    widgets::BtnOpts opts;
    opts.variant = variant;
    f.ok = widgets::styled_btn(ok_text, opts);
    if (is_default) f.ok->setDefault(true);
    f.row->addWidget(f.ok);
    return f;
}

void set_role(QLabel* label, const QString& role) { widgets::set_style_prop(label, "role", role); }

} // namespace dealforms::detail
