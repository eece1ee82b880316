#pragma once
// What the analytics tabs' tables share: cells and row buttons of the shared list pieces, set up
// in one look (the view's own cells, buttons as wide as they need on the row's background), and
// the shell operations that a click runs, reported when they fail.
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/widgets.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {
class App;
}

namespace pricelens {

// Runs what a click asks of the shell; nothing it throws leaves the slot: it goes to the shell's
// report_error under `where`.
void run_reported(app::App* app, const QString& where, const std::function<void()>& fn);

using widgets::btn_opts;

inline constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignVCenter;
inline constexpr Qt::Alignment CENTER = Qt::AlignCenter;

// A cell; no alignment or colour: the view's own.
uikit::Cell cell(const QString& text, std::optional<Qt::Alignment> align = std::nullopt,
                 const QString& color = QString(), bool bold = false);
// A row button of size "xs".
uikit::RowButton row_button(const QString& key, const QString& text, const QString& variant = QString());

// Headers from the model, the listed columns stretch and the others fit their contents, a fixed
// row height, no vertical header, whole-row single selection, scrolled by pixels; the model's
// action column shows painted buttons.
widgets::PaintedRowActions* setup_table(widgets::RecordsView* view, uikit::CellsModel* model,
                                        const QList<int>& stretch_cols, int row_height);
// The same for any model whose `action_column` (-1: none) answers ROW_BUTTONS_ROLE.
widgets::PaintedRowActions* setup_table(widgets::RecordsView* view, QAbstractItemModel* model,
                                        int action_column, const QList<int>& stretch_cols, int row_height);

} // namespace pricelens
