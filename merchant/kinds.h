#pragma once
// TRANSITION: the kinds' old place, until every caller includes merchant/registry.h.
#include "merchant/registry.h"
#include "merchant/validate.h"
