/*
 * Tests the JSON-RPC and MCP tool layer against a Bridge whose page is a FakePage. Each page call
 * is answered through the Server helper's swappable reply function. Messages go through
 * parse_message and handle_message, which cover ids, batches, notifications, initialize, parse
 * errors and tool-call errors. The tool catalogue is checked for its order, annotations and
 * schemas, and for agreeing with the argument checker's tables and the agent guide. The tools that
 * touch files (view_image, save_image, open_image) are checked against a temporary folder. Those
 * checks cover paths, formats, strict base64 decoding, the blob store and the report of the
 * document's own file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "lib/launch_options.hpp"
#include "mcp/arguments.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/tools.hpp"

using namespace ossel::mcp;
using nlohmann::json;
using ossel::automation::Bridge;
using ossel::testing::FakePage;
using ossel::testing::PageCall;

namespace {

// Standard base64 with '=' padding, used to build the page's export replies. Each group of 3 bytes
// becomes 4 characters, and a tail of 1 or 2 bytes is padded. For "A" (65), v is 0x410000; v>>18
// gives 16 and (v>>12)&63 gives 16, which produces "QQ==".
std::string b64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// A bridge whose page answers each call with what reply(call) gives.
struct Server {
    // Port 47816 and false are simply what every Server bridge starts with; no test here switches
    // HTTP on.
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>(47816, false);
    std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
    std::function<json(const PageCall&)> reply = [](const PageCall&) { return json{{"ok", true}}; };

    // The page is installed as the app handle, and the bridge is marked ready so that tool calls
    // reach it. Each recorded page call is answered at once by delivering reply(call) under that
    // call's id.
    Server() {
        bridge->set_app_handle(page);
        bridge->mark_ready();
        // The lambda reads `reply` through `this`, so a test can swap reply at any point and the
        // next page call uses the new one.
        page->answer = [this](const PageCall& c) { bridge->deliver_reply(c.id, reply(c)); };
    }
    // Returns nullopt when handle_message has nothing to send back, as for a notification.
    // answer() shows that case as "(nothing)".
    std::optional<json> send(const std::string& text) { return handle_message(*bridge, json::parse(text)); }
    std::string answer(const std::string& text) {
        auto a = send(text);
        return a ? compact(*a) : "(nothing)";
    }
    // Wraps the tool and its arguments in a tools/call with id 1 and returns only the result. It
    // expects an answer to exist.
    json call(const std::string& tool, json args = json::object()) {
        auto a = handle_message(*bridge, json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}});
        return (*a)["result"];
    }
    // The most recent call the page recorded. Tests compare it with the command and arguments they
    // expect were forwarded.
    PageCall last_call() { return page->snapshot().back(); }
};

// The text of the first content item. Tool results here put their JSON or their error message
// there.
std::string only_text(const json& result) { return result["content"][0]["text"].get<std::string>(); }

// A unique folder made by mkdtemp from the template. It is removed with everything in it when the
// object is destroyed.
struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/ossel-mcp-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Reads the whole file as raw bytes. A missing file gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(JsonRpc, MessagesAndTheirAnswers) {
    Server s;
    std::string tools;
    // The tool names joined with ", ". This is the list that unknown-tool errors end with.
    for (const auto& t : tool_catalogue()) tools += (tools.empty() ? "" : ", ") + t["name"].get<std::string>();
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","method":"ping","id":1})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","method":"ping"})", "(nothing)"},
        {R"({"method":"ping","id":null})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping","id":{"deep":[1,"x"]},"jsonrpc":"1.0"})", R"({"id":{"deep":[1,"x"]},"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping","id":"a\u00e9"})", "{\"id\":\"a\u00e9\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
        {R"({"method":"notifications/initialized","jsonrpc":"2.0"})", "(nothing)"},
        {R"({"method":"notifications/initialized","id":4})",
         R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"method":"Ping","id":4})", R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"id":7})", R"({"error":{"code":-32600,"message":"Invalid request"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":7,"result":{}})", "(nothing)"},
        {R"({"id":7,"error":{}})", "(nothing)"},
        {R"({})", R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
        {R"(42)", R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"method":5,"id":3})", R"({"error":{"code":-32600,"message":"Invalid request"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"method":5})", R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"method":"ping","id":1},{"method":"ping"},{"method":"ping","id":2}])",
         R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
        {R"([{"method":"a"},{"method":"b"}])", "(nothing)"},
        {R"([])", "(nothing)"},
        {R"([[1]])", R"([{"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"}])"},
        {R"([1])", R"([{"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"}])"},
        {R"({"method":"resources/list","id":1})", R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})"},
        {R"({"method":"prompts/list","id":1,"params":[]})", R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        {R"({"method":"tools/call","id":1,"params":{"arguments":{}}})",
         R"({"error":{"code":-32602,"message":"tools/call needs a name"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":"guide"})",
         R"({"error":{"code":-32602,"message":"tools/call needs a name"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":{"name":"Guide"}})",
         R"({"error":{"code":-32602,"message":"Unknown tool: Guide — did you mean guide? Tools: )" + tools + R"("},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":{"name":"guide "}})",
         R"({"error":{"code":-32602,"message":"Unknown tool: guide  — did you mean guide? Tools: )" + tools + R"("},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":{"name":"paint"}})",
         R"({"error":{"code":-32602,"message":"Unknown tool: paint. Tools: )" + tools + R"("},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":{"name":"get_state","arguments":[]}})",
         R"({"error":{"code":-32602,"message":"arguments must be an object"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":{"name":"get_state","arguments":null}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true}","type":"text"}]}})"},
    };
    // Compares each compacted answer as text. This also fixes the key order, which is alphabetical
    // for nlohmann::json objects.
    for (const auto& c : cases) EXPECT_EQ(s.answer(c.in), c.out) << c.in;
    // The last case sent arguments: null, and it ran get_state with an empty object.
    EXPECT_EQ(s.last_call().args, json::object()) << "null arguments run the tool with none";
}

TEST(JsonRpc, InitializeNegotiatesTheVersionAndStoresNothing) {
    Server s;
    struct Case {
        const char* params;
        const char* version;
    };
    // A version the server knows is echoed back. An unknown version, a number, a version with a
    // trailing space, or no params all get the same fallback version.
    const Case cases[] = {
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"}, {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"}, {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":20250326})", "2025-11-25"},     {R"({"protocolVersion":"2025-03-26 "})", "2025-11-25"},
        {nullptr, "2025-11-25"},
    };
    for (const auto& c : cases) {
        json msg = {{"id", 1}, {"method", "initialize"}};
        if (c.params) msg["params"] = json::parse(c.params);
        // The text is parsed again rather than read directly, so that the exact compact form seen
        // by a client is what gets checked.
        const auto text = compact(*handle_message(*s.bridge, msg));
        const auto result = json::parse(text)["result"];
        EXPECT_EQ(result["protocolVersion"], c.version) << (c.params ? c.params : "no params");
        // The answer must begin with exactly this prefix: the id, the tools capability with
        // listChanged false, then the opening of the instructions.
        EXPECT_EQ(text.find(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"Ossel Paint is a layered raster paint app;)"), 0u);
        EXPECT_EQ(compact(result["serverInfo"]), R"({"name":"osselpaint","title":"Ossel Paint","version":"1.0.2"})");
        std::vector<std::string> keys;
        for (auto& [k, v] : result.items()) keys.push_back(k);
        // Only these four keys are present, which means nothing taken from the client's params is
        // echoed back into the result.
        EXPECT_EQ(keys, (std::vector<std::string>{"capabilities", "instructions", "protocolVersion", "serverInfo"}));
    }
}

TEST(JsonRpc, TheInstructionsNameArgumentsAsTheToolsSpellThem) {
    Server s;
    const auto result = (*handle_message(*s.bridge, {{"id", 1}, {"method", "initialize"}}))["result"];
    const std::string text = result["instructions"].get<std::string>();
    // Every property name that some tool's input schema declares.
    std::set<std::string> arguments;
    for (const auto& tool : tool_catalogue())
        for (const auto& [name, schema] : tool["inputSchema"]["properties"].items()) arguments.insert(name);
    // "(argument color)": each one named is one the checker takes.
    std::size_t named = 0;
    // Offset 10 skips the text "(argument " and takes everything up to the next ')'. Each name
    // found must be a real schema property, and at least one must appear.
    for (auto at = text.find("(argument "); at != std::string::npos; at = text.find("(argument ", at + 1)) {
        const auto start = at + 10;
        const std::string name = text.substr(start, text.find(')', start) - start);
        EXPECT_EQ(arguments.count(name), 1u) << name;
        ++named;
    }
    EXPECT_GE(named, 1u);
    // The paint colour is spelt color wherever an argument is meant.
    EXPECT_EQ(text.find("accept colour"), std::string::npos);
}

TEST(JsonRpc, ParseErrorsNameThePositionAndNeverThrow) {
    struct Case {
        std::string text;
        std::string starts;
    };
    // Each text fails with code -32700 and a message with a fixed start. The message names a line
    // and column whenever the text is under 100 characters. Deep nesting is refused at 513 levels,
    // and a value inside an object already stands one level deep. In {"id":1, "x":-1e999} the
    // number runs from column 14 to column 19, and the column reported is that of its last
    // character.
    const Case cases[] = {
        {"x", "Parse error: "},
        {"{\"id\":1,", "Parse error: "},
        {"{\"a\":\"\xff\"}", "Parse error: "},
        {"{} {}", "Parse error: "},
        {std::string(100000, '['), "Parse error: values nested deeper than 512 levels"},
        {"{\"id\":1e400}", "Parse error: number overflow parsing '1e400' at line 1, column "},
        {"{\"id\":1, \"x\":-1e999}", "Parse error: number overflow parsing '-1e999' at line 1, column 19"},
        {std::string(513, '[') + std::string(513, ']'), "Parse error: values nested deeper than 512 levels"},
        {"{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}", "Parse error: values nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_message(c.text);
        ASSERT_FALSE(parsed.value) << c.text.substr(0, 20);
        const auto& e = parsed.parse_error;
        // A parse error has no request id to echo, so its id is null.
        EXPECT_EQ(e["id"], nullptr);
        EXPECT_EQ(e["error"]["code"], -32700);
        const auto message = e["error"]["message"].get<std::string>();
        EXPECT_EQ(message.rfind(c.starts, 0), 0u) << message;
        if (c.text.size() < 100) {
            EXPECT_NE(message.find("line 1, column"), std::string::npos) << message;
        }
    }
    // Lines after the first count their columns from their own start.
    EXPECT_EQ(parse_message("{\"id\":1,\n \"x\":-1e999}").parse_error["error"]["message"],
              "Parse error: number overflow parsing '-1e999' at line 2, column 11");
    EXPECT_EQ(parse_message("{\n\n\"id\":\n  -1e999}").parse_error["error"]["message"],
              "Parse error: number overflow parsing '-1e999' at line 4, column 8");
    // Whitespace, tabs and CRLF around the message are accepted.
    EXPECT_TRUE(parse_message(" \t{\"id\":1}\r\n ").value);
    // 512 levels are the most that parse, objects and arrays alike.
    EXPECT_TRUE(parse_message(std::string(512, '[') + std::string(512, ']')).value);
    EXPECT_TRUE(parse_message("{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}").value);
    // Invalid text inside a value that is written back is replaced, never thrown.
    EXPECT_EQ(compact(json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

TEST(JsonRpc, IdsComeBackExactlyAsSent) {
    Server s;
    // These ids lie beyond 64-bit integers, beyond doubles' exact range, or are written in an
    // unusual form (1e2, 1.50, -0.0). Each must come back character for character, which a number
    // converted to double or integer could not do.
    for (const std::string id : {"9007199254740993", "18446744073709551615", "18446744073709551616",
                                 "-9223372036854775809", "123456789012345678901234567890", "1e2", "1.50", "-0.0",
                                 "\"x\"", "null"}) {
        const std::string sent = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"ping\"}";
        const auto parsed = parse_message(sent);
        ASSERT_TRUE(parsed.value) << id;
        const auto answer = handle_message(*s.bridge, *parsed.value);
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(compact(*answer), "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}");
    }
    // In a batch too, and in error answers; a float elsewhere in the message is an ordinary number.
    const auto batch = parse_message(R"([{"jsonrpc":"2.0","id":1e30,"method":"nope"},{"id":2.5,"params":{"id":1.5}}])");
    ASSERT_TRUE(batch.value);
    EXPECT_EQ(compact(*handle_message(*s.bridge, *batch.value)),
              R"([{"error":{"code":-32601,"message":"Method not found: nope"},"id":1e30,"jsonrpc":"2.0"},)"
              R"({"error":{"code":-32600,"message":"Invalid request"},"id":2.5,"jsonrpc":"2.0"}])");
    // A non-integer away from an id position parses as an ordinary double.
    EXPECT_EQ((*parse_message(R"({"a":{"id":1.5}})").value)["a"]["id"], 1.5);
    // An id that only looks like a kept raw number is an object like any other: its text is
    // never spliced into the answer.
    for (const std::string raw : {R"(1,\"jsonrpc\":\"1.0\")", "x", "1e", "", R"(2}, \"a\": {\"b\":\"c)"}) {
        const std::string id = "{\"\\u0001raw-number\":\"" + raw + "\"}";
        const auto forged = parse_message("{\"method\":\"ping\",\"id\":" + id + "}");
        ASSERT_TRUE(forged.value) << id;
        const std::string answer = compact(*handle_message(*s.bridge, *forged.value));
        EXPECT_EQ(answer, "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}");
        EXPECT_EQ(json::parse(answer)["id"], json::parse(id)) << answer;
    }
}

TEST(Catalogue, ShapeOrderAndFixedDetails) {
    const json tools = tool_catalogue();
    // The catalogue's exact order, 27 tools long. Later checks reach tools by position: 0 guide, 4
    // save_image, 5 view_image, 9 select_tool, 10 draw_stroke, 12 draw_shape, 20 apply_effect, 23
    // history, 24 view.
    const std::vector<std::string> names = {
        "guide",       "get_state", "new_document", "open_image", "save_image",   "view_image", "recent_files",
        "set_color",   "set_options", "select_tool", "draw_stroke", "draw_line",  "draw_shape", "fill",
        "pick_color",  "get_pixel", "select",       "move",       "tool_gesture", "layer",      "apply_effect",
        "transform",   "clipboard", "history",      "view",       "press_key",    "run_js"};
    ASSERT_EQ(tools.size(), names.size());
    // Whether each tool only reads, and whether it can lose work Undo cannot bring back.
    struct Hints {
        const char* name;
        bool read_only;
        bool destructive;
    };
    // Listed in catalogue order. Each name is compared with the catalogue entry at the same
    // position, so a row out of place fails.
    const Hints hints[] = {
        {"guide", true, false},          {"get_state", true, false},      {"new_document", false, true},
        {"open_image", false, true},     {"save_image", false, true},     {"view_image", true, false},
        {"recent_files", false, true},   {"set_color", false, false},     {"set_options", false, false},
        {"select_tool", false, false},   {"draw_stroke", false, false},   {"draw_line", false, false},
        {"draw_shape", false, false},    {"fill", false, false},          {"pick_color", false, false},
        {"get_pixel", true, false},      {"select", false, false},        {"move", false, false},
        {"tool_gesture", false, false},  {"layer", false, true},          {"apply_effect", false, false},
        {"transform", false, true},      {"clipboard", false, true},     {"history", false, false},
        {"view", false, false},          {"press_key", false, true},      {"run_js", false, true},
    };
    ASSERT_EQ(std::size(hints), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& t = tools[i];
        EXPECT_EQ(t["name"], names[i]);
        // Each tool has exactly five keys: name, title, description, inputSchema and annotations.
        // The annotations repeat the title, and openWorldHint is always false.
        EXPECT_EQ(t.size(), 5u);
        EXPECT_EQ(t["annotations"]["title"], t["title"]);
        EXPECT_EQ(hints[i].name, names[i]);
        EXPECT_EQ(t["annotations"]["readOnlyHint"], hints[i].read_only) << names[i];
        EXPECT_EQ(t["annotations"]["destructiveHint"], hints[i].destructive) << names[i];
        EXPECT_EQ(t["annotations"]["openWorldHint"], false);
        const auto& schema = t["inputSchema"];
        // Each schema has exactly type, properties, required and additionalProperties, with
        // additionalProperties false. Extra arguments are therefore refused by the schema itself.
        EXPECT_EQ(schema.size(), 4u);
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        EXPECT_TRUE(schema["required"].is_array());
        EXPECT_TRUE(find_tool(tools, names[i]));
    }
    const auto schema = [&](std::size_t i) { return tools[i]["inputSchema"]; };
    EXPECT_EQ(compact(schema(0)), R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
    EXPECT_EQ(compact(schema(1)), compact(schema(0)));
    std::vector<std::string> stroke_props;
    const json stroke = schema(10)["properties"];
    for (auto& [k, v] : stroke.items()) stroke_props.push_back(k);
    // Properties come out in alphabetical order because json objects sort their keys. required is
    // an array, so it keeps the order written, for example shape, x, y, width, height for
    // draw_shape.
    EXPECT_EQ(stroke_props, (std::vector<std::string>{"alpha", "brush_style", "color", "flow", "hardness", "layer",
                                                      "points", "size", "tool"}));
    EXPECT_EQ(compact(schema(10)["required"]), R"(["points"])");
    EXPECT_EQ(compact(schema(12)["required"]), R"(["shape","x","y","width","height"])");
    EXPECT_EQ(compact(schema(24)["properties"]["zoom"]), R"({"maximum":16,"minimum":0.05,"type":"number"})");
    // The history holds at most 24 entries, so the highest index is 23; -1 names the last entry.
    EXPECT_EQ(compact(schema(23)["properties"]["index"]),
              R"({"description":"-1 to the last entry's index; the history holds at most 24","maximum":23,"minimum":-1,"type":"integer"})");
    EXPECT_EQ(compact(schema(4)["properties"]["quality"]),
              R"({"default":0.92,"description":"JPEG/WebP quality","maximum":1,"minimum":0,"type":"number"})");
    EXPECT_EQ(compact(schema(10)["properties"]["alpha"]),
              R"({"description":"Paint opacity","maximum":1,"minimum":0,"type":"number"})");
    EXPECT_EQ(compact(schema(10)["properties"]["points"]),
              R"({"description":"Stroke path; a single point paints one dab","items":{"anyOf":[{"items":{"maximum":16384,"minimum":-16384,"type":"number"},"maxItems":2,"minItems":2,"type":"array"},{"additionalProperties":false,"properties":{"x":{"maximum":16384,"minimum":-16384,"type":"number"},"y":{"maximum":16384,"minimum":-16384,"type":"number"}},"required":["x","y"],"type":"object"}],"description":"[x, y] or {\"x\": x, \"y\": y} in document pixels"},"maxItems":100000,"minItems":1,"type":"array"})");
    EXPECT_EQ(compact(schema(5)["properties"]["region"]),
              R"({"additionalProperties":false,"description":"Crop to this document rectangle; it must lie inside the document","properties":{"height":{"maximum":8192,"minimum":1,"type":"integer"},"width":{"maximum":8192,"minimum":1,"type":"integer"},"x":{"maximum":8191,"minimum":0,"type":"integer"},"y":{"maximum":8191,"minimum":0,"type":"integer"}},"required":["x","y","width","height"],"type":"object"})");
    EXPECT_EQ(compact(schema(20)["properties"]["params"]["properties"]["cell"]),
              R"({"description":"pixelate, whole numbers","maximum":64,"minimum":2,"type":"integer"})");
    EXPECT_EQ(compact(schema(20)["properties"]["params"]["properties"]["lightness"]),
              R"({"description":"hue-saturation: another name for value","maximum":2,"minimum":0,"type":"number"})");
    EXPECT_EQ(schema(20)["properties"]["params"]["additionalProperties"], false);
    EXPECT_EQ(compact(schema(12)["properties"]["width"]), R"({"maximum":16384,"minimum":1,"type":"number"})");
    EXPECT_EQ(compact(tools[9]), R"({"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":false,"title":"Select tool"},"description":"Make a tool current in the toolbar (brush, chalk, eraser, line, curve, rect, ellipse, fill, eyedropper, move, pan, select, lasso, wand). Only needed before press_key or to leave the UI in a given state; the drawing tools select their own tool.","inputSchema":{"additionalProperties":false,"properties":{"tool":{"enum":["brush","chalk","eraser","line","curve","rect","ellipse","fill","eyedropper","move","pan","select","lasso","wand"],"type":"string"}},"required":["tool"],"type":"object"},"name":"select_tool","title":"Select tool"})");
    // Every whole number in the catalogue is written as an integer.
    const std::string all = compact(tools);
    EXPECT_EQ(all.find(".0,"), std::string::npos);
    EXPECT_EQ(all.find(".0}"), std::string::npos);
    // find_tool matches names exactly, so case and surrounding spaces matter, and the empty name
    // finds nothing.
    for (const char* near : {"Guide", "guide ", " guide", "GET_STATE", ""}) EXPECT_FALSE(find_tool(tools, near)) << near;
}

// What a schema without top-level alternatives cannot say is in the description, made from the
// same tables the checker applies; those tables name only real arguments and values.
TEST(Catalogue, RulesOutsideTheSchemaAreInTheDescription) {
    // Every tool is checked in turn, and rules the flat schema cannot express must appear in the
    // description. Each argument_choices pair names two real properties and appears as " Give a or
    // b". Where mode_rules has a selector, its text is in the description, its lists name only
    // real properties, and its values cover the selector's enum.
    for (const auto& tool : tool_catalogue()) {
        const std::string name = tool["name"];
        const std::string description = tool["description"];
        const json& schema = tool["inputSchema"];
        const json& properties = schema["properties"];
        for (const char* key : {"oneOf", "anyOf", "allOf", "if", "not"}) EXPECT_FALSE(schema.contains(key)) << name;
        for (const auto& choice : argument_choices(name)) {
            for (const auto& n : choice.names) EXPECT_TRUE(properties.contains(n)) << name << " " << n;
            EXPECT_NE(description.find(" Give " + choice.names[0] + " or " + choice.names[1]), std::string::npos) << name;
        }
        const ModeRules rules = mode_rules(name);
        if (rules.selector.empty()) continue;
        EXPECT_NE(description.find(mode_rules_text(rules)), std::string::npos) << name;
        std::vector<std::string> covered;
        for (const auto& rule : rules.rules) {
            covered.insert(covered.end(), rule.values.begin(), rule.values.end());
            for (const auto* list : {&rule.required, &rule.any_of, &rule.takes})
                for (const auto& n : *list) EXPECT_TRUE(properties.contains(n)) << name << " " << n;
        }
        std::vector<std::string> values = properties[rules.selector]["enum"];
        std::sort(values.begin(), values.end());
        std::sort(covered.begin(), covered.end());
        // Both lists are sorted before the comparison, so a missing value, an extra value or a
        // value repeated across rules all fail.
        EXPECT_EQ(covered, values) << name << ": every value of " << rules.selector << " once";
    }
    const json select = *find_tool_definition(tool_catalogue(), "select");
    // The full wording for select pins how mode_rules_text phrases each mode and the closing
    // refusal sentence.
    EXPECT_NE(select["description"].get<std::string>().find(
                  "By mode: rect and ellipse need x, y, width and height; lasso needs points; wand needs x and y and "
                  "takes tolerance and sample_merged; all and none take nothing more. An argument the mode does not use "
                  "is refused."),
              std::string::npos);
    const json layer = *find_tool_definition(tool_catalogue(), "layer");
    // Layer has mode rules in which no action leaves an argument unused, so the refusal sentence
    // is left out.
    EXPECT_EQ(layer["description"].get<std::string>().find("does not use is refused"), std::string::npos)
        << "every layer action takes every argument";
    // Every effect parameter is published with its bounds under its own name.
    const json params = find_tool_definition(tool_catalogue(), "apply_effect")->at("inputSchema")["properties"]["params"];
    // Every parameter in effect_table must appear in the published params with the same minimum
    // and maximum. A whole parameter is published as integer and any other as number.
    for (const auto& effect : effect_table())
        for (const auto& p : effect.parameters) {
            const json& published = params["properties"][p.name];
            EXPECT_EQ(published["minimum"], p.minimum) << p.name;
            EXPECT_EQ(published["maximum"], p.maximum) << p.name;
            EXPECT_EQ(published["type"], p.whole ? "integer" : "number") << p.name;
        }
}

TEST(ToolResult, Rules) {
    struct Case {
        json value;
        json extras;
        const char* text;
    };
    // A null or empty value gives {"ok":true}. Extras are merged in and, when they are present,
    // replace even that default. A value that is not an object goes under "result". A "state" in
    // the extras replaces the value's own, while a value's state is kept when the extras carry
    // none.
    const Case cases[] = {
        {nullptr, json::object(), R"({"ok":true})"},
        {json::object(), json::object(), R"({"ok":true})"},
        {nullptr, {{"state", {{"w", 1}}}}, R"({"state":{"w":1}})"},
        {3, {{"messages", {"m"}}, {"state", nullptr}}, R"({"messages":["m"],"result":3,"state":null})"},
        {"text", json::object(), R"({"result":"text"})"},
        {json::array({1}), json::object(), R"({"result":[1]})"},
        {{{"state", "page's own"}, {"b", 1}}, {{"state", {{"layers", 2}}}}, R"({"b":1,"state":{"layers":2}})"},
        {{{"state", "kept"}}, json::object(), R"({"state":"kept"})"},
    };
    for (const auto& c : cases) {
        const auto r = tool_result(c.value, c.extras);
        EXPECT_EQ(compact(r), compact(json{{"content", {{{"text", c.text}, {"type", "text"}}}}})) << c.text;
    }
    // An error result carries its text as the single content item and sets isError.
    EXPECT_EQ(compact(tool_error_result("Bad")), R"({"content":[{"text":"Bad","type":"text"}],"isError":true})");
}

TEST(Tools, ForwardedCallsAndPageFailures) {
    Server s;
    // A failed layer call reports its error and messages. Every other call echoes its arguments as
    // the value and sends a summary.
    s.reply = [](const PageCall& c) {
        if (c.command == "layer") return json{{"ok", false}, {"error", "No such layer"}, {"messages", {"a", "b"}}};
        return json{{"ok", true}, {"value", {{"got", c.args}}}, {"summary", {{"layers", 1}}}};
    };
    const auto r = s.call("draw_stroke", {{"points", {{1, 2}}}, {"size", 3}});
    // The page's value is returned with its summary added under "state".
    EXPECT_EQ(only_text(r), R"({"got":{"points":[[1,2]],"size":3},"state":{"layers":1}})");
    EXPECT_EQ(s.last_call().command, "draw_stroke");
    const auto bad = s.call("layer", {{"action", "delete"}});
    // Page messages are appended to the error in parentheses, joined with "; ".
    EXPECT_EQ(compact(bad), R"x({"content":[{"text":"No such layer (a; b)","type":"text"}],"isError":true})x");
    const auto guide = s.call("guide");
    EXPECT_EQ(only_text(guide), std::string(agent_guide()));
    // Only the draw_stroke and layer calls reached the page; guide answered from agent_guide()
    // itself.
    EXPECT_EQ(s.page->snapshot().size(), 2u) << "guide never reaches the page";
}

TEST(Tools, ViewImage) {
    Server s;
    const std::string png = "\x89PNG\r\n\x1a\n-bytes";
    // Every export answers with the same PNG bytes, a 1024×704 size and a source rectangle
    // covering the whole document.
    s.reply = [&](const PageCall&) {
        return json{{"ok", true},
                    {"value", {{"base64", b64(png)}, {"mime_type", "image/png"}, {"width", 1024}, {"height", 704},
                               {"source", {{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 704}}}}},
                    {"summary", {{"w", 1}}}};
    };
    struct Case {
        json args;
        json sent;
    };
    // view_image forwards to the page's export command, filling in checker, png and 1024 where
    // they are missing. A null argument counts as absent, so the default applies to it.
    const Case cases[] = {
        {json::object(), {{"background", "checker"}, {"format", "png"}, {"max_size", 1024}}},
        {{{"max_size", 300}}, {{"background", "checker"}, {"format", "png"}, {"max_size", 300}}},
        // A null leaves the argument out, so its default applies.
        {{{"max_size", nullptr}, {"background", "white"}, {"layer", 1}},
         {{"background", "white"}, {"format", "png"}, {"max_size", 1024}, {"layer", 1}}},
    };
    for (const auto& c : cases) {
        const auto r = s.call("view_image", c.args);
        EXPECT_EQ(s.last_call().command, "export");
        EXPECT_EQ(s.last_call().args, c.sent);
        // The answer is an image item holding the base64 as the page sent it, followed by a text
        // item that describes the source rectangle and the output size.
        EXPECT_EQ(compact(r), compact(json{{"content",
                                            {{{"data", b64(png)}, {"mimeType", "image/png"}, {"type", "image"}},
                                             {{"text", "Showing document area x=0 y=0 1024\u00d7704 at 1024\u00d7704"},
                                              {"type", "text"}}}}}));
    }
    s.reply = [](const PageCall&) { return json{{"ok", true}, {"value", {{"base64", "QUJD"}}}}; };
    // Size and source fields the page leaves out are printed as null rather than refusing the
    // image.
    EXPECT_EQ(s.call("view_image")["content"][1]["text"], "Showing document area x=null y=null null\u00d7null at null\u00d7null");
    // A null value, a number under base64 or a bare string all count as no image, and each gives
    // the same error.
    for (const json& value : {json(nullptr), json{{"base64", 5}}, json("QUJD")}) {
        s.reply = [&](const PageCall&) { return json{{"ok", true}, {"value", value}}; };
        EXPECT_EQ(compact(s.call("view_image")), R"({"content":[{"text":"Export returned no image","type":"text"}],"isError":true})");
    }
    // "QUJ" has 3 characters, not a multiple of 4, so decoding refuses it.
    s.reply = [](const PageCall&) { return json{{"ok", true}, {"value", {{"base64", "QUJ"}}}}; };
    EXPECT_EQ(s.call("view_image")["isError"], true);
}

TEST(Tools, ExportedImagesAreDecodedStrictly) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Padding is required, and whitespace, a newline, URL-safe characters and padding in the
    // middle are refused. Padding bits must be zero: in "QR==", Q and R give 010000 010001, so the
    // byte 0x41 leaves 0001 over and the text is refused. "QUJ=" leaves 01 over after "AB" in the
    // same way. The empty text decodes to no bytes.
    const Case cases[] = {
        {"", ""},         {"QQ==", "A"},   {"QUI=", "AB"},   {"QUJD", "ABC"}, {"AP8A", std::string("\0\xff\0", 3)},
        {"QQ", {}},       {"QR==", {}},    {"QUJ=", {}},     {"QU JD", {}},   {"QUJD\n", {}},
        {"Q===", {}},     {"====", {}},    {"QQ=A", {}},     {"QU-_", {}},    {"QUJDQQ==QUJD", {}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto r = exported_image(json{{"base64", c.text}, {"mime_type", "image/webp"}}, error);
        ASSERT_EQ(r.has_value(), c.bytes.has_value()) << c.text << " " << error;
        if (r) {
            EXPECT_EQ(std::string(r->bytes.begin(), r->bytes.end()), *c.bytes);
            EXPECT_EQ(r->mime_type, "image/webp");
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    std::string error;
    // A mime_type that is not text falls back to image/png.
    EXPECT_EQ(exported_image(json{{"base64", "QUJD"}, {"mime_type", 3}}, error)->mime_type, "image/png");
}

TEST(Tools, SaveImagePathsFormatsAndWrites) {
    Server s;
    TempDir dir;
    std::string mime = "image/jpeg";
    // The reply reads `mime` at call time, so the later checks can change the type the page claims
    // without replacing the reply.
    s.reply = [&](const PageCall&) {
        return json{{"ok", true},
                    {"value", {{"base64", b64("JPEGDATA")}, {"mime_type", mime}, {"width", 10}, {"height", 5}}},
                    {"summary", {{"w", 10}}}};
    };
    const std::string target = dir.path + "/pic.JPG";
    const auto r = s.call("save_image", {{"path", target}, {"quality", 0.5}});
    // The page is given save_path as the canonical parent folder plus the file name. The answer's
    // "saved" repeats the path as the agent wrote it.
    const std::string landing = std::filesystem::canonical(dir.path).string() + "/pic.JPG";
    // The upper-case .JPG extension still selects jpeg, and the quality is passed through.
    EXPECT_EQ(s.last_call().args, (json{{"format", "jpeg"}, {"quality", 0.5}, {"save_path", landing}}));
    EXPECT_EQ(only_text(r), R"({"bytes":8,"height":5,"mime_type":"image/jpeg","saved":")" + target +
                                R"(","state":{"w":10},"width":10})");
    EXPECT_EQ(read_file(target), "JPEGDATA");

    struct Case {
        json args;
        std::string error;
    };
    const std::size_t calls_before = s.page->snapshot().size();
    // Each refusal is decided from the arguments alone, before any page call. Names such as
    // "/.png", "/png" and "/.." have no usable extension.
    const Case refusals[] = {
        {json::object(), "path is required: text (absolute output path; parent folder must exist; overwrites)"},
        {{{"path", 5}}, "path must be text (absolute output path; parent folder must exist; overwrites) (got 5)"},
        {{{"path", "pic.png"}}, "path must be an absolute path (got pic.png)"},
        {{{"path", dir.path + "/pic.tiff"}}, "path must end in .png, .jpg, .jpeg or .webp, or give format"},
        {{{"path", dir.path + "/.png"}}, "path must end in .png, .jpg, .jpeg or .webp, or give format"},
        {{{"path", dir.path + "/png"}}, "path must end in .png, .jpg, .jpeg or .webp, or give format"},
        {{{"path", dir.path + "/.."}}, "path must end in .png, .jpg, .jpeg or .webp, or give format"},
    };
    for (const auto& c : refusals) EXPECT_EQ(compact(s.call("save_image", c.args)), compact(tool_error_result(c.error)));
    EXPECT_EQ(s.page->snapshot().size(), calls_before) << "refused before the page was asked";

    // The last extension decides the format, ignoring case, and a hidden file with an extension
    // still counts.
    for (const auto& [name, format] : std::vector<std::pair<std::string, std::string>>{
             {"a.png", "png"}, {"a.jpeg", "jpeg"}, {"a.b.WebP", "webp"}, {".hidden.png", "png"}})
        EXPECT_EQ(format_from_path(dir.path + "/" + name), format) << name;

    // A format the agent gives is passed on; the name is not questioned.
    mime = "image/webp";
    // An explicit format is forwarded even when it disagrees with the extension of the name.
    EXPECT_FALSE(s.call("save_image", {{"path", dir.path + "/w.png"}, {"format", "webp"}}).contains("isError"));
    EXPECT_EQ(s.last_call().args["format"], "webp");
    // Bytes of another format never go under the name asked for.
    mime = "image/png";
    // The path asks for webp but the page returns png bytes. The call fails and the file must not
    // exist afterwards.
    const auto wrong = s.call("save_image", {{"path", dir.path + "/x.webp"}});
    EXPECT_EQ(only_text(wrong), "The image came back as image/png instead of image/webp; nothing was written");
    EXPECT_EQ(::access((dir.path + "/x.webp").c_str(), F_OK), -1);

    // A folder that is not there is named, before the page is asked for anything.
    const auto asked = s.page->snapshot().size();
    const auto missing = s.call("save_image", {{"path", dir.path + "/no/such/a.png"}});
    EXPECT_EQ(only_text(missing), "Cannot write " + dir.path + "/no/such/a.png: the folder " + dir.path +
                                      "/no/such does not exist; save_image creates no folders, so save into one that exists");
    EXPECT_EQ(missing["isError"], true);
    { std::ofstream(dir.path + "/plain") << "x"; }
    EXPECT_EQ(only_text(s.call("save_image", {{"path", dir.path + "/plain/a.png"}})),
              "Cannot write " + dir.path + "/plain/a.png: " + dir.path + "/plain is not a folder; save into a folder that exists");
    // A path that names a folder (its name may even end in .png) is said to be one, not the write's errno.
    std::filesystem::create_directory(dir.path + "/shots.png");
    // The trailing slash does not change the message. The suggested file name is placed inside the
    // folder.
    for (const std::string path : {dir.path + "/shots.png", dir.path + "/shots.png/"})
        EXPECT_EQ(only_text(s.call("save_image", {{"path", path}})),
                  "Cannot write " + path + ": the path names a folder, not a file; give a file name in it, such as " +
                      dir.path + "/shots.png/picture.png")
            << path;
    EXPECT_EQ(s.page->snapshot().size(), asked);

    // Replacing keeps the file's mode and leaves no temporary file behind.
    const std::string keep = dir.path + "/keep.png";
    { std::ofstream(keep) << "old"; }
    ::chmod(keep.c_str(), 0604);
    EXPECT_FALSE(s.call("save_image", {{"path", keep}}).contains("isError"));
    struct stat st {};
    ::stat(keep.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(read_file(keep), "JPEGDATA");
    // grep -q exits 0 only on a match, so a non-zero status means no entry whose name begins with
    // .tmp remains in the folder.
    EXPECT_EQ(std::system(("ls -A '" + dir.path + "' | grep -q '^\\.tmp'").c_str()) != 0, true);
}

TEST(Tools, SaveImageReportsAWriteTheDocumentsFileMayBe) {
    Server s;
    TempDir dir;
    // The page marks an export whose landing is the document's own file; it is told once written.
    s.reply = [&](const PageCall& c) {
        if (c.command == "file_written") return json{{"ok", true}, {"value", {{"marked", true}}}};
        json value = {{"base64", b64("PNGDATA")}, {"mime_type", "image/png"}, {"width", 2}, {"height", 1}};
        if (c.args.contains("save_path")) value["file_mark"] = 7;
        return json{{"ok", true}, {"value", value}};
    };
    const std::string target = dir.path + "/own.png";
    const auto saved = s.call("save_image", {{"path", target}});
    // The mark is not part of the answer. After the bytes are written, a second page call,
    // file_written, passes the same mark back.
    EXPECT_EQ(only_text(saved), R"({"bytes":7,"height":1,"mime_type":"image/png","saved":")" + target + R"(","width":2})");
    auto calls = s.page->snapshot();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command, "export");
    EXPECT_EQ(calls[0].args["save_path"], std::filesystem::canonical(dir.path).string() + "/own.png");
    EXPECT_EQ(calls[1].command, "file_written");
    EXPECT_EQ(calls[1].args, (json{{"mark", 7}}));
    EXPECT_EQ(read_file(target), "PNGDATA");

    // A write that fails is not reported: the file still holds what it held. A missing folder is
    // refused before any write; a folder that takes the file's place while the page exports passes
    // every check and fails the write itself (for root too), after the page has given its mark.
    const auto missing = s.call("save_image", {{"path", dir.path + "/no/such/a.png"}});
    EXPECT_EQ(missing["isError"], true);
    const std::string taken = dir.path + "/taken.png";
    const auto marked = s.reply;
    // Creating a folder during the export makes the later write fail, after the page has already
    // given its mark. The failure is reported, file_written is never sent, and the folder stays.
    s.reply = [&](const PageCall& c) {
        if (c.command == "export") std::filesystem::create_directory(taken);
        return marked(c);
    };
    const auto refused = s.call("save_image", {{"path", taken}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(only_text(refused).rfind("Cannot write " + taken + ": ", 0), 0u) << only_text(refused);
    calls = s.page->snapshot();
    ASSERT_EQ(calls.size(), 3u) << "the page was asked for the export alone";
    EXPECT_EQ(calls[2].command, "export");
    EXPECT_EQ(calls[2].args["save_path"], std::filesystem::canonical(dir.path).string() + "/taken.png");
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    // Nor is a write into a folder that exists while the page gave no mark.
    s.reply = [&](const PageCall& c) {
        if (c.command == "file_written") ADD_FAILURE() << "reported without a mark";
        return json{{"ok", true}, {"value", {{"base64", b64("PNGDATA")}, {"mime_type", "image/png"}}}};
    };
    EXPECT_FALSE(s.call("save_image", {{"path", dir.path + "/other.png"}}).contains("isError"));
    calls = s.page->snapshot();
    // The missing folder is refused before the page is asked; the other file's export follows.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].command, "export");
}

TEST(Tools, OpenImageByPathThroughTheBlobStore) {
    Server s;
    TempDir dir;
    const std::string file = dir.path + "/ph\xc3\xb6to.png";
    const std::string bytes("\x89PNG\0\xff\r\n", 8);
    { std::ofstream(file, std::ios::binary) << bytes; }
    std::optional<std::vector<std::uint8_t>> taken;
    // When the page receives a blob_id, it takes the bytes from the bridge's blob store, as the
    // window would, and keeps them for comparison.
    s.reply = [&](const PageCall& c) {
        if (c.args.contains("blob_id")) taken = s.bridge->take_blob(c.args["blob_id"].get<std::uint64_t>());
        return json{{"ok", true}};
    };
    // Given a path, open_image reads the file and stores its bytes in the blob store. The page
    // gets blob_id, the file's own name, as, and the canonical source folder instead of the path.
    const auto r = s.call("open_image", {{"path", file}, {"as", "layer"}});
    EXPECT_EQ(only_text(r), R"({"ok":true})");
    const auto sent = s.last_call().args;
    EXPECT_FALSE(sent.contains("path"));
    EXPECT_EQ(sent["name"], "ph\xc3\xb6to.png");
    EXPECT_EQ(sent["as"], "layer");
    EXPECT_EQ(sent["source_folder"], std::filesystem::canonical(dir.path).string()) << "for the window's Save As";
    ASSERT_TRUE(sent["blob_id"].is_number_unsigned());
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::string(taken->begin(), taken->end()), bytes);

    // Bytes the page never took are gone when the call returns.
    s.reply = [](const PageCall&) { return json{{"ok", false}, {"error", "Could not decode"}}; };
    EXPECT_EQ(only_text(s.call("open_image", {{"path", file}, {"name", "x.png"}})), "Could not decode");
    const auto id = s.last_call().args["blob_id"].get<std::uint64_t>();
    EXPECT_EQ(s.last_call().args["name"], "x.png");
    EXPECT_FALSE(s.bridge->take_blob(id));

    s.reply = [](const PageCall&) { return json{{"ok", true}}; };
    // A base64 argument is forwarded untouched, with no blob and no source folder.
    EXPECT_EQ(only_text(s.call("open_image", {{"base64", "QUJD"}, {"name", "a.png"}})), R"({"ok":true})");
    EXPECT_EQ(s.last_call().args, (json{{"base64", "QUJD"}, {"name", "a.png"}}));

    const std::size_t calls = s.page->snapshot().size();
    struct Case {
        json args;
        std::string error;
    };
    // Each of these is refused without a page call: a missing argument, the wrong type, a relative
    // path, a missing file, and a folder.
    const Case refusals[] = {
        {json::object(), "path or base64 is required: path (an absolute file path) or base64 (the file's bytes)"},
        {{{"path", 5}}, "path must be text (absolute path of the image file) (got 5)"},
        {{{"path", "rel.png"}}, "path must be an absolute path (got rel.png)"},
        {{{"path", dir.path + "/missing.png"}}, "Cannot read " + dir.path + "/missing.png: No such file or directory"},
        {{{"path", dir.path}}, "Cannot read " + dir.path + ": not a regular file"},
    };
    for (const auto& c : refusals) EXPECT_EQ(only_text(s.call("open_image", c.args)), c.error);
    // Nobody writes into the pipe: a blocking open would never return. A writer that shows up
    // after a while lets a call that hangs end, so that the test fails instead of stopping.
    const std::string pipe = dir.path + "/pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The call runs on another thread, so a blocking open cannot stop the test itself. It has 20
    // seconds.
    auto piped = std::async(std::launch::async, [&] { return only_text(s.call("open_image", {{"path", pipe}})); });
    if (piped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "open_image waited on a named pipe";
        // A reader blocked opening the pipe counts as present, so this non-blocking open for
        // writing succeeds and releases it.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(piped.get(), "Cannot read " + pipe + ": not a regular file");
    EXPECT_EQ(s.page->snapshot().size(), calls);

    std::string error;
    // The test file is 8 bytes long, so a limit of 7 fails with a message that names the limit.
    EXPECT_FALSE(read_whole_file(file, 7, error));
    EXPECT_EQ(error, "the file is larger than 7 bytes");
}

TEST(AgentGuide, AgreesWithTheCatalogueAndTheNotice) {
    const std::string guide(agent_guide());
    // The guide must begin with its exact title, contain the license notice verbatim and have a
    // table row "| `name` |" for every tool.
    EXPECT_TRUE(guide.starts_with("# Ossel Paint \u2014 guide for AI agents\n"));
    EXPECT_NE(guide.find(std::string(ossel::host::license_notice())), std::string::npos) << "the notice, verbatim";
    for (const auto& tool : tool_catalogue())
        EXPECT_NE(guide.find("| `" + tool["name"].get<std::string>() + "` |"), std::string::npos) << tool["name"];
    for (const char* fact : {"--mcp", "--agent", "--mcp-http=PORT", "OSSELPAINT_MCP_PORT", "http://127.0.0.1:47816/mcp",
                             "2024-11-05", "2025-11-25", "## Connecting", "## Concepts", "## Tools", "## Recipes", "## Tips"})
        EXPECT_NE(guide.find(fact), std::string::npos) << fact;
    // The guide names no other platform and no .exe file.
    EXPECT_EQ(guide.find("Windows"), std::string::npos);
    EXPECT_EQ(guide.find(".exe"), std::string::npos);
}

// A recipe the checker refuses would teach an agent a call that fails.
TEST(AgentGuide, EveryRecipeCallPassesTheArgumentCheck) {
    const std::string guide(agent_guide());
    // Takes only the text between the Recipes and Tips headings.
    const auto recipes = guide.substr(guide.find("## Recipes"), guide.find("## Tips") - guide.find("## Recipes"));
    const json catalogue = tool_catalogue();
    std::istringstream lines(recipes);
    int calls = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto brace = line.find(" {");
        // Only lines that start with a lowercase letter and contain " {" count as calls, which
        // skips headings, prose and bullets. The first word names the tool and the rest is its
        // JSON arguments.
        if (brace == std::string::npos || line.empty() || line[0] < 'a' || line[0] > 'z') continue;
        const std::string name = line.substr(0, line.find(' '));
        const json* tool = find_tool_definition(catalogue, name);
        ASSERT_NE(tool, nullptr) << line;
        const json args = json::parse(line.substr(brace + 1));
        // check_arguments returns nullopt when the arguments pass. Each recipe call must pass, and
        // there must be more than 20 of them.
        EXPECT_EQ(check_arguments(*tool, args), std::nullopt) << line;
        ++calls;
    }
    EXPECT_GT(calls, 20);
}

TEST(AgentGuide, RecipesNeverLeaveAColoursAlphaToAnEarlierCall) {
    const std::string guide(agent_guide());
    const auto recipes = guide.substr(guide.find("## Recipes"), guide.find("## Tips") - guide.find("## Recipes"));
    std::istringstream lines(recipes);
    int coloured = 0;
    // Any recipe line that sets "color" must also set "alpha" on the same line.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"color\":") == std::string::npos) continue;
        ++coloured;
        EXPECT_NE(line.find("\"alpha\":"), std::string::npos) << line;
    }
    EXPECT_GT(coloured, 0);
    // The guide must not claim that everything can be undone.
    EXPECT_EQ(guide.find("Everything can be undone"), std::string::npos);
}
