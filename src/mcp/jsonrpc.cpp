/*
 * Turns the text of one JSON-RPC message into a parsed value, and that value into the answer to
 * send. parse_message drives nlohmann's SAX parser through MessageReader. The reader builds the
 * same DOM but refuses nesting past kMaxDepth, and it stores any float-read id of a message as a
 * one-key marker object. compact later writes each marker back as the client's own text.
 * handle_message splits batches into handle_request calls, which route each method; tools/call
 * goes through call_tools, check_arguments and call_tool. Nothing is kept between messages.
 */
#include "mcp/jsonrpc.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "mcp/arguments.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/tools.hpp"

namespace ossel::mcp {

using nlohmann::json;

namespace {

// The versions this server speaks, newest first; negotiate_protocol_version echoes an exact match
// and otherwise falls back to element 0.
constexpr std::array<std::string_view, 4> kProtocolVersions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// Deeper values than this are refused while parsing: writing them back (an echoed id) recurses.
constexpr int kMaxDepth = 512;

// Sent as the instructions field of every initialize result, so the client's agent reads this text
// as it stands.
constexpr const char* kInstructions =
    "Ossel Paint is a layered raster paint app; these tools drive its live window. Coordinates are document "
    "pixels with the origin at the top-left; layer index 0 is the bottom layer. Start with get_state, check your "
    "work with view_image, and finish with save_image (absolute path). Drawing tools accept the paint colour "
    "(argument color) and brush options inline, and they persist between calls, the colour's alpha included. An active selection clips every "
    "pixel edit, so clear it (select mode none) when you are done with it. Pixel edits, merge down and transforms "
    "are undoable with history; adding, deleting and reordering layers and changing their properties are not (a "
    "deleted layer cannot be brought back). No call waits for a person: a paste larger than a blank canvas "
    "enlarges it unless enlarge is false. A page command answers within 180 s; one stopped or given up at its "
    "limit says whether its work may still change the document, and \"Timed out\" means it may. While the page "
    "is not responding (a script that never yields) page commands fail at once saying so; run_js with cancel "
    "and reload true reloads it, losing unsaved changes. Call guide for the full manual, including recipes and "
    "the meaning of each option.";

// An id that JSON numbers of 64 bits cannot hold exactly (above 2^64, or written with a fraction
// or an exponent) is kept as the client wrote it: it stands in the message as an object with
// this one key, and compact() writes the text back in its place.
constexpr const char* kRawNumberKey = "\x01raw-number";

// Checks the number grammar: an optional minus, digits, an optional fraction with at least one
// digit, an optional exponent with an optional sign and at least one digit, and nothing after.
// "-1.5e+3" passes, "1." fails at the fraction and "1e" at the exponent.
bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    // Advances i over a run of ASCII digits and reports whether it took at least one.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (!digits()) return false;
    // The comma expression steps past the dot before asking for digits, so a dot must be followed
    // by one.
    if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    // Any byte left over, such as a quote, makes the text not a number, so compact leaves that
    // marker as it is.
    return i == text.size();
}

// Builds the message as the DOM parser does, with three changes: a depth limit (writing deep
// values back recurses), the raw text of float ids, and the byte position of every error.
class MessageReader {
public:
    // The false argument turns off exceptions in the DOM parser, so errors arrive at parse_error
    // and sax_parse returns false instead of throwing.
    explicit MessageReader(json& out) : dom_(out, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    // Only an id member of a message gets the marker; every other float is stored as a double. An
    // id such as 1.50 therefore goes back as 1.50, not as the rounded double 1.5.
    bool number_float(json::number_float_t v, const std::string& raw) {
        if (!at_message_id()) return dom_.number_float(v, raw);
        std::string key = kRawNumberKey;
        std::string text = raw;
        // Emits the events of a one-key object holding the raw text as a string. These calls go
        // straight to dom_, bypassing open, so the marker neither counts toward depth nor enters
        // open_.
        return dom_.start_object(1) && dom_.key(key) && dom_.string(text) && dom_.end_object();
    }
    bool string(std::string& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    // Each container passes through open or close first, so open_ mirrors the nesting the DOM
    // parser is building.
    bool start_object(std::size_t n) { return open(true) && dom_.start_object(n); }
    bool key(std::string& k) {
        // Remembers whether the latest key is id; at_message_id combines this with the depth when
        // a float arrives.
        key_is_id_ = k == "id";
        return dom_.key(k);
    }
    bool end_object() { return close() && dom_.end_object(); }
    bool start_array(std::size_t n) { return open(false) && dom_.start_array(n); }
    bool end_array() { return close() && dom_.end_array(); }
    // Keeps the byte position as well as the text, because some errors, such as a number too large
    // for a double, name no line and column in their message. Returning false ends the parse.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        error_position_ = position;
        error_ = e.what();
        return false;
    }

    bool too_deep() const { return too_deep_; }
    std::size_t error_position() const { return error_position_; }
    const std::string& error() const { return error_; }

private:
    // A message is the top value, or an element of a top-level batch.
    bool at_message_id() const {
        // True only when the last key was id and the innermost container is an object at depth 1
        // (the message), or at depth 2 inside a top-level array. For {"params":{"id":1.5}} the
        // outer container is an object, so the float stays a double.
        if (!key_is_id_ || open_.empty() || !open_.back()) return false;
        return open_.size() == 1 || (open_.size() == 2 && !open_.front());
    }
    bool open(bool object) {
        // With kMaxDepth 512, open_ holds at most 512 entries and the 513th container is refused.
        // The flag lets parse_message tell this refusal from a syntax error.
        if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            too_deep_ = true;
            return false;
        }
        open_.push_back(object);
        // Entering a container ends the id key's reach, so a float inside an array or object under
        // id is not marked.
        key_is_id_ = false;
        return true;
    }
    bool close() {
        if (!open_.empty()) open_.pop_back();
        key_is_id_ = false;
        return true;
    }

