#pragma once
// Fitting the presenter's name into the label of the shared picture: the name is drawn whole when
// it fits into a third of the picture's width (less the logo's room), otherwise it is shortened
// character by character and ends in "...". The text is measured by the same text overlay, font and
// settings that draw the label, so what was measured is what is drawn.

#include <gst/gst.h>

#include <optional>
#include <string>

namespace tessura::media {

// The label texts for playing and for paused (the same fitted text) and their rendered widths.
// A text is missing when the measuring did not get that far.
struct FittedLabel {
    std::optional<std::string> name;
    int nameWidth = 0;
    std::optional<std::string> namePaused;
    int namePausedWidth = 0;
};

// Sets the text an overlay draws, exactly as given (the overlay would read markup otherwise).
void setLabelText(GstElement* overlay, const std::string& text);

// The Pango font description of the label for a picture height.
std::string labelFontDescription(int height);

// Measures in a pipeline of its own, waiting at most `seconds`. Nothing when the measuring pipeline
// cannot be built.
std::optional<FittedLabel> fitPresenterName(const std::string& name, int width, int height, double seconds);

// The text without its last character (a whole UTF-8 sequence; a stray byte counts as one).
std::string dropLastCharacter(const std::string& utf8);

}  // namespace tessura::media
