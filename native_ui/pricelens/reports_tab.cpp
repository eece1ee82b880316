/*
 * Shows sales and losses summed by day, week or month, as a bar chart, a table with one row per
 * period and a label with the sum of all periods. A period button stores its mode and asks for a
 * refresh; a refresh only passes the request to the lazy refresher, whose callback runs the
 * rebuild. The rebuild reads the app's state, server filter and theme afresh and makes one report
 * that feeds chart, table and label, so the three agree.
 */
#include "pricelens/reports_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "merchant/money.h"
#include "pricelens/logic.h"
#include "pricelens/rows_view.h"
#include "themes/themes.h"
#include "widgets/lazy_refresh.h"
#include "widgets/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

ReportsTab::ReportsTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* top = new QHBoxLayout();
    b_day = widgets::styled_btn(u"📅 Günlük"_s, btn_opts(QString(), u"sm"_s));
    b_week = widgets::styled_btn(u"📆 Haftalık"_s, btn_opts(QString(), u"sm"_s));
    b_month = widgets::styled_btn(u"🗓️ Aylık"_s, btn_opts(QString(), u"sm"_s));
    b_day->setObjectName(u"b_day"_s);
    b_week->setObjectName(u"b_week"_s);
    b_month->setObjectName(u"b_month"_s);
    for (const auto& [btn, mode] :
         {std::pair{b_day, u"DAILY"_s}, std::pair{b_week, u"WEEKLY"_s}, std::pair{b_month, u"MONTHLY"_s}}) {
        btn->setProperty("pill", true);
        // Sets the look only: m_period is not touched here, so its starting value has to be DAILY
        // as well for the marked button to tell the truth.
        btn->setProperty("active", mode == u"DAILY"_s);
        // The mode is copied into the lambda because the list it comes from is gone once the loop
        // ends, long before a click.
        connect(btn, &QPushButton::clicked, this, [this, m = mode](bool) { _set_period(m); });
        top->addWidget(btn);
    }
    top->addStretch(1);
    lbl_tot = new QLabel(QString());
    lbl_tot->setObjectName(u"lbl_tot"_s);
    lbl_tot->setTextFormat(Qt::PlainText);
    lbl_tot->setProperty("role", u"gold"_s);
    top->addWidget(lbl_tot);
    lay->addLayout(top);

    chart = new widgets::MiniBarChartWidget();
    chart->setObjectName(u"chart"_s);
    lay->addWidget(chart);

    table = new widgets::RecordsView();
    table->setObjectName(u"table"_s);
    table_model = new uikit::CellsModel({u"DÖNEM"_s, u"SATIŞ ADEDİ"_s, u"SATIŞ KÂRI"_s, u"YANMA / ZARAR"_s,
                                         u"KESİLEN VERGİ"_s, u"GERÇEK NET KAZANÇ"_s, u"TL KARŞILIĞI"_s},
                                        -1, table);
    setup_table(table, table_model, {0, 5, 6}, 34);
    lay->addWidget(table, 1);
    m_lazy = new widgets::LazyRefresh(
        this,
        [this] {
            // Exceptions must not travel through Qt's event handling, so they end here as a
            // reported error. Whatever the rebuild had set by then stays, for example a new chart
            // above the old rows.
            try {
                rebuild();
            } catch (const std::exception& e) {
                app->report_error(u"raporlar sekmesi yenileme"_s, QString::fromUtf8(e.what()));
            }
        },
        widgets::LazyRefresh::Waits::WhileBehindInWindow);
}

// The mode must be spelled as in the list below; with another text no button would be marked
// active.
void ReportsTab::_set_period(const QString& mode) {
    m_period = mode;
    for (const auto& [btn, m] :
         {std::pair{b_day, u"DAILY"_s}, std::pair{b_week, u"WEEKLY"_s}, std::pair{b_month, u"MONTHLY"_s}}) {
        btn->setProperty("active", m == mode);
        // Qt does not restyle a widget when a dynamic property changes, so without this the button
        // would keep its old look.
        widgets::repolish(btn);
    }
    refresh();
}

// The key depends on the period chosen now: the same date can give another key after a switch.
QString ReportsTab::_bucket_key(const QString& date_str) const {
    return bucket_key(date_str, period_of(m_period));
}

void ReportsTab::refresh() {
    m_lazy->request();
}

void ReportsTab::rebuild() {
    const QVariantMap state = app->state;
    const QVariantMap settings = core::map(state, core::keys::settings);
    const QString unit = core::rules::display_unit(settings);
    const QString srv_f = app->get_server_filter();
    const QString work = app->get_work_server();
    const QString theme = app->current_theme;
    const themes::ThemePalette& t = themes::get_theme(theme);

    const Report rep = build_report(core::list(state, core::keys::sales),
                                    core::list(state, core::keys::losses), srv_f, period_of(m_period));
    chart->set_data(report_bars(rep), theme, unit);

    // One row per period, newest first.
    qint64 total = 0;
    QVariantList rows;
    rows.reserve(rep.keys.size());
    for (const QString& key : rep.keys) {
        const PeriodBucket b = rep.buckets.value(key);
        total = core::sat_add(total, b.net());
        // The row callback works out the net again from these figures alone. A figure that net()
        // comes to use must be added both here and there, or a row would no longer match the
        // total.
        rows.append(QVariantMap{{u"period"_s, key},
                                {u"sales_cnt"_s, b.sales_cnt},
                                {u"sales_profit"_s, b.sales_profit},
                                {u"losses"_s, b.losses},
                                {u"tax"_s, b.tax}});
    }
    // Taken out as strings so that the callback copies three colours and not the whole palette t
    // refers to.
    const QString c_profit = t[u"profit"_s], c_loss = t[u"loss"_s], c_tax = t[u"tax"_s];
    // Captured by value, so the callback needs none of this method's locals after it returns; a
    // new unit or theme reaches the cells through the next rebuild.
    table_model->reset_rows(rows, [=](core::RecordRef r) {
        PeriodBucket b;
        b.sales_cnt = r.value(u"sales_cnt"_s).toLongLong();
        b.sales_profit = r.value(u"sales_profit"_s).toLongLong();
        b.losses = r.value(u"losses"_s).toLongLong();
        b.tax = r.value(u"tax"_s).toLongLong();
        const qint64 net = b.net();
        // Zero counts as profit: a net of 0 gets the profit colour, -1 the loss colour.
        const QString net_col = net >= 0 ? c_profit : c_loss;
        uikit::CellRow row;
        // The cells follow the order of the headers given to the model in the constructor.
        row.cells = {
            cell(r.value(u"period"_s).toString(), std::nullopt, QString(), true),
            cell(QString::number(b.sales_cnt), CENTER),
            cell(merchant::format_money(b.sales_profit, unit, true), RIGHT, c_profit),
            cell(merchant::format_deduction(b.losses, unit), RIGHT, c_loss),
            cell(merchant::format_deduction(b.tax, unit), RIGHT, c_tax),
            cell(merchant::format_money(net, unit, true), RIGHT, net_col, true),
            cell(merchant::format_tl(net, settings, work, true), RIGHT, net_col),
        };
        return row;
    });

    // The total is converted once as a whole, not added up from the rows' converted amounts.
    lbl_tot->setText(u"Dönemler Toplamı: "_s + merchant::format_money(total, unit, true) + u" ("_s +
                     merchant::format_tl(total, settings, work, true) + u")"_s);
}

} // namespace pricelens
