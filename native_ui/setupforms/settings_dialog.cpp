/*
 * Edits the default server, tax, KC price, starting capital and the lira rate per server, and runs
 * the backup, export, import and reset actions. The form is filled from m_settings, the settings
 * part of m_state. Adding a server, saving and importing each post to the data service and pass
 * the answer to take_state, which renews both and records the result for the caller. Adding a
 * server keeps the dialog open and rebuilds the rate grid around the rates already typed, while a
 * save or an import closes it. Failures in these actions are thrown as exceptions and end in a
 * warning box, with the dialog still open.
 */
#include "setupforms/settings_dialog.h"

#include "core/files.h"
#include "core/json.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "datadesk/datadesk.h"
#include "dealforms/helpers.h"
#include "dealforms/unsaved.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "merchant/servers.h"
#include "setupforms/dialog_util.h"
#include "setupforms/logic.h"
#include "uikit/long_work.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "wire/paths.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace setupforms {
namespace keys = core::keys;
namespace paths = wire::paths;

namespace {
// One key serves twice: it finds the field's allowed range and its stored value.
const QString KC_RATE = u"kc_3200_tl_rate"_s;

// A failure of a file step, worded for the warning box.
class FileFailure : public std::exception {
public:
    explicit FileFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    // Members are initialised in the order they are declared, so m_message must stay above m_utf8,
    // which is made from it.
    QString m_message;
    // Held as a member because what() returns a pointer into it; a temporary would be gone before
    // the caller read the text.
    QByteArray m_utf8;
};

// A settings rate in the range the data service accepts; a stored rate left alone is saved as it
// is, also where the box shows fewer decimals.
widgets::RateBox* settings_box(const QString& label, const QString& key, int decimals) {
    auto* spn = new widgets::RateBox(label, decimals);
    const merchant::RealRange r = merchant::real_range(QString::fromUtf16(merchant::SETTINGS), key);
    spn->setRange(r.min, r.max);
    return spn;
}

// The servers share one range, the one listed under server_gb_rates, and the box shows whole lira.
widgets::RateBox* rate_box(const QString& server, double value) {
    auto* spn = settings_box(server + u" GB kuru"_s, keys::server_gb_rates, 0);
    spn->set_suffix(u" ₺"_s);
    spn->setValue(value);
    return spn;
}
} // namespace

