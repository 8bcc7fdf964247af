#pragma once
// What the editor model asks of the web editor's bridge. Until the page is
// loaded the bridge is not ready: a barrier answers true at once and every
// other call does nothing.
#include <functional>
#include <string>

#include "VelmarCore/JSONCodec.h"

namespace Velmarix {

class EditorBridging {
public:
    virtual ~EditorBridging() = default;
    virtual bool ready() const = 0;
    // A configuration that is not an object shows nothing. `focus`: the
    // model's focus token changed since the last render, so the page takes
    // the keyboard if the configuration asks for it.
    virtual void render(const VelmarCore::JSON& configuration, const std::string& key, bool focus) = 0;
    virtual void command(const std::string& name, const std::string& nonce) = 0;
    virtual void forget(const std::string& id) = 0;
    // The page reports every edit it has not sent yet, then `done(true)`.
    virtual void synchronize(std::function<void(bool)> done) = 0;
    // The same for a save, which may wait behind a burst of typing: the wait
    // is bounded by the page's silence, not by the time the barrier takes.
    // Every message the page sends while it waits renews it.
    virtual void synchronizeWhileBusy(std::function<void(bool)> done) { synchronize(std::move(done)); }
    virtual void reload() = 0;
    // Installed once, by the model.
    virtual void setMessageHandler(std::function<void(const VelmarCore::JSON&)> handler) = 0;
};

// The bridge before any page exists.
class NeverReadyEditorBridge final : public EditorBridging {
public:
    bool ready() const override { return false; }
    void render(const VelmarCore::JSON&, const std::string&, bool) override {}
    void command(const std::string&, const std::string&) override {}
    void forget(const std::string&) override {}
    void synchronize(std::function<void(bool)> done) override { done(true); }
    void reload() override {}
    void setMessageHandler(std::function<void(const VelmarCore::JSON&)> handler) override { handler_ = std::move(handler); }

private:
    std::function<void(const VelmarCore::JSON&)> handler_;
};

}  // namespace Velmarix
