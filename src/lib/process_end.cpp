/*
 * Ends the process at once after flushing the C++ and C standard streams, which _exit skips.
 */
#include "lib/process_end.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace ossel::host {

void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace ossel::host