// The dialog works on its own copy of the state. Nothing is sent from here; requests start in the
// slots.
SettingsDialog::SettingsDialog(QWidget* parent, datadesk::Datadesk* api_, const QVariantMap& state_,
                               std::function<void()> on_open_reset_cb_)
    : QDialog(parent), m_api(api_), m_state(state_), m_settings(core::map(state_, keys::settings)),
      m_on_open_reset_cb(std::move(on_open_reset_cb_)) {
    m_unsaved = new dealforms::UnsavedGuard(this);
    setWindowTitle(u"⚙️ Sunucu GB Kurları, Vergi, Sermaye & Yedekleme"_s);
    setMinimumSize(680, 560);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);

    cmb_def_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_def_srv);
    dealforms::_fill_servers(cmb_def_srv, m_settings,
                             core::text(m_settings, keys::default_server, u"Atlas"_s), true);
    spn_tax = settings_box(u"Varsayılan Vergi (%)"_s, keys::default_tax_rate, 2);
    Q_SET_OBJECT_NAME(spn_tax);
    spn_tax->setValue(core::rules::stored_tax_rate(m_settings));
    spn_kc = settings_box(u"3200 KC Fiyatı (₺)"_s, KC_RATE, 2);
    Q_SET_OBJECT_NAME(spn_kc);
    // 1280 is shown when the settings hold no rate of their own.
    spn_kc->setValue(core::real_or(m_settings, KC_RATE, 1280.0));
    // Remembered as shown, so that _save can tell an untouched field from an edited one.
    m_capital_shown = capital_text(m_settings);
    edt_cap_m = new QLineEdit(m_capital_shown);
    Q_SET_OBJECT_NAME(edt_cap_m);

    auto* top = new QGridLayout();
    top->setSpacing(8);
    top->addWidget(new QLabel(u"Varsayılan Sunucu:"_s), 0, 0);
    top->addWidget(cmb_def_srv, 0, 1);
    top->addWidget(new QLabel(u"Varsayılan Vergi (%):"_s), 0, 2);
    top->addWidget(spn_tax, 0, 3);
    top->addWidget(new QLabel(u"3200 KC Fiyatı (₺):"_s), 1, 0);
    top->addWidget(spn_kc, 1, 1);
    top->addWidget(new QLabel(u"Başlangıç Sermayesi (M):"_s), 1, 2);
    top->addWidget(edt_cap_m, 1, 3);
    lay->addLayout(top);

    // Lira per GB of every server.
    auto* grp_rates = detail::group(u"🌍 Sunucu Bazlı 1 GB (100M) TL Kurları"_s);
    auto* vrates = new QVBoxLayout(grp_rates);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    // A long server list scrolls inside this height and does not push the rows below off the
    // window.
    scroll->setMaximumHeight(210);
    _rates_container = new QWidget();
    Q_SET_OBJECT_NAME(_rates_container);
    _rates_grid = new QGridLayout(_rates_container);
    _rates_grid->setSpacing(6);
    // Needs _rates_grid to exist. No typed rates are passed on this first fill, so the boxes show
    // the stored ones.
    _rebuild_rates_grid();
    scroll->setWidget(_rates_container);
    vrates->addWidget(scroll);
    auto* add_row = new QHBoxLayout();
    edt_new_srv = new QLineEdit();
    Q_SET_OBJECT_NAME(edt_new_srv);
    edt_new_srv->setPlaceholderText(u"Listede olmayan yeni / PVP sunucu ekle..."_s);
    QPushButton* add = detail::button(u"+ Sunucu Ekle"_s, QString(), u"sm"_s);
    detail::enter_runs(edt_new_srv, [this] { _add_custom_server(); });
    connect(add, &QPushButton::clicked, this, &SettingsDialog::_add_custom_server);
    add_row->addWidget(edt_new_srv, 1);
    add_row->addWidget(add);
    vrates->addLayout(add_row);
    lay->addWidget(grp_rates);

    // Database and backups.
    auto* grp_db = detail::group(u"💾 Veritabanı & Yedekleme"_s);
    auto* vdb = new QVBoxLayout(grp_db);
    auto* lbl_db = new QLabel(u"Veritabanı: "_s + core::text_or(m_state, keys::db_path, u"—"_s));
    lbl_db->setTextFormat(Qt::PlainText); // a path is shown as it is
    lbl_db->setProperty("role", u"small"_s);
    lbl_db->setWordWrap(true);
    vdb->addWidget(lbl_db);
    auto* db_row = new QHBoxLayout();
    QPushButton* backup = detail::button(u"🛡️ Şimdi Yedek Al (.DB)"_s, QString(), u"sm"_s);
    QPushButton* exp = detail::button(u"⬇️ JSON Yedek İndir"_s, QString(), u"sm"_s);
    QPushButton* imp = detail::button(u"⬆️ JSON Yedek Yükle"_s, QString(), u"sm"_s);
    QPushButton* reset = detail::button(u"🧹 Verileri Sıfırla..."_s, u"danger"_s, u"sm"_s);
    connect(backup, &QPushButton::clicked, this, &SettingsDialog::_backup_now);
    connect(exp, &QPushButton::clicked, this, &SettingsDialog::_export_json);
    connect(imp, &QPushButton::clicked, this, &SettingsDialog::_import_json);
    connect(reset, &QPushButton::clicked, this, &SettingsDialog::_open_reset);
    db_row->addWidget(backup);
    db_row->addWidget(exp);
    db_row->addWidget(imp);
    db_row->addStretch(1);
    db_row->addWidget(reset);
    vdb->addLayout(db_row);
    lay->addWidget(grp_db);

    auto* foot = new QHBoxLayout();
    QPushButton* close = detail::button(u"Kapat"_s);
    btn_save = detail::button(u"💾 Ayarları Kaydet"_s, u"gold"_s);
    Q_SET_OBJECT_NAME(btn_save);
    btn_save->setDefault(true); // Enter in a field saves (but in the new server's), Escape closes
    // reject is virtual, so this connection reaches the override in this class and its question
    // about unsaved fields.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_save, &QPushButton::clicked, this, &SettingsDialog::_save);
    foot->addStretch(1);
    foot->addWidget(close);
    foot->addWidget(btn_save);
    lay->addLayout(foot);
}

// Gives nullptr for a server without a row in the grid. The pointer is good only until the next
// _rebuild_rates_grid, which replaces the boxes.
widgets::RateBox* SettingsDialog::rate_input(const QString& server) const {
    for (const auto& [name, spn] : _rate_inputs)
        if (name == server) return spn;
    return nullptr;
}

