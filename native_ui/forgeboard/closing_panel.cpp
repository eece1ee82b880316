/*
 * Runs the closing strip of an upgrade session: the user types the final counts, rate, cost mode
 * and default character, and the button books the session. Loading a session fills the fields with
 * the edit handlers switched off; a user edit marks the panel unsaved and restarts a short timer,
 * whose end sends the fields as one patch. The same patch builder feeds both that save and the
 * finalising request, so both carry the same figures. Finalising first flushes pending edits, then
 * works from the session read again after the flush, because it books stored values. Live figures
 * use what is typed where it is valid and the stored value where it is not.
 */
#include "forgeboard/closing_panel.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "datadesk/datadesk.h"
#include "dealforms/helpers.h"
#include "forgeboard/logic.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "merchant/amount_text.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/flow_layout.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

namespace paths = wire::paths;

// A box with buttons of its own, run through the dialog seam; the index of the button clicked,
// or -1 when the box was closed otherwise. Escape and the title bar's close button press
// `escape_index` (a box without a cancel button ignores both otherwise).
int ask_buttons(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                const QString& informative, const QList<QPair<QString, QMessageBox::ButtonRole>>& buttons,
                int default_index, int escape_index = -1) {
    QMessageBox box(parent);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (!informative.isEmpty()) box.setInformativeText(informative);
    QList<QPushButton*> made;
    // The list keeps the order of the caller's pairs, so an index in it is the caller's own index.
    // The default, the escape button and the returned value all rely on that.
    for (const auto& [label, role] : buttons)
        made << box.addButton(label, role);
    if (default_index >= 0 && default_index < made.size()) box.setDefaultButton(made.at(default_index));
    if (escape_index >= 0 && escape_index < made.size()) box.setEscapeButton(made.at(escape_index));
    uikit::fit_title(box);
    uikit::exec_dialog(&box);
    // With no clicked button the cast gives null, which the list never holds, so indexOf yields
    // -1.
    return static_cast<int>(made.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

} // namespace

// Sets up the timer, then the widgets, then the signals. The edit handlers touch the timer and
// several fields at once, so all of them must exist before the first signal can arrive.
ClosingPanel::ClosingPanel(TabContext& ctx, QWidget* parent) : QFrame(parent), m_ctx(ctx) {
    _closing_save_timer = new QTimer(this);
    _closing_save_timer->setObjectName(u"_closing_save_timer"_s);
    // Single shot, so a burst of edits that keeps restarting it ends in one save and not in a
    // repeating one.
    _closing_save_timer->setSingleShot(true);
    connect(_closing_save_timer, &QTimer::timeout, this,
            [this] { m_ctx.guarded(u"upgrade kapanış kaydı"_s, [this] { _save_closing_fields_now(); }); });

    setObjectName(u"Card"_s);
    auto* cfl = new QVBoxLayout(this);
    cfl->setContentsMargins(10, 8, 10, 8);
    cfl->setSpacing(6);
    QWidget* row1 = build_row1();
    QHBoxLayout* row2 = build_row2();
    lbl_close_summary = new QLabel(QString());
    lbl_close_summary->setObjectName(u"lbl_close_summary"_s);
    lbl_close_summary->setTextFormat(Qt::PlainText);
    lbl_close_summary->setProperty("role", u"small"_s);
    lbl_close_summary->setWordWrap(true);
    cfl->addWidget(row1);
    cfl->addLayout(row2);
    cfl->addWidget(lbl_close_summary);
    // The signals last: building and loading never mark the panel unsaved.
    connect_fields();
}

// Stops the timer and raises the loading flag before the widgets go, so that neither a late
// timeout nor a value change during teardown reaches the save or the edit handlers of a
// half-destroyed panel.
ClosingPanel::~ClosingPanel() {
    _closing_save_timer->stop();
    _loading_closing = true;
    drop_widgets(this);
}

// Creates the number fields in the order they are read and puts each beside its caption. The
// values set here are placeholders until load_closing_panel fills them from a session.
QWidget* ClosingPanel::build_row1() {
    // Row 1 wraps between its captioned boxes where the window is too narrow for the numbers it
    // holds, so the panel never pushes the page sideways.
    auto* row1_w = new widgets::InlineRow();
    auto* row1 = new widgets::FlowLayout(row1_w);
    row1->setContentsMargins(0, 0, 0, 0);
    row1->setSpacing(6);
    spn_close_bought = session_count(u"spn_close_bought"_s, u"Alınan BUS"_s, u"scroll_bought_qty"_s, 7);
    spn_close_left = session_count(u"spn_close_left"_s, u"Kalan BUS"_s, u"scroll_leftover_qty"_s, 7);
    edt_close_bus_m = new QLineEdit(u"2.4"_s);
    edt_close_bus_m->setObjectName(u"edt_close_bus_m"_s);
    edt_close_bus_m->setFixedWidth(64);
    edt_close_bus_m->setAlignment(Qt::AlignRight);
    lbl_close_used = new QLabel(u"Harcanan: 0 BUS"_s);
    lbl_close_used->setObjectName(u"lbl_close_used"_s);
    lbl_close_used->setProperty("role", u"gold"_s);
    extra_close_widget = new widgets::InlineRow();
    extra_close_widget->setObjectName(u"extra_close_widget"_s);
    auto* exl = new QHBoxLayout(extra_close_widget);
    exl->setContentsMargins(4, 0, 0, 0);
    exl->setSpacing(4);
    lbl_close_extra = new QLabel(u"Kalan Ek:"_s);
    lbl_close_extra->setObjectName(u"lbl_close_extra"_s);
    lbl_close_extra->setTextFormat(Qt::PlainText);
    spn_close_extra_left =
        session_count(u"spn_close_extra_left"_s, u"Kalan Ek"_s, u"extra_material_leftover_qty"_s, 6);
    exl->addWidget(lbl_close_extra);
    exl->addWidget(spn_close_extra_left);
    // Hidden until a session with extra material is loaded; load_closing_panel decides by the
    // quantity being above zero.
    extra_close_widget->hide();
    // Two decimals, as the session form shows the rate; a stored rate is kept exactly either way.
    spn_close_tax = new widgets::RateBox(u"Vergi"_s, 2);
    spn_close_tax->setObjectName(u"spn_close_tax"_s);
    {
        // The limits are looked up by table and column, not written here, so the box follows the
        // range that is kept for the stored field.
        const merchant::RealRange r =
            merchant::real_range(core::keys::upgrade_sessions, core::keys::tax_rate);
        spn_close_tax->setRange(r.min, r.max);
    }
    spn_close_tax->set_suffix(u"%"_s);
    fit_number_box(spn_close_tax, u"100.00%"_s);
    lbl_close_saved = new QLabel(QString());
    lbl_close_saved->setObjectName(u"lbl_close_saved"_s);
    lbl_close_saved->setProperty("role", u"small"_s);
    // Caption and field travel as one unit, so the flow layout can break the row between two units
    // but never between a caption and its box.
    auto captioned = [](const QString& caption, QWidget* field) {
        auto* unit = new widgets::InlineRow();
        auto* l = new QHBoxLayout(unit);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        l->addWidget(new QLabel(caption));
        l->addWidget(field);
        return unit;
    };
    row1->addWidget(captioned(u"Alınan BUS:"_s, spn_close_bought));
    row1->addWidget(captioned(u"Kalan BUS:"_s, spn_close_left));
    row1->addWidget(captioned(u"BUS (M):"_s, edt_close_bus_m));
    row1->addWidget(lbl_close_used);
    row1->addWidget(extra_close_widget);
    row1->addWidget(captioned(u"Vergi:"_s, spn_close_tax));
    row1->addWidget(lbl_close_saved);
    // The lone labels as high as the boxes, their text in the middle like the captions'.
    for (QLabel* l : {lbl_close_used, lbl_close_saved}) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setMinimumHeight(spn_close_bought->sizeHint().height());
    }
    return row1_w;
}

