// One page of a caller's tasks. The archive only grows, so a page must not
// walk it: the caller's archived tasks are kept grouped by project, status
// and read state (ControlArchiveAudience), a group either matches the query
// as a whole or not at all, and only the few tasks whose state the ledger or
// the caller's view files change are looked at one by one.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "VelmarControl/ControlLedger.h"
#include "VelmarControl/ControlLedgerInternal.h"

namespace VelmarControl {

using VelmarCore::UUID;
using namespace LedgerInternal;
using Filter = ControlTaskQuery::Filter;

namespace {

std::size_t statusIndex(ControlTaskStatus status) { return static_cast<std::size_t>(status); }

// A task whose state is known one by one: a ledger task, or an archived one
// whose state differs from its group's.
struct Candidate {
    const ControlTask* task = nullptr;
    double time = 0;
    bool read = false;
    bool archived = false;
};

bool before(const Candidate& a, const Candidate& b) {
    return ControlArchiveAudience::before(a.time, a.task->id, b.time, b.task->id);
}

class Matcher {
public:
    explicit Matcher(const ControlTaskQuery& query) : query_(query) {}

    bool matches(const UUID& projectID, ControlTaskStatus status, bool read, bool archived) {
        if (!permitted(projectID)) return false;
        if (query_.projectID && *query_.projectID != projectID) return false;
        if (query_.status && *query_.status != status) return false;
        if (archived && query_.filter != Filter::all && query_.filter != Filter::archived) return false;
        const bool final = isFinal(status);
        const bool unread = final && !read;
        switch (query_.filter) {
            case Filter::archived: return archived;
            case Filter::active: return !final;
            case Filter::unread: return unread;
            case Filter::activeAndUnread: return !final || unread;
            case Filter::all: return true;
        }
        return false;
    }
    bool matches(const Candidate& c) {
        if (query_.taskIDs && !query_.taskIDs->contains(c.task->id)) return false;
        return matches(c.task->projectID, c.task->status, c.read, c.archived);
    }

private:
    bool permitted(const UUID& projectID) {
        auto found = permitted_.find(projectID);
        if (found == permitted_.end())
            found = permitted_.emplace(projectID, !query_.permitted || query_.permitted(projectID)).first;
        return found->second;
    }

    const ControlTaskQuery& query_;
    std::unordered_map<UUID, bool> permitted_;
};

using Key = ControlArchiveAudience::Key;
using Entry = ControlArchiveAudience::Entry;

bool liesAfter(const ControlTaskQuery& query, double time, const UUID& id) {
    return !query.after || ControlArchiveAudience::before(query.after->first, query.after->second, time, id);
}

}  // namespace

std::size_t ControlTaskPage::totalCount() const {
    std::size_t total = 0;
    for (auto n : counts) total += n;
    return total;
}

ControlLedger::Result<ControlTaskPage> ControlLedger::taskPage(const ControlCaller& caller,
                                                               const ControlTaskQuery& query) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    const auto h = history();

    std::unordered_set<UUID> ledgerIDs, ledgerReads;
    for (const auto& t : records->tasks) ledgerIDs.insert(t.id);
    for (const auto& receipt : records->taskResultReads) {
        if (receipt == ControlTaskResultRead(receipt.taskID, caller)) ledgerReads.insert(receipt.taskID);
    }
    auto views = h.viewsOf(caller);
    if (!views) return std::unexpected(views.error());