QStringList SettingsDialog::rate_servers() const {
    QStringList out;
    for (const auto& row : _rate_inputs)
        out.append(row.first);
    return out;
}

// Empties the grid and fills it again from m_settings, so take_state has to run first when the
// server list has changed. Rates in `preserved_rates` win over stored ones: with 90 stored and 95
// typed but not saved, the new box shows 95.
void SettingsDialog::_rebuild_rates_grid(const QMap<QString, double>& preserved_rates) {
    // takeAt gives null once the layout is empty, which ends the loop. Deleting a layout item does
    // not delete its widget, so both are dealt with.
    while (QLayoutItem* item = _rates_grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->blockSignals(true);
            // deleteLater acts only when control is back in the event loop; hiding takes the old
            // cell off the screen at once.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These pointers lead to boxes that are about to be deleted, so they go before new ones are
    // added.
    _rate_inputs.clear();

    QMap<QString, double> rates = merchant::get_server_rates_map(m_settings);
    for (auto it = preserved_rates.cbegin(); it != preserved_rates.cend(); ++it)
        rates.insert(it.key(), it.value());

    const QStringList names = merchant::get_all_server_names(m_settings);
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        const auto [row, col] = rate_cell(i);
        auto* lbl = new QLabel(name + u':');
        // A server name can be text the user typed; plain format keeps it from being read as
        // markup.
        lbl->setTextFormat(Qt::PlainText);
        lbl->setFixedWidth(74);
        // A server with neither a stored nor a typed rate starts at DEFAULT_GB_TL.
        widgets::RateBox* spn = rate_box(name, rates.value(name, merchant::DEFAULT_GB_TL));
        _rate_inputs.append({name, spn});
        auto* cell = new QWidget();
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(0, 0, 6, 0);
        h->addWidget(lbl);
        h->addWidget(spn, 1);
        _rates_grid->addWidget(cell, row, col);
    }
}

// The single place where an answer replaces the dialog's data; m_settings is cut from the new
// m_state, so the order matters. m_updated_state stays set even if the dialog is later closed
// without saving, since an added server is already stored by then.
void SettingsDialog::take_state(const QVariantMap& answer) {
    m_state = answer;
    m_settings = core::map(m_state, keys::settings);
    m_updated_state = m_state;
}

// Posts at once, without waiting for the save button, and sends the whole list of custom servers,
// not just the new name. A name already in that list is not added twice, though the request still
// goes out; the comparison is case-sensitive, so "Abc" and "abc" count as two servers.
void SettingsDialog::_add_custom_server() {
    const QString name = edt_new_srv->text().trimmed();
    if (name.isEmpty()) return;
    QStringList servers = merchant::get_custom_servers(m_settings);
    if (!servers.contains(name)) servers.append(name);
    // Rates typed but not yet saved are collected before the rebuild destroys their boxes.
    QMap<QString, double> preserved;
    for (const auto& [srv, spn] : _rate_inputs)
        preserved.insert(srv, spn->value());
    try {
        const QVariantMap answer =
            detail::service(m_api).post(paths::settings(), QVariantMap{{keys::custom_servers, servers}});
        // Read before the combo box is refilled, so the server picked there, perhaps unsaved, can
        // be selected again.
        const QString shown = cmb_def_srv->currentText();
        take_state(answer);
        // Cleared only after the service has answered; on a failure the typed name stays for
        // another try.
        edt_new_srv->clear();
        dealforms::_fill_servers(cmb_def_srv, m_settings, shown, true);
        _rebuild_rates_grid(preserved);
    } catch (const std::exception& e) {
        detail::warn(this, u"Hata"_s, detail::error_text(e));
    }
}

