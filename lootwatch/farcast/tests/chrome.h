#pragma once
// Headless Chromium driven over its DevTools pipe (file descriptors 3 and 4 of the browser).
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testkit {

class Chrome {
public:
    // The browser to use: $TOLVANE_CHROMIUM, else chromium, chromium-browser or google-chrome on PATH.
    static QString find();

    Chrome() = default;
    ~Chrome();
    Chrome(const Chrome&) = delete;
    Chrome& operator=(const Chrome&) = delete;

    // Starts the browser with a new empty profile and attaches to its page. Empty text on success.
    QString launch(const QString& program, int width, int height);
    bool running() const { return m_pid > 0; }

    // One DevTools command; the "result" object, or an "error" member on failure.
    QJsonObject call(const QString& method, const QJsonObject& params = {}, bool in_page = true,
                     int timeout_ms = 30000);
    // Evaluates a JavaScript expression in the page (promises awaited); invalid on an exception.
    QJsonValue eval(const QString& expression);
    bool navigate(const QString& url);
    // Real key presses into the focused element.
    void type_text(const QString& text);
    QByteArray screenshot_png();

    // Uncaught script errors the page reported, and the browser's own log.
    QStringList script_errors() const { return m_script_errors; }
    QString browser_log() const;

private:
    bool read_message(QJsonObject* out, int timeout_ms);
    void handle_event(const QJsonObject& msg);
    void close();

    pid_t m_pid = -1;
    int m_to = -1;   // our end of the browser's fd 3
    int m_from = -1; // our end of the browser's fd 4
    QByteArray m_in;
    int m_next_id = 1;
    QString m_session;
    QTemporaryDir m_profile;
    QStringList m_script_errors;
};

} // namespace testkit
