/*
 * Resolves colour texts, keeps the theme's colours beside a chained hash map of named groups, and
 * fills the colours that dialog records leave unset. ParseColour looks up groups stored earlier
 * through SetColour, so a group has to be set before a text that names it is parsed. The value -1
 * means unset throughout, which lets a failed lookup pass through the filling functions without a
 * check. ApplyDialogThemeDefaults walks down from a dialog to its sub-dialogs, elements, fields
 * and buttons, settling the dialog's own two colours first because elements and fields fall back
 * on them.
 */
#include "engine/colour_theme.h"

#include <cctype>
#include <cstring>

namespace {

// k must lie between 1 and 31, as a shift by 32 is undefined; the callers pass constants from 4 to
// 25.
uint32_t Rotate(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// The steps are laid out as the table of rotations they are.
// clang-format off
void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    // Each statement reads words that earlier ones changed, so reordering them would change the
    // hash of texts longer than 12 bytes.
    a -= c; a ^= Rotate(c, 4);  c += b;
    b -= a; b ^= Rotate(a, 6);  a += c;
    c -= b; c ^= Rotate(b, 8);  b += a;
    a -= c; a ^= Rotate(c, 16); c += b;
    b -= a; b ^= Rotate(a, 19); a += c;
    c -= b; c ^= Rotate(b, 4);  b += a;
}

// Runs once, over the last 1 to 12 bytes. It ends on c because c alone is returned.
void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= Rotate(b, 14);
    a ^= c; a -= Rotate(c, 11);
    b ^= a; b -= Rotate(a, 25);
    c ^= b; c -= Rotate(b, 16);
    a ^= c; a -= Rotate(c, 4);
    b ^= a; b -= Rotate(a, 14);
    c ^= b; c -= Rotate(b, 24);
}
// clang-format on

// Up to four bytes as a little-endian word.
uint32_t Word(const uint8_t* k, size_t n) {
    uint32_t word = 0;
    // Shifting byte by byte gives the same word on any byte order and alignment. Missing bytes
    // count as zero: 0x61 0x62 with n = 2 gives 0x6261.
    for (size_t i = 0; i < n && i < 4; ++i) word |= static_cast<uint32_t>(k[i]) << (8 * i);
    return word;
}

