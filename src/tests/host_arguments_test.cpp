/*
 * Tests the checker that each tools/call's arguments pass through before anything reaches the
 * page. The first test reads each tool's input schema from the catalogue and builds a call that
 * passes. It then changes one argument at a time: unknown, dropped, out of range or of the wrong
 * JSON type. valid_value, mistyped and out_of_range derive those values from a schema alone.
 * valid_call adds what argument_choices and mode_rules demand, so the base call passes before one
 * argument is altered. Table tests pin the exact error wording and the nearest-name suggestions,
 * and the last test drives handle_message through a Bridge and a FakePage.
 */
#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "mcp/arguments.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/tools.hpp"

using namespace ossel::mcp;
using nlohmann::json;

namespace {

// The catalogue is built once into a function-local static, so every lookup returns a reference
// into the same object. The dereference assumes the name is in the catalogue; a misspelt tool name
// in a case dereferences whatever find_tool_definition returns for a miss.
const json& tool(const char* name) {
    static const json catalogue = tool_catalogue();
    return *find_tool_definition(catalogue, name);
}

// An empty optional from check_arguments becomes the text "(passes)", so each table case compares
// one string whether it expects a fault or a pass.
std::string fault(const char* name, const json& args) { return check_arguments(tool(name), args).value_or("(passes)"); }

// A value the schema takes: its first choice, its lower bound, or else a plain value of its type.
json valid_value(const json& schema) {
    // Enum and anyOf are tried before the type, so an enum-typed string yields its first listed
    // choice rather than "a".
    if (schema.contains("enum")) return schema["enum"][0];
    // Only the first anyOf branch is followed; for a point that is the branch listed first in the
    // schema.
    if (schema.contains("anyOf")) return valid_value(schema["anyOf"][0]);
    // A schema without "type" is treated as a string and ends at the "a" fallback below.
    const std::string type = schema.value("type", "string");
    if (type == "integer" || type == "number") {
        if (schema.contains("minimum")) return schema["minimum"];
        // Walks one past an exclusive bound: an exclusiveMinimum of 0 yields 1.0, which the
        // checker must take as an integer if the type is integer.
        if (schema.contains("exclusiveMinimum")) return schema["exclusiveMinimum"].get<double>() + 1;
        if (schema.contains("maximum")) return schema["maximum"];
        // A numeric schema with no bound at all gets 1, which sits inside any range that the
        // checks above did not cover.
        return 1;
    }
    if (type == "boolean") return true;
    if (type == "array") {
        json list = json::array();
        // minItems defaults to 1. A lasso's points with minItems 3 get three copies of one valid
        // point, the least count the schema allows.
        for (int i = 0; i < schema.value("minItems", 1); ++i) list.push_back(valid_value(schema["items"]));
        return list;
    }
    if (type == "object") {
        json object = json::object();
        // Only required properties are filled, so a region object gets x, y, width and height,
        // each from its own sub-schema.
        for (const auto& r : schema.value("required", json::array())) object[r] = valid_value(schema["properties"][r]);
        return object;
    }
    return "a";
}

// A value of another JSON type than the schema takes.
json mistyped(const json& schema) {
    // anyOf is treated as a kind of its own, since such a schema may have no single "type" to
    // contradict.
    const std::string type = schema.contains("anyOf") ? "anyOf" : schema.value("type", "string");
    if (type == "string") return 5;
    if (type == "integer" || type == "number") return "5";
    // An array or a choice of shapes gets an object, {"a": 1}, which no list-typed value accepts.
    if (type == "array" || type == "anyOf") return json{{"a", 1}};
    // Booleans and objects both get a one-item list, a type neither accepts.
    return json::array({1});
}

// Values just outside what the schema publishes: past a bound, outside the enum, too many items.
std::vector<json> out_of_range(const json& schema) {
    std::vector<json> out;
    // The step past a bound is 1 for integers and 0.5 for numbers, so the bad value stays of the
    // right type. Example: minimum 1 as an integer gives 0; minimum -16384 as a number gives
    // -16384.5.
    const bool integer = schema.value("type", "") == "integer";
    if (schema.contains("minimum")) out.push_back(schema["minimum"].get<double>() - (integer ? 1 : 0.5));
    if (schema.contains("maximum")) out.push_back(schema["maximum"].get<double>() + (integer ? 1 : 0.5));
    // An exclusive bound is itself the first value refused, so the bound is pushed unchanged.
    if (schema.contains("exclusiveMinimum")) out.push_back(schema["exclusiveMinimum"]);
    // Any integer schema must also refuse a fraction; 10.5 is not whole, unlike 100.0, which a
    // later case shows passing.
    if (integer) out.push_back(10.5);
    if (schema.contains("enum")) out.push_back("not-one-of-them");
    if (schema.contains("maxItems"))
        out.push_back(json(schema["maxItems"].get<std::size_t>() + 1, valid_value(schema["items"])));
    return out;
}

// True when the name is in any of the rule's three lists: required, any_of or takes.
bool uses(const ModeRule& rule, const std::string& name) {
    for (const auto* list : {&rule.required, &rule.any_of, &rule.takes})
        if (std::find(list->begin(), list->end(), name) != list->end()) return true;
    return false;
}

// The tool's required arguments, the first of each choice it must make, and a selector value
// that uses the wanted argument, with what that value needs.
json valid_call(const std::string& name, const json& schema, const std::string& wanted = "") {
    json call = json::object();
    const json& properties = schema["properties"];
    // Required arguments come first; the choices and mode rules below may overwrite some of them.
    for (const auto& r : schema["required"]) call[r] = valid_value(properties[r]);
    for (const auto& choice : argument_choices(name))
        if (choice.one_required) call[choice.names[0]] = valid_value(properties[choice.names[0]]);
    const ModeRules rules = mode_rules(name);
    // Tools with no selector argument, one whose value decides which other arguments apply, stop
    // here.
    if (rules.selector.empty()) return call;
    // Falls back to the first rule when no rule names the wanted argument, which is always so for
    // the default empty name.
    const ModeRule* rule = &rules.rules[0];
    for (const auto& r : rules.rules)
        if (uses(r, wanted)) {
            rule = &r;
            break;
        }
    // The selector is set to the rule's first value, e.g. select's mode to the first mode whose
    // rule lists the wanted argument.
    call[rules.selector] = rule->values[0];
    for (const auto& n : rule->required) call[n] = valid_value(properties[n]);
    // When the rule asks for one of several arguments and the wanted one is among them, the caller
    // sets it. Otherwise the first is added: transform's resize gets width unless height is the
    // argument under test.
    if (!rule->any_of.empty() && std::find(rule->any_of.begin(), rule->any_of.end(), wanted) == rule->any_of.end())
        call[rule->any_of[0]] = valid_value(properties[rule->any_of[0]]);
    return call;
}

}  // namespace

