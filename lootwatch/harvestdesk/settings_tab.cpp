#include "harvestdesk/settings_tab.h"

#include "areapick/areapick.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/share_tab.h"
#include "harvestdesk/ui_util.h"
#include "harvestdesk/worker.h"
#include "uikit/messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

SettingsTab::SettingsTab(MainWindow& window, QWidget* parent) : QWidget(parent), m_w(window) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    const auto group = [&](const QString& title) {
        QString text = title;
        auto* box = new QGroupBox(text.replace(u"&"_s, u"&&"_s)); // "&" is meant, not a mnemonic
        auto* l = new QVBoxLayout(box);
        l->setSpacing(8);
        layout->addWidget(box);
        return l;
    };
    build_party_group(group(u"👤 Karakter & Parti Ayarları"_s));
    build_spot_group(group(u"🎯 Slot & Filtre Ayarları"_s));
    build_screen_group(group(u"🎯 Ekran & OBS Mini Bar"_s));
    layout->addStretch();
}

void SettingsTab::build_party_group(QVBoxLayout* who) {
    auto* name_row = new QHBoxLayout();
    name_row->addWidget(plain_label(u"Benim Oyun İçi Nickim:"_s));
    txt_my_name = new QLineEdit(m_w.my_name);
    txt_my_name->setFixedWidth(200);
    name_row->addWidget(txt_my_name);
    auto* btn_name = new QPushButton(u"💾 Nicki Güncelle"_s);
    connect(btn_name, &QPushButton::clicked, this, [this] { save_user_name(); });
    name_row->addWidget(btn_name);
    name_row->addStretch();
    who->addLayout(name_row);

    auto* party_row = new QHBoxLayout();
    party_row->addWidget(plain_label(u"Parti Üyeleri (Virgülle ayırın):"_s));
    txt_party_members = new QLineEdit(m_w.party_members.join(u", "_s));
    txt_party_members->setPlaceholderText(u"Örn: Warrior1, Priest1, Mage1"_s);
    party_row->addWidget(txt_party_members, 2);
    auto* btn_party = new QPushButton(u"💾 Partiyi Kaydet"_s);
    btn_party->setStyleSheet(u"background-color: #0284c7; color: white; font-weight: bold;"_s);
    connect(btn_party, &QPushButton::clicked, this, [this] { save_party_members(); });
    party_row->addWidget(btn_party);
    auto* btn_clear = new QPushButton(u"🧹 Temizle"_s);
    connect(btn_clear, &QPushButton::clicked, this, [this] { clear_party_members(); });
    party_row->addWidget(btn_clear);
    who->addLayout(party_row);
}

void SettingsTab::build_spot_group(QVBoxLayout* spot) {
    auto* slot_row = new QHBoxLayout();
    slot_row->addWidget(plain_label(u"Aktif Farm Slotu:"_s));
    combo_slot = new QComboBox();
    combo_slot->addItems(m_w.slots.keys());
    if (m_w.slots.contains(m_w.selected_slot)) combo_slot->setCurrentText(m_w.selected_slot);
    connect(combo_slot, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { on_slot_changed(text); });
    slot_row->addWidget(combo_slot, 1);
    chk_slot_filter = new QCheckBox(u"Slot Filtresi Etkinleştir (Yalnızca Slot Droplarını Say)"_s);
    chk_slot_filter->setChecked(m_w.slot_filter_enabled);
    connect(chk_slot_filter, &QCheckBox::toggled, this,
            [this](bool checked) { on_slot_filter_toggled(checked); });
    slot_row->addWidget(chk_slot_filter);
    spot->addLayout(slot_row);
    auto* option_row = new QHBoxLayout();
    chk_sound = new QCheckBox(u"🔔 Değerli Drop Düştüğünde Ses Bildirimi Çal"_s);
    chk_sound->setChecked(core::boolean(m_w.cfg, u"sound_alerts"_s, true));
    connect(chk_sound, &QCheckBox::toggled, this, [this](bool checked) { on_sound_toggled(checked); });
    option_row->addWidget(chk_sound);
    option_row->addStretch();
    spot->addLayout(option_row);
}

void SettingsTab::build_screen_group(QVBoxLayout* screen) {
    MainWindow* w = &m_w;
    QLabel* hint = plain_label(
        u"OBS Chat veya Knight Online All Chat log alanını seçmek için aşağıdaki butonu kullanın:"_s);
    hint->setStyleSheet(u"color: #94a3b8;"_s);
    screen->addWidget(hint);
    auto* button_row = new QHBoxLayout();
    auto* btn_region = new QPushButton(u"🎯 Chat Log Alanını Seç (ROI)"_s);
    btn_region->setStyleSheet(
        u"background-color: #4f46e5; color: white; font-weight: bold; padding: 8px 16px;"_s);
    connect(btn_region, &QPushButton::clicked, w, [w] { w->open_areapick(); });
    button_row->addWidget(btn_region);
    auto* btn_bar = new QPushButton(u"📌 OBS Mini Şeffaf Barını Aç / Kapat"_s);
    connect(btn_bar, &QPushButton::clicked, w, [w] { w->toggle_mini_bar(); });
    button_row->addWidget(btn_bar);
    button_row->addStretch();
    screen->addLayout(button_row);
}

