// The shell's openers and deleters follow the registry of record kinds: every form the registry
// names has its dialog and texts here, every kind the desk deletes its question, and a kind the
// desk has no form for is refused with a message instead of doing nothing.
#include "shell/record_kinds.h"
#include "shell/shell.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;
using merchant::Kind;

class TestRecordKinds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The loop walks the numbers from 0 up to `EntryCount`, so a kind added to the registry is
    // checked here without a change to the test, as long as the enum values stay contiguous from
    // 0.
    void every_form_and_delete_of_the_registry_is_the_shells() {
        for (int k = 0; k < merchant::EntryCount; ++k) {
            const merchant::RecordKind& kind = merchant::record_kind(Kind(k));
            const QByteArray name = kind.key.toUtf8();
            if (kind.add_form != merchant::Form::None) {
                const shell::DeskForm& f = shell::desk_form(kind.add_form);
                QVERIFY2(f.add && !f.added.isEmpty() && !f.add_failed.isEmpty(), name.constData());
            }
            if (kind.edit_form != merchant::Form::None) {
                const shell::DeskForm& f = shell::desk_form(kind.edit_form);
                QVERIFY2(f.edit && !f.edited.isEmpty(), name.constData());
            }
            const shell::DeskDelete* d = shell::desk_delete(Kind(k));
            // The comparison works both ways: a kind marked as deletable without an entry fails,
            // and so does an entry for a kind that is not marked.
            QVERIFY2(kind.desk_deletes == (d != nullptr), name.constData());
            if (d) QVERIFY2(d->label && !d->noun.isEmpty() && !d->deleted.isEmpty(), name.constData());
        }
    }

    void a_kind_without_a_desk_form_is_refused_with_a_message() {
        shell::WindowOptions opts;
        opts.with_strips = false;
        opts.with_module_tabs = false;
        opts.poll_interval_ms = 0;
        // The window gets no client and is never started, so each refusal has to come without a
        // request to the service.
        shell::MerchantWindow win(nullptr, opts);
        int dialogs = 0;
        // Returning 0 is the same as a rejected dialog, so a form opened by mistake is counted and
        // does not block the run.
        const uikit::DialogHandler before = uikit::set_dialog_handler([&](QDialog*) {
            ++dialogs;
            return 0;
        });
        uikit::MessageRecorder boxes;
        win.open_add(merchant::Upgrades, QVariantMap());
        win.open_edit(merchant::CapitalLogs, QVariantMap{{u"id"_s, 3}}, QVariantMap());
        win.delete_record(merchant::UpgradeSessions, 3, QString());
        // Put back before the checks, because a failing check returns from the function at once
        // and would leave a handler that refers to the dead local counter.
        uikit::set_dialog_handler(before);
        QCOMPARE(dialogs, 0);
        QCOMPARE(boxes.count(uikit::MsgKind::Question), 0);
        QCOMPARE(boxes.count(uikit::MsgKind::Warning), 3);
        QCOMPARE(boxes.boxes.at(0).text, u"Upgrade kaydı buradan eklenemez."_s);
        QCOMPARE(boxes.boxes.at(1).text, u"Kasa hareketi buradan düzenlenemez."_s);
        QCOMPARE(boxes.boxes.at(2).text, u"Upgrade seansı buradan silinemez."_s);
    }
};

QTEST_MAIN(TestRecordKinds)
#include "test_record_kinds.moc"
