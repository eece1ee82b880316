/*
 * Reads and writes the window's theme choice as a one-key JSON document in the data folder.
 * Loading starts from the defaults and returns them at the first check that fails, so a caller
 * sees no error; saving reports one through its return value and `error`.
 */
#include "shell/prefs.h"

#include "core/files.h"
#include "core/json.h"
#include "themes/themes.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace shell {
namespace {
bool is_theme_key(const QString& key) {
    for (const themes::Theme& t : themes::THEMES())
        if (t.key == key) return true;
    return false;
}
} // namespace

QString ui_prefs_path(const QString& data_dir) {
    return QDir(data_dir).filePath(QString::fromLatin1(UI_PREFS_FILE));
}

UiPrefs load_ui_prefs(const QString& data_dir) {
    UiPrefs prefs;
    if (data_dir.isEmpty()) return prefs;
    QByteArray raw;
    if (!core::read_file(ui_prefs_path(data_dir), &raw, 64 * 1024)) return prefs;
    const QVariant doc = core::parse_json(raw);
    if (doc.typeId() != QMetaType::QVariantMap) return prefs;
    const QVariant theme = doc.toMap().value(u"theme"_s);
    // Both type and key are checked: a number or a key absent from the theme list leaves the
    // default in place.
    if (theme.typeId() == QMetaType::QString && is_theme_key(theme.toString()))
        prefs.theme = theme.toString();
    return prefs;
}

bool save_ui_prefs(const QString& data_dir, const UiPrefs& prefs, QString* error) {
    if (data_dir.isEmpty()) {
        if (error) *error = u"Veri klasörü belli değil."_s;
        return false;
    }
    const core::OrderedMap doc{{u"theme"_s, prefs.theme}};
    QString why;
    if (core::write_file_atomic(ui_prefs_path(data_dir), core::write_json(QVariant::fromValue(doc)), &why))
        return true;
    // `error` may be null, and it is left untouched on success.
    if (error) *error = u"Arayüz ayarları kaydedilemedi: "_s + why;
    return false;
}

} // namespace shell
