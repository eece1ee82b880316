#pragma once
// Choices of this PC's merchant window that do not belong in the shared data set: the theme.
// Kept in a small JSON file in the data folder; a missing or broken file means the defaults.
#include <QString>

namespace shell {

inline constexpr const char* UI_PREFS_FILE = "arayuz_ayarlari.json";
inline constexpr const char* DEFAULT_THEME = "matte_dark";

struct UiPrefs {
    QString theme = QString::fromLatin1(DEFAULT_THEME);
};

QString ui_prefs_path(const QString& data_dir);

// The stored choices; an unknown theme key reads as the default.
UiPrefs load_ui_prefs(const QString& data_dir);

// Writes the file whole or not at all; false with a Turkish message in *error.
bool save_ui_prefs(const QString& data_dir, const UiPrefs& prefs, QString* error = nullptr);

} // namespace shell
