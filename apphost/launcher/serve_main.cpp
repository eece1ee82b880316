// tolvane-serve: the data service of a data folder alone, without a window (`tolvane --serve` runs
// it). It links no widget, image, OCR or multimedia library, so a PC that only serves the LAN
// loads about a third of the desk's shared objects.
#include "core/crashlog.h"
#include "dataservice/dataservice.h"
#include "launcher/options.h"

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    launcher::LaunchOptions opts = launcher::parse_args(args);
    // Started by its own name it serves without being asked to; the farm window is not here.
    if (opts.error.isEmpty() && opts.farm)
        opts.error =
            u"--farm bu programda yok, tolvane --farm kullanın / --farm is not here, use tolvane --farm"_s;
    const QString program = QString::fromLocal8Bit(argc > 0 ? argv[0] : "tolvane-serve");
    if (const std::optional<int> rc = launcher::answer_help_or_error(opts, program)) return *rc;

    QString error;
    const QString data_dir = launcher::make_data_dir(opts, &error);
    if (data_dir.isEmpty()) {
        launcher::print_err(error);
        return 1;
    }
    // No window to show a fatal end in: it goes to the crash log.
    core::install_crash_handler(data_dir);
    return dataservice::run_headless(data_dir, opts.port, true);
}
