// The merchant window opens the farm window on request and closes it on shut-down.
#include "config/config.h"
#include "database/database.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "harvestdesk/mainwindow.h"
#include "shell/shell.h"
#include "testsupport/named.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs a merchant window over a data service opened in a fresh temporary folder, then opens farm
// windows from it. init() builds folder, service, client and window in that order, because each
// step uses the ones before it, and cleanup() releases them in reverse. The tests open the farm
// window by its button or by open_farm_window() and watch the result through farm_window(), which
// is null while the desk holds none.
class TestShellFarm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QString err;
        service = dataservice::Service::open(dir->path(), &err);
        QVERIFY2(service, qPrintable(err));
        api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(service));
        shell::WindowOptions opts;
        opts.data_dir = dir->path();
        opts.with_strips = false;
        opts.with_module_tabs = false;
        opts.poll_interval_ms = 0;
        win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
        QVERIFY2(win->start(&err), qPrintable(err));
    }
    void cleanup() {
        win.reset();
        api.reset();
        service.reset();
        dir.reset();
        // The farm window points config at this test's folder, which was deleted just above. The
        // setting lives outside the fixture, so it is cleared here or the next test would inherit
        // a dead path.
        config::set_data_dir(QString());
    }

    void the_button_opens_one_farm_window_on_the_data_folder() {
        QVERIFY(testsupport::named<QPushButton>(win, "btn_farm")->isVisibleTo(win.get()));
        QVERIFY(!win->farm_window());
        testsupport::named<QPushButton>(win, "btn_farm")->click();
        auto* farm = qobject_cast<harvestdesk::MainWindow*>(win->farm_window());
        QVERIFY(farm && farm->isVisible());
        QCOMPARE(config::DATA_DIR(), QDir(dir->path()).absolutePath());
        QCOMPARE(farm->db->db_path(), QDir(dir->path()).filePath(u"lootwatch.db"_s));
        testsupport::named<QPushButton>(win, "btn_farm")->click();
        QCOMPARE(win->farm_window(), static_cast<QMainWindow*>(farm)); // raised, not made again
    }

    void a_closed_farm_window_is_dropped_and_made_anew() {
        win->open_farm_window();
        // QPointer turns null when its object is destroyed, so it shows the deletion itself, apart
        // from the desk letting go of the window.
        QPointer<QMainWindow> first = win->farm_window();
        QVERIFY(first);
        first->close();
        // The desk forgets the window before close() returns, while the object still exists for a
        // moment, so only the deletion is waited for.
        QVERIFY(!win->farm_window());
        QTRY_VERIFY(!first); // deleted once its close returned
        win->open_farm_window();
        QVERIFY(win->farm_window());
    }

    void shutting_down_the_desk_closes_the_farm_window() {
        win->open_farm_window();
        QPointer<QMainWindow> farm = win->farm_window();
        win->prepare_shutdown();
        // The same two stages as for a close by hand: the desk drops its pointer at once and the
        // deletion follows through the event loop.
        QVERIFY(!win->farm_window());
        QTRY_VERIFY(!farm);
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> service;
    std::unique_ptr<datadesk::Datadesk> api;
    std::unique_ptr<shell::MerchantWindow> win;
};

QTEST_MAIN(TestShellFarm)
#include "test_shell_farm.moc"