// Both combos show a text and carry a separate data value; the rest of the class reads and
// searches the data, so the visible texts can change without touching what is saved.
QHBoxLayout* ClosingPanel::build_row2() {
    auto* row2 = new QHBoxLayout();
    row2->setSpacing(8);
    cmb_close_alloc = new QComboBox();
    cmb_close_alloc->setObjectName(u"cmb_close_alloc"_s);
    // The data strings are the values stored in cost_allocation_mode. This entry must stay first:
    // load_closing_panel falls back to index 0 for an unknown mode, and the patch falls back to
    // this same string.
    cmb_close_alloc->addItem(u"Toplam Maliyeti Geçen İteme Yükle (Önerilen)"_s, u"absorb_into_passed"_s);
    cmb_close_alloc->addItem(u"Yananları Ayrı Zarar Yaz"_s, u"split_burn_to_loss"_s);
    // It takes the row's spare width but asks for little, so that a laptop's window holds the row.
    cmb_close_alloc->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_close_alloc->setMinimumContentsLength(16);
    cmb_close_char = new QComboBox();
    cmb_close_char->setObjectName(u"cmb_close_char"_s);
    cmb_close_char->setMinimumWidth(185);
    cmb_close_char->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cmb_close_char->view()->setMinimumWidth(240);
    // This caption is only the starting one; show_figures rewrites it to match the state of the
    // bag.
    btn_finalize = named_button(u"btn_finalize"_s, u"✅ Seansı Tamamla ve Sisteme İşle"_s,
                                widgets::btn_opts(u"gold"_s, QString()));
    btn_finalize->setMinimumWidth(250);
    btn_finalize->setMinimumHeight(34);
    row2->addWidget(new QLabel(u"Maliyet Modu:"_s));
    row2->addWidget(cmb_close_alloc, 1);
    row2->addWidget(new QLabel(u"Vars. Çar:"_s));
    row2->addWidget(cmb_close_char);
    row2->addWidget(btn_finalize);
    return row2;
}

