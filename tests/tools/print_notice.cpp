// Prints the notice text exactly as the program holds it, for comparison by the end-to-end tests.
#include <cstdio>

#include "lib/launch_options.hpp"

int main() {
    const auto notice = ossel::host::license_notice();
    return std::fwrite(notice.data(), 1, notice.size(), stdout) == notice.size() ? 0 : 1;
}
