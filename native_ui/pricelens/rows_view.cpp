/*
 * Builds the cells, row buttons and view set-up of the tables, and runs click work with its
 * exceptions turned into shell reports. The setup_table overload for a CellsModel only asks the
 * model for its action column and hands over to the general overload, which does the work. That
 * one returns the painted buttons, or null when the column is negative, so a caller must expect
 * null there.
 */
#include "pricelens/rows_view.h"

#include "appapi/app.h"
#include "widgets/widgets.h"

#include <QHeaderView>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

void run_reported(app::App* app, const QString& where, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        // Without a shell the exception is still swallowed, just not reported.
        if (app) app->report_error(where, QString::fromUtf8(e.what()));
    } catch (...) {
        if (app) app->report_error(where, u"Bilinmeyen hata"_s);
    }
}

uikit::Cell cell(const QString& text, std::optional<Qt::Alignment> align, const QString& color, bool bold) {
    uikit::Cell c;
    c.text = text;
    // 0 stands for no alignment given.
    c.align = align ? int(align->toInt()) : 0;
    c.color = uikit::brush_of(color);
    c.bold = bold;
    return c;
}

uikit::RowButton row_button(const QString& key, const QString& text, const QString& variant) {
    return uikit::RowButton{key, text, variant, u"xs"_s, QString()};
}

widgets::PaintedRowActions* setup_table(widgets::RecordsView* view, uikit::CellsModel* model,
                                        const QList<int>& stretch_cols, int row_height) {
    return setup_table(view, model, model->action_column(), stretch_cols, row_height);
}

widgets::PaintedRowActions* setup_table(widgets::RecordsView* view, QAbstractItemModel* model,
                                        int action_column, const QList<int>& stretch_cols, int row_height) {
    // The model goes in first: a header has no sections to size before that.
    view->setModel(model);
    widgets::setup_records_view(view, stretch_cols, row_height, widgets::RecordDelegate::Look::View);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fitting a column measures the rows on screen and 50 more.
    view->horizontalHeader()->setResizeContentsPrecision(50);
    if (action_column < 0) return nullptr;
    widgets::RowButtonsLook look;
    look.width = widgets::RowButtonsLook::Width::Natural;
    look.cell_background = false;
    return new widgets::PaintedRowActions(view, action_column, look);
}

} // namespace pricelens
