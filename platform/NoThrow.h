// No exception leaves the library. Where the standard library may throw (a
// string, a container or an object that cannot be allocated), the operation
// runs that part through NoThrow, which turns any exception into the
// operation's failure result.
#pragma once

#include <utility>

namespace platform {

template <class R, class Body>
R NoThrow(R failure, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

// For an operation without a result: it simply ends.
template <class Body>
void NoThrow(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

} // namespace platform
