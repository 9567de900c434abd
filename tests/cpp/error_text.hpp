#pragma once
// The message of the exception of type Exception that fn throws, for exact
// comparison; a fixed text when fn throws nothing.

#include <string>

template <class Exception, class Fn>
std::string error_text(Fn&& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception of the expected type";
}
