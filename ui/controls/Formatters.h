#pragma once
// The number formatters of the client's input fields, as validators of Qt line edits.
//
// While the user types, a formatter accepts the empty text, or a text no longer than its limit
// that reads completely as one integer (white space around it and a sign are allowed). The
// finished text is a value when it is within the formatter's range.
//
// | formatter                | format     | range          | nil symbol | typed text at most |
// | DigitFormatter           | "0"        | 0 - 9          | "*"        | 1                  |
// | DigitsFormatter          | "00000000" | 0 - 99999999   | none       | 8                  |
// | CodeFormatter            | "0000"     | 0 - 9999       | none       | 4                  |
// | IPAddressDigitFormatter  | "0"        | 0 - 255        | "999"      | 3                  |

#include <QString>
#include <QValidator>

#include <optional>

namespace tessura::ui {

struct NumberFormat {
    QString format;  // zeros: the least number of digits a value is written with
    long long minimum = 0;
    long long maximum = 0;
    std::optional<QString> nilSymbol;
    int maxPartialLength = 0;
};

class NumberFormatter : public QValidator {
    Q_OBJECT
public:
    explicit NumberFormatter(NumberFormat format, QObject* parent = nullptr);

    const NumberFormat& numberFormat() const { return _format; }

    // The partial-string rule alone.
    static bool isPartialStringValid(const QString& text, int maxLength);
    bool isPartialStringValid(const QString& text) const { return isPartialStringValid(text, _format.maxPartialLength); }

    // The value of a finished text: nothing when it is empty, no integer or out of range.
    std::optional<long long> valueForString(const QString& text) const;
    // How a value is written: zero-padded to the format, the nil symbol (or "") for nothing.
    QString stringForValue(std::optional<long long> value) const;

    State validate(QString& input, int& pos) const override;

private:
    NumberFormat _format;
};

class DigitFormatter : public NumberFormatter {
    Q_OBJECT
public:
    explicit DigitFormatter(QObject* parent = nullptr);
};

class DigitsFormatter : public NumberFormatter {
    Q_OBJECT
public:
    explicit DigitsFormatter(QObject* parent = nullptr);
};

class CodeFormatter : public NumberFormatter {
    Q_OBJECT
public:
    explicit CodeFormatter(QObject* parent = nullptr);
};

class IPAddressDigitFormatter : public NumberFormatter {
    Q_OBJECT
public:
    explicit IPAddressDigitFormatter(QObject* parent = nullptr);
};

}  // namespace tessura::ui
