// Parses arbitrary bytes as an XML document, saves it to a stream and looks
// every element up again by its path, its name and its attributes, so that
// the sanitizers see any read outside the text, the records or the buffers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utility/list.h"
#include "utility/mem_stream.h"
#include "utility/xml.h"

namespace {

// Elements looked up one by one; a larger document only repeats the work.
constexpr int kLookedUp = 64;

// The names from the top level down to node, joined by '/'; plain tells
// whether every name is one segment of a path (not empty, no '/').
std::string pathOf(PXML& doc, int node, bool& plain) {
    std::string path;
    plain = true;
    for (int at = node; at >= 0; at = doc.getNode(at)->getParent()) {
        const std::string name = doc.getNode(at)->getName() != nullptr ? doc.getNode(at)->getName() : "";
        if (name.empty() || name.find('/') != std::string::npos) plain = false;
        path = name + (at == node ? "" : "/") + path;
    }
    return path;
}

void lookUp(PXML& doc, int node) {
    bool plain = false;
    const std::string path = pathOf(doc, node, plain);
    // The first element of each name on the way may lead elsewhere or
    // nowhere, but wherever it leads has that path.
    const int reached = doc.findPath(-1, path.c_str());
    bool reachedPlain = false;
    if (plain && reached >= 0 && pathOf(doc, reached, reachedPlain) != path) std::abort();
    PList<int> found;
    (void)doc.find(path.c_str(), -1, &found);
    char buffer[64];
    (void)doc.getNodePath(&found, buffer, sizeof buffer);
    const PXMLNode* element = doc.getNode(node);
    const char* name = element->getName() != nullptr ? element->getName() : "";
    (void)doc.findNext(name, node);
    (void)doc.findChild(element->getParent(), name, -1);
    (void)doc.getElementText(name, name, buffer, sizeof buffer);
    int64_t number = 0;
    (void)doc.getElementInt64(name, name, &number);
    const PXMLAttributes* attributes = element->getAttributes();
    for (int i = 0; attributes != nullptr && i < attributes->getCount(); ++i) {
        const char* attribute = attributes->getRow(i).name;
        if (attribute != nullptr) (void)doc.getAttribute(node, attribute);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    PXML doc;
    (void)doc.parse(text.c_str());

    PMemStream saved(256);
    if (doc.saveStream(&saved) != 0) std::abort();

    const int count = doc.getNodeCount();
    for (int node = 0; node < count && node < kLookedUp; ++node) lookUp(doc, node);
    PList<int> walked;
    if (count > 0) (void)doc.walk(0, 0, &walked);
    return 0;
}
