/*
 * Builds the tool catalogue that the server publishes: one JSON entry per tool with its name,
 * title, description, input schema and annotations. Small helpers make property schemas;
 * tool_catalogue's add step lengthens each description with the argument choices and per-mode
 * rules from argument_choices and mode_rules, wraps the properties through object_schema (which
 * can merge in the paint options and refuses unlisted arguments), and tool_definition adds hints,
 * including destructiveHint from destroys_work. A static effect table feeds both the effect
 * schemas and find_effect, and find_tool_definition looks entries up by name in a built catalogue.
 */
#include "mcp/catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace ossel::mcp {

using nlohmann::json;

namespace {

using Members = std::initializer_list<std::pair<const char*, json>>;

// One property schema: its type and the members the table gives it.
json prop(const char* type, Members members = {}) {
    // The type goes in first, so a "type" among the members would replace it; a repeated key keeps
    // its last value.
    json p = {{"type", type}};
    for (const auto& [key, value] : members) p[key] = value;
    return p;
}

// A JSON array of string literals, used both for "enum" lists and for "required" name lists.
json one_of(std::initializer_list<const char*> values) {
    json list = json::array();
    for (const char* v : values) list.push_back(v);
    return list;
}

// Shared by save_image and view_image, so both take exactly these three values.
json background_schema() {
    return prop("string", {{"enum", one_of({"transparent", "white", "checker"})},
                           {"description", "What shows through transparent pixels"}});
}

// Whole document pixels: a document is at most 8192 a side.
json region_schema() {
    // Each field is bounded on its own: x at most 8191 and width at most 8192 both pass even when
    // x + width runs past the document, so the schema cannot check that the rectangle lies inside.
    json properties = json::object();
    for (const char* key : {"x", "y"}) properties[key] = prop("integer", {{"minimum", 0}, {"maximum", 8191}});
    for (const char* key : {"width", "height"}) properties[key] = prop("integer", {{"minimum", 1}, {"maximum", 8192}});
    return prop("object", {{"description", "Crop to this document rectangle; it must lie inside the document"},
                           {"properties", properties},
                           {"required", one_of({"x", "y", "width", "height"})},
                           {"additionalProperties", false}});
}

// A position or offset in document pixels; fractions allowed.
json coordinate(Members members = {}) {
    // Bounded to ±kCoordinateLimit; any given members are added after, so a description or a
    // tighter bound can be set per use.
    json p = prop("number", {{"minimum", -kCoordinateLimit}, {"maximum", kCoordinateLimit}});
    for (const auto& [key, value] : members) p[key] = value;
    return p;
}

// A size in document pixels, as the shape and selection boxes take it.
json box_side() { return prop("number", {{"minimum", 1}, {"maximum", kCoordinateLimit}}); }

// A pixel of the document: the page refuses one outside its current size.
json pixel_coordinate(const char* axis) {
    // Only the first letter of axis picks the wording: "Column" gives "Column of a pixel inside
    // the document (below its width)", and any other word ends with "height)".
    return prop("integer", {{"minimum", 0},
                            {"maximum", 8191},
                            {"description", std::string(axis) + " of a pixel inside the document (below its " +
                                                (axis[0] == 'C' ? "width)" : "height)")}});
}

// Like one_of but for std::string values, for enum lists built at run time.
json enum_of(const std::vector<std::string>& values) {
    json list = json::array();
    for (const auto& v : values) list.push_back(v);
    return list;
}

// The blend modes in the page's order; the page also takes each name in lower case with "_".
const char* const kBlendModes[] = {"Normal",     "Multiply", "Screen",     "Overlay",     "Darken",    "Lighten",
                                   "Difference", "Additive", "Color Burn", "Color Dodge", "Exclusion", "Negation"};

// The list ends up with 24 names: the 12 modes as written, then each in lower case with spaces
// turned into "_", e.g. "Color Burn" becomes "color_burn". The integer branch's maximum of 11 is
// the last index of the 12 modes, and the description text lists them by hand, so both need
// changing with kBlendModes.
json blend_mode_schema() {
    std::vector<std::string> names(std::begin(kBlendModes), std::end(kBlendModes));
    for (const char* name : kBlendModes) {
        std::string key = name;
        // The cast to unsigned char keeps std::tolower defined for char values that are negative.
        for (auto& c : key) c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(key);
    }
    // A name, or the mode's index in that list, as the page takes either.
    return {{"description", "Normal, Multiply, Screen, Overlay, Darken, Lighten, Difference, Additive, "
                            "Color Burn, Color Dodge, Exclusion or Negation"},
            {"anyOf", json::array({prop("string", {{"enum", enum_of(names)}}),
                                   prop("integer", {{"minimum", 0}, {"maximum", 11}})})}};
}

// A whole number as an integer, as every whole number in the catalogue is written.
json number(double d) {
    // A double that equals its truncation is written as an integer: -180.0 gives -180, 0.5 stays
    // 0.5. This keeps the bounds of "integer" properties integral in the JSON.
    if (d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
    return d;
}

// Every effect parameter under its own name: no two effects share one.
json effect_params_schema() {
    // All parameters share one flat object, so the schema bounds each parameter but does not tie
    // it to the chosen effect; were two effects to use one name, the later schema would replace
    // the earlier.
    json properties = json::object();
    for (const auto& effect : effect_table())
        for (const auto& p : effect.parameters) {
            // Whole parameters become "integer" schemas, e.g. hue gives
            // {"type":"integer","minimum":-180,"maximum":180,"description":"hue-saturation, whole
            // numbers"}.
            json schema = prop(p.whole ? "integer" : "number",
                               {{"minimum", number(p.minimum)},
                                {"maximum", number(p.maximum)},
                                {"description", std::string(effect.id) + (p.whole ? ", whole numbers" : "")}});
            // The json is copied into properties here, before the alias's description is written
            // into schema, so the stored original keeps its own description.
            properties[p.name] = schema;
            if (p.alias) {
                // The alias gets the same bounds under its own name, e.g. "lightness" with
                // "hue-saturation: another name for value".
                schema["description"] = std::string(effect.id) + ": another name for " + p.name;
                properties[p.alias] = schema;
            }
        }
    return prop("object", {{"description", "The effect's parameters by name; unset ones use the dialog defaults"},
                           {"properties", properties},
                           {"additionalProperties", false}});
}

// Ids come first, then menu names, so seven effects give 14 enum entries; find_effect accepts
// either form.
json effect_names_schema() {
    std::vector<std::string> names;
    for (const auto& e : effect_table()) names.push_back(e.id);
    for (const auto& e : effect_table()) names.push_back(e.menu_name);
    return prop("string", {{"enum", enum_of(names)}, {"description", "An effect id or its menu name"}});
}

// The toolbar's tools, in its order: what the page's tool argument takes.
json tool_key_schema() {
    // Shared by select_tool and tool_gesture, so both take the same fourteen tool names.
    return prop("string", {{"enum", one_of({"brush", "chalk", "eraser", "line", "curve", "rect", "ellipse", "fill",
                                            "eyedropper", "move", "pan", "select", "lasso", "wand"})}});
}

// Options merged into every tool added with paint set; object_schema leaves a tool's own property
// of the same name in place.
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
        {"layer", prop("integer", {{"minimum", 0}, {"description", "Make this layer active first (0 = bottom; below the number of layers)"}})},
    };
}

}  // namespace

