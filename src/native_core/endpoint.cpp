#include "native_core/endpoint.hpp"

#include "pixel_core/native/dispatch.hpp"

namespace ossel::host {

namespace {

// A header value with anything but printable ASCII or tab is treated as no origin at all.
std::string_view clean_origin(std::optional<std::string_view> origin) {
    if (!origin) return {};
    for (unsigned char c : *origin)
        if (c != '\t' && (c < 32 || c > 126)) return {};
    return *origin;
}

std::vector<std::uint8_t> text_body(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace

CoreResponse handle_core_request(std::optional<std::string_view> origin, std::string_view path,
                                 std::string_view method, std::span<const std::uint8_t> body) {
    CoreResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};

    const std::string_view value = clean_origin(origin);
    if (!is_trusted_page_origin(value)) {
        response.status = 403;
        response.body = text_body("Untrusted core origin");
        return response;
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(value));
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    response.headers.emplace_back("Access-Control-Allow-Headers", "content-type");

    std::string_view route = path.substr(0, path.find('?'));
    if (route.empty()) route = "/";
    if (route != "/call") {
        response.status = 404;
        response.body = text_body("Unknown core route");
        return response;
    }

    if (method == "OPTIONS") {
        response.status = 204;
        return response;
    }
    if (method != "POST") {
        response.status = 405;
        response.body = text_body("POST required");
        return response;
    }

    auto reply = core::dispatch_native_call(body);
    if (reply.ok) {
        response.status = 200;
        response.body = std::move(reply.bytes);
    } else {
        response.status = 400;
        response.body = text_body(reply.error);
    }
    return response;
}

}  // namespace ossel::host
