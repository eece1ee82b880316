/*
 * Shows the spawn duration of each slot as minutes and seconds and writes the edited values back
 * to the slots on save. The constructor builds one row per slot and stores its boxes in
 * m_slot_inputs together with the values first shown. The clear and preset buttons change only the
 * boxes and labels; save_and_apply is what reaches the slots, after the boxes have been checked.
 * Comparing a box with its first shown value tells an edited row from an untouched one, which
 * protects durations the boxes cannot show in full.
 */
#include "spawnstrip/durations_dialog.h"

#include "spawnstrip/manager.h"
#include "spawnstrip/slot.h"
#include "widgets/fields.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace spawnstrip {
namespace {
// Text and style are replaced together, so a label that changes status keeps no colour or font
// from the one before.
void set_status(QLabel* lbl, const QString& text, const QString& css) {
    lbl->setText(text);
    lbl->setStyleSheet(css);
}
void status_detected(QLabel* l) {
    set_status(l, u"✅ Tespit Edildi"_s, u"color: #34d399; font-weight: bold; font-size: 10px;"_s);
}
void status_undetermined(QLabel* l) {
    set_status(l, u"⚠️ Belirsiz"_s, u"color: #94a3b8; font-style: italic; font-size: 10px;"_s);
}
void status_manual(QLabel* l) {
    set_status(l, u"✅ Manuel"_s, u"color: #38bdf8; font-weight: bold; font-size: 10px;"_s);
}
} // namespace

