/*
 * Builds the argument arrays for hub calls and reads back what the hub sends. A result or event
 * goes through firstArgument() to a Reading, whose operator[] steps into maps and whose
 * conversions supply a default for a missing or mistyped value. readStreamKeys() stays apart from
 * that path because it has to report a mistyped field.
 */
#include "common/HubProtocol.h"

#include <climits>
#include <cmath>

namespace tessura::hub {

namespace {

const json& nothing()
{
    // Static because a Reading keeps the address of this value after nothing() has returned.
    static const json null;
    return null;
}

}  // namespace

json displayNameBytes(const std::string& displayName)
{
    return json::binary(std::vector<std::uint8_t>(displayName.begin(), displayName.end()));
}

json clientConnectWithCode(int code, const std::string& displayName)
{
    return json::array({code, displayNameBytes(displayName), value::ClientKind});
}

json clientConnectWithoutCode(const std::string& displayName)
{
    // The first item is a string here, whereas the lists that carry a code start with an integer.
    return json::array({value::NoCode, displayNameBytes(displayName), value::ClientKind});
}

json clientConnectStart(int code, const std::string& displayName)
{
    return json::array({code, displayNameBytes(displayName), value::ClientKind, false});
}

json streamGetPipeline(const std::string& ownAddress, const std::string& streamName, const std::string& codecName,
                       const std::optional<std::string>& presenterSessionId)
{
    json args = json::array({ownAddress, value::ClientKind, streamName, codecName});
    // Without a session id the list ends at four items; no null is sent in its place.
    if (presenterSessionId) args.push_back(*presenterSessionId);
    return args;
}

json integerFlag(bool on)
{
    // Passing the bool itself would produce a JSON boolean, as in booleanFlag().
    return json::array({on ? 1 : 0});
}

json booleanFlag(bool on)
{
    return json::array({on});
}

json word(const std::string& text)
{
    return json::array({text});
}

Reading Reading::operator[](const char* key) const
{
    if (!_value->is_object()) return Reading(nothing());
    auto it = _value->find(key);
    // Both branches are const json lvalues, so the Reading points at the stored element and not at
    // a temporary copy.
    return Reading(it == _value->end() ? nothing() : *it);
}

int Reading::asInt() const
{
    const json& v = *_value;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Must precede the is_number_integer() test, which is also true for unsigned values. Numbers
    // out of range are clamped: 3000000000 gives INT_MAX.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() > INT_MAX ? INT_MAX : static_cast<int>(v.get<std::uint64_t>());
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // NaN would fail both comparisons below and reach the cast, which is undefined for it.
        // Other values are clamped, then cut toward zero: -2.9 gives -2.
        if (std::isnan(d)) return 0;
        return d >= double(INT_MAX) ? INT_MAX : d <= double(INT_MIN) ? INT_MIN : static_cast<int>(d);
    }
    return 0;
}

bool Reading::asFlag() const
{
    const json& v = *_value;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;  // also unsigned: non-zero stays non-zero
    // A fraction counts as set: 0.5 is true here, although asInt() cuts it to 0.
    if (v.is_number_float()) return v.get<double>() != 0.0;
    return false;
}

std::string Reading::asString() const
{
    return _value->is_string() ? _value->get<std::string>() : std::string();
}

std::string Reading::asText() const
{
    if (_value->is_binary()) {
        const auto& bytes = _value->get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    return asString();
}

Reading firstArgument(const json& args)
{
    if (args.is_array() && !args.empty()) return Reading(args[0]);
    return Reading(nothing());
}

StreamKeysInStatus readStreamKeys(const json& status)
{
    using Kind = StreamKeysInStatus::Kind;
    StreamKeysInStatus out;
    if (!status.is_object()) return out;
    const auto key = status.find("cryptoKey");
    const auto nonce = status.find("cryptoNonce");
    const bool hasKey = key != status.end(), hasNonce = nonce != status.end();
    if (!hasKey && !hasNonce) return out;
    // A null field counts as present, so it ends as Malformed, not Absent.
    if ((hasKey && !key->is_string()) || (hasNonce && !nonce->is_string())) {
        out.kind = Kind::Malformed;
        return out;
    }
    out.kind = Kind::Named;
    if (hasKey) out.key = key->get<std::string>();
    if (hasNonce) out.nonce = nonce->get<std::string>();
    return out;
}

}  // namespace tessura::hub
