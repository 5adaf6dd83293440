/*
 * Builds token lists that describe registry subtrees and deletes the keys such a list describes.
 * The script functions chain calls on a ScriptBuilder, which keeps tokens in call order, so
 * nesting exists only as the sequence of an ENTER and its closing LEAVE or END. removeScript first
 * pairs the ENTERs with their closing tokens, then walks the list with a stack of levels, opening
 * a key when the walk goes below it and deleting it through its parent when a LEAVE closes it.
 * Children therefore go before their parents, and one failed key does not stop the walk.
 */
#include "app/registration/registry_script.h"

#include <memory>

#include "app/registration/names.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::app {

namespace {

constexpr char16_t kProxyStub[] = u"{00020424-0000-0000-C000-000000000046}";

// Does not check balance: a missing or surplus closing token shows only when removeScript walks
// the finished list.
class ScriptBuilder {
public:
    ScriptBuilder& enter(Text name) {
        script_.push_back({ScriptToken::Kind::Enter, std::move(name), std::nullopt});
        return *this;
    }
    // Absent data stays nullopt, which is not the same as an empty text: HELPDIR gets an empty
    // text, while a path that the caller does not know stays absent.
    ScriptBuilder& set(Text name, std::optional<Text> data) {
        script_.push_back({ScriptToken::Kind::Set, std::move(name), std::move(data)});
        return *this;
    }
    ScriptBuilder& leave() {
        script_.push_back({ScriptToken::Kind::Leave, Text(), std::nullopt});
        return *this;
    }
    ScriptBuilder& end() {
        script_.push_back({ScriptToken::Kind::End, Text(), std::nullopt});
        return *this;
    }
    // Moves the list out, so this has to be the last call on the builder.
    RegistryScript take() { return std::move(script_); }

private:
    RegistryScript script_;
};

}  // namespace

RegistryScript comScript(TextView group, const std::optional<Text>& controlPath, bool withApplicationEntry) {
    const Text clsid = braced(classId(group));
    const Text iid = braced(interfaceId(group));
    const Text libid = braced(typeLibId(group));
    const Text stem = pluginNameStem(group);
    ScriptBuilder s;
    // The whole path is one level, so a single END at the bottom closes it.
    s.enter(u"Software\\Classes");
    s.enter(u"Interface").enter(iid).set(u"", Text(u"Iclient"));
    s.enter(u"ProxyStubClsid").set(u"", Text(kProxyStub)).leave();
    s.enter(u"ProxyStubClsid32").set(u"", Text(kProxyStub)).leave();
    s.enter(u"TypeLib").set(u"", libid).set(u"Version", Text(u"1.0")).leave();
    // LEAVE closes iid and marks it for deletion; END closes Interface, which holds the interfaces
    // of other software too and has to stay.
    s.leave().end();
    s.enter(u"TypeLib").enter(libid).enter(u"1.0").set(u"", stem);
    s.enter(u"0").enter(u"win32").set(u"", controlPath).leave().leave();
    s.enter(u"FLAGS").set(u"", Text(u"0")).leave();
    s.enter(u"HELPDIR").set(u"", Text()).leave();
    s.leave().leave().end();
    // The two ProgID keys lie directly in Software\Classes, so each needs only its own LEAVE. With
    // the stem "abc" they are "abc.client" and "abc.client.1", and CurVer leads from the first to
    // the second.
    s.enter(stem + u".client").set(u"", Text(u"client Object"));
    s.enter(u"CLSID").set(u"", clsid).leave();
    s.enter(u"CurVer").set(u"", stem + u".client.1").leave();
    s.leave();
    s.enter(stem + u".client.1").set(u"", Text(u"client Object"));
    s.enter(u"CLSID").set(u"", clsid).leave();
    s.leave();
    // AppID takes libid, not clsid, and has to match the name of the key entered below AppID
    // further down.
    s.enter(u"CLSID").enter(clsid).set(u"", Text(u"client Object")).set(u"AppID", libid);
    s.enter(u"ProgID").set(u"", stem + u".client.1").leave();
    s.enter(u"Programmable").leave();
    s.enter(u"TypeLib").set(u"", libid).leave();
    s.enter(u"VersionIndependentProgID").set(u"", stem + u".client").leave();
    s.enter(u"InprocServer32").set(u"", controlPath).set(u"ThreadingModel", Text(u"apartment")).leave();
    s.leave().end();
    s.enter(u"AppID").enter(libid).set(u"", Text(u"activex")).leave();
    // This key name holds nothing of the group, so the scripts of all groups name the same key;
    // the flag lets a caller leave it out.
    if (withApplicationEntry) s.enter(u"activex.DLL").set(u"AppID", libid).leave();
    // The first END closes AppID, the second Software\Classes, which brings the walk back to its
    // root.
    s.end().end();
    return s.take();
}