// Wires each field to the shared edit path through the context's guard. It is meant to run once,
// from the constructor: a second call would connect the slots twice and make one click finalise
// twice.
void ClosingPanel::connect_fields() {
    connect(btn_finalize, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade seans tamamlama"_s, [this] { _finalize_session(true); }); });
    // This local name hides the signal of the same name inside this method; calling it runs the
    // handler, and the handler in turn emits the signal.
    auto edited = [this] {
        m_ctx.guarded(u"upgrade kapanış paneli"_s, [this] { _on_close_field_edited(); });
    };
    // The bought count has a slot of its own because it also sets the upper limit of the leftover
    // count before it joins the common edit path.
    connect(spn_close_bought, &widgets::CountBox::valueChanged, this, [this] {
        m_ctx.guarded(u"upgrade kapanış paneli"_s,
                      [this] { _on_close_bought_changed(spn_close_bought->value()); });
    });
    connect(spn_close_left, &widgets::CountBox::valueChanged, this, edited);
    connect(spn_close_extra_left, &widgets::CountBox::valueChanged, this, edited);
    connect(spn_close_tax, &widgets::RateBox::valueChanged, this, edited);
    connect(edt_close_bus_m, &QLineEdit::textChanged, this, [edited](const QString&) { edited(); });
    connect(cmb_close_alloc, &QComboBox::currentIndexChanged, this, [edited](int) { edited(); });
    connect(cmb_close_char, &QComboBox::currentIndexChanged, this, [edited](int) { edited(); });
}

// ---------------------------------------------------------------- load

QString ClosingPanel::target_char() const {
    return cmb_close_char->currentData().toString();
}

// Gives the message of the last failed save, and only while edits are still unsaved. Edits that
// are merely waiting for their first save give an empty string, so empty does not mean that
// nothing is pending.
QString ClosingPanel::unsaved_reason() const {
    return m_closing_dirty ? m_closing_error : QString();
}

// Forgets that there are edits but leaves the typed values in the fields; they stay visible until
// the next load without keep_edits.
void ClosingPanel::drop_edits() {
    _closing_save_timer->stop();
    m_closing_dirty = false;
}

void ClosingPanel::fill_close_chars(const QString& selected) {
    // Refilled only when its entries would change: the combo sizes itself to its entries, and
    // measuring names with colour emoji at every render is slow.
    QStringList entries;
    // The names are collected so that a selected character who is no longer in the list can be
    // told from one who is.
    QSet<QString> names;
    for (const QVariant& v : core::list(m_ctx.app()->state, core::keys::merchant_chars)) {
        const QVariantMap c = v.toMap();
        // The separator character keeps the two parts apart: without it, "ab" with "c" and "a"
        // with "bc" would give the same entry and a real change would go unnoticed.
        entries << core::text(c, core::keys::name) + u'\x1f' + core::text(c, core::keys::server_name);
        names.insert(core::text(c, core::keys::name));
    }
    // The last slot holds the selected name only if it is not in the list. With characters A and
    // B, selecting A or B leaves the slot empty and the entries equal, so only the index moves;
    // selecting C puts "C" there and forces a refill.
    entries << (!selected.isEmpty() && !names.contains(selected) ? selected : QString());
    if (entries == m_close_char_entries && cmb_close_char->count() > 0) {
        // Moving the index to match the state is not a user's choice, so it is done without a
        // signal. A name that is not found leaves the index where it was.
        const QSignalBlocker block(cmb_close_char);
        const int at = cmb_close_char->findData(selected);
        if (at >= 0) cmb_close_char->setCurrentIndex(at);
        return;
    }
    dealforms::_fill_chars(cmb_close_char, m_ctx.app()->state, selected);
    m_close_char_entries = entries;
}

// Has two modes. With keep_edits it refreshes the character list and the enabled state and leaves
// the other values, the unsaved flag and the timer alone. Without it the panel is overwritten from
// the session, and unsaved edits are lost, so a caller that wants them must save them first.
void ClosingPanel::load_closing_panel(const QVariantMap& sess, bool is_active, bool keep_edits) {
    _loading_closing = true;
    QList<QWidget*> panel{spn_close_bought, spn_close_left,  edt_close_bus_m, spn_close_extra_left,
                          spn_close_tax,    cmb_close_alloc, cmb_close_char};
    if (keep_edits) {
        // The panel keeps what the user typed (and its pending save); only the character list
        // follows the state.
        fill_close_chars(cmb_close_char->currentData().toString());
        for (QWidget* w : panel)
            w->setEnabled(is_active);
        _loading_closing = false;
        return;
    }
    // The fields are about to show stored values, so nothing is unsaved any more. The timer must
    // stop too, or a save due for the earlier edits would still fire.
    m_closing_dirty = false;
    m_closing_error.clear();
    _closing_save_timer->stop();
    lbl_close_saved->setText(is_active ? QString() : u"🔒 Tamamlandı"_s);
    widgets::set_style_prop(lbl_close_saved, "role", u"small"_s);
    fill_close_chars(core::text(sess, u"default_target_char"_s));

    const qint64 bought = core::integer(sess, u"scroll_bought_qty"_s);
    // The leftover is shown no higher than the bought count: a stored 12 of 10 appears as 10. The
    // extra material below is limited by its quantity in the same way.
    const qint64 leftover = std::min(core::integer(sess, u"scroll_leftover_qty"_s), bought);
    const qint64 extra_qty = core::integer(sess, u"extra_material_qty"_s);
    const qint64 extra_left = std::min(core::integer(sess, u"extra_material_leftover_qty"_s), extra_qty);
    // A session without a rate shows 3.0 percent; the shown default is stored only when the fields
    // are next sent.
    const double tax =
        core::is_missing(sess, core::keys::tax_rate) ? 3.0 : core::real(sess, core::keys::tax_rate, 3.0);

    // blockSignals returns the earlier state, which is kept per widget and put back at the end.
    // Simply unblocking would cancel a block that a caller had already set.
    QList<bool> was_blocked;
    for (QWidget* w : panel)
        was_blocked << w->blockSignals(true);
    // Each box holds the stored value exactly; its range is the data service's.
    spn_close_bought->setValue(bought);
    // The limit moves before the value, so the leftover is judged against this session's bought
    // count and not the last one's. The floor of 0 keeps the limit from going negative.
    spn_close_left->setMaximum(std::max<qint64>(0, bought));
    spn_close_left->setValue(leftover);
    edt_close_bus_m->setText(closing_bus_text(core::integer(sess, u"scroll_unit_coins"_s)));
    spn_close_tax->setValue(tax);
    extra_close_widget->setVisible(extra_qty > 0);
    // Without extra material the hidden box keeps whatever it held for an earlier session. That
    // does no harm because the patch and the live figures both use 0 when the quantity is 0.
    if (extra_qty > 0) {
        const QString name = u"Kalan "_s + core::text_or(sess, u"extra_material_name"_s, u"Ek"_s);
        lbl_close_extra->setText(name + u" (/"_s + QString::number(extra_qty) + u"):"_s);
        spn_close_extra_left->set_label(name);
        spn_close_extra_left->setMaximum(extra_qty);
        spn_close_extra_left->setValue(extra_left);
    }
    const int a =
        cmb_close_alloc->findData(core::text(sess, u"cost_allocation_mode"_s, u"absorb_into_passed"_s));
    // A mode the combo does not know selects the first entry, and so does an unknown character
    // below; the index is never left at -1 by a failed search.
    cmb_close_alloc->setCurrentIndex(a >= 0 ? a : 0);
    const int c = cmb_close_char->findData(core::text(sess, u"default_target_char"_s));
    cmb_close_char->setCurrentIndex(c >= 0 ? c : 0);
    for (int i = 0; i < panel.size(); ++i) {
        panel.at(i)->setEnabled(is_active);
        panel.at(i)->blockSignals(was_blocked.at(i));
    }
    _loading_closing = false;
}

// ---------------------------------------------------------------- edits and the debounced save

void ClosingPanel::_on_close_bought_changed(qint64 val) {
    // Blocking the leftover box while its limit moves means that one change of the bought count
    // counts as one edit, even if the box reacts to its new limit with a signal.
    if (_loading_closing) return;
    {
        // The leftover keeps its value: above the new bought count it is refused until one of the
        // two is corrected, never cut (typing "40" over "30" passes through a bought count of 4).
        const QSignalBlocker block(spn_close_left);
        spn_close_left->setMaximum(std::max<qint64>(0, val));
    }
    _on_close_field_edited();
}

void ClosingPanel::_on_close_field_edited() {
    // Changes made by loading, and changes with no active session, are not edits: they must
    // neither mark the panel unsaved nor start a save.
    if (_loading_closing) return;
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess || !is_active_session(*sess)) return;
    // Set before the signal goes out, so that a listener already finds the panel marked as
    // unsaved.
    m_closing_dirty = true;
    lbl_close_saved->setText(u"⏳ Kaydediliyor..."_s);
    widgets::set_style_prop(lbl_close_saved, "role", u"small"_s);
    Q_EMIT edited();
    // Starting a running timer begins the wait anew: edits at 0 ms and 300 ms give one save at 750
    // ms, not two.
    _closing_save_timer->start(450);
}

