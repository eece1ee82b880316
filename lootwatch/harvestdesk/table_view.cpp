/*
 * Builds the desk's tables and the header that shortens titles too long for their section. While a
 * section is painted, FitHeader remembers its rectangle, and the style option filled in meanwhile
 * gets the title cut to that width; at other times the option keeps the whole title. The tooltip
 * code makes the same cut to find out whether the whole title needs showing.
 */
#include "harvestdesk/table_view.h"

#include <QBrush>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QToolTip>

namespace harvestdesk {

QFont cell_font(bool bold) {
    QFont f(QStringLiteral("Segoe UI"), 9);
    f.setBold(bold);
    return f;
}

FitHeader::FitHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {}

QString FitHeader::fitted(const QString& title, const QRect& section, int logical_index) const {
    QStyleOptionHeader opt;
    // The base version is called by name: fitted() also runs from inside the override, and a
    // virtual call would lead back here without end while painting.
    QHeaderView::initStyleOptionForIndex(&opt, logical_index);
    opt.rect = section;
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
    return fontMetrics().elidedText(title, Qt::ElideRight, label.width());
}

QString FitHeader::shown_text(int logical_index) const {
    if (!model()) return QString();
    const QString title = model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString();
    const QRect section = orientation() == Qt::Horizontal ? QRect(0, 0, sectionSize(logical_index), height())
                                                          : QRect(0, 0, width(), sectionSize(logical_index));
    return fitted(title, section, logical_index);
}

void FitHeader::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    // Set just around the base call, which asks initStyleOptionForIndex() for the title. The empty
    // rectangle put back afterwards is invalid and so means that nothing is being painted.
    m_painting = rect;
    QHeaderView::paintSection(painter, rect, logical_index);
    m_painting = QRect();
}

void FitHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const {
    QHeaderView::initStyleOptionForIndex(option, logical_index);
    // Only while painting: a section sized to its contents measures the whole title.
    if (m_painting.isValid()) option->text = fitted(option->text, m_painting, logical_index);
}

QString FitHeader::tooltip_text(int logical_index) const {
    if (!model() || logical_index < 0) return QString();
    const QString title = model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString();
    // A model that names every title again as its tooltip has no tooltip of its own.
    const QVariant own = model()->headerData(logical_index, orientation(), Qt::ToolTipRole);
    if (own.isValid() && own.toString() != title) return own.toString();
    return shown_text(logical_index) != title ? title : QString();
}

bool FitHeader::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tooltip_text(logicalIndexAt(help->pos()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // Reported as handled, so the base class does not go on to show a tooltip of its own.
        return true;
    }
    return QHeaderView::viewportEvent(event);
}

QTableView* make_table_view(uikit::CellsModel* model, const QString& object_name, bool editable,
                            QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(object_name);
    auto* header = new FitHeader(Qt::Horizontal, view);
    // A QHeaderView made by hand is not clickable by default, unlike the one QTableView makes for
    // itself, so both settings are given here.
    header->setSectionsClickable(true);
    header->setHighlightSections(true);
    // Installed before anything is set through horizontalHeader(); resize modes set by the callers
    // belong to this header and would be lost if it were replaced later.
    view->setHorizontalHeader(header);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    if (!editable) view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->setVisible(true);
    // Columns sized to their contents measure the rows on screen only, so that a long list
    // costs what is shown.
    view->horizontalHeader()->setResizeContentsPrecision(0);
    view->verticalHeader()->setResizeContentsPrecision(0);
    return view;
}

} // namespace harvestdesk
