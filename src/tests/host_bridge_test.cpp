/*
 * Tests the Bridge that carries automation commands to the page and brings back replies. It covers
 * how page_script writes a call and how map_reply reads an answer. run_in_page is checked for its
 * waits for readiness and replies, the not-responding path, reloads, crashes with PageRecovery's
 * choice, the HTTP switch and CommandHandler's automation commands. Page joins a Bridge to a
 * FakePage that records each call and answers through deliver_reply. Most tests run run_in_page on
 * std::async threads and use wait_calls or until_waiting to step the page's state against callers
 * still blocked.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "automation/bridge.hpp"
#include "fake_page.hpp"
#include "image_export/image_files.hpp"
#include "lib/blocking_pool.hpp"
#include "router/commands.hpp"

using namespace ossel::automation;
using nlohmann::json;
using ossel::testing::FakePage;
using ossel::testing::PageCall;

namespace {

// Bundles a bridge built on port 0 with a fake page. With ready false, calls wait until
// mark_ready, as a window still loading would make them.
struct Page {
    std::shared_ptr<Bridge> bridge;
    std::shared_ptr<FakePage> page = std::make_shared<FakePage>();

    explicit Page(BridgeTimings timings = {}, bool ready = true) {
        bridge = std::make_shared<Bridge>(0, false, timings);
        bridge->set_app_handle(page);
        if (ready) bridge->mark_ready();
    }
    // The page answers every call with this envelope.
    void answer_with(json envelope) {
        // The lambda holds the bridge pointer and the envelope by value, so it can answer after
        // the test function's frame has changed; each recorded call is answered under its own id.
        page->answer = [b = bridge, envelope](const PageCall& c) { b->deliver_reply(c.id, envelope); };
    }
};

using ossel::testing::listen_on_free_port;

// Stands in for the HTTP server: unblock closes the descriptor it was given once and sets it to
// -1, so a second unblock closes nothing.
struct FakeServer final : HttpServer {
    explicit FakeServer(int fd) : fd(fd) {}
    void unblock() override {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
};

struct Starts {
    std::atomic<int> count{0};
    HttpStarter starter() {
        // Counts each start the bridge makes and wraps the descriptor the bridge hands over; the
        // error text is never set, so a start through this starter never fails.
        return [this](std::shared_ptr<Bridge>, int fd, std::string&) {
            ++count;
            return std::make_shared<FakeServer>(fd);
        };
    }
};

}  // namespace

TEST(BridgeScript, ArgumentsAndNamesAreWrittenAsCompactSortedJson) {
    struct Case {
        std::string command;
        json args;
        std::string script;
    };
    // Arguments are written as compact JSON with keys sorted (color before points). Quotes and
    // backslashes in the command name are escaped. Non-ASCII characters, U+2028 and "</script>"
    // pass through unescaped, and null arguments are written as null.
    const Case cases[] = {
        {"get_state", json::object(), R"(window.__osselpaintAutomation.run(7, "get_state", {}))"},
        {"draw_stroke", json{{"points", {{1, 2.5}}}, {"color", "#f00"}},
         R"(window.__osselpaintAutomation.run(7, "draw_stroke", {"color":"#f00","points":[[1,2.5]]}))"},
        {"a\"b\\c", json{{"t", "\"q\" \\ \n \u00e9 \u2028 </script>"}},
         "window.__osselpaintAutomation.run(7, \"a\\\"b\\\\c\", {\"t\":\"\\\"q\\\" \\\\ \\n \u00e9 \u2028 </script>\"})"},
        {"x", nullptr, R"(window.__osselpaintAutomation.run(7, "x", null))"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_script(7, c.command, c.args), c.script) << c.command;
}

TEST(BridgeScript, TrickyNamesAndArgumentsReachThePageUnchanged) {
    Page p;
    p.answer_with(json{{"ok", true}});
    const std::string name = "we\"ird\\ n\u00e4me";
    // A quote, a backslash, a newline, a character outside the basic plane and a null in a list
    // must all arrive at the fake page parsed back to equal JSON.
    const json args = {{"s", "line\nbreak \"quoted\" \\ \u00fc\u6f22 \U0001F600"}, {"n", -1.5}, {"a", {1, nullptr}}};
    ASSERT_TRUE(p.bridge->run_in_page(name, args).ok());
    const auto calls = p.page->snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, name);
    EXPECT_EQ(calls[0].args, args);
}

TEST(BridgeReply, MappingTable) {
    struct Case {
        const char* reply;
        std::optional<std::string> error;
        const char* value;
        const char* extras;
    };
    // Only a boolean true in ok counts as success. summary becomes state in the extras, and
    // messages are kept only as a non-empty list. On failure a string error is used, the string
    // messages are joined with "; " in parentheses and others are dropped, and any other reply
    // falls back to "Command failed".
    const Case cases[] = {
        {R"({"ok":true})", {}, "null", "{}"},
        {R"({"ok":true,"value":{"a":1},"messages":["m"],"summary":{"w":1}})", {}, R"({"a":1})",
         R"({"messages":["m"],"state":{"w":1}})"},
        {R"({"ok":true,"value":3,"summary":null})", {}, "3", R"({"state":null})"},
        {R"({"ok":true,"messages":[]})", {}, "null", "{}"},
        {R"({"ok":true,"messages":"not a list"})", {}, "null", "{}"},
        {R"({"ok":"true"})", "Command failed", "", ""},
        {R"({"ok":1,"error":"Nope"})", "Nope", "", ""},
        {R"({"error":"Bad","messages":["a",2,"b"]})", "Bad (a; b)", "", ""},
        {R"({"ok":false,"error":"Bad","messages":[]})", "Bad", "", ""},
        {R"({"ok":false,"error":5,"messages":["x"]})", "Command failed (x)", "", ""},
        {R"([1])", "Command failed", "", ""},
        {R"(null)", "Command failed", "", ""},
    };
    for (const auto& c : cases) {
        const auto r = map_reply(json::parse(c.reply));
        EXPECT_EQ(r.error, c.error) << c.reply;
        // Value and extras are compared only for successes; failures carry neither.
        if (!c.error) {
            EXPECT_EQ(r.value, json::parse(c.value)) << c.reply;
            EXPECT_EQ(r.extras, json::parse(c.extras)) << c.reply;
        }
    }
}

TEST(BridgeRun, WaitsForAPageThatBecomesReadyLate) {
    Page p({}, false);
    p.answer_with(json{{"ok", true}, {"value", "late"}});
    auto call = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", json::object()); });
    // 50 ms without an answer, and no recorded page call, show the call blocks while the page is
    // not ready.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "nothing runs before the page is ready";
    EXPECT_TRUE(p.page->snapshot().empty());
    p.bridge->mark_ready();
    const auto r = call.get();
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(r.value, "late");
}

TEST(BridgeRun, FailuresBeforeThePageIsAskedAndTheTimeout) {
    {
        // A 100 ms ready wait and a 1 s reply wait. The page never becomes ready, so the call
        // fails with the loading text once the 100 ms pass.
        Page p({std::chrono::milliseconds(100), std::chrono::seconds(1)}, false);
        EXPECT_EQ(p.bridge->run_in_page("get_state", {}).error, "Ossel Paint's window did not finish loading");
    }
    {
        // A bridge with no app handle set fails at once with the still-starting text rather than
        // waiting.
        Bridge bridge(1, false);
        bridge.mark_ready();
        EXPECT_EQ(bridge.run_in_page("get_state", {}).error, "Ossel Paint is still starting");
    }
    {
        Page p;
        p.page->window_open = false;
        EXPECT_EQ(p.bridge->run_in_page("get_state", {}).error, "Ossel Paint's window is closed");
    }
    {
        Page p;
        // When queueing the script fails, the error is passed on and the pending entry for the
        // call is removed.
        p.page->queue_error = "the event loop has ended";
        EXPECT_EQ(p.bridge->run_in_page("get_state", {}).error, "Could not reach the page: the event loop has ended");
        EXPECT_EQ(p.bridge->pending_count(), 0u);
    }
    {
        Page p;
        // Calling from the thread the fake page names as the window's own is refused before
        // anything is sent.
        p.page->main_thread = std::this_thread::get_id();
        EXPECT_EQ(p.bridge->run_in_page("get_state", {}).error, "Page commands cannot wait on the window's own thread");
        EXPECT_TRUE(p.page->snapshot().empty());
    }
    {
        // The fake page has no answer set, so the 1 s reply wait runs out; the text names the
        // command and warns it may still change the document.
        Page p({std::chrono::seconds(60), std::chrono::seconds(1)});
        EXPECT_EQ(p.bridge->run_in_page("draw_stroke", {}).error,
                  "Timed out after 1s waiting for draw_stroke: the page gave no answer, so draw_stroke may still run "
                  "and change the document");
        EXPECT_EQ(p.bridge->pending_count(), 0u);
        const auto id = p.page->snapshot().at(0).id;
        // The call's entry was removed on timeout, so the late reply matches nothing and the
        // pending count stays 0.
        p.bridge->deliver_reply(id, json{{"ok", true}});  // late: dropped
        EXPECT_EQ(p.bridge->pending_count(), 0u);
    }
    EXPECT_EQ(timeout_text(180, "export").rfind("Timed out after 180s waiting for export: ", 0), 0u);
}

TEST(BridgeRun, ThePageIsToldByWhenToStopEachCommandBeforeTheHostGivesUp) {
    EXPECT_EQ(page_script(7, "get_state", json::object(), 1700000000123),
              R"(window.__osselpaintAutomation.run(7, "get_state", {}, 1700000000123))");
    // The margin the page gets before the host's own limit: 10 s for 180 s and 600 ms for 3 s.
    EXPECT_EQ(page_stop_margin(std::chrono::seconds(180)), std::chrono::seconds(10));
    EXPECT_EQ(page_stop_margin(std::chrono::seconds(3)), std::chrono::milliseconds(600));

    // With a 20 s reply wait the stop time sent lies 16000 ms after the send, which leaves a 4 s
    // margin. The before and after clock readings bound it whatever the send's exact moment.
    Page p({std::chrono::seconds(5), std::chrono::seconds(20)});
    p.answer_with(json{{"ok", true}});
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const long long before = now_ms();
    ASSERT_TRUE(p.bridge->run_in_page("draw_stroke", json{{"points", json::array()}}).ok());
    const long long after = now_ms();
    const auto call = p.page->snapshot().at(0);
    EXPECT_EQ(call.command, "draw_stroke");
    ASSERT_TRUE(call.stop_by.has_value());
    EXPECT_GE(*call.stop_by, before + 16'000);
    EXPECT_LE(*call.stop_by, after + 16'000);
}

TEST(BridgeTimings, TestLimitsAreReadFromTheirTextAndAnythingElseIsIgnored) {
    using std::chrono::milliseconds;
    // Default timings; any entry that is not a known key with a valid value keeps the default.
    const BridgeTimings d;
    const struct {
        std::string text;
        milliseconds ready, reply, settled;
    } cases[] = {
        {"", d.ready_wait, d.reply_wait, d.settled},
        {"reply_ms=3000", d.ready_wait, milliseconds(3000), d.settled},
        {"settled_ms=600000,ready_ms=50", milliseconds(50), d.reply_wait, milliseconds(600000)},
        {"unresponsive_ms=700", d.ready_wait, d.reply_wait, d.settled},
        {"reply_ms=-1,reply_ms=abc,reply_ms=,noise,reply=5,reply_ms=99999999999", d.ready_wait, d.reply_wait, d.settled},
    };
    for (const auto& c : cases) {
        const auto t = timings_from_text(c.text);
        EXPECT_EQ(t.ready_wait, c.ready) << c.text;
        EXPECT_EQ(t.reply_wait, c.reply) << c.text;
        EXPECT_EQ(t.settled, c.settled) << c.text;
    }
    EXPECT_EQ(timings_from_text("unresponsive_ms=700").unresponsive, milliseconds(700));
    EXPECT_EQ(timings_from_text("").unresponsive, d.unresponsive);
}

// Waits, on the bridge's own count, until n calls wait for the page to report ready.
bool until_waiting(Bridge& bridge, std::size_t n) {
    // Polls the bridge's count with yield for up to 120 s and returns false instead of hanging, so
    // an ASSERT reports the failure.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bridge.waiting_for_page() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(BridgeNotResponding, CallsAreAnsweredAtOnceWithWhyAndWhetherTheirWorkMayGoOn) {
    // Limits far beyond the test's own: an answer that waited them out fails the test's bound.
    Page p({std::chrono::seconds(120), std::chrono::seconds(120)});
    // One at a time, so that the page runs the script and the others wait behind it.
    auto stuck = std::async(std::launch::async, [&] { return p.bridge->run_in_page("run_js", json{{"code", "for(;;){}"}}); });
    ASSERT_TRUE(p.page->wait_calls(1));
    auto behind = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_pixel", json{{"x", 1}}); });
    ASSERT_TRUE(p.page->wait_calls(2));
    auto cancel = std::async(std::launch::async, [&] { return p.bridge->run_in_page("run_js", json{{"cancel", true}}); });
    ASSERT_TRUE(p.page->wait_calls(3));
    // With the page marked unresponsive, the queued call behind the script fails at once with the
    // already-sent text naming run_js, and the cancel gets its fixed answer.
    p.bridge->page_responsive(false);
    const auto bound = std::chrono::seconds(30);
    ASSERT_EQ(behind.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(behind.get().error, not_responding_sent_text("get_pixel", PageStall{"run_js"}));
    EXPECT_EQ(cancel.get().error, std::string(kCancelNotResponding));
    // The call the page runs may be slow rather than stuck: it goes on waiting for its answer.
    EXPECT_EQ(p.bridge->pending_count(), 1u);
    EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // A read left unanswered changed nothing; anything else may still change the document.
    for (const auto& [command, reads] : {std::pair{"get_pixel", true}, {"get_state", true}, {"export", true},
                                         {"draw_stroke", false}, {"run_js", false}}) {
        for (const std::string& text : {not_responding_sent_text(command, PageStall{"run_js"}), timeout_text(180, command)}) {
            EXPECT_EQ(text.find("may still run and change the document") == std::string::npos, reads) << text;
            EXPECT_EQ(text.find("only reads, so it changed nothing") != std::string::npos, reads) << text;
        }
    }

    // Later calls are not sent at all, and say so.
    EXPECT_EQ(p.bridge->run_in_page("get_pixel", json::object()).error, not_responding_text("get_pixel", PageStall{"run_js"}));
    EXPECT_EQ(p.bridge->run_in_page("run_js", json{{"cancel", true}}).error, std::string(kCancelNotResponding));
    // Still three recorded calls: the two made while the page is unresponsive were not sent.
    EXPECT_EQ(p.page->snapshot().size(), 3u);

    // Once the page answers again, calls reach it as before, and the running one gets its answer.
    p.bridge->page_responsive(true);
    // The first recorded call is the stuck script, whose wait had gone on; its late answer is
    // delivered normally.
    p.bridge->deliver_reply(p.page->snapshot().at(0).id, json{{"ok", true}, {"value", "slow"}});
    EXPECT_EQ(stuck.get().value, "slow");
    p.answer_with(json{{"ok", true}, {"value", 1}});
    EXPECT_EQ(p.bridge->run_in_page("get_state", json::object()).value, 1);
}

// The person's notice and the agents' texts, for each thing the page may be running when it goes
// quiet: run_js is named only when one runs, and a reload is advised only when no command of the
// program's own is at work (it ends by itself; the page may have said it was making progress).
TEST(BridgeNotResponding, TheWordsNameRunJsOnlyWhenItRunsAndAdviseAReloadOnlyWithoutAnOwnCommand) {
    struct Case {
        PageStall stall;
        bool names_script;
        bool advises_reload;
        const char* names;  // what the texts must name
    };
    // A PageStall holds the command at work and whether progress was seen. run_js and the empty
    // stall are not own commands, so the reload advice and the script's name depend on which one
    // is given.
    const Case cases[] = {
        {PageStall{"run_js"}, true, true, "run_js script"},
        {PageStall{"run_js", true}, true, true, "run_js script"},
        {PageStall{"draw_stroke", true}, false, false, "draw_stroke"},
        {PageStall{"draw_stroke", false}, false, false, "draw_stroke"},
        {PageStall{"apply_effect", false}, false, false, "apply_effect"},
        {PageStall{}, false, true, "busy"},
    };
    const auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
    for (const auto& c : cases) {
        const std::string label = "running \"" + c.stall.command + "\", progress " + std::to_string(c.stall.progress_seen);
        const std::string texts[] = {not_responding_notice(c.stall), not_responding_text("get_pixel", c.stall),
                                     not_responding_sent_text("get_pixel", c.stall)};
        for (const auto& text : texts) {
            EXPECT_EQ(has(text, "run_js script"), c.names_script) << label << ": " << text;
            if (c.stall.command != "run_js" && !c.advises_reload) {
                EXPECT_FALSE(has(text, "run_js")) << label << ": " << text;
            }
            EXPECT_EQ(has(text, "reload"), c.advises_reload) << label << ": " << text;
            EXPECT_TRUE(has(text, c.names)) << label << ": " << text;
        }
        // Only the notice, texts[0], speaks of progress, and only for an own command whose
        // progress was seen.
        EXPECT_EQ(has(texts[0], "making progress"), c.stall.progress_seen && c.stall.own_command()) << label;
    }
    EXPECT_TRUE(has(not_responding_text("get_pixel", {}), "get_pixel was not sent"));
    EXPECT_TRUE(has(not_responding_sent_text("draw_line", {}), "may still run and change the document"));
}

// Behind one of the program's own commands (a long stroke), calls are queued and served once the
// page answers, and the notice then says that command was making progress.
TEST(BridgeNotResponding, CallsBehindAnOwnCommandStayQueuedAndAreServed) {
    Page p({std::chrono::seconds(120), std::chrono::seconds(120)});
    auto stroke = std::async(std::launch::async, [&] { return p.bridge->run_in_page("draw_stroke", json::object()); });
    ASSERT_TRUE(p.page->wait_calls(1));
    auto behind = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_pixel", json::object()); });
    ASSERT_TRUE(p.page->wait_calls(2));
    // Progress is unseen until note_progress; the stall names the first pending command, the
    // stroke.
    EXPECT_FALSE(p.bridge->stall().progress_seen);
    p.bridge->note_progress();
    EXPECT_EQ(p.bridge->stall().command, "draw_stroke");
    EXPECT_TRUE(p.bridge->stall().progress_seen);
    p.bridge->page_responsive(false);
    // Behind an own command the not-responding state fails nothing: both pending calls stay.
    EXPECT_EQ(p.bridge->pending_count(), 2u) << "nothing behind the stroke was failed";
    // A new call is sent too, and a cancel still answers at once.
    auto later = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", json::object()); });
    ASSERT_TRUE(p.page->wait_calls(3));
    EXPECT_EQ(p.bridge->run_in_page("run_js", json{{"cancel", true}}).error, std::string(kCancelNotResponding));

    p.bridge->page_responsive(true);
    const auto calls = p.page->snapshot();
    // Replies go out in the recorded order with values 0, 1 and 2, so each caller must get the
    // value matching its own call.
    for (std::size_t i = 0; i < 3; ++i) p.bridge->deliver_reply(calls.at(i).id, json{{"ok", true}, {"value", i}});
    EXPECT_EQ(stroke.get().value, 0);
    EXPECT_EQ(behind.get().value, 1);
    EXPECT_EQ(later.get().value, 2);
}

TEST(BridgeNotResponding, AReloadEndsAStuckPageAndAnswersOnceTheReloadedOneIsReady) {
    Page p({std::chrono::seconds(120), std::chrono::seconds(120)});
    std::atomic<int> reloads{0};
    p.bridge->set_reload_requester([&] { ++reloads; });
    auto stuck = std::async(std::launch::async, [&] { return p.bridge->run_in_page("run_js", json{{"code", "for(;;){}"}}); });
    ASSERT_TRUE(p.page->wait_calls(1));
    p.bridge->page_responsive(false);
    // What agents hear follows what the person sees: the question, or their choice to wait.
    EXPECT_EQ(p.bridge->run_in_page("get_pixel", json::object()).error, not_responding_text("get_pixel", PageStall{"run_js"}));
    // After the person chooses to wait, the text for a refused call changes to say so.
    p.bridge->person_notice(PersonNotice::Waiting);
    const auto waiting = p.bridge->run_in_page("get_pixel", json::object()).error.value_or("");
    EXPECT_EQ(waiting, not_responding_text("get_pixel", PageStall{"run_js"}, PersonNotice::Waiting));
    EXPECT_NE(waiting.find("the person chose to wait"), std::string::npos) << waiting;

    auto asked = std::async(std::launch::async,
                            [&] { return p.bridge->run_in_page("run_js", json{{"cancel", true}, {"reload", true}}); });
    EXPECT_EQ(stuck.get().error, std::string(kReloadedToEndScript)) << "the reload ends the running call's wait";
    ASSERT_TRUE(until_waiting(*p.bridge, 1)) << "the reload waits for the reloaded page";
    // The reload went through the requester once and never as a page call.
    EXPECT_EQ(reloads.load(), 1);
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Calls asked meanwhile wait for the reloaded page too, and are then served.
    p.answer_with(json{{"ok", true}, {"value", 9}});
    auto later = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", json::object()); });
    ASSERT_TRUE(until_waiting(*p.bridge, 2));
    // One mark_ready releases both waiting calls; the two recorded calls are the stuck script and
    // the later get_state.
    p.bridge->mark_ready();
    const auto reply = asked.get();
    ASSERT_TRUE(reply.ok()) << *reply.error;
    EXPECT_EQ(reply.value, (json{{"cancelled", true}, {"reloaded", true}}));
    EXPECT_EQ(later.get().value, 9);
    EXPECT_EQ(p.page->snapshot().size(), 2u) << "the reload itself never went to the page";
}

TEST(BridgeRun, AReloadIsDoneWheneverAskedAndBringsBackAPageThatLeft) {
    Page p({std::chrono::seconds(120), std::chrono::seconds(120)});
    std::atomic<int> reloads{0};
    p.bridge->set_reload_requester([&] { ++reloads; });
    p.answer_with(json{{"ok", true}, {"value", 1}});
    const auto reload = [&] {
        return std::async(std::launch::async, [&] { return p.bridge->run_in_page("run_js", json{{"reload", true}}); });
    };

    // A page that answers (after a lost GPU context, say) is reloaded all the same.
    auto first = reload();
    ASSERT_TRUE(until_waiting(*p.bridge, 1));
    EXPECT_EQ(reloads.load(), 1);
    p.bridge->mark_ready();
    // cancelled is false here because no script was running when the reload was asked for.
    EXPECT_EQ(first.get().value, (json{{"cancelled", false}, {"reloaded", true}}));
    EXPECT_TRUE(p.page->snapshot().empty()) << "the page is not asked to reload itself";

    // Another document in the page's place: calls fail at once with what happened, until a reload.
    const std::string left = page_left_text("about:blank");
    auto waiting = std::async(std::launch::async, [&] {
        // page_lost first takes away readiness, so the get_state made next waits, as until_waiting
        // confirms, until page_left gives it the text.
        p.bridge->page_lost("the page was reloaded", true);  // as the commit of the other document does
        return p.bridge->run_in_page("get_state", json::object());
    });
    ASSERT_TRUE(until_waiting(*p.bridge, 1));
    p.bridge->page_left(left);
    EXPECT_EQ(waiting.get().error, left) << "a call waiting for the page learns at once";
    // After page_left, later calls fail at once with the same text, which names the reload call,
    // until a reload succeeds.
    EXPECT_EQ(p.bridge->run_in_page("draw_stroke", json::object()).error, left);
    EXPECT_NE(left.find("run_js {\"reload\": true}"), std::string::npos) << left;
    auto second = reload();
    ASSERT_TRUE(until_waiting(*p.bridge, 1));
    EXPECT_EQ(reloads.load(), 2);
    p.bridge->mark_ready();
    ASSERT_TRUE(second.get().ok());
    EXPECT_EQ(p.bridge->run_in_page("get_state", json::object()).value, 1);

    // A reload whose page fails to load says so.
    auto third = reload();
    ASSERT_TRUE(until_waiting(*p.bridge, 1));
    // A reload whose page then fails to load ends the waiting reload call with the load-failed
    // text.
    p.bridge->page_left(page_load_failed_text("loading it failed"));
    EXPECT_EQ(third.get().error, page_load_failed_text("loading it failed"));
}

TEST(BridgeRun, FiftyConcurrentCallersEachGetTheirOwnReply) {
    Page p;
    constexpr int kCallers = 50;
    std::vector<std::future<PageResult>> calls;
    for (int i = 0; i < kCallers; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] { return p.bridge->run_in_page("echo", json{{"n", i}}); }));
    ASSERT_TRUE(p.page->wait_calls(kCallers));
    auto seen = p.page->snapshot();
    std::vector<PageCall> order(seen.begin(), seen.end());
    // A fixed seed keeps the shuffled reply order the same on each run. Each reply comes from its
    // own thread, so the bridge must match replies to callers by id alone.
    std::shuffle(order.begin(), order.end(), std::mt19937(13));
    std::vector<std::thread> repliers;
    for (const auto& c : order)
        repliers.emplace_back([&, c] {
            // The call's id is echoed through summary, which map_reply turns into extras.state.id,
            // so each caller can show which reply it got.
            p.bridge->deliver_reply(c.id, json{{"ok", true}, {"value", c.args["n"]}, {"summary", {{"id", c.id}}}});
        });
    for (auto& t : repliers) t.join();
    std::set<std::uint64_t> ids;
    for (int i = 0; i < kCallers; ++i) {
        const auto r = calls[i].get();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value, i);
        ids.insert(r.extras["state"]["id"].get<std::uint64_t>());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCallers)) << "every id is unique";
    EXPECT_EQ(p.bridge->pending_count(), 0u);
}

TEST(BridgeRun, APageThatGoesAwayFailsEveryWaitingCallAtOnce) {
    // A reply limit far beyond the bound of "at once" below, which leaves a loaded machine room.
    Page p({std::chrono::milliseconds(200), std::chrono::seconds(120)});
    std::vector<std::future<PageResult>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", {}); }));
    ASSERT_TRUE(p.page->wait_calls(3));
    const auto start = std::chrono::steady_clock::now();
    p.bridge->page_lost("the page was reloaded", true);
    for (auto& c : calls) EXPECT_EQ(c.get().error, "Could not reach the page: the page was reloaded");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(p.bridge->pending_count(), 0u);

    // Until the new page reports ready, nothing is sent to it.
    EXPECT_EQ(p.bridge->run_in_page("get_state", {}).error, "Ossel Paint's window did not finish loading");
    EXPECT_EQ(p.page->snapshot().size(), 3u);
    p.bridge->mark_ready();
    p.answer_with(json{{"ok", true}});
    EXPECT_TRUE(p.bridge->run_in_page("get_state", {}).ok());

    // A window closed before a queued call ran fails that call through its own path.
    p.page->answer = [](const PageCall& c) { c.unreachable("the window was closed"); };
    EXPECT_EQ(p.bridge->run_in_page("get_state", {}).error, "Could not reach the page: the window was closed");
}

TEST(PageRecoveryRule, ReloadsUnlessThePageDiesAgainBeforeTheReloadedOneHasBeenUpAWhile) {
    using namespace std::chrono_literals;
    const PageRecovery::Clock::time_point t0{};
    struct Step {
        // expected is checked only for Crash steps; Ready and Reopen steps keep the default
        // unused.
        enum Kind { Crash, Ready, Reopen } kind;
        std::chrono::milliseconds at;
        CrashAction expected = CrashAction::Reload;
    };
    // A reloaded page that dies 7 s after becoming ready gets GiveUp, and one up for 11 s gets
    // Reload. A death before the reload is ready gives GiveUp. After a reopen one more ready then
    // death reloads, but a death before ready still gives up.
    const std::vector<std::vector<Step>> cases = {
        {{Step::Crash, 0ms, CrashAction::Reload}},                      // a first death, even before ready
        {{Step::Ready, 0ms}, {Step::Crash, 100s, CrashAction::Reload}},  // a page that ran long
        {{Step::Crash, 0ms}, {Step::Crash, 60s, CrashAction::GiveUp}},   // the reload never became ready
        {{Step::Crash, 0ms}, {Step::Ready, 2s}, {Step::Crash, 9s, CrashAction::GiveUp}},
        {{Step::Crash, 0ms}, {Step::Ready, 2s}, {Step::Crash, 13s, CrashAction::Reload}},
        {{Step::Crash, 0ms}, {Step::Ready, 2s}, {Step::Crash, 13s}, {Step::Crash, 14s, CrashAction::GiveUp}},
        // The person asked for the page again: it gets one more chance to come up.
        {{Step::Crash, 0ms}, {Step::Crash, 1s, CrashAction::GiveUp}, {Step::Reopen, 5s}, {Step::Ready, 6s},
         {Step::Crash, 30s, CrashAction::Reload}},
        {{Step::Crash, 0ms}, {Step::Crash, 1s, CrashAction::GiveUp}, {Step::Reopen, 5s}, {Step::Crash, 6s, CrashAction::GiveUp}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        PageRecovery recovery;
        for (const Step& step : cases[i]) {
            if (step.kind == Step::Ready) recovery.on_ready(t0 + step.at);
            if (step.kind == Step::Reopen) recovery.on_reopened();
            if (step.kind == Step::Crash) {
                EXPECT_EQ(recovery.on_crash(t0 + step.at), step.expected) << "case " << i;
            }
        }
    }
}

TEST(BridgeRun, AWebProcessThatDiesFailsWaitingCallsAtOnceAndLaterCallsWaitForTheReloadedPage) {
    // Limits far beyond the bounds of "at once" below, which leave a loaded machine room.
    Page p({std::chrono::seconds(120), std::chrono::seconds(120)});
    std::vector<std::future<PageResult>> calls;
    for (int i = 0; i < 2; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return p.bridge->run_in_page("run_js", {}); }));
    ASSERT_TRUE(p.page->wait_calls(2));
    const auto start = std::chrono::steady_clock::now();
    // The first crash reloads. Both pending calls fail at once with the crash text, well inside
    // the 60 s bound and far below the 120 s limits.
    EXPECT_EQ(p.bridge->page_crashed("the web process crashed"), CrashAction::Reload);
    const std::string reloaded =
        "The page stopped unexpectedly (the web process crashed) and was reloaded; unsaved changes were lost";
    for (auto& c : calls) EXPECT_EQ(c.get().error, reloaded);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // A call made meanwhile waits for the reloaded page, and is then served.
    p.answer_with(json{{"ok", true}, {"value", 7}});
    auto later = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", {}); });
    // 200 ms without an answer shows the call waits for the reloaded page rather than being sent
    // or refused.
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    p.bridge->mark_ready();
    EXPECT_EQ(later.get().value, 7);

    // Dying again right away: no reload in a loop; callers learn it at once, waiting or new.
    p.page->answer = nullptr;
    auto waiting = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", {}); });
    // The page no longer answers, so the waiting call stays pending. Four calls have now been
    // recorded: two before the crash, the later one and this one.
    ASSERT_TRUE(p.page->wait_calls(4));
    // The second crash comes before the reloaded page could have been up long enough, so the
    // bridge gives up and fails the waiting call with kPageStoppedAgain.
    EXPECT_EQ(p.bridge->page_crashed("the web process crashed"), CrashAction::GiveUp);
    EXPECT_EQ(waiting.get().error, std::string(kPageStoppedAgain));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(p.bridge->run_in_page("get_state", {}).error, std::string(kPageStoppedAgain));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60)) << "not the 120 s load wait";

    // The person asks for the page again: calls wait for it once more.
    p.bridge->page_reopened();
    p.answer_with(json{{"ok", true}, {"value", 8}});
    auto again = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", {}); });
    EXPECT_EQ(again.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    p.bridge->mark_ready();
    EXPECT_EQ(again.get().value, 8);
    EXPECT_EQ(p.bridge->pending_count(), 0u);
}

TEST(BridgeRun, CallsWaitingForTheReloadedPageLearnAtOnceWhenTheHostGivesUpOnIt) {
    Page p({std::chrono::seconds(45), std::chrono::seconds(45)});
    EXPECT_EQ(p.bridge->page_crashed("the web process crashed"), CrashAction::Reload);
    std::vector<std::future<PageResult>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", {}); }));
    ASSERT_TRUE(until_waiting(*p.bridge, 3)) << "the calls wait for the reloaded page";
    EXPECT_EQ(p.bridge->page_crashed("the web process crashed"), CrashAction::GiveUp);
    for (auto& c : calls) {
        // The 30 s bound lies below the 45 s ready wait, so calls released only by that wait would
        // fail here.
        ASSERT_EQ(c.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "not the 45 s load wait";
        EXPECT_EQ(c.get().error, std::string(kPageStoppedAgain));
    }
    EXPECT_TRUE(p.page->snapshot().empty());
}

TEST(BridgeRun, ACallThatSlipsPastTheReadyCheckJustBeforeADeathWaitsForTheNextPage) {
    Page p({std::chrono::seconds(45), std::chrono::seconds(45)});
    // The page dies between the call's ready check and its sending (the window lookup lies between).
    std::atomic<int> lookups{0};
    std::promise<void> died;
    // The hook runs during the window lookup that lies between the ready check and the send. Its
    // first run makes the page crash, so the call has passed the check for a page that is now
    // dead.
    p.page->on_has_window = [&] {
        if (lookups++ == 0) {
            EXPECT_EQ(p.bridge->page_crashed("the web process crashed"), CrashAction::Reload);
            died.set_value();
        }
    };
    // A call sent to the dead page would never be answered; the reloaded page answers each one.
    p.page->answer = [&, b = p.bridge](const PageCall& c) {
        // Only a call sent after a later lookup, on the reloaded page, is answered; a call sent to
        // the dead page would hang.
        if (lookups.load() > 1) b->deliver_reply(c.id, json{{"ok", true}, {"value", "next page"}});
    };
    auto call = std::async(std::launch::async, [&] { return p.bridge->run_in_page("get_state", {}); });
    died.get_future().wait();
    ASSERT_TRUE(until_waiting(*p.bridge, 1)) << "the call went back to wait for the next page";
    EXPECT_TRUE(p.page->snapshot().empty()) << "nothing was sent to the dead page";
    p.bridge->mark_ready();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(call.get().value, "next page");
    // Cleared because the hook refers to this test's locals by reference.
    p.page->on_has_window = nullptr;
}

TEST(BridgeHttp, OnTwiceStartsOneServerAndOffIsAlwaysFine) {
    Starts starts;
    auto bridge = std::make_shared<Bridge>(0, false);
    bridge->set_http_starter(starts.starter());
    // Switching off when already off is no error, and starting twice starts one server.
    EXPECT_EQ(bridge->set_http(false), std::nullopt) << "off while off";
    EXPECT_EQ(bridge->set_http(true), std::nullopt);
    // The bridge was built with port 0; once started it records the port the system chose and
    // reuses it on each later start.
    EXPECT_NE(bridge->port(), 0) << "the port the system chose is recorded";
    EXPECT_EQ(bridge->set_http(true), std::nullopt);
    EXPECT_EQ(starts.count.load(), 1);
    EXPECT_TRUE(bridge->http_state().running);
    // Fast off and on, on the same port each time.
    const auto port = bridge->port();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(bridge->set_http(false), std::nullopt);
        ASSERT_EQ(bridge->set_http(true), std::nullopt) << "round " << i;
        ASSERT_EQ(bridge->port(), port);
    }
    // One start before the loop and 20 inside it make 21.
    EXPECT_EQ(starts.count.load(), 21);
    EXPECT_EQ(bridge->set_http(false), std::nullopt);
    EXPECT_FALSE(bridge->http_state().running);
}

TEST(BridgeHttp, BusyPortIsReportedUntilSwitchedOff) {
    std::uint16_t port = 0;
    // Another socket holds the port, so the bridge's own bind must fail before the starter is ever
    // called.
    const int holder = listen_on_free_port(port);
    Starts starts;
    auto bridge = std::make_shared<Bridge>(port, false);
    bridge->set_http_starter(starts.starter());
    const auto error = bridge->set_http(true);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Port " + std::to_string(port) + " is unavailable: Address already in use");
    EXPECT_EQ(starts.count.load(), 0);
    // The error stays in the HTTP state until switched off, which clears it.
    EXPECT_EQ(bridge->http_state().error, error);
    EXPECT_FALSE(bridge->http_state().running);
    EXPECT_EQ(bridge->set_http(false), std::nullopt);
    EXPECT_EQ(bridge->http_state().error, std::nullopt);
    ::close(holder);
}

namespace {

struct Commands {
    std::shared_ptr<Bridge> bridge;
    ossel::host::CommandHandler handler;
    // The executor runs each task inline, so handle's answer callback has fired by the time run
    // returns.
    explicit Commands(std::shared_ptr<Bridge> b)
        : bridge(b), handler(b, std::make_shared<ossel::image_export::ImageFiles>(),
                             std::make_shared<ossel::host::BlockingPool>(), [](std::function<void()> fn) { fn(); }) {}
    ossel::host::CommandAnswer run(std::string_view name, std::string_view body) {
        ossel::host::CommandAnswer got;
        // handle returning false means the command name was not taken at all, which fails the
        // test.
        EXPECT_TRUE(handler.handle(name, body, "main", [&](ossel::host::CommandAnswer a) { got = std::move(a); }));
        return got;
    }
};

}  // namespace

TEST(AutomationCommands, BlobsAreBinaryCleanAndTakenOnce) {
    Commands c(std::make_shared<Bridge>(47816, false));
    // The bytes include NUL, CR LF and 0xff, which a text path could alter.
    const std::vector<std::uint8_t> bytes{0x89, 'P', 0, 0xff, '\r', '\n', 0};
    const auto id = c.bridge->take_id();
    c.bridge->put_blob(id, bytes);
    const std::string body = R"({"id":)" + std::to_string(id) + "}";
    auto first = c.run("automation_take_blob", body);
    ASSERT_EQ(first.kind, ossel::host::CommandAnswer::Kind::Bytes);
    EXPECT_EQ(first.bytes, bytes);
    // A blob is removed when taken, so the second take finds no blob and returns an error.
    auto second = c.run("automation_take_blob", body);
    EXPECT_EQ(second.kind, ossel::host::CommandAnswer::Kind::Error);
    EXPECT_EQ(second.text, "No pending image " + std::to_string(id));
}

TEST(AutomationCommands, ReadyReplyInfoAndTheSwitch) {
    std::uint16_t port = 0;
    const int holder = listen_on_free_port(port);
    // The true stdio flag shows in the info as "stdio": true; the 10 s limits bound any wait
    // should the reply never arrive.
    auto bridge = std::make_shared<Bridge>(port, true, BridgeTimings{std::chrono::seconds(10), std::chrono::seconds(10)});
    auto page = std::make_shared<FakePage>();
    bridge->set_app_handle(page);
    Commands c(bridge);
    Starts starts;
    bridge->set_http_starter(starts.starter());

    // automation_ready answers "null". The run_in_page below succeeds without mark_ready, so this
    // command is what makes the bridge ready.
    EXPECT_EQ(c.run("automation_ready", "").text, "null");
    // The page's reply travels through the command to the waiting call.
    page->answer = [&](const PageCall& call) {
        // The fake page answers through the automation_reply command with the call's id, as the
        // real page does, not through deliver_reply.
        const auto a = c.run("automation_reply", json{{"id", call.id}, {"reply", {{"ok", true}, {"value", 9}}}}.dump());
        EXPECT_EQ(a.text, "null");
    };
    const auto r = bridge->run_in_page("get_pixel", json::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, 9);
    EXPECT_EQ(c.run("automation_reply", R"({"id":123456,"reply":{}})").text, "null") << "an unknown id is no error";

    const auto busy = c.run("automation_set_http", R"({"enabled":true})");
    EXPECT_EQ(busy.kind, ossel::host::CommandAnswer::Kind::Error);
    EXPECT_EQ(busy.text, "Port " + std::to_string(port) + " is unavailable: Address already in use");
    auto info = json::parse(c.run("automation_info", "").text);
    EXPECT_EQ(info["http_error"], busy.text);
    EXPECT_EQ(info["http_running"], false);
    EXPECT_EQ(info["http_url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
    EXPECT_EQ(info["stdio"], true);
    EXPECT_EQ(info["exe_path"], executable_path());
    EXPECT_TRUE(info["exe_path"].get<std::string>().ends_with("/host_unit_tests"));
    // Keys are written sorted, so exe_path comes first.
    EXPECT_EQ(c.run("automation_info", "").text.substr(0, 12), R"({"exe_path":)");

    ::close(holder);
    // With the port released, the same switch now starts the server and clears the error.
    EXPECT_EQ(c.run("automation_set_http", R"({"enabled":true})").text, "null");
    info = json::parse(c.run("automation_info", "").text);
    EXPECT_EQ(info["http_error"], nullptr);
    EXPECT_EQ(info["http_running"], true);
    EXPECT_EQ(c.run("automation_set_http", R"({"enabled":false})").text, "null");
    EXPECT_EQ(json::parse(c.run("automation_info", "").text)["http_running"], false);
}

TEST(AutomationInfo, GuidePathOnlyWhenTheFileIsThere) {
    char dir_template[] = "/tmp/ossel-guide-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string exe = dir + "/osselpaint";
    // Without AGENTS.md beside the executable, and for an empty path, there is no guide path.
    EXPECT_EQ(guide_path_beside(exe), std::nullopt);
    EXPECT_EQ(guide_path_beside(""), std::nullopt);
    const std::string guide = dir + "/AGENTS.md";
    FILE* f = std::fopen(guide.c_str(), "w");
    std::fputs("# guide\n", f);
    std::fclose(f);
    EXPECT_EQ(guide_path_beside(exe), guide);
    const json info = automation_info(exe, guide, std::nullopt, false, 47816, false);
    // The info is written with sorted keys; stdio_env defaults to an empty object.
    EXPECT_EQ(info.dump(), R"({"exe_path":")" + exe + R"(","guide_path":")" + guide +
                               R"(","http_error":null,"http_running":false,"http_url":"http://127.0.0.1:47816/mcp","stdio":false,"stdio_env":{}})");
    std::remove(guide.c_str());
    ::rmdir(dir.c_str());
}

// The stdio entry a client copies carries the desktop's display variables: those set, and only those.
TEST(AutomationInfo, TheStdioEntryCarriesTheDesktopsDisplayVariables) {
    struct Case {
        std::map<std::string, std::string> environment;
        json env;
    };
    // Of the environment only DISPLAY, XAUTHORITY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR are kept,
    // when set; HOME, PATH and the session bus address are dropped.
    const Case cases[] = {
        {{}, json::object()},
        {{{"DISPLAY", ":0"}, {"HOME", "/home/a"}, {"PATH", "/usr/bin"}}, {{"DISPLAY", ":0"}}},
        {{{"DISPLAY", ":1"}, {"XAUTHORITY", "/run/user/1000/xauth"}, {"WAYLAND_DISPLAY", "wayland-0"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
         {{"DISPLAY", ":1"}, {"XAUTHORITY", "/run/user/1000/xauth"}, {"WAYLAND_DISPLAY", "wayland-0"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"}}},
        // Set but empty names no display.
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-1"}}, {{"WAYLAND_DISPLAY", "wayland-1"}}},
    };
    for (const auto& c : cases) {
        // Mimics getenv: an unset name gives nullptr.
        const json env = stdio_client_env([&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(env, c.env) << c.env.dump();
        EXPECT_EQ(automation_info("/x/osselpaint", std::nullopt, std::nullopt, false, 1, false, env)["stdio_env"], c.env);
    }
}
