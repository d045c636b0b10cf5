// The draw-flag bits that the library adds to a blend code: the scale or the
// rotation of the draw state is in force.
#pragma once

namespace resmod {

constexpr int kDrawScaled = 1024;
constexpr int kDrawRotated = 2048;

} // namespace resmod
