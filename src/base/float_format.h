#pragma once

// The three text layouts of floating-point numbers, each from the shortest
// digit string that reads back as the same value of the number's own width.
//
//   display: never exponential; integral values without fraction ("2",
//            "-0", "1" followed by 21 zeros); "NaN", "inf", "-inf".
//   debug:   at least one fraction digit when the value is zero or its
//            magnitude is in [1e-4, 1e16) ("1.0"); otherwise exponent form
//            without '+' ("1e16", "1.5e-7"); "NaN", "inf", "-inf".
//   JSON:    see common/json/writer.h.

#include <string>

namespace ruvo {

void append_f64_display(std::string& out, double v);
void append_f32_display(std::string& out, float v);
void append_f64_debug(std::string& out, double v);
void append_f32_debug(std::string& out, float v);

}  // namespace ruvo
