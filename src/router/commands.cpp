/*
 * Names every command the page may send, decodes each one's JSON body into typed arguments and
 * runs it on the right thread. handle looks up the name. It parses a large body that has an owner
 * on a pool worker through parse_and_run, and a small one right away. Inline commands then run on
 * the event-loop thread, and Task commands run on a worker with their answer posted back through
 * post_to_main_. run_guarded turns every exception into an error answer, and run_inline and
 * run_task dispatch to the bridge, the image files and the platform hooks.
 */
#include "router/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

#include "automation/bridge.hpp"
#include "image_export/image_commands.hpp"
#include "image_export/image_files.hpp"
#include "image_export/update_download.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/page_watch.hpp"

namespace ossel::host {

using nlohmann::json;

namespace {

// Searched by name in table order. RunsOn picks the thread: Inline runs on the event loop, Task on
// a pool worker. The array's declared size must equal the number of entries.
constexpr std::array<CommandSpec, 16> kCommands{{
    {"pick_image_file", Command::PickImageFile, RunsOn::Task},
    {"read_image_file", Command::ReadImageFile, RunsOn::Task},
    {"choose_image_file", Command::ChooseImageFile, RunsOn::Task},
    // The page's question about the document went out of date: the chooser it opened closes.
    {"close_file_dialogs", Command::CloseFileDialogs, RunsOn::Inline},
    {"write_image_file", Command::WriteImageFile, RunsOn::Task},
    {"write_image_bytes", Command::WriteImageBytes, RunsOn::Task},
    {"update_platform", Command::UpdatePlatform, RunsOn::Inline},
    {"open_update_download", Command::OpenUpdateDownload, RunsOn::Inline},
    {"fetch_update_feed", Command::FetchUpdateFeed, RunsOn::Task},
    {"automation_ready", Command::AutomationReady, RunsOn::Inline},
    {"automation_progress", Command::AutomationProgress, RunsOn::Inline},
    {"automation_reply", Command::AutomationReply, RunsOn::Inline},
    {"automation_take_blob", Command::AutomationTakeBlob, RunsOn::Inline},
    {"automation_info", Command::AutomationInfo, RunsOn::Inline},
    {"automation_set_http", Command::AutomationSetHttp, RunsOn::Inline},
    // Said before the page's own long work holds its thread, and once it ends (ms 0).
    {"page_work", Command::PageWork, RunsOn::Inline},
}};

// Used only in argument error texts; signed and unsigned integers both read as "an integer", so a
// message does not depend on how the parser stored the number.
std::string_view type_word(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::number_float: return "a floating point number";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        default: return "an unsupported value";
    }
}

// Reads one key of the argument object; fills error on a missing key or a wrong type.
class ArgReader {
public:
    // After the first error, every later read finds nothing and returns an empty value, so only
    // the first problem is reported. Values are moved out of object_, so each key is meant to be
    // read once.
    ArgReader(const CommandSpec& spec, json& object) : spec_(spec), object_(object) {}

    std::string text(std::string_view key) {
        json* v = find(key);
        if (v && !v->is_string()) mismatch(key, *v, "a string");
        // Moves the string out of the JSON instead of copying it, which matters for a Base64 image
        // of hundreds of MiB; on any error the result is empty.
        return ok() && v ? std::move(v->get_ref<std::string&>()) : std::string();
    }
    std::uint64_t u64(std::string_view key) {
        json* v = find(key);
        // "-0" is read as a signed zero; it is still a valid unsigned value.
        const bool fits = v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0));
        if (v && !fits) mismatch(key, *v, "an unsigned 64-bit integer");
        return ok() && v ? v->get<std::uint64_t>() : 0;
    }
    bool boolean(std::string_view key) {
        json* v = find(key);
        if (v && !v->is_boolean()) mismatch(key, *v, "a boolean");
        return ok() && v ? v->get<bool>() : false;
    }
    json any(std::string_view key) {
        json* v = find(key);
        // No type check: any JSON value, null included, is taken as it stands.
        return ok() && v ? std::move(*v) : json();
    }

    bool ok() const { return error_.empty(); }
    std::string take_error() { return std::move(error_); }