RegistryScript pluginScript(TextView group, const std::optional<Text>& pluginPath) {
    ScriptBuilder s;
    // Only MozillaPlugins is closed by END. Removal deletes the MIME type key, then MimeTypes,
    // then the plug-in's key.
    s.enter(u"Software\\MozillaPlugins").enter(pluginKeyName(group)).set(u"Path", pluginPath);
    s.enter(u"MimeTypes").enter(mimeType(group)).leave().leave();
    s.leave().end();
    return s.take();
}

RegistryScript protocolScript(TextView group, const std::optional<Text>& command) {
    const Text protocol = protocolName(group);
    ScriptBuilder s;
    s.enter(u"Software\\Classes").enter(protocol);
    s.set(u"", u"URL:" + protocol + u" Protocol").set(u"URL Protocol", Text());
    s.enter(u"DefaultIcon").leave();
    // The three LEAVEs close command, open and shell in that order, so each is free of the
    // script's subkeys when its turn comes.
    s.enter(u"shell").enter(u"open").enter(u"command").set(u"", command).leave().leave().leave();
    s.leave().end();
    return s.take();
}

namespace {

// One level of the walk: the key (null while not open) and its name.
struct WalkLevel {
    std::unique_ptr<RegistryKey> owned;  // null for the caller's root
    // Points at the object in owned or at the caller's root. Moving a level keeps it valid, since
    // the key object itself does not move.
    RegistryKey* key = nullptr;
    Text name;
    bool deleted = false;  // the script deletes the key (not a shared container)
};

// For each ENTER of the script, whether its key is deleted (closed by LEAVE) rather
// than a shared container (closed by END).
std::vector<bool> deletedKeys(const RegistryScript& script) {
    // Indexed like the script; entries of tokens other than ENTER stay false. For ENTER, ENTER,
    // SET, LEAVE, END the LEAVE marks index 1 true and the END leaves index 0 false.
    std::vector<bool> deleted(script.size(), false);
    std::vector<size_t> open;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i].kind == ScriptToken::Kind::Enter) {
            open.push_back(i);
        } else if (script[i].kind != ScriptToken::Kind::Set && !open.empty()) {
            deleted[open.back()] = script[i].kind == ScriptToken::Kind::Leave;
            open.pop_back();
        }
    }
    return deleted;
}

}  // namespace

void removeScript(Registry& registry, const RegistryScript& script, RegistryKey& root) {
    const std::vector<bool> deleted = deletedKeys(script);
    // The root starts with its key set, so the walk never tries to open it, and no token can
    // delete it.
    WalkLevel current{nullptr, &root, Text(), false};
    std::vector<WalkLevel> stack;
    for (size_t index = 0; index < script.size(); ++index) {
        const ScriptToken& token = script[index];
        switch (token.kind) {
            case ScriptToken::Kind::Enter:
                // A key is opened only on the first ENTER below it. A leaf is never opened,
                // because its deletion needs just the parent and the name.
                if (current.key == nullptr) {
                    RegistryKey* parent = stack.empty() ? nullptr : stack.back().key;
                    try {
                        // A key the script deletes is opened as itself: a registry link
                        // there leads to another key, which is not walked (the LEAVE
                        // deletes the link itself). A shared container is opened as the
                        // registry has it (HKCU\Software\Classes may be a link).
                        if (current.deleted && parent != nullptr) {
                            current.owned = registry.openUnlessLink(*parent, current.name, KeyAccess::Delete);
                            if (!current.owned) {
                                log(u"Does not follow the registry link " + current.name, Level::Info,
                                    LogGroup::Registry);
                            }
                        } else {
                            // The parent is null here when it could not be opened itself;
                            // WinRegistry then fails the call, and the level is logged and stays
                            // closed.
                            current.owned = registry.openKey(parent, current.name, KeyAccess::Delete);
                        }
                        current.key = current.owned.get();
                    } catch (const IoFailure& failure) {
                        log(u"When opening " + current.name + u": " + failure.text(), Level::Info, LogGroup::Registry);
                    }
                }
                stack.push_back(std::move(current));
                current = WalkLevel{nullptr, nullptr, token.name, deleted[index]};
                break;
            case ScriptToken::Kind::Set:
                break;
            case ScriptToken::Kind::Leave:
            case ScriptToken::Kind::End: {
                if (stack.empty()) throw AssertionFailure(Text(u"Registry script leaves its root"));
                const Text left = current.name;
                // The key's own handle is closed before the deletion, because Windows keeps a
                // deleted key until its last handle is closed.
                current.owned.reset();
                WalkLevel parent = std::move(stack.back());
                stack.pop_back();
                // Without an open parent there is nothing to delete from, and the failed opening
                // is already in the log.
                if (token.kind == ScriptToken::Kind::Leave && parent.key != nullptr) {
                    try {
                        registry.deleteKey(*parent.key, left);
                    } catch (const IoFailure& failure) {
                        log(u"When deleting " + left + u": " + failure.text(), Level::Info, LogGroup::Registry);
                    }
                }
                // The parent returns with its handle still open, so the next sibling needs no
                // second opening.
                current = std::move(parent);
                break;
            }
        }
    }
    if (!stack.empty()) throw AssertionFailure(Text(u"Registry script does not return to its root"));
}

}  // namespace kelvane::app
