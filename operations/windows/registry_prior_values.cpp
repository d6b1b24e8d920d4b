/*
 * Saves what a registry value held before a change, puts it back, and carries it through log
 * lines. ReadPriorRegistryValue fills a PriorRegistryValue, PriorRegistryValueFields and
 * ParsePriorRegistryValue turn it into log fields and back, and PutBackRegistryValue writes it to
 * the store. RegistryValueHistory reads the lines in order and keeps the first record for each
 * value, which tells whether the value was made or replaced.
 */
#include "operations/windows/registry_prior_values.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "engine/action_log.h"
#include "engine/text_operations.h"
#include "operations/windows/registry_changes.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace {

// The keyword and five fields.
constexpr size_t kPriorRecordFields = 6;

// The key path as the store takes it: its levels joined by single '\'.
std::string StoreKeyPath(const std::string& keyPath) {
    std::string path;
    size_t start = 0;
    // Runs one step past the last character so that the final level is closed as well. Empty runs
    // add nothing, so leading, trailing and doubled separators disappear.
    for (size_t end = 0; end <= keyPath.size(); ++end) {
        if (end < keyPath.size() && !IsPathSeparator(keyPath[end])) continue;
        if (end > start) {
            if (!path.empty()) path += '\\';
            path.append(keyPath, start, end - start);
        }
        start = end + 1;
    }
    return path;
}

// Folds ASCII letters only, independent of the locale; the other bytes of UTF-8 text pass
// unchanged.
std::string FoldedCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool ParseValueType(std::string_view text, uint32_t& type) {
    // Ten digits are enough for 4294967295 and too few to overflow the 64-bit number below;
    // 9999999999 gets that far and is refused by the range test.
    if (text.empty() || text.size() > 10) return false;
    // Checked first because strtoull would also accept a sign or leading blanks.
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const unsigned long long number = std::strtoull(std::string(text).c_str(), nullptr, 10);
    if (number > 0xFFFFFFFFull) return false;
    type = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

int ReadPriorRegistryValue(PriorRegistryValue& value) {
    plat::RegistryKey root;
    if (!RegistryRootKey(value.root.c_str(), root)) return -1;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    if (const int status = registry.openKey(root, StoreKeyPath(value.keyPath).c_str(), plat::kKeyQueryValue, key))
        return status;
    // A value that grows between the two reads is read again.
    for (;;) {
        uint32_t type = 0;
        uint32_t size = 0;
        // With no buffer the store only tells the size, which the second read then uses.
        if (const int status = registry.queryValue(key, value.valueName.c_str(), type, nullptr, size)) return status;
        std::string data(size, '\0');
        const int status = registry.queryValue(key, value.valueName.c_str(), type, data.data(), size);
        if (status == plat::kErrorMoreData) continue;
        if (status != plat::kErrorSuccess) return status;
        // The value may also have shrunk since its size was asked; the second read gives the true
        // length.
        data.resize(size);
        value.type = type;
        value.data = std::move(data);
        return plat::kErrorSuccess;
    }
}

// Writes the saved bytes and type without conversion. The key must still exist, as it is opened
// and not created; otherwise the store's error comes back.
int PutBackRegistryValue(const PriorRegistryValue& value) {
    plat::RegistryKey root;
    if (!RegistryRootKey(value.root.c_str(), root)) return -1;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    if (const int status = registry.openKey(root, StoreKeyPath(value.keyPath).c_str(), plat::kKeySetValue, key))
        return status;
    return registry.setValue(key, value.valueName.c_str(), value.type, value.data.data(),
                             static_cast<uint32_t>(value.data.size()));
}

// The order must match the indexes in ParsePriorRegistryValue, which expects the keyword ahead of
// these five.
std::vector<std::string> PriorRegistryValueFields(const PriorRegistryValue& value) {
    return {EncodeLogField(value.root), EncodeLogField(value.keyPath), EncodeLogField(value.valueName),
            EncodeLogField(value.data), std::to_string(value.type)};
}

bool ParsePriorRegistryValue(const std::string& line, PriorRegistryValue& value) {
    const std::vector<std::string_view> fields = SplitLogFields(line);
    if (fields.size() != kPriorRecordFields || fields[0] != kRegistryPriorKeyword) return false;
    // Decoded into a local first, so a bad line leaves value untouched. An empty value name or
    // empty data is accepted, an empty root or key path is not.
    PriorRegistryValue parsed;
    if (!DecodeLogField(fields[1], parsed.root) || !DecodeLogField(fields[2], parsed.keyPath) ||
        !DecodeLogField(fields[3], parsed.valueName) || !DecodeLogField(fields[4], parsed.data) ||
        !ParseValueType(fields[5], parsed.type) || parsed.root.empty() || parsed.keyPath.empty())
        return false;
    value = std::move(parsed);
    return true;
}

// The order of lines decides: a value recorded as made and later as replaced counts as made. Lines
// that do not parse are passed over.
RegistryValueHistory RegistryValueHistory::FromRecords(const std::vector<std::string>& lines) {
    RegistryValueHistory history;
    for (const std::string& line : lines) {
        const LogRecordKind kind = MatchLogRecord(line.c_str());
        if (kind == LogRecordKind::RegVal) {
            std::string fields[3];
            if (SplitRegistryRecord(line.c_str(), "REGVAL", nullptr, fields))
                history.noteMade(fields[0], fields[1], fields[2]);
        } else if (kind == LogRecordKind::RegPrior) {
            PriorRegistryValue value;
            if (ParsePriorRegistryValue(line, value)) history.notePrior(value);
        }
    }
    return history;
}

// Different spellings of one value must meet in one key: Software\Foo and SOFTWARE\\foo give the
// same.
RegistryValueHistory::Key RegistryValueHistory::keyOf(const std::string& root, const std::string& keyPath,
                                                      const std::string& valueName) {
    return {static_cast<int>(RegistryRootFromName(root.c_str())), FoldedCase(StoreKeyPath(keyPath)),
            FoldedCase(valueName)};
}

void RegistryValueHistory::noteMade(const std::string& root, const std::string& keyPath, const std::string& valueName) {
    firstRecords_.emplace(keyOf(root, keyPath, valueName), kMade);
}

void RegistryValueHistory::notePrior(const PriorRegistryValue& value) {
    // The index is the place the record is about to take in priors_. When the value already has a
    // record, emplace inserts nothing and the later one is dropped, so index and list stay in
    // step.
    if (firstRecords_.emplace(keyOf(value.root, value.keyPath, value.valueName), priors_.size()).second)
        priors_.push_back(value);
}

bool RegistryValueHistory::made(const std::string& root, const std::string& keyPath,
                                const std::string& valueName) const {
    const auto found = firstRecords_.find(keyOf(root, keyPath, valueName));
    // A value without any record is not made either; prior returns null for it too, so both must
    // be asked to tell the cases apart.
    return found != firstRecords_.end() && found->second == kMade;
}

const PriorRegistryValue* RegistryValueHistory::prior(const std::string& root, const std::string& keyPath,
                                                      const std::string& valueName) const {
    const auto found = firstRecords_.find(keyOf(root, keyPath, valueName));
    // kMade marks a value with no earlier contents and must not be used as an index. The pointer
    // leads into priors_, so it must not outlive the history.
    return found == firstRecords_.end() || found->second == kMade ? nullptr : &priors_[found->second];
}