// The most points a list may hold; the page refuses longer lists with the same bound.
constexpr int max_points = 100'000;

// Each point is either a two-number array or an object with exactly x and y, both bounded as
// coordinates; min_items is 1 for strokes and gestures, 2 for lines and 3 for a lasso.
json points_schema(int min_items, const char* description) {
    json pair = prop("array", {{"items", coordinate()}, {"minItems", 2}, {"maxItems", 2}});
    json object = prop("object", {{"properties", {{"x", coordinate()}, {"y", coordinate()}}},
                                  {"required", one_of({"x", "y"})},
                                  {"additionalProperties", false}});
    json items = {{"description", "[x, y] or {\"x\": x, \"y\": y} in document pixels"},
                  {"anyOf", json::array({pair, object})}};
    return prop("array",
                {{"minItems", min_items}, {"maxItems", max_points}, {"description", description}, {"items", items}});
}

// Paint options fill only names the tool has not defined. With additionalProperties false, any
// argument outside the listed properties fails the check.
json object_schema(json properties, const std::vector<const char*>& required, bool paint) {
    if (paint) {
        const json options = paint_options();
        for (const auto& [key, value] : options.items())
            if (!properties.contains(key)) properties[key] = value;
    }
    json names = json::array();
    for (const char* r : required) names.push_back(r);
    // A null properties value is published as an empty object, so "properties" is always an
    // object.
    return {{"type", "object"},
            {"properties", properties.is_null() ? json::object() : properties},
            {"required", names},
            {"additionalProperties", false}};
}