    // Every event is forwarded here, and it builds the value into the json given to the
    // constructor.
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::vector<bool> open_;  // true for an object
    bool key_is_id_ = false;
    bool too_deep_ = false;
    std::size_t error_position_ = 0;
    std::string error_;
};

// "line L, column C" of a byte position, counted as the parser counts them.
std::string line_and_column(std::string_view text, std::size_t position) {
    const auto head = text.substr(0, std::min(position, text.size()));
    const auto newline = head.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    const std::size_t column = newline == std::string_view::npos ? head.size() : head.size() - newline - 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The id is echoed as given, a raw-number marker included, which compact turns back into the
// client's text.
json success(const json& id, json result) { return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; }

// "[json.exception.parse_error.101] parse error at line 1, column 2: what" -> "what at line 1, column 2"
std::string describe_parse_error(const std::string& what) {
    std::string text = what;
    // The exception prefix is stripped only when the text starts with it; other text keeps its
    // head.
    if (const auto close = text.find("] "); text.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
        text = text.substr(close + 2);
    const std::string head = "parse error at ";
    if (text.rfind(head, 0) == 0) {
        const auto colon = text.find(": ");
        // The text between the head and the first ": " is the place and the rest is the reason, so
        // the place moves to the end.
        if (colon != std::string::npos) return text.substr(colon + 2) + " at " + text.substr(head.size(), colon - head.size());
    }
    return text;
}

// "Unknown tool: X", the nearest name when X looks like a slip of it, and the tools there are.
std::string unknown_tool(const json& catalogue, const std::string& name) {
    std::vector<std::string> names;
    // The list of tools below follows catalogue order.
    for (const auto& t : catalogue) names.push_back(t["name"].get<std::string>());
    std::string text = "Unknown tool: " + name;
    const auto near = nearest_name(name, names);
    // An empty answer from nearest_name means no close match, and the sentence just ends.
    text += near.empty() ? "." : " \u2014 did you mean " + near + "?";
    text += " Tools: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

// Returns either {result} for the caller to wrap as success, or {code, message} for a JSON-RPC
// error; handle_request tells them apart by the result key. A missing name, an unknown tool or
// non-object arguments are protocol errors.
json call_tools(automation::Bridge& bridge, const json& params) {
    const json* name = nullptr;
    const json* arguments = nullptr;
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end()) name = &*it;
        if (auto it = params.find("arguments"); it != params.end()) arguments = &*it;
    }
    if (!name || !name->is_string()) return json{{"code", -32602}, {"message", "tools/call needs a name"}};
    const std::string& tool = name->get_ref<const std::string&>();
    // The catalogue is rebuilt for each call, and definition points into this local copy, so the
    // pointer is valid only within this function.
    const json catalogue = tool_catalogue();
    const json* definition = find_tool_definition(catalogue, tool);
    if (!definition) return json{{"code", -32602}, {"message", unknown_tool(catalogue, tool)}};
    // Missing or null arguments become an empty object; any other non-object is refused.
    json args = json::object();
    if (arguments && arguments->is_object())
        args = *arguments;
    else if (arguments && !arguments->is_null())
        return json{{"code", -32602}, {"message", "arguments must be an object"}};
    // Bad arguments to a known tool are the tool's error result, as the page's own refusals are,
    // so that the agent reads them and corrects the call; nothing has run.
    if (auto fault = check_arguments(*definition, args)) return json{{"result", tool_error_result(*fault)}};
    // without_nulls is applied only after check_arguments has seen the arguments as sent.
    auto outcome = call_tool(bridge, tool, without_nulls(std::move(args)));
    // A failed call becomes an isError tool result, not a JSON-RPC error, so the page's refusals
    // read like bad arguments.
    return json{{"result", outcome.error ? tool_error_result(*outcome.error) : std::move(outcome.result)}};
}

}  // namespace

// Dumps compactly, replacing invalid UTF-8 instead of throwing, then swaps each marker object for
// the number text it holds.
std::string compact(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // The raw ids kept by parse_message go back as the client wrote them.
    static const std::string open = [] {
        const std::string marker = json{{kRawNumberKey, ""}}.dump();
        return marker.substr(0, marker.size() - 2);  // without the closing "}
    }();
    // Example: {"id":<marker holding 1.50>,"jsonrpc":"2.0",...} becomes {"id":1.50,...}. Searching
    // again from at + 1 lands inside or after the shorter text just put in.
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t from = at + open.size();
        const std::size_t end = text.find("\"}", from);
        // With no closing quote and brace after the opening, nothing further can be rewritten.
        if (end == std::string::npos) break;
        const std::string raw = text.substr(from, end - from);
        // The span replaced runs two bytes past end, which takes in the closing quote and brace.
        if (is_json_number(raw)) text.replace(at, end + 2 - at, raw);
    }
    return text;
}

