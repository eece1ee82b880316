#pragma once
// The upgrade tab of the merchant shell and the session arithmetic it shares with the data service.
#include "forgeboard/upgrade_tab.h"
#include "merchant/amount_text.h"
#include "merchant/session_metrics.h"
