/*
 * Builds the form that opens a bulk upgrade session and sends what it holds to the service.
 * Refreshes show or hide the form until the user does so by hand; from then on the user's choice
 * stands until a session is created. Creating runs in a fixed order: pending edits are flushed,
 * the fields checked, the body posted, the new session selected, and the answer handed to the
 * shell before the created signal goes out. A step that fails before the answer arrives ends the
 * run with the fields as typed.
 */
#include "forgeboard/new_session_form.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "datadesk/datadesk.h"
#include "forgeboard/logic.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "icons/icons.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace forgeboard {

NewSessionForm::NewSessionForm(TabContext& ctx, QWidget* parent)
    : QGroupBox(u"➕ Yeni Toplu Upgrade Seansı Başlat"_s, parent), m_ctx(ctx) {
    setObjectName(u"grp_new"_s);
    // The layout is installed on the form itself, so each widget added to it becomes the form's
    // child and needs no parent when it is made. The two inner rows take in their own widgets the
    // same way.
    auto* gl = new QGridLayout(this);
    gl->setContentsMargins(8, 10, 8, 8);
    gl->setSpacing(6);
    edt_bs_title = new QLineEdit();
    edt_bs_title->setObjectName(u"edt_bs_title"_s);
    edt_bs_title->setPlaceholderText(u"Seans adı (boş bırakılırsa otomatik tarihli ad)"_s);
    cmb_bs_srv = new QComboBox();
    cmb_bs_srv->setObjectName(u"cmb_bs_srv"_s);
    cmb_bs_char = new QComboBox();
    cmb_bs_char->setObjectName(u"cmb_bs_char"_s);
    cmb_bs_char->setMinimumWidth(165);
    // The choices take the form's spare width but ask for little, so that a laptop's window holds
    // the form; the lists show the entries whole.
    cmb_bs_char->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_bs_char->setMinimumContentsLength(12);
    cmb_bs_scroll = new QComboBox();
    cmb_bs_scroll->setObjectName(u"cmb_bs_scroll"_s);
    // Editable, so a scroll that isn't in the list can be typed; creating a session therefore
    // reads the text and not the index.
    cmb_bs_scroll->setEditable(true);
    cmb_bs_scroll->addItems(icons::SCROLL_OPTIONS());
    cmb_bs_scroll->setCurrentIndex(0);
    cmb_bs_scroll->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_bs_scroll->setMinimumContentsLength(9);
    // A name longer than the box shows from its start, whole in the tool tip.
    const auto show_start = [this](const QString& text) {
        // Moving the cursor to the start scrolls a long name back to its beginning. It must not
        // happen while the user types: with the cursor sent back after each letter, "BUS" would
        // come out as "SUB".
        if (!cmb_bs_scroll->lineEdit()->hasFocus()) cmb_bs_scroll->lineEdit()->setCursorPosition(0);
        cmb_bs_scroll->setToolTip(plain_tip(text));
    };
    connect(cmb_bs_scroll, &QComboBox::currentTextChanged, this, show_start);
    // The first entry was chosen before the connection existed, so its cursor and tool tip are set
    // by hand once.
    show_start(cmb_bs_scroll->currentText());
    // The 5 is only the number of digits the box is made wide enough for; the allowed range comes
    // from the session field named by the key.
    spn_bs_qty = session_count(u"spn_bs_qty"_s, u"Alınan BUS"_s, u"scroll_bought_qty"_s, 5);
    spn_bs_qty->setValue(30);
    auto* bus_preset_w = new widgets::InlineRow();
    auto* bpl = new QHBoxLayout(bus_preset_w);
    bpl->setContentsMargins(0, 0, 0, 0);
    bpl->setSpacing(3);
    bpl->addWidget(spn_bs_qty);
    for (int n : {10, 30, 50, 100}) {
        QPushButton* pb = widgets::styled_btn(
            QString::number(n), widgets::btn_opts(QString(), u"xs"_s, QString::number(n) + u" BUS seç"_s));
        pb->setObjectName(u"btn_bus_preset_"_s + QString::number(n));
        // The number is captured by value because the loop variable is gone when the click comes.
        // A preset replaces the count and doesn't add to it: 30 followed by a click on 50 gives
        // 50.
        connect(pb, &QPushButton::clicked, this, [this, n] { spn_bs_qty->setValue(n); });
        bpl->addWidget(pb);
    }
    edt_bs_unit_m = new QLineEdit(u"2.4"_s);
    edt_bs_unit_m->setObjectName(u"edt_bs_unit_m"_s);
    edt_bs_unit_m->setPlaceholderText(u"M"_s);
    edt_bs_unit_m->setMaximumWidth(74);
    cmb_bs_alloc = new QComboBox();
    cmb_bs_alloc->setObjectName(u"cmb_bs_alloc"_s);
    // The second argument is what the body sends as the allocation mode, so the shown text can
    // change without touching the request.
    cmb_bs_alloc->addItem(u"Toplam Maliyeti Geçen İteme Yükle"_s, u"absorb_into_passed"_s);
    cmb_bs_alloc->addItem(u"Yananları Ayrı Zarar Yaz"_s, u"split_burn_to_loss"_s);
    cmb_bs_alloc->setCurrentIndex(0);
    cmb_bs_alloc->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_bs_alloc->setMinimumContentsLength(16);
    edt_bs_extra_nm = new QLineEdit();
    edt_bs_extra_nm->setObjectName(u"edt_bs_extra_nm"_s);
    edt_bs_extra_nm->setPlaceholderText(u"Ek materyal (Ops: Trina, Karivdis...)"_s);
    spn_bs_extra_qty = session_count(u"spn_bs_extra_qty"_s, u"Ek Adet"_s, u"extra_material_qty"_s, 5);
    spn_bs_extra_qty->setValue(0);
    edt_bs_extra_m = new QLineEdit();
    edt_bs_extra_m->setObjectName(u"edt_bs_extra_m"_s);
    edt_bs_extra_m->setPlaceholderText(u"Ek (M)"_s);
    edt_bs_extra_m->setMaximumWidth(74);
    auto* ex_row = new widgets::InlineRow();
    auto* ex_l = new QHBoxLayout(ex_row);
    ex_l->setContentsMargins(0, 0, 0, 0);
    ex_l->setSpacing(5);
    btn_create = named_button(u"btn_create"_s, u"🚀 Seans Aç"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));
    btn_cancel_new =
        named_button(u"btn_cancel_new"_s, u"✖️ Kapat"_s, widgets::btn_opts(QString(), u"sm"_s));
    ex_l->addWidget(edt_bs_extra_m);
    ex_l->addWidget(btn_create, 1);
    ex_l->addWidget(btn_cancel_new);
    // One action serves the button and the Enter key in the title and BUS price fields, so both
    // ways pass the same checks.
    auto create = [this] { m_ctx.guarded(u"upgrade seans açma"_s, [this] { _create_bulk_session(); }); };
    connect(btn_create, &QPushButton::clicked, this, create);
    connect(btn_cancel_new, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade yeni seans formu"_s, [this] { _hide_new_session_panel(); }); });
    connect(edt_bs_title, &QLineEdit::returnPressed, this, create);
    connect(edt_bs_unit_m, &QLineEdit::returnPressed, this, create);
    gl->addWidget(new QLabel(u"Başlık:"_s), 0, 0);
    gl->addWidget(edt_bs_title, 0, 1, 1, 2);
    gl->addWidget(new QLabel(u"Sunucu:"_s), 0, 3);
    gl->addWidget(cmb_bs_srv, 0, 4);
    gl->addWidget(new QLabel(u"Hedef Çar:"_s), 0, 5);
    gl->addWidget(cmb_bs_char, 0, 6);
    gl->addWidget(new QLabel(u"Scroll:"_s), 1, 0);
    gl->addWidget(cmb_bs_scroll, 1, 1);
    gl->addWidget(new QLabel(u"Alınan BUS:"_s), 1, 2);
    gl->addWidget(bus_preset_w, 1, 3);
    gl->addWidget(new QLabel(u"BUS (M):"_s), 1, 4);
    gl->addWidget(edt_bs_unit_m, 1, 5);
    gl->addWidget(cmb_bs_alloc, 1, 6);
    gl->addWidget(new QLabel(u"Ek Materyal:"_s), 2, 0);
    gl->addWidget(edt_bs_extra_nm, 2, 1, 1, 2);
    gl->addWidget(new QLabel(u"Ek Adet:"_s), 2, 3);
    gl->addWidget(spn_bs_extra_qty, 2, 4);
    gl->addWidget(new QLabel(u"Ek (M):"_s), 2, 5);
    gl->addWidget(ex_row, 2, 6);
}

