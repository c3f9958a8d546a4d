#pragma once
// The 27 tools the MCP server offers: names, titles, descriptions, input schemas, annotations.
// Fixed data, built anew on every call.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ossel::mcp {

// The tool definitions in catalogue order.
nlohmann::json tool_catalogue();
// Exact, case-sensitive lookup of a tool name.
bool find_tool(const nlohmann::json& catalogue, std::string_view name);
// The named tool's definition in the catalogue, or null.
const nlohmann::json* find_tool_definition(const nlohmann::json& catalogue, std::string_view name);

// Arguments of one tool that exclude each other, of which a call may have to give one: a rule an
// input schema could state only with top-level keywords that many clients refuse. A member that
// is null or false asks for nothing and does not count.
struct ArgumentChoice {
    std::vector<std::string> names;
    bool one_required;
    std::string what;       // what to give instead, for the error text
    bool exclusive = true;  // more than one of names given is refused
};
std::vector<ArgumentChoice> argument_choices(std::string_view tool);

// What the values of a tool's selector argument (mode, action, operation) ask for: another rule
// no top-level-free schema can state, so the tool's description says it in words made from this
// table and the checker applies the same table.
struct ModeRule {
    std::vector<std::string> values;  // the selector values it covers
    std::vector<std::string> required;
    std::vector<std::string> any_of;  // at least one of these
    std::vector<std::string> takes;   // further arguments it uses
};
struct ModeRules {
    std::string selector;               // empty: the tool has none
    std::string absent;                 // the value an absent selector means
    std::vector<std::string> shared;    // used with every value
    std::vector<ModeRule> rules;        // every value of the selector's enum, each once
};
ModeRules mode_rules(std::string_view tool);
// The sentence the description carries for the rules, or empty.
std::string mode_rules_text(const ModeRules& rules);

// The effects apply_effect runs and their parameters, as the page's effect dialogs have them.
struct EffectParameter {
    const char* name;
    double minimum;
    double maximum;
    double fallback;      // the dialog's default
    bool whole;           // the dialog steps by 1
    const char* alias;    // another name for it, or null
};
struct EffectEntry {
    const char* id;
    const char* menu_name;
    std::vector<EffectParameter> parameters;
};
const std::vector<EffectEntry>& effect_table();
const EffectEntry* find_effect(std::string_view id_or_menu_name);

// Positions and offsets in document pixels reach this far past either edge, as the page takes them.
inline constexpr int kCoordinateLimit = 16384;

nlohmann::json object_schema(nlohmann::json properties, const std::vector<const char*>& required, bool paint);
nlohmann::json tool_definition(const char* name, const char* title, const char* description, nlohmann::json schema,
                               bool read_only);
nlohmann::json points_schema(int min_items, const char* description);

}  // namespace ossel::mcp
