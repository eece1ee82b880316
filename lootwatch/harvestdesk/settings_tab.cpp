// The settings tab: the player's name, the party, the farm spot and its filter, the sound alert,
// the chat region and the mini bar.
#include "harvestdesk/mainwindow.h"

#include "areapick/areapick.h"
#include "core/records.h"
#include "core/text.h"
#include "harvestdesk/format.h"
#include "harvestdesk/ui_util.h"
#include "harvestdesk/worker.h"
#include "widgets/messages.h"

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

#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

void MainWindow::init_tab_settings() {
    auto* layout = new QVBoxLayout(tab_settings);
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

    QVBoxLayout* who = group(u"👤 Karakter & Parti Ayarları"_s);
    auto* name_row = new QHBoxLayout();
    name_row->addWidget(plain_label(u"Benim Oyun İçi Nickim:"_s));
    txt_my_name = new QLineEdit(my_name);
    txt_my_name->setFixedWidth(200);
    name_row->addWidget(txt_my_name);
    auto* btn_name = new QPushButton(u"💾 Nicki Güncelle"_s);
    connect(btn_name, &QPushButton::clicked, this, [this] { save_user_name(); });
    name_row->addWidget(btn_name);
    name_row->addStretch();
    who->addLayout(name_row);

    auto* party_row = new QHBoxLayout();
    party_row->addWidget(plain_label(u"Parti Üyeleri (Virgülle ayırın):"_s));
    txt_party_members = new QLineEdit(party_members.join(u", "_s));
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

    QVBoxLayout* spot = group(u"🎯 Slot & Filtre Ayarları"_s);
    auto* slot_row = new QHBoxLayout();
    slot_row->addWidget(plain_label(u"Aktif Farm Slotu:"_s));
    combo_slot = new QComboBox();
    combo_slot->addItems(slots.keys());
    if (slots.contains(selected_slot)) combo_slot->setCurrentText(selected_slot);
    connect(combo_slot, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { on_slot_changed(text); });
    slot_row->addWidget(combo_slot, 1);
    chk_slot_filter = new QCheckBox(u"Slot Filtresi Etkinleştir (Yalnızca Slot Droplarını Say)"_s);
    chk_slot_filter->setChecked(slot_filter_enabled);
    connect(chk_slot_filter, &QCheckBox::toggled, this,
            [this](bool checked) { on_slot_filter_toggled(checked); });
    slot_row->addWidget(chk_slot_filter);
    spot->addLayout(slot_row);
    auto* option_row = new QHBoxLayout();
    chk_sound = new QCheckBox(u"🔔 Değerli Drop Düştüğünde Ses Bildirimi Çal"_s);
    chk_sound->setChecked(core::boolean(cfg, u"sound_alerts"_s, true));
    connect(chk_sound, &QCheckBox::toggled, this, [this](bool checked) { on_sound_toggled(checked); });
    option_row->addWidget(chk_sound);
    option_row->addStretch();
    spot->addLayout(option_row);

    QVBoxLayout* screen = group(u"🎯 Ekran & OBS Mini Bar"_s);
    QLabel* hint = plain_label(
        u"OBS Chat veya Knight Online All Chat log alanını seçmek için aşağıdaki butonu kullanın:"_s);
    hint->setStyleSheet(u"color: #94a3b8;"_s);
    screen->addWidget(hint);
    auto* button_row = new QHBoxLayout();
    auto* btn_region = new QPushButton(u"🎯 Chat Log Alanını Seç (ROI)"_s);
    btn_region->setStyleSheet(
        u"background-color: #4f46e5; color: white; font-weight: bold; padding: 8px 16px;"_s);
    connect(btn_region, &QPushButton::clicked, this, [this] { open_areapick(); });
    button_row->addWidget(btn_region);
    auto* btn_bar = new QPushButton(u"📌 OBS Mini Şeffaf Barını Aç / Kapat"_s);
    connect(btn_bar, &QPushButton::clicked, this, [this] { toggle_mini_bar(); });
    button_row->addWidget(btn_bar);
    button_row->addStretch();
    screen->addLayout(button_row);
    layout->addStretch();
}

void MainWindow::sync_slot_filter() {
    QStringList allowed;
    bool any_item = false;
    for (const auto& [item, counted] : map_entries(slots.value(selected_slot))) {
        any_item = true;
        if (counted.toBool()) allowed.append(item);
    }
    // A spot without items gives no list at all; the scanner then counts every item.
    scanner->set_slot_filter(slot_filter_enabled, any_item ? allowed : QStringList());
}