// Checks the fields, gathers them into a SettingsSave and posts the body built from it. Every
// early return leaves the dialog open with the input as typed.
void SettingsDialog::_save() {
    QList<widgets::FieldCheck> checks{widgets::check(spn_tax), widgets::check(spn_kc)};
    for (const auto& [name, spn] : _rate_inputs)
        checks.append(widgets::check(spn));
    // Fields are checked one at a time, tax first, then the KC price, then the rates in grid
    // order, and the first one refused ends the save before anything is sent.
    for (const widgets::FieldCheck& c : checks)
        if (!widgets::accept_fields(this, {c})) return;
    try {
        SettingsSave in;
        in.default_server = cmb_def_srv->currentText();
        in.settings = m_settings;
        in.tax_rate = spn_tax->value();
        in.kc_rate = spn_kc->value();
        for (const auto& [name, spn] : _rate_inputs)
            in.rates.append({name, spn->value()});
        // An untouched field keeps the stored coins: its text is rounded to two decimals of M.
        const QString typed = edt_cap_m->text().trimmed();
        // With 1,234,567 coins stored the field shows about 1.23 M; turning that text back into
        // coins would drop 4,567 of them on each save. Comparing with the text first shown avoids
        // this.
        if (typed == m_capital_shown) {
            in.capital_coins = stored_capital_coins(m_settings);
        } else {
            in.capital_coins = merchant::to_coins(typed, u"M"_s);
            const qint64 max =
                merchant::whole_range(QString::fromUtf16(merchant::SETTINGS), u"starting_capital_coins"_s)
                    .max;
            // An empty text means the amount is fine. The coins worked out above are used only if
            // this check passes, since a problem returns before the post.
            const QString problem = widgets::amount_problem(u"Başlangıç Sermayesi (M)"_s, typed, u"M"_s, max);
            if (!problem.isEmpty()) {
                detail::warn(this, u"Geçersiz Tutar"_s, problem);
                edt_cap_m->setFocus();
                return;
            }
        }
        const QVariantMap answer =
            detail::service(m_api).post(paths::settings(), settings_save_body(in).to_map());
        take_state(answer);
    } catch (const std::exception& e) {
        detail::warn(this, u"Kayıt Hatası"_s, detail::error_text(e));
        return;
    }
    // accept does not pass through reject, so no question about unsaved fields follows a save.
    accept();
}

// Without the guard's consent nothing happens and the dialog stays open.
void SettingsDialog::reject() {
    if (m_unsaved->may_close()) QDialog::reject();
}

void SettingsDialog::_backup_now() {
    detail::backup_now(this, m_api, u"Yedekleme Hatası"_s, u"Veritabanı yedeği kaydedildi:\n"_s);
}

// Fetches the service's JSON export and writes it to the chosen file. The fields of this dialog
// play no part, so unsaved edits are not in the export.
void SettingsDialog::_export_json() {
    const QString path =
        uikit::get_save_file_name(this, u"JSON Yedek Kaydet"_s, u"do_zadoz_yedek.json"_s, u"JSON (*.json)"_s);
    // An empty path means the file window was cancelled.
    if (path.isEmpty()) return;
    try {
        // The request is prepared here, and the long work only sends it. The work uses local
        // variables by reference, which holds because run_long_work returns only with its outcome.
        datadesk::Datadesk::Call call = detail::service(m_api).call(u"GET"_s, paths::export_json());
        const uikit::WorkOutcome out =
            uikit::run_long_work(this, u"JSON Yedek İndir"_s, [&](uikit::WorkProgress& p) {
                p.step(1, 2, u"Veriler veri servisinden alınıyor…"_s);
                const QByteArray bytes = datadesk::Datadesk::bytes_of(call.send());
                p.step(2, 2,
                       u"Yedek dosyası yazılıyor (%1)…"_s.arg(
                           QLocale(QLocale::Turkish).formattedDataSize(bytes.size())));
                // Called before the file is touched, so a cancel belongs to the download and not
                // to the write.
                p.no_way_back();
                // The whole file or none of it: an existing backup is never left half overwritten.
                QString why;
                if (!core::write_file_atomic(path, bytes, &why))
                    throw FileFailure(u"Yedek dosyası yazılamadı: "_s + why);
            });
        if (out.end == uikit::WorkOutcome::End::Cancelled) return;
        // A failure inside the work comes back as text in the outcome, not as an exception;
        // throwing it again brings it to the same warning box as the other errors.
        if (out.end == uikit::WorkOutcome::End::Failed) throw FileFailure(out.error);
    } catch (const std::exception& e) {
        detail::warn(this, u"Hata"_s, detail::error_text(e));
        return;
    }
    detail::inform(this, u"Başarılı"_s, u"Yedek kaydedildi:\n"_s + path);
}