    ControlTaskPage page;
    std::optional<ControlFailure> failed;
    auto visited = h.visitAudience(caller, [&](const ControlArchiveAudience& audience) {
        // The tasks the snapshot would list, and the view of each that has one.
        auto listed = [&](const UUID& id) {
            if (ledgerIDs.contains(id)) {
                const auto t = std::find_if(records->tasks.begin(), records->tasks.end(),
                                            [&](const auto& task) { return task.id == id; });
                return t->accessible(caller);
            }
            return audience.timeByID.contains(id);
        };
        std::unordered_map<UUID, bool> archivedViews;
        for (const auto& [id, view] : *views) {
            if (!listed(id)) continue;
            if (!view) {
                failed = view.error();
                return;
            }
            if (view->reader != ControlTaskResultRead(id, caller)) {
                failed = ControlFailure(ControlLedgerHistory::historyError());
                return;
            }
            if (view->archived) archivedViews.emplace(id, true);
        }

        // Archived tasks whose state is not their group's: those the ledger
        // holds too (the ledger's form wins), those the caller put away, and
        // those read through a receipt still in the ledger.
        std::unordered_map<UUID, const Entry*> apart;
        auto setApart = [&](const UUID& id) {
            if (const auto* found = audience.find(id)) apart.emplace(id, found);
        };
        for (const auto& id : ledgerIDs) setApart(id);
        for (const auto& [id, archived] : archivedViews) setApart(id);
        for (const auto& id : ledgerReads) setApart(id);

        std::vector<Candidate> single;
        for (const auto& t : records->tasks) {
            if (!t.accessible(caller)) continue;
            single.push_back({&t, t.createdAt.unixSeconds(), ledgerReads.contains(t.id), archivedViews.contains(t.id)});
        }
        auto archivedCandidate = [&](const Entry& entry) {
            const auto& id = entry.id;
            return Candidate{&entry.record->task, entry.time, entry.read || ledgerReads.contains(id),
                             archivedViews.contains(id)};
        };
        Matcher matcher(query);
        if (query.taskIDs) {
            // A named batch: at most a hundred lookups, no groups.
            for (const auto& id : *query.taskIDs) {
                if (ledgerIDs.contains(id)) continue;
                if (const auto* found = audience.find(id)) single.push_back(archivedCandidate(*found));
            }
        } else {
            for (const auto& [id, entry] : apart) {
                if (!ledgerIDs.contains(id)) single.push_back(archivedCandidate(*entry));
            }
        }
        std::erase_if(single, [&](const Candidate& c) { return !matcher.matches(c); });
        std::sort(single.begin(), single.end(), before);
        for (const auto& c : single) ++page.counts[statusIndex(c.task->status)];

        // Whole groups, each counted at once; the tasks set apart are counted above.
        struct Run {
            const ControlArchiveAudience::Keys* keys;
            ControlArchiveAudience::Keys::const_iterator next;
        };
        std::vector<Run> runs;
        if (!query.taskIDs) {
            for (const auto& [group, keys] : audience.groups) {
                if (!matcher.matches(group.projectID, group.status, group.read, false)) continue;
                page.counts[statusIndex(group.status)] += keys.size();
                runs.push_back({&keys, query.after ? keys.upper_bound(Key{query.after->first, query.after->second})
                                                   : keys.begin()});
            }
            for (const auto& [id, entry] : apart) {
                if (matcher.matches(entry->record->task.projectID, entry->record->task.status, entry->read, false))
                    --page.counts[statusIndex(entry->record->task.status)];
            }
        }

        // The page: the single tasks and the groups merged in page order.
        auto nextInRun = [&](Run& run) -> const Key* {
            while (run.next != run.keys->end() && apart.contains(run.next->id)) ++run.next;
            return run.next == run.keys->end() ? nullptr : &*run.next;
        };
        std::size_t nextSingle = 0;
        while (nextSingle < single.size() && !liesAfter(query, single[nextSingle].time, single[nextSingle].task->id))
            ++nextSingle;
        for (;;) {
            // Each group is in page order, so the first of their heads comes next among them.
            Run* bestRun = nullptr;
            const Key* best = nullptr;
            for (auto& run : runs) {
                const Key* head = nextInRun(run);
                if (head && (!best || ControlArchiveAudience::Before()(*head, *best))) {
                    bestRun = &run;
                    best = head;
                }
            }
            std::optional<Candidate> next;
            if (best) next = archivedCandidate(audience.entries.at(*best));
            const bool takeSingle = nextSingle < single.size() && (!next || before(single[nextSingle], *next));
            if (takeSingle) next = single[nextSingle];
            if (!next) break;
            if (page.tasks.size() == query.limit) {
                page.hasMore = true;
                break;
            }
            page.tasks.push_back({*next->task, !isFinal(next->task->status) || next->read, next->archived});
            if (takeSingle)
                ++nextSingle;
            else
                ++bestRun->next;
        }
    });
    if (!visited) return std::unexpected(visited.error());
    if (failed) return std::unexpected(*failed);
    return page;
}

}  // namespace VelmarControl
