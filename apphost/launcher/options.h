#pragma once
// The launcher's command line.
#include <QString>
#include <QStringList>

#include <optional>

namespace launcher {

inline constexpr int DEFAULT_PORT = 8765;

struct LaunchOptions {
    QString data_dir; // empty: the per-user application data folder
    int port = DEFAULT_PORT;
    bool serve = false; // headless data service
    bool farm = false;  // the farm window alone
    bool help = false;
    QString error; // a Turkish / English line when the command line cannot be read
};

// Reads the arguments after the program name: --data-dir DIR, --port N (also --opt=value),
// --serve, --farm, --help / -h.
LaunchOptions parse_args(const QStringList& args);

QString help_text(const QString& program, const QString& default_data_dir);

// The per-user data folder of both executables (the application name set first, so the desk and
// the lean service binary agree on it).
QString default_data_dir();

// What both executables do with the command line before anything else: --help printed to stdout,
// a line that cannot be read told on stderr. Returns the exit code when the program ends there.
std::optional<int> answer_help_or_error(const LaunchOptions& opts, const QString& program);

// The data folder of the options, absolute; made when missing. Empty with `error` set (Turkish /
// English) when it cannot be made.
QString make_data_dir(const LaunchOptions& opts, QString* error);

void print_err(const QString& text);

} // namespace launcher
