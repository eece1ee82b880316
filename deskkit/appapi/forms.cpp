#include "appapi/forms.h"

#include "uikit/messages.h"

#include <QDialog>

namespace app {

std::optional<QVariantMap> run_form(App& app, QDialog& form,
                                    const std::function<std::optional<FormWrite>()>& write_of,
                                    const std::function<void()>& before_run, Apply how,
                                    const std::function<void()>& before_send) {
    for (;;) {
        if (before_run) before_run();
        if (uikit::exec_dialog(&form) != QDialog::Accepted) return std::nullopt;
        const std::optional<FormWrite> write = write_of();
        if (!write) return std::nullopt;
        if (before_send) before_send();
        std::optional<QVariantMap> answer =
            send(app, write->fail_title, write->method, write->path, write->body, write->message, how);
        if (answer) return answer;
        // Refused and shown: the form comes back as it was left.
    }
}

QVariantMap to_body(const QVariantMap& record) {
    return record;
}
// Nested ordered records, where a form holds any, are made plain by the in-process transport.
QVariantMap to_body(const core::OrderedMap& record) {
    return record.to_map();
}

} // namespace app
