// Enter and Escape in every form and dialog of the desk: Enter in a field (a line, a choice, a
// number box, an amount) presses the save button, Escape cancels and nothing is saved; a field with
// an action of its own (adding a server, this PC's name) runs that one only; a multi-line field
// keeps its Enter for a new line.
#include "dealforms/dealforms.h"
#include "setupforms/entry_dialogs.h"
#include "setupforms/network_dialog.h"
#include "setupforms/reset_dialog.h"
#include "setupforms/settings_dialog.h"
#include "support.h"
#include "testsupport/named.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using testsupport::named;
using namespace dealforms;
using namespace setupforms;

namespace {

// Does double duty: it is the state the forms are built from and the reply the fake service gives
// to a save. It holds just one character on one server; the other lists are absent, so the forms
// open here without them.
const QVariantMap STATE{
    {u"merchant_chars"_s, QVariantList{QVariantMap{{u"name"_s, u"Ayşe"_s}, {u"server_name"_s, u"Atlas"_s}}}}};
// A stock lot that also stands in as the record for the sale, split, upgrade, loss and reference
// price forms. Keys those forms look for and a lot lacks are simply absent. Its merchant_char
// matches the one character in STATE.
const QVariantMap LOT{{u"id"_s, 4},
                      {u"item_name"_s, u"Raptor"_s},
                      {u"upgrade_level"_s, u"+7"_s},
                      {u"remaining_qty"_s, 3},
                      {u"total_qty"_s, 3},
                      {u"target_sell_unit_coins"_s, 5'000'000},
                      {u"merchant_char"_s, u"Ayşe"_s}};
const QVariantMap SESSION{{u"id"_s, 2}, {u"title"_s, u"Seans"_s}, {u"status"_s, u"active"_s}};
const QVariantMap BAG_ITEM{
    {u"id"_s, 9}, {u"item_name"_s, u"Kılıç"_s}, {u"from_level"_s, u"+3"_s}, {u"to_level"_s, u"+7"_s}};

// A form as the table makes it: the dialog and what says that it was saved.
struct Made {
    // Sole owner of the dialog. For a record form, saved holds a plain pointer into this dialog,
    // so it may be called only while this Made is alive.
    std::unique_ptr<QDialog> dialog;
    std::function<bool()> saved;
};
using Factory = std::function<Made()>;

// Asks the dialog for its payload at the moment of the call, not when the form is made, so the
// same Made answers false before the save and true after it.
template <typename D> Made record_form(D* d) {
    return {std::unique_ptr<QDialog>(d), [d] { return d->result_payload().has_value(); }};
}

// A system dialog saved when its request went out.
template <typename D> Made system_dialog(D* d, support::FakeService* service, const QString& path) {
    // The answer comes from the requests the fake service has recorded, not from the dialog. An
    // older request to the same path would count as a save, which is why the factories using this
    // clear the record first.
    return {std::unique_ptr<QDialog>(d), [service, path] { return !service->to(path).isEmpty(); }};
}

// Filled once in initTestCase and read by the data functions and tests after it. It stores
// functions, not dialogs, so a test can build a fresh form as often as it needs. A QMap sorts its
// keys, so the rows run in alphabetical order.
QMap<QString, Factory>& factories() {
    static QMap<QString, Factory> f;
    return f;
}

// The fields a user types into, in the order the form holds them: text lines (the one inside a
// choice or a number box is that field's own), choices and number boxes, where enabled.
QList<QWidget*> fields_of(QDialog* d) {
    QList<QWidget*> out;
    for (QWidget* w : d->findChildren<QWidget*>()) {
        // Skips what a user cannot reach in the form's present mode, such as fields in a hidden
        // part. isVisibleTo() asks about visibility relative to the dialog, not whether the dialog
        // itself is on screen.
        if (!w->isVisibleTo(d) || !w->isEnabled()) continue;
        // A choice or number box is taken whole. Its inner line edit also turns up in
        // findChildren, so the branch below drops a line edit whose direct parent is one of these
        // two: an editable choice gives one entry, not two.
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w))
            out.append(w);
        else if (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parentWidget()) &&
                 !qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            out.append(w);
    }
    return out;
}

