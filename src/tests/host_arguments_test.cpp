#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "mcp/arguments.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/tools.hpp"

using namespace ossel::mcp;
using nlohmann::json;

namespace {

const json& tool(const char* name) {
    static const json catalogue = tool_catalogue();
    return *find_tool_definition(catalogue, name);
}

std::string fault(const char* name, const json& args) { return check_arguments(tool(name), args).value_or("(passes)"); }

// A value the schema takes: its first choice, its lower bound, or else a plain value of its type.
json valid_value(const json& schema) {
    if (schema.contains("enum")) return schema["enum"][0];
    if (schema.contains("oneOf")) return valid_value(schema["oneOf"][0]);
    const std::string type = schema.value("type", "string");
    if (type == "integer" || type == "number") {
        if (schema.contains("minimum")) return schema["minimum"];
        if (schema.contains("exclusiveMinimum")) return schema["exclusiveMinimum"].get<double>() + 1;
        if (schema.contains("maximum")) return schema["maximum"];
        return 1;
    }
    if (type == "boolean") return true;
    if (type == "array") {
        json list = json::array();
        for (int i = 0; i < schema.value("minItems", 1); ++i) list.push_back(valid_value(schema["items"]));
        return list;
    }
    if (type == "object") {
        json object = json::object();
        for (const auto& r : schema.value("required", json::array())) object[r] = valid_value(schema["properties"][r]);
        return object;
    }
    return "a";
}

// A value of another JSON type than the schema takes.
json mistyped(const json& schema) {
    const std::string type = schema.contains("oneOf") ? "oneOf" : schema.value("type", "string");
    if (type == "string") return 5;
    if (type == "integer" || type == "number") return "5";
    if (type == "array" || type == "oneOf") return json{{"a", 1}};
    return json::array({1});
}

// Values just outside what the schema publishes: past a bound, outside the enum, too many items.
std::vector<json> out_of_range(const json& schema) {
    std::vector<json> out;
    const bool integer = schema.value("type", "") == "integer";
    if (schema.contains("minimum")) out.push_back(schema["minimum"].get<double>() - (integer ? 1 : 0.5));
    if (schema.contains("maximum")) out.push_back(schema["maximum"].get<double>() + (integer ? 1 : 0.5));
    if (schema.contains("exclusiveMinimum")) out.push_back(schema["exclusiveMinimum"]);
    if (integer) out.push_back(10.5);
    if (schema.contains("enum")) out.push_back("not-one-of-them");
    if (schema.contains("maxItems"))
        out.push_back(json(schema["maxItems"].get<std::size_t>() + 1, valid_value(schema["items"])));
    return out;
}

// The tool's required arguments, and the first of each choice it must make.
json valid_call(const std::string& name, const json& schema) {
    json call = json::object();
    for (const auto& r : schema["required"]) call[r] = valid_value(schema["properties"][r]);
    for (const auto& choice : argument_choices(name))
        if (choice.one_required) call[choice.names[0]] = valid_value(schema["properties"][choice.names[0]]);
    return call;
}

}  // namespace

TEST(Arguments, EveryToolTakesValidCallsAndRefusesUnknownMistypedAndOutOfRangeByName) {
    for (const auto& definition : tool_catalogue()) {
        const std::string name = definition["name"];
        const json& schema = definition["inputSchema"];
        ASSERT_TRUE(understood_schema(schema)) << name << " uses a keyword the checker does not apply";
        const json base = valid_call(name, schema);
        EXPECT_EQ(check_arguments(definition, base), std::nullopt) << name << " " << base;

        auto with_unknown = base;
        with_unknown["zz_unheard_of"] = 1;
        EXPECT_NE(check_arguments(definition, with_unknown).value_or("").find("unknown argument zz_unheard_of \u2014 "),
                  std::string::npos)
            << name;

        for (const auto& [property, sub] : schema["properties"].items()) {
            json call = base;
            for (const auto& choice : argument_choices(name))
                if (std::find(choice.names.begin(), choice.names.end(), property) != choice.names.end())
                    for (const auto& n : choice.names) call.erase(n);
            call[property] = valid_value(sub);
            EXPECT_EQ(check_arguments(definition, call), std::nullopt) << name << " " << call;

            std::vector<json> bad = out_of_range(sub);
            bad.push_back(mistyped(sub));
            for (const auto& value : bad) {
                json wrong = call;
                wrong[property] = value;
                const auto text = check_arguments(definition, wrong).value_or("(passes)");
                EXPECT_TRUE(text.starts_with(property + " must be ") || text.starts_with(property + " must hold ")) << name << "." << property << " = " << compact(value)
                                                                      << ": " << text;
            }
        }
        for (const auto& r : schema["required"]) {
            json call = base;
            call.erase(r.get<std::string>());
            EXPECT_NE(check_arguments(definition, call).value_or("").find(r.get<std::string>() + " is required: "),
                      std::string::npos)
                << name << " without " << r;
        }
    }
}

