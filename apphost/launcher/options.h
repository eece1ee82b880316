#pragma once
// The launcher's command line.
#include <QString>
#include <QStringList>

namespace launcher {

inline constexpr int DEFAULT_PORT = 8765;

struct LaunchOptions {
    QString data_dir;       // empty: the per-user application data folder
    int port = DEFAULT_PORT;
    bool serve = false;     // headless data service
    bool farm = false;      // the farm window alone
    bool help = false;
    QString error;          // a Turkish / English line when the command line cannot be read
};

// Reads the arguments after the program name: --data-dir DIR, --port N (also --opt=value),
// --serve, --farm, --help / -h.
LaunchOptions parse_args(const QStringList& args);

QString help_text(const QString& program, const QString& default_data_dir);

} // namespace launcher
