#pragma once
// Marks a call sets on a project, persona or session while it works on it,
// so that a conflicting call is refused at once rather than queued. A claim
// is a value that gives its mark back when it goes, on every way out.
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "VelmarCore/UUID.h"

namespace VelmarRuntime {

enum class ClaimKind {
    startingSession,
    restartingSession,
    closingSession,
    activatingPersona,
    deletingPersona,
    deletingProject,
    launchingProject,  // counted: any number of launches may hold it at once
};

class Claims {
public:
    class Claim {
    public:
        Claim(Claim&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), kind_(other.kind_), id_(other.id_) {}
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        ~Claim() {
            if (owner_) owner_->release(kind_, id_);
        }

    private:
        friend class Claims;
        Claim(Claims* owner, ClaimKind kind, VelmarCore::UUID id) : owner_(owner), kind_(kind), id_(id) {}
        Claims* owner_;
        ClaimKind kind_;
        VelmarCore::UUID id_;
    };

    // None when the mark is already set (never for `launchingProject`).
    std::optional<Claim> take(ClaimKind kind, const VelmarCore::UUID& id) {
        std::lock_guard lock(mutex_);
        int& count = held_[{kind, id}];
        if (count > 0 && kind != ClaimKind::launchingProject) return std::nullopt;
        ++count;
        return Claim(this, kind, id);
    }

    bool held(ClaimKind kind, const VelmarCore::UUID& id) const {
        std::lock_guard lock(mutex_);
        auto it = held_.find({kind, id});
        return it != held_.end() && it->second > 0;
    }

private:
    void release(ClaimKind kind, const VelmarCore::UUID& id) {
        std::lock_guard lock(mutex_);
        auto it = held_.find({kind, id});
        if (it != held_.end() && --it->second <= 0) held_.erase(it);
    }

    mutable std::mutex mutex_;
    std::map<std::pair<ClaimKind, VelmarCore::UUID>, int> held_;
};

}  // namespace VelmarRuntime