// The id may be null when no id could be read from the request.
json error_response(const json& id, int code, std::string message) {
    return {{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// A version not in the list, including the empty string from an initialize that gives none, gets
// the newest.
std::string negotiate_protocol_version(std::string_view requested) {
    for (auto v : kProtocolVersions)
        if (v == requested) return std::string(v);
    return std::string(kProtocolVersions[0]);
}

// sax_parse is strict, so text after the single value fails. A failed parse answers with a null
// id, because no id can be read from broken text.
Parsed parse_message(std::string_view text) {
    Parsed out;
    json value;
    MessageReader reader(value);
    if (json::sax_parse(text.begin(), text.end(), &reader)) {
        out.value = std::move(value);
    } else if (reader.too_deep()) {
        out.parse_error = error_response(
            nullptr, -32700, "Parse error: values nested deeper than " + std::to_string(kMaxDepth) + " levels");
    } else {
        std::string message = describe_parse_error(reader.error());
        // Only the parser's own syntax errors name their place; a number too large for a double does not.
        if (message.find(" at line ") == std::string::npos)
            message += " at " + line_and_column(text, reader.error_position());
        out.parse_error = error_response(nullptr, -32700, "Parse error: " + message);
    }
    return out;
}

// A batch gives the array of its elements' answers, in order. Notifications and peer responses add
// nothing, and a batch with no answers, an empty batch included, sends nothing.
std::optional<json> handle_message(automation::Bridge& bridge, const json& message) {
    if (!message.is_array()) return handle_request(bridge, message);
    json answers = json::array();
    // A nested array element is not a batch; handle_request answers it as an invalid request with
    // a null id.
    for (const auto& element : message)
        if (auto answer = handle_request(bridge, element))
            answers.push_back(std::move(*answer));
    if (answers.empty()) return std::nullopt;
    return answers;
}

// A non-empty object with a string method is a request when it has an id and a notification when
// it has none; anything else goes to the invalid checks below.
std::optional<json> handle_request(automation::Bridge& bridge, const json& message) {
    if (message.is_object() && !message.empty()) {
        const auto method = message.find("method");
        if (method != message.end() && method->is_string()) {
            const auto id_it = message.find("id");
            // No id means no reply, even for an unknown method; an id that is null is present, so
            // it is answered.
            if (id_it == message.end()) return std::nullopt;
            const json& id = *id_it;
            const auto params_it = message.find("params");
            // Missing params behave as an empty object; params of another type are passed on, and
            // each method checks them.
            const json params = params_it == message.end() ? json::object() : *params_it;
            const std::string& name = method->get_ref<const std::string&>();
            if (name == "ping") return success(id, json::object());
            if (name == "initialize") {
                std::string requested;
                // A missing or non-string protocolVersion leaves requested empty, so negotiation
                // picks the newest version.
                if (params.is_object())
                    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string())
                        requested = v->get<std::string>();
                return success(id, {{"capabilities", {{"tools", {{"listChanged", false}}}}},
                                    {"instructions", kInstructions},
                                    {"protocolVersion", negotiate_protocol_version(requested)},
                                    {"serverInfo", {{"name", "osselpaint"}, {"title", "Ossel Paint"}, {"version", kServerVersion}}}});
            }
            if (name == "tools/list") return success(id, {{"tools", tool_catalogue()}});
            if (name == "tools/call") {
                json outcome = call_tools(bridge, params);
                // A result key means success, even when it holds an isError tool result; otherwise
                // the code and message become a JSON-RPC error.
                if (auto r = outcome.find("result"); r != outcome.end()) return success(id, std::move(*r));
                return error_response(id, outcome["code"].get<int>(), outcome["message"].get<std::string>());
            }
            // Resources and prompts are answered as empty lists.
            if (name == "resources/list") return success(id, {{"resources", json::array()}});
            if (name == "prompts/list") return success(id, {{"prompts", json::array()}});
            return error_response(id, -32601, "Method not found: " + name);
        }
    }
    if (message.is_object()) {
        // An object with result or error is the peer's response and gets no answer. {"id":7} with
        // no method is answered with -32600 and id 7, while [1] inside a batch gets a null id.
        if (message.contains("result") || message.contains("error")) return std::nullopt;
        if (auto id = message.find("id"); id != message.end()) return error_response(*id, -32600, "Invalid request");
    }
    return error_response(nullptr, -32600, "Invalid request");
}

}  // namespace ossel::mcp
