/*
 * Wraps and shortens texts with a made-up measure instead of a real font, so the expected line
 * breaks hold on any machine. Both functions under test take the measure as an argument.
 */
#include "ui/gui/text_fitting.h"

#include <gtest/gtest.h>

#include <string>

namespace text_fitting_test {
namespace {

// Ten pixels a character, twenty for a character of the wide scripts.
int MeasuredWidth(const wxString& text) {
    int width = 0;
    // From U+2E80 on a character counts double, so a line of 100 holds ten Latin or five Japanese
    // characters.
    for (const wxUniChar c : text) width += c.GetValue() >= 0x2E80 ? 20 : 10;
    return width;
}

wxString Utf8(const char* text) { return wxString::FromUTF8(text); }

TEST(TextWrapping, BreaksAtBlanksBetweenWideCharactersAndInsideTooLongWords) {
    const struct {
        const char* what;
        const char* text;
        int width;
        const char* wrapped;
    } cases[] = {
        {"words at blanks", "Welcome to the Kavo Demo", 100, "Welcome to\nthe Kavo\nDemo"},
        {"a text that fits", "Welcome", 100, "Welcome"},
        {"runs of blanks go where a line breaks", "one   two  three", 70, "one\ntwo\nthree"},
        {"a word wider than a line", "abcdefghijklmno xy", 100, "abcdefghij\nklmno xy"},
        {"own line ends stay", "one\n\ntwo", 100, "one\n\ntwo"},
        {"Japanese between its characters", "ようこそ。デモのインストーラーです。", 100,
         "ようこそ。\nデモのイン\nストーラー\nです。"},
        {"a closing mark stays with its character", "デモです。", 80, "デモで\nす。"},
        {"Japanese and Latin mixed", "Kavo デモへようこそ", 100, "Kavo デモ\nへようこそ"},
        {"Cyrillic words at blanks", "Добро пожаловать в установщик", 120, "Добро\nпожаловать в\nустановщик"},
        {"no width leaves the text", "Welcome to the demo", 0, "Welcome to the demo"},
        {"an empty text", "", 100, ""},
    };
    for (const auto& c : cases) {
        const wxString wrapped = WrapToWidth(Utf8(c.text), c.width, MeasuredWidth);
        EXPECT_EQ(wrapped.utf8_string(), c.wrapped) << c.what;
        // Without a width nothing is wrapped, so the check of line widths can't apply.
        if (c.width <= 0) continue;
        // The zero escape character makes wxSplit take backslashes as ordinary text.
        for (const wxString& line : wxSplit(wrapped, '\n', '\0')) EXPECT_LE(MeasuredWidth(line), c.width) << c.what;
    }
}

TEST(TextShortening, TheMiddleGoesAndBothEndsStay) {
    // At 200 there is room for 20 characters: the dots take 3, the front 9 and the back 8, so the
    // odd one goes to the front. The dots stay even where they are too wide, as at 10.
    const struct {
        const char* text;
        int width;
        const char* shortened;
    } cases[] = {
        {"C:\\Program Files\\Kavo", 210, "C:\\Program Files\\Kavo"},
        {"C:\\Program Files\\Kavo", 200, "C:\\Progra...les\\Kavo"},
        {"C:\\Program Files\\Kavo", 100, "C:\\P...avo"},
        {"C:\\Program Files\\Kavo", 40, "C..."},
        {"abcdefgh", 30, "..."},
        {"abcdefgh", 10, "..."},
    };
    for (const auto& c : cases) {
        const wxString shortened = ShortenInMiddle(c.text, c.width, MeasuredWidth);
        EXPECT_EQ(shortened.utf8_string(), c.shortened) << c.text << " in " << c.width;
    }
}

}  // namespace
}  // namespace text_fitting_test
