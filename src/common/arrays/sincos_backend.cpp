#include "common/arrays/sincos_backend.hpp"

#include <cstdlib>
#include <cstring>

namespace halvane {

namespace {

int read_sincos_backend() {
    const char* value = std::getenv("HALVANE_SINCOS_BACKEND");
    if (value == nullptr || value[0] == '\0') return 0;
    return (std::strcmp(value, "scalar") == 0 || std::strcmp(value, "SCALAR") == 0) ? 1 : 0;
}

}  // namespace

int sincos_backend_is_scalar() {
    // A function-local static is initialised once; concurrent first callers wait.
    static const int flag = read_sincos_backend();
    return flag;
}

}  // namespace halvane
