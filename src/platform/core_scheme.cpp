/*
 * Adapts the endpoint's rules to the shell's scheme handler. It rebuilds the path with its query,
 * lets judge_core_head answer any refused request before a body is touched, and then either
 * answers every admitted POST as a failed read carrying kNoBodiesRead, or reads the body up to
 * kCoreBodyLimit and hands the outcome to answer_core_call. to_reply converts each CoreResponse
 * into the SchemeReply that the reply function sends.
 */
#include "platform/core_scheme.hpp"

#include "native_core/endpoint.hpp"

namespace ossel::platform {

namespace {

SchemeReply to_reply(host::CoreResponse response) {
    SchemeReply out;
    out.status = response.status;
    for (auto& [name, value] : response.headers) {
        // Content-Type is copied into content_type and also kept in the header list, so the header
        // order stays as the endpoint built it.
        if (name == "Content-Type") out.content_type = value;
        out.headers.emplace_back(std::move(name), std::move(value));
    }
    out.body = std::move(response.body);
    return out;
}

}  // namespace

SchemeHandler core_scheme_handler(CoreBodies bodies) {
    return [bodies](SchemeRequest request, SchemeReplyFn reply) {
        std::string path = request.path;
        // The query is put back because judge_core_head takes the whole URI path and strips
        // everything from '?' on itself.
        if (!request.query.empty()) path += "?" + request.query;
        // Judged on its head first: a refused request's body is never read.
        if (auto refused = host::judge_core_head(request.origin, path, request.method)) {
            reply(to_reply(std::move(*refused)));
            return;
        }
        if (bodies == CoreBodies::NotRead) {
            // The request keeps its origin as an owned string; answer_core_call wants an optional
            // view of it.
            std::optional<std::string_view> origin;
            if (request.origin) origin = *request.origin;
            reply(to_reply(host::answer_core_call(origin, host::CoreBody::ReadFailed, {}, kNoBodiesRead)));
            return;
        }
        // The origin and reply are captured by value because the callback runs after this handler
        // has returned. A Failed outcome, like any outcome other than Whole or OverLimit, is
        // passed on as ReadFailed.
        request.read_body(host::kCoreBodyLimit, [origin = request.origin, reply](BodyRead body) {
            const auto state = body.outcome == BodyRead::Outcome::Whole       ? host::CoreBody::Whole
                               : body.outcome == BodyRead::Outcome::OverLimit ? host::CoreBody::OverLimit
                                                                            : host::CoreBody::ReadFailed;
            std::optional<std::string_view> origin_view;
            if (origin) origin_view = *origin;
            reply(to_reply(host::answer_core_call(origin_view, state, body.body.bytes(), body.error)));
        });
    };
}

}  // namespace ossel::platform
