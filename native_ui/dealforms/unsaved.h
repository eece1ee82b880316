#pragma once
// What a form's fields held when it was first shown, so that closing it changed (Escape, the window's
// close button, "Vazgeç") asks before what the user typed is thrown away.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QDialog;

namespace dealforms {

class UnsavedGuard : public QObject {
public:
    // Looks at `form`'s fields when it is first shown.
    explicit UnsavedGuard(QDialog* form);

    // A field holds another value than when the form was first shown (or last saved).
    bool changed() const;
    // What the fields hold now (those inside `within`, when given) is stored: closing asks nothing
    // about them until they change again.
    void mark_saved(const QWidget* within = nullptr);
    // True when the form may close: nothing changed, or the user chose to throw the changes away.
    bool may_close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Values = std::vector<std::pair<QPointer<QWidget>, QString>>;
    Values values() const;

    QDialog* m_form;
    Values m_taken;
    bool m_seen = false;
};

} // namespace dealforms
