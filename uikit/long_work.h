#pragma once
// Long work off the window's thread: an import, an export or a backup runs on a thread of its own
// while the window keeps painting; past half a second a modal dialog shows its step and count and,
// while nothing has changed yet, lets the user cancel it.
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace uikit {

// What the work tells the window. Every method may be called from the work's thread.
class WorkProgress {
public:
    WorkProgress();
    ~WorkProgress();
    WorkProgress(const WorkProgress&) = delete;
    WorkProgress& operator=(const WorkProgress&) = delete;

    // The step under way: "Adım index / steps: text"; the count starts again, unknown.
    void step(int index, int steps, const QString& text);
    // How far the step is: `done` of `total`; total 0 or less: not known, the bar just runs.
    void count(qint64 done, qint64 total);
    // From here on the work changes something (a file, the data): cancelling is no longer offered.
    // A cancel asked before it ends the work as cancelled here, before the change.
    void no_way_back();
    // True once the user asked to stop while cancelling was offered.
    bool cancelled() const;
    // Ends the work as cancelled when the user asked so; call it only where nothing has changed yet.
    void stop_if_cancelled() const;

    struct Shared;
    std::shared_ptr<Shared> shared;
};

struct WorkOutcome {
    enum class End { Done, Cancelled, Failed };
    End end = End::Done;
    QString error; // Failed: the text of what the work threw
    bool done() const { return end == End::Done; }
};

// Runs `work` on a thread of its own and returns when it has ended. Meanwhile the window paints
// and its timers run; user input waits (it is not dropped) until the progress dialog, titled
// `title` and modal, shows after `show_after_ms`. An exception the work throws ends it as Failed
// with its text; nothing it throws reaches the caller. The caller's objects that `work` touches
// must not be touched by the window meanwhile; results are passed back through what `work`
// captures and read after the return.
WorkOutcome run_long_work(QWidget* parent, const QString& title,
                          const std::function<void(WorkProgress&)>& work, int show_after_ms = 500);

} // namespace uikit