private:
    // Returns null both after an earlier error and for a missing key, so callers test ok() as well
    // as the pointer.
    json* find(std::string_view key) {
        if (!ok()) return nullptr;
        const auto it = object_.find(key);
        if (it == object_.end()) {
            error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(spec_.name) +
                     "`: missing required key " + std::string(key);
            return nullptr;
        }
        return &*it;
    }
    void mismatch(std::string_view key, const json& v, std::string_view wanted) {
        error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(spec_.name) +
                 "`: invalid type: " + std::string(type_word(v)) + ", expected " + std::string(wanted);
    }

    const CommandSpec& spec_;
    json& object_;
    std::string error_;
};

// Used for ids the run switches have no case for; the fallback covers an id missing from the
// table.
std::string not_available(Command id) {
    for (const auto& c : kCommands)
        if (c.id == id) return "The command " + std::string(c.name) + " is not available yet";
    return "The command is not available yet";
}

}  // namespace

// The whole table, in the same order find_command searches it.
std::span<const CommandSpec> command_table() { return kCommands; }

// An unknown name falls back to UpdatePlatform, which takes the default branch, so it gets the 1
// MiB limit with its own name in the text.
BodyLimit command_body_limit(std::string_view name) {
    constexpr std::size_t MiB = 1 << 20;
    // The largest Base64 image a write accepts, plus room for the path and the JSON around it,
    // so that a text just over the image limit still gets the write's own refusal.
    constexpr std::size_t kWriteData = 419'430'400;
    constexpr std::size_t kWriteBytes = 314'572'800;
    const auto spec = find_command(name);
    const Command id = spec ? spec->id : Command::UpdatePlatform;
    switch (id) {
        // With the 4 MiB of room, 419 430 400 + 4 194 304 = 423 624 704 bytes are allowed for
        // write_image_file; write_image_bytes works out to 318 767 104.
        case Command::WriteImageFile: return {kWriteData + 4 * MiB, "The exported image is too large."};
        case Command::WriteImageBytes: return {kWriteBytes + 4 * MiB, "The exported image is too large."};
        // An agent's export of a large picture comes back as its reply: a 4096 × 4096 PNG in
        // Base64 and more.
        case Command::AutomationReply: return {512 * MiB, "The answer is larger than the 512 MiB a reply to an agent may hold"};
        default: break;
    }
    return {MiB, "The arguments of " + std::string(name) + " are too large"};
}

// A linear scan over the table; the first entry with an equal name wins, and the entry is returned
// by value.
std::optional<CommandSpec> find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.name == name) return c;
    return std::nullopt;
}