// Turns stored coins into the text of the field, with "0" where the formatter gives nothing.
// Loading and the unchanged test both use it, and they must: a second way of formatting would make
// an untouched field look edited.
QString ClosingPanel::closing_bus_text(qint64 coins) {
    const QString bus = merchant::_fmt_m_input(coins);
    return bus.isEmpty() ? u"0"_s : bus;
}

// Text that still equals the stored amount's text returns the stored coins themselves, since a
// trip through text could round them. Other text is parsed in millions. A negative result is not a
// usable amount, and callers replace it with the stored one.
qint64 ClosingPanel::closing_bus_coins(const QVariantMap& sess) const {
    const qint64 stored = core::integer(sess, u"scroll_unit_coins"_s);
    if (edt_close_bus_m->text() == closing_bus_text(stored)) return stored;
    return merchant::to_coins(edt_close_bus_m->text(), u"M"_s);
}

// Returns the first problem in the order of the fields, or an empty string when the patch may be
// sent. The extra box is checked only when the session has extra material, because otherwise it is
// hidden and the user could not correct it.
QString ClosingPanel::closing_problem(const QVariantMap& sess) const {
    QList<widgets::FieldCheck> checks{widgets::check(spn_close_bought), widgets::check(spn_close_left)};
    if (core::integer(sess, u"extra_material_qty"_s) > 0) checks << widgets::check(spn_close_extra_left);
    checks << widgets::check(spn_close_tax);
    for (const widgets::FieldCheck& c : checks)
        if (!c.problem.isEmpty()) return c.problem;
    const qint64 stored = core::integer(sess, u"scroll_unit_coins"_s);
    // An untouched amount passes without a range check, so a stored value outside the range does
    // not stop the saving of the other fields.
    if (edt_close_bus_m->text() == closing_bus_text(stored)) return QString();
    return widgets::amount_problem(
        u"BUS (M)"_s, edt_close_bus_m->text(), u"M"_s,
        merchant::whole_range(core::keys::upgrade_sessions, u"scroll_unit_coins"_s).max);
}