// The -1 for any other character, NUL included, is what ends the digit loop at the end of a text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// strtoul(text, 0, 16) with a 32-bit unsigned long.
uint32_t ParseUnsigned32(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // The prefix is skipped only when a digit follows it; "0xg" is read as the digit 0, stopping
    // at the x.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && HexValue(text[2]) >= 0) text += 2;
    uint64_t value = 0;
    for (; HexValue(*text) >= 0; ++text) {
        value = value * 16 + static_cast<uint64_t>(HexValue(*text));
        // Checked after each digit, so the 64-bit value cannot overflow. An overflow returns
        // before the sign is applied: "-100000000" gives 0xFFFFFFFF too.
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    const auto result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

bool StartsWithGroupPrefix(const char* text) {
    static const char kPrefix[] = "group:";
    for (int i = 0; i < 6; ++i) {
        // A NUL differs from each prefix character, so a shorter text ends the loop at its own
        // end. kPrefix has to stay lower-case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return false;
    }
    return true;
}

// A colour already set wins over the theme, and a value of -1 leaves the colour unset for a later
// fill.
void Fill(int32_t& colour, int32_t value) {
    if (colour == -1) colour = value;
}

}  // namespace

uint32_t HashLittle(const void* data, size_t length, uint32_t initval) {
    uint32_t a = 0xdeadbeef + static_cast<uint32_t>(length) + initval;
    uint32_t b = a;
    uint32_t c = a;
    const auto* k = static_cast<const uint8_t*>(data);
    // Strictly greater, so that the last block is left for Final: 12 bytes skip the loop, 13 go
    // round once and leave 1.
    while (length > 12) {
        a += Word(k, 4);
        b += Word(k + 4, 4);
        c += Word(k + 8, 4);
        Mix(a, b, c);
        length -= 12;
        k += 12;
    }
    // Reached with nothing left only for empty input, which returns the start value unmixed.
    if (length == 0) return c;
    a += Word(k, length);
    if (length > 4) b += Word(k + 4, length - 4);
    if (length > 8) c += Word(k + 8, length - 8);
    Final(a, b, c);
    return c;
}

uint32_t HashLittle(const char* text) {
    if (!text) return 0;
    return HashLittle(text, std::strlen(text));
}

// set finds its current size in this table by value to step to the next, so the bucket array must
// only ever have a size listed here.
const int32_t StringHashMap::HashBucketCounts[kGrowthSteps] = {
    13,      29,      59,       127,      257,      521,       1049,      2099,      4201,
    8419,    16843,   33703,    67409,    134837,   269683,    539389,    1078787,   2157587,
    4315183, 8630387, 17260781, 34521589, 69043189, 138086407, 276172823, 552345671, 1104691373,
};

// The first size is set at once because findNode and set divide by the bucket count.
StringHashMap::StringHashMap() { buckets_.resize(HashBucketCounts[0]); }

StringHashMap::~StringHashMap() {
    for (Node* head : buckets_) {
        // Only the key texts are freed here, as the nodes belong to nodeStore_.
        for (Node* node = head; node; node = node->next) delete[] node->key;
    }
}

StringHashMap::Node* StringHashMap::findNode(const char* key) const {
    if (!key) return nullptr;
    // set and rehash must pick the bucket by this same formula, or stored keys would no longer be
    // found.
    const uint32_t bucket = HashLittle(key) % static_cast<uint32_t>(buckets_.getCount());
    for (Node* node = buckets_[static_cast<int>(bucket)]; node; node = node->next) {
        if (std::strcmp(node->key, key) == 0) return node;
    }
    return nullptr;
}

int32_t StringHashMap::find(const char* key) const {
    const Node* node = findNode(key);
    return node ? node->value : -1;
}

void StringHashMap::set(const char* key, int32_t value) {
    if (!key) return;
    if (Node* node = findNode(key)) {
        node->value = value;
        return;
    }
    const int buckets = buckets_.getCount();
    // The division rounds down: with 13 buckets, 9 keys give 69 and 10 give 76, so adding the
    // eleventh key grows the array. The 64-bit product keeps large counts from overflowing.
    if (static_cast<int64_t>(count_) * 100 / buckets > 75) {
        // At the last size no step matches, so the map keeps its buckets and the chains just grow
        // longer.
        for (int i = 0; i + 1 < kGrowthSteps; ++i) {
            if (HashBucketCounts[i] == buckets) {
                rehash(HashBucketCounts[i + 1]);
                break;
            }
        }
    }
    Node* node = nodeStore_.add();
    const size_t length = std::strlen(key);
    node->key = new char[length + 1];
    std::memcpy(node->key, key, length + 1);
    node->value = value;
    // The bucket is worked out after any growth, since a new bucket count moves the key.
    Node*& head = buckets_[static_cast<int>(HashLittle(key) % static_cast<uint32_t>(buckets_.getCount()))];
    node->next = head;
    head = node;
    ++count_;
}

void StringHashMap::rehash(int newCount) {
    PArray<Node*> fresh(1000);
    fresh.resize(newCount);
    for (Node* node : buckets_) {
        while (node) {
            // Saved first, because linking the node into its new chain overwrites next. Nodes are
            // relinked, not copied, so their addresses and keys stay as they are.
            Node* next = node->next;
            Node*& head = fresh[static_cast<int>(HashLittle(node->key) % static_cast<uint32_t>(newCount))];
            node->next = head;
            head = node;
            node = next;
        }
    }
    buckets_ = std::move(fresh);
}

// The order must follow ThemeKey, whose values index this table.
const char* const ThemeKeyNames[kThemeKeyCount] = {
    "DialogBackground",
    "DialogForeground",
    "ListBackground",
    "InputBoxBackground",
    "InputBoxText",
    "LinkButtons",
    "ButtonsBackground",
    "ButtonsText",
    "ActiveButtonsBackground",
    "ActiveButtonsText",
    "ActiveText",
    "InactiveText",
    "HighlightedText",
    "ProgressBarForeground",
    "ProgressBarBackground",
    "FieldForeground",
    "FieldBackground",
    "InvalidFieldForeground",
    "InvalidFieldBackground",
    "StaticElements",
};

ColourTheme::ColourTheme() {
    // Zero could not mark an unset colour, as it is black.
    for (int32_t& colour : colours_) colour = -1;
}

void ColourTheme::SetColour(int32_t colour, int index, const char* name) {
    if (index >= 0 && index < kThemeKeyCount) {
        colours_[index] = colour;
        return;
    }
    if (index == kThemeCustomGroup && name && *name) groups_.set(name, colour);
}

int32_t ColourTheme::GetColour(int index) const {
    if (index < 0 || index >= kThemeKeyCount) return -1;
    return colours_[index];
}

int32_t ColourTheme::ParseColour(const char* text) const {
    if (!text) return -1;
    // "Group:" alone looks up the empty name, which SetColour never stores, and so gives -1.
    if (std::strlen(text) >= 6 && StartsWithGroupPrefix(text)) return groups_.find(text + 6);
    return ParseHexColour(text);
}

int32_t ColourTheme::ParseHexColour(const char* text) {
    if (!text) return -1;
    const uint32_t v = ParseUnsigned32(text);
    // "FF8000" becomes 0x0080FF. The top byte is dropped, so a text that is not null never yields
    // -1, even when its number overflows.
    return static_cast<int32_t>(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF));
}

