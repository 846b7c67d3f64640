// qpick's defaults are kiv's appearance: the launcher's font and kiv's colour schemes.
#include "defaults.h"
#include "config.h"

const char *const defaultfont = qpickfont;
const char *const defaultcolors[2][2] = {
    {colors[SchemeNormal][ColorFg], colors[SchemeNormal][ColorBg]},
    {colors[SchemeSelected][ColorFg], colors[SchemeSelected][ColorBg]},
};
