/*
 * Holds the search's shared bounds: both flags start clear, times unlimited.
 */
#include "search/search_limits.h"

Flag abortSearch{0};
Flag infinite{0};
TimeLimits limits;