MobDurationSettingsDialog::MobDurationSettingsDialog(SpawnstripManager* manager_, QWidget* parent)
    : QDialog(parent), m_manager(manager_) {
    setWindowTitle(u"Dispek & Grude Çıkış Süreleri (10 Slot Bağımsız)"_s);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setMinimumSize(640, 480);
    setStyleSheet(
        u"QDialog { background-color: #0b0f19; color: #f8fafc; font-family: 'Segoe UI'; } "
        "QGroupBox { border: 1px solid #334155; border-radius: 6px; margin-top: 10px; font-weight: bold; "
        "color: #94a3b8; padding-top: 10px; } "
        "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; } "
        "QLabel { color: #cbd5e1; font-size: 11px; } "
        "QAbstractSpinBox { background-color: #1e293b; color: #f8fafc; border: 1px solid #475569; padding: "
        "4px; "
        "border-radius: 4px; font-size: 12px; font-weight: bold; } "
        "QAbstractSpinBox[invalid=\"true\"] { border: 1px solid #f87171; } "
        "QPushButton { background-color: #0284c7; color: white; border: none; border-radius: 4px; "
        "padding: 6px 14px; font-weight: bold; font-size: 11px; } "
        "QPushButton:hover { background-color: #0369a1; } "
        "QPushButton#btnCancel { background-color: #334155; } "
        "QPushButton#btnCancel:hover { background-color: #475569; } "
        "QPushButton#btnResetSingle { background-color: #7f1d1d; color: #fca5a5; padding: 3px 8px; "
        "font-size: 10px; } "
        "QPushButton#btnResetSingle:hover { background-color: #991b1b; }"_s);

    auto* layout = new QVBoxLayout(this);

    auto* info_lbl = new QLabel(
        u"💡 <b>Bilgi:</b> Süreler, şerit üzerinde <b>[ Kesildi ]</b> basılıp mob doğunca <b>[ DOĞDU ]</b> "
        "basıldığında <u>otomatik tespit edilip buraya işlenir</u>.<br>Her bir mobun süresini buradan "
        "bağımsız "
        "olarak el ile de ayarlayabilirsiniz."_s,
        this);
    info_lbl->setTextFormat(Qt::RichText);
    info_lbl->setWordWrap(true);
    info_lbl->setStyleSheet(u"background-color: #1e293b; border-left: 3px solid #38bdf8; padding: 8px; "
                            "border-radius: 4px; color: #e2e8f0; font-size: 11px;"_s);
    layout->addWidget(info_lbl);

    auto* grid_container = new QWidget(this);
    auto* grid_layout = new QHBoxLayout(grid_container);
    grid_layout->setContentsMargins(0, 5, 0, 5);

    auto* box_grude = new QGroupBox(u"4 Adet Grude (Grudge Knight)"_s, grid_container);
    box_grude->setStyleSheet(u"QGroupBox { border-color: #d97706; } QGroupBox::title { color: #fbbf24; }"_s);
    auto* grude_layout = new QVBoxLayout(box_grude);
    auto* box_dispek = new QGroupBox(u"6 Adet Dispek (Dispatched Knight)"_s, grid_container);
    box_dispek->setStyleSheet(u"QGroupBox { border-color: #0284c7; } QGroupBox::title { color: #38bdf8; }"_s);
    auto* dispek_layout = new QVBoxLayout(box_dispek);

    // Rows follow the order of the manager's slots. The slot type picks the group box, the colour
    // and, at the end of the loop, the layout; a type other than grude lands in the dispek group.
    for (const auto& [id, slot] : m_manager->slots()) {
        const bool grude = slot->slot_type() == u"grude"_s;
        auto* row_frame = new QFrame(grude ? static_cast<QWidget*>(box_grude) : box_dispek);
        row_frame->setStyleSheet(
            u"background-color: #111827; border: 1px solid #1f2937; border-radius: 4px; padding: 2px;"_s);
        auto* r_lay = new QHBoxLayout(row_frame);
        r_lay->setContentsMargins(6, 4, 6, 4);

        // The label is rich text, so a name containing < or & must be escaped or it would be read
        // as markup.
        auto* lbl_n = new QLabel(u"<b>"_s + slot->name().toHtmlEscaped() + u"</b>"_s, row_frame);
        Q_SET_OBJECT_NAME(lbl_n);
        lbl_n->setTextFormat(Qt::RichText);
        lbl_n->setMinimumWidth(90);
        lbl_n->setStyleSheet(grude ? u"color: #fbbf24;"_s : u"color: #38bdf8;"_s);

        const SlotTiming t = slot->timing();
        // A measured 3725 seconds shows as 62 and 5. A slot that is not measured shows 0 and 0,
        // whatever duration it holds.
        const qint64 cur_m = t.is_measured ? t.duration_sec / 60 : 0;
        const qint64 cur_s = t.is_measured ? t.duration_sec % 60 : 0;

        // A duration longer than the boxes show is shown at their top and kept while untouched.
        auto* spin_m = new widgets::CountBox(slot->name() + u" (dk)"_s, row_frame);
        Q_SET_OBJECT_NAME(spin_m);
        spin_m->setRange(0, 999);
        // 60000 seconds is 1000 minutes and shows as 999. A negative duration gives negative
        // parts, which show as 0.
        spin_m->setValue(std::clamp<qint64>(cur_m, 0, 999));
        spin_m->set_suffix(u" dk"_s);
        spin_m->setFixedWidth(68);

        auto* spin_s = new widgets::CountBox(slot->name() + u" (sn)"_s, row_frame);
        Q_SET_OBJECT_NAME(spin_s);
        spin_s->setRange(0, 59);
        spin_s->setValue(std::clamp<qint64>(cur_s, 0, 59));
        spin_s->set_suffix(u" sn"_s);
        spin_s->setFixedWidth(62);

        auto* status_lbl = new QLabel(row_frame);
        Q_SET_OBJECT_NAME(status_lbl);
        // A measured slot with a duration of 0 still reads as undetermined; save_and_apply uses
        // the same pair of conditions.
        if (t.is_measured && t.duration_sec > 0)
            status_detected(status_lbl);
        else
            status_undetermined(status_lbl);

        auto* btn_clear = new QPushButton(u"Temizle"_s, row_frame);
        // The name ties the button to the #btnResetSingle rules in the style sheet above, so the
        // two must change together. It is shared by the clear buttons of all rows.
        btn_clear->setObjectName(u"btnResetSingle"_s);
        btn_clear->setToolTip(u"Bu slotun tespit edilen süresini sıfırla"_s);
        // Clears the row on screen only. The slot keeps its duration until save, when the changed
        // boxes lead to set_duration(0), and cancelling leaves it as it was.
        connect(btn_clear, &QPushButton::clicked, this, [spin_m, spin_s, status_lbl] {
            spin_m->setValue(0);
            spin_s->setValue(0);
            status_undetermined(status_lbl);
        });

        r_lay->addWidget(lbl_n);
        r_lay->addWidget(spin_m);
        r_lay->addWidget(spin_s);
        r_lay->addWidget(status_lbl);
        r_lay->addWidget(btn_clear);

        // The shown values are read back from the boxes, after the clamping, so the later
        // comparison is with what the user saw and not with the slot's real duration.
        m_slot_inputs.emplace_back(id, Row{spin_m, spin_s, status_lbl, spin_m->value(), spin_s->value()});
        (grude ? grude_layout : dispek_layout)->addWidget(row_frame);
    }
    // The stretch takes up spare height, so the rows stay packed at the top even when the other
    // group is taller.
    grude_layout->addStretch();
    dispek_layout->addStretch();
    grid_layout->addWidget(box_grude);
    grid_layout->addWidget(box_dispek);
    layout->addWidget(grid_container);

    auto* bottom_bar = new QHBoxLayout();
    auto* btn_preset_45 = new QPushButton(u"Toplu 45 dk Yap"_s, this);
    Q_SET_OBJECT_NAME(btn_preset_45);
    auto* btn_preset_60 = new QPushButton(u"Toplu 60 dk Yap"_s, this);
    Q_SET_OBJECT_NAME(btn_preset_60);
    btn_preset_45->setStyleSheet(u"background-color: #334155; font-size: 10px;"_s);
    btn_preset_60->setStyleSheet(u"background-color: #334155; font-size: 10px;"_s);
    connect(btn_preset_45, &QPushButton::clicked, this, [this] { fill_all_minutes(45); });
    connect(btn_preset_60, &QPushButton::clicked, this, [this] { fill_all_minutes(60); });
    auto* btn_cancel = new QPushButton(u"İptal"_s, this);
    btn_cancel->setObjectName(u"btnCancel"_s);
    // Nothing has been written to the slots before a save, so cancelling has nothing to undo.
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* btn_save = new QPushButton(u"💾 Değişiklikleri Kaydet"_s, this);
    connect(btn_save, &QPushButton::clicked, this, [this] { save_and_apply(); });
    bottom_bar->addWidget(btn_preset_45);
    bottom_bar->addWidget(btn_preset_60);
    bottom_bar->addStretch();
    bottom_bar->addWidget(btn_cancel);
    bottom_bar->addWidget(btn_save);
    layout->addLayout(bottom_bar);
}

