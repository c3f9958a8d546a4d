#include "mcp/jsonrpc.hpp"

#include <array>
#include <stdexcept>

#include "mcp/catalogue.hpp"
#include "mcp/tools.hpp"

namespace ossel::mcp {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> kProtocolVersions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// Deeper values than this are refused while parsing: writing them back (an echoed id) recurses.
constexpr int kMaxDepth = 512;

constexpr const char* kInstructions =
    "Ossel Paint is a layered raster paint app; these tools drive its live window. Coordinates are document "
    "pixels with the origin at the top-left; layer index 0 is the bottom layer. Start with get_state, check your "
    "work with view_image, and finish with save_image (absolute path). Drawing tools accept colour and brush "
    "options inline. An active selection clips every pixel edit, so clear it (select mode none) when you are done "
    "with it. Every edit is undoable with history. Call guide for the full manual, including recipes and the "
    "meaning of each option.";

struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error("too deep") {}
};

json success(const json& id, json result) { return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; }

// "[json.exception.parse_error.101] parse error at line 1, column 2: what" -> "what at line 1, column 2"
std::string describe_parse_error(const std::string& what) {
    std::string text = what;
    if (const auto close = text.find("] "); text.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
        text = text.substr(close + 2);
    const std::string head = "parse error at ";
    if (text.rfind(head, 0) == 0) {
        const auto colon = text.find(": ");
        if (colon != std::string::npos) return text.substr(colon + 2) + " at " + text.substr(head.size(), colon - head.size());
    }
    return text;
}

json call_tools(automation::Bridge& bridge, const json& params) {
    const json* name = nullptr;
    const json* arguments = nullptr;
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end()) name = &*it;
        if (auto it = params.find("arguments"); it != params.end()) arguments = &*it;
    }
    if (!name || !name->is_string()) return json{{"code", -32602}, {"message", "tools/call needs a name"}};
    const std::string& tool = name->get_ref<const std::string&>();
    if (!find_tool(tool_catalogue(), tool))
        return json{{"code", -32602}, {"message", "Unknown tool: " + tool}};
    json args = json::object();
    if (arguments && arguments->is_object())
        args = *arguments;
    else if (arguments && !arguments->is_null())
        return json{{"code", -32602}, {"message", "arguments must be an object"}};
    auto outcome = call_tool(bridge, tool, std::move(args));
    return json{{"result", outcome.error ? tool_error_result(*outcome.error) : std::move(outcome.result)}};
}

}  // namespace

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json error_response(const json& id, int code, std::string message) {
    return {{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::string negotiate_protocol_version(std::string_view requested) {
    for (auto v : kProtocolVersions)
        if (v == requested) return std::string(v);
    return std::string(kProtocolVersions[0]);
}

Parsed parse_message(std::string_view text) {
    Parsed out;
    const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxDepth)
            throw TooDeep();
        return true;
    };
    try {
        out.value = json::parse(text.begin(), text.end(), limit_depth);
    } catch (const json::parse_error& e) {
        out.parse_error = error_response(nullptr, -32700, "Parse error: " + describe_parse_error(e.what()));
    } catch (const TooDeep&) {
        out.parse_error = error_response(
            nullptr, -32700, "Parse error: values nested deeper than " + std::to_string(kMaxDepth) + " levels");
    } catch (const std::exception& e) {
        out.parse_error = error_response(nullptr, -32700, std::string("Parse error: ") + e.what());
    }
    return out;
}

std::optional<json> handle_message(automation::Bridge& bridge, const json& message) {
    if (!message.is_array()) return handle_request(bridge, message);
    json answers = json::array();
    for (const auto& element : message)
        if (auto answer = handle_request(bridge, element))
            answers.push_back(std::move(*answer));
    if (answers.empty()) return std::nullopt;
    return answers;
}

std::optional<json> handle_request(automation::Bridge& bridge, const json& message) {
    if (message.is_object() && !message.empty()) {
        const auto method = message.find("method");
        if (method != message.end() && method->is_string()) {
            const auto id_it = message.find("id");
            if (id_it == message.end()) return std::nullopt;
            const json& id = *id_it;
            const auto params_it = message.find("params");
            const json params = params_it == message.end() ? json::object() : *params_it;
            const std::string& name = method->get_ref<const std::string&>();
            if (name == "ping") return success(id, json::object());
            if (name == "initialize") {
                std::string requested;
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
                if (auto r = outcome.find("result"); r != outcome.end()) return success(id, std::move(*r));
                return error_response(id, outcome["code"].get<int>(), outcome["message"].get<std::string>());
            }
            if (name == "resources/list") return success(id, {{"resources", json::array()}});
            if (name == "prompts/list") return success(id, {{"prompts", json::array()}});
            return error_response(id, -32601, "Method not found: " + name);
        }
    }
    if (message.is_object()) {
        if (message.contains("result") || message.contains("error")) return std::nullopt;
        if (auto id = message.find("id"); id != message.end()) return error_response(*id, -32600, "Invalid request");
    }
    return error_response(nullptr, -32600, "Invalid request");
}

}  // namespace ossel::mcp