// Labels a field in a failure message: class name plus the first 20 characters of its text. A
// number box gets the class name alone.
QString name_of(QWidget* w) {
    QString n = QString::fromLatin1(w->metaObject()->className());
    if (auto* le = qobject_cast<QLineEdit*>(w)) n += u" '"_s + le->text().left(20) + u"'"_s;
    if (auto* c = qobject_cast<QComboBox*>(w)) n += u" '"_s + c->currentText().left(20) + u"'"_s;
    return n;
}

} // namespace

// The slots share one fake service, so a test that counts requests has to empty its record of seen
// requests first; otherwise requests from an earlier test or row would be counted too.
class FormKeysTest : public QObject {
    Q_OBJECT
    support::FakeDesk fake;

private Q_SLOTS:
    void initTestCase() {
        // The service answers every write with the state, as the real one does.
        fake.service->answer = [](const wire::Request& r) {
            // The two paths for this PC's own setup get a reply with a local part; any other
            // request gets the shared state.
            if (r.path == wire::paths::local_config() || r.path == wire::paths::local_connect())
                return wire::Reply::json({{u"ok"_s, true}, {u"local"_s, QVariantMap()}});
            return wire::Reply::json(STATE);
        };
        auto& f = factories();
        // The name is filled in before the form is shown, because the Enter test demands a save
        // with no message. The closing test in turn expects such a prefilled form to count as
        // unchanged.
        f[u"stock, new"_s] = [] {
            auto* d = new AddEditInventoryDialog(nullptr, STATE, u"Atlas"_s);
            named<widgets::ItemSearchInput>(d, "item_search")->setText(u"Kalkan"_s);
            return record_form(d);
        };
        f[u"stock, edit"_s] = [] {
            return record_form(new AddEditInventoryDialog(nullptr, STATE, u"Atlas"_s, LOT));
        };
        // The same dialog as the new stock form, but in another mode, so its reachable fields are
        // listed and tested separately.
        f[u"stock, quick flip"_s] = [] {
            auto* d = new AddEditInventoryDialog(nullptr, STATE, u"Atlas"_s);
            named<widgets::ItemSearchInput>(d, "item_search")->setText(u"Kalkan"_s);
            named<QCheckBox>(d, "chk_quick_flip")->setChecked(true);
            named<widgets::PriceInput>(d, "price_target")->set_coins(9'000'000);
            return record_form(d);
        };
        f[u"sell"_s] = [] { return record_form(new SellItemDialog(nullptr, STATE, LOT)); };
        f[u"sale, edit"_s] = [] { return record_form(new EditSaleDialog(nullptr, STATE, LOT)); };
        f[u"character, new"_s] = [] {
            auto* d = new MerchantCharDialog(nullptr, STATE, u"Atlas"_s);
            named<QLineEdit>(d, "edt_name")->setText(u"Yeni"_s);
            return record_form(d);
        };
        f[u"character split"_s] = [] {
            return record_form(new SplitAssignCharDialog(nullptr, STATE, LOT, u"Ayşe"_s));
        };
        f[u"single upgrade, edit"_s] = [] { return record_form(new EditUpgradeDialog(nullptr, STATE, LOT)); };
        f[u"loss, edit"_s] = [] { return record_form(new EditLossDialog(nullptr, STATE, LOT)); };
        f[u"session, edit"_s] = [] {
            return record_form(new EditBulkSessionDialog(nullptr, STATE, SESSION));
        };
        f[u"bag item, edit"_s] = [] {
            return record_form(new EditBulkItemDialog(nullptr, STATE, SESSION, BAG_ITEM));
        };
        f[u"price archive, new"_s] = [] {
            auto* d = new PastPriceMemoryDialog(nullptr, STATE, u"Atlas"_s);
            named<widgets::ItemSearchInput>(d, "item_search")->setText(u"Raptor"_s);
            return record_form(d);
        };
        f[u"reference price, edit"_s] = [] {
            return record_form(new WatchlistDialog(nullptr, STATE, u"Atlas"_s, LOT));
        };
        f[u"custom item"_s] = [] {
            auto* d = new CustomItemDialog(nullptr);
            named<QLineEdit>(d, "edt_name")->setText(u"Sandık"_s);
            return record_form(d);
        };
        // The two factories below outlive this function, so they capture these pointers by value.
        // Both point into the member fake, which lives as long as the tests run.
        support::FakeService* service = fake.service.get();
        datadesk::Datadesk* api = fake.api();
        f[u"settings"_s] = [service, api] {
            // Must come before the dialog is made: saved() looks for a request to the settings
            // path, and one left by the previous field's dialog would pass for this one's.
            service->seen.clear();
            return system_dialog(new SettingsDialog(nullptr, api, STATE), service, wire::paths::settings());
        };
        f[u"reset, the word typed"_s] = [service, api] {
            service->seen.clear();
            auto* d = new ResetDataDialog(nullptr, api, STATE);
            // Enter can reset only once the whole word is there; reset_waits_for_the_word covers
            // the case of a part of it.
            named<QLineEdit>(d, "edt_word")->setText(u"SIFIRLA"_s);
            return system_dialog(d, service, wire::paths::reset_data());
        };
    }