// Builds the whole set of closing fields, not just the changed ones. It reads the boxes as they
// are, so callers run closing_problem first; the limits and fallbacks here are a second line, not
// a replacement for that check.
QVariantMap ClosingPanel::_build_closing_patch(const QVariantMap& sess) const {
    const qint64 bought = spn_close_bought->value();
    // The quantity of extra material has no field in this panel; it comes from the session and
    // goes back unchanged.
    const qint64 extra_qty = core::integer(sess, u"extra_material_qty"_s);
    qint64 bus = closing_bus_coins(sess);
    if (bus < 0) bus = core::integer(sess, u"scroll_unit_coins"_s);
    QString alloc = cmb_close_alloc->currentData().toString();
    if (alloc.isEmpty()) alloc = u"absorb_into_passed"_s;
    // The leftover is capped by the bought count sent in the same patch: 8 left of 5 bought would
    // go out as 5.
    return QVariantMap{{u"scroll_bought_qty"_s, bought},
                       {u"scroll_leftover_qty"_s, std::min<qint64>(spn_close_left->value(), bought)},
                       {u"scroll_unit_coins"_s, bus},
                       {u"extra_material_qty"_s, extra_qty},
                       {u"extra_material_leftover_qty"_s,
                        extra_qty > 0 ? std::min<qint64>(spn_close_extra_left->value(), extra_qty) : 0},
                       {u"tax_rate"_s, spn_close_tax->value()},
                       {u"cost_allocation_mode"_s, alloc},
                       {u"default_target_char"_s, cmb_close_char->currentData().toString()}};
}

// Returns true when nothing is left to save and false when typed values are still waiting. The
// timer calls it after a pause, and _flush_closing_if_dirty calls it at once.
bool ClosingPanel::_save_closing_fields_now() {
    // Stopped first, so a direct flush is not followed by a second save from the timer.
    _closing_save_timer->stop();
    if (!m_closing_dirty) return true;
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    const std::optional<qint64> sid = sess ? read_id(sess->value(core::keys::id)) : std::nullopt;
    // The fields belong to the session on show. If the current one is gone, closed, without a
    // readable id or a different one, sending them could write one session's figures into another,
    // so the edits are dropped and the result is true.
    if (!sess || !is_active_session(*sess) || !sid || m_ctx.shown().sid != sid) {
        m_closing_dirty = false;
        return true;
    }
    // A field the service would refuse is not sent: the panel names it and keeps what was typed.
    if (const QString problem = closing_problem(*sess); !problem.isEmpty()) {
        m_closing_error = problem;
        lbl_close_saved->setText(u"⚠️ "_s + problem);
        widgets::set_style_prop(lbl_close_saved, "role", u"loss"_s);
        lbl_close_saved->setToolTip(plain_tip(m_closing_error));
        return false;
    }
    QVariantMap answer;
    try {
        // Thrown inside the try so that a missing service takes the same path as a failed request
        // and shows its message in the same place.
        if (!m_ctx.app()->api) throw datadesk::ApiError(u"Veri servisine bağlantı yok."_s);
        answer = m_ctx.app()->api->put(paths::upgrade_session(*sid), _build_closing_patch(*sess));
    } catch (const datadesk::ApiError& e) {
        // The unsaved flag stays set, so the next flush tries again. The timer is not restarted
        // here: without a flush, the next attempt comes only after another edit.
        m_closing_error = e.message();
        lbl_close_saved->setText(u"⚠️ Kayıt hatası"_s);
        widgets::set_style_prop(lbl_close_saved, "role", u"small"_s);
        lbl_close_saved->setToolTip(plain_tip(m_closing_error));
        return false;
    }
    m_ctx._sync_state_silently(answer);
    m_closing_dirty = false;
    m_closing_error.clear();
    lbl_close_saved->setText(u"💾 Kaydedildi"_s);
    widgets::set_style_prop(lbl_close_saved, "role", u"small"_s);
    lbl_close_saved->setToolTip(QString());
    return true;
}

// Saves at once without waiting for the timer. False tells the caller that the stored session does
// not yet hold what the panel shows.
bool ClosingPanel::_flush_closing_if_dirty() {
    if (!m_closing_dirty) return true;
    return _save_closing_fields_now();
}

// ---------------------------------------------------------------- live figures

