/*
 * Turns text into bounded integers and back for input fields. One scanner reads the text for both
 * the check while typing and the final value, so the two agree on what an integer is. The
 * subclasses differ only in the settings they pass: zero pattern, range, text for "no value" and
 * length.
 */
#include "ui/controls/Formatters.h"

namespace tessura::ui {

namespace {

// Reads the whole text as one integer: white space, an optional sign, digits, white space.
std::optional<long long> scanWholeInteger(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    const qsizetype digitsStart = i;
    long long value = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        // Texts are a few characters long; saturate rather than overflow on anything longer.
        if (value < 1'000'000'000'000'000LL) value = value * 10 + (text[i].unicode() - u'0');
        ++i;
    }
    // Refuses a lone sign, blank text and "- 5", since digits must follow the sign directly.
    if (i == digitsStart) return std::nullopt;
    while (i < n && text[i].isSpace()) ++i;
    if (i != n) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

NumberFormatter::NumberFormatter(NumberFormat format, QObject* parent) : QValidator(parent), _format(std::move(format)) {}

bool NumberFormatter::isPartialStringValid(const QString& text, int maxLength)
{
    if (text.isEmpty()) return true;
    return text.size() <= maxLength && scanWholeInteger(text).has_value();
}

std::optional<long long> NumberFormatter::valueForString(const QString& text) const
{
    auto value = scanWholeInteger(text);
    if (!value || *value < _format.minimum || *value > _format.maximum) return std::nullopt;
    return value;
}

QString NumberFormatter::stringForValue(std::optional<long long> value) const
{
    if (!value) return _format.nilSymbol.value_or(QString());
    // The zeros in the pattern set the minimum width: "0000" shows 42 as 0042 and -5 as -0005, the
    // sign standing outside the padding.
    const int width = static_cast<int>(_format.format.count(u'0'));
    QString digits = QString::number(*value < 0 ? -*value : *value).rightJustified(width, u'0');
    return *value < 0 ? QStringLiteral("-") + digits : digits;
}

QValidator::State NumberFormatter::validate(QString& input, int&) const
{
    if (!isPartialStringValid(input)) return Invalid;
    if (input.isEmpty() || valueForString(input)) return Acceptable;
    // An integer of allowed length but outside the range, such as 300 with a maximum of 255, may
    // stay while it is edited.
    return Intermediate;
}

DigitFormatter::DigitFormatter(QObject* parent)
    : NumberFormatter(NumberFormat{QStringLiteral("0"), 0, 9, QStringLiteral("*"), 1}, parent)
{
}

DigitsFormatter::DigitsFormatter(QObject* parent)
    : NumberFormatter(NumberFormat{QStringLiteral("00000000"), 0, 99999999, std::nullopt, 8}, parent)
{
}

CodeFormatter::CodeFormatter(QObject* parent)
    : NumberFormatter(NumberFormat{QStringLiteral("0000"), 0, 9999, std::nullopt, 4}, parent)
{
}

// The text for "no value", 999, lies above the maximum, so valueForString reads it back as no
// value.
IPAddressDigitFormatter::IPAddressDigitFormatter(QObject* parent)
    : NumberFormatter(NumberFormat{QStringLiteral("0"), 0, 255, QStringLiteral("999"), 3}, parent)
{
}

}  // namespace tessura::ui
