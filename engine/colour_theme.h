#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/records.h"
#include "utility/array.h"
#include "utility/sequence.h"

// Bob Jenkins' lookup3 hashlittle over length bytes.
uint32_t HashLittle(const void* data, size_t length, uint32_t initval = 0);
// The same over a NUL-terminated text (without its NUL); 0 for null.
uint32_t HashLittle(const char* text);

// Map from a text key to an int, for the custom colour groups. Keys are
// never removed; nodes never move once made.
class StringHashMap {
public:
    static constexpr int kGrowthSteps = 27;
    static const int32_t HashBucketCounts[kGrowthSteps];

    StringHashMap();
    ~StringHashMap();
    StringHashMap(const StringHashMap&) = delete;
    StringHashMap& operator=(const StringHashMap&) = delete;

    // The key's value, or -1 when no key equals it byte for byte.
    int32_t find(const char* key) const;
    // Sets the key's value, adding the key when it is new; the bucket array
    // grows first when the map is more than 75 percent full.
    void set(const char* key, int32_t value);

    int getCount() const { return count_; }
    int getBucketCount() const { return buckets_.getCount(); }

private:
    struct Node {
        char* key;
        int32_t value;
        Node* next;
    };

    Node* findNode(const char* key) const;
    void rehash(int newCount);

    KUtils::Sequence<Node> nodeStore_{1000};
    PArray<Node*> buckets_{1000};
    int32_t count_ = 0;
};

// Indices of the theme colours.
enum ThemeKey : int {
    kThemeDialogBackground = 0,
    kThemeDialogForeground = 1,
    kThemeListBackground = 2,
    kThemeInputBoxBackground = 3,
    kThemeInputBoxText = 4,
    kThemeLinkButtons = 5,
    kThemeButtonsBackground = 6,
    kThemeButtonsText = 7,
    kThemeActiveButtonsBackground = 8,
    kThemeActiveButtonsText = 9,
    kThemeActiveText = 10,
    kThemeInactiveText = 11,
    kThemeHighlightedText = 12,
    kThemeProgressBarForeground = 13,
    kThemeProgressBarBackground = 14,
    kThemeFieldForeground = 15,
    kThemeFieldBackground = 16,
    kThemeInvalidFieldForeground = 17,
    kThemeInvalidFieldBackground = 18,
    kThemeStaticElements = 19,
    kThemeKeyCount = 20,
};

// The index with which SetColour sets a custom group.
constexpr int kThemeCustomGroup = 21;

// The element names of the theme keys, by index.
extern const char* const ThemeKeyNames[kThemeKeyCount];

// The colours of an installation description: twenty by theme key and any
// number of named custom groups. Colours are 0x00BBGGRR, -1 meaning unset.
class ColourTheme {
public:
    ColourTheme();

    // Index 0-19 sets that theme colour; kThemeCustomGroup with a non-empty
    // name sets that group; anything else changes nothing.
    void SetColour(int32_t colour, int index, const char* name);
    // The theme colour, or -1 outside 0-19.
    int32_t GetColour(int index) const;
    // The group's colour, or -1 for an unknown group.
    int32_t FindGroup(const char* name) const { return groups_.find(name); }

    // A colour attribute: -1 when absent (null); "Group:<name>" (prefix
    // without regard to case) names a group; anything else is a hexadecimal
    // RRGGBB number as ParseHexColour reads it.
    int32_t ParseColour(const char* text) const;
    // RRGGBB read as the C run-time's strtoul in base 16 on 32 bits, with the
    // bytes turned round; 0 when nothing can be read, -1 for null.
    static int32_t ParseHexColour(const char* text);

private:
    int32_t colours_[kThemeKeyCount];
    StringHashMap groups_;
};

// Fill the unset colours of records from the theme.
void ApplyDialogThemeDefaults(const ColourTheme& theme, DialogDesc& dialog);
void ApplyElementThemeDefaults(const ColourTheme& theme, ElementDesc& element, int32_t dialogBackground);
void ApplyFieldThemeDefaults(const ColourTheme& theme, FieldDesc& field, int32_t dialogBackground,
                             int32_t dialogForeground);
void ApplyButtonThemeDefaults(const ColourTheme& theme, ButtonDesc& button);