merchant::MetricsOptions ClosingPanel::live_options(const QVariantMap& sess) const {
    // Chooses field by field between the box and the session, so a half-typed or refused value in
    // one field does not disturb the preview of the others.
    merchant::MetricsOptions o;
    const qint64 extra_qty = core::integer(sess, u"extra_material_qty"_s);
    // A refused count is replaced by the stored one: with 10 bought and 12 typed as left, the
    // figures go on using the stored leftover.
    auto count = [&](const widgets::CountBox* box, const QString& key) {
        return box->is_acceptable() ? box->value() : core::integer(sess, key);
    };
    o.bought_qty = count(spn_close_bought, u"scroll_bought_qty"_s);
    o.leftover_qty = count(spn_close_left, u"scroll_leftover_qty"_s);
    const qint64 bus = closing_bus_coins(sess);
    const bool bus_ok = widgets::amount_problem(
                            u"BUS (M)"_s, edt_close_bus_m->text(), u"M"_s,
                            merchant::whole_range(core::keys::upgrade_sessions, u"scroll_unit_coins"_s).max)
                            .isEmpty();
    // The typed amount counts only if it is not negative and in range. Untouched text needs no
    // case of its own, as both branches then give the stored amount.
    o.bus_unit_coins = bus >= 0 && bus_ok ? bus : core::integer(sess, u"scroll_unit_coins"_s);
    o.extra_leftover_qty = extra_qty > 0 ? count(spn_close_extra_left, u"extra_material_leftover_qty"_s) : 0;
    o.tax_rate = spn_close_tax->is_acceptable() ? spn_close_tax->value()
                 : core::is_missing(sess, core::keys::tax_rate)
                     ? core::rules::DEFAULT_TAX_RATE
                     : core::real(sess, core::keys::tax_rate, core::rules::DEFAULT_TAX_RATE);
    const QString mode = cmb_close_alloc->currentData().toString();
    o.cost_mode = mode.isEmpty() ? u"absorb_into_passed"_s : mode;
    return o;
}

// Writes the used amount for any session, then either the closed state or the next step. It sets
// labels and the button only, never the input fields, so it can run while the user types.
void ClosingPanel::show_figures(const QVariantMap& sess, const merchant::SessionMetrics& m,
                                const QString& u) {
    lbl_close_used->setText(u"Harcanan: "_s + QString::number(m.used_bus) + u" BUS ("_s +
                            merchant::format_money(m.total_bus_coins, u"M"_s) + u')');
    if (!is_active_session(sess)) {
        // Cuts a year-first timestamp at the minutes: 10 characters of date, a separator and 5 of
        // time make 16.
        const QString done = core::text(sess, u"completed_at"_s).left(16);
        btn_finalize->setEnabled(false);
        btn_finalize->setText(done.isEmpty() ? u"✅ Bu Seans Tamamlandı"_s
                                             : u"✅ Tamamlandı ("_s + done + u')');
        lbl_close_summary->setText(
            u"🔒 Bu seans "_s + (done.isEmpty() ? u"daha önce"_s : done) +
            u" tamamlanıp sisteme işlendi. Değişiklik yapmak için yukarıdan '↩️ Geri Al' veya "
            u"aynı ayarlarla tekrar basmak için '🔄 Kopyala' kullanabilirsin."_s);
        return;
    }
    const qsizetype n_items = core::list(sess, core::keys::items).size();
    const qsizetype w_cnt = m.pending.size();
    btn_finalize->setEnabled(true);
    QString button = u"✅ Seansı Tamamla ve Sisteme İşle"_s;
    QString summary;
    // The order matters: an empty bag also has nothing pending and nothing attempted, so it must
    // be caught first, and pending items come before the check for attempts. The button stays
    // enabled in each case, because _finalize_session explains by itself what is missing.
    if (n_items == 0) {
        button = u"📦 Önce Çantaya İtem Ekleyin"_s;
        summary = u"ℹ️ Yukarıdan item ara veya stoktan çekerek çantaya ekle."_s;
    } else if (w_cnt > 0) {
        // The doubled ampersand shows as one; a single one in a button's text would mark a
        // keyboard shortcut.
        button = u"⚡ "_s + QString::number(w_cnt) + u" Bekleyen Var — İşaretle && Tamamla"_s;
        summary = u"⏳ "_s + QString::number(w_cnt) +
                  u" bekleyen item var. İstersen tek tek işaretle, istersen '💥 Kalanları Yandı Yap' veya "
                  u"sağdaki "
                  u"butona tıklayıp bekleyenleri otomatik kapatarak seansı bitir."_s;
    } else if (m.attempted.isEmpty()) {
        button = u"⚠️ En Az 1 Geçen/Yanan İşaretle"_s;
        summary = u"⚠️ Tüm itemler İptal durumunda. En az 1 Geçen veya Yanan item seçin."_s;
    }
    btn_finalize->setText(button);
    // Still empty only when none of the cases above applied, which means that the session can be
    // closed.
    if (summary.isEmpty()) summary = readiness_summary(m, u);
    lbl_close_summary->setText(summary);
}

