#include "appapi/save.h"

#include "core/keys.h"
#include "core/records.h"
#include "uikit/messages.h"

#include <QTextDocument>

#include <exception>

namespace app {
QString box_text(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p>") + html + QStringLiteral("</p>");
}

std::optional<QVariantMap> send(App& app, const QString& fail_title, const QString& method,
                                const QString& path, const QVariantMap& body, const QString& message,
                                Apply how) {
    QVariantMap answer;
    try {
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
            app.state = answer;
            if (answer.contains(core::keys::state_version))
                app.last_synced_version = core::integer(answer, core::keys::state_version);
        }
    } catch (const std::exception& e) {
        app.report_error(fail_title, QString::fromUtf8(e.what()));
    }
    return answer;
}

} // namespace app
