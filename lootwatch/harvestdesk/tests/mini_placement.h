#pragma once
// Where the mini bar opens on a real desktop, with a window manager and without one.
#include "fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

namespace farmtest {

// On a real desktop: the farm window shown, its mini bar opened with the button or restored at
// start-up (shown before the window is placed), with the chat at the screen's lower left as the game
// draws it. Once placed the bar covers neither the chat nor the window's title and top bar, and lies
// inside the screen's free area. Fails the running test otherwise.
inline void check_mini_bar_opens_clear(bool restored) {
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect chat(avail.left() + 15, avail.bottom() + 1 - 290, 600, 250);
    Farm farm({{QStringLiteral("roi"), region(chat.x(), chat.y(), chat.width(), chat.height())},
               {QStringLiteral("mini_window_visible"), restored}});
    harvestdesk::MainWindow& w = farm.open();
    QCOMPARE(w.mini_window() != nullptr, restored);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (!restored) w.toggle_mini_bar();
    harvestdesk::MiniWidget* bar = w.mini_window();
    QVERIFY(QTest::qWaitForWindowExposed(bar));
    const QWidget* top = named<QWidget>(&w, QStringLiteral("top_bar"));
    const auto header = [&] {
        const QRect frame = w.frameGeometry();
        return QRect(frame.topLeft(),
                     QPoint(frame.right(), top->mapToGlobal(QPoint(0, top->height() - 1)).y()));
    };
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const auto placed = [&] {
        const QRect f = bar->frameGeometry();
        return !f.intersects(chat) && !f.intersects(header()) && avail.contains(f);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        placed(),
        qPrintable(QStringLiteral("bar %1, header %2").arg(text(bar->frameGeometry()), text(header()))),
        10000);
}

} // namespace farmtest
