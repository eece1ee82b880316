#pragma once
// The desk's side of the registry of record kinds: the dialog of each of the registry's forms with
// the texts around saving it, and how the shell asks before it deletes a record of a kind. The
// openers and deleters of the shell follow the registry (the kind's form, route and list) and
// this table.
#include "merchant/registry.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app {
struct FormWrite;
}

namespace shell {

class MerchantWindow;

// A record form of any class, as the shell runs it.
struct RecordForm {
    std::unique_ptr<QDialog> dialog;
    std::function<std::optional<QVariantMap>()> body; // the accepted result as a request body, if any
    std::function<void()> reset;                      // forgets the result before the next run
    // A form that keeps a copy of the state: given the state before each run, and nullptr while its
    // result is saved, so that the answer changes the state in place instead of copying the lists
    // it touches.
    std::function<void(const QVariantMap*)> hold_state;
    // Where the form itself picks the write (the stock form's quick buy-and-sell); empty: the kind's.
    std::function<app::FormWrite(const app::FormWrite& kinds_write)> write;
};

struct DeskForm {
    merchant::Form form = merchant::Form::None;
    // A new record: the dialog, given the shell and the prefill (the stock entry a sale sells).
    RecordForm (*add)(MerchantWindow& shell, const QVariantMap& prefill) = nullptr;
    QString added = QString();      // the status bar's message once it is stored
    QString add_failed = QString(); // title of the warning that shows a refusal
    // A stored record: the dialog, given the shell, the record and the record it lives in.
    RecordForm (*edit)(MerchantWindow& shell, const QVariantMap& record, const QVariantMap& owner) = nullptr;
    QString edited = QString();
};
const DeskForm& desk_form(merchant::Form form);

// The delete of a record: the question names it by `label` and the kind's `noun`, then `deleted`
// shows.
struct DeskDelete {
    merchant::Kind kind = merchant::Inventory;
    QString noun = QString();
    QString (*label)(const merchant::Record& record, const QVariantMap& state) = nullptr;
    QString deleted = QString();
};
// Nullptr for a kind the desk does not delete itself.
const DeskDelete* desk_delete(merchant::Kind kind);

} // namespace shell