void SettingsTab::save_user_name() {
    const QString name = core::strip(txt_my_name->text());
    if (name.isEmpty()) return;
    const QString old_name = m_w.my_name;
    m_w.my_name = name;
    m_w.cfg.insert(u"user_name"_s, name);
    // The player is no member of the own party under the new name.
    QStringList& party_members = m_w.party_members;
    const qsizetype members_before = party_members.size();
    party_members.removeIf([&](const QString& m) { return core::lower(m) == core::lower(name); });
    // Amounts typed for the player's row go on with the row.
    m_w.share_part()->rename_member(old_name, name);
    m_w.publish_live_state();
    if (!m_w.save_settings()) return;
    {
        // Between two frames: the chat on screen counts as read, so the lines booked under the old
        // name are not booked again under the new one; lines from now on carry the new name.
        chatreader::ChatScanner& scanner = *m_w.scanner;
        const std::lock_guard scan(scanner.scan_lock);
        scanner.set_user_name(name);
        if (m_w.is_active) {
            scanner.reset_state();
            scanner.set_party_members(party_members);
        } else if (party_members.size() != members_before) {
            scanner.set_party_members(party_members);
        }
    }
    if (party_members.size() != members_before) m_w.share_part()->follow_party(party_members.size());
    m_w.top_bar()->show_name(name);
    m_w.refresh_active_tab();
    uikit::information(&m_w, u"Kaydedildi"_s,
                       box_text(u"Kullanıcı adı '"_s + name + u"' olarak güncellendi."_s));
}

void SettingsTab::party_changed(const QStringList& names) {
    m_w.scanner->set_party_members(names);
    m_w.share_part()->follow_party(names.size());
    m_w.refresh_active_tab();
}

void SettingsTab::save_party_members() {
    static const QRegularExpression separators(u"[,;\\n\\r]+"_s);
    QStringList names;
    for (const QString& piece : core::strip(txt_party_members->text()).split(separators)) {
        const QString name = core::strip(piece);
        if (!name.isEmpty()) names.append(name);
    }
    const QStringList kept = holding_loot(names);
    m_w.party_members = names + kept;
    m_w.cfg.insert(u"party_members"_s, names);
    m_w.publish_live_state();
    if (!m_w.save_settings()) return;
    party_changed(m_w.party_members);
    QString text =
        u"Toplam "_s + QString::number(names.size()) + u" parti üyesi kaydedildi:\n"_s + names.join(u", "_s);
    if (!kept.isEmpty())
        text +=
            u"\n\nBu oturumda drop veya coin kaydı olduğu için paylaşımda kalanlar: "_s + kept.join(u", "_s);
    uikit::information(&m_w, u"Parti Kaydedildi"_s, box_text(text));
}

void SettingsTab::clear_party_members() {
    txt_party_members->clear();
    m_w.party_members = holding_loot({});
    m_w.cfg.insert(u"party_members"_s, QStringList());
    m_w.publish_live_state();
    if (!m_w.save_settings()) return;
    party_changed(m_w.party_members);
}

QStringList SettingsTab::holding_loot(const QStringList& listed) const {
    if (!m_w.session_id || *m_w.session_id == 0) return {};
    QStringList held;
    try {
        held = m_w.db->get_session_party_members(*m_w.session_id, m_w.my_name);
    } catch (const database::DatabaseError& e) {
        print_line(u"save_party_members hatası: "_s + e.message());
        held = m_w.party_members;
    }
    QStringList out;
    for (const QString& name : held) {
        const auto same = [&](const QString& n) { return core::lower(n) == core::lower(name); };
        if (core::lower(name) != core::lower(m_w.my_name) &&
            std::none_of(listed.begin(), listed.end(), same) && std::none_of(out.begin(), out.end(), same))
            out.append(name);
    }
    return out;
}

void SettingsTab::on_slot_changed(const QString& slot_name) {
    m_w.selected_slot = slot_name;
    m_w.cfg.insert(u"selected_slot"_s, slot_name);
    if (!m_w.save_settings()) return;
    m_w.top_bar()->show_slot(slot_name);
    m_w.sync_slot_filter();
}

void SettingsTab::on_slot_filter_toggled(bool checked) {
    m_w.slot_filter_enabled = checked;
    m_w.cfg.insert(u"slot_filter_enabled"_s, checked);
    if (!m_w.save_settings()) return;
    m_w.sync_slot_filter();
}

void SettingsTab::on_sound_toggled(bool checked) {
    m_w.cfg.insert(u"sound_alerts"_s, checked);
    m_w.save_settings();
}

} // namespace harvestdesk
