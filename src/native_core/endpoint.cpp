/*
 * Applies the core endpoint's rules to one request in two stages: judge_core_head refuses by
 * origin, route and method before any body is read, and answer_core_call turns an admitted POST's
 * body, or the outcome of reading it, into the core's reply. Both build their answers on
 * base_response, so every answer carries the octet-stream and no-store headers, plus CORS headers
 * that echo the origin only when the cleaned origin is not empty. handle_core_request chains the
 * two stages for a body that is already in memory.
 */
#include "native_core/endpoint.hpp"

#include "pixel_core/native/dispatch.hpp"
#include "pixel_core/wire/packet.hpp"

namespace ossel::host {

// Ties the host's read limit to the wire packet limit, so a change to one without the other fails
// to compile.
static_assert(kCoreBodyLimit == core::wire::max_packet_bytes, "the body limit is the packet limit");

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

CoreResponse base_response(std::string_view origin) {
    CoreResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};
    if (!origin.empty()) {
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
        response.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
        response.headers.emplace_back("Access-Control-Allow-Headers", "content-type");
    }
    return response;
}

CoreResponse refuse(std::string_view origin, int status, std::string_view text) {
    CoreResponse response = base_response(origin);
    response.status = status;
    response.body = text_body(text);
    return response;
}

}  // namespace

std::optional<CoreResponse> judge_core_head(std::optional<std::string_view> origin, std::string_view path,
                                            std::string_view method) {
    const std::string_view value = clean_origin(origin);
    // The refusal is built with an empty origin, so no Access-Control header ever echoes an origin
    // that was not trusted.
    if (!is_trusted_page_origin(value)) return refuse({}, 403, "Untrusted core origin");

    // The query is cut at the first '?', so "/call?x=1" is judged as "/call"; an empty path counts
    // as "/", which is refused with 404 like every route but "/call".
    std::string_view route = path.substr(0, path.find('?'));
    if (route.empty()) route = "/";
    if (route != "/call") return refuse(value, 404, "Unknown core route");

    // A CORS preflight gets 204 with the CORS headers and no body; it never reaches the core.
    if (method == "OPTIONS") {
        CoreResponse response = base_response(value);
        response.status = 204;
        return response;
    }
    if (method != "POST") return refuse(value, 405, "POST required");
    // nullopt admits a POST: the caller must now read the body and pass the outcome to
    // answer_core_call.
    return std::nullopt;
}

CoreResponse answer_core_call(std::optional<std::string_view> origin, CoreBody state,
                              std::span<const std::uint8_t> body, std::string_view read_error) {
    const std::string_view value = clean_origin(origin);
    switch (state) {
        // An oversized or unread body never reaches dispatch_native_call; each is answered 400
        // with its own text.
        case CoreBody::OverLimit: return refuse(value, 400, "Invalid packet size");
        case CoreBody::ReadFailed:
            return refuse(value, 400, "The request body could not be read: " + std::string(read_error));
        case CoreBody::Whole: break;
    }
    // The body goes to the core whole; a core failure is answered 400 with the core's own error
    // text.
    auto reply = core::dispatch_native_call(body);
    if (!reply.ok) return refuse(value, 400, reply.error);
    CoreResponse response = base_response(value);
    response.status = 200;
    response.body = std::move(reply.bytes);
    return response;
}

CoreResponse handle_core_request(std::optional<std::string_view> origin, std::string_view path,
                                 std::string_view method, std::span<const std::uint8_t> body) {
    if (auto refused = judge_core_head(origin, path, method)) return std::move(*refused);
    // A body of exactly kCoreBodyLimit bytes counts as Whole and one byte more as OverLimit;
    // read_error is left at its empty default.
    return answer_core_call(origin, body.size() > kCoreBodyLimit ? CoreBody::OverLimit : CoreBody::Whole, body);
}

}  // namespace ossel::host
