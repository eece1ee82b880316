#pragma once
// Two calculators side by side: the market tax and net profit of a resale, and the coin cost and
// resale profit of an item priced in KC.
#include "appapi/app.h"

#include <QWidget>

class QLabel;

namespace widgets {
class CountBox;
class PriceInput;
class RateBox;
} // namespace widgets

namespace pricelens {

class CalculatorTab : public QWidget {
    Q_OBJECT
public:
    explicit CalculatorTab(app::App* app, QWidget* parent = nullptr);

public Q_SLOTS:
    void refresh();

private:
    void rebuild();

    app::App* app;
    widgets::PriceInput* c_buy = nullptr;
    widgets::PriceInput* c_sell = nullptr;
    widgets::CountBox* c_qty = nullptr;
    widgets::RateBox* c_tax = nullptr;
    QLabel* lbl_c1_out = nullptr;
    widgets::CountBox* spn_pus_kc = nullptr;
    widgets::PriceInput* p_pus_sell = nullptr;
    QLabel* lbl_c2_out = nullptr;
};

} // namespace pricelens