    void enter_in_a_field_saves_and_escape_cancels_data() {
        QTest::addColumn<QString>("form");
        for (const QString& name : factories().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    void enter_in_a_field_saves_and_escape_cancels() {
        QFETCH(QString, form);
        // value() returns a copy, and binding it to a const reference keeps that copy alive to the
        // end of the test.
        const Factory& make = factories().value(form);
        uikit::MessageRecorder boxes;
        qsizetype count = 0;
        {
            // This form is made only to count its fields. The loops below walk by index through
            // new forms, which works because a factory builds the same fields in the same order
            // each time.
            Made probe = make();
            probe.dialog->show();
            count = fields_of(probe.dialog.get()).size();
        }
        // With a count of zero both loops would be skipped and the row would pass without pressing
        // a key in a field.
        QVERIFY(count > 0);
        for (qsizetype i = 0; i < count; ++i) {
            // A new form for each field, because a successful Enter closes the dialog and leaves a
            // saved result behind.
            Made m = make();
            m.dialog->show();
            QWidget* field = fields_of(m.dialog.get()).at(i);
            // The field's own action, where it has one, is not the form's save.
            if (auto* s = qobject_cast<SettingsDialog*>(m.dialog.get());
                s && field == named<QLineEdit>(s, "edt_new_srv"))
                continue;
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
            // Checked before saved(), so a form that refuses shows its own message as the reason.
            // The text argument tests for an empty list itself, since it can be built even when
            // the check passes.
            QVERIFY2(boxes.boxes.isEmpty(),
                     qPrintable(boxes.boxes.isEmpty() ? QString() : boxes.last()->text));
            QVERIFY2(m.saved(), qPrintable(u"Enter in "_s + name_of(field) + u" did not save"_s));
            QCOMPARE(m.dialog->result(), int(QDialog::Accepted));
        }
        for (qsizetype i = 0; i < count; ++i) {
            Made m = make();
            m.dialog->show();
            QWidget* field = fields_of(m.dialog.get()).at(i);
            field->setFocus();
            // Typing first makes Escape meet a changed line, so a form that stored its text on the
            // way out would be caught. The question about unsaved changes must then be let through
            // by the recorder, which has no answer set here.
            if (qobject_cast<QLineEdit*>(field)) QTest::keyClicks(field, u"7"_s);
            QTest::keyClick(field, Qt::Key_Escape);
            QVERIFY2(!m.saved(), qPrintable(u"Escape in "_s + name_of(field) + u" saved"_s));
            QVERIFY2(!m.dialog->isVisible(),
                     qPrintable(u"Escape in "_s + name_of(field) + u" left it open"_s));
            // Rejected is also the result a QDialog has before it was ever closed, so the
            // visibility check above is what proves that Escape closed it.
            QCOMPARE(m.dialog->result(), int(QDialog::Rejected));
        }
        // A multi-line field takes Enter as a new line.
        Made m = make();
        m.dialog->show();
        // Expects 2 blocks, so the field has to start with a single one: 1 plus the new line.
        // Forms without such a field skip the loop. QTextEdit is no relative of QPlainTextEdit,
        // hence the second loop.
        for (QPlainTextEdit* e : m.dialog->findChildren<QPlainTextEdit*>()) {
            QTest::keyClick(e, Qt::Key_Return);
            QCOMPARE(e->blockCount(), 2);
        }
        for (QTextEdit* e : m.dialog->findChildren<QTextEdit*>()) {
            QTest::keyClick(e, Qt::Key_Return);
            QCOMPARE(e->document()->blockCount(), 2);
        }
        QVERIFY(m.dialog->isVisible());
        QVERIFY(!m.saved());
    }

    // Nothing typed goes without the user's word: Escape, the window's close button and "Vazgeç"
    // on a changed form ask first, and "Hayır" keeps it open as it was; an untouched form closes
    // without a question.
    void closing_a_changed_form_asks_data() {
        QTest::addColumn<QString>("form");
        // Reset is left out by the start of its name in the table, so renaming that entry would
        // bring it into this test.
        for (const QString& name : factories().keys())
            if (!name.startsWith(u"reset"_s)) QTest::newRow(qPrintable(name)) << name;
    }
    void closing_a_changed_form_asks() {
        QFETCH(QString, form);
        const Factory& make = factories().value(form);
        uikit::MessageRecorder boxes;
        {
            Made m = make();
            m.dialog->show();
            QTest::keyClick(fields_of(m.dialog.get()).value(0), Qt::Key_Escape);
            QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.last() ? boxes.last()->text : QString()));
            QVERIFY(!m.dialog->isVisible());
        }
        Made m = make();
        m.dialog->show();
        QLineEdit* typed = nullptr;
        QString before;
        // Looks for the first line that really takes the typed digit. A read-only line is passed
        // over, and the comparison with the old text passes over one that refuses a 7. Typing by
        // key, unlike setText, goes through the field's own input rules.
        for (QWidget* f : fields_of(m.dialog.get())) {
            auto* e = qobject_cast<QLineEdit*>(f);
            if (!e || e->isReadOnly()) continue;
            before = e->text();
            QTest::keyClicks(e, u"7"_s);
            if (e->text() != before) {
                typed = e;
                break;
            }
        }
        QVERIFY(typed);
        const QString kept = typed->text();
        const std::function<void()> ways[] = {
            [&] { QTest::keyClick(typed, Qt::Key_Escape); }, [&] { m.dialog->close(); },
            [&] {
                // Finds the button by its label. If no label matches, nothing is clicked and the
                // count of questions below fails.
                for (QPushButton* b : m.dialog->findChildren<QPushButton*>())
                    if (b->text() == u"Vazgeç"_s || b->text() == u"Kapat"_s) b->click();
            }};
        for (const auto& way : ways) {
            // Cleared for each way, so the count of 1 covers this attempt alone; asking twice for
            // one close would fail as well.
            boxes.clear();
            boxes.answers = {false};
            way();
            QCOMPARE(boxes.count(uikit::MsgKind::Question), 1);
            QCOMPARE(boxes.last()->title, u"Kaydedilmemiş Değişiklikler"_s);
            QVERIFY(m.dialog->isVisible());
            QCOMPARE(typed->text(), kept);
        }
        // The same Escape with the other answer: now the form closes as cancelled and the typed
        // text is not saved.
        boxes.answers = {true};
        QTest::keyClick(typed, Qt::Key_Escape);
        QVERIFY(!m.dialog->isVisible());
        QCOMPARE(m.dialog->result(), int(QDialog::Rejected));
        QVERIFY(!m.saved());
    }

