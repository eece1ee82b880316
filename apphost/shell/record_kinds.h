#pragma once
// The record kinds that the shell opens, saves and deletes, one row each: the list the kind lives in
// in the state, its forms, the requests that save and delete it and the texts around them. The
// openers and deleters that the tabs call are thin members of the shell over this table.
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

enum class Record : int {
    Inventory,
    MerchantChar,
    Sale,
    Upgrade,
    Loss,
    BulkSession,
    PriceHistory,
    Watchlist,
    CustomItem,
    CapitalLog,
};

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

struct RecordKind {
    Record kind;
    QString list = QString(); // key of its list in the state

    // A new record: the form, given the shell and a prefill (empty: none); null where no form adds one.
    RecordForm (*add_form)(MerchantWindow& shell, const QVariantMap& prefill) = nullptr;
    QString (*add_path)() = nullptr; // its POST
    QString added = QString();      // the status bar's message once it is stored
    QString add_failed = QString(); // title of the warning that shows a refusal

    // A stored record: the form, given the shell and the record; null where no form edits one.
    RecordForm (*edit_form)(MerchantWindow& shell, const QVariantMap& record) = nullptr;
    QString (*path)(qint64 id) = nullptr; // its PUT and DELETE
    QString edited = QString();

    // The delete: the question names the record by `label` and its `noun`, then `deleted` shows.
    QString noun = QString();
    QString (*label)(const QVariantMap& record, const QVariantMap& state) = nullptr;
    QString deleted = QString();
};

const RecordKind& record_kind(Record kind);

} // namespace shell
