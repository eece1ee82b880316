#pragma once
// The road of every entry form whose result the service saves: the form runs modally, its
// accepted result goes out as one write, and a refusal loses nothing: the service's message is
// shown and the same form opens again with every field as the user left it, until the service
// takes the result or the user cancels.
#include "appapi/save.h"
#include "core/json.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QDialog;

namespace app {

// The write that an accepted form's result becomes.
struct FormWrite {
    QString method;     // "POST", "PUT", "DELETE"
    QString path;       // from wire::paths
    QVariantMap body;   // the record itself
    QString message;    // shown once the answer is applied
    QString fail_title; // title of the warning that shows a refusal
};

// A form's result record as a request body.
QVariantMap to_body(const QVariantMap& record);
QVariantMap to_body(const core::OrderedMap& record);

// Runs `form` through the dialog seam. After each accepted run `write_of` tells the write (nothing:
// there is nothing to save, and the road ends). `before_run` is called before every run, the first
// included, so that the form starts each run without the result of the one before; `before_send`
// before each write goes out.
// Answers the new state once the service took the write, or nothing when the form was cancelled.
std::optional<QVariantMap> run_form(App& app, QDialog& form,
                                    const std::function<std::optional<FormWrite>()>& write_of,
                                    const std::function<void()>& before_run = {}, Apply how = Apply::render,
                                    const std::function<void()>& before_send = {});

// The same for a record form, which leaves its result in `result_payload()` (an OrderedMap or a
// QVariantMap) and forgets it with `forget_result()`; `make` turns the form and its result
// record into the write.
// A form that keeps a copy of the state lets it go while its result is saved, so that the answer
// changes the state in place instead of copying every list it touches; a form that comes back
// after a refusal gets the state as it is (a refusal changes nothing).
template <typename Form, typename Make>
std::optional<QVariantMap> save_form(App& app, Form& form, Make&& make, Apply how = Apply::render) {
    return run_form(
        app, form,
        [&]() -> std::optional<FormWrite> {
            if (!form.result_payload()) return std::nullopt;
            return make(form, to_body(*form.result_payload()));
        },
        [&] {
            form.forget_result();
            if constexpr (requires { form.set_state(app.state); }) form.set_state(app.state);
        },
        how,
        [&] {
            if constexpr (requires { form.set_state(QVariantMap()); }) form.set_state(QVariantMap());
        });
}

} // namespace app
