// An in-memory key tree behind the Registry interface, so that the layout algorithms
// can be tested on the host. It follows the Win32 rules that those algorithms rely on:
// names compare case-insensitively, a missing key fails with code 2, a key with
// subkeys cannot be deleted (code 5), a call on a key that is not open fails with
// code 6. The same algorithms run against the real registry in tests/windows/app.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/registration/registry.h"
#include "app/registration/registry_script.h"
#include "core/failure.h"

namespace kelvane::testing {

// Keeps the tree as nodes held by shared pointers and reaches them by walking a path one name at a
// time, following links on the way. A link and its target lead to the same node, so a change
// through one is seen through the other. An open key holds its node and goes on working after the
// key has left the tree. Tests use the path helpers, which report absence by an empty result and
// ignore `failWrites`; the code under test uses the Registry calls, which throw a SystemError.
class MemoryRegistry : public app::Registry {
public:
    struct Node {
        // Vectors keep the order of creation, and a name keeps the letter case it was first given.
        std::vector<std::pair<Text, app::StoredValue>> values;
        std::vector<std::pair<Text, std::shared_ptr<Node>>> children;
        // A link node has no values or children of its own, because walks go on to the target. The
        // target is never a link itself, so one step is enough to follow it.
        std::shared_ptr<Node> link;  // a registry link: the key it leads to
    };

    class Key : public app::RegistryKey {
    public:
        // The node must not be null, since the calls on a key use it unchecked.
        explicit Key(std::shared_ptr<Node> node) : node(std::move(node)) {}
        std::shared_ptr<Node> node;
    };

    MemoryRegistry() : rootNode_(std::make_shared<Node>()), root_(rootNode_) {}

    app::RegistryKey& root() { return root_; }

    // Test set-up and inspection by '\'-separated paths from the root.
    Node& make(TextView path) { return *walk(rootNode_, path, true); }
    // A registry link at `path` (its parent is made) that leads to the key `target`.
    void makeLink(TextView path, TextView target) {
        const size_t cut = path.rfind(u'\\');
        Node& parent = cut == TextView::npos ? *rootNode_ : make(path.substr(0, cut));
        auto node = std::make_shared<Node>();
        // The target is created when it does not exist. If it is a link, the walk returns the key
        // behind it, so chains of links never arise.
        node->link = walk(rootNode_, target, true);
        // Appended without a search for the same name, so `path` must be free: a lookup would stop
        // at the older entry.
        parent.children.emplace_back(Text(cut == TextView::npos ? path : path.substr(cut + 1)), node);
    }
    // Takes the key at `path` away with everything below it (a link: the link).
    void erase(TextView path) {
        const size_t cut = path.rfind(u'\\');
        std::shared_ptr<Node> owner = cut == TextView::npos ? rootNode_ : walk(rootNode_, path.substr(0, cut), false);
        if (!owner) return;
        const TextView name = cut == TextView::npos ? path : path.substr(cut + 1);
        // The last name is compared, not followed, so the target of a link stays. Unlike
        // `deleteKey`, this takes subkeys along and accepts an absent path in silence.
        std::erase_if(owner->children, [&](const auto& entry) { return same(entry.first, name); });
    }
    // Whether `path` is a link itself (its parent reached through links).
    bool isLinkAt(TextView path) {
        std::shared_ptr<Node> entry = entryAt(path);
        return entry && entry->link;
    }
    // The pointer is not an owner: it holds only while the node is still in the tree or an open
    // key keeps it. An empty path gives the root.
    Node* find(TextView path) { return walk(rootNode_, path, false).get(); }
    bool exists(TextView path) { return find(path) != nullptr; }
    void putValue(TextView path, TextView name, app::StoredValue value) { put(make(path), name, std::move(value)); }
    std::optional<Text> stringAt(TextView path, TextView name) {
        Node* node = find(path);
        if (node == nullptr) return std::nullopt;
        // The type is not checked, so a number stored by `setDword` answers with its empty text
        // rather than with nothing.
        for (auto& [n, v] : node->values)
            if (same(n, name)) return v.text;
        return std::nullopt;
    }
    std::optional<uint32_t> dwordAt(TextView path, TextView name) {
        Node* node = find(path);
        if (node == nullptr) return std::nullopt;
        for (auto& [n, v] : node->values)
            if (same(n, name) && v.type == app::kDwordValueType) return v.number;
        return std::nullopt;
    }
    std::vector<Text> valueNamesAt(TextView path) {
        std::vector<Text> out;
        if (Node* node = find(path))
            for (auto& entry : node->values) out.push_back(entry.first);
        return out;
    }
    std::vector<Text> subkeysAt(TextView path) {
        std::vector<Text> out;
        if (Node* node = find(path))
            for (auto& entry : node->children) out.push_back(entry.first);
        return out;
    }
    // Every key path below the root, depth first.
    std::vector<Text> allKeys() {
        std::vector<Text> out;
        collect(*rootNode_, Text(), out);
        return out;
    }