    // In the network dialog a group's saved fields count as stored: closing asks only about the
    // fields not saved yet.
    void network_dialog_asks_only_for_what_was_not_saved() {
        uikit::MessageRecorder boxes;
        fake.service->seen.clear();
        NetworkSystemDialog d(nullptr, fake.api(), STATE,
                              {{u"standalone_mode"_s, false}, {u"pc_name"_s, u"Salon"_s}}, {});
        d.show();
        auto* pc = named<QLineEdit>(&d, "edt_pc");
        QTest::keyClicks(pc, u"2"_s);
        QTest::keyClick(pc, Qt::Key_Return); // saves this PC
        QCOMPARE(fake.service->seen.size(), 1);
        // The PIN belongs to the other group, so saving the PC name did not store it. It is the
        // one change left for the question to be about.
        QTest::keyClicks(named<QLineEdit>(&d, "edt_pin"), u"4821"_s);
        boxes.clear();
        boxes.answers = {false};
        QTest::keyClick(pc, Qt::Key_Escape);
        QCOMPARE(boxes.count(uikit::MsgKind::Question), 1);
        QVERIFY(d.isVisible());
        // Emptying the PIN brings it back to how it opened. That no question follows shows that
        // values are compared, not whether a field was once touched, and that the saved name
        // counts as the new starting value.
        named<QLineEdit>(&d, "edt_pin")->clear();
        boxes.clear();
        QTest::keyClick(pc, Qt::Key_Escape);
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(!d.isVisible());
        QCOMPARE(fake.service->seen.size(), 1);
    }

