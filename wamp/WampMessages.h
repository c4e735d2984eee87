#pragma once
// WAMP v2 message codes of the basic profile (the roles caller, subscriber and publisher) and the
// rules for ids.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tessura::wamp {

enum MessageCode : int {
    kHello = 1,
    kWelcome = 2,
    kAbort = 3,
    kGoodbye = 6,
    kError = 8,
    kPublish = 16,
    kPublished = 17,
    kSubscribe = 32,
    kSubscribed = 33,
    kUnsubscribe = 34,
    kUnsubscribed = 35,
    kEvent = 36,
    kCall = 48,
    kResult = 50,
};

// Ids are integers from 0 to 2^53, so that every peer can hold them in a double.
inline constexpr std::uint64_t kMaxId = std::uint64_t(1) << 53;

// An id on the wire: a non-negative integer not above kMaxId (a boolean or a float is not one).
inline bool isId(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMaxId;
    if (value.is_number_integer()) return value.get<std::int64_t>() >= 0 && value.get<std::uint64_t>() <= kMaxId;
    return false;
}

// The request id that follows `previous` in a session: 1, 2, ... kMaxId, then 1 again.
inline std::uint64_t nextRequestId(std::uint64_t previous)
{
    return previous >= kMaxId ? 1 : previous + 1;
}

}  // namespace tessura::wamp