TEST(Arguments, ErrorTextsSayWhatWasWrongAndWhatIsTaken) {
    const std::string points = R"([x, y] or {"x": x, "y": y} in document pixels)";
    json many_points = json::array();
    for (int i = 0; i <= 100000; ++i) many_points.push_back({i % 100, 1});
    struct Case {
        const char* tool;
        json args;
        std::string text;
    };
    const Case cases[] = {
        {"draw_stroke", {{"points", {{10, 10}, {200, 10}}}, {"colour", "#ff0000"}}, "unknown argument colour \u2014 did you mean color?"},
        {"draw_stroke", {{"points", {{10, 10}}}, {"Size", 3}}, "unknown argument Size \u2014 did you mean size?"},
        {"view", {{"cursor_size", "large"}, {"zoom", 16}, {" 5 ", {1}}},
         "unknown argument \" 5 \" \u2014 view takes cursor_size, fit and zoom"},
        {"guide", {{"topic", "layers"}}, "unknown argument topic \u2014 guide takes no arguments"},
        {"draw_shape", {{"shape", "rect"}, {"x", "100"}, {"y", 0}, {"width", 5}, {"height", 5}}, "x must be a number (got \"100\")"},
        {"fill", {{"x", 10}, {"y", 10}, {"fill_tolerance", 10.5}}, "fill_tolerance must be an integer from 0 to 128 (got 10.5)"},
        {"fill", {{"x", 10.5}, {"y", 10}}, "x must be an integer (got 10.5)"},
        {"set_options", {{"size", 251}}, "size must be an integer from 1 to 250 (got 251)"},
        {"history", {{"action", "jump"}, {"index", -2}}, "index must be an integer of at least -1 (got -2)"},
        {"draw_shape", {{"shape", "oval"}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}},
         "shape must be one of: rect, ellipse (got \"oval\"); width must be a number greater than 0 (got 0)"},
        {"view", {{"cursor_size", "huge"}}, "cursor_size must be one of: normal, large, extra-large (got \"huge\")"},
        {"run_js", {{"cancel", true}, {"code", "return 5"}},
         "code and cancel exclude each other: give code (JavaScript to run) or cancel: true (end a run_js that is still waiting)"},
        {"run_js", {{"cancel", "yes"}}, "cancel must be true or false (got \"yes\")"},
        {"run_js", json::object(),
         "code or cancel or reload is required: code (JavaScript to run), cancel: true (end a run_js that is still "
         "waiting) or reload: true (reload the page)"},
        {"run_js", {{"reload", true}, {"code", "return 5"}},
         "code and reload exclude each other: give code (JavaScript to run) or reload: true (reload the page)"},
        {"open_image", {{"path", "/a.png"}, {"base64", "QUJD"}},
         "path and base64 exclude each other: give path (an absolute file path) or base64 (the file's bytes)"},
        {"view", {{"fit", true}, {"zoom", 2}},
         "fit and zoom exclude each other: give fit: true (fit to the window) or zoom (a factor from 0.05 to 16)"},
        {"new_document", json::object(),
         "width is required: an integer from 1 to 8192; height is required: an integer from 1 to 8192"},
        {"draw_line", {{"points", {{0, 0}, {1, 1}, {2, 2}, {3, "a"}}}}, "points[3][1] must be a number (got \"a\")"},
        {"draw_line", {{"points", {{0, 0}, {1, 1, 1}}}}, "points[1] must be a list of 2 numbers (got a list of 3 items)"},
        {"draw_line", {{"points", {{0, 0}, {{"x", 1}}}}}, "points[1].y is required: a number"},
        {"draw_line", {{"points", {{0, 0}, "1,1"}}}, "points[1] must be " + points + " (got \"1,1\")"},
        {"draw_line", {{"points", many_points}},
         "points must hold at most 100000 items (got 100001)"},
        {"select", {{"mode", "lasso"}, {"points", {{0, 0}}}},
         "points must hold at least 3 items (got 1)"},
        {"save_image", {{"path", "/tmp/a.png"}, {"region", {{"x", 0}, {"y", 0}, {"width", 4}}}}, "region.height is required: an integer"},
        {"view_image", {{"region", {{"x", 0}, {"y", 0}, {"width", 4}, {"height", "4"}}}}, "region.height must be an integer (got \"4\")"},
        {"apply_effect", {{"effect", "gaussian-blur"}, {"params", {{"radius", "4"}}}}, "params.radius must be a number (got \"4\")"},
        {"apply_effect", {{"effect", "gaussian-blur"}, {"params", {4}}},
         "params must be an object whose members are each a number (got a list of 1 item)"},
        {"layer", {{"action", "update"}, {"blend_mode", 12}}, "blend_mode must be an integer from 0 to 11 (got 12)"},
        {"layer", {{"action", "update"}, {"blend_mode", true}},
         "blend_mode must be Normal, Multiply, Screen, Overlay, Darken, Lighten, Difference, Additive, Color Burn, Color "
         "Dodge, Exclusion or Negation (got true)"},
        {"press_key", {{"key", "b"}, {"ctrl", 1}}, "ctrl must be true or false (got 1)"},
        {"select_tool", {{"tool", "brush"}, {"x", 1}}, "unknown argument x \u2014 select_tool takes tool"},
        {"select_tool", {{"tool", "brush"}, {std::string(200, 'x'), 1}},
         "unknown argument " + std::string(57, 'x') + "\u2026 \u2014 select_tool takes tool"},
        {"select_tool", {{"tool", "Brush"}},
         "tool must be one of: brush, chalk, eraser, line, curve, rect, ellipse, fill, eyedropper, move, pan, select, "
         "lasso, wand (got \"Brush\")"},
        // Passing calls: a null leaves an argument out, whole-numbered fractions are integers,
        // a false flag asks for nothing, a blend mode is a name or an index.
        {"layer", {{"action", "add"}, {"index", nullptr}, {"name", nullptr}}, "(passes)"},
        {"new_document", {{"width", 100.0}, {"height", 1e2}}, "(passes)"},
        {"view", {{"fit", false}, {"zoom", 2}}, "(passes)"},
        {"run_js", {{"cancel", false}, {"code", "return 5"}}, "(passes)"},
        {"layer", {{"action", "update"}, {"blend_mode", 3}}, "(passes)"},
        {"layer", {{"action", "update"}, {"blend_mode", "color_burn"}}, "(passes)"},
        {"save_image", {{"path", "/tmp/a.jpg"}, {"format", "jpg"}}, "(passes)"},
        {"draw_stroke", {{"points", {{1.5, 2.25}, {{"x", 3}, {"y", 4}, {"pressure", 1}}}}}, "(passes)"},
        {"new_document", {{"width", nullptr}, {"height", 5}}, "width is required: an integer from 1 to 8192"},
    };
    for (const auto& c : cases) EXPECT_EQ(fault(c.tool, c.args), c.text) << c.tool << " " << compact(c.args).substr(0, 200);
}

