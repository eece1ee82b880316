#pragma once
// The five analytics tabs of the merchant shell: price archive, profit reports, item catalog,
// calculators, and the reference price book with the capital movements.
#include "pricelens/calculator_tab.h"
#include "pricelens/catalog_tab.h"
#include "pricelens/price_history_tab.h"
#include "pricelens/reports_tab.h"
#include "pricelens/watchlist_tab.h"