    // Enter before the word is typed resets nothing: the reset button waits for it.
    void reset_waits_for_the_word() {
        fake.service->seen.clear();
        ResetDataDialog d(nullptr, fake.api(), STATE);
        d.show();
        // Five of the seven letters, so a check that accepts a beginning of the word would be
        // caught.
        QTest::keyClicks(named<QLineEdit>(&d, "edt_word"), u"SIFIR"_s);
        QTest::keyClick(named<QLineEdit>(&d, "edt_word"), Qt::Key_Return);
        QVERIFY(d.isVisible());
        QVERIFY(fake.service->to(wire::paths::reset_data()).isEmpty());
    }

    // The network dialog has no one save: Enter in a field runs its own group's action; Escape
    // closes it.
    void network_fields_run_their_groups_action_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("path");
        QTest::newRow("this PC's name saves this PC") << u"pc"_s << wire::paths::local_config();
        QTest::newRow("the bound character saves this PC") << u"char"_s << wire::paths::local_config();
        QTest::newRow("the PIN applies the mode") << u"pin"_s << wire::paths::local_connect();
        QTest::newRow("the host address applies the mode") << u"host"_s << wire::paths::local_connect();
        QTest::newRow("the mode applies the mode") << u"mode"_s << wire::paths::local_connect();
    }
    void network_fields_run_their_groups_action() {
        QFETCH(QString, field);
        QFETCH(QString, path);
        uikit::MessageRecorder boxes;
        fake.service->seen.clear();
        NetworkSystemDialog d(nullptr, fake.api(), STATE,
                              {{u"standalone_mode"_s, false}, {u"pc_name"_s, u"Salon"_s}}, {});
        d.show();
        // The casts give the branches one common type, as a line edit and a choice pointer have
        // none by themselves. A name not listed falls through to the mode choice.
        QWidget* w = field == u"pc"_s     ? static_cast<QWidget*>(named<QLineEdit>(&d, "edt_pc"))
                     : field == u"char"_s ? static_cast<QWidget*>(named<QComboBox>(&d, "cmb_bound_char"))
                     : field == u"pin"_s  ? static_cast<QWidget*>(named<QLineEdit>(&d, "edt_pin"))
                     : field == u"host"_s ? static_cast<QWidget*>(named<QLineEdit>(&d, "edt_host"))
                                          : static_cast<QWidget*>(named<QComboBox>(&d, "cmb_mode"));
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        // Exactly one request: if the Enter also set off the other group's action, there would be
        // two.
        QCOMPARE(fake.service->seen.size(), 1);
        QCOMPARE(fake.service->seen.at(0).path, path);
        // Saving this PC keeps the dialog open; an applied mode closes it as accepted.
        QCOMPARE(d.isVisible(), path == wire::paths::local_config());
        if (d.isVisible()) {
            // What was just saved is no longer a change, so Escape closes at once, and the count
            // shows that closing sends nothing more.
            QTest::keyClick(w, Qt::Key_Escape);
            QVERIFY(!d.isVisible());
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QCOMPARE(fake.service->seen.size(), 1);
        } else {
            QCOMPARE(d.result(), int(QDialog::Accepted));
        }
    }
};

QTEST_MAIN(FormKeysTest)
#include "test_form_keys.moc"
