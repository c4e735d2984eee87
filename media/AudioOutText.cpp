#include "media/AudioOutText.h"

#include "common/HubProtocol.h"
#include "media/PipelineText.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

namespace tessura::media {

const char* const kAudioOutPipelineHead =
    "appsrc name=audiosrc ! audioconvert ! audioresample ! volume name=volume ! watchdog name=audio_out_watchdog";

namespace {

// A scanner over pipeline text that knows what the launch syntax treats as one value: quoted
// strings (with their escapes) and unquoted runs up to a blank or a link.
class Scanner {
public:
    explicit Scanner(const std::string& text) : _text(text) {}

    bool blank(size_t i) const { return i < _text.size() && std::isspace(static_cast<unsigned char>(_text[i])); }
    static bool identifierChar(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':';
    }
    size_t skipBlanks(size_t i) const
    {
        while (blank(i)) ++i;
        return i;
    }
    // The end of the quoted string that begins at i.
    size_t skipQuoted(size_t i) const
    {
        const char quote = _text[i++];
        while (i < _text.size() && _text[i] != quote) i += _text[i] == '\\' ? 2 : 1;
        return std::min(i + 1, _text.size());
    }
    // The end of the value that begins at i.
    size_t skipValue(size_t i) const
    {
        if (i < _text.size() && (_text[i] == '"' || _text[i] == '\'')) return skipQuoted(i);
        while (i < _text.size() && !blank(i) && _text[i] != '!') {
            if (_text[i] == '"' || _text[i] == '\'') i = skipQuoted(i);
            else ++i;
        }
        return i;
    }

    // The property assignment (name and value) that begins at i after blanks, if any; `next`
    // receives the position after it.
    struct Assignment {
        std::string name;
        std::string value;
    };
    std::optional<Assignment> assignment(size_t i, size_t& next) const
    {
        i = skipBlanks(i);
        size_t start = i;
        while (i < _text.size() && identifierChar(_text[i])) ++i;
        if (i == start) return std::nullopt;
        size_t equals = skipBlanks(i);
        if (equals >= _text.size() || _text[equals] != '=') return std::nullopt;
        size_t valueStart = skipBlanks(equals + 1);
        next = skipValue(valueStart);
        std::string value = _text.substr(valueStart, next - valueStart);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return Assignment{_text.substr(start, i - start), value};
    }

    // Element words: runs of identifier characters outside quoted strings and outside property
    // values, each with whether it is followed by an assignment of "name".
    struct Element {
        size_t begin;
        size_t end;
        bool named;
    };
    std::vector<Element> elements(const std::string& factory, bool& nameTaken) const
    {
        std::vector<Element> found;
        size_t i = 0;
        while (i < _text.size()) {
            char c = _text[i];
            if (c == '"' || c == '\'') {
                i = skipQuoted(i);
                continue;
            }
            if (!identifierChar(c)) {
                ++i;
                continue;
            }
            size_t next = 0;
            if (auto a = assignment(i, next)) {
                // A property of the element before.
                if (a->name == "name" && a->value == kAudioOutUdpSinkName) nameTaken = true;
                i = next;
                continue;
            }
            size_t end = i;
            while (end < _text.size() && identifierChar(_text[end])) ++end;
            // Words that end in "." refer to a named element; anything else is a factory.
            bool reference = end < _text.size() && _text[end] == '.';
            if (!reference && _text.compare(i, end - i, factory) == 0) {
                Element element{i, end, false};
                // Its properties follow up to the next link or the next word that is not one.
                size_t at = end;
                while (auto a = assignment(at, next)) {
                    if (a->name == "name") element.named = true;
                    at = next;
                }
                found.push_back(element);
            }
            i = end;
        }
        return found;
    }

private:
    const std::string& _text;
};

}  // namespace

std::string completeAudioOutPipeline(const std::string& hubText, const std::string& hubIp)
{
    std::string text = hubText;
    text = replaceAll(text, kAudioOutMarker, std::string("identity name=") + kAudioOutJoint + " ! ");
    text = replaceAll(text, hub::value::HubIpPlaceholder, hubIp);

    bool nameTaken = false;
    std::vector<Scanner::Element> sinks = Scanner(text).elements("udpsink", nameTaken);
    if (nameTaken) return text;
    for (const auto& sink : sinks) {
        if (sink.named) continue;
        // Only one: two elements of one name do not build.
        text.insert(sink.end, std::string(" name=") + kAudioOutUdpSinkName);
        break;
    }
    return text;
}

double volumeForLevel(std::uint8_t level)
{
    return (std::pow(10.0, level / 255.0) - 1.0) / 9.0;
}

}  // namespace tessura::media
