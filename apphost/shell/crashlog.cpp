/*
 * Puts the desk's errors in the crash log and, when allowed, in front of the user. Both report
 * functions write the log line first, fall back to stderr if that fails, and only then ask one
 * shared gate for a box. The gate has no lock, so it is reached only after the GUI thread check.
 */
#include "shell/crashlog.h"

#include "uikit/messages.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace shell {

void install_crash_handler(const QString& data_dir) {
    core::install_crash_handler(
        data_dir, [](const QString& title, const QString& text) { uikit::critical(nullptr, title, text); });
}

namespace {
// At most one box at a time, and the same failure again within ten seconds is only logged, so an
// error repeated by every paint cannot bury the user in boxes while a new one is still shown.
class BoxGate {
public:
    // A true answer must be paired with close(), or no later box opens. The ten seconds run from
    // the last box opened: the same text at 4 seconds is refused without restarting the clock, and
    // at 12 seconds it is shown again.
    bool open(const QString& key) {
        if (m_showing) return false;
        if (key == m_last_key && m_since.isValid() && m_since.elapsed() < 10000) return false;
        m_last_key = key;
        m_since.start();
        m_showing = true;
        return true;
    }
    void close() { m_showing = false; }

private:
    bool m_showing = false;
    QString m_last_key;
    QElapsedTimer m_since;
};

BoxGate& box_gate() {
    static BoxGate gate;
    return gate;
}
} // namespace

void report_uncaught(const QString& where, const QString& what) {
    const QString text = u"Olay işlenirken yakalanmamış hata ("_s + where + u"): "_s + what;
    if (!core::append_crash_line(core::crash_log_dir(), text)) std::fprintf(stderr, "%s\n", qPrintable(text));
    // open() comes last because it already marks a box as showing.
    if (!core::on_gui_thread() || !box_gate().open(text)) return;
    uikit::critical(nullptr, u"Beklenmeyen Hata"_s,
                    u"Beklenmeyen bir hata oluştu; işlem yarıda kalmış olabilir:\n\n"_s + what +
                        u"\n\nAyrıntı: "_s + core::crash_log_path(core::crash_log_dir()));
    box_gate().close();
}

void report_failure(const QString& where, const QString& what, QWidget* parent, const QString& data_dir) {
    const QString folder = data_dir.isEmpty() ? core::crash_log_dir() : data_dir;
    const QString text = u"Hata ("_s + where + u"): "_s + what;
    const bool logged = core::append_crash_line(folder, text);
    if (!logged) std::fprintf(stderr, "%s\n", qPrintable(text));
    if (!core::on_gui_thread() || !box_gate().open(text)) return;
    QString shown = u"⚠️ "_s + where +
                    u" başarısız oldu; gösterilen bilgiler eksik ya da eski olabilir.\n\n"_s + what;
    // The log is named only when the line was really written there.
    if (logged) shown += u"\n\nAyrıntı: "_s + core::crash_log_path(folder);
    uikit::warning(parent, u"Hata"_s, shown);
    box_gate().close();
}

} // namespace shell
