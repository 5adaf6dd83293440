// Browser storage in memory, for tests of what reads it.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "data/browser_storage.h"
#include "support/strings.h"

namespace kelvane::testing {

// A folder tree in memory with a fixed clock. Entries list in the order they were added;
// paths compare ignoring case, as on Windows; parent folders are made as needed.
class MemoryStorage : public StorageSystem {
public:
    static constexpr char16_t kRoaming[] = u"C:\\Users\\ann\\AppData\\Roaming";
    static constexpr char16_t kLocal[] = u"C:\\Users\\ann\\AppData\\Local";

    explicit MemoryStorage(int64_t nowMillis) : now(nowMillis) {}

    std::optional<Text> roaming = Text(kRoaming);
    std::optional<Text> local = Text(kLocal);
    int64_t now;
    // How often each directory was listed (lower-cased path).
    std::map<Text, int> listings;

    void addFile(const Text& path, std::vector<uint8_t> content = {}) {
        Node& node = add(platform::FilePath(path), false);
        node.content = std::move(content);
    }
    void addDirectory(const Text& path) { add(platform::FilePath(path), true); }
    // A link to a folder: it lists as the folder's entries would, but a search must not
    // list it at all (listed() tells).
    void addLink(const Text& path) { add(platform::FilePath(path), true).link = true; }
    // A file that exists but cannot be read.
    void addUnreadable(const Text& path) { add(platform::FilePath(path), false).readable = false; }

    std::optional<Text> roamingAppDataFolder() override { return roaming; }
    std::optional<Text> localAppDataFolder() override { return local; }
    std::vector<platform::FilePath> listFiles(const platform::FilePath& directory) override {
        ++listings[key(directory)];
        std::vector<platform::FilePath> out;
        const Node* node = find(directory);
        if (node == nullptr || !node->directory) return out;
        for (const Text& name : node->children) out.push_back(directory.withName(name));
        return out;
    }
    bool exists(const platform::FilePath& path) override { return find(path) != nullptr; }
    bool isDirectory(const platform::FilePath& path) override {
        const Node* node = find(path);
        return node != nullptr && node->directory;
    }
    std::vector<uint8_t> readFile(const platform::FilePath& file, int32_t maxBytes) override {
        const Node* node = find(file);
        if (node == nullptr || node->directory || !node->readable) {
            throw FileOpenError(file.text(), 5, Text(u"Access is denied."), file.text() + u": Access is denied.");
        }
        if (node->content.size() > static_cast<size_t>(maxBytes)) {
            throw IoFailure(file.text() + u": holds more than " + decimalText(maxBytes) + u" bytes");
        }
        return node->content;
    }
    bool isLink(const platform::FilePath& path) override {
        const Node* node = find(path);
        return node != nullptr && node->link;
    }
    int64_t currentTimeMillis() override { return now; }

    int listed(const Text& path) const {
        auto it = listings.find(toLowerCase(platform::FilePath(path).text()));
        return it == listings.end() ? 0 : it->second;
    }

private:
    struct Node {
        bool directory = true;
        bool readable = true;
        bool link = false;
        std::vector<Text> children;
        std::vector<uint8_t> content;
    };

    static Text key(const platform::FilePath& path) { return toLowerCase(path.text()); }

    const Node* find(const platform::FilePath& path) const {
        auto it = nodes_.find(key(path));
        return it == nodes_.end() ? nullptr : &it->second;
    }

    Node& add(const platform::FilePath& path, bool directory) {
        std::optional<platform::FilePath> parent = path.parent();
        if (parent && parent->components().size() > 0 && nodes_.find(key(*parent)) == nodes_.end()) {
            add(*parent, true);
        }
        if (parent && parent->components().size() > 0) nodes_[key(*parent)].children.push_back(path.name());
        Node& node = nodes_[key(path)];
        node.directory = directory;
        return node;
    }

    std::map<Text, Node> nodes_;
};

}  // namespace kelvane::testing
