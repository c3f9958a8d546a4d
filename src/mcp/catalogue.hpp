#pragma once
// The 27 tools the MCP server offers: names, titles, descriptions, input schemas, annotations.
// Fixed data, built anew on every call.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ossel::mcp {

// The tool definitions in catalogue order.
nlohmann::json tool_catalogue();
// Exact, case-sensitive lookup of a tool name.
bool find_tool(const nlohmann::json& catalogue, std::string_view name);

nlohmann::json object_schema(nlohmann::json properties, const std::vector<const char*>& required, bool paint);
nlohmann::json tool_definition(const char* name, const char* title, const char* description, nlohmann::json schema,
                               bool read_only);
nlohmann::json points_schema(int min_items, const char* description);

}  // namespace ossel::mcp
