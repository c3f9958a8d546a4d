/*
 * Tests for the host's command layer: a name table looked up by find_command, strict decoding of
 * each command's body into a typed argument variant, the CommandHandler that answers commands
 * either at once or from pool tasks, and the BlockingPool those tasks run on. FakeLoop stands in
 * for the event loop. The handler's poster pushes closures into its queue, and the test thread
 * runs them one at a time, so "answering on the loop" means answering on the test thread. A test
 * that starts pool work must drain the loop before it checks any answer, and each wait is bounded
 * by kTaskEnds so a fault fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "automation/bridge.hpp"
#include "image_export/image_files.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/page_watch.hpp"
#include "router/commands.hpp"

using namespace ossel::host;

// The page's own calls of host commands, read from its sources: each must reach a command.
// How long a test waits for a pool task to answer: a bound for a fault, well past what a machine
// busy with other work takes.
constexpr std::chrono::seconds kTaskEnds{120};

TEST(CommandTable, EveryCommandThePageSendsIsRouted) {
    // Captures the first single-quoted argument, lowercase letters and underscores only, of a call
    // to invoke, invokeHost, post or record. Names in double quotes or built at run time are not
    // seen, which is why a fixed list of known names is checked below.
    const std::regex call(R"re(\b(?:invoke|invokeHost|post|record)\(\s*'([a-z_]+)')re");
    std::set<std::string> sent;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(OSSEL_PAGE_SOURCE_DIR)) {
        if (entry.path().extension() != ".js") continue;
        std::ifstream file(entry.path());
        // The whole file is read into one string, so a call whose arguments run onto the next line
        // still matches, because \s* also matches newlines.
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) sent.insert((*m)[1]);
    }
    // Keeps the scan honest. If no names were found, the routing loop below would pass without
    // checking anything.
    for (const char* known : {"automation_ready", "automation_reply", "read_image_file", "write_image_bytes", "update_platform"})
        EXPECT_TRUE(sent.count(known)) << known << " is no longer found in the page: the scan is broken";
    for (const auto& name : sent) EXPECT_TRUE(find_command(name)) << name << " is sent by the page but not routed";
    // Names are exact: no case folding, no trimming, no text after a NUL.
    for (const char* other : {"Automation_info", "automation_info ", "", "update", "UPDATE_PLATFORM"})
        EXPECT_FALSE(find_command(other)) << other;
    // The view is 16 bytes long and includes the trailing NUL, so a lookup that stopped at the
    // first NUL would wrongly match update_platform.
    EXPECT_FALSE(find_command(std::string_view("update_platform\0", 16)));
}

// Commands that wait for a person (file dialogs), the disk or the network never hold the main
// loop, so the window keeps answering while they run.
TEST(CommandTable, CommandsThatWaitRunOffTheMainLoop) {
    for (const char* name : {"pick_image_file", "choose_image_file", "read_image_file", "write_image_file",
                             "write_image_bytes", "fetch_update_feed"}) {
        const auto spec = find_command(name);
        ASSERT_TRUE(spec) << name;
        // RunsOn::Task sends a command to the blocking pool instead of running it inline. Its
        // answer then arrives through the loop, as TasksRunOnThePoolAndAnswerOnTheLoop shows.
        EXPECT_EQ(spec->runs, RunsOn::Task) << name;
    }
}

namespace {

// The result of find_command is dereferenced without a check, so name must be a routed command.
// Every name in the tables below is one.
DecodedArgs decode(std::string_view name, std::string_view body) { return decode_command_args(*find_command(name), body); }

}  // namespace

TEST(CommandArgs, StrictDecodingTable) {
    struct Case {
        std::string_view name;
        std::string_view body;
        std::string_view error;  // empty: accepted
    };
    // The cases show these rules. An empty body counts as an empty object, and unknown keys are
    // ignored. Key names are matched exactly, in camelCase where the command uses it. For
    // write_image_bytes, the first NUL splits the JSON from the raw file bytes, so a NUL inside
    // the JSON leaves invalid text. An integer above 18446744073709551615 is read as a floating
    // point number and refused, while -0 is accepted as an unsigned id.
    const Case cases[] = {
        {"update_platform", "", ""},
        {"update_platform", "{}", ""},
        {"update_platform", "{\"extra\":1}", ""},
        {"update_platform", "[]", "invalid args for command `update_platform`: expected a JSON object, got an array"},
        {"update_platform", "{", "invalid args for command `update_platform`: the arguments are not valid JSON"},
        {"read_image_file", "{}", "invalid args `path` for command `read_image_file`: missing required key path"},
        {"read_image_file", "{\"path\":null}",
         "invalid args `path` for command `read_image_file`: invalid type: null, expected a string"},
        {"read_image_file", "{\"Path\":\"/a\"}", "invalid args `path` for command `read_image_file`: missing required key path"},
        {"choose_image_file", "{\"suggested_name\":\"a.png\"}",
         "invalid args `suggestedName` for command `choose_image_file`: missing required key suggestedName"},
        {"choose_image_file", "{\"suggestedName\":\"a.png\"}", ""},
        {"write_image_file", "{\"path\":\"/a.png\"}",
         "invalid args `data` for command `write_image_file`: missing required key data"},
        {"write_image_file", "{\"data\":\"AA==\",\"path\":7}",
         "invalid args `path` for command `write_image_file`: invalid type: an integer, expected a string"},
        {"write_image_bytes", "{\"path\":\"/a.png\"}",
         "invalid args for command `write_image_bytes`: the file bytes are missing"},
        {"write_image_bytes", std::string_view("{\"path\":7}\0\x89PNG", 15),
         "invalid args `path` for command `write_image_bytes`: invalid type: an integer, expected a string"},
        {"write_image_bytes", std::string_view("{\"path\":\"/a.png\"\0}", 18),
         "invalid args for command `write_image_bytes`: the arguments are not valid JSON"},
        {"write_image_bytes", std::string_view("{\"path\":\"/a.png\"}\0", 18), ""},
        {"open_update_download", "{\"version\":1.5}",
         "invalid args `version` for command `open_update_download`: invalid type: a floating point number, expected a string"},
        {"automation_reply", "{\"id\":3}", "invalid args `reply` for command `automation_reply`: missing required key reply"},
        {"automation_reply", "{\"id\":3,\"reply\":null}", ""},
        {"automation_reply", "{\"id\":-3,\"reply\":{}}",
         "invalid args `id` for command `automation_reply`: invalid type: an integer, expected an unsigned 64-bit integer"},
        {"automation_take_blob", "{\"id\":18446744073709551615}", ""},
        {"automation_take_blob", "{\"id\":-0}", ""},
        {"automation_take_blob", "{\"id\":1.0}",
         "invalid args `id` for command `automation_take_blob`: invalid type: a floating point number, expected an unsigned 64-bit integer"},
        {"automation_take_blob", "{\"id\":18446744073709551616}",
         "invalid args `id` for command `automation_take_blob`: invalid type: a floating point number, expected an unsigned 64-bit integer"},
        {"automation_take_blob", "{\"id\":\"1\"}",
         "invalid args `id` for command `automation_take_blob`: invalid type: a string, expected an unsigned 64-bit integer"},
        {"automation_set_http", "{\"enabled\":1}",
         "invalid args `enabled` for command `automation_set_http`: invalid type: an integer, expected a boolean"},
        {"automation_set_http", "{\"enabled\":false}", ""},
        {"page_work", "{}", "invalid args `ms` for command `page_work`: missing required key ms"},
        {"page_work", "{\"ms\":-1}",
         "invalid args `ms` for command `page_work`: invalid type: an integer, expected an unsigned 64-bit integer"},
        {"page_work", "{\"ms\":0}", ""},
    };
    for (const auto& c : cases) {
        const auto d = decode(c.name, c.body);
        if (c.error.empty()) {
            // On an accepted case the decoder's error is printed only if decoding failed, to show
            // why.
            EXPECT_TRUE(d.args) << c.name << " " << c.body << ": " << d.error;
        } else {
            EXPECT_FALSE(d.args) << c.name << " " << c.body;
            EXPECT_EQ(d.error, c.error) << c.name << " " << c.body;
        }
    }
}

TEST(CommandArgs, ValuesArriveIntact) {
    auto w = decode("write_image_file", R"({"path":"/tmp/ä.png","data":"QUJD"})");
    ASSERT_TRUE(w.args);
    const auto& write = std::get<WriteArgs>(*w.args);
    EXPECT_EQ(write.path, "/tmp/ä.png");
    EXPECT_EQ(write.data, "QUJD");
    // The file keeps every byte after the first zero, zeros and all.
    const std::string raw = std::string(R"({"path":"/tmp/ä.png"})") + '\0' + std::string("\x89P\0\0\xff\0", 6);
    auto bytes = decode("write_image_bytes", raw);
    ASSERT_TRUE(bytes.args) << bytes.error;
    EXPECT_EQ(std::get<WriteBytesArgs>(*bytes.args).path, "/tmp/ä.png");
    // All six bytes arrive, including the trailing zero, so the bytes after the separator are
    // taken by their length and never cut at a zero.
    EXPECT_EQ(std::get<WriteBytesArgs>(*bytes.args).bytes, (std::vector<std::uint8_t>{0x89, 'P', 0, 0, 0xff, 0}));
    auto r = decode("automation_reply", R"({"id":42,"reply":{"ok":true,"value":[1,2]}})");
    ASSERT_TRUE(r.args);
    EXPECT_EQ(std::get<ReplyArgs>(*r.args).id, 42u);
    // The reply stays a JSON value, so its nested parts can be reached by key and index.
    EXPECT_EQ(std::get<ReplyArgs>(*r.args).reply["value"][1], 2);
    auto b = decode("automation_take_blob", R"({"id":18446744073709551615})");
    // The largest unsigned 64-bit value arrives without losing precision.
    EXPECT_EQ(std::get<IdArgs>(*b.args).id, 18446744073709551615ull);
}

TEST(CommandAnswer, JsonNeverThrowsOnBadText) {
    const auto a = CommandAnswer::json(std::string("\xff\xfe"));
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Json);
    // Each invalid byte becomes U+FFFD (EF BF BD), and the result is still a quoted JSON string.
    EXPECT_EQ(a.text, "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

namespace {

// Posts to a queue that the test drains, standing in for the event loop.
struct FakeLoop {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::function<void()>> posted;
    // The id is taken at construction, on the test thread, and answer callbacks are checked
    // against it.
    std::thread::id thread = std::this_thread::get_id();

    // The lambda captures this, so the FakeLoop must outlive any handler that posts to it. In
    // Handler, loop is declared before handler, so it is destroyed after the handler.
    PostToMain poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard l(m);
            posted.push_back(std::move(fn));
            cv.notify_all();
        };
    }
    bool drain_one(std::chrono::milliseconds within) {
        std::unique_lock l(m);
        // Returns false when nothing is posted within the bound, so the caller can fail instead of
        // hang.
        if (!cv.wait_for(l, within, [&] { return !posted.empty(); })) return false;
        auto fn = std::move(posted.front());
        posted.erase(posted.begin());
        // The lock is released before the closure runs, so a closure that posts again does not
        // deadlock on m.
        l.unlock();
        fn();
        return true;
    }
};

struct Handler {
    FakeLoop loop;
    std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
    // Each test builds its own handler with a fresh pool and loop, so thread counts and queued
    // answers start empty.
    CommandHandler handler{std::make_shared<ossel::automation::Bridge>(47816, false),
                           std::make_shared<ossel::image_export::ImageFiles>(), pool, loop.poster()};
};

}  // namespace

TEST(CommandHandler, InlineAnswersAtOnceOnTheCallingThread) {
    Handler h;
    std::vector<CommandAnswer> answers;
    std::thread::id answered_on;
    // handle returns true for a routed name. For an inline command the callback runs before handle
    // returns, on the calling thread.
    EXPECT_TRUE(h.handler.handle("update_platform", "{}", "main", [&](CommandAnswer a) {
        answered_on = std::this_thread::get_id();
        answers.push_back(std::move(a));
    }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    EXPECT_EQ(answers[0].kind, CommandAnswer::Kind::Json);
    EXPECT_EQ(answers[0].text, "\"linux-x64\"");

    answers.clear();
    EXPECT_TRUE(h.handler.handle("automation_info", "", "main", [&](CommandAnswer a) { answers.push_back(std::move(a)); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, CommandAnswer::Kind::Json);
    // Only the start of the answer is checked, because the executable's path differs between
    // machines.
    EXPECT_TRUE(answers[0].text.starts_with(R"({"exe_path":)")) << answers[0].text;
}

// The page's word about its own long work reaches the shell's clock, no longer than its longest.
TEST(CommandHandler, PageWorkReachesItsHookCappedAndIsTakenWithoutOne) {
    Handler h;
    CommandAnswer got;
    // Even without a hook, the call is accepted and answered with null.
    EXPECT_TRUE(h.handler.handle("page_work", R"({"ms":120000})", "main", [&](CommandAnswer a) { got = std::move(a); }));
    EXPECT_EQ(got.text, "null") << "without a hook the word is taken";
    std::vector<std::chrono::milliseconds> heard;
    h.handler.on_page_work([&](std::chrono::milliseconds ms) { heard.push_back(ms); });
    // The three bodies check the bounds: 120000 ms passes unchanged, the largest 64-bit value is
    // capped at PageWatch::kOwnWorkMax, and 0 passes through.
    for (const auto* body : {R"({"ms":120000})", R"({"ms":18446744073709551615})", R"({"ms":0})"})
        EXPECT_TRUE(h.handler.handle("page_work", body, "main", [&](CommandAnswer a) { got = std::move(a); }));
    EXPECT_EQ(got.text, "null");
    const std::vector<std::chrono::milliseconds> expected{std::chrono::milliseconds(120'000),
                                                          ossel::host::PageWatch::kOwnWorkMax, std::chrono::milliseconds(0)};
    EXPECT_EQ(heard, expected);
}

TEST(CommandHandler, UnknownNamesAreNotHandledAndBadArgumentsNeverRun) {
    Handler h;
    int calls = 0;
    // A name that differs only in case is not routed. handle returns false and never calls back.
    EXPECT_FALSE(h.handler.handle("Update_platform", "{}", "main", [&](CommandAnswer) { ++calls; }));
    EXPECT_EQ(calls, 0);
    CommandAnswer got;
    EXPECT_TRUE(h.handler.handle("read_image_file", "{}", "main", [&](CommandAnswer a) { got = std::move(a); }));
    EXPECT_EQ(got.kind, CommandAnswer::Kind::Error);
    EXPECT_EQ(got.text, "invalid args `path` for command `read_image_file`: missing required key path");
    // The pool has started no thread, which shows the argument error was answered before any task
    // was spawned.
    EXPECT_EQ(h.pool->thread_count(), 0u) << "no task was started for a refused call";
}

TEST(CommandHandler, TasksRunOnThePoolAndAnswerOnTheLoop) {
    Handler h;
    std::vector<CommandAnswer> answers;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(h.handler.handle("read_image_file", R"({"path":"/x.png"})", "main",
                                     [&](CommandAnswer a) {
                                         EXPECT_EQ(std::this_thread::get_id(), h.loop.thread);
                                         answers.push_back(std::move(a));
                                     }));
    // A task's answer is posted to the loop, so nothing has arrived until the queue is drained.
    EXPECT_TRUE(answers.empty()) << "a task answers later, not inside the handler";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.loop.drain_one(kTaskEnds));
    ASSERT_EQ(answers.size(), 3u);
    // The system's text for the missing file comes back as each answer.
    for (const auto& a : answers) EXPECT_EQ(a.text, "No such file or directory (os error 2)");
}

TEST(CommandHandler, TheUpdateFeedIsFetchedOnAWorkerFromTheFixedHttpsAddress) {
    Handler h;
    std::string asked;
    std::thread::id fetched_on;
    std::vector<CommandAnswer> answers;
    const auto answer = [&](CommandAnswer a) { answers.push_back(std::move(a)); };
    EXPECT_TRUE(h.handler.handle("fetch_update_feed", "{}", "main", answer));
    ASSERT_TRUE(h.loop.drain_one(kTaskEnds));
    EXPECT_EQ(answers.back().text, "The command fetch_update_feed is not available yet");

    int calls = 0;
    // Only the third of the three callables is given here: the one that fetches the feed.
    h.handler.set_file_platform({nullptr, nullptr, [&](const std::string& url) {
                                     asked = url;
                                     fetched_on = std::this_thread::get_id();
                                     // The first call returns a 404 status with an invalid byte in
                                     // its body. Later calls return status 0 with an error
                                     // message, as a failed transfer would.
                                     return ++calls == 1 ? ossel::image_export::FeedAnswer{404, "gone\xff", std::nullopt}
                                                         : ossel::image_export::FeedAnswer{0, "", "timed out"};
                                 }});
    EXPECT_TRUE(h.handler.handle("fetch_update_feed", "", "main", answer));
    ASSERT_TRUE(h.loop.drain_one(kTaskEnds));
    EXPECT_EQ(asked, "https://" + std::string(ossel::image_export::kUpdateSite) + "/api/updates/");
    EXPECT_NE(fetched_on, h.loop.thread);
    EXPECT_EQ(answers.back().kind, CommandAnswer::Kind::Json);
    // A non-2xx status is still answered as Json, carrying both status and body. The invalid byte
    // becomes U+FFFD, and the keys come out in sorted order.
    EXPECT_EQ(answers.back().text, "{\"body\":\"gone\xEF\xBF\xBD\",\"status\":404}");
    EXPECT_TRUE(h.handler.handle("fetch_update_feed", "", "main", answer));
    ASSERT_TRUE(h.loop.drain_one(kTaskEnds));
    EXPECT_EQ(answers.back().kind, CommandAnswer::Kind::Error);
    // A fetch that reports an error message is answered as an Error whose text is that message.
    EXPECT_EQ(answers.back().text, "timed out");
}

TEST(BlockingPool, BlockedJobsNeverStarveANewOne) {
    BlockingPool pool;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(pool.spawn([&] {
            ++blocked;
            std::unique_lock l(m);
            cv.wait(l, [&] { return release; });
        }));
    std::atomic<bool> ran{false};
    // The ninth job must run while all eight are blocked, so the pool adds a thread for it instead
    // of queueing it behind them.
    ASSERT_TRUE(pool.spawn([&] { ran = true; }));
    for (const auto end = std::chrono::steady_clock::now() + kTaskEnds; !ran && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ran) << "a job started while eight others held their threads";
    {
        std::lock_guard l(m);
        release = true;
    }
    // Releases the eight blocked jobs so they can finish.
    cv.notify_all();
}

TEST(CommandHandler, LargeBodiesAreParsedOffTheLoop) {
    // One worker, held busy: a large body's parse can only wait behind it, so a handler that
    // parsed on the calling thread would answer (or let go of the body) before the worker is free.
    FakeLoop loop;
    // A pool of one worker, so the blocking job below leaves no thread free for parsing.
    auto pool = std::make_shared<BlockingPool>(1);
    CommandHandler handler{std::make_shared<ossel::automation::Bridge>(47816, false),
                           std::make_shared<ossel::image_export::ImageFiles>(), pool, loop.poster()};
    struct Case {
        std::string name;
        std::string body;
        CommandAnswer::Kind kind;
        std::string answer;  // its start
    };
    // The three bodies are a 50 MB string, 100 MB of data and 200000 unclosed brackets, which are
    // not valid JSON.
    const std::vector<Case> cases = {
        // Runs on the loop once parsed.
        {"automation_reply", R"({"id":7,"reply":{"ok":true,"value":")" + std::string(50'000'000, 'A') + R"("}})",
         CommandAnswer::Kind::Json, "null"},
        // A task: parsed and run on the same worker (the path is refused, as none was granted).
        {"write_image_file", R"({"path":"/nowhere/x.png","data":")" + std::string(100'000'000, 'A') + R"("})",
         CommandAnswer::Kind::Error, ""},
        {"automation_reply", R"({"id":7,"reply":)" + std::string(200'000, '['), CommandAnswer::Kind::Error,
         "invalid args for command `automation_reply`: the arguments are not valid JSON"},
    };
    for (const auto& c : cases) {
        std::promise<void> gate;
        std::promise<void> holding;
        // This task takes the only worker and waits on the gate. holding tells the test it has
        // started, so handle is called only while the worker is busy.
        ASSERT_TRUE(pool->spawn([opened = gate.get_future().share(), &holding] {
            holding.set_value();
            opened.wait();
        }));
        holding.get_future().wait();
        // CommandBody pairs a view of the text with the shared_ptr that owns it, so the handler
        // can keep the text alive after the caller lets go.
        auto owner = std::make_shared<const std::string>(c.body);
        std::optional<CommandAnswer> got;
        EXPECT_TRUE(handler.handle(c.name, CommandBody{*owner, owner}, "main", [&](CommandAnswer a) {
            EXPECT_EQ(std::this_thread::get_id(), loop.thread);
            got = std::move(a);
        }));
        EXPECT_FALSE(got) << c.name << ": answered before the worker was free to parse";
        // A use count above one means the handler kept its own reference for the parse it has not
        // yet run.
        EXPECT_GT(owner.use_count(), 1) << c.name << ": the body was let go of before the worker parsed it";
        // The test drops its own reference before opening the gate, so the parse can only read the
        // handler's copy.
        owner.reset();
        gate.set_value();
        while (!got) ASSERT_TRUE(loop.drain_one(std::chrono::seconds(120))) << c.name;
        EXPECT_EQ(got->kind, c.kind) << c.name << ": " << got->text;
        // The second case expects an empty prefix, so any error text is accepted.
        EXPECT_TRUE(got->text.starts_with(c.answer)) << got->text;
    }
}
