#include "platform/core_scheme.hpp"

#include "native_core/endpoint.hpp"

namespace ossel::platform {

SchemeHandler core_scheme_handler() {
    return [](SchemeRequest request, SchemeReplyFn reply) {
        std::string path = request.path;
        if (!request.query.empty()) path += "?" + request.query;
        std::optional<std::string_view> origin;
        if (request.origin) origin = *request.origin;
        host::CoreResponse response = host::handle_core_request(origin, path, request.method, request.body);
        SchemeReply out;
        out.status = response.status;
        for (auto& [name, value] : response.headers) {
            if (name == "Content-Type") out.content_type = value;
            out.headers.emplace_back(std::move(name), std::move(value));
        }
        out.body = std::move(response.body);
        reply(std::move(out));
    };
}

}  // namespace ossel::platform
