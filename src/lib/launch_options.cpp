/*
 * Reads the launch arguments and the port variable into LaunchOptions, and reports the port texts
 * that reading passed over. parse_port_text and is_http_argument are shared, so
 * read_launch_options, ignored_port_warnings and second_launch_wants_http agree on which arguments
 * count and which port text is good. is_valid_utf8 guards the environment value here and each
 * argument in main.
 */
#include "lib/launch_options.hpp"

namespace ossel::host {

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    // A lone "+" is left empty and refused below. Leading zeros pass, so "0080" gives 80 and "0"
    // gives 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;  // also stops long runs of digits from overflowing
    }
    return static_cast<std::uint16_t>(value);
}

bool wants_license(std::span<const std::string> all_args) {
    for (const auto& arg : all_args)
        if (arg == "--license") return true;
    return false;
}

namespace {
constexpr std::string_view kHttpPortPrefix = "--mcp-http=";

// "--mcp-http=" alone is 11 bytes and still counts; the text after it may be empty.
bool is_http_port_argument(std::string_view arg) {
    return arg.size() >= kHttpPortPrefix.size() && arg.starts_with(kHttpPortPrefix);
}

bool is_http_argument(std::string_view arg) {
    return arg == "--agent" || arg == "--mcp-http" || is_http_port_argument(arg);
}
}  // namespace

LaunchOptions read_launch_options(std::span<const std::string> args,
                                  std::optional<std::string_view> env_port) {
    LaunchOptions options;
    // The environment port is applied first, so that a valid "--mcp-http=N" overrides it. Text
    // that is not valid UTF-8 or not a port leaves the default.
    if (env_port && is_valid_utf8(*env_port)) {
        if (auto port = parse_port_text(*env_port)) options.port = *port;
    }
    // Arguments are read in order and a later valid port wins, while an invalid one keeps whatever
    // came before. Example: env "5000" with "--mcp-http=6000 --mcp-http=x" gives http on and port
    // 6000.
    for (const auto& arg : args) {
        if (arg == "--mcp") {
            options.stdio = true;
        } else if (arg == "--new-window") {
            options.new_window = true;
        } else if (is_http_argument(arg)) {
            options.http = true;
            if (is_http_port_argument(arg)) {
                if (auto port = parse_port_text(std::string_view(arg).substr(kHttpPortPrefix.size())))
                    options.port = *port;
            }
        }
    }
    return options;
}

std::vector<std::string> ignored_port_warnings(std::span<const std::string> args,
                                               std::optional<std::string_view> env_port) {
    // Runs the same reading again so that each warning names the port in force after all
    // overrides. With no other port given, "--mcp-http=abc" gives "ignored --mcp-http=abc: not a
    // port number (a whole number from 0 to 65535); port 47816 is used".
    const std::string used = "; port " + std::to_string(read_launch_options(args, env_port).port) + " is used";
    constexpr std::string_view kNotAPort = ": not a port number (a whole number from 0 to 65535)";
    std::vector<std::string> warnings;
    if (env_port) {
        const std::string name(kPortVariable);
        // A value that is not valid UTF-8 is not quoted back, so the warning itself stays text.
        if (!is_valid_utf8(*env_port))
            warnings.push_back("ignored " + name + ": not valid Unicode text" + used);
        else if (!parse_port_text(*env_port))
            warnings.push_back("ignored " + name + "=\"" + std::string(*env_port) + "\"" + std::string(kNotAPort) + used);
    }
    // Only the "--mcp-http=..." form carries port text. There is one warning per bad argument, in
    // argument order, after the environment's.
    for (const auto& arg : args)
        if (is_http_port_argument(arg) && !parse_port_text(std::string_view(arg).substr(kHttpPortPrefix.size())))
            warnings.push_back("ignored " + arg + std::string(kNotAPort) + used);
    return warnings;
}

bool second_launch_wants_http(std::span<const std::string> args) {
    for (const auto& arg : args)
        if (is_http_argument(arg)) return true;
    return false;
}

bool is_url_query(std::span<const std::string> args) {
    for (const auto& arg : args)
        if (arg == kUrlQueryArgument) return true;
    return false;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        // ASCII bytes stand alone. Any other byte must lead a 2-, 3- or 4-byte sequence, so a
        // stray continuation byte (10xxxxxx) or 0xF8 and above fails.
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        std::uint32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // end - p counts the lead byte too, so a sequence needs more than extra bytes left. This
        // check comes before any continuation byte is read.
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // min refuses overlong forms (C0 80 decodes to 0, below 0x80). The other bounds refuse
        // leads F5 to F7 and surrogates such as ED A0 80, which decodes to 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::string_view license_notice() {
    static constexpr std::string_view kNotice =
        "Ossel Paint 1.0.2\n"
        "Copyright (c) 2026 tovrane. All rights reserved.\n"
        "\n"
        "This program includes the following third-party software:\n"
        "\n"
        "  three.js r170 - MIT License - Copyright (c) 2010-2024 three.js authors\n"
        "  fflate - MIT License - Copyright (c) 2023 Arjun Barrett\n"
        "  nlohmann/json - MIT License - Copyright (c) 2013-2022 Niels Lohmann\n"
        "  libwebp - BSD 3-Clause License - Copyright (c) 2010 Google Inc.\n"
        "  GTK 3 and WebKitGTK - GNU Lesser General Public License 2.1 or later,\n"
        "    used as shared libraries of the operating system\n"
        "\n"
        "The MIT License: Permission is hereby granted, free of charge, to any person\n"
        "obtaining a copy of this software and associated documentation files (the\n"
        "\"Software\"), to deal in the Software without restriction, including without\n"
        "limitation the rights to use, copy, modify, merge, publish, distribute,\n"
        "sublicense, and/or sell copies of the Software, and to permit persons to whom\n"
        "the Software is furnished to do so, subject to the following conditions: The\n"
        "above copyright notice and this permission notice shall be included in all\n"
        "copies or substantial portions of the Software. THE SOFTWARE IS PROVIDED\n"
        "\"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED.\n";
    return kNotice;
}

}  // namespace ossel::host
