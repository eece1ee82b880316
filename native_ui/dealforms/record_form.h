#pragma once
// What every record form hands back: its result record once OK passed the form's checks, none
// while the form is open or after a cancel. The caller reads it after the run and forgets it
// before the same form runs again (a refused save brings the form back as the user left it).
#include "core/json.h"
#include "dealforms/unsaved.h"

#include <QDialog>

#include <optional>
#include <utility>

namespace dealforms {

class RecordForm : public QDialog {
    Q_OBJECT
public:
    const std::optional<core::OrderedMap>& result_payload() const { return m_result; }
    void forget_result() { m_result.reset(); }
    // Escape, the window's close button and "Vazgeç": a changed form asks first.
    void reject() override {
        if (m_unsaved->may_close()) QDialog::reject();
    }

protected:
    explicit RecordForm(QWidget* parent) : QDialog(parent), m_unsaved(new UnsavedGuard(this)) {}
    void set_result(core::OrderedMap result) { m_result = std::move(result); }

private:
    std::optional<core::OrderedMap> m_result;
    UnsavedGuard* m_unsaved;
};

} // namespace dealforms
