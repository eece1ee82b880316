#pragma once
// A page's refresh that waits while the page is out of sight (a tab behind another): asked while
// hidden, the work runs when the page is next shown, before it paints. A list behind another tab
// then costs nothing for a write it cannot show.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace widgets {

class LazyRefresh : public QObject {
    Q_OBJECT
public:
    enum class Waits {
        WhileHidden,         // whenever the page is not visible
        WhileBehindInWindow, // only while the page sits hidden in a window that is shown; a page
                             // on its own, or in a window not shown yet, refreshes at once
    };
    LazyRefresh(QWidget* page, std::function<void()> work, Waits waits = Waits::WhileHidden);

    // Runs the work now when the page is visible, else when it is next shown.
    void request();
    bool pending() const { return m_pending; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool waits() const;
    QPointer<QWidget> m_page;
    std::function<void()> m_work;
    Waits m_waits;
    bool m_pending = false;
};

} // namespace widgets