// Runs in two pieces of long work with a question between them: first read and parse the file,
// then ask whether to replace or merge, then upload. Until the upload, a cancel or a bad file
// leaves the stored data as it was.
void SettingsDialog::_import_json() {
    const QString path =
        uikit::get_open_file_name(this, u"JSON Yedek Yükle"_s, QString(), u"JSON (*.json)"_s);
    if (path.isEmpty()) return;
    const QString title = u"JSON Yedek Yükle"_s;
    try {
        // Read and parsed off the window's thread; nothing has changed yet, so it may be cancelled.
        QVariant doc;
        uikit::WorkOutcome out = uikit::run_long_work(this, title, [&](uikit::WorkProgress& p) {
            p.step(1, 3, u"Yedek dosyası okunuyor…"_s);
            QByteArray bytes;
            QString why;
            // The size limit is 256 × 1024 × 1024 = 268,435,456 bytes.
            if (!core::read_file(path, &bytes, 256LL * 1024 * 1024, &why))
                throw FileFailure(u"Yedek dosyası okunamadı: "_s + why);
            // A cancel during the read takes effect here, before the decoding starts.
            p.stop_if_cancelled();
            p.step(2, 3,
                   u"Yedek dosyası çözümleniyor (%1)…"_s.arg(
                       QLocale(QLocale::Turkish).formattedDataSize(bytes.size())));
            // Stateless makes a multi-byte character cut off at the end of the file count as an
            // error, where the decoder would otherwise wait for more input.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // decode() does its work only when its result becomes a QString, so hasError() below
            // has to be asked after this line.
            const QString text = utf8.decode(bytes);
            if (utf8.hasError()) throw FileFailure(u"Yedek dosyası UTF-8 metin değil."_s);
            // Frees the raw bytes before the parse makes a UTF-8 copy of the text, so a large
            // backup takes less memory at its peak.
            bytes = QByteArray();
            QString parse_error;
            doc = core::parse_json(text.toUtf8(), &parse_error);
            if (!doc.isValid()) throw FileFailure(u"Yedek dosyası geçerli bir JSON değil: "_s + parse_error);
            p.stop_if_cancelled();
        });
        if (out.end == uikit::WorkOutcome::End::Cancelled) return;
        if (out.end == uikit::WorkOutcome::End::Failed) throw FileFailure(out.error);

        const detail::Answer mode = detail::ask_yes_no_cancel(
            this, u"Yedek Yükleme Modu"_s,
            u"Mevcut veriler silinip sadece yedekteki veriler mi yazılsın?\n(Evet = Üzerine "
            u"Yaz | Hayır = Mevcut Verilerle Birleştir)"_s);
        if (mode == detail::Answer::Cancel) return;
        // The request body is a map, so a file that is valid JSON but holds an array at the top,
        // such as [1, 2], stops here.
        if (doc.typeId() != QMetaType::QVariantMap)
            throw FileFailure(u"Yedek dosyası geçersiz: en üst düzey bir JSON nesnesi olmalı."_s);
        QVariantMap body = doc.toMap();
        doc = QVariant(); // the file's data is held once, by the request
        // insert overwrites an existing entry, so a "replace_all" inside the file cannot override
        // the user's answer.
        body.insert(u"replace_all"_s, mode == detail::Answer::Yes);
        datadesk::Datadesk::Call call = detail::service(m_api).call(u"POST"_s, paths::import_data(), body);
        body = QVariantMap();
        wire::Reply reply;
        // Step 3 of 3 carries on the count from the first piece of work. Only the sending happens
        // in here; the reply is taken up after the work has ended.
        out = uikit::run_long_work(this, title, [&](uikit::WorkProgress& p) {
            p.step(3, 3, u"Veriler veri servisine yükleniyor…"_s);
            p.no_way_back();
            reply = call.send();
        });
        if (out.end == uikit::WorkOutcome::End::Failed) throw FileFailure(out.error);
        // finish and take_state run in the slot itself, because they change the dialog's members.
        // If finish throws, m_state and m_imported_replacing keep their earlier values.
        take_state(detail::service(m_api).finish(reply));
        m_imported_replacing = mode == detail::Answer::Yes;
    } catch (const std::exception& e) {
        detail::warn(this, u"Yükleme Hatası"_s, detail::error_text(e));
        return;
    }
    detail::inform(this, u"Başarılı"_s, u"JSON yedeği başarıyla yüklendi!"_s);
    accept();
}

// Only hands over to the reset dialog's opener; no data is wiped from this class.
void SettingsDialog::_open_reset() {
    detail::hand_over_to_reset(this, m_on_open_reset_cb);
}

} // namespace setupforms