QString ClosingPanel::readiness_summary(const merchant::SessionMetrics& m, const QString& u) const {
    auto money = [&](qint64 x) { return merchant::format_money(x, u); };
    const qsizetype p_cnt = m.passed.size(), b_cnt = m.burned.size();
    const QString ch_def = core::is_false(cmb_close_char->currentData())
                               ? u"Genel Stok"_s
                               : cmb_close_char->currentData().toString();
    // Spreading the cost over passed items needs at least one of them. With none, the last text
    // applies in either cost mode, and the whole cost is announced as a loss.
    if (p_cnt > 0 && m.use_absorb)
        return u"✅ Hazır! Tamamlayınca "_s + QString::number(p_cnt) + u" geçen item toplam "_s +
               money(m.total_cost) + u" maliyetle (item başı ~"_s + money(m.per_passed) + u") 👤 "_s + ch_def +
               u" / seçili çara işlenir. Yanan "_s + QString::number(b_cnt) + u" item çift zarar yazılmaz."_s;
    if (p_cnt > 0)
        return u"✅ Hazır! Tamamlayınca "_s + QString::number(p_cnt) + u" geçen item stoka/satışa, "_s +
               QString::number(b_cnt) + u" yanan item kendi BUS payıyla ayrı zarara işlenir."_s;
    return u"⚠️ Geçen item yok — Tamamlayınca tüm seans maliyeti ("_s + money(m.total_cost) +
           u") Yanma & Zararlar kısmına işlenir."_s;
}

// ---------------------------------------------------------------- finalisation

bool ClosingPanel::burn_pending_first(std::optional<QVariantMap>& sess, bool confirm) {
    // Pending as the preview counts it: any status but passed, burned and skipped.
    const qsizetype pending = merchant::compute_session_metrics(*sess).pending.size();
    // True lets finalising go on. When items were burned here, the caller's session is also
    // replaced with the updated one.
    if (pending == 0) return true;
    // Burning items changes results the user has not marked, so without a dialog to ask in,
    // finalising stops here silently.
    if (!confirm) return false;
    const int pick = ask_buttons(
        m_ctx.tab(), QMessageBox::Question, u"Bekleyen İtemler Var"_s,
        u"Çantada sonucu henüz işaretlenmemiş "_s + QString::number(pending) + u" item var."_s,
        u"Kalan tüm bekleyen itemleri tek tıkla '💥 Yandı' olarak işaretleyip seansı tamamlamaya devam etmek ister misin?"_s,
        {{u"💥 Kalanları Yandı Yap ve Devam Et"_s, QMessageBox::AcceptRole},
         {u"İptal (Kendim İşaretleyeceğim)"_s, QMessageBox::RejectRole}},
        0);
    // Anything but the first button stops, including a box closed without a click, which gives -1.
    if (pick != 0) return false;
    const std::optional<qint64> sid = m_ctx.path_id(*sess, u"Toplu İşaretleme Hatası"_s);
    if (!sid) return false;
    const std::optional<QVariantMap> burned =
        m_ctx.send_request(u"Toplu İşaretleme Hatası"_s, u"POST"_s, paths::session_bulk_status(*sid),
                           {{u"mode"_s, u"burn_pending"_s}});
    if (!burned) return false;
    m_ctx.hand_to_shell(*burned, QString());
    // The caller's copy still lists the items as pending, so it is read again after the answer has
    // been handed over. If no session is current any more, the result is false.
    sess = m_ctx._get_current_session();
    return sess.has_value();
}

// Needs at least one passed or burned item, and a price for each item marked as sold at once. With
// confirm off it answers the same but shows no message.
bool ClosingPanel::ready_to_finalize(const QVariantList& items, bool confirm) {
    bool attempted = false;
    for (const QVariant& v : items) {
        const QString st = core::text(v.toMap(), core::keys::status);
        if (st == u"passed"_s || st == u"burned"_s) attempted = true;
    }
    if (!attempted) {
        if (confirm)
            uikit::warning(m_ctx.tab(), u"Geçerli Deneme Yok"_s,
                           u"Seansı tamamlamak için en az 1 Geçen veya Yanan item olmalıdır."_s);
        return false;
    }
    for (const QVariant& v : items) {
        const QVariantMap it = v.toMap();
        // Only a passed item can be sold, so a missing price on a burned or skipped one does not
        // matter. The first offender is named and the search ends there.
        if (core::text(it, core::keys::status) == u"passed"_s &&
            core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s &&
            core::integer(it, u"target_sell_coins"_s) <= 0) {
            if (confirm)
                uikit::warning(
                    m_ctx.tab(), u"Satış Fiyatı Eksik"_s,
                    app::box_text(u"'"_s + core::text(it, u"to_level"_s) + u' ' +
                                  core::text(it, core::keys::item_name) +
                                  u"' için 'Satıldı' seçilmiş ancak satış fiyatı girilmemiş.\nLütfen satış "
                                  u"fiyatını girin veya işlemi 'Stoka' olarak değiştirin."_s));
            return false;
        }
    }
    return true;
}

