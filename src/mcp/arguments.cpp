/*
 * Checks a tool call's arguments against the tool's input schema, a subset of JSON Schema, and
 * words each fault as an English sentence naming where it is, what is taken there and what came.
 * check_arguments gathers faults from several passes over the top-level members, while check and
 * its helpers recurse into one member and stop at its first fault. describe turns a schema into a
 * phrase for these messages, and nearest_name supplies the "did you mean" hints. One path string
 * is shared through the recursion: Step appends a segment, and its destructor cuts it back.
 * understood_schema tells whether a schema uses only the keywords this checker reads.
 */
#include "mcp/arguments.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <vector>

#include "mcp/catalogue.hpp"
#include "mcp/jsonrpc.hpp"

namespace ossel::mcp {

using nlohmann::json;

namespace {

// Names longer than this get no suggestion: the distance table grows with both lengths.
constexpr std::size_t kLongestSuggestedName = 64;
// A value quoted back in an error is cut to about this many bytes.
constexpr std::size_t kShownValue = 60;

// The separator goes between parts only, so zero parts give the empty text.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// "a, b and c"
std::string listed(const std::vector<std::string>& parts) {
    // Zero or one part needs no "and": one part comes back as it is, and none gives the empty
    // text.
    if (parts.size() < 2) return joined(parts, "");
    std::vector<std::string> head(parts.begin(), parts.end() - 1);
    return joined(head, ", ") + " and " + parts.back();
}

// Cut at a character boundary, so the text stays valid UTF-8.
std::string shortened(std::string text) {
    if (text.size() <= kShownValue) return text;
    // Byte 57 plus the three-byte ellipsis make at most 60 bytes. If byte 57 is a continuation
    // byte (10xxxxxx), the cut moves back to the lead byte of its character.
    std::size_t cut = kShownValue - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    return text.substr(0, cut) + "\u2026";
}

std::string shown(const json& value) {
    // Lists are named by their size and long objects by their kind only, since either could run to
    // any length. Any other value is shown as its compact text, shortened.
    if (value.is_array()) return "a list of " + std::to_string(value.size()) + (value.size() == 1 ? " item" : " items");
    if (value.is_object() && compact(value).size() > kShownValue) return "an object";
    return shortened(compact(value));
}

// A plain name as it is; anything else (blanks, quotes, the empty text) as a JSON string.
std::string name_text(const std::string& name) {
    // Only letters, digits, '_', '-' and '.' count as plain. A name with a blank or a quote goes
    // through compact as a JSON string, so the reader sees where it begins and ends.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
    return shortened(plain ? name : compact(json(name)));
}

std::string bound_text(const json& bound) { return compact(bound); }

bool is_integral(const json& v) {
    // A float with a whole value counts as an integer, so 3.0 passes and 3.5 does not. NaN and the
    // infinities fail the isfinite test.
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && d == std::floor(d);
}

bool has_type(const json& value, const std::string& type) {
    if (type == "integer") return is_integral(value);
    if (type == "number") return value.is_number();
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "null") return value.is_null();
    // A type name outside these seven matches no value.
    return false;
}

std::vector<std::string> types_of(const json& schema) {
    std::vector<std::string> out;
    const auto it = schema.find("type");
    // A missing "type" yields none, and in an array the entries that are not strings are skipped.
    if (it == schema.end()) return out;
    if (it->is_string()) out.push_back(it->get<std::string>());
    if (it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
}

const json* member(const json& schema, const char* key) {
    const auto it = schema.find(key);
    return it == schema.end() ? nullptr : &*it;
}
// By the whole name: a name with a NUL inside is not the name before it.
const json* member(const json& schema, const std::string& key) {
    const auto it = schema.find(key);
    return it == schema.end() ? nullptr : &*it;
}

std::string describe(const json& schema);

// Bounds of a number: "from 1 to 250", "of at least 0", "greater than 0".
std::string range_text(const json& schema) {
    const json* lo = member(schema, "minimum");
    const json* hi = member(schema, "maximum");
    const json* above = member(schema, "exclusiveMinimum");
    // With both bounds, exclusiveMinimum is not worded. Otherwise the parts chain:
    // exclusiveMinimum 0 with maximum 1 gives " greater than 0 and at most 1".
    if (lo && hi) return " from " + bound_text(*lo) + " to " + bound_text(*hi);
    std::string out;
    if (lo) out += " of at least " + bound_text(*lo);
    if (above) out += " greater than " + bound_text(*above);
    if (hi) out += std::string(out.empty() ? " of" : " and") + " at most " + bound_text(*hi);
    return out;
}

std::string type_text(const std::string& type, const json& schema) {
    if (type == "integer") return "an integer" + range_text(schema);
    if (type == "number") return "a number" + range_text(schema);
    if (type == "string") {
        // Text says little by itself: what the text is for follows, as the catalogue words it.
        const json* d = member(schema, "description");
        if (!d || !d->is_string() || d->empty()) return "text";
        std::string what = d->get<std::string>();
        // The first letter is lowered only when a lowercase letter follows it, so "Brush name"
        // becomes "brush name" while an all-capitals start is kept.
        if (what.size() > 1 && what[0] >= 'A' && what[0] <= 'Z' && what[1] >= 'a' && what[1] <= 'z') what[0] += 'a' - 'A';
        return "text (" + what + ")";
    }
    if (type == "boolean") return "true or false";
    if (type == "null") return "null";
    if (type == "object") {
        std::vector<std::string> names;
        if (const json* props = member(schema, "properties"))
            for (const auto& [k, v] : props->items()) names.push_back(k);
        // A required list, when present, replaces the property names, so the phrase names what
        // must be given rather than what may be.
        if (const json* required = member(schema, "required"); required && required->is_array()) {
            names.clear();
            for (const auto& r : *required) names.push_back(r.get<std::string>());
        }
        if (!names.empty()) return "an object with " + listed(names);
        if (const json* each = member(schema, "additionalProperties"); each && each->is_object())
            return "an object whose members are each " + describe(*each);
        return "an object";
    }
    if (type == "array") {
        const json* lo = member(schema, "minItems");
        const json* hi = member(schema, "maxItems");
        std::string count;
        // minItems equal to maxItems reads as a fixed count, " of 2". Unequal bounds read " of 1
        // to 4".
        if (lo && hi && *lo == *hi) count = " of " + bound_text(*lo);
        else if (lo && hi) count = " of " + bound_text(*lo) + " to " + bound_text(*hi);
        else if (lo) count = " of at least " + bound_text(*lo);
        else if (hi) count = " of at most " + bound_text(*hi);
        const json* items = member(schema, "items");
        if (!items) return "a list" + count + " items";
        const auto item_types = types_of(*items);
        // A list of plain numbers with a known count is worded short: minItems = maxItems = 2 with
        // number items gives "a list of 2 numbers" instead of "a list of 2 items, each a number".
        if (item_types.size() == 1 && item_types[0] == "number" && !member(*items, "minimum") && !count.empty())
            return "a list" + count + " numbers";
        return "a list" + count + " items, each " + describe(*items);
    }
    return type;
}

// What a schema takes, as a phrase: "an integer from 1 to 250", "one of: smooth, chalk".
std::string describe(const json& schema) {
    // enum comes first and hides any type. Its strings are listed bare and other values as compact
    // text.
    if (const json* values = member(schema, "enum")) {
        std::vector<std::string> names;
        for (const auto& v : *values) names.push_back(v.is_string() ? v.get<std::string>() : compact(v));
        return "one of: " + joined(names, ", ");
    }
    for (const char* key : {"oneOf", "anyOf"}) {
        if (const json* alternatives = member(schema, key)) {
            // A description beside the alternatives speaks for all of them. Without one, each
            // alternative is described and they are joined with " or ".
            if (const json* d = member(schema, "description"); d && d->is_string()) return d->get<std::string>();
            std::vector<std::string> parts;
            for (const auto& a : *alternatives) parts.push_back(describe(a));
            return joined(parts, " or ");
        }
    }
    const auto types = types_of(schema);
    std::vector<std::string> parts;
    for (const auto& t : types) parts.push_back(type_text(t, schema));
    // A schema with no usable type says nothing about the value, hence "any value".
    return parts.empty() ? "any value" : joined(parts, " or ");
}

std::string wrong(const std::string& path, const json& schema, const json& value) {
    // Path "size" with an integer schema of minimum 1 and maximum 250 reads "size must be an
    // integer from 1 to 250 (got ...)".
    return path + " must be " + describe(schema) + " (got " + shown(value) + ")";
}

std::string missing(const std::string& path, const json& schema) { return path + " is required: " + describe(schema); }

bool within(const json& schema, const json& value) {
    // Bounds compare as doubles, and this runs only for numbers. exclusiveMinimum refuses
    // equality, so with it at 0 the value 0 fails while 0.1 passes.
    const double v = value.get<double>();
    if (const json* lo = member(schema, "minimum"); lo && v < lo->get<double>()) return false;
    if (const json* hi = member(schema, "maximum"); hi && v > hi->get<double>()) return false;
    if (const json* above = member(schema, "exclusiveMinimum"); above && v <= above->get<double>()) return false;
    return true;
}

// Whether the value is of a type the schema names (any, when it names none). No allocation:
// this runs for every point of a list.
bool type_matches(const json& schema, const json& value) {
    const auto it = schema.find("type");
    if (it == schema.end()) return true;
    if (it->is_string()) return has_type(value, it->get_ref<const std::string&>());
    if (it->is_array())
        for (const auto& t : *it)
            if (t.is_string() && has_type(value, t.get_ref<const std::string&>())) return true;
    // A "type" that is neither a string nor an array matches no value.
    return false;
}

// A member of a nested object that its schema does not name. One letter against another is no
// slip worth naming ("z" is not a mistyped "x").
std::string unknown_member(const std::string& path, const std::string& name, const json* properties) {
    std::vector<std::string> accepted;
    if (properties)
        for (const auto& [key, schema] : properties->items()) accepted.push_back(key);
    // No Step is open for the member, so the parent's path is used and the name is added here:
    // "brush" and "sz" give "unknown argument brush.sz".
    std::string text = "unknown argument " + path + (path.empty() ? "" : ".") + name_text(name) + " \u2014 ";
    if (accepted.empty()) return text + path + " takes no members";
    // A one-letter name gets no suggestion even when near, since it would be within distance 1 of
    // every other one-letter name.
    if (auto near = nearest_name(name, accepted); !near.empty() && name.size() > 1) return text + "did you mean " + near + "?";
    return text + path + " takes " + listed(accepted);
}

// The first fault of the value against the schema, or nothing. path names the value; nested
// checks append to it and cut it back, so that a long list costs no text per item.
std::optional<std::string> check(const json& schema, const json& value, std::string& path);

std::optional<std::string> check_alternatives(const json& schema, const json& alternatives, bool exactly_one,
                                              const json& value, std::string& path) {
    const json* typed = nullptr;
    std::size_t typed_count = 0;
    // The first pass counts the alternatives whose type fits the value and remembers the last one,
    // since only those are worth checking deeper.
    for (const auto& a : alternatives)
        if (type_matches(a, value)) {
            typed = &a;
            ++typed_count;
        }
    // When no alternative takes this type, the fault is worded against the whole schema, so
    // describe names every alternative or their shared description.
    if (typed_count == 0) return wrong(path, schema, value);
    // Of the one alternative of the value's own type, its own fault says the most.
    if (typed_count == 1) return check(*typed, value, path);
    // When several alternatives fit the type, each is checked in full and its fault text is thrown
    // away. oneOf wants exactly one of them to pass, and anyOf wants at least one.
    std::size_t passing = 0;
    for (const auto& a : alternatives)
        if (type_matches(a, value) && !check(a, value, path)) ++passing;
    if (passing == 1 || (passing > 1 && !exactly_one)) return std::nullopt;
    return wrong(path, schema, value);
}

// Appends ".name" (or "name" at the top) to the path for the lifetime of the object.
class Step {
public:
    // Path "brush" and name "size" give "brush.size". At the top the empty path gets no dot, so
    // the result is "size".
    Step(std::string& path, const std::string& name) : path_(path), mark_(path.size()) {
        if (!path.empty()) path += '.';
        path += name_text(name);
    }
    Step(std::string& path, std::size_t index) : path_(path), mark_(path.size()) {
        // An index adds no dot: "points" with 3 gives "points[3]".
        path += '[';
        path += std::to_string(index);
        path += ']';
    }
    // Cutting back to the length seen at construction undoes exactly this Step's text, since
    // nested Steps are destroyed first.
    ~Step() { path_.resize(mark_); }
    // Copying is refused because a copy would cut the path back once more, at a time of its own.
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    std::string& path_;
    std::size_t mark_;
};

std::optional<std::string> check_object(const json& schema, const json& value, std::string& path) {
    const json* props = member(schema, "properties");
    // Required members are checked first, and the first missing one ends the check. Its property
    // schema, or an empty one (worded "any value"), tells what is wanted.
    if (const json* required = member(schema, "required"))
        for (const auto& r : *required) {
            const auto& name = r.get_ref<const std::string&>();
            if (!value.contains(name)) {
                const json* p = props ? member(*props, name) : nullptr;
                // The Step puts the missing name into the path, so the message reads "brush.size
                // is required: ...".
                Step step(path, name);
                return missing(path, p ? *p : json::object());
            }
        }
    const json* others = member(schema, "additionalProperties");
    for (const auto& [name, v] : value.items()) {
        const json* p = props ? member(*props, name) : nullptr;
        // A member that properties does not name falls to an additionalProperties schema.
        // additionalProperties false makes such a member a fault, while true or absent lets it
        // pass unchecked.
        if (!p && others && others->is_object()) p = others;
        if (!p && others && *others == false) return unknown_member(path, name, props);
        if (!p) continue;
        Step step(path, name);
        if (auto fault = check(*p, v, path)) return fault;
    }
    return std::nullopt;
}

std::optional<std::string> check(const json& schema, const json& value, std::string& path) {
    // The checks run in this order: type, enum, numeric bounds, list length, list items, object
    // members, then oneOf or anyOf. The first fault found is returned, and no others are looked
    // for.
    if (!type_matches(schema, value)) return wrong(path, schema, value);
    if (const json* values = member(schema, "enum");
        values && std::find(values->begin(), values->end(), value) == values->end())
        return wrong(path, schema, value);
    if (value.is_number() && !within(schema, value)) return wrong(path, schema, value);
    if (value.is_array()) {
        const json* lo = member(schema, "minItems");
        const json* hi = member(schema, "maxItems");
        const auto got = [&] { return " items (got " + std::to_string(value.size()) + ")"; };
        // A list of a fixed length is named by its shape; otherwise the count is what was wrong.
        if (lo && hi && *lo == *hi && value.size() != lo->get<std::size_t>()) return wrong(path, schema, value);
        // Unequal bounds report the count: minItems 2 and an empty list give "... must hold at
        // least 2 items (got 0)".
        if (lo && value.size() < lo->get<std::size_t>()) return path + " must hold at least " + bound_text(*lo) + got();
        if (hi && value.size() > hi->get<std::size_t>()) return path + " must hold at most " + bound_text(*hi) + got();
        // Items are checked in order under "[i]" path segments, and the first faulty item ends the
        // check.
        if (const json* items = member(schema, "items"))
            for (std::size_t i = 0; i < value.size(); ++i) {
                Step step(path, i);
                if (auto fault = check(*items, value[i], path)) return fault;
            }
    }
    if (value.is_object())
        if (auto fault = check_object(schema, value, path)) return fault;
    // oneOf and anyOf come last, once the value's own checks have passed. When a schema has both,
    // only oneOf is applied.
    if (const json* one = member(schema, "oneOf")) return check_alternatives(schema, *one, true, value, path);
    if (const json* any = member(schema, "anyOf")) return check_alternatives(schema, *any, false, value, path);
    return std::nullopt;
}

// A member given with a value that asks for something: present, not null and not false.
bool asks(const json& arguments, const std::string& name) {
    const auto it = arguments.find(name);
    // A false value does not ask: with {"a": false, "b": true}, only b counts toward an exclusive
    // or a required choice.
    return it != arguments.end() && !it->is_null() && *it != false;
}

std::string unknown_argument(const std::string& tool, const std::string& name, const json& properties) {
    std::vector<std::string> accepted;
    for (const auto& [key, schema] : properties.items()) accepted.push_back(key);
    std::string text = "unknown argument " + name_text(name) + " \u2014 ";
    if (accepted.empty()) return text + tool + " takes no arguments";
    // Unlike unknown_member, a one-letter name may still get a suggestion here.
    if (auto near = nearest_name(name, accepted); !near.empty()) return text + "did you mean " + near + "?";
    return text + tool + " takes " + listed(accepted);
}

// What the selector's value asks for: its required arguments, one of its alternatives, and
// nothing that it does not use.
void check_mode_rules(const std::string& tool, const json& given, const json& properties,
                      std::vector<std::string>& faults) {
    const ModeRules rules = mode_rules(tool);
    // A tool without a selector has no mode rules.
    if (rules.selector.empty()) return;
    const auto it = given.find(rules.selector);
    const bool absent = it == given.end() || it->is_null();
    if (!absent && !it->is_string()) return;  // the schema check has said what is wrong
    // A missing or null selector is read as rules.absent, and the messages then add ", the
    // default".
    const std::string value = absent ? rules.absent : it->get<std::string>();
    const auto covers = [&](const ModeRule& r) { return std::find(r.values.begin(), r.values.end(), value) != r.values.end(); };
    // The first rule whose values hold the selector's value applies. A value that no rule covers
    // adds no faults.
    const auto found = std::find_if(rules.rules.begin(), rules.rules.end(), covers);
    if (found == rules.rules.end()) return;
    const ModeRule& rule = *found;
    const std::string with = " with " + rules.selector + " " + value;
    const auto schema_of = [&](const std::string& n) { return properties.contains(n) ? properties[n] : json::object(); };
    const auto has = [&](const std::string& n) {
        const auto m = given.find(n);
        return m != given.end() && !m->is_null();
    };
    for (const auto& n : rule.required)
        if (!has(n)) faults.push_back(n + " is required" + with + ": " + describe(schema_of(n)));
    // any_of wants at least one of its names given and not null. The message describes the schema
    // of the first name.
    if (!rule.any_of.empty() && std::none_of(rule.any_of.begin(), rule.any_of.end(), has))
        faults.push_back(joined(rule.any_of, " or ") + " is required" + with + ": " + describe(schema_of(rule.any_of[0])));
    const auto in = [](const std::vector<std::string>& list, const std::string& n) {
        return std::find(list.begin(), list.end(), n) != list.end();
    };
    for (const auto& [n, v] : given.items()) {
        // Nulls, the selector, shared names and names outside the schema are never reported here.
        if (v.is_null() || n == rules.selector || !properties.contains(n) || in(rules.shared, n)) continue;
        // Names that the chosen rule requires, offers as alternatives or takes are in use.
        if (in(rule.required, n) || in(rule.any_of, n) || in(rule.takes, n)) continue;
        std::vector<std::string> users;
        // The message names every selector value whose rule uses the member, so the caller sees
        // which mode would take it.
        for (const auto& r : rules.rules)
            if (in(r.required, n) || in(r.any_of, n) || in(r.takes, n)) users.insert(users.end(), r.values.begin(), r.values.end());
        faults.push_back(n + " is not used" + with + (absent ? ", the default" : "") + " (only " + listed(users) +
                         (users.size() == 1 ? " takes it)" : " take it)"));
    }
}

// The parameters must be the effect's own, and a parameter and its other name are not given both.
void check_effect_params(const json& given, const json& properties, std::vector<std::string>& faults) {
    const auto effect_it = given.find("effect");
    const auto params_it = given.find("params");
    // Only a string effect together with an object of params is checked; other shapes are left to
    // the schema check.
    if (effect_it == given.end() || !effect_it->is_string() || params_it == given.end() || !params_it->is_object()) return;
    const EffectEntry* effect = find_effect(effect_it->get_ref<const std::string&>());
    // An effect the catalogue does not know adds nothing here.
    if (!effect) return;
    std::vector<std::string> names;
    // Each parameter's other name counts as one of its own, so either spelling passes the
    // membership test below.
    for (const auto& p : effect->parameters) {
        names.push_back(p.name);
        if (p.alias) names.push_back(p.alias);
    }
    // A name no effect has was refused by the schema already.
    const json* published = member(properties["params"], "properties");
    for (const auto& [n, v] : params_it->items()) {
        // Nulls and the names the effect takes pass. A published name that belongs to other
        // effects only is reported, along with this effect's own list.
        if (v.is_null() || std::find(names.begin(), names.end(), n) != names.end()) continue;
        if (!published || !published->contains(n)) continue;
        faults.push_back("params." + name_text(n) + " is not a parameter of " + effect->id + " \u2014 " + effect->id +
                         (names.empty() ? " takes none" : " takes " + listed(names)));
    }
    // A parameter given under both its names, both not null, is a fault even when the two values
    // agree.
    for (const auto& p : effect->parameters) {
        if (!p.alias) continue;
        const auto a = params_it->find(p.name);
        const auto b = params_it->find(p.alias);
        if (a != params_it->end() && !a->is_null() && b != params_it->end() && !b->is_null())
            faults.push_back(std::string("params.") + p.name + " and params." + p.alias + " exclude each other: " + p.alias +
                             " is another name for " + p.name);
    }
}

}  // namespace

json without_nulls(json arguments) {
    // Only top-level nulls are removed; nested ones and values that are not objects stay as they
    // are.
    if (!arguments.is_object()) return arguments;
    for (auto it = arguments.begin(); it != arguments.end();) {
        // erase returns the next iterator, so the loop advances by hand only when nothing was
        // removed.
        if (it->is_null()) it = arguments.erase(it);
        else ++it;
    }
    return arguments;
}

std::size_t name_distance(std::string_view a, std::string_view b) {
    // Letters are compared without case and '-' equals '_', so "brush-size" and "Brush_Size" are
    // at distance 0.
    const auto fold = [](char c) {
        if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
        return c == '-' ? '_' : c;
    };
    // Edit distance kept in one row: row[j] holds the distance from the first i characters of a to
    // the first j of b, and diagonal keeps the previous row's row[j - 1].
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // Deletion, insertion or substitution, where substitution is free when the folded
            // characters match; "colr" to "color" costs 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string nearest_name(std::string_view name, const std::vector<std::string>& names) {
    // A long typed name gets no suggestion, but the lengths of the candidates are not limited
    // here.
    if (name.size() > kLongestSuggestedName) return {};
    const std::string* nearest = nullptr;
    std::size_t best = 0;
    for (const auto& n : names) {
        const std::size_t d = name_distance(name, n);
        // Strict less-than keeps the first name on a tie, in the order given.
        if (!nearest || d < best) {
            nearest = &n;
            best = d;
        }
    }
    // The allowed distance is a third of the longer name, and at least 1. "colr" against "color"
    // (1 against 5/3 = 1) is suggested, while "sz" against "size" (2 against 1) is not.
    if (!nearest || best > std::max<std::size_t>(1, std::max(name.size(), nearest->size()) / 3)) return {};
    return *nearest;
}

std::optional<std::string> check_arguments(const json& tool, const json& arguments) {
    const std::string name = tool.value("name", "");
    // at throws when the tool has no inputSchema or the schema has no properties, so both must be
    // present.
    const json& schema = tool.at("inputSchema");
    const json& properties = schema.at("properties");
    static const json none = json::object();
    // Arguments that are not an object are read as none, so only required members and required
    // choices can fail.
    const json& given = arguments.is_object() ? arguments : none;
    const auto present = [&](const std::string& key) {
        const auto it = given.find(key);
        return it != given.end() && !it->is_null();
    };
    // Unlike check, which stops at its first fault, this collects faults from every pass and joins
    // them with "; ".
    std::vector<std::string> faults;
    // Unknown names are faults only when the schema sets additionalProperties to false, and null
    // values are never reported.
    if (schema.value("additionalProperties", true) == false)
        for (const auto& [key, value] : given.items())
            if (!value.is_null() && !properties.contains(key)) faults.push_back(unknown_argument(name, key, properties));
    // argument_choices lists groups of names: an exclusive group refuses two of them asked for at
    // once, and a one_required group refuses none.
    for (const auto& choice : argument_choices(name)) {
        std::vector<std::string> asked;
        for (const auto& n : choice.names)
            if (asks(given, n)) asked.push_back(n);
        if (asked.size() > 1 && choice.exclusive)
            faults.push_back(listed(asked) + " exclude each other: give " + choice.what);
        else if (asked.empty() && choice.one_required)
            faults.push_back(joined(choice.names, " or ") + " is required: " + choice.what);
    }
    // Required members use present, not asks, so a false value does meet a requirement.
    if (const json* required = member(schema, "required"))
        for (const auto& r : *required) {
            const auto& key = r.get_ref<const std::string&>();
            if (!present(key)) faults.push_back(missing(key, properties.contains(key) ? properties[key] : json::object()));
        }
    std::string path;
    // Each known member that is not null is checked under its own name, and each may add one
    // fault, the first found inside it.
    for (const auto& [key, value] : given.items()) {
        const json* p = member(properties, key);
        if (!p || value.is_null()) continue;
        Step step(path, key);
        if (auto fault = check(*p, value, path)) faults.push_back(std::move(*fault));
    }
    // The mode and effect rules run whether or not the earlier passes found faults, and they add
    // theirs after those.
    check_mode_rules(name, given, properties, faults);
    if (name == "apply_effect") check_effect_params(given, properties, faults);
    if (faults.empty()) return std::nullopt;
    return joined(faults, "; ");
}

bool understood_schema(const json& schema) {
    // These are the keywords that check and describe read; default and description are accepted
    // but constrain nothing.
    static const std::set<std::string> keywords = {
        "type",     "enum",     "minimum",    "maximum",  "exclusiveMinimum",     "minItems", "maxItems",
        "items",    "oneOf",    "anyOf",      "required", "properties",           "default",  "description",
        "additionalProperties"};
    // A schema must be an object, so a bare true or false where a schema is expected is refused,
    // except as additionalProperties.
    if (!schema.is_object()) return false;
    for (const auto& [key, value] : schema.items()) {
        if (!keywords.count(key)) return false;
        // Nested schemas under items, properties, oneOf, anyOf and an object additionalProperties
        // are judged the same way, recursively. The values of enum, required and the bounds are
        // not inspected.
        if (key == "items" && !understood_schema(value)) return false;
        if (key == "additionalProperties" && value.is_object() && !understood_schema(value)) return false;
        if (key == "properties")
            for (const auto& [name, sub] : value.items())
                if (!understood_schema(sub)) return false;
        if (key == "oneOf" || key == "anyOf")
            for (const auto& sub : value)
                if (!understood_schema(sub)) return false;
        // type may be one name or a list. A single value is wrapped into a list so that both forms
        // go through one loop, and each entry must be one of the seven type names.
        if (key == "type")
            for (const auto& t : value.is_array() ? value : json::array({value}))
                if (!t.is_string() || !std::set<std::string>{"integer", "number", "string", "boolean", "object", "array", "null"}
                                           .count(t.get<std::string>()))
                    return false;
    }
    return true;
}

}  // namespace ossel::mcp
