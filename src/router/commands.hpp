#pragma once
// The page's application commands: the table, strict argument decoding, and the handler
// that runs "inline" commands on the event-loop thread and "task" commands on the blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_export/update_download.hpp"

namespace ossel::automation {
class Bridge;
}
namespace ossel::image_export {
class ImageFiles;
class FileDialogs;
}

namespace ossel::host {

class BlockingPool;

enum class Command {
    PickImageFile,
    ReadImageFile,
    ChooseImageFile,
    CloseFileDialogs,
    WriteImageFile,
    WriteImageBytes,
    UpdatePlatform,
    OpenUpdateDownload,
    FetchUpdateFeed,
    AutomationReady,
    AutomationProgress,
    AutomationReply,
    AutomationTakeBlob,
    AutomationInfo,
    AutomationSetHttp,
    PageWork,
};

enum class RunsOn { Inline, Task };

struct CommandSpec {
    std::string_view name;
    Command id;
    RunsOn runs;
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive match; nullopt for a name that is not ours.
std::optional<CommandSpec> find_command(std::string_view name);

// The most request-body bytes a command's call may carry, and what a longer call is answered.
// The bridge reads at most this many bytes and one more, so an oversized call never fills memory.
struct BodyLimit {
    std::size_t max_bytes;
    std::string error;
};
// For any name, ours or not (an unknown name gets the small limit of argument-only commands).
BodyLimit command_body_limit(std::string_view name);

// Arguments, one record per argument shape.
struct NoArgs {};
struct PathArgs {
    std::string path;
};
struct SuggestedNameArgs {
    std::string suggested_name;
};
struct WriteArgs {
    std::string path;
    std::string data;
};
struct WriteBytesArgs {
    std::string path;
    std::vector<std::uint8_t> bytes;
};
struct VersionArgs {
    std::string version;
};
struct ReplyArgs {
    std::uint64_t id = 0;
    nlohmann::json reply;
};
struct IdArgs {
    std::uint64_t id = 0;
};
struct EnabledArgs {
    bool enabled = false;
};
struct DurationArgs {
    std::uint64_t ms = 0;
};
using CommandArgs = std::variant<NoArgs, PathArgs, SuggestedNameArgs, WriteArgs, WriteBytesArgs, VersionArgs, ReplyArgs,
                                 IdArgs, EnabledArgs, DurationArgs>;

struct DecodedArgs {
    std::optional<CommandArgs> args;
    std::string error;  // when args is empty
};

// body: the JSON argument object as sent by the page (empty means {}).
DecodedArgs decode_command_args(const CommandSpec& spec, std::string_view body);

struct CommandAnswer {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    std::string text;                 // JSON text, or the error text
    std::vector<std::uint8_t> bytes;  // the binary answer

    static CommandAnswer json(const nlohmann::json& value);
    static CommandAnswer binary(std::vector<std::uint8_t> bytes);
    static CommandAnswer error(std::string text);
};

// The platform word that the update check asks for.
inline constexpr std::string_view kUpdatePlatform = "linux-x64";

using Responder = std::function<void(CommandAnswer)>;

// What the image and update commands need of the desktop: the native file dialogs, the
// default handler for web addresses (the system's text on failure) and the update feed's GET
// (run on a worker). Absent parts answer errors.
struct FilePlatform {
    std::shared_ptr<image_export::FileDialogs> dialogs;
    std::function<std::optional<std::string>(const std::string& uri)> open_uri;
    std::function<image_export::FeedAnswer(const std::string& url)> fetch_feed;
};
using PostToMain = std::function<void(std::function<void()>)>;

// The page's argument text and what keeps it alive, so that a large one can be parsed on a
// worker thread after the call returns. Without an owner the text lives only during the call.
struct CommandBody {
    std::string_view text;
    std::shared_ptr<const void> owner;
};

// Argument texts from this size on are parsed on a worker: parsing runs at some 130 MB/s, and
// the event loop must not stall for it.
inline constexpr std::size_t kParseOnWorkerFrom = 64 * 1024;

class CommandHandler {
public:
    CommandHandler(std::shared_ptr<automation::Bridge> bridge, std::shared_ptr<image_export::ImageFiles> files,
                   std::shared_ptr<BlockingPool> pool, PostToMain post_to_main);

    // Called on the event-loop thread. False when the name is not one of ours (the shell then
    // rejects the call as unknown); otherwise respond is called exactly once, on the event-loop
    // thread, now or when the task ends. A large body with an owner is parsed on a worker;
    // commands that belong to the event loop then run there after the parse.
    bool handle(std::string_view name, CommandBody body, std::string_view window_label, Responder respond);
    bool handle(std::string_view name, std::string_view body, std::string_view window_label, Responder respond) {
        return handle(name, CommandBody{body, nullptr}, window_label, std::move(respond));
    }

    // Before the first command.
    void set_file_platform(FilePlatform platform) { platform_ = std::move(platform); }
    // page_work: the page's own work may hold its thread for up to the time given (zero: it ended).
    // Without a hook the word is taken and does nothing.
    void on_page_work(std::function<void(std::chrono::milliseconds)> hook) { page_work_ = std::move(hook); }

private:
    CommandAnswer run_inline(Command id, CommandArgs& args, const std::string& window_label);
    CommandAnswer run_task(Command id, CommandArgs& args, const std::string& window_label);
    // Either of the above, with a failure turned into the command's error answer.
    CommandAnswer run_guarded(const CommandSpec& spec, CommandArgs& args, const std::string& window_label);
    // On a worker: parses, runs a task there or hands an event-loop command back, answers on the loop.
    void parse_and_run(const CommandSpec& spec, CommandBody body, const std::string& window_label, Responder respond);
    void answer_on_loop(Responder respond, CommandAnswer answer);

    std::shared_ptr<automation::Bridge> bridge_;
    std::shared_ptr<image_export::ImageFiles> files_;
    std::shared_ptr<BlockingPool> pool_;
    PostToMain post_to_main_;
    FilePlatform platform_;
    std::function<void(std::chrono::milliseconds)> page_work_;
};

}  // namespace ossel::host