    // Failure injection: the next calls that would write anything fail with code 5.
    bool failWrites = false;

    std::unique_ptr<app::RegistryKey> openKey(app::RegistryKey* parent, TextView path, uint32_t) override {
        if (parent == nullptr) throw error(path, 6);
        // An empty path ends the walk at once, which gives a second key on the parent's own node.
        auto node = walk(node_of(*parent), path, false);
        if (!node) throw error(path, 2);
        return std::make_unique<Key>(node);
    }
    std::unique_ptr<app::RegistryKey> openUnlessLink(app::RegistryKey& parent, TextView path, uint32_t) override {
        const size_t cut = path.rfind(u'\\');
        std::shared_ptr<Node> owner = node_of(parent);
        // Links above the last name are followed. The last name is looked up by itself, because a
        // full walk would already have stepped through the link that this call must notice.
        if (cut != TextView::npos) owner = walk(owner, path.substr(0, cut), false);
        std::shared_ptr<Node> entry =
            owner ? childOf(*owner, cut == TextView::npos ? path : path.substr(cut + 1)) : nullptr;
        if (!entry) throw error(path, 2);
        // A null result means a link and is kept apart from an absent key, which throws code 2.
        if (entry->link) return nullptr;
        return std::make_unique<Key>(entry);
    }
    std::unique_ptr<app::RegistryKey> createKey(app::RegistryKey& parent, TextView path, uint32_t) override {
        // Checked before the walk, so a refused call leaves no half-made path. It also refuses a
        // key that already exists.
        if (failWrites) throw error(path, 5);
        return std::make_unique<Key>(walk(node_of(parent), path, true));
    }
    // The names are copies, so a caller can delete values while going through the list.
    std::vector<Text> valueNames(app::RegistryKey& key) override {
        std::vector<Text> out;
        for (auto& entry : node_of(key)->values) out.push_back(entry.first);
        return out;
    }
    std::vector<Text> subkeyNames(app::RegistryKey& key) override {
        std::vector<Text> out;
        for (auto& entry : node_of(key)->children) out.push_back(entry.first);
        return out;
    }
    app::StoredValue queryValue(app::RegistryKey& key, TextView name) override {
        for (auto& [n, v] : node_of(key)->values)
            if (same(n, name)) return v;
        throw error(name, 2);
    }
    void setString(app::RegistryKey& key, TextView name, TextView value) override {
        if (failWrites) throw error(name, 5);
        // The whole stored value is replaced, so a number of the same name becomes a string.
        put(*node_of(key), name, app::StoredValue{app::kStringValueType, Text(value)});
    }
    void setDword(app::RegistryKey& key, TextView name, uint32_t value) override {
        if (failWrites) throw error(name, 5);
        app::StoredValue stored{app::kDwordValueType, Text()};
        stored.number = value;
        put(*node_of(key), name, std::move(stored));
    }
    void deleteValue(app::RegistryKey& key, TextView name) override {
        auto& values = node_of(key)->values;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (same(it->first, name)) {
                values.erase(it);
                // Leaves at once, because erasing has made the iterator invalid.
                return;
            }
        }
        throw error(name, 2);
    }
    void deleteKey(app::RegistryKey& parent, TextView path) override {
        size_t cut = path.rfind(u'\\');
        std::shared_ptr<Node> owner = node_of(parent);
        if (cut != TextView::npos) owner = walk(owner, path.substr(0, cut), false);
        TextView name = cut == TextView::npos ? path : path.substr(cut + 1);
        if (!owner) throw error(path, 2);
        auto& children = owner->children;
        for (auto it = children.begin(); it != children.end(); ++it) {
            if (same(it->first, name)) {
                // Values do not hold a key back, only subkeys do. A link has none of its own, so
                // it can be deleted even when its target has subkeys, and the target stays.
                if (!it->second->children.empty()) throw error(name, 5);
                children.erase(it);
                return;
            }
        }
        throw error(name, 2);
    }

private:
    static bool same(TextView a, TextView b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // Only the letters a to z are folded: 'a' (97) becomes 'A' (65). Other letters, such
            // as ä and Ä, stay different.
            char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
            char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
            if (x != y) return false;
        }
        return true;
    }
    static SystemError error(TextView subject, int32_t code) {
        // There is no system text, only the message: code 2 for the name "Demo" gives "[2] Demo".
        return SystemError(Text(subject), code, std::nullopt, u"[" + decimalText(code) + u"] " + Text(subject));
    }
    // The cast is unchecked, so only keys made by this class may be passed in.
    static std::shared_ptr<Node> node_of(app::RegistryKey& key) { return static_cast<Key&>(key).node; }
    static void put(Node& node, TextView name, app::StoredValue value) {
        for (auto& [n, v] : node.values) {
            if (same(n, name)) {
                v = std::move(value);
                return;
            }
        }
        node.values.emplace_back(Text(name), std::move(value));
    }
    static std::shared_ptr<Node> childOf(Node& node, TextView name) {
        // Returns a link's own node, not its target, so that callers can tell the two apart.
        for (auto& [n, entry] : node.children)
            if (same(n, name)) return entry;
        return nullptr;
    }
    // Every name on the way is followed when it is a link, the last one too.
    static std::shared_ptr<Node> walk(std::shared_ptr<Node> node, TextView path, bool create) {
        // For "A\B" the first round takes "A" and leaves "B", the second takes "B" and leaves
        // nothing. Without `create`, an absent name makes `node` null, which ends the loop and is
        // the result.
        while (!path.empty() && node) {
            size_t cut = path.find(u'\\');
            TextView part = path.substr(0, cut);
            path = cut == TextView::npos ? TextView() : path.substr(cut + 1);
            std::shared_ptr<Node> next = childOf(*node, part);
            if (!next && create) {
                next = std::make_shared<Node>();
                node->children.emplace_back(Text(part), next);
            }
            if (next && next->link) next = next->link;
            node = next;
        }
        return node;
    }
    std::shared_ptr<Node> entryAt(TextView path) {
        const size_t cut = path.rfind(u'\\');
        std::shared_ptr<Node> owner = cut == TextView::npos ? rootNode_ : walk(rootNode_, path.substr(0, cut), false);
        return owner ? childOf(*owner, cut == TextView::npos ? path : path.substr(cut + 1)) : nullptr;
    }
    static void collect(Node& node, const Text& prefix, std::vector<Text>& out) {
        for (auto& [n, child] : node.children) {
            Text path = prefix.empty() ? n : prefix + u"\\" + n;
            // A key comes before its subkeys. A link is listed by its own path only, as its node
            // has no children, so a link to a key above it cannot cause an endless descent.
            out.push_back(path);
            collect(*child, path, out);
        }
    }

    // Must stay declared before `root_`: members are initialised in this order, and `root_` copies
    // this pointer.
    std::shared_ptr<Node> rootNode_;
    Key root_;
};

// Writes what a script describes, as the component's own registration would, below the
// key `under` ("" for the root).
inline void registerScript(MemoryRegistry& registry, const app::RegistryScript& script, TextView under = {}) {
    std::vector<Text> path;
    // `under` is one entry even when it has several names, so one closing token never removes just
    // a part of it.
    if (!under.empty()) path.emplace_back(under);
    auto joined = [&] {
        Text out;
        // The entries "Software" and "Demo" give "Software\Demo"; the first gets no separator in
        // front.
        for (const Text& part : path) out += (out.empty() ? u"" : u"\\") + part;
        return out;
    };
    for (const app::ScriptToken& token : script) {
        switch (token.kind) {
            case app::ScriptToken::Kind::Enter:
                path.push_back(token.name);
                // Made at once, so a key for which the script sets no value exists too.
                registry.make(joined());
                break;
            case app::ScriptToken::Kind::Set:
                // A token without data still gives a value, with the text "x".
                registry.putValue(joined(), token.name, {app::kStringValueType, token.data.value_or(u"x")});
                break;
            default:
                // Any other kind closes the innermost key, so each needs an Enter before it; the
                // path must not be empty here.
                path.pop_back();
        }
    }
}

}  // namespace kelvane::testing
