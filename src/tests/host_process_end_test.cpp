// The end of the process: buffered output reaches its reader, and nothing waits for workers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "lib/blocking_pool.hpp"
#include "lib/process_end.hpp"

namespace {

void end_while_a_worker_waits() {
    alarm(10);  // a hanging exit ends by the alarm's signal, not with the code
    static char buffer[256];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    std::fputs("words still in the buffer", stderr);
    // A pool whose destructor would wait for ever for its worker.
    static ossel::host::BlockingPool pool;
    pool.spawn([] {
        for (;;) pause();
    });
    ossel::host::end_process(7);
}

}  // namespace

TEST(ProcessEnd, FlushesAndEndsAtOnceWhileAPoolWorkerWaits) {
    EXPECT_EXIT(end_while_a_worker_waits(), testing::ExitedWithCode(7), "words still in the buffer");
}
