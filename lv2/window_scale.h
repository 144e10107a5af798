// What a control's numbers mean on the control window's sliders, for the Turtle
// description: the ports carry the records' bytes (as .brn files and the window
// do), and many bytes pick a step of an exponential law, so a host's bare number
// says little without the window's reading of it.
#pragma once

#include <string>

#include "lv2/ports.h"

namespace tessel::lv2 {

// "The control window reads 0 as -12.00 dB, 37 (the default) as -3.12 dB and
// 100 as +12.00 dB." for a port whose slider shows more than the number; empty
// where the window shows the number itself, where the port declares its unit, or
// where the window has no slider for the field.
std::string WindowScale(const ControlPort& port);

}  // namespace tessel::lv2
