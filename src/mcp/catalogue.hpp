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

nlohmann::json object_schema(nlohmann::json properties, const std::vector<const char*>& required, bool paint);
nlohmann::json tool_definition(const char* name, const char* title, const char* description, nlohmann::json schema,
                               bool read_only);
nlohmann::json points_schema(int min_items, const char* description);

}  // namespace ossel::mcp