// On success out.args is set and out.error is left alone; on failure only out.error is set, and
// callers test args.
DecodedArgs decode_command_args(const CommandSpec& spec, std::string_view body) {
    DecodedArgs out;
    // write_image_bytes: the JSON arguments, one zero byte (never part of a JSON text), the file.
    std::string_view file;
    if (spec.id == Command::WriteImageBytes) {
        // The first zero byte splits the body. A JSON text holds no raw zero, so the file after it
        // may contain any bytes, zeros included.
        const auto end = body.find('\0');
        if (end == std::string_view::npos) {
            out.error = "invalid args for command `" + std::string(spec.name) + "`: the file bytes are missing";
            return out;
        }
        file = body.substr(end + 1);
        body = body.substr(0, end);
    }
    json object = json::object();
    // An empty body stands for an object with no keys, so commands without arguments may send
    // nothing. Parsing runs with exceptions off, and bad JSON comes back marked as discarded.
    if (!body.empty()) {
        object = json::parse(body, nullptr, false);
        if (object.is_discarded()) {
            out.error = "invalid args for command `" + std::string(spec.name) + "`: the arguments are not valid JSON";
            return out;
        }
    }
    // A valid text that is not an object, such as [1] or 3, is refused here, because the readers
    // below look up keys.
    if (!object.is_object()) {
        out.error = "invalid args for command `" + std::string(spec.name) + "`: expected a JSON object, got " +
                    std::string(type_word(object));
        return out;
    }
    ArgReader r(spec, object);
    CommandArgs args = NoArgs{};
    switch (spec.id) {
        case Command::PickImageFile:
        case Command::CloseFileDialogs:
        case Command::UpdatePlatform:
        case Command::FetchUpdateFeed:
        case Command::AutomationReady:
        case Command::AutomationProgress:
        case Command::AutomationInfo: break;
        case Command::ReadImageFile: args = PathArgs{r.text("path")}; break;
        case Command::ChooseImageFile: args = SuggestedNameArgs{r.text("suggestedName")}; break;
        case Command::WriteImageFile: {
            auto path = r.text("path");
            auto data = r.text("data");
            args = WriteArgs{std::move(path), std::move(data)};
            break;
        }
        case Command::WriteImageBytes: {
            auto path = r.text("path");
            args = WriteBytesArgs{std::move(path), std::vector<std::uint8_t>(file.begin(), file.end())};
            break;
        }
        case Command::OpenUpdateDownload: args = VersionArgs{r.text("version")}; break;
        case Command::AutomationReply: {
            // A missing or bad id sets the reader's error, so the following any("reply") returns
            // null and the error is reported below.
            const auto id = r.u64("id");
            args = ReplyArgs{id, r.any("reply")};
            break;
        }
        case Command::AutomationTakeBlob: args = IdArgs{r.u64("id")}; break;
        case Command::AutomationSetHttp: args = EnabledArgs{r.boolean("enabled")}; break;
        case Command::PageWork: args = DurationArgs{r.u64("ms")}; break;
    }
    // A reader error wins over the partly filled args, which are dropped.
    if (!r.ok()) {
        out.error = r.take_error();
        return out;
    }
    out.args = std::move(args);
    return out;
}

CommandAnswer CommandAnswer::json(const nlohmann::json& value) {
    CommandAnswer a;
    a.kind = Kind::Json;
    // Invalid UTF-8 in strings is replaced instead of throwing, so dumping an answer does not fail
    // on bad text.
    a.text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return a;
}

CommandAnswer CommandAnswer::binary(std::vector<std::uint8_t> bytes) {
    CommandAnswer a;
    a.kind = Kind::Bytes;
    a.bytes = std::move(bytes);
    return a;
}

CommandAnswer CommandAnswer::error(std::string text) {
    CommandAnswer a;
    a.kind = Kind::Error;
    a.text = std::move(text);
    return a;
}

// The bridge, files and pool are shared with other owners; post_to_main_ must run its task on the
// event-loop thread, since responders are called only through it from workers.
CommandHandler::CommandHandler(std::shared_ptr<automation::Bridge> bridge,
                               std::shared_ptr<image_export::ImageFiles> files, std::shared_ptr<BlockingPool> pool,
                               PostToMain post_to_main)
    : bridge_(std::move(bridge)), files_(std::move(files)), pool_(std::move(pool)),
      post_to_main_(std::move(post_to_main)) {}

// Returns false only for an unknown name; any known command returns true and is answered through
// respond, at once or later from the loop.
bool CommandHandler::handle(std::string_view name, CommandBody body, std::string_view window_label,
                            Responder respond) {
    const auto spec = find_command(name);
    if (!spec) return false;
    // Large bodies go to a worker together with their owner, which keeps the mapped text alive
    // there, so decoding does not stall the loop thread. A body without an owner has nothing that
    // keeps its text alive past this call, so it is always parsed here.
    if (body.owner && body.text.size() >= kParseOnWorkerFrom) {
        // respond is copied into the job rather than moved, so it is still usable for the
        // spawn-failure answer below.
        auto job = [this, spec = *spec, body = std::move(body), label = std::string(window_label), respond]() mutable {
            parse_and_run(spec, std::move(body), label, std::move(respond));
        };
        if (!pool_->spawn(std::move(job)))
            respond(CommandAnswer::error("The command " + std::string(spec->name) + " could not start: no worker thread"));
        return true;
    }
    // Small bodies are decoded on the calling thread; malformed arguments are answered at once
    // without touching any worker.
    auto decoded = decode_command_args(*spec, body.text);
    if (!decoded.args) {
        respond(CommandAnswer::error(std::move(decoded.error)));
        return true;
    }
    if (spec->runs == RunsOn::Inline) {
        respond(run_guarded(*spec, *decoded.args, std::string(window_label)));
        return true;
    }
    // The job owns everything it needs; its answer travels back to the event-loop thread.
    auto job = [this, spec = *spec, args = std::move(*decoded.args), label = std::string(window_label),
                respond]() mutable { answer_on_loop(std::move(respond), run_guarded(spec, args, label)); };
    if (!pool_->spawn(std::move(job)))
        respond(CommandAnswer::error("The command " + std::string(spec->name) + " could not start: no worker thread"));
    return true;
}

