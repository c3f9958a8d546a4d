#include "mcp/catalogue.hpp"

#include <initializer_list>
#include <utility>

namespace ossel::mcp {

using nlohmann::json;

namespace {

using Members = std::initializer_list<std::pair<const char*, json>>;

// One property schema: its type and the members the table gives it.
json prop(const char* type, Members members = {}) {
    json p = {{"type", type}};
    for (const auto& [key, value] : members) p[key] = value;
    return p;
}

json one_of(std::initializer_list<const char*> values) {
    json list = json::array();
    for (const char* v : values) list.push_back(v);
    return list;
}

json background_schema() {
    return prop("string", {{"enum", one_of({"transparent", "white", "checker"})},
                           {"description", "What shows through transparent pixels"}});
}

json region_schema() {
    json properties = json::object();
    for (const char* key : {"x", "y", "width", "height"}) properties[key] = prop("integer");
    return prop("object", {{"description", "Crop to this document rectangle"},
                           {"properties", properties},
                           {"required", one_of({"x", "y", "width", "height"})}});
}

// The toolbar's tools, in its order: what the page's tool argument takes.
json tool_key_schema() {
    return prop("string", {{"enum", one_of({"brush", "chalk", "eraser", "line", "curve", "rect", "ellipse", "fill",
                                            "eyedropper", "move", "pan", "select", "lasso", "wand"})}});
}

json paint_options() {
    return {
        {"color", prop("string", {{"description", "Paint colour: #rgb, #rrggbb, #rrggbbaa, rgb()/rgba() or a CSS colour name"}})},
        {"alpha", prop("number", {{"minimum", 0}, {"maximum", 1}, {"description", "Paint opacity"}})},
        {"size", prop("integer", {{"minimum", 1}, {"maximum", 250}, {"description", "Brush diameter in pixels"}})},
        {"hardness", prop("integer", {{"minimum", 0}, {"maximum", 100},
                                      {"description", "Edge hardness %, 0 = soft airbrush, 100 = crisp"}})},
        {"flow", prop("integer", {{"minimum", 1}, {"maximum", 100}, {"description", "Paint deposited per dab, %"}})},
        {"brush_style", prop("string", {{"enum", one_of({"smooth", "chalk"})},
                                        {"description", "smooth, or grainy chalk texture"}})},
        {"layer", prop("integer", {{"minimum", 0}, {"description", "Make this layer active first (0 = bottom)"}})},
    };
}

}  // namespace

// The most points a list may hold; the page refuses longer lists with the same bound.
constexpr int max_points = 100'000;

json points_schema(int min_items, const char* description) {
    json pair = prop("array", {{"items", prop("number")}, {"minItems", 2}, {"maxItems", 2}});
    json object = prop("object", {{"properties", {{"x", prop("number")}, {"y", prop("number")}}},
                                  {"required", one_of({"x", "y"})}});
    json items = {{"description", "[x, y] or {\"x\": x, \"y\": y} in document pixels"},
                  {"oneOf", json::array({pair, object})}};
    return prop("array",
                {{"minItems", min_items}, {"maxItems", max_points}, {"description", description}, {"items", items}});
}

json object_schema(json properties, const std::vector<const char*>& required, bool paint) {
    if (paint) {
        const json options = paint_options();
        for (const auto& [key, value] : options.items())
            if (!properties.contains(key)) properties[key] = value;
    }
    json names = json::array();
    for (const char* r : required) names.push_back(r);
    return {{"type", "object"},
            {"properties", properties.is_null() ? json::object() : properties},
            {"required", names},
            {"additionalProperties", false}};
}

json tool_definition(const char* name, const char* title, const char* description, json schema, bool read_only) {
    return {{"name", name},
            {"title", title},
            {"description", description},
            {"inputSchema", std::move(schema)},
            {"annotations",
             {{"title", title}, {"readOnlyHint", read_only}, {"destructiveHint", false}, {"openWorldHint", false}}}};
}

json tool_catalogue() {
    json tools = json::array();
    const auto add = [&](const char* name, const char* title, const char* description, json properties,
                         std::vector<const char*> required, bool paint = false, bool read_only = false) {
        tools.push_back(tool_definition(name, title, description,
                                        object_schema(std::move(properties), required, paint), read_only));
    };
    const json none = json::object();

    add("guide", "Read the manual",
        "The full Ossel Paint agent guide: concepts, every tool's behaviour, option meanings and worked recipes. "
        "Read it before a complex job.",
        none, {}, false, true);
    add("get_state", "Get app state",
        "Everything about the current session: document size, layers (index, name, visibility, opacity, blend "
        "mode, active), current tool, colour, brush/fill/wand options, selection, clipboard, undo history, zoom, "
        "plus the lists of tools, blend modes and effects with their parameters.",
        none, {}, false, true);
    add("new_document", "New document",
        "Start a new image with a single Background layer. Discards the current document and its undo history.",
        {{"width", prop("integer", {{"minimum", 1}, {"maximum", 8192}})},
         {"height", prop("integer", {{"minimum", 1}, {"maximum", 8192}})},
         {"background", prop("string", {{"enum", one_of({"white", "transparent"})}, {"default", "white"}})}},
        {"width", "height"});
    add("open_image", "Open image",
        "Open a PNG, JPEG, WebP, GIF, BMP or OpenEXR file, either as a new document (replacing the current one) "
        "or as a new layer above the active layer. Also added to File \u2192 Recent.",
        {{"path", prop("string", {{"description", "Absolute path of the image file"}})},
         {"base64", prop("string", {{"description", "Image file bytes, base64 \u2014 instead of path"}})},
         {"name", prop("string", {{"description", "File name to use with base64, e.g. photo.png"}})},
         {"as", prop("string", {{"enum", one_of({"document", "layer"})}, {"default", "document"}})}},
        {});
    add("save_image", "Save image",
        "Write the flattened image (or one layer) to a file. The format follows the extension (.png, .jpg/.jpeg, "
        ".webp) unless format is given. JPEG is flattened over white. Use this to deliver results.",
        {{"path", prop("string", {{"description", "Absolute output path; parent folder must exist; overwrites"}})},
         {"format", prop("string", {{"enum", one_of({"png", "jpeg", "jpg", "webp"})}})},
         {"layer", prop("integer", {{"minimum", 0}, {"description", "Save only this layer instead of the flattened image"}})},
         {"quality", prop("number", {{"minimum", 0}, {"maximum", 1}, {"default", 0.92}, {"description", "JPEG/WebP quality"}})},
         {"background", background_schema()},
         {"max_size", prop("integer", {{"minimum", 16}, {"maximum", 8192},
                                       {"description", "Downscale so the longer side is at most this"}})},
         {"region", region_schema()}},
        {"path"});
    add("view_image", "View image",
        "Look at the canvas: returns the flattened image (or one layer, or a region) as a picture. Transparent "
        "areas show a checkerboard by default. Use after edits to check the result.",
        {{"max_size", prop("integer", {{"minimum", 16}, {"maximum", 4096}, {"default", 1024},
                                       {"description", "Longer side of the returned picture"}})},
         {"layer", prop("integer", {{"minimum", 0}, {"description", "Show only this layer"}})},
         {"background", background_schema()},
         {"region", region_schema()}},
        {}, false, true);
    add("recent_files", "Recent files", "List File \u2192 Recent, or reopen one of its entries as the document.",
        {{"action", prop("string", {{"enum", one_of({"list", "open"})}, {"default", "list"}})},
         {"index", prop("integer", {{"minimum", 0}, {"description", "Entry to open (0 = most recent)"}})}},
        {});
    add("set_color", "Set colour", "Set the current paint colour and/or its opacity.",
        {{"color", prop("string", {{"description", "#rgb, #rrggbb, #rrggbbaa, rgb()/rgba() or a CSS colour name"}})},
         {"alpha", prop("number", {{"minimum", 0}, {"maximum", 1}})}},
        {});
    add("set_options", "Set tool options",
        "Change any toolstrip option: brush size/hardness/flow/style, fill mode and tolerance, magic wand "
        "tolerance and sampling. Settings persist for later tools.",
        {{"size", prop("integer", {{"minimum", 1}, {"maximum", 250}})},
         {"hardness", prop("integer", {{"minimum", 0}, {"maximum", 100}})},
         {"flow", prop("integer", {{"minimum", 1}, {"maximum", 100}})},
         {"brush_style", prop("string", {{"enum", one_of({"smooth", "chalk"})}})},
         {"fill_mode", prop("string", {{"enum", one_of({"contiguous", "global"})},
                                       {"description", "contiguous floods the connected region; global recolours "
                                                       "every matching pixel"}})},
         {"fill_tolerance", prop("integer", {{"minimum", 0}, {"maximum", 128}})},
         {"wand_tolerance", prop("integer", {{"minimum", 0}, {"maximum", 128}})},
         {"wand_sample_merged", prop("boolean", {{"description", "Magic wand reads all visible layers (true) or only "
                                                                 "the active layer"}})}},
        {});
    add("select_tool", "Select tool",
        "Make a tool current in the toolbar (brush, chalk, eraser, line, curve, rect, ellipse, fill, eyedropper, "
        "move, pan, select, lasso, wand). Only needed before press_key or to leave the UI in a given state; the "
        "drawing tools select their own tool.",
        {{"tool", tool_key_schema()}}, {"tool"});
    add("draw_stroke", "Paint stroke",
        "Paint a freehand stroke through the points with the brush, chalk or eraser, exactly as a mouse drag "
        "would (spacing, pressure-free dabs, clipped to the selection). One undo step.",
        {{"points", points_schema(1, "Stroke path; a single point paints one dab")},
         {"tool", prop("string", {{"enum", one_of({"brush", "chalk", "eraser"})}, {"default", "brush"}})}},
        {"points"}, true);
    add("draw_line", "Draw line or curve",
        "Draw a straight polyline through the points, or a smooth curve through them with curved: true, using "
        "the brush settings. One undo step.",
        {{"points", points_schema(2, "Vertices / curve control points, in order")},
         {"curved", prop("boolean", {{"default", false}})}},
        {"points"}, true);
    add("draw_shape", "Draw shape", "Draw a rectangle or an ellipse inscribed in the given box. One undo step.",
        {{"shape", prop("string", {{"enum", one_of({"rect", "ellipse"})}})},
         {"x", prop("number")},
         {"y", prop("number")},
         {"width", prop("number", {{"exclusiveMinimum", 0}})},
         {"height", prop("number", {{"exclusiveMinimum", 0}})}},
        {"shape", "x", "y", "width", "height"}, true);
    add("fill", "Paint bucket",
        "Flood fill from a pixel with the paint colour (contiguous region, or every similar pixel with fill_mode "
        "global), limited to the selection. With an active selection and a uniform area, this fills the "
        "selection's shape.",
        {{"x", prop("integer")},
         {"y", prop("integer")},
         {"fill_mode", prop("string", {{"enum", one_of({"contiguous", "global"})}})},
         {"fill_tolerance", prop("integer", {{"minimum", 0}, {"maximum", 128}})}},
        {"x", "y"}, true);
    add("pick_color", "Eyedropper",
        "Sample the flattened image at a pixel and make it the paint colour (transparent pixels are ignored, as "
        "in the app).",
        {{"x", prop("integer")}, {"y", prop("integer")}}, {"x", "y"});
    add("get_pixel", "Read pixel", "Read the flattened colour and alpha at a pixel without changing anything.",
        {{"x", prop("integer")}, {"y", prop("integer")}}, {"x", "y"}, false, true);
    add("select", "Select",
        "Set the selection that scopes every later edit: rect or ellipse (box), lasso (polygon points), wand "
        "(magic wand at x,y with tolerance), all, or none to clear it. Replaces any previous selection, except "
        "the wand which stays inside an existing rect/lasso selection.",
        {{"mode", prop("string", {{"enum", one_of({"rect", "ellipse", "lasso", "wand", "all", "none"})}})},
         {"x", prop("number")},
         {"y", prop("number")},
         {"width", prop("number")},
         {"height", prop("number")},
         {"points", points_schema(3, "lasso polygon")},
         {"tolerance", prop("integer", {{"minimum", 0}, {"maximum", 128}, {"description", "wand colour tolerance"}})},
         {"sample_merged", prop("boolean", {{"description", "wand reads all layers (default from options)"}})}},
        {"mode"});
    add("move", "Move",
        "Move tool: shift the selected pixels by dx, dy on the active layer (the selection follows), or the whole "
        "layer when nothing is selected.",
        {{"dx", prop("number")},
         {"dy", prop("number")},
         {"layer", prop("integer", {{"minimum", 0}, {"description", "Make this layer active first"}})}},
        {"dx", "dy"});
    add("tool_gesture", "Raw tool gesture",
        "Press, drag and release any tool through the points as the mouse would, with optional Shift "
        "(square/circle constraint for rect, ellipse and select). Escape hatch for behaviour the other tools do "
        "not cover.",
        {{"tool", tool_key_schema()},
         {"points", points_schema(1, "Press at the first point, drag through the rest, release at the last")},
         {"shift", prop("boolean", {{"default", false}})}},
        {"tool", "points"});
    add("layer", "Layers",
        "Layer operations. index (if given) first makes that layer active; the action then applies to the active "
        "layer: add (new empty layer above), duplicate, delete, merge_down, move_up, move_down, select, update "
        "(only set properties), clear (erase to transparent, only inside the selection if there is one). name, "
        "visible, opacity and blend_mode set properties on the resulting active layer.",
        {{"action", prop("string", {{"enum", one_of({"add", "duplicate", "delete", "merge_down", "move_up",
                                                     "move_down", "select", "update", "clear"})}})},
         {"index", prop("integer", {{"minimum", 0}})},
         {"name", prop("string")},
         {"visible", prop("boolean")},
         {"opacity", prop("number", {{"minimum", 0}, {"maximum", 1}})},
         // A name, or the mode's index in that list, as the page takes either.
         {"blend_mode", {{"description", "Normal, Multiply, Screen, Overlay, Darken, Lighten, Difference, Additive, "
                                         "Color Burn, Color Dodge, Exclusion or Negation"},
                         {"oneOf", json::array({prop("string"), prop("integer", {{"minimum", 0}, {"maximum", 11}})})}}}},
        {"action"});
    add("apply_effect", "Apply adjustment or effect",
        "Apply an Adjust/Effects menu filter to the active layer, limited to the selection if there is one. "
        "Effects and their parameters (unset ones use the dialog defaults): brightness-contrast {brightness "
        "-1..1, contrast 0..3}, hue-saturation {hue -180..180, saturation 0..2, value 0..2 (lightness)}, "
        "gaussian-blur {radius 0..64}, pixelate {cell 2..64}, invert, grayscale, sepia.",
        {{"effect", prop("string", {{"description", "An effect id (brightness-contrast, hue-saturation, gaussian-blur, "
                                                     "pixelate, invert, grayscale, sepia) or its menu name"}})},
         {"params", prop("object", {{"additionalProperties", prop("number")}})}},
        {"effect"});
    add("transform", "Transform image",
        "Whole-document operations on every layer: flip_horizontal, flip_vertical, rotate_cw, rotate_ccw, resize "
        "(scale the image; give width and/or height, the other keeps the aspect ratio) and canvas_size (crop or "
        "extend the canvas without scaling, anchored to keep content at the anchor).",
        {{"operation", prop("string", {{"enum", one_of({"flip_horizontal", "flip_vertical", "rotate_cw", "rotate_ccw",
                                                        "resize", "canvas_size"})}})},
         {"width", prop("integer", {{"minimum", 1}, {"maximum", 8192}})},
         {"height", prop("integer", {{"minimum", 1}, {"maximum", 8192}})},
         {"anchor", prop("string", {{"enum", one_of({"top-left", "top", "top-right", "left", "center", "right",
                                                     "bottom-left", "bottom", "bottom-right"})},
                                    {"default", "center"}})}},
        {"operation"});
    add("clipboard", "Clipboard",
        "copy (selection on the active layer), copy_merged (selection across all visible layers), cut, or paste. "
        "Paste puts the clipboard on a NEW top layer, selected and with the Move tool active, centred on "
        "center_x/center_y or else at the copied position. source system pastes from the Linux clipboard "
        "instead. A paste asks nothing: an image larger than a blank canvas enlarges it unless enlarge is false "
        "(then it is cropped); the answer gives pasted, enlarged, cropped and the canvas size.",
        {{"action", prop("string", {{"enum", one_of({"copy", "copy_merged", "cut", "paste"})}})},
         {"center_x", prop("number")},
         {"center_y", prop("number")},
         {"source", prop("string", {{"enum", one_of({"internal", "system"})}, {"default", "internal"}})},
         {"enlarge", prop("boolean", {{"default", true},
                                      {"description", "Paste onto a smaller blank canvas: true enlarges the canvas to "
                                                      "hold the image, false crops the image to the canvas"}})}},
        {"action"});
    add("history", "Undo history",
        "list the undo history, undo, redo, or jump to an entry (index into entries; -1 = before the first edit).",
        {{"action", prop("string", {{"enum", one_of({"list", "undo", "redo", "jump"})}})},
         {"index", prop("integer", {{"minimum", -1}})}},
        {"action"});
    add("view", "View",
        "Change how the window shows the document for the user: zoom factor (1 = 100%), fit to window, cursor "
        "size. Does not change the image.",
        {{"zoom", prop("number", {{"minimum", 0.05}, {"maximum", 16}})},
         {"fit", prop("boolean")},
         {"cursor_size", prop("string", {{"enum", one_of({"normal", "large", "extra-large"})}})}},
        {});
    add("press_key", "Press key",
        "Send a keyboard shortcut to the app, e.g. Enter (finish a pending line), Escape (cancel, clear "
        "selection, pan tool), b/h/e/g/i/l/c/r/o/m/s/k/w (tools), [ and ] (brush size), ctrl+z.",
        {{"key", prop("string", {{"description", "One character or a key name (Enter, Escape, Space, Tab, Backspace, "
                                                 "Delete, Home, End, PageUp, PageDown, ArrowUp, ArrowDown, ArrowLeft, "
                                                 "ArrowRight), optionally after ctrl+, shift+ or alt+"}})},
         {"ctrl", prop("boolean")}, {"shift", prop("boolean")}, {"alt", prop("boolean")}},
        {"key"});
    add("run_js", "Run JavaScript",
        "Run JavaScript in the app page as the body of an async function with (app, hooks, call) in scope; "
        "return a JSON-serialisable value. app is the live application object (layers, compositor, history, "
        "state, toolManager\u2026). Last resort for anything the other tools cannot do. Other page tools wait "
        "while it runs: cancel: true (given without code) ends a run_js that is still waiting at once, with "
        "an error, and answers cancelled true, or false when none was running. A script that never yields "
        "(for(;;){}) leaves the page not responding: then cancel says it cannot end it. reload: true (without "
        "code, with or without cancel) reloads the page whenever it is asked: a page that does not respond, "
        "lost its GPU context or is gone; it answers {cancelled, reloaded: true} once the reloaded page is "
        "ready (cancelled: whether a run_js was running). A reload loses the document's unsaved changes and "
        "its undo history.",
        {{"code", prop("string")}, {"cancel", prop("boolean")}, {"reload", prop("boolean")}}, {});
    return tools;
}

bool find_tool(const json& catalogue, std::string_view name) { return find_tool_definition(catalogue, name) != nullptr; }

const json* find_tool_definition(const json& catalogue, std::string_view name) {
    if (!catalogue.is_array()) return nullptr;
    for (const auto& tool : catalogue) {
        const auto it = tool.find("name");
        if (it != tool.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &tool;
    }
    return nullptr;
}

std::vector<ArgumentChoice> argument_choices(std::string_view tool) {
    if (tool == "run_js")
        return {{{"code", "cancel"}, false, "code (JavaScript to run) or cancel: true (end a run_js that is still waiting)"},
                {{"code", "reload"}, false, "code (JavaScript to run) or reload: true (reload the page)"},
                {{"code", "cancel", "reload"},
                 true,
                 "code (JavaScript to run), cancel: true (end a run_js that is still waiting) or reload: true (reload "
                 "the page)",
                 false}};
    if (tool == "open_image")
        return {{{"path", "base64"}, true, "path (an absolute file path) or base64 (the file's bytes)"}};
    if (tool == "view") return {{{"fit", "zoom"}, false, "fit: true (fit to the window) or zoom (a factor from 0.05 to 16)"}};
    return {};
}

}  // namespace ossel::mcp