NewSessionForm::~NewSessionForm() {
    // The children go while this class's members still exist. Left to the base destructor, they
    // would be destroyed after those members, and a signal sent on their way out could still run a
    // lambda above that uses them.
    drop_widgets(this);
}

// ---------------------------------------------------------------- shown or hidden

void NewSessionForm::set_shown(bool shown) {
    // The signal goes out on every call, even when the visibility stays the same, so a listener
    // must cope with the same value twice in a row.
    setVisible(shown);
    Q_EMIT shown_changed(shown);
}

void NewSessionForm::_toggle_new_session_panel() {
    // Set before the visibility changes, so that a refresh set off by the signal already leaves
    // the form alone.
    m_user_toggled = true;
    // Shown on its page, whichever page the tab shows.
    const bool was_visible = !isHidden();
    set_shown(!was_visible);
    if (!was_visible) edt_bs_title->setFocus();
}

void NewSessionForm::_open_new_session_panel() {
    // Unlike the toggle, this leaves an open form open and just brings the focus back to the
    // title.
    m_user_toggled = true;
    set_shown(true);
    edt_bs_title->setFocus();
}

void NewSessionForm::_hide_new_session_panel() {
    // Closing counts as a choice too: even a server filter without sessions doesn't bring the form
    // back until reset_new_form clears the mark.
    m_user_toggled = true;
    set_shown(false);
}

