/*
 * Builds the settings form as three group boxes and turns clicks and changes into signals, without
 * saving or checking anything itself. The constructor makes the boxes from top to bottom and hands
 * each one's layout to a build method. Start values go into the slot list and the check boxes
 * before their signals are connected, so building the form reports no change. Only the name and
 * party fields are kept as members, because the window reads their text later; the other controls
 * send their new value with the signal.
 */
#include "harvestdesk/settings_tab.h"

#include "harvestdesk/ui_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace harvestdesk {

SettingsTab::SettingsTab(const Start& start, QWidget* parent) : QWidget(parent) {
    setObjectName(u"tab_settings"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    // The box is created without a parent; adding it to the tab's layout gives it one, and with
    // that an owner. The title is copied first because replace changes the string in place.
    const auto group = [&](const QString& title) {
        QString text = title;
        auto* box = new QGroupBox(text.replace(u"&"_s, u"&&"_s)); // "&" is meant, not a mnemonic
        auto* l = new QVBoxLayout(box);
        l->setSpacing(8);
        layout->addWidget(box);
        return l;
    };
    build_party_group(group(u"👤 Karakter & Parti Ayarları"_s), start);
    build_spot_group(group(u"🎯 Slot & Filtre Ayarları"_s), start);
    build_screen_group(group(u"🎯 Ekran & OBS Mini Bar"_s));
    // Takes up the spare height, so the groups stay together at the top.
    layout->addStretch();
}

void SettingsTab::build_party_group(QVBoxLayout* who, const Start& start) {
    auto* name_row = new QHBoxLayout();
    name_row->addWidget(plain_label(u"Benim Oyun İçi Nickim:"_s));
    m_name = new QLineEdit(start.my_name);
    m_name->setObjectName(u"txt_my_name"_s);
    m_name->setFixedWidth(200);
    name_row->addWidget(m_name);
    auto* btn_name = new QPushButton(u"💾 Nicki Güncelle"_s);
    // The lambda drops the checked flag that clicked carries, as the tab's own signal has no
    // argument.
    connect(btn_name, &QPushButton::clicked, this, [this] { Q_EMIT save_name_clicked(); });
    name_row->addWidget(btn_name);
    name_row->addStretch();
    who->addLayout(name_row);

    auto* party_row = new QHBoxLayout();
    party_row->addWidget(plain_label(u"Parti Üyeleri (Virgülle ayırın):"_s));
    // Joined with a comma, which is one of the separators save_party_members splits on, so an
    // untouched field gives the same names back.
    m_party = new QLineEdit(start.party_members.join(u", "_s));
    m_party->setObjectName(u"txt_party_members"_s);
    m_party->setPlaceholderText(u"Örn: Warrior1, Priest1, Mage1"_s);
    party_row->addWidget(m_party, 2);
    auto* btn_party = new QPushButton(u"💾 Partiyi Kaydet"_s);
    btn_party->setStyleSheet(u"background-color: #0284c7; color: white; font-weight: bold;"_s);
    connect(btn_party, &QPushButton::clicked, this, [this] { Q_EMIT save_party_clicked(); });
    party_row->addWidget(btn_party);
    auto* btn_clear = new QPushButton(u"🧹 Temizle"_s);
    connect(btn_clear, &QPushButton::clicked, this, [this] { Q_EMIT clear_party_clicked(); });
    party_row->addWidget(btn_clear);
    who->addLayout(party_row);
}

void SettingsTab::build_spot_group(QVBoxLayout* spot, const Start& start) {
    auto* slot_row = new QHBoxLayout();
    slot_row->addWidget(plain_label(u"Aktif Farm Slotu:"_s));
    auto* combo_slot = new QComboBox();
    combo_slot->setObjectName(u"combo_slot"_s);
    combo_slot->addItems(start.slots);
    // A stored spot that is no longer in the list is not selected; the box then stays on its first
    // entry, and no signal tells the window of the difference.
    if (start.slots.contains(start.selected_slot)) combo_slot->setCurrentText(start.selected_slot);
    // Connected after the list is filled and the spot selected. Earlier, both steps would emit
    // slot_changed, whose handler in the window saves the settings.
    connect(combo_slot, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { Q_EMIT slot_changed(text); });
    slot_row->addWidget(combo_slot, 1);
    auto* chk_slot_filter = new QCheckBox(u"Slot Filtresi Etkinleştir (Yalnızca Slot Droplarını Say)"_s);
    chk_slot_filter->setObjectName(u"chk_slot_filter"_s);
    // Set before the connect for the same reason: a start value is not a choice of the user.
    chk_slot_filter->setChecked(start.slot_filter_enabled);
    connect(chk_slot_filter, &QCheckBox::toggled, this,
            [this](bool checked) { Q_EMIT slot_filter_toggled(checked); });
    slot_row->addWidget(chk_slot_filter);
    spot->addLayout(slot_row);
    auto* option_row = new QHBoxLayout();
    auto* chk_sound = new QCheckBox(u"🔔 Değerli Drop Düştüğünde Ses Bildirimi Çal"_s);
    chk_sound->setObjectName(u"chk_sound"_s);
    chk_sound->setChecked(start.sound_alerts);
    connect(chk_sound, &QCheckBox::toggled, this, [this](bool checked) { Q_EMIT sound_toggled(checked); });
    option_row->addWidget(chk_sound);
    option_row->addStretch();
    spot->addLayout(option_row);
}

// Needs no start values, since both buttons only pass on a request and the window holds the region
// and the mini bar.
void SettingsTab::build_screen_group(QVBoxLayout* screen) {
    QLabel* hint = plain_label(
        u"OBS Chat veya Knight Online All Chat log alanını seçmek için aşağıdaki butonu kullanın:"_s);
    hint->setStyleSheet(u"color: #94a3b8;"_s);
    screen->addWidget(hint);
    auto* button_row = new QHBoxLayout();
    auto* btn_region = new QPushButton(u"🎯 Chat Log Alanını Seç (ROI)"_s);
    btn_region->setStyleSheet(
        u"background-color: #4f46e5; color: white; font-weight: bold; padding: 8px 16px;"_s);
    connect(btn_region, &QPushButton::clicked, this, [this] { Q_EMIT region_clicked(); });
    button_row->addWidget(btn_region);
    auto* btn_bar = new QPushButton(u"📌 OBS Mini Şeffaf Barını Aç / Kapat"_s);
    connect(btn_bar, &QPushButton::clicked, this, [this] { Q_EMIT mini_bar_clicked(); });
    button_row->addWidget(btn_bar);
    button_row->addStretch();
    screen->addLayout(button_row);
}

QString SettingsTab::typed_name() const {
    // The raw text, spaces included; save_user_name strips it and ignores an empty result.
    return m_name->text();
}

QString SettingsTab::typed_party() const {
    return m_party->text();
}

void SettingsTab::clear_party_text() {
    // Empties the field only. No signal of the tab follows, so the caller has to change the party
    // itself, as clear_party_members does.
    m_party->clear();
}

} // namespace harvestdesk
