// The implementation of what log_line.hpp declares; it may use core, platform and nlohmann/json.
#include "logs/log_line.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/uuid.hpp"

namespace tavrel::logs {
namespace {

// Turns log entries into single JSON lines, reads such lines back, and lays out a list as plain
// text. Writing goes through LogLineFormatter::append, which renders the local timestamp and
// passes each text value through the escaping done here, so a value cannot break its line. The
// formatter keeps the date and time of the last second it rendered, so one instance suits a run of
// entries but needs outside locking if threads share it. parseLogLine is lenient about missing
// members, strict about wrong types.
void appendJsonString(std::string &out, std::string_view raw) {
    // Invalid UTF-8 would make the whole line unreadable later; replace the bad bytes.
    std::string sanitized;
    // The view may end up pointing into `sanitized`, which is why that string is declared outside
    // the branch.
    std::string_view text = raw;
    if (!core::isValidUtf8(raw)) {
        sanitized = core::sanitizeUtf8(raw);
        text = sanitized;
    }
    out += '"';
    // Copy runs that need no escaping in one go; most log text is such a run.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would be escaped as control characters.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
        out.append(text, runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            }
        }
    }
    // Adds what follows the last escaped character, or the whole text when nothing needed
    // escaping.
    out.append(text, runStart, text.size() - runStart);
    out += '"';
}

// The name is written unescaped, so pass plain literals. The leading comma means another member
// must already stand before it.
void appendMember(std::string &out, std::string_view name, std::string_view value) {
    out += ",\"";
    out += name;
    out += "\":";
    appendJsonString(out, value);
}

}  // namespace

void LogLineFormatter::append(std::string &out, const core::LogEntry &e) {
    const auto micros = e.ts.time_since_epoch().count();
    std::int64_t second = micros / 1'000'000;
    int fraction = static_cast<int>(micros % 1'000'000);
    // Division rounds toward zero, so times before 1970 need a borrow: -1 microsecond gives second
    // 0 and fraction -1, corrected to second -1 and fraction 999999.
    if (fraction < 0) {
        fraction += 1'000'000;
        --second;
    }
    if (second != cachedSecond_) {
        const auto c = core::toLocalCalendar(core::DateTime{std::chrono::seconds{second}});
        std::snprintf(cachedPrefix_, sizeof cachedPrefix_, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day,
                      c.hour, c.minute, c.second);
        cachedSecond_ = second;
    }
    // "yyyy-MM-ddTHH:mm:ss" + ".mmm" + "uuu" only when the microseconds are not zero.
    char ts[27];
    std::memcpy(ts, cachedPrefix_, 19);
    ts[19] = '.';
    // Fills six digits from the right, keeping leading zeros: a fraction of 5000 becomes "005000".
    for (int i = 25; i >= 20; --i) {
        ts[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    const std::size_t tsLength = std::memcmp(ts + 23, "000", 3) == 0 ? 23 : 26;

    out += "{\"id\":";
    appendJsonString(out, e.id);
    appendMember(out, "ts", std::string_view(ts, tsLength));
    appendMember(out, "level", core::name(e.level));
    appendMember(out, "source", e.source);
    appendMember(out, "message", e.message);
    if (e.details) appendMember(out, "details", *e.details);
    if (e.stack) appendMember(out, "stack", *e.stack);
    out += "}\n";
}

std::string formatLogLine(const core::LogEntry &e) {
    std::string out;
    out.reserve(128 + e.message.size() + (e.details ? e.details->size() : 0));
    // A new formatter starts with an empty cache, so each call pays for the zone lookup.
    LogLineFormatter().append(out, e);
    return out;
}

std::optional<core::LogEntry> parseLogLine(std::string_view line, core::DateTime now) {
    if (core::trim(line).empty()) return std::nullopt;
    const auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;

    // A member present with a non-string value makes the whole line unusable.
    auto text = [&json](const char *key, bool &bad) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end()) return std::nullopt;
        if (!it->is_string()) {
            bad = true;
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    bool bad = false;
    auto id = text("id", bad);
    auto ts = text("ts", bad);
    auto level = text("level", bad);
    auto source = text("source", bad);
    auto message = text("message", bad);
    auto details = text("details", bad);
    auto stack = text("stack", bad);
    // JSON null is not a string either, so "details":null rejects the line, while leaving the
    // member out is fine.
    if (bad) return std::nullopt;

    core::LogEntry e;
    e.id = id ? *id : core::uuidV4();
    e.ts = now;
    if (ts) {
        // An unreadable time keeps `now` instead of rejecting the line.
        if (auto parsed = core::parseIso8601(*ts)) e.ts = *parsed;
    }
    e.level = level ? core::fromName<core::LogLevel>(*level).value_or(core::LogLevel::info) : core::LogLevel::info;
    e.source = source.value_or("");
    e.message = message.value_or("");
    e.details = std::move(details);
    e.stack = std::move(stack);
    return e;
}

std::string exportText(const std::vector<core::LogEntry> &entries) {
    std::vector<const core::LogEntry *> ordered;
    ordered.reserve(entries.size());
    for (const auto &e : entries) ordered.push_back(&e);
    // Entries with equal times keep their order from the list.
    std::stable_sort(ordered.begin(), ordered.end(), [](auto *a, auto *b) { return a->ts < b->ts; });

    std::string out;
    for (const auto *e : ordered) {
        std::string levelLabel(core::label(e->level));
        // Pads short labels to seven characters so the columns line up; longer ones are not cut.
        levelLabel.resize(std::max<std::size_t>(levelLabel.size(), 7), ' ');
        out +=
            core::formatLocalDateTimeMillis(e->ts) + " [" + levelLabel + "] [" + e->source + "] " + e->message + "\n";
        if (e->details) out += "    details: " + *e->details + "\n";
        if (e->stack) out += "    stack: " + *e->stack + "\n";
    }
    return out;
}

}  // namespace tavrel::logs