// Runs on a worker. Task commands run right here, while Inline ones are posted to the loop, so
// they still run on the event-loop thread, as on the small-body path.
void CommandHandler::parse_and_run(const CommandSpec& spec, CommandBody body, const std::string& window_label,
                                   Responder respond) {
    DecodedArgs decoded;
    try {
        decoded = decode_command_args(spec, body.text);
    } catch (...) {
        // Anything escaping a pool thread would end the process.
        decoded.error = "The arguments of " + std::string(spec.name) + " could not be read";
    }
    // The text goes here, on the worker, rather than with the answer on the loop.
    body = {};
    if (!decoded.args) {
        answer_on_loop(std::move(respond), CommandAnswer::error(std::move(decoded.error)));
        return;
    }
    if (spec.runs == RunsOn::Task) {
        answer_on_loop(std::move(respond), run_guarded(spec, *decoded.args, window_label));
        return;
    }
    post_to_main_([this, spec, args = std::move(*decoded.args), label = window_label,
                   respond = std::move(respond)]() mutable { respond(run_guarded(spec, args, label)); });
}

// The answer is moved into the posted task, and respond is called only there, on the loop thread.
void CommandHandler::answer_on_loop(Responder respond, CommandAnswer answer) {
    post_to_main_([respond = std::move(respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
}

// args is passed by reference so handlers can move large values out of it, such as the write data
// and the reply JSON.
CommandAnswer CommandHandler::run_guarded(const CommandSpec& spec, CommandArgs& args, const std::string& window_label) {
    try {
        return spec.runs == RunsOn::Inline ? run_inline(spec.id, args, window_label)
                                           : run_task(spec.id, args, window_label);
    } catch (const std::exception& e) {
        return CommandAnswer::error("The command " + std::string(spec.name) + " failed: " + e.what());
    } catch (...) {
        // Anything escaping a pool thread would end the process.
        return CommandAnswer::error("The command " + std::string(spec.name) + " failed");
    }
}

namespace {

CommandAnswer from_image_answer(image_export::ImageAnswer answer) {
    if (answer.failed()) return CommandAnswer::error(std::move(answer.error));
    CommandAnswer a;
    a.kind = CommandAnswer::Kind::Json;
    a.text = std::move(answer.json);
    return a;
}

constexpr std::string_view kNoDialogs = "File dialogs are not available in this window";

}  // namespace

// Runs on the event-loop thread; each case reads the alternative of args that decode_command_args
// built for the same id.
CommandAnswer CommandHandler::run_inline(Command id, CommandArgs& args, const std::string& window_label) {
    switch (id) {
        case Command::UpdatePlatform: return CommandAnswer::json(kUpdatePlatform);
        // How many were open; each one's waiting command answers as cancelled.
        case Command::CloseFileDialogs:
            // Without a dialogs service the count is 0.
            return CommandAnswer::json({{"closed", platform_.dialogs ? platform_.dialogs->cancel(window_label) : 0}});
        case Command::AutomationReady:
            bridge_->mark_ready();
            return CommandAnswer::json(nullptr);
        case Command::AutomationProgress:
            bridge_->note_progress();
            return CommandAnswer::json(nullptr);
        case Command::PageWork: {
            // The duration is capped at PageWatch::kOwnWorkMax, and ms 0, the end of the page's
            // work, passes through as 0.
            const auto longest = static_cast<std::uint64_t>(PageWatch::kOwnWorkMax.count());
            const auto ms = std::min(std::get<DurationArgs>(args).ms, longest);
            if (page_work_) page_work_(std::chrono::milliseconds(ms));
            return CommandAnswer::json(nullptr);
        }
        case Command::AutomationReply: {
            auto& a = std::get<ReplyArgs>(args);
            bridge_->deliver_reply(a.id, std::move(a.reply));
            return CommandAnswer::json(nullptr);
        }
        case Command::AutomationTakeBlob: {
            const auto id = std::get<IdArgs>(args).id;
            // An id with no waiting blob gets an error that names it.
            if (auto bytes = bridge_->take_blob(id)) return CommandAnswer::binary(std::move(*bytes));
            return CommandAnswer::error("No pending image " + std::to_string(id));
        }
        case Command::AutomationInfo: {
            const auto http = bridge_->http_state();
            const auto exe = automation::executable_path();
            return CommandAnswer::json(automation::automation_info(
                exe, automation::guide_path_beside(exe), http.error, http.running, bridge_->port(), bridge_->stdio(),
                automation::stdio_client_env([](const char* name) { return std::getenv(name); })));
        }
        case Command::AutomationSetHttp:
            if (auto error = bridge_->set_http(std::get<EnabledArgs>(args).enabled))
                return CommandAnswer::error(std::move(*error));
            return CommandAnswer::json(nullptr);
        case Command::OpenUpdateDownload: {
            const auto& version = std::get<VersionArgs>(args).version;
            if (auto error = image_export::open_update_download(version, image_export::kUpdateSite, platform_.open_uri))
                return CommandAnswer::error(std::move(*error));
            return CommandAnswer::json(nullptr);
        }
        default: return CommandAnswer::error(not_available(id));
    }
}

// Runs on a pool worker, so the calls below may block on files, dialogs or the network.
CommandAnswer CommandHandler::run_task(Command id, CommandArgs& args, const std::string& window_label) {
    auto& files = *files_;
    switch (id) {
        case Command::ReadImageFile:
            return from_image_answer(image_export::read_image(std::get<PathArgs>(args).path, files));
        case Command::WriteImageFile: {
            auto& w = std::get<WriteArgs>(args);
            return from_image_answer(image_export::write_image_file(w.path, std::move(w.data), files));
        }
        case Command::WriteImageBytes: {
            auto& w = std::get<WriteBytesArgs>(args);
            return from_image_answer(image_export::write_image_bytes(w.path, std::move(w.bytes), files));
        }
        case Command::PickImageFile:
            // Without a dialogs service, both chooser commands answer with kNoDialogs instead of
            // running.
            if (!platform_.dialogs) return CommandAnswer::error(std::string(kNoDialogs));
            return from_image_answer(image_export::pick_image_file(*platform_.dialogs, window_label, files));
        case Command::ChooseImageFile:
            if (!platform_.dialogs) return CommandAnswer::error(std::string(kNoDialogs));
            return from_image_answer(image_export::choose_image_file(std::get<SuggestedNameArgs>(args).suggested_name,
                                                                     *platform_.dialogs, window_label, files));
        case Command::FetchUpdateFeed: {
            if (!platform_.fetch_feed) return CommandAnswer::error(not_available(id));
            // Blocks this worker until the feed arrives or its limit ends. Body and status go back
            // as JSON, so a non-2xx status still reaches the page as a successful answer.
            auto feed = platform_.fetch_feed(image_export::feed_address(image_export::kUpdateSite));
            if (feed.error) return CommandAnswer::error(std::move(*feed.error));
            return CommandAnswer::json({{"body", std::move(feed.body)}, {"status", feed.status}});
        }
        // Any id this switch has no case for answers as not yet available.
        default: return CommandAnswer::error(not_available(id));
    }
}

}  // namespace ossel::host
