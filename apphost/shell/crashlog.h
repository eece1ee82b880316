#pragma once
// The desk's side of the one crash log (core/crashlog.h): the log's names, its installation with a
// box that tells the user of a fatal end, and the errors that the desk catches and shows (at most
// one box at a time and one per ten seconds, so an error repeated by every paint cannot bury the
// user in boxes). The program goes on after those.
#include "core/crashlog.h"

#include <QString>

class QWidget;

namespace shell {

// core::install_crash_handler, with the fatal end shown in a critical box.
void install_crash_handler(const QString& data_dir);

// An exception caught at the top of the event dispatch: logged, and shown in a box on the GUI
// thread under the rule of boxes.
void report_uncaught(const QString& where, const QString& what);

// A failure that was caught where it happened but that no box has shown (a tab's refresh that
// threw): one line in the crash log of `data_dir` (the installed folder when empty) and a warning
// naming `where` (Turkish, "stok sekmesi yenileme"), under the same rule of boxes.
void report_failure(const QString& where, const QString& what, QWidget* parent = nullptr,
                    const QString& data_dir = QString());

} // namespace shell