TEST(Arguments, NearestNamesAreSlipsNotGuesses) {
    const std::vector<std::string> names = {"color", "alpha", "size", "center_x", "center_y", "brush_style"};
    struct Case {
        const char* typed;
        const char* nearest;
    };
    const Case cases[] = {{"colour", "color"}, {"COLOR", "color"}, {"sise", "size"}, {"center-x", "center_x"},
                          {"brushstyle", "brush_style"}, {"x", ""}, {"opacity", ""}, {" 5 ", ""}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(nearest_name(c.typed, names), c.nearest) << c.typed;
    EXPECT_EQ(name_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(nearest_name(std::string(100000, 'c'), names), "");
}

TEST(Arguments, ABadCallIsTheToolsErrorResultAndNeverReachesThePage) {
    auto bridge = std::make_shared<ossel::automation::Bridge>(47816, false);
    auto page = std::make_shared<ossel::testing::FakePage>();
    bridge->set_app_handle(page);
    bridge->mark_ready();
    page->answer = [&](const ossel::testing::PageCall& c) { bridge->deliver_reply(c.id, json{{"ok", true}}); };
    const auto call = [&](const char* name, json args) {
        return (*handle_message(*bridge, json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}}));
    };
    const auto bad = call("draw_stroke", {{"points", {{10, 10}, {200, 10}}}, {"colour", "#ff0000"}});
    EXPECT_EQ(compact(bad), compact(json{{"id", 1}, {"jsonrpc", "2.0"},
                                         {"result", tool_error_result("unknown argument colour \u2014 did you mean color?")}}));
    EXPECT_TRUE(page->snapshot().empty()) << "nothing ran";
    // Null members reach the page as absent ones.
    call("layer", {{"action", "add"}, {"index", nullptr}, {"visible", nullptr}});
    ASSERT_EQ(page->snapshot().size(), 1u);
    EXPECT_EQ(page->snapshot().back().args, (json{{"action", "add"}}));
    const auto unknown = call("draw_strok", json::object());
    EXPECT_EQ(unknown["error"]["code"], -32602);
    EXPECT_TRUE(unknown["error"]["message"].get<std::string>().starts_with(
        "Unknown tool: draw_strok \u2014 did you mean draw_stroke? Tools: guide, get_state, new_document,"))
        << unknown;
}
