// The settings tab's handlers: the player's name, the party, the farm spot and its filter, the
// sound alert and the chat region. Each change is saved to the settings at once.
#include "harvestdesk/mainwindow.h"

#include "areapick/areapick.h"
#include "config/config.h"
#include "core/text.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/format.h"
#include "harvestdesk/settings_tab.h"
#include "harvestdesk/share_tab.h"
#include "harvestdesk/ui_util.h"
#include "harvestdesk/worker.h"
#include "uikit/messages.h"

#include <QRegularExpression>

#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

void MainWindow::save_user_name() {
    const QString name = core::strip(m_settings->typed_name());
    if (name.isEmpty()) return;
    const QString old_name = m_session->my_name();
    m_cfg.insert(u"user_name"_s, name);
    // The player is no member of the own party under the new name; amounts typed for the player's
    // row go on with the row.
    const bool party_changed = m_session->rename_player(name);
    m_share->rename_member(old_name, name);
    if (!save_settings()) return;
    const QStringList& party = m_session->party_members();
    if (m_session->is_active()) {
        // Between two frames: the chat on screen counts as read, so the lines booked under the old
        // name are not booked again under the new one; lines from now on carry the new name.
        m_scanner->start_over_as(name, party);
    } else {
        m_scanner->set_user_name(name);
        if (party_changed) m_scanner->set_party_members(party);
    }
    if (party_changed) m_share->follow_party(party.size());
    m_top_bar->show_name(name);
    refresh_active_tab();
    uikit::information(this, u"Kaydedildi"_s,
                       box_text(u"Kullanıcı adı '"_s + name + u"' olarak güncellendi."_s));
}

void MainWindow::party_changed() {
    const QStringList& party = m_session->party_members();
    m_scanner->set_party_members(party);
    m_share->follow_party(party.size());
    refresh_active_tab();
}

void MainWindow::save_party_members() {
    static const QRegularExpression separators(u"[,;\\n\\r]+"_s);
    QStringList names;
    for (const QString& piece : core::strip(m_settings->typed_party()).split(separators)) {
        const QString name = core::strip(piece);
        if (!name.isEmpty()) names.append(name);
    }
    const QStringList kept = m_session->holding_loot(names);
    m_session->set_party_members(names + kept);
    m_cfg.insert(u"party_members"_s, names);
    if (!save_settings()) return;
    party_changed();
    QString text =
        u"Toplam "_s + QString::number(names.size()) + u" parti üyesi kaydedildi:\n"_s + names.join(u", "_s);
    if (!kept.isEmpty())
        text +=
            u"\n\nBu oturumda drop veya coin kaydı olduğu için paylaşımda kalanlar: "_s + kept.join(u", "_s);
    uikit::information(this, u"Parti Kaydedildi"_s, box_text(text));
}

void MainWindow::clear_party_members() {
    m_settings->clear_party_text();
    m_session->set_party_members(m_session->holding_loot({}));
    m_cfg.insert(u"party_members"_s, QStringList());
    if (!save_settings()) return;
    party_changed();
}

void MainWindow::on_slot_changed(const QString& slot_name) {
    m_selected_slot = slot_name;
    m_cfg.insert(u"selected_slot"_s, slot_name);
    if (!save_settings()) return;
    m_top_bar->show_slot(slot_name);
    sync_slot_filter();
}

void MainWindow::on_slot_filter_toggled(bool checked) {
    m_slot_filter_enabled = checked;
    m_cfg.insert(u"slot_filter_enabled"_s, checked);
    if (!save_settings()) return;
    sync_slot_filter();
}

void MainWindow::on_sound_toggled(bool checked) {
    m_cfg.insert(u"sound_alerts"_s, checked);
    save_settings();
}

void MainWindow::sync_slot_filter() {
    QStringList allowed;
    bool any_item = false;
    for (const auto& [item, counted] : map_entries(m_slots.value(m_selected_slot))) {
        any_item = true;
        if (counted.toBool()) allowed.append(item);
    }
    // A spot without items gives no list at all; the scanner then counts every item.
    m_scanner->set_slot_filter(m_slot_filter_enabled, any_item ? allowed : QStringList());
}

void MainWindow::open_areapick() {
    std::optional<QVariantMap> current;
    const QVariant stored = m_cfg.value(u"roi"_s);
    if (is_map(stored)) current = stored.toMap();
    try {
        auto picker = std::make_unique<areapick::Areapick>(current);
        connect(picker.get(), &areapick::Areapick::roi_selected, this,
                [this](const QVariantMap& region) { on_roi_selected(region); });
        m_selector = std::move(picker);
        m_selector->show();
    } catch (const std::exception& e) {
        uikit::warning(this, u"Alan Seçilemedi"_s, box_text(QString::fromUtf8(e.what())));
    }
}

void MainWindow::on_roi_selected(const QVariantMap& region) {
    m_roi = region;
    m_cfg.insert(u"roi"_s, region);
    if (!save_settings()) return;
    if (m_worker) m_worker->update_roi(region);
    keep_mini_bar_off_region();
    uikit::information(this, u"Alan Seçildi"_s,
                       u"Chat tarama alanı başarıyla kaydedildi:\n"_s + region_text(region));
}

} // namespace harvestdesk
