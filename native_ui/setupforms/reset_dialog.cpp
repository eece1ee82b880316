/*
 * Builds the form that picks which parts of the merchant data to wipe and sends that choice to the
 * data service. The constructor pairs the keys of reset_keys() with check boxes in m_chks,
 * labelled with counts from the state it was given. Ticks, typing and presets all end in
 * _refresh_btn, which enables the red button only while a box is ticked and the typed word is
 * valid. _do_reset then posts the choice, keeps the answer in the result members and accepts; a
 * failure shows a warning and leaves the dialog open.
 */
#include "setupforms/reset_dialog.h"

#include "appapi/app.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "datadesk/datadesk.h"
#include "merchant/money.h"
#include "setupforms/dialog_util.h"
#include "setupforms/logic.h"
#include "wire/paths.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace setupforms {
namespace keys = core::keys;

namespace {
// The text is read as HTML, so a caller must escape a value it did not write itself. The role is a
// dynamic property, which a style sheet can select on.
QLabel* note(const QString& rich_text, const QString& role) {
    auto* l = new QLabel(rich_text);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setProperty("role", role);
    return l;
}

qsizetype count_of(const QVariantMap& state, const QString& key) {
    return core::list(state, key).size();
}

QString n(qsizetype v) {
    return merchant::format_count(v);
}
} // namespace

ResetDataDialog::ResetDataDialog(QWidget* parent, datadesk::Datadesk* api_, const QVariantMap& state_)
    : QDialog(parent), m_api(api_), m_state(state_) {
    setWindowTitle(u"🧹 Verileri Sıfırla"_s);
    setMinimumWidth(620);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);

    QVariantMap local;
    // With another kind of parent, or none, the cast gives null and `local` stays empty.
    if (auto* shell = dynamic_cast<app::App*>(parent)) local = shell->local_info;
    if (core::text(local, u"active_role"_s) == u"client"_s) {
        QString address = core::text(local, u"master_url"_s);
        if (address.isEmpty()) address = core::text(local, u"host_address"_s);
        if (address.isEmpty()) address = u"Ana Sunucu"_s;
        // The address lands in rich text, so it is escaped; a < or & in it would otherwise be read
        // as markup.
        lay->addWidget(
            note(u"🔗 <b>DİKKAT (LAN İstemci Modu):</b> Şu an ağdaki uzak Ana Sunucu PC'ye (<code>"_s +
                     core::html_escape(address) +
                     u"</code>) bağlısın! Buradan yapacağın sıfırlama <b>o bilgisayardaki ortak "
                     u"veritabanını</b> temizler."_s,
                 u"loss"_s));
    }
    lay->addWidget(note(u"🛡️ <b>Güvenlik Koruması:</b> Sıfırlama yapılmadan hemen önce mevcut "
                        u"veritabanının tam yedeği "
                        u"otomatik olarak <code>yedekler/</code> klasörüne kaydedilir."_s,
                        u"profit"_s));

    QPushButton* ops =
        detail::button(u"⚡ Sadece İşlemleri Seç (Stok + Satış + Upgrade + Zarar)"_s, QString(), u"sm"_s);
    QPushButton* all = detail::button(u"💥 Her Şeyi Seç (Tam Sıfırlama)"_s, u"danger"_s, u"sm"_s);
    QPushButton* none = detail::button(u"Temizle"_s, QString(), u"sm"_s);
    auto* presets = new QHBoxLayout();
    presets->addWidget(ops);
    presets->addWidget(all);
    presets->addWidget(none);
    lay->addLayout(presets);

    const QVariantMap settings = core::map(m_state, keys::settings);
    const QString unit = core::rules::display_unit(settings);
    // Signed overflow is undefined in C++, so the characters' cash is added with sat_add and not
    // with a plain +.
    qint64 cash = 0;
    for (const QVariant& v : core::list(m_state, keys::merchant_chars))
        cash = core::sat_add(cash, core::integer(v.toMap(), keys::cash_coins, 0));

    // Paired with reset_keys() by index, so both lists must keep the same order and length. "&&"
    // shows as one "&", because a single one in a check box text marks a shortcut key. The upgrade
    // label adds two lists: 12 upgrades and 3 sessions read as 15.
    const QStringList labels{
        u"📦 Eldeki Stok && Tezgah ("_s + n(count_of(m_state, keys::inventory)) + u" kayıt)"_s,
        u"💰 Satış Geçmişi && Kazançlar ("_s + n(count_of(m_state, keys::sales)) + u" kayıt)"_s,
        u"🔥 Tekli && Toplu Upgrade ("_s +
            n(count_of(m_state, keys::upgrades) + count_of(m_state, keys::upgrade_sessions)) + u" kayıt)"_s,
        u"📉 Yanma && Zararlar ("_s + n(count_of(m_state, keys::losses)) + u" kayıt)"_s,
        u"🪙 Çar Nakitlerini && Sermayeyi 0 Yap ("_s + merchant::format_money(cash, unit) + u")"_s,
        u"👤 Pazar Çarlarını Tamamen Sil ("_s + n(count_of(m_state, keys::merchant_chars)) + u" çar)"_s,
        u"🕒 İtem Fiyat Geçmişi Arşivi ("_s + n(count_of(m_state, keys::price_history)) + u" kayıt)"_s,
        u"📓 Piyasa Fiyat Defteri ("_s + n(count_of(m_state, keys::watchlist)) + u" kayıt)"_s,
        u"✨ Özel Eklenen İtemler ("_s + n(count_of(m_state, keys::custom_items)) + u" item)"_s,
        u"⚙️ Sunucu Kurları && Ayarları Varsayılana Döndür"_s,
    };
    auto* grid = new QGridLayout();
    grid->setSpacing(7);
    const QStringList& option_keys = reset_keys();
    for (int i = 0; i < option_keys.size(); ++i) {
        auto* box = new QCheckBox(labels.at(i));
        // The first four boxes start ticked. This comes before the connect because _refresh_btn
        // uses edt_word and btn_go, which are still null here; a toggle that reached it now would
        // crash.
        box->setChecked(i < 4);
        connect(box, &QCheckBox::toggled, this, &ResetDataDialog::_refresh_btn);
        m_chks.append({option_keys.at(i), box});
        // Two columns, filled row by row: option 5 lands in row 2, column 1.
        grid->addWidget(box, i / 2, i % 2);
    }
    lay->addLayout(grid);

    lay->addWidget(
        note(u"⚠️ Seçili verileri sıfırlamak için aşağıya <b>SIFIRLA</b> yazın:"_s, u"loss"_s));
    edt_word = new QLineEdit();
    Q_SET_OBJECT_NAME(edt_word);
    edt_word->setPlaceholderText(u"Onay için SIFIRLA yazın..."_s);
    connect(edt_word, &QLineEdit::textChanged, this, &ResetDataDialog::_refresh_btn);
    lay->addWidget(edt_word);

    auto* foot = new QHBoxLayout();
    foot->addStretch(1);
    QPushButton* cancel = detail::button(u"Vazgeç"_s);
    btn_go = detail::button(u"🧹 Seçili Verileri Sıfırla"_s, u"danger"_s);
    Q_SET_OBJECT_NAME(btn_go);
    btn_go->setEnabled(false);
    btn_go->setDefault(true); // Enter after the word resets (only once it is enabled), never a preset
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_go, &QPushButton::clicked, this, &ResetDataDialog::_do_reset);
    foot->addWidget(cancel);
    foot->addWidget(btn_go);
    lay->addLayout(foot);

    connect(ops, &QPushButton::clicked, this, [this] { _apply_preset(u"ops"_s); });
    connect(all, &QPushButton::clicked, this, [this] { _apply_preset(u"all"_s); });
    connect(none, &QPushButton::clicked, this, [this] { _apply_preset(u"none"_s); });
    edt_word->setFocus();
}

