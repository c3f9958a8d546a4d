// Command bodies from the page: how fast a large argument text is parsed, and how long the event
// loop stalls while the command handler takes one (a loop that ticks every 5 ms and records its
// longest gap). Sizes are those of a 400 MB image write and a 200 MB automation reply.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "automation/bridge.hpp"
#include "image_export/image_files.hpp"
#include "lib/blocking_pool.hpp"
#include "router/commands.hpp"

using namespace ossel;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A single-threaded loop: runs what is posted to it and ticks every 5 ms, noting the longest gap.
class TickingLoop {
public:
    host::PostToMain poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard l(m_);
            posted_.push_back(std::move(fn));
            cv_.notify_all();
        };
    }
    // Runs until done() holds; the longest gap between two turns of the loop.
    double run_until(const std::function<bool()>& done) {
        double longest = 0;
        auto last = Clock::now();
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock l(m_);
                cv_.wait_for(l, std::chrono::milliseconds(5), [&] { return !posted_.empty(); });
                if (!posted_.empty()) {
                    fn = std::move(posted_.front());
                    posted_.pop_front();
                }
            }
            if (fn) fn();
            const auto now = Clock::now();
            longest = std::max(longest, ms(now - last));
            last = now;
        }
        return longest;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace

int main() {
    struct Row {
        const char* name;
        std::string body;
    };
    Row rows[] = {
        {"write_image_file", R"({"path":"/nowhere/x.png","data":")" + std::string(400'000'000, 'A') + R"("})"},
        {"automation_reply", R"({"id":7,"reply":{"ok":true,"value":")" + std::string(200'000'000, 'A') + R"("}})"},
    };
    TickingLoop loop;
    host::CommandHandler handler(std::make_shared<automation::Bridge>(0, false),
                                 std::make_shared<image_export::ImageFiles>(), std::make_shared<host::BlockingPool>(),
                                 loop.poster());
    for (auto& row : rows) {
        const double mb = static_cast<double>(row.body.size()) / 1e6;
        auto t0 = Clock::now();
        const auto decoded = host::decode_command_args(*host::find_command(row.name), row.body);
        const double parse = ms(Clock::now() - t0);
        std::printf("body-parse %-17s %6.0f MB: parse %7.1f ms (%4.0f MB/s)%s\n", row.name, mb, parse, mb / (parse / 1000),
                    decoded.args ? "" : " [refused]");

        auto owner = std::make_shared<const std::string>(std::move(row.body));
        bool answered = false;
        Clock::duration handle_took{}, answer_took{};
        t0 = Clock::now();
        handler.handle(row.name, host::CommandBody{*owner, owner}, "main", [&](host::CommandAnswer) {
            answered = true;
            answer_took = Clock::now() - t0;
        });
        handle_took = Clock::now() - t0;
        owner.reset();
        const double gap = loop.run_until([&] { return answered; });
        std::printf("body-parse %-17s %6.0f MB: handle returned after %6.2f ms, answer after %7.1f ms, "
                    "longest event-loop gap %6.1f ms\n",
                    row.name, mb, ms(handle_took), ms(answer_took), std::max(gap, ms(handle_took)));
    }
}