// Goes through the checks from local to remote, and each one can stop it before the finalising
// request is sent. With confirm off, this method's own warnings and questions are skipped but the
// checks still hold.
void ClosingPanel::_finalize_session(bool confirm) {
    std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess || !is_active_session(*sess)) return;
    // A row that shows a value it cannot save would be booked at its stored value without a word.
    if (const QString refused = m_ctx.refused_row(); !refused.isEmpty()) {
        if (confirm)
            uikit::warning(
                m_ctx.tab(), u"Seans Kapatma Hatası"_s,
                app::box_text(refused + u"\nSeans tamamlanmadı: değeri düzeltip tekrar deneyin."_s));
        return;
    }
    // Finalising books the stored values: edits that could not be saved stop it.
    if (!m_ctx.flush_pending()) {
        if (confirm) m_ctx.warn_unsaved(u"Seans Kapatma Hatası"_s);
        return;
    }
    // Read again because a flush can have replaced the state; the copy from the start would lack
    // the values just saved.
    sess = m_ctx._get_current_session();
    if (!sess) return;
    if (core::list(*sess, core::keys::items).isEmpty()) {
        if (confirm)
            uikit::warning(m_ctx.tab(), u"Boş Çanta"_s,
                           u"Seansı tamamlamadan önce çantaya en az 1 item ekleyin."_s);
        return;
    }
    if (!burn_pending_first(sess, confirm)) return;
    if (!ready_to_finalize(core::list(*sess, core::keys::items), confirm)) return;

    const QVariantMap settings = core::map(m_ctx.app()->state, core::keys::settings);
    const QString u = core::rules::display_unit(settings);
    const QString default_char = cmb_close_char->currentData().toString();

    // The closing figures as sent (the panel's, as its save sends them); the summary shows what the
    // service books from them.
    if (const QString problem = closing_problem(*sess); !problem.isEmpty()) {
        if (confirm) uikit::warning(m_ctx.tab(), u"Seans Kapatma Hatası"_s, app::box_text(problem));
        return;
    }
    QVariantMap payload = _build_closing_patch(*sess);
    // The unit price of the extra material cannot be edited in this panel, so the patch lacks it
    // and the session's value is added here.
    payload.insert(u"extra_material_unit_coins"_s, core::integer(*sess, u"extra_material_unit_coins"_s));
    payload.insert(u"sync_char_cash"_s, true);
    // Computed from the session overlaid with the payload itself, so the question, the closing
    // message and the request rest on the same numbers.
    const merchant::SessionMetrics m =
        merchant::compute_session_metrics(session_with_closing(*sess, payload));
    const QString title = core::text(*sess, u"title"_s);

    if (confirm) {
        const QStringList lines = finalize_summary(*sess, m, settings, u, default_char);
        const int pick = ask_buttons(
            m_ctx.tab(), QMessageBox::Question, u"Seansı Tamamla ve Sisteme İşle"_s, lines.join(u'\n'),
            QString(),
            {{u"✅ Evet, Seansı Tamamla"_s, QMessageBox::AcceptRole}, {u"Vazgeç"_s, QMessageBox::RejectRole}},
            0);
        // Cancelling here stops only the finalising. Fields already flushed and pending items
        // already burned have been sent and stay as they are.
        if (pick != 0) return;
    }

    const std::optional<qint64> sid = m_ctx.path_id(*sess, u"Seans Kapatma Hatası"_s);
    if (!sid) return;
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Seans Kapatma Hatası"_s, u"POST"_s, paths::session_finalize(*sid), payload);
    if (!answer) return;
    // Booked: nothing from here on is reported as a failed finalisation.
    m_closing_dirty = false;
    // A finished session no longer matches the active filter, so the filter is widened before the
    // new state is handed over and the session can stay in view.
    if (m_ctx._session_filter() == u"active"_s) m_ctx.set_session_filter(u"all"_s);
    m_ctx.hand_to_shell(*answer, u"✅ '"_s + title + u"' tamamlandı! "_s + QString::number(m.passed.size()) +
                                     u" geçen item sisteme işlendi."_s);
    if (confirm) offer_next_steps(title, m, u);
}

void ClosingPanel::offer_next_steps(const QString& title, const merchant::SessionMetrics& m,
                                    const QString& u) {
    // The figures come from the metrics worked out before the request, so they match what the user
    // confirmed.
    const QString done_text =
        u"✅ '"_s + title + u"' seansı tamamlandı ve veritabanına işlendi!\n\n• Geçen: "_s +
        QString::number(m.passed.size()) + u" item  |  Yanan: "_s + QString::number(m.burned.size()) +
        u" item\n• Harcanan BUS: "_s + QString::number(m.used_bus) + u'/' + QString::number(m.bought_bus) +
        u"  |  Toplam Maliyet: "_s + merchant::format_money(m.total_cost, u) +
        u"\n• Tahmini Seans Net Kârı: "_s + merchant::format_money(m.est_net, u, true) +
        u"\n\nİstersen geçen itemleri hemen Stok & Tezgah sekmesinde görebilir veya aynı ayarlarla yeni seans açabilirsin."_s;
    const int pick = ask_buttons(m_ctx.tab(), QMessageBox::Information, u"Seans Başarıyla Tamamlandı!"_s,
                                 done_text, QString(),
                                 {{u"📦 Stokta / Tezgahta Gör"_s, QMessageBox::ActionRole},
                                  {u"🔄 Aynı Kurulumla Yeni Seans"_s, QMessageBox::ActionRole},
                                  {u"Tamam"_s, QMessageBox::AcceptRole}},
                                 2, 2);
    // The numbers are the positions in the button list above, so reordering the buttons means
    // changing these tests. The last button is both default and escape; it and a closed box emit
    // nothing and leave the user where they are.
    if (pick == 0)
        Q_EMIT stock_wanted();
    else if (pick == 1)
        Q_EMIT clone_wanted();
}

} // namespace forgeboard
