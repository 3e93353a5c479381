/*
 * Answers length-prefixed JSON messages one at a time through the read and write callbacks it is
 * given. The loop takes a frame's length and body, passes the body on for an answer, and frames
 * that answer for writing. No state survives from one message to the next, so malformed JSON costs
 * one error reply and the loop goes on.
 */
#include "host/native_messaging.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

namespace tavrel::host {

using nlohmann::ordered_json;

namespace {

ordered_json reply(bool success, std::string message) {
    ordered_json out;
    out["success"] = success;
    out["message"] = std::move(message);
    return out;
}

// A parse error may quote the offending bytes, which need not be UTF-8: replace them rather than fail.
std::string dump(const ordered_json &value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string answerNativeMessage(std::string_view message) {
    ordered_json request;
    try {
        request = ordered_json::parse(message);
        // Thrown inside the try so that valid JSON of the wrong shape, such as [1], gets the same
        // error reply as a parse failure. The lookups by key below rely on an object.
        if (!request.is_object()) throw std::invalid_argument("the request is not a JSON object");
    } catch (const std::exception &e) {
        return dump(reply(false, std::string("Invalid JSON request: ") + e.what()));
    }
    // A type that is absent or not a string becomes nullopt, which equals neither known name. For
    // {"type":5} the message ends in "null", while the echo below still returns 5.
    const auto type = request.contains("type") && request["type"].is_string()
                          ? std::optional(request["type"].get<std::string>())
                          : std::nullopt;
    ordered_json out;
    if (type == "PING") {
        out = reply(true, "pong");
        out["data"] = {{"host", "tavrel"}, {"version", "1"}};
    } else if (type == "SIGN_REQUEST") {
        out = reply(false, "Native messaging signing is disabled; use the HTTP bridge.");
    } else {
        out = reply(false, "Unknown request type: " + type.value_or("null"));
    }
    if (request.contains("requestId")) out["requestId"] = request["requestId"];
    if (request.contains("type")) out["type"] = request["type"];
    return dump(out);
}

std::string frameNativeMessage(std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string frame(sizeof(length), '\0');
    std::memcpy(frame.data(), &length, sizeof(length));
    frame.append(text);
    return frame;
}

void serveNativeMessages(const std::function<std::optional<std::string>(std::size_t)> &read,
                         const std::function<bool(std::string_view)> &write) {
    for (;;) {
        const auto header = read(sizeof(std::uint32_t));
        if (!header) return;
        std::uint32_t length = 0;
        std::memcpy(&length, header->data(), sizeof(length));
        // Checked before the body is requested, so an oversized length never reaches read.
        if (length > kMaxNativeMessage) return;
        // A zero length skips read; the empty body then fails to parse and is answered with an
        // error.
        const auto body = length == 0 ? std::optional<std::string>("") : read(length);
        if (!body) return;
        // A browser that has gone away is noticed by the next read.
        (void)write(frameNativeMessage(answerNativeMessage(*body)));
    }
}

}  // namespace tavrel::host
