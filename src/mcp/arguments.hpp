#pragma once
// Checks a tools/call's arguments against the tool's published input schema, before anything
// runs. A small checker of exactly the schema keywords the catalogue uses; a catalogue that
// used another keyword would fail its test (understood_schema), never be half-checked here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ossel::mcp {

// The arguments with their null members removed: JSON has no other way to leave one out, so a
// null counts as absent, for the check and for the tool.
nlohmann::json without_nulls(nlohmann::json arguments);

// Empty when the arguments fit the tool's definition (a catalogue entry); else the error text:
// one sentence per faulty argument, each naming it (with its path inside nested values), what
// was wrong and what it takes, joined by "; ".
std::optional<std::string> check_arguments(const nlohmann::json& tool, const nlohmann::json& arguments);

// Whether every keyword of the schema, at every level, is one that check_arguments applies.
bool understood_schema(const nlohmann::json& schema);

// The edit distance of two names, letter case and "-" against "_" not counted.
std::size_t name_distance(std::string_view a, std::string_view b);
// The name nearest to the given one, when it is close enough to be a slip of it (at most a
// third of the longer name differs, at least one letter may); else empty.
std::string nearest_name(std::string_view name, const std::vector<std::string>& names);

}  // namespace ossel::mcp
