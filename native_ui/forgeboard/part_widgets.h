#pragma once
// Small helpers the upgrade tab's parts build their widgets with.
#include "widgets/choice_combo.h"
#include "widgets/widgets.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QPushButton;
class QWidget;

namespace widgets {
class ChoiceCombo;
class CountBox;
} // namespace widgets

namespace forgeboard {

struct OfferedLot;

// A styled button carrying `name` as its object name.
QPushButton* named_button(const QString& name, const QString& text, const widgets::BtnOpts& o);

// A pill button shown as the active one or not.
void set_pill(QPushButton* b, bool active);

// A count of an upgrade session in the range the data service accepts for `key`, wide enough for
// `digits` digits (a longer number scrolls inside the box). `label` names it in messages.
widgets::CountBox* session_count(const QString& name, const QString& label, const QString& key, int digits);

// Keeps a number box as wide as `widest` shows in it, and never narrower than the largest value
// the box takes (a typed maximum shows whole); a longer number scrolls inside it.
void fit_number_box(QWidget* box, const QString& widest);

// The entries of a stock choice: the placeholder and the offered lots. Made once per refresh and
// given to every stock choice of the tab, which then hold one list between them (a year's lots).
QList<widgets::Choice> stock_choices(const QList<OfferedLot>& offered, const QString& u);
// Refills a stock choice with `entries` (stock_choices), keeping the lot chosen before when it is
// still offered; no change handler runs.
void refill_stock_choice(widgets::ChoiceCombo* combo, const QList<widgets::Choice>& entries);

// Refills a server choice with the servers of `settings`: with `force` the work server `srv` is
// chosen, else the server chosen before (or `srv` when there was none); no change handler runs.
void fill_server_choice(QComboBox* combo, const QVariantMap& settings, const QString& srv, bool force);

// Refills a character choice with the merchant characters of `state`, keeping the one chosen
// before (or `bound`, this PC's character, when the choice is still empty); no change handler runs.
void refill_char_choice(QComboBox* combo, const QVariantMap& state, const QString& bound);

// Deletes a part's widgets while the part is whole, so that their last signals (a field losing
// the focus as it goes) find it still there and are ignored.
void drop_widgets(QWidget* part);

} // namespace forgeboard