// A client may ask the person before a tool that can destroy work: replacing the document (its undo
// history goes with it), writing over a file, deleting a layer (its pixels are released, not kept
// in the history), taking pixels out of the picture (a resize or a crop by canvas size drops them,
// and on a large document its snapshot may be the only step history can keep; a cut removes them
// from the layer), a key that saves (Ctrl+S writes over the document's file), and a script or reload
// that can do any of these. Painting, fills and effects only change pixels in place, one step Undo
// takes back; were they marked, a client would ask before every stroke.
namespace {
// An exact, case-sensitive match against nine tool names; every other name gets destructiveHint
// false.
bool destroys_work(std::string_view tool) {
    for (const std::string_view name :
         {"new_document", "open_image", "save_image", "recent_files", "layer", "transform", "clipboard", "press_key",
          "run_js"})
        if (tool == name) return true;
    return false;
}
}  // namespace

// The title is written both at the top level and inside the annotations; openWorldHint is false
// for every tool.
json tool_definition(const char* name, const char* title, const char* description, json schema, bool read_only) {
    return {{"name", name},
            {"title", title},
            {"description", description},
            {"inputSchema", std::move(schema)},
            {"annotations",
             {{"title", title},
              {"readOnlyHint", read_only},
              {"destructiveHint", destroys_work(name)},
              {"openWorldHint", false}}}};
}

