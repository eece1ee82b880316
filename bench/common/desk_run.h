#pragma once
// What the desk benchmarks share: the desk on a data folder, shown at 1500x860 with its stock tab
// filled, a sale form that confirms one piece at once, and boxes reported instead of waited on.
#include "dealforms/sale_dialogs.h"
#include "shell/desk.h"
#include "stallbook/stallbook.h"
#include "testsupport/named.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QCoreApplication>
#include <QDialog>
#include <QSpinBox>
#include <QString>
#include <QTabWidget>
#include <QVariantMap>

#include <cstdio>
#include <functional>
#include <memory>

namespace benchdesk {

inline void pass_until(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline stallbook::StockTab* stock_tab(shell::MerchantWindow* w) {
    return w && w->tabs ? qobject_cast<stallbook::StockTab*>(w->tabs->widget(0)) : nullptr;
}

// The desk on `dir` without LAN sharing or polling, on a free port.
inline shell::DeskOptions desk_options(const QString& dir) {
    shell::DeskOptions opts;
    opts.data_dir = dir;
    opts.port = 0;
    opts.window.poll_interval_ms = 0;
    return opts;
}

// The desk on `dir`, shown at 1500x860 with its trading tabs filled and every tab built; nullptr
// when it does not open.
inline std::unique_ptr<shell::Desk> open_shown_desk(const QString& dir) {
    std::unique_ptr<shell::Desk> desk = shell::Desk::open_or_report(desk_options(dir));
    if (!desk) return nullptr;
    shell::MerchantWindow* win = desk->window();
    win->resize(1500, 860);
    win->show();
    stallbook::StockTab* stock = stock_tab(win);
    pass_until([&] { return stock && stock->refresh_count() > 0 && win->all_tabs_built(); });
    QCoreApplication::processEvents();
    return desk;
}

// The desk shut down and its deferred deletes run, ready for the next one.
inline void close_desk(std::unique_ptr<shell::Desk>& desk) {
    desk->shutdown();
    desk.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The stock lot a sale goes to: the skip-th listed with pieces left.
inline QVariantMap lot_to_sell(const QVariantMap& state, int skip) {
    int seen = 0;
    for (const QVariant& v : state.value(QStringLiteral("inventory")).toList()) {
        const QVariantMap m = v.toMap();
        if (m.value(QStringLiteral("remaining_qty")).toLongLong() <= 0) continue;
        if (seen++ >= skip) return m;
    }
    return {};
}

// The sale form answered as the benchmarks' user does: one piece at 1.6M.
inline void confirm_one_piece(dealforms::SellItemDialog* sell) {
    testsupport::named<widgets::CountBox>(sell, "spn_qty")->setValue(1);
    testsupport::named<widgets::PriceInput>(sell, "price_sell")->set_coins(1'600'000, QStringLiteral("M"));
    sell->_on_ok();
}

// Every sale form confirms one piece at once; returns the handler it replaced.
inline uikit::DialogHandler sell_at_once() {
    return uikit::set_dialog_handler([](QDialog* d) {
        if (auto* sell = qobject_cast<dealforms::SellItemDialog*>(d)) {
            confirm_one_piece(sell);
            return int(sell->result());
        }
        return 0;
    });
}

// Before the QApplication: the offscreen platform unless one is named, and the paint flag the
// launcher sets.
inline void offscreen_as_launched() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
}

// Boxes would wait for a click: a benchmark reports them and goes on.
inline void report_boxes() {
    uikit::set_message_handler([](const uikit::MsgRecord& rec) {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(rec.title), qPrintable(rec.text));
        return false;
    });
}

} // namespace benchdesk
