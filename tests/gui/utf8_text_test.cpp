/*
 * Checks that LenientFromUtf8 decodes valid UTF-8 unchanged and puts one U+FFFD in place of each
 * byte that it cannot use, without losing the text around it.
 */
#include "ui/gui/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace utf8_text_test {
namespace {

// Replacement goes by byte, not by sequence: the cut-off E2 82 gives two characters, and the
// encoded surrogate ED A0 80 gives three. U+10FFFF is the last valid value, so F4 90 80 80 is
// refused.
TEST(LenientUtf8, InvalidBytesBecomeReplacementCharacters) {
    const struct {
        std::string bytes;
        std::u32string shown;
    } cases[] = {
        {"plain", U"plain"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", U"caf\u00e9 \u20ac \U0001F642"},
        {"a\xff"
         "b",
         U"a\uFFFDb"},
        {"a\x80\x80"
         "b",
         U"a\uFFFD\uFFFDb"},
        {"cut \xe2\x82", U"cut \uFFFD\uFFFD"},
        {"\xe2\x82"
         "x",
         U"\uFFFD\uFFFDx"},
        {"overlong \xc0\xaf \xe0\x80\xaf", U"overlong \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD"},
        {"surrogate \xed\xa0\x80", U"surrogate \uFFFD\uFFFD\uFFFD"},
        {"beyond \xf4\x90\x80\x80", U"beyond \uFFFD\uFFFD\uFFFD\uFFFD"},
        {"last \xf4\x8f\xbf\xbf", U"last \U0010FFFF"},
        {std::string("nul\0kept", 8), std::u32string(U"nul\0kept", 8)},
    };
    for (const auto& item : cases) {
        // Passing the size lets the text hold a NUL.
        const wxString decoded = LenientFromUtf8(item.bytes.data(), item.bytes.size());
        std::u32string shown;
        for (wxUniChar c : decoded) shown += static_cast<char32_t>(c.GetValue());
        EXPECT_EQ(shown, item.shown) << item.bytes;
    }
}

TEST(LenientUtf8, NullTextIsEmpty) {
    EXPECT_TRUE(LenientFromUtf8(nullptr).empty());
    EXPECT_EQ(LenientFromUtf8("abc"), wxString("abc"));
}

}  // namespace
}  // namespace utf8_text_test
