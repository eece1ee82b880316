#pragma once
// The three trading tabs of the merchant shell: stock, merchant characters and sales.
#include "stallbook/logic.h"
#include "stallbook/merchant_chars_tab.h"
#include "stallbook/sales_tab.h"
#include "stallbook/stock_tab.h"