// The order of the add calls below is the order of the tools in the returned array.
json tool_catalogue() {
    json tools = json::array();
    // The rules the schema cannot carry follow the tool's own words.
    const auto add = [&](const char* name, const char* title, const char* description, json properties,
                         std::vector<const char*> required, bool paint = false, bool read_only = false) {
        // For a choice whose names are {fit, zoom} and which does not require one of them, the
        // loop appends " Give fit or zoom, not both."; a choice that requires one appends either
        // the exclusive or the at-least-one ending.
        std::string text = description;
        for (const auto& choice : argument_choices(name)) {
            text += " Give " + choice.names[0];
            for (std::size_t i = 1; i < choice.names.size(); ++i) text += " or " + choice.names[i];
            text += !choice.one_required ? ", not both."
                    : choice.exclusive   ? ", one of them and not both."
                                         : ", at least one of them.";
        }
        // Tools without mode rules get an empty text and nothing is added; otherwise the rules
        // sentence follows the choice sentences.
        if (const auto rules = mode_rules_text(mode_rules(name)); !rules.empty()) text += " " + rules;
        // text.c_str() stays valid for the whole call, and the name and description are stored in
        // the json before text goes out of scope.
        tools.push_back(tool_definition(name, title, text.c_str(),
                                        object_schema(std::move(properties), required, paint), read_only));
    };
    // An empty property object: with additionalProperties false, such a tool refuses any argument.
    const json none = json::object();

    // read_only true sets readOnlyHint; guide and get_state take no arguments.
    add("guide", "Read the manual",
        "The full Ossel Paint agent guide: concepts, every tool's behaviour, option meanings and worked recipes. "
        "Read it before a complex job.",
        none, {}, false, true);
    add("get_state", "Get app state",
        "Everything about the current session: document size, layers (index, name, visibility, opacity, blend "
        "mode, active), current tool, colour, brush/fill/wand options, selection, clipboard, undo history, zoom, "
        "plus the lists of tools, blend modes and effects with their parameters.",
        none, {}, false, true);
    // Width and height share the 8192 bound used by region_schema and transform; the description's
    // graphics-card limit is left to the page.
    add("new_document", "New document",
        "Start a new image with a single Background layer. Discards the current document and its undo history. A size "
        "larger than the graphics card can hold is refused.",
        {{"width", prop("integer", {{"minimum", 1}, {"maximum", 8192}})},
         {"height", prop("integer", {{"minimum", 1}, {"maximum", 8192}})},
         {"background", prop("string", {{"enum", one_of({"white", "transparent"})}, {"default", "white"}})}},
        {"width", "height"});
    // Nothing is required here; the choice between path and base64 comes from
    // argument_choices("open_image") and is written into the description.
    add("open_image", "Open image",
        "Open a PNG, JPEG, WebP, GIF, BMP or OpenEXR file, either as a new document (replacing the current one) "
        "or as a new layer above the active layer. Also added to File \u2192 Recent.",
        {{"path", prop("string", {{"description", "Absolute path of the image file"}})},
         {"base64", prop("string", {{"description", "Image file bytes, base64 \u2014 instead of path"}})},
         {"name", prop("string", {{"description", "File name to use with base64, e.g. photo.png"}})},
         {"as", prop("string", {{"enum", one_of({"document", "layer"})}, {"default", "document"}})}},
        {});
    // The "default" values are published for clients; this file does not apply them.
    add("save_image", "Save image",
        "Write the flattened image (or one layer) to a file. The format follows the extension (.png, .jpg/.jpeg, "
        ".webp) unless format is given. JPEG is flattened over white. Use this to deliver results.",
        {{"path", prop("string", {{"description", "Absolute output path; parent folder must exist; overwrites"}})},
         {"format", prop("string", {{"enum", one_of({"png", "jpeg", "jpg", "webp"})}})},
         {"layer", prop("integer", {{"minimum", 0},
                                   {"description", "Save only this layer instead of the flattened image (0 = bottom; below the number of layers)"}})},
         {"quality", prop("number", {{"minimum", 0}, {"maximum", 1}, {"default", 0.92}, {"description", "JPEG/WebP quality"}})},
         {"background", background_schema()},
         {"max_size", prop("integer", {{"minimum", 16}, {"maximum", 8192},
                                       {"description", "Downscale so the longer side is at most this"}})},
         {"region", region_schema()}},
        {"path"});
    // view_image caps max_size at 4096 while save_image allows 8192.
    add("view_image", "View image",
        "Look at the canvas: returns the flattened image (or one layer, or a region) as a picture. Transparent "
        "areas show a checkerboard by default. Use after edits to check the result.",
        {{"max_size", prop("integer", {{"minimum", 16}, {"maximum", 4096}, {"default", 1024},
                                       {"description", "Longer side of the returned picture"}})},
         {"layer", prop("integer", {{"minimum", 0}, {"description", "Show only this layer (0 = bottom; below the number of layers)"}})},
         {"background", background_schema()},
         {"region", region_schema()}},
        {}, false, true);
    add("recent_files", "Recent files", "List File \u2192 Recent, or reopen one of its entries as the document.",
        {{"action", prop("string", {{"enum", one_of({"list", "open"})}, {"default", "list"}})},
         {"index", prop("integer", {{"minimum", 0}, {"description", "Entry to open (0 = most recent; below the number of entries)"}})}},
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
    // paint true merges colour, alpha, size, hardness, flow, brush_style and layer into this
    // tool's properties alongside points and tool.
    add("draw_stroke", "Paint stroke",
        "Paint a freehand stroke through the points with the brush, chalk or eraser, exactly as a mouse drag "
        "would (spacing, pressure-free dabs, clipped to the selection). One undo step.",
        {{"points", points_schema(1, "Stroke path; a single point paints one dab")},
         {"tool", prop("string", {{"enum", one_of({"brush", "chalk", "eraser"})}, {"default", "brush"}})}},
        {"points"}, true);
    add("draw_line", "Draw line or curve",
        "Draw a straight polyline through the points, or a smooth curve through them with curved: true, using "
        "the brush settings. One undo step. A curve takes at most 62500 points.",
        {{"points", points_schema(2, "Vertices / curve control points, in order")},
         {"curved", prop("boolean", {{"default", false}})}},
        {"points"}, true);
    add("draw_shape", "Draw shape", "Draw a rectangle or an ellipse inscribed in the given box. One undo step.",
        {{"shape", prop("string", {{"enum", one_of({"rect", "ellipse"})}})},
         {"x", coordinate()},
         {"y", coordinate()},
         {"width", box_side()},
         {"height", box_side()}},
        {"shape", "x", "y", "width", "height"}, true);
    // fill_mode and fill_tolerance are defined on the tool itself; the paint options add the rest.
    add("fill", "Paint bucket",
        "Flood fill from a pixel with the paint colour (contiguous region, or every similar pixel with fill_mode "
        "global), limited to the selection. With an active selection and a uniform area, this fills the "
        "selection's shape.",
        {{"x", pixel_coordinate("Column")},
         {"y", pixel_coordinate("Row")},
         {"fill_mode", prop("string", {{"enum", one_of({"contiguous", "global"})}})},
         {"fill_tolerance", prop("integer", {{"minimum", 0}, {"maximum", 128}})}},
        {"x", "y"}, true);
    add("pick_color", "Eyedropper",
        "Sample the flattened image at a pixel and make it the paint colour (transparent pixels are ignored, as "
        "in the app).",
        {{"x", pixel_coordinate("Column")}, {"y", pixel_coordinate("Row")}}, {"x", "y"});
    add("get_pixel", "Read pixel", "Read the flattened colour and alpha at a pixel without changing anything.",
        {{"x", pixel_coordinate("Column")}, {"y", pixel_coordinate("Row")}}, {"x", "y"}, false, true);
    // Which arguments each mode needs or takes comes from mode_rules("select") and is appended to
    // this description; the schema itself leaves all but mode optional.
    add("select", "Select",
        "Set the selection that scopes every later edit: rect or ellipse (box), lasso (polygon points), wand "
        "(magic wand at x,y with tolerance), all, or none to clear it. Replaces any previous selection, except "
        "the wand which stays inside an existing rect/lasso selection. An ellipse's width and height are at most "
        "8191, a lasso's points fit in a box of 8192 \u00d7 8192 pixels, and the wand's x and y are a pixel inside "
        "the document. A selection that comes out empty is refused.",
        {{"mode", prop("string", {{"enum", one_of({"rect", "ellipse", "lasso", "wand", "all", "none"})}})},
         {"x", coordinate()},
         {"y", coordinate()},
         {"width", box_side()},
         {"height", box_side()},
         {"points", points_schema(3, "lasso polygon")},
         {"tolerance", prop("integer", {{"minimum", 0}, {"maximum", 128}, {"description", "wand colour tolerance"}})},
         {"sample_merged", prop("boolean", {{"description", "wand reads all layers (default from options)"}})}},
        {"mode"});
    add("move", "Move",
        "Move tool: shift the selected pixels by dx, dy on the active layer (the selection follows), or the whole "
        "layer when nothing is selected.",
        {{"dx", coordinate()},
         {"dy", coordinate()},
         {"layer", prop("integer", {{"minimum", 0}, {"description", "Make this layer active first (0 = bottom; below the number of layers)"}})}},
        {"dx", "dy"});
    add("tool_gesture", "Raw tool gesture",
        "Press, drag and release any tool through the points as the mouse would, with optional Shift "
        "(square/circle constraint for rect, ellipse and select). Escape hatch for behaviour the other tools do "
        "not cover. A lasso gesture's points fit in a box of 8192 \u00d7 8192 pixels.",
        {{"tool", tool_key_schema()},
         {"points", points_schema(1, "Press at the first point, drag through the rest, release at the last")},
         {"shift", prop("boolean", {{"default", false}})}},
        {"tool", "points"});
    // blend_mode takes a name or an index through the anyOf from blend_mode_schema.
    add("layer", "Layers",
        "Layer operations. index (if given) first makes that layer active; the action then applies to the active "
        "layer: add (new empty layer above), duplicate, delete, merge_down, move_up, move_down, select, update "
        "(only set properties), clear (erase to transparent, only inside the selection if there is one). name, "
        "visible, opacity and blend_mode set properties on the resulting active layer. An action that cannot apply "
        "(deleting the only layer, merging or moving down the bottom layer, moving up the top one) is refused.",
        {{"action", prop("string", {{"enum", one_of({"add", "duplicate", "delete", "merge_down", "move_up",
                                                     "move_down", "select", "update", "clear"})}})},
         {"index", prop("integer", {{"minimum", 0}, {"description", "Layer index (0 = bottom; below the number of layers)"}})},
         {"name", prop("string")},
         {"visible", prop("boolean")},
         {"opacity", prop("number", {{"minimum", 0}, {"maximum", 1}})},
         {"blend_mode", blend_mode_schema()}},
        {"action"});
    // The ranges in this text repeat effect_table by hand; keep both in step when an effect
    // changes.
    add("apply_effect", "Apply adjustment or effect",
        "Apply an Adjust/Effects menu filter to the active layer, limited to the selection if there is one. "
        "Effects and their parameters (unset ones use the dialog defaults): brightness-contrast {brightness "
        "-1..1, contrast 0..3}, hue-saturation {hue -180..180 whole degrees, saturation 0..2, value 0..2 (or "
        "lightness, its other name, not both)}, gaussian-blur {radius 0..64}, pixelate {cell 2..64 whole pixels}, "
        "invert, grayscale, sepia (these three take none). A parameter of another effect is refused.",
        {{"effect", effect_names_schema()}, {"params", effect_params_schema()}},
        {"effect"});
    add("transform", "Transform image",
        "Whole-document operations on every layer: flip_horizontal, flip_vertical, rotate_cw, rotate_ccw, resize "
        "(scale the image; give width and/or height, the other keeps the aspect ratio) and canvas_size (crop or "
        "extend the canvas without scaling, anchored to keep content at the anchor; given one side, the other "
        "keeps the aspect ratio too, so it is cropped or extended as well). A size larger than the graphics card can hold, "
        "or a width or height kept by the aspect ratio outside 1 to 8192, is refused.",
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
        "cut answers copied and cut: where the active layer is empty under the selection nothing is cut (cut "
        "false) and the merged picture was copied instead. "
        "Paste puts the clipboard on a NEW top layer, selected and with the Move tool active, centred on "
        "center_x/center_y or else at the copied position. source system pastes from the Linux clipboard "
        "instead. A paste asks nothing: an image larger than a blank canvas enlarges it unless enlarge is false "
        "(then it is cropped); the answer gives pasted, enlarged, cropped and the canvas size.",
        {{"action", prop("string", {{"enum", one_of({"copy", "copy_merged", "cut", "paste"})}})},
         {"center_x", coordinate()},
         {"center_y", coordinate()},
         {"source", prop("string", {{"enum", one_of({"internal", "system"})}, {"default", "internal"}})},
         {"enlarge", prop("boolean", {{"default", true},
                                      {"description", "Paste onto a smaller blank canvas: true enlarges the canvas to "
                                                      "hold the image, false crops the image to the canvas"}})}},
        {"action"});
    // Index runs from -1 to 23, covering a history of at most 24 entries plus the state before the
    // first edit.
    add("history", "Undo history",
        "list the undo history, undo, redo, or jump to an entry (index into entries; -1 = before the first edit).",
        {{"action", prop("string", {{"enum", one_of({"list", "undo", "redo", "jump"})}})},
         {"index", prop("integer", {{"minimum", -1},
                                    {"maximum", 23},
                                    {"description", "-1 to the last entry's index; the history holds at most 24"}})}},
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
    // All three arguments are optional in the schema; which combinations are allowed comes from
    // argument_choices("run_js").
    add("run_js", "Run JavaScript",
        "Run JavaScript in the app page as the body of an async function with (app, hooks, call) in scope; "
        "return a JSON-serialisable value. app is the live application object (layers, compositor, history, "
        "state, toolManager\u2026). Last resort for anything the other tools cannot do. Any code (even return 1) "
        "first finishes a press the person holds in the window as its own undo step, as a release there would, "
        "like every call but the reads and settings (a call refused for its arguments leaves it alone). "
        "Other page tools wait "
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

// A catalogue that is not an array gives nullptr, entries without a string name are skipped, and
// the first match wins. The pointer refers into catalogue and lasts only while that json is alive
// and unchanged.
const json* find_tool_definition(const json& catalogue, std::string_view name) {
    if (!catalogue.is_array()) return nullptr;
    for (const auto& tool : catalogue) {
        const auto it = tool.find("name");
        if (it != tool.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &tool;
    }
    return nullptr;
}

// run_js gets three choices: code with cancel, and code with reload, each not both, and a third
// that has one of code, cancel or reload given. No choice pairs cancel with reload, so those two
// may come together.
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

// Each rule lists the selector values it covers, then the arguments they need, the arguments of
// which at least one is needed, and the optional ones they take. Layer also names arguments that
// every action takes; the second member is empty for all but recent_files, and mode_rules_text
// does not read it.
ModeRules mode_rules(std::string_view tool) {
    if (tool == "select")
        return {"mode", "", {}, {{{"rect", "ellipse"}, {"x", "y", "width", "height"}, {}, {}},
                                 {{"lasso"}, {"points"}, {}, {}},
                                 {{"wand"}, {"x", "y"}, {}, {"tolerance", "sample_merged"}},
                                 {{"all", "none"}, {}, {}, {}}}};
    if (tool == "history")
        return {"action", "", {}, {{{"list", "undo", "redo"}, {}, {}, {}}, {{"jump"}, {"index"}, {}, {}}}};
    if (tool == "recent_files") return {"action", "list", {}, {{{"list"}, {}, {}, {}}, {{"open"}, {"index"}, {}, {}}}};
    if (tool == "layer")
        return {"action",
                "",
                {"index", "name", "visible", "opacity", "blend_mode"},
                {{{"add", "duplicate", "delete", "merge_down", "move_up", "move_down", "update", "clear"}, {}, {}, {}},
                 {{"select"}, {"index"}, {}, {}}}};
    if (tool == "transform")
        return {"operation", "", {}, {{{"flip_horizontal", "flip_vertical", "rotate_cw", "rotate_ccw"}, {}, {}, {}},
                                      {{"resize"}, {}, {"width", "height"}, {}},
                                      {{"canvas_size"}, {}, {"width", "height"}, {"anchor"}}}};
    if (tool == "clipboard")
        return {"action", "", {}, {{{"copy", "copy_merged", "cut"}, {}, {}, {}},
                                   {{"paste"}, {}, {}, {"center_x", "center_y", "source", "enlarge"}}}};
    return {};
}

namespace {

// "a, b and c"
std::string and_list(const std::vector<std::string>& names, const char* last = " and ") {
    // {"a", "b", "c"} gives "a, b and c"; one name gives just that name, none gives "", and last
    // swaps the final joiner, e.g. " or ".
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += i + 1 == names.size() ? last : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

std::string mode_rules_text(const ModeRules& rules) {
    // A default ModeRules has no selector, so tools without rules add no text.
    if (rules.selector.empty()) return {};
    std::vector<std::string> clauses;
    bool any_unused = false;
    for (const auto& rule : rules.rules) {
        // A rule covering several values takes the plural verb: "need" rather than "needs".
        const bool many = rule.values.size() > 1;
        std::vector<std::string> parts;
        if (!rule.required.empty()) parts.push_back(std::string(many ? "need " : "needs ") + and_list(rule.required));
        if (!rule.any_of.empty())
            parts.push_back(std::string(many ? "need " : "needs ") + and_list(rule.any_of, " or ") + " (or both)");
        if (!rule.takes.empty()) parts.push_back(std::string(many ? "take " : "takes ") + and_list(rule.takes));
        // For select's wand rule this gives "wand needs x and y and takes tolerance and
        // sample_merged".
        std::string clause = and_list(rule.values) + " ";
        clause += parts.empty() ? (many ? "take nothing more" : "takes nothing more") : and_list(parts);
        clauses.push_back(clause);
    }
    // Whether some value leaves out an argument that another uses: that one refuses it.
    const auto uses = [](const ModeRule& r, const std::string& n) {
        for (const auto* list : {&r.required, &r.any_of, &r.takes})
            if (std::find(list->begin(), list->end(), n) != list->end()) return true;
        return false;
    };
    for (const auto& rule : rules.rules)
        for (const auto* list : {&rule.required, &rule.any_of, &rule.takes})
            for (const auto& n : *list) {
                // Shared arguments are taken by every value, so they never count as unused.
                if (std::find(rules.shared.begin(), rules.shared.end(), n) != rules.shared.end()) continue;
                // Each non-shared argument is tested against every rule; its own rule always uses
                // it, so only another rule can set the flag. For select, points is absent from the
                // rect rule, which sets it.
                for (const auto& other : rules.rules) any_unused = any_unused || !uses(other, n);
            }
    // For select the text begins "By mode: rect and ellipse need x, y, width and height; lasso
    // needs points; ...".
    std::string text = "By " + rules.selector + ": ";
    for (std::size_t i = 0; i < clauses.size(); ++i) text += (i ? "; " : "") + clauses[i];
    text += ".";
    // For layer this adds "Every action takes index, name, visible, opacity and blend_mode.";
    // since all of layer's arguments are shared, it gets no refusal sentence.
    if (!rules.shared.empty()) text += " Every " + rules.selector + " takes " + and_list(rules.shared) + ".";
    if (any_unused) text += " An argument the " + rules.selector + " does not use is refused.";
    return text;
}

const std::vector<EffectEntry>& effect_table() {
    // Built once on the first call; the static's initialisation is safe under concurrent first
    // calls. Parameters marked whole become integer schemas, and value carries the alias
    // lightness.
    static const std::vector<EffectEntry> table = {
        {"brightness-contrast", "Brightness / Contrast", {{"brightness", -1, 1, 0, false, nullptr}, {"contrast", 0, 3, 1, false, nullptr}}},
        {"hue-saturation",
         "Hue / Saturation",
         {{"hue", -180, 180, 0, true, nullptr}, {"saturation", 0, 2, 1, false, nullptr}, {"value", 0, 2, 1, false, "lightness"}}},
        {"gaussian-blur", "Gaussian Blur", {{"radius", 0, 64, 8, false, nullptr}}},
        {"pixelate", "Pixelate", {{"cell", 2, 64, 8, true, nullptr}}},
        {"invert", "Invert colours", {}},
        {"grayscale", "Black and white", {}},
        {"sepia", "Sepia", {}},
    };
    return table;
}

// An exact, case-sensitive match on either the id or the menu name; nullptr when none matches.
const EffectEntry* find_effect(std::string_view id_or_menu_name) {
    for (const auto& e : effect_table())
        if (id_or_menu_name == e.id || id_or_menu_name == e.menu_name) return &e;
    return nullptr;
}

}  // namespace ossel::mcp