void NewSessionForm::reset_new_form() {
    m_user_toggled = false;
    set_shown(false);
}

void NewSessionForm::follow_sessions(bool none) {
    if (!m_user_toggled) set_shown(none);
}

// ---------------------------------------------------------------- choices

void NewSessionForm::refill_chars(const QString& bound) {
    refill_char_choice(cmb_bs_char, m_ctx.app()->state, bound);
}

void NewSessionForm::fill_servers(const QVariantMap& settings, const QString& srv, bool force) {
    fill_server_choice(cmb_bs_srv, settings, srv, force);
}

// ---------------------------------------------------------------- creating

void NewSessionForm::_create_bulk_session() {
    // Edits still waiting in the tab go first; when that fails, nothing is checked or sent.
    if (!m_ctx.flush_before(u"Hata"_s)) return;
    // Each price has its own upper limit, taken from the stored field it ends up in. The text is
    // read in "M" here as it is in the body below, so the check and the request agree on the unit.
    auto amount = [](QLineEdit* edit, const QString& label, const QString& key) {
        const qint64 max = merchant::whole_range(core::keys::upgrade_sessions, key).max;
        return widgets::FieldCheck{edit, widgets::amount_problem(label, edit->text(), u"M"_s, max),
                                   u"Geçersiz Tutar"_s};
    };
    // Only the two counts and two prices can stop the request. The title and the extra material's
    // name may stay empty.
    if (!widgets::accept_fields(m_ctx.tab(),
                                {widgets::check(spn_bs_qty),
                                 amount(edt_bs_unit_m, u"BUS (M)"_s, u"scroll_unit_coins"_s),
                                 widgets::check(spn_bs_extra_qty),
                                 amount(edt_bs_extra_m, u"Ek (M)"_s, u"extra_material_unit_coins"_s)}))
        return;
    const QVariantMap settings = core::map(m_ctx.app()->state, core::keys::settings);
    QString scroll = cmb_bs_scroll->currentText().trimmed();
    // An emptied box falls back to the first option, and to "BUS" should the option list itself be
    // empty.
    if (scroll.isEmpty()) scroll = icons::SCROLL_OPTIONS().value(0, u"BUS"_s);
    double tax = core::rules::tax_rate_or_default(settings);
    // A rate of exactly 0 counts as not set: 0 becomes the default rate, while 2.5 is sent as 2.5.
    if (tax == 0.0) tax = core::rules::DEFAULT_TAX_RATE;
    QString alloc = cmb_bs_alloc->currentData().toString();
    // With no entry selected the data is an invalid variant, which reads as empty text; the
    // fallback is the mode of the first entry.
    if (alloc.isEmpty()) alloc = u"absorb_into_passed"_s;
    // Both leftover counts start at 0, as nothing has been used yet. Prices leave as whole coins
    // although the form holds them in "M", and the character goes by its entry's data while the
    // server goes by its shown text.
    const QVariantMap body{
        {u"title"_s, edt_bs_title->text().trimmed()},
        {u"server_name"_s, cmb_bs_srv->currentText()},
        {u"scroll_name"_s, scroll},
        {u"scroll_bought_qty"_s, spn_bs_qty->value()},
        {u"scroll_leftover_qty"_s, 0},
        {u"scroll_unit_coins"_s, merchant::to_coins(edt_bs_unit_m->text(), u"M"_s)},
        {u"extra_material_name"_s, edt_bs_extra_nm->text().trimmed()},
        {u"extra_material_qty"_s, spn_bs_extra_qty->value()},
        {u"extra_material_leftover_qty"_s, 0},
        {u"extra_material_unit_coins"_s, merchant::to_coins(edt_bs_extra_m->text(), u"M"_s)},
        {u"tax_rate"_s, tax},
        {u"default_target_char"_s, cmb_bs_char->currentData().toString()},
        {u"cost_allocation_mode"_s, alloc}};
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"POST"_s, wire::paths::upgrade_sessions(), body);
    // Returning before anything is cleared keeps the typed values for another try.
    if (!answer) return;
    // Server, character, scroll, BUS count and BUS price stay as they are for the next session;
    // only the title and the extra material are emptied.
    edt_bs_title->clear();
    edt_bs_extra_nm->clear();
    spn_bs_extra_qty->setValue(0);
    edt_bs_extra_m->clear();
    // The first session of the answer is taken as the new one, which relies on the service listing
    // it first. With an empty list or an unusable id the active session stays unchanged.
    const QVariantList sessions = core::list(*answer, core::keys::upgrade_sessions);
    if (!sessions.isEmpty())
        if (const auto id = read_id(sessions.first().toMap().value(core::keys::id)))
            m_ctx.set_active_session_id(id);
    // The new session is still open, so the "completed" filter would hide it from the list; other
    // filters are left alone.
    if (m_ctx._session_filter() == u"completed"_s) m_ctx.set_session_filter(u"all"_s);
    // The selection, the filter and the form's mark are all settled before the shell gets the
    // answer, so that a refresh it starts works with the new session and may decide again whether
    // the form shows.
    reset_new_form();
    m_ctx.hand_to_shell(*answer,
                        u"📦 Yeni Toplu Upgrade Seansı açıldı! Şimdi çantaya itemleri ekleyebilirsin."_s);
    // Sent last, so that a listener moving the focus to the bag finds the new state already handed
    // over.
    Q_EMIT created();
}

} // namespace forgeboard
