// Screen formats: loading, drawing and the display of fields.
#include "screen/scfm.h"

FormatControl screen_formats = {-1, 0, nullptr, nullptr, 0, 0};
FormatControl report_formats = {-1, 0, nullptr, nullptr, 0, 0};

void scfm_reset(FormatControl* control) { *control = FormatControl{-1, 0, nullptr, nullptr, 0, 0}; }
