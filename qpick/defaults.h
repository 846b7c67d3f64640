// kiv's appearance (its config.h) as qpick's defaults: the font, and the foreground and
// background of the normal and the selected scheme.
#pragma once

extern const char *const defaultfont;
extern const char *const defaultcolors[2][2];
