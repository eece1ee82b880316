/*
 * Small helpers that make, size, fill and tear down the widgets of the upgrade tab's parts. The
 * refill helpers share one rule: what the user has chosen is read before the entries are replaced
 * and picked again afterwards where possible, so a refresh doesn't undo a choice.
 */
#include "forgeboard/part_widgets.h"

#include "core/keys.h"
#include "dealforms/helpers.h"
#include "forgeboard/logic.h"
#include "merchant/field_ranges.h"
#include "widgets/choice_combo.h"
#include "widgets/fields.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>

using namespace Qt::StringLiterals;

namespace forgeboard {

QPushButton* named_button(const QString& name, const QString& text, const widgets::BtnOpts& o) {
    QPushButton* b = widgets::styled_btn(text, o);
    b->setObjectName(name);
    return b;
}

void set_pill(QPushButton* b, bool active) {
    b->setProperty("active", active);
    // A changed property alone doesn't make Qt apply style sheet rules that select by it; the
    // widget has to be polished again.
    widgets::repolish(b);
}

widgets::CountBox* session_count(const QString& name, const QString& label, const QString& key, int digits) {
    auto* b = new widgets::CountBox(label);
    b->setObjectName(name);
    const merchant::WholeRange r = merchant::whole_range(core::keys::upgrade_sessions, key);
    b->setRange(r.min, r.max);
    fit_number_box(b, QString(digits, u'0'));
    return b;
}

void fit_number_box(QWidget* box, const QString& widest) {
    // Padding, frame and step buttons around the text in the application's style, as the box
    // measures itself.
    constexpr int around = 36;
    QString shown = widest;
    if (auto* n = qobject_cast<widgets::NumberBox*>(box); n && std::isfinite(n->number_max())) {
        QString top = QString::number(n->number_max(), 'f', n->decimals()) + n->suffix();
        // Each digit becomes a 0, so the width doesn't hang on which digits the maximum has: 12500
        // is measured as "00000". It replaces the given text only when it has more characters.
        for (QChar& c : top)
            if (c.isDigit()) c = u'0';
        if (top.size() > shown.size()) shown = top;
    }
    widgets::width_from_text(box, shown, around);
}

QList<widgets::Choice> stock_choices(const QList<OfferedLot>& offered, const QString& u) {
    QList<widgets::Choice> entries;
    entries.reserve(offered.size() + 1);
    // Id 0 marks "nothing chosen". It can't clash with a real lot, since read_id accepts positive
    // ids only.
    entries.append({u"-- Eldeki Stoktan Seç --"_s, 0});
    for (const OfferedLot& lot : offered)
        entries.append({stock_choice_text(lot.inv, lot.free, u),
                        read_id(core::RecordRef(lot.inv).value(core::keys::id)).value_or(0)});
    return entries;
}

void refill_stock_choice(widgets::ChoiceCombo* combo, const QList<widgets::Choice>& entries) {
    const qint64 previous = combo->count() > 0 ? read_id(combo->currentData()).value_or(0) : 0;
    const QSignalBlocker block(combo);
    combo->choices()->set_choices(entries);
    const int at = previous > 0 ? combo->findData(previous) : 0;
    // Row 0 is the placeholder, and a lot no longer offered is found at -1; both end on row 0.
    combo->setCurrentIndex(at > 0 ? at : 0);
    combo->restore_text();
}

void fill_server_choice(QComboBox* combo, const QVariantMap& settings, const QString& srv, bool force) {
    QString pick = srv;
    if (!force && !combo->currentText().isEmpty()) pick = combo->currentText();
    dealforms::_fill_servers(combo, settings, pick);
}

void refill_char_choice(QComboBox* combo, const QVariantMap& state, const QString& bound) {
    // The bound character counts only while the box is still empty; later the current choice wins.
    const QString keep = combo->count() > 0 ? combo->currentData().toString() : bound;
    dealforms::_fill_chars(combo, state, keep);
}

void drop_widgets(QWidget* part) {
    // The list is a copy, so it stays intact while each deleted child removes itself from the
    // parent.
    const QList<QWidget*> children = part->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

} // namespace forgeboard
