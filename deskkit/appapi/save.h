#pragma once
// The one road of a tab's own write to the data service: send, apply the new state, and on a
// refusal show it in a warning titled after the operation while the old state stays.
#include "appapi/app.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace app {

enum class Apply {
    render,   // apply_new_state: every tab re-renders and `message` is shown
    silently, // in-place edit: `state` and `last_synced_version` follow the answer, nothing re-renders
};

// A box guesses its text format, and a text that quotes a name with markup would turn into rich
// text. Such a text comes back escaped as rich text, so that it reads as written; others as they are.
QString box_text(const QString& text);

// Sends `method` `path` with `body` through app.api ("GET", "POST", "PUT", "DELETE"). Answers the
// new state, or nothing after a refusal (shown as a warning titled `fail_title`, parented to the
// shell window). A failure in what the answer's application runs (a tab's refresh) is not a
// refusal: the write is done, so it is reported through report_error and the state is answered.
std::optional<QVariantMap> send(App& app, const QString& fail_title, const QString& method,
                                const QString& path, const QVariantMap& body = QVariantMap(),
                                const QString& message = QString(), Apply how = Apply::render);

} // namespace app