TEST(Arguments, EveryToolTakesValidCallsAndRefusesUnknownMistypedAndOutOfRangeByName) {
    for (const auto& definition : tool_catalogue()) {
        const std::string name = definition["name"];
        const json& schema = definition["inputSchema"];
        // The checker must apply every keyword the schema publishes. Otherwise a bound could be
        // published but never enforced, and the out-of-range checks below would fail for the wrong
        // reason.
        ASSERT_TRUE(understood_schema(schema)) << name << " uses a keyword the checker does not apply";
        const json base = valid_call(name, schema);
        EXPECT_EQ(check_arguments(definition, base), std::nullopt) << name << " " << base;

        auto with_unknown = base;
        // A name no schema uses; the expected text begins with the em dash, after which comes
        // either a suggestion or the list of names the tool takes.
        with_unknown["zz_unheard_of"] = 1;
        EXPECT_NE(check_arguments(definition, with_unknown).value_or("").find("unknown argument zz_unheard_of \u2014 "),
                  std::string::npos)
            << name;

        for (const auto& [property, sub] : schema["properties"].items()) {
            // Passing the property as the wanted argument selects the mode whose rule uses it, so
            // setting it below does not draw "is not used with mode".
            json call = valid_call(name, schema, property);
            // Every name in the property's choice group is erased first, so that, e.g., setting
            // zoom on view does not collide with fit, which excludes it.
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
                // "must hold" is the wording for item counts, as with points over maxItems; every
                // other bad value must start with the property name and "must be".
                EXPECT_TRUE(text.starts_with(property + " must be ") || text.starts_with(property + " must hold ")) << name << "." << property << " = " << compact(value)
                                                                      << ": " << text;
            }
        }
        for (const auto& r : schema["required"]) {
            json call = base;
            // Each required argument is dropped alone from the base call, so the fault text names
            // that one argument.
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
    // Runs i from 0 to 100000 inclusive, i.e. 100001 points, one past the 100000 the expected text
    // names as the limit.
    for (int i = 0; i <= 100000; ++i) many_points.push_back({i % 100, 1});
    struct Case {
        const char* tool;
        json args;
        std::string text;
    };
    // Cases where the text shows more than one fault expect them joined with "; " in the order
    // shown. An unknown name longer than the limit is cut to 57 characters plus an ellipsis.
    const Case cases[] = {
        {"draw_stroke", {{"points", {{10, 10}, {200, 10}}}, {"colour", "#ff0000"}}, "unknown argument colour \u2014 did you mean color?"},
        {"draw_stroke", {{"points", {{10, 10}}}, {"Size", 3}}, "unknown argument Size \u2014 did you mean size?"},
        {"view", {{"cursor_size", "large"}, {"zoom", 16}, {" 5 ", {1}}},
         "unknown argument \" 5 \" \u2014 view takes cursor_size, fit and zoom"},
        {"guide", {{"topic", "layers"}}, "unknown argument topic \u2014 guide takes no arguments"},
        {"draw_shape", {{"shape", "rect"}, {"x", "100"}, {"y", 0}, {"width", 5}, {"height", 5}}, "x must be a number from -16384 to 16384 (got \"100\")"},
        {"fill", {{"x", 10}, {"y", 10}, {"fill_tolerance", 10.5}}, "fill_tolerance must be an integer from 0 to 128 (got 10.5)"},
        {"fill", {{"x", 10.5}, {"y", 10}}, "x must be an integer from 0 to 8191 (got 10.5)"},
        {"set_options", {{"size", 251}}, "size must be an integer from 1 to 250 (got 251)"},
        {"history", {{"action", "jump"}, {"index", -2}}, "index must be an integer from -1 to 23 (got -2)"},
        {"draw_shape", {{"shape", "oval"}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}},
         "shape must be one of: rect, ellipse (got \"oval\"); width must be a number from 1 to 16384 (got 0)"},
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
        {"draw_line", {{"points", {{0, 0}, {1, 1}, {2, 2}, {3, "a"}}}}, "points[3][1] must be a number from -16384 to 16384 (got \"a\")"},
        {"draw_line", {{"points", {{0, 0}, {1, 1, 1}}}}, "points[1] must be a list of 2 items, each a number from -16384 to 16384 (got a list of 3 items)"},
        {"draw_line", {{"points", {{0, 0}, {{"x", 1}}}}}, "points[1].y is required: a number from -16384 to 16384"},
        {"draw_line", {{"points", {{0, 0}, "1,1"}}}, "points[1] must be " + points + " (got \"1,1\")"},
        {"draw_line", {{"points", many_points}},
         "points must hold at most 100000 items (got 100001)"},
        {"select", {{"mode", "lasso"}, {"points", {{0, 0}}}},
         "points must hold at least 3 items (got 1)"},
        {"save_image", {{"path", "/tmp/a.png"}, {"region", {{"x", 0}, {"y", 0}, {"width", 4}}}}, "region.height is required: an integer from 1 to 8192"},
        {"view_image", {{"region", {{"x", 0}, {"y", 0}, {"width", 4}, {"height", "4"}}}}, "region.height must be an integer from 1 to 8192 (got \"4\")"},
        {"apply_effect", {{"effect", "gaussian-blur"}, {"params", {{"radius", "4"}}}}, "params.radius must be a number from 0 to 64 (got \"4\")"},
        {"apply_effect", {{"effect", "gaussian-blur"}, {"params", {4}}},
         "params must be an object with brightness, cell, contrast, hue, lightness, radius, saturation and value (got a "
         "list of 1 item)"},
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
        {"draw_stroke", {{"points", {{1.5, 2.25}, {{"x", 3}, {"y", 4}}}}}, "(passes)"},
        {"new_document", {{"width", nullptr}, {"height", 5}}, "width is required: an integer from 1 to 8192"},
        {"layer", {{"action", "update"}, {"blend_mode", "Multiply"}}, "(passes)"},
        {"select", {{"mode", "wand"}, {"x", 3}, {"y", 4}, {"tolerance", 9}}, "(passes)"},
        {"transform", {{"operation", "canvas_size"}, {"height", 40}, {"anchor", "top"}}, "(passes)"},
        {"apply_effect", {{"effect", "Hue / Saturation"}, {"params", {{"lightness", 1.5}, {"hue", 20}}}}, "(passes)"},
    };
    // The printed arguments are cut to 200 characters so the 100001-point case does not flood a
    // failure message.
    for (const auto& c : cases) EXPECT_EQ(fault(c.tool, c.args), c.text) << c.tool << " " << compact(c.args).substr(0, 200);
}