// Gives null for an unknown id. The pointer leads into m_slot_inputs, so it must not be kept
// longer than the dialog.
const MobDurationSettingsDialog::Row* MobDurationSettingsDialog::row(const QString& slot_id) const {
    for (const auto& [id, r] : m_slot_inputs)
        if (id == slot_id) return &r;
    return nullptr;
}

// Overwrites each row, including those with a detected duration. The slots themselves change only
// if the user then saves.
void MobDurationSettingsDialog::fill_all_minutes(int minutes) {
    for (const auto& [id, r] : m_slot_inputs) {
        r.spin_m->setValue(minutes);
        r.spin_s->setValue(0);
        status_manual(r.status_lbl);
    }
}

// Runs in two passes: every box is checked before the first slot is changed, so a refused value
// leaves the dialog open with no slot altered.
void MobDurationSettingsDialog::save_and_apply() {
    for (const auto& [id, r] : m_slot_inputs)
        for (const widgets::CountBox* box : {r.spin_m, r.spin_s})
            if (!widgets::accept_fields(this, {widgets::check(box)})) return;
    for (const auto& [id, r] : m_slot_inputs) {
        // The slot is looked up again by id because a row stores no slot pointer; an id that gives
        // none is skipped.
        TimerSlotWidget* slot = m_manager->slots().value(id);
        if (!slot) continue;
        // This compares values, not editing history, so a box changed and then set back counts as
        // untouched.
        const bool untouched = r.spin_m->value() == r.shown_m && r.spin_s->value() == r.shown_s;
        const SlotTiming t = slot->timing();
        // Keeps a duration the boxes cut short: 60000 seconds shown as 999 and 0 stays 60000. The
        // timing is read now, not when the dialog opened, so a duration measured in the meantime
        // also survives in an untouched row. An untouched row without a measured duration goes on
        // to set_duration.
        if (untouched && t.is_measured && t.duration_sec > 0) continue;
        // The largest result is 999 * 60 + 59 = 59999 seconds.
        slot->set_duration(r.spin_m->value() * 60 + r.spin_s->value());
    }
    // Saved after the loop, so the file gets the new durations in one write. save_config lets no
    // exception out, so a failed write does not keep the dialog from closing.
    m_manager->save_config();
    m_manager->tick();
    accept();
}

} // namespace spawnstrip