// Returns nullptr for a key that is not among the options, so the result has to be checked before
// use.
QCheckBox* ResetDataDialog::chk(const QString& key) const {
    for (const auto& [k, box] : m_chks)
        if (k == key) return box;
    return nullptr;
}

bool ResetDataDialog::_word_valid() const {
    return reset_word_valid(edt_word->text());
}

void ResetDataDialog::_refresh_btn() {
    bool any = false;
    for (const auto& entry : m_chks)
        any = any || entry.second->isChecked();
    btn_go->setEnabled(any && _word_valid());
}

// A mode other than "all" or "none" is taken as the operations preset, which also unticks the
// boxes outside its list.
void ResetDataDialog::_apply_preset(const QString& mode) {
    static const QStringList ops{keys::inventory, keys::sales, keys::upgrades, keys::losses};
    for (const auto& [key, box] : m_chks) {
        if (mode == u"all"_s)
            box->setChecked(true);
        else if (mode == u"none"_s)
            box->setChecked(false);
        else
            box->setChecked(ops.contains(key));
    }
    // setChecked emits toggled only on a change, so this call covers a preset that moved no box.
    _refresh_btn();
}

// Relies on the button being enabled only for a valid word and at least one tick; neither is
// tested again here.
void ResetDataDialog::_do_reset() {
    core::OrderedMap selection;
    // Unticked options are sent too, as false, so the request names every option.
    for (const auto& [key, box] : m_chks)
        selection.insert(key, box->isChecked());
    try {
        const QVariantMap answer = detail::service(m_api).post(wire::paths::reset_data(), selection.to_map());
        m_updated_state = answer;
        m_backup_path = core::text(answer, u"backup_path"_s);
        // Both flags come from what was asked for, not from the answer, and are set only once the
        // post has returned without throwing.
        m_reset_settings = selection.value(u"settings"_s).toBool();
        m_reset_chars = selection.value(keys::merchant_chars).toBool();
    } catch (const std::exception& e) {
        // An ApiError carries its own message as a QString; for other exceptions what() is read as
        // UTF-8.
        const auto* api_error = dynamic_cast<const datadesk::ApiError*>(&e);
        detail::warn(this, u"Sıfırlama Hatası"_s,
                     reset_error_text(api_error ? api_error->message() : QString::fromUtf8(e.what())));
        return;
    }
    accept();
}

} // namespace setupforms
