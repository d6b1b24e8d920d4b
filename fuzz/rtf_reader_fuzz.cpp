// Converts arbitrary bytes as RTF in every mode, with and without a
// callback, at a width taken from its first byte, from a heap copy of exactly
// the bytes (no NUL after them), so that the sanitizers see any read past
// the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ui/markup/rtf_reader.h"

namespace {

// Takes every call and checks that each text it is given is a whole string.
class CountingCallback : public RichTextCallback {
public:
    void AppendText(const char* text) override { characters_ += std::strlen(text); }
    void EndParagraph() override {}
    void SetStyle(int, int) override {}
    void SetFontSize(int) override {}
    void SetAlignment(int) override {}
    void ResetParagraph() override {}
    void SetLeftIndent(int) override {}
    void Flush() override {}

private:
    size_t characters_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int width = data[0] & 0x7F;
    const bool withCallback = (data[0] & 0x80) != 0;
    const size_t length = size - 1;
    auto text = std::make_unique<char[]>(length);
    std::memcpy(text.get(), data + 1, length);

    CountingCallback callback;
    for (int mode = 0; mode <= 2; ++mode) {
        RtfReader reader;
        if (withCallback) reader.SetCallback(&callback);
        const char* result = reader.Convert(text.get(), length, mode, mode == 1 ? 0 : width);
        if (result && std::strlen(result) != static_cast<size_t>(reader.GetLength())) __builtin_trap();
    }
    return 0;
}