// Bounds the page applies are published, and rules that hang on another argument's value are
// applied as the description states them.
TEST(Arguments, BoundsModesEffectParametersAndPointsAreCheckedAsPublished) {
    struct Case {
        const char* tool;
        json args;
        std::string text;
    };
    // Mode-dependent rules report both missing and unused arguments. Effect parameters are checked
    // against the chosen effect, and lightness and value count as one parameter given twice.
    const Case cases[] = {
        {"draw_stroke", {{"points", {{20000, 1}}}}, "points[0][0] must be a number from -16384 to 16384 (got 20000)"},
        {"draw_stroke", {{"points", {{{"x", 1}, {"y", 2}, {"z", 3}}}}}, "unknown argument points[0].z \u2014 points[0] takes x and y"},
        {"draw_stroke", {{"points", {{{"x", 1}, {"y", 2}, {"pressure", 1}}}}},
         "unknown argument points[0].pressure \u2014 points[0] takes x and y"},
        {"move", {{"dx", -16385}, {"dy", 0}}, "dx must be a number from -16384 to 16384 (got -16385)"},
        {"clipboard", {{"action", "paste"}, {"center_y", 1e6}}, "center_y must be a number from -16384 to 16384 (got 1000000.0)"},
        {"get_pixel", {{"x", -1}, {"y", 0}}, "x must be an integer from 0 to 8191 (got -1)"},
        {"save_image", {{"path", "/tmp/a.png"}, {"region", {{"x", 0}, {"y", 0}, {"width", 4}, {"height", 4}, {"w", 4}}}},
         "unknown argument region.w \u2014 region takes height, width, x and y"},
        {"select", {{"mode", "rect"}, {"x", 0}, {"y", 0}, {"width", 4}},
         "height is required with mode rect: a number from 1 to 16384"},
        {"select", {{"mode", "lasso"}}, "points is required with mode lasso: a list of 3 to 100000 items, each [x, y] or "
                                        "{\"x\": x, \"y\": y} in document pixels"},
        {"select", {{"mode", "all"}, {"x", 1}, {"tolerance", 3}},
         "tolerance is not used with mode all (only wand takes it); x is not used with mode all (only rect, ellipse and "
         "wand take it)"},
        {"history", {{"action", "undo"}, {"index", 2}}, "index is not used with action undo (only jump takes it)"},
        {"history", {{"action", "jump"}}, "index is required with action jump: an integer from -1 to 23"},
        {"history", {{"action", "jump"}, {"index", 24}}, "index must be an integer from -1 to 23 (got 24)"},
        {"layer", {{"action", "select"}, {"name", "a"}}, "index is required with action select: an integer of at least 0"},
        {"recent_files", {{"index", 0}}, "index is not used with action list, the default (only open takes it)"},
        {"transform", {{"operation", "resize"}}, "width or height is required with operation resize: an integer from 1 to 8192"},
        {"transform", {{"operation", "rotate_cw"}, {"anchor", "top"}},
         "anchor is not used with operation rotate_cw (only canvas_size takes it)"},
        {"clipboard", {{"action", "copy"}, {"enlarge", false}}, "enlarge is not used with action copy (only paste takes it)"},
        {"apply_effect", {{"effect", "hue-saturation"}, {"params", {{"Saturation", 0}}}},
         "unknown argument params.Saturation \u2014 did you mean saturation?"},
        {"apply_effect", {{"effect", "hue-saturation"}, {"params", {{"value", 0.5}, {"lightness", 2}}}},
         "params.value and params.lightness exclude each other: lightness is another name for value"},
        {"apply_effect", {{"effect", "pixelate"}, {"params", {{"cell", 4.5}}}}, "params.cell must be an integer from 2 to 64 (got 4.5)"},
        {"apply_effect", {{"effect", "pixelate"}, {"params", {{"radius", 4}}}},
         "params.radius is not a parameter of pixelate \u2014 pixelate takes cell"},
        {"apply_effect", {{"effect", "invert"}, {"params", {{"hue", 4}}}}, "params.hue is not a parameter of invert \u2014 invert takes none"},
        {"apply_effect", {{"effect", "blur"}},
         "effect must be one of: brightness-contrast, hue-saturation, gaussian-blur, pixelate, invert, grayscale, sepia, "
         "Brightness / Contrast, Hue / Saturation, Gaussian Blur, Pixelate, Invert colours, Black and white, Sepia (got "
         "\"blur\")"},
        {"layer", {{"action", "update"}, {"blend_mode", "MULTIPLY"}},
         "blend_mode must be one of: Normal, Multiply, Screen, Overlay, Darken, Lighten, Difference, Additive, Color "
         "Burn, Color Dodge, Exclusion, Negation, normal, multiply, screen, overlay, darken, lighten, difference, "
         "additive, color_burn, color_dodge, exclusion, negation (got \"MULTIPLY\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(fault(c.tool, c.args), c.text) << c.tool << " " << compact(c.args);
}

TEST(Arguments, NearestNamesAreSlipsNotGuesses) {
    // The names a typed argument is matched against; a suggestion must come from this list or be
    // empty.
    const std::vector<std::string> names = {"color", "alpha", "size", "center_x", "center_y", "brush_style"};
    struct Case {
        const char* typed;
        const char* nearest;
    };
    // Slips that are matched: case, one changed letter, a hyphen for an underscore, a missing
    // underscore. Names far from every candidate, and the empty name, get the empty string,
    // meaning no suggestion.
    const Case cases[] = {{"colour", "color"}, {"COLOR", "color"}, {"sise", "size"}, {"center-x", "center_x"},
                          {"brushstyle", "brush_style"}, {"x", ""}, {"opacity", ""}, {" 5 ", ""}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(nearest_name(c.typed, names), c.nearest) << c.typed;
    // The classic edit-distance pair: two substitutions (k to s, e to i) and one insertion (g)
    // give 3.
    EXPECT_EQ(name_distance("kitten", "sitting"), 3u);
    // A 100000-character name must return no suggestion, and in reasonable time, since a client
    // may send any name.
    EXPECT_EQ(nearest_name(std::string(100000, 'c'), names), "");
}

TEST(Arguments, ABadCallIsTheToolsErrorResultAndNeverReachesThePage) {
    // The second constructor argument is false here as in the other bridge tests; mark_ready is
    // needed so that the valid call below is sent rather than held waiting for the page.
    auto bridge = std::make_shared<ossel::automation::Bridge>(47816, false);
    auto page = std::make_shared<ossel::testing::FakePage>();
    bridge->set_app_handle(page);
    bridge->mark_ready();
    // Every page call is answered with a bare success, so a call that does reach the page returns
    // at once.
    page->answer = [&](const ossel::testing::PageCall& c) { bridge->deliver_reply(c.id, json{{"ok", true}}); };
    const auto call = [&](const char* name, json args) {
        // handle_message's optional answer is dereferenced; a tools/call with an id always yields
        // one in these cases.
        return (*handle_message(*bridge, json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}}));
    };
    const auto bad = call("draw_stroke", {{"points", {{10, 10}, {200, 10}}}, {"colour", "#ff0000"}});
    // A refused argument is a successful JSON-RPC response whose result is a tool error, not a
    // JSON-RPC error, and the page records no call.
    EXPECT_EQ(compact(bad), compact(json{{"id", 1}, {"jsonrpc", "2.0"},
                                         {"result", tool_error_result("unknown argument colour \u2014 did you mean color?")}}));
    EXPECT_TRUE(page->snapshot().empty()) << "nothing ran";
    // Null members reach the page as absent ones.
    call("layer", {{"action", "add"}, {"index", nullptr}, {"visible", nullptr}});
    // Exactly one call reached the page, and its arguments lost the two null members, leaving only
    // action.
    ASSERT_EQ(page->snapshot().size(), 1u);
    EXPECT_EQ(page->snapshot().back().args, (json{{"action", "add"}}));
    const auto unknown = call("draw_strok", json::object());
    // An unknown tool name is a JSON-RPC error with code -32602, invalid params in JSON-RPC 2.0,
    // whose message suggests the nearest tool and then lists the tools.
    EXPECT_EQ(unknown["error"]["code"], -32602);
    EXPECT_TRUE(unknown["error"]["message"].get<std::string>().starts_with(
        "Unknown tool: draw_strok \u2014 did you mean draw_stroke? Tools: guide, get_state, new_document,"))
        << unknown;
}