void ApplyDialogThemeDefaults(const ColourTheme& theme, DialogDesc& dialog) {
    Fill(dialog.colours.first, theme.GetColour(kThemeDialogBackground));
    Fill(dialog.colours.second, theme.GetColour(kThemeDialogForeground));
    // A sub-dialog is a page of its own: the theme's dialog colours, not its
    // parent's, and its own records filled as well.
    if (dialog.HasSubDialogs()) {
        for (DialogDesc& sub : dialog.subDialogs) ApplyDialogThemeDefaults(theme, sub);
    }
    // Passes the dialog's background as filled above, so a colour set on the dialog itself reaches
    // its elements ahead of the theme's.
    for (ElementDesc& element : dialog.elements) ApplyElementThemeDefaults(theme, element, dialog.colours.first);
    for (FieldDesc& field : dialog.fields) {
        ApplyFieldThemeDefaults(theme, field, dialog.colours.first, dialog.colours.second);
    }
    for (ButtonDesc& button : dialog.buttons) ApplyButtonThemeDefaults(theme, button);
}

void ApplyElementThemeDefaults(const ColourTheme& theme, ElementDesc& element, int32_t dialogBackground) {
    switch (element.type) {
        case kElementText:
            Fill(element.fgColour, theme.GetColour(kThemeActiveText));
            Fill(element.bkgColour, dialogBackground);
            break;
        case kElementImage:
        case kElementSlideShow:
            Fill(element.bkgColour, dialogBackground);
            break;
        case kElementHLine:
        case kElementBorder:
            Fill(element.fgColour, theme.GetColour(kThemeStaticElements));
            break;
        case kElementRichEditText:
        case kElementTaskLB:
        case kElementHtmlEditText:
        case kElementPlainEditText:
            Fill(element.bkgColour, theme.GetColour(kThemeListBackground));
            break;
        case kElementProgress:
            Fill(element.fgColour, theme.GetColour(kThemeProgressBarForeground));
            Fill(element.bkgColour, theme.GetColour(kThemeProgressBarBackground));
            break;
        case kElementList:
            Fill(element.fgColour, theme.GetColour(kThemeActiveText));
            Fill(element.bkgColour, theme.GetColour(kThemeListBackground));
            break;
        default:
            break;
    }
}

void ApplyFieldThemeDefaults(const ColourTheme& theme, FieldDesc& field, int32_t dialogBackground,
                             int32_t dialogForeground) {
    const int32_t fieldBackground = theme.GetColour(kThemeFieldBackground);
    // The theme's field background comes before the dialog's; if both are -1, the field's stays
    // unset.
    Fill(field.fieldBackground, fieldBackground != -1 ? fieldBackground : dialogBackground);
    // The label follows the dialog's text when the theme styles field text
    // of its own, and the active text otherwise.
    const bool fieldForegroundSet = theme.GetColour(kThemeFieldForeground) != -1;
    Fill(field.labelColour, fieldForegroundSet ? dialogForeground : theme.GetColour(kThemeActiveText));
    Fill(field.inputBkgColour, theme.GetColour(kThemeInputBoxBackground));
    Fill(field.inputFgColour, theme.GetColour(kThemeInputBoxText));
    Fill(field.buttonBkgColour, theme.GetColour(kThemeButtonsBackground));
    Fill(field.buttonFgColour, theme.GetColour(kThemeButtonsText));
    Fill(field.invalidBkgColour, theme.GetColour(kThemeInvalidFieldBackground));
    Fill(field.invalidFgColour, theme.GetColour(kThemeInvalidFieldForeground));
}

void ApplyButtonThemeDefaults(const ColourTheme& theme, ButtonDesc& button) {
    const bool link = (button.flags & kButtonLinkStyle) != 0;
    Fill(button.fgColour, theme.GetColour(link ? kThemeLinkButtons : kThemeButtonsText));
    Fill(button.bkgColour, theme.GetColour(kThemeButtonsBackground));
    const int32_t activeText = theme.GetColour(kThemeActiveButtonsText);
    // Must follow the fills above, as the active colours fall back on the button's own: a link
    // button without a theme active text keeps its link colour when active.
    Fill(button.activeFgColour, activeText != -1 ? activeText : button.fgColour);
    const int32_t activeBackground = theme.GetColour(kThemeActiveButtonsBackground);
    Fill(button.activeBkgColour, activeBackground != -1 ? activeBackground : button.bkgColour);
}
