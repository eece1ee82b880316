/*
 * Sends one request through the shell's data client and brings the answer into the shell's state.
 * The work of send() falls into two stages: a failure of the request becomes a warning and an
 * empty result, while a failure in applying the answer is only reported, since the service has
 * already taken the write. The answer goes to apply_new_state or, for an in-place edit, to
 * keep_silently.
 */
#include "appapi/save.h"

#include "core/keys.h"
#include "core/records.h"
#include "uikit/messages.h"

#include <QTextDocument>

#include <exception>

namespace app {

bool App::keep_silently(const QVariantMap& answer) {
    if (!answer.contains(core::keys::settings)) return false;
    state = answer;
    const QVariant v = answer.value(core::keys::state_version);
    // A missing or false version keeps the old number, and so does one that to_int cannot read,
    // through its fallback.
    if (v.isValid() && !core::is_false(v)) last_synced_version = core::to_int(v, last_synced_version);
    return true;
}

bool App::list_replaced(quint64 stamp, const QString& key) const {
    if (!stamp || !state_stamp()) return false;
    const std::optional<datadesk::StateChange> change = changes_since(stamp);
    // No answer means the history is unknown, which counts as replaced.
    return !change || change->whole.contains(key);
}

QString box_text(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Escaping comes before the line breaks are put in; the other way round the <br> tags would be
    // escaped too.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p>") + html + QStringLiteral("</p>");
}

std::optional<QVariantMap> send(App& app, const QString& fail_title, const QString& method,
                                const QString& path, const QVariantMap& body, const QString& message,
                                Apply how) {
    QVariantMap answer;
    try {
        // Thrown as an ApiError so that a missing client ends in the same warning as a refusal.
        if (!app.api) throw datadesk::ApiError(QStringLiteral("Veri servisine bağlantı yok."));
        if (method == QLatin1String("GET"))
            answer = app.api->get(path);
        else if (method == QLatin1String("POST"))
            answer = app.api->post(path, body);
        else if (method == QLatin1String("PUT"))
            answer = app.api->put(path, body);
        else if (method == QLatin1String("DELETE"))
            answer = app.api->del(path);
        else
            throw datadesk::ApiError(QStringLiteral("Bilinmeyen istek türü: ") + method);
    } catch (const datadesk::ApiError& e) {
        uikit::warning(app.window_widget(), fail_title, box_text(e.message()));
        return std::nullopt;
    } catch (const std::exception& e) {
        uikit::warning(app.window_widget(), fail_title, box_text(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    try {
        if (how == Apply::render) {
            app.apply_new_state(answer, message);
        } else {
            app.keep_silently(answer);
        }
    } catch (const std::exception& e) {
        app.report_error(fail_title, QString::fromUtf8(e.what()));
    }
    return answer;
}

} // namespace app