void MainWindow::save_user_name() {
    const QString name = core::strip(txt_my_name->text());
    if (name.isEmpty()) return;
    const QString old_name = my_name;
    my_name = name;
    cfg.insert(u"user_name"_s, name);
    // The player is no member of the own party under the new name.
    const qsizetype members_before = party_members.size();
    party_members.removeIf([&](const QString& m) { return core::lower(m) == core::lower(name); });
    // Amounts typed for the player's row go on with the row.
    for (auto* typed : {&share_member_trash_coins, &share_member_ground_coins})
        if (old_name != name && typed->contains(old_name)) typed->insert(name, typed->take(old_name));
    for (auto* refused : {&m_refused_trash, &m_refused_ground})
        if (old_name != name && refused->contains(old_name)) refused->insert(name, refused->take(old_name));
    publish_live_state();
    if (!save_settings()) return;
    {
        // Between two frames: the chat on screen counts as read, so the lines booked under the old
        // name are not booked again under the new one; lines from now on carry the new name.
        const std::lock_guard scan(scanner->scan_lock);
        scanner->set_user_name(name);
        if (is_active) {
            scanner->reset_state();
            scanner->set_party_members(party_members);
        } else if (party_members.size() != members_before) {
            scanner->set_party_members(party_members);
        }
    }
    if (party_members.size() != members_before)
        spin_share_members->setValue(int(std::min<qint64>(party_members.size() + 1, spin_share_members->maximum())));
    lbl_char_badge->setText(u"👤 "_s + name);
    refresh_active_tab();
    widgets::information(this, u"Kaydedildi"_s,
                         box_text(u"Kullanıcı adı '"_s + name + u"' olarak güncellendi."_s));
}

void MainWindow::save_party_members() {
    static const QRegularExpression separators(u"[,;\\n\\r]+"_s);
    QStringList names;
    for (const QString& piece : core::strip(txt_party_members->text()).split(separators)) {
        const QString name = core::strip(piece);
        if (!name.isEmpty()) names.append(name);
    }
    party_members = names;
    cfg.insert(u"party_members"_s, names);
    publish_live_state();
    if (!save_settings()) return;
    scanner->set_party_members(names);
    spin_share_members->setValue(int(std::min<qint64>(names.size() + 1, spin_share_members->maximum())));
    refresh_active_tab();
    widgets::information(this, u"Parti Kaydedildi"_s,
                         box_text(u"Toplam "_s + QString::number(names.size()) +
                                  u" parti üyesi kaydedildi:\n"_s + names.join(u", "_s)));
}

void MainWindow::clear_party_members() {
    txt_party_members->clear();
    party_members.clear();
    cfg.insert(u"party_members"_s, QStringList());
    publish_live_state();
    if (!save_settings()) return;
    scanner->set_party_members(QStringList());
    spin_share_members->setValue(1);
    refresh_active_tab();
}

void MainWindow::on_slot_changed(const QString& slot_name) {
    selected_slot = slot_name;
    cfg.insert(u"selected_slot"_s, slot_name);
    if (!save_settings()) return;
    lbl_slot_badge->setText(u"🎯 "_s + slot_name);
    sync_slot_filter();
}

void MainWindow::on_slot_filter_toggled(bool checked) {
    slot_filter_enabled = checked;
    cfg.insert(u"slot_filter_enabled"_s, checked);
    if (!save_settings()) return;
    sync_slot_filter();
}

void MainWindow::on_sound_toggled(bool checked) {
    cfg.insert(u"sound_alerts"_s, checked);
    save_settings();
}

void MainWindow::open_areapick() {
    std::optional<QVariantMap> current;
    const QVariant stored = cfg.value(u"roi"_s);
    if (is_map(stored)) current = stored.toMap();
    try {
        auto picker = std::make_unique<areapick::Areapick>(current);
        connect(picker.get(), &areapick::Areapick::roi_selected, this,
                [this](const QVariantMap& region) { on_roi_selected(region); });
        selector = std::move(picker);
        selector->show();
    } catch (const std::exception& e) {
        widgets::warning(this, u"Alan Seçilemedi"_s, box_text(QString::fromUtf8(e.what())));
    }
}

void MainWindow::on_roi_selected(const QVariantMap& region) {
    roi = region;
    cfg.insert(u"roi"_s, region);
    if (!save_settings()) return;
    if (worker) worker->update_roi(region);
    keep_mini_bar_off_region();
    widgets::information(this, u"Alan Seçildi"_s, u"Chat tarama alanı başarıyla kaydedildi:\n"_s + region_text(region));
}

} // namespace harvestdesk
