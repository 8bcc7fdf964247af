// The editor model's work on open documents: polling the disk, the file
// search and tree, saving and closing, recovery writes and the keys.
#include <algorithm>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarCore/TextRules.h"
#include "Velmarix/Editor/EditorModelTasks.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Hotkeys/WorkspaceFocus.h"

namespace Velmarix {

using VelmarCore::UUID;
using VelmarEditor::EditorError;
using VelmarEditor::EditorFailure;
using VelmarEditor::EditorFile;
using VelmarEditor::EditorFileEntry;
using VelmarEditor::EditorResult;

namespace {

// The recovery record of a session: unsaved text only for dirty documents.
VelmarEditor::EditorSavedProject recordOf(const EditorProjectSession& session) {
    VelmarEditor::EditorSavedProject record;
    record.selected = session.selected;
    record.expanded = session.expanded;
    for (const auto& d : session.documents) {
        VelmarEditor::EditorSavedDocument saved;
        saved.path = d->path;
        if (d->dirty) {
            saved.text = d->text;
            saved.baseText = d->baseText;
        }
        saved.revision = d->revision;
        saved.crlf = d->crlf;
        saved.bom = d->bom;
        saved.cursor = d->cursor;
        saved.scroll = d->scroll;
        record.documents.push_back(std::move(saved));
    }
    return record;
}

}  // namespace

// Activity and polling.

void ProjectEditorModel::setActive(bool active) {
    // Observers hear of a real change only, while everything below runs on each call: a second
    // setActive(true) starts polling afresh.
    if (active != active_) {
        active_ = active;
        changed.emit("active");
    }
    // Raising the number makes the former loop stale wherever it stands. If loop 4 is still
    // waiting for a read, this makes it 5, and the continuation of 4 stops at its comparison
    // instead of arming a second wait beside the new loop.
    ++pollingLoop_;
    // The exchange leaves 0 behind, so a wait is not cancelled twice.
    cancel(std::exchange(pollingWait_, 0));
    if (!active) return scheduleRecovery();
    focusToken.set(UUID::random());
    // The closure keeps the number of this call, so a later setActive that runs before the posted
    // task turns it into a no-op.
    const std::uint64_t loop = pollingLoop_;
    auto alive = tasks_->alive;
    post([this, alive, loop] {
        if (*alive) pollLoop(loop);
    });
}

// One turn of the loop: a refresh, then a wait of pollInterval that starts only when the refresh
// has reported back. A slow disk therefore stretches the interval instead of letting turns pile
// up.
void ProjectEditorModel::pollLoop(std::uint64_t loop) {
    if (loop != pollingLoop_) return;
    auto alive = tasks_->alive;
    refreshExternal([this, alive, loop] {
        if (!*alive || loop != pollingLoop_) return;
        pollingWait_ = after(pollInterval, [this, alive, loop] {
            if (!*alive) return;
            // The wait has fired, so its handle is dropped before the next turn; setActive would
            // otherwise cancel a spent one.
            pollingWait_ = 0;
            pollLoop(loop);
        });
    });
}

// State handed from one asynchronous read to the next. The document list is a copy, so closing a
// tab in the middle of a pass neither shifts `next` nor frees a document still to be read.
struct ProjectEditorModel::PollRun {
    std::shared_ptr<EditorProjectSession> session;
    std::vector<std::shared_ptr<EditorDocument>> documents;
    std::size_t next = 0;
    std::function<void()> done;
};

// The early exits call `done` as well, because pollLoop arms its next wait there; an exit without
// it would end polling silently.
void ProjectEditorModel::refreshExternal(std::function<void()> done) {
    if (!done) done = [] {};
    auto session = current_;
    if (!active_ || pollingBusy_ || saving.get() || !session) return done();
    // Raised before the barrier, whose answer may come much later, and lowered either on its
    // failure or at the end of pollNext. Until then further passes return at the test above.
    pollingBusy_ = true;
    barrier([this, session, done](bool ok) {
        if (!ok) {
            pollingBusy_ = false;
            return done();
        }
        // The list is taken inside this callback, so files opened or closed while the barrier was
        // pending are counted as they are now.
        afterPendingEdits([this, session, done] {
            auto run = std::make_shared<PollRun>();
            run->session = session;
            run->documents = session->documents;
            run->done = done;
            pollNext(run);
        });
    });
}

// Reads one document, judges it and calls itself for the next, so one read is under way at a time.
// With three documents `next` goes 0, 1, 2, and at 3 it equals the size and the pass ends.
void ProjectEditorModel::pollNext(std::shared_ptr<PollRun> run) {
    if (run->next == run->documents.size()) {
        pollingBusy_ = false;
        return run->done();
    }
    auto document = run->documents[run->next++];
    // The count before the read tells whether the text moved during it: 7 here and 8 when the file
    // arrives means the result is dropped, since it would be judged against text it was not read
    // for.
    const std::int64_t edits = document->editCount;
    await<EditorResult<EditorFile>>(
        run->session->run, [files = run->session->files, path = document->path] { return files->read(path); },
        [this, run, document, edits](EditorResult<EditorFile> file) {
            if (!file) {
                document->assign(document->missing, true, "missing");
            } else if (document->editCount != edits || saving.get()) {
                // Typed or saved while the file was read: try again next time.
            } else if (file->revision == document->revision) {
                // The disk holds the very revision this document is based on, so an earlier
                // conflict or missing mark no longer applies and is withdrawn.
                document->assign(document->external, std::optional<EditorFile>(), "external", true);
                document->assign(document->missing, false, "missing");
            } else if (!document->dirty) {
                // Without unsaved text there is nothing to lose, so the disk version replaces the
                // document without a question.
                document->accept(*file, true);
            } else {
                // Unsaved text stays untouched and the disk version is laid beside it. From here
                // save() refuses to write and resolve() has two versions to choose from.
                document->assign(document->external, std::optional(std::move(*file)), "external", true);
                document->assign(document->missing, false, "missing");
            }
            pollNext(run);
        });
}

// Search and tree.

void ProjectEditorModel::showSearch() {
    searchPresented.set(true);
    setQuery("");
    searchSelection.set(0);
    updateResults();
}

// Starts a search for the present query and empties the old results at once. The matching runs on
// the search executor, and the callback alone writes back to the model.
void ProjectEditorModel::updateResults() {
    // Searches may finish after a newer one has begun. If "a" is generation 5 and "ab" is 6, the
    // late answer of 5 fails the comparison below and leaves the list alone.
    const std::uint64_t generation = ++searchGeneration_;
    results.set({});
    auto session = current_;
    std::shared_ptr<const EditorSearchIndex> index = session ? session->searchIndex : nullptr;
    std::vector<EditorFileEntry> entries;
    if (session && !index) entries = session->entries;  // the index is built off the main thread, once
    // Noted so that an index built from entries that were replaced meanwhile is not kept for the
    // new ones.
    const std::uint64_t revision = session ? session->entriesRevision : 0;
    // Lets the Return key in handleKey wait for this search. It is completed for an outdated
    // generation too, otherwise a key waiting for it would hang.
    auto mine = EditorCompletion::make();
    searching_ = mine;
    struct Outcome {
        std::vector<EditorFileEntry> found;
        std::shared_ptr<const EditorSearchIndex> index;
    };
    await<Outcome>(
        tasks_->search(),
        [index, entries = std::move(entries), query = query_]() mutable {
            if (!index) index = EditorSearchIndex::build(entries);
            const std::string folded = VelmarCore::foldForSearch(query);
            Outcome out{{}, index};
            // Stops at 200 hits, in index order. An empty query matches each path, so it yields
            // the first 200.
            for (std::size_t i = 0; i < index->paths.size() && out.found.size() < 200; ++i)
                if (folded.empty() || index->folded[i].find(folded) != std::string::npos)
                    out.found.push_back(EditorFileEntry{index->paths[i], false});
            return out;
        },
        [this, generation, mine, session, revision](Outcome outcome) {
            // Judged apart from the generation: an index made for an outdated query is still good
            // for the next one as long as the entries are the same.
            if (session && !session->searchIndex && session->entriesRevision == revision)
                session->searchIndex = outcome.index;
            if (generation == searchGeneration_) {
                results.set(std::move(outcome.found));
                searchSelection.set(0);
            }
            mine->complete();
        });
}

void ProjectEditorModel::toggleFolder(const std::string& path) {
    if (!current_) return;
    auto expanded = current_->expanded;
    // erase returns 0 when the path was not in the set, and that is the case in which the folder
    // has to be opened.
    if (!expanded.erase(path)) expanded.insert(path);
    current_->assign(current_->expanded, std::move(expanded), "expanded");
    scheduleRecovery();
}

// Builds the rows of the tree from the flat entry list: split each path, drop what lies under a
// closed folder, then sort so that each folder stands directly before its contents.
std::vector<EditorFileEntry> ProjectEditorModel::visibleEntries() const {
    if (!current_) return {};
    struct Row {
        std::vector<std::string> components;
        // Points into the session's entries, which stay unchanged until the rows are copied out at
        // the end.
        const EditorFileEntry* entry;
    };
    std::vector<Row> rows;
    const auto& expanded = current_->expanded;
    for (const auto& e : current_->entries) {
        Row row{{}, &e};
        std::size_t start = 0;
        while (start <= e.path.size()) {
            const std::size_t slash = e.path.find('/', start);
            const std::size_t end = slash == std::string::npos ? e.path.size() : slash;
            // Empty parts are dropped, so "a//b/" gives "a" and "b". A path made of slashes alone
            // gives nothing and is skipped below.
            if (end > start) row.components.push_back(e.path.substr(start, end - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (row.components.empty()) continue;
        bool visible = true;
        std::string ancestor;
        // All ancestors must be expanded, not just the parent: "src/ui/a.cpp" needs both "src" and
        // "src/ui" in the set. Top-level entries have no ancestor and are visible at any time.
        for (std::size_t k = 0; k + 1 < row.components.size() && visible; ++k) {
            ancestor += (k ? "/" : "") + row.components[k];
            visible = expanded.contains(ancestor);
        }
        if (visible) rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const std::size_t n = std::min(a.components.size(), b.components.size());
        // The first differing component decides. A component counts as a folder if more follows
        // it, so between "src/b.cpp" and "src/ui/a.cpp" the second goes first, because "ui" is a
        // folder and "b.cpp" is a file.
        for (std::size_t j = 0; j < n; ++j) {
            if (a.components[j] == b.components[j]) continue;
            const bool aFolder = j + 1 < a.components.size() || a.entry->directory;
            const bool bFolder = j + 1 < b.components.size() || b.entry->directory;
            if (aFolder != bFolder) return aFolder;
            return VelmarCore::localizedStandardCompare(a.components[j], b.components[j]) < 0;
        }
        // One path is the beginning of the other; the shorter goes first, which puts a folder
        // above its contents.
        return a.components.size() < b.components.size();
    });
    std::vector<EditorFileEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(*r.entry);
    return out;
}

// Saving, conflicts and closing.

void ProjectEditorModel::save(std::function<void()> done) {
    if (!done) done = [] {};
    if (saving.get()) return done();
    // Session and document are held from here on, so switching files or projects during the waits
    // below does not turn the save to another document.
    auto session = current_;
    auto document = session ? session->document() : nullptr;
    if (!document) return done();
    barrier([this, session, document, done](bool ok) {
        if (!ok) {
            // A page that still runs but went quiet has not failed: the
            // save is late, and says so; nothing was written.
            errorKey.set(bridge_->ready() ? "editor.save_late" : "editor.web_failed");
            return done();
        }
        afterPendingEdits([this, session, document, done] {
            // One write of this model at a time: another save may have
            // started while this one waited.
            if (saving.get()) return done();
            // Asked only now, because edits that were still on their way when the save began can
            // have made the document dirty.
            if (!document->dirty) return done();
            if (document->external || document->missing) {
                // Nothing is written over a conflict. The comparison opens only if there is a disk
                // version to show; a document that is just missing closes it.
                comparing.set(document->external.has_value());
                return done();
            }
            // While this is set, refreshExternal starts no pass and pollNext ignores a file it has
            // read, so a poll cannot take the half-finished write for a change from outside.
            saving.set(true);
            // Should the file have to be rewritten in place, the text is in
            // recovery first, so a failure midway loses nothing typed.
            std::function<bool()> keep;
            // The record is taken here, before the job starts, so the job does not touch the live
            // session. `keep` stays empty if there is no recovery store or the session is not
            // ready for one.
            if (deps_.recovery && session->recoveryReady)
                keep = [recovery = deps_.recovery, key = session->key, record = recordOf(*session)] {
                    return recovery->save(record, key).has_value();
                };
            // The job works on copies of text and revision, so typing may go on during the write.
            // The outcome is compared with the live text afterwards.
            await<EditorResult<EditorFile>>(
                session->run,
                [files = session->files, path = document->path, text = document->text, revision = document->revision,
                 crlf = document->crlf, bom = document->bom,
                 keep = std::move(keep)] { return files->save(path, text, revision, crlf, bom, keep); },
                [this, session, document, done](EditorResult<EditorFile> saved) {
                    if (saved) {
                        document->assign(document->baseText, saved->text, "baseText");
                        document->assign(document->revision, saved->revision, "revision");
                        // Compared with what was written, not simply cleared: if "ab" went to disk
                        // and the text is "abc" by now, the document stays dirty and the "c" is
                        // still to be saved.
                        document->assign(document->dirty, document->text != saved->text, "dirty");
                        errorKey.set(std::nullopt);
                        scheduleRecovery();
                        // Lowered before `done`, so the callback can start another save or, as
                        // saveAndClose does, close the document.
                        saving.set(false);
                        return done();
                    }
                    // A write that was refused is no read failure: the
                    // sentence says that the file on disk stayed as it was.
                    const auto failure = saved.error().failure();
                    const bool refused = failure == EditorFailure::unavailable || failure == EditorFailure::missing;
                    errorKey.set(refused ? std::string("editor.save_failed") : key(saved.error()));
                    if (failure != EditorFailure::conflict) {
                        saving.set(false);
                        return done();
                    }
                    // The save met another revision on disk, so that version is fetched for the
                    // comparison. `saving` stays set until the read is over, which holds off
                    // polling and a second save.
                    await<EditorResult<EditorFile>>(
                        session->run, [files = session->files, path = document->path] { return files->read(path); },
                        [this, document, done](EditorResult<EditorFile> disk) {
                            if (disk) {
                                document->assign(document->external, std::optional(std::move(*disk)), "external", true);
                                document->assign(document->missing, false, "missing");
                            } else {
                                document->assign(document->external, std::optional<EditorFile>(), "external", true);
                                document->assign(document->missing, true, "missing");
                            }
                            saving.set(false);
                            done();
                        });
                });
        });
    }, true);
}

// Ends a conflict in memory only; neither choice writes the file. Keeping one's own text still
// needs a save afterwards.
void ProjectEditorModel::resolve(bool useDisk) {
    auto document = current_ ? current_->document() : nullptr;
    if (!document || !document->external) return;
    // A copy, because both branches change the document, and the second one resets `external`
    // while the disk text is still needed.
    const EditorFile disk = *document->external;
    if (useDisk) {
        document->accept(disk, false);
    } else {
        // Keeping the own text means rebasing it: the document takes over the base and revision of
        // the disk, so the next save starts from the version now there and does not meet the same
        // conflict again.
        document->assign(document->baseText, disk.text, "baseText");
        document->assign(document->revision, disk.revision, "revision");
        document->assign(document->crlf, disk.crlf, "crlf");
        document->assign(document->bom, disk.bom, "bom");
        document->assign(document->external, std::optional<EditorFile>(), "external", true);
        // If both sides had come to the same text, nothing is left to save and the document turns
        // out clean.
        document->assign(document->dirty, document->text != disk.text, "dirty");
    }
    comparing.set(false);
    scheduleRecovery();
    focusToken.set(UUID::random());
}

// Decides between closing and asking. The barrier and the pending edits come first so that the
// last keystrokes count; if the barrier fails, the document stays open and an error is shown.
void ProjectEditorModel::requestClose(std::shared_ptr<EditorDocument> document) {
    if (!document) return;
    auto alive = tasks_->alive;
    post([this, alive, document] {
        if (!*alive) return;
        barrier([this, document](bool ok) {
            if (!ok) {
                errorKey.set("editor.web_failed");
                return;
            }
            afterPendingEdits([this, document] {
                if (document->dirty) setPendingClose(document);
                else closeDocument(document);
            });
        });
    });
}

void ProjectEditorModel::closeDocument(const std::shared_ptr<EditorDocument>& document) {
    if (!document) return;
    std::shared_ptr<EditorProjectSession> session;
    // All sessions are searched, not just the current one, since another project may have become
    // current before the close was carried out.
    for (const auto& [key, s] : sessions_)
        if (s->holds(document->id)) {
            session = s;
            break;
        }
    if (!session) return;
    auto documents = session->documents;
    std::erase_if(documents, [&](const auto& d) { return d->id == document->id; });
    session->assign(session->documents, std::move(documents), "documents", true);
    if (bridge_->ready()) bridge_->forget(document->id);
    // Only closing the selected file moves the selection, and it goes to the last one left: with
    // a, b and c open and b closed, c is selected. With none left the selection is empty.
    if (session->selected == document->path) {
        session->assign(session->selected,
                        session->documents.empty() ? std::optional<std::string>()
                                                   : std::optional(session->documents.back()->path),
                        "selected");
    }
    setPendingClose(nullptr);
    comparing.set(false);
    scheduleRecovery();
    focusToken.set(UUID::random());
}

// Answers the close question with a save. save() works on the document shown, so this one is
// opened first, and it is closed only if the save left it clean.
void ProjectEditorModel::saveAndClose(std::function<void()> done) {
    if (!done) done = [] {};
    auto document = pendingClose_;
    if (!document) return done();
    setPendingClose(nullptr);
    // The question was about this document: when another project became
    // current meanwhile, the same path there is another file.
    if (!current_ || !current_->holds(document->id)) return done();
    const auto session = current_;
    openFile(document->path, false, {}, [this, document, session, done] {
        // Opening may take a while. If another project or document is shown by then, saving would
        // hit the wrong file, so nothing is saved or closed.
        if (current_ != session || !session->document() || session->document()->id != document->id) return done();
        save([this, document, done] {
            // Still dirty after a failed write, a conflict or further typing; the document then
            // stays open with its text.
            if (!document->dirty) closeDocument(document);
            done();
        });
    });
}

void ProjectEditorModel::cycleFile(bool forward) {
    if (!current_ || current_->documents.empty()) return;
    const auto& documents = current_->documents;
    const std::size_t n = documents.size();
    // Stays 0 when no open document matches the selection, so the first one serves as the starting
    // point.
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (current_->selected == documents[k]->path) {
            i = k;
            break;
        }
    // Wraps at both ends. With n = 3, going back from 0 gives (0 + 3 - 1) % 3 = 2; adding n first
    // keeps the unsigned index from falling below zero.
    const std::string path = documents[forward ? (i + 1) % n : (i + n - 1) % n]->path;
    auto alive = tasks_->alive;
    post([this, alive, path] {
        if (*alive) openFile(path, false, {});
    });
}

// Recovery.

void ProjectEditorModel::scheduleRecovery() {
    // Each call takes back the waiting write and starts the delay anew, so a burst of changes ends
    // in a single write once recoveryDelay has passed without another.
    cancel(std::exchange(recoveryTask_, 0));
    // Second guard beside the cancel: a task that runs all the same finds a newer number and
    // returns. flush() raises the number for the same purpose.
    const std::uint64_t generation = ++recoveryGeneration_;
    auto alive = tasks_->alive;
    recoveryTask_ = after(recoveryDelay, [this, alive, generation] {
        if (!*alive || generation != recoveryGeneration_) return;
        recoveryTask_ = 0;
        persist([this, alive](EditorResult<void> written) {
            if (*alive && !written && !written.error().cancelled()) errorKey.set("editor.recovery_failed");
        });
    });
}

struct ProjectEditorModel::PersistRun {
    std::vector<std::pair<std::string, VelmarEditor::EditorSavedProject>> records;
    std::size_t next = 0;
    std::shared_ptr<EditorCompletion> sequence;
    std::function<void(EditorResult<void>)> done;
};

// Snapshots the sessions at once but writes them only after the persist before it has ended.
// Writes thus keep the order of the calls, and an older record cannot land on top of a newer one.
void ProjectEditorModel::persist(std::function<void(EditorResult<void>)> done) {
    auto previous = persistenceWrite_;
    auto run = std::make_shared<PersistRun>();
    for (const auto& [key, session] : sessions_) {
        if (!session->recoveryReady) continue;
        VelmarEditor::EditorSavedProject record = recordOf(*session);
        run->records.emplace_back(key, std::move(record));
    }
    run->sequence = EditorCompletion::make();
    run->done = std::move(done);
    // Put in place before waiting, so a third call queues behind this run and not beside it.
    persistenceWrite_ = run->sequence;
    auto alive = tasks_->alive;
    afterCompletion(previous, [this, alive, run] {
        if (*alive) persistNext(run);
    });
}

// Writes one record after another. The first failure ends the run and leaves the rest unwritten;
// having no recovery store counts as success.
void ProjectEditorModel::persistNext(std::shared_ptr<PersistRun> run) {
    auto recovery = deps_.recovery;
    if (run->next == run->records.size() || !recovery) {
        run->sequence->complete();
        return run->done({});
    }
    auto& [key, record] = run->records[run->next++];
    await<EditorResult<void>>(
        tasks_->recovery(), [recovery, key = key, record = std::move(record)] { return recovery->save(record, key); },
        [this, run](EditorResult<void> written) {
            if (!written) {
                // Completed on failure too, since the next persist waits for it.
                run->sequence->complete();
                return run->done(std::unexpected(written.error()));
            }
            persistNext(run);
        });
}

// Writes recovery now instead of after the delay and reports whether it worked. It waits in turn
// for a project being opened, the barrier and the pending edits, so the record includes the latest
// typing.
void ProjectEditorModel::flush(std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    // The delayed write is dropped because the persist below covers the same sessions.
    cancel(std::exchange(recoveryTask_, 0));
    ++recoveryGeneration_;
    auto alive = tasks_->alive;
    afterCompletion(opening_, [this, alive, done] {
        if (!*alive) return done(false);
        barrier([this, done](bool ok) {
            if (!ok) {
                errorKey.set("editor.web_failed");
                return done(false);
            }
            afterPendingEdits([this, done] {
                persist([this, done](EditorResult<void> written) {
                    if (!written) {
                        errorKey.set("editor.recovery_failed");
                        return done(false);
                    }
                    done(true);
                });
            });
        });
    });
}

// Keys.

namespace {

// Only bits 17 to 20 of the flags take part in comparisons: 0x120100 becomes 0x120000, so a bit
// outside the mask does not spoil a match.
constexpr std::uint64_t modifierMask = 0x1e0000;
constexpr std::uint16_t escapeKey = 53, downKey = 125, upKey = 126, returnKey = 36, enterKey = 76;

}  // namespace

// True means the key is used up, false passes it on. The order of the tests matters: recording a
// shortcut, an open question and an attached sheet go first, then the search panel, and the
// editor's shortcuts come last.
bool ProjectEditorModel::handleKey(const WorkspaceKeyEvent& event) {
    if (hotkeys && hotkeys->isRecording.get()) return false;
    if (pendingClose_ || discardingExternal.get()) return false;
    if (deps_.focus && event.window && deps_.focus->sheetAttached(*event.window)) return false;
    if (searchPresented.get() && (event.modifierFlags & modifierMask) == 0 && event.type == HotkeyKeyEvent::Type::keyDown) {
        switch (event.keyCode) {
            case escapeKey:
                searchPresented.set(false);
                focusToken.set(UUID::random());
                return true;
            case downKey:
            case upKey: {
                // The size is made signed before 1 is taken off. An empty list gives -1, raised to
                // 0, so clamp gets a valid range.
                const std::int64_t last = std::max<std::int64_t>(static_cast<std::int64_t>(results.get().size()) - 1, 0);
                // Stops at the ends instead of wrapping: with three results, Down at 2 stays at 2.
                const std::int64_t next =
                    std::clamp<std::int64_t>(searchSelection.get() + (event.keyCode == downKey ? 1 : -1), 0, last);
                searchSelection.set(next);
                return true;
            }
            case returnKey:
            case enterKey: {
                // Return may be pressed before the results are there. The search now running is
                // held and its end awaited, so typing a name and pressing Return at once opens the
                // hit of that name.
                auto search = searching_;
                const std::string query = query_;
                auto alive = tasks_->alive;
                post([this, alive, search, query] {
                    if (!*alive) return;
                    afterCompletion(search, [this, alive, query] {
                        // If the panel was closed or the query changed during the wait, the key
                        // belonged to another list and is dropped.
                        if (!*alive || !searchPresented.get() || query_ != query) return;
                        const auto selection = searchSelection.get();
                        // With no results the selection is 0 and the size is 0, so this ends here.
                        if (selection < 0 || static_cast<std::size_t>(selection) >= results.get().size()) return;
                        openFile(results.get()[static_cast<std::size_t>(selection)].path, false, {});
                    });
                });
                return true;
            }
            default: break;
        }
    }
    // While the panel is open, none of the shortcuts below apply, with or without modifiers.
    if (searchPresented.get()) return false;
    if (!hotkeys) return false;
    if (hotkeys->matches(HotkeyAction::editorNextFile, event)) {
        cycleFile(true);
        return true;
    }
    if (hotkeys->matches(HotkeyAction::editorPreviousFile, event)) {
        cycleFile(false);
        return true;
    }
    // The sequence settles ties: if two actions share a binding, the one listed first gets the
    // key.
    static constexpr HotkeyAction order[] = {
        HotkeyAction::editorFindFile, HotkeyAction::editorSave,     HotkeyAction::editorCloseFile,
        HotkeyAction::editorSidebar,  HotkeyAction::editorFindText, HotkeyAction::editorFocusTree,
        HotkeyAction::editorCompare,  HotkeyAction::editorKeepMine, HotkeyAction::editorUseDisk,
    };
    std::optional<HotkeyAction> matched;
    for (HotkeyAction action : order) {
        if (event.type != HotkeyKeyEvent::Type::keyDown) break;
        for (const auto& binding : hotkeys->effectiveBindings(action))
            if (binding.keyCode == event.keyCode && binding.modifierRawValue == (event.modifierFlags & modifierMask)) {
                matched = action;
                break;
            }
        if (matched) break;
    }
    if (!matched) return false;
    // A held key is used up but not carried out again; the sidebar would otherwise flip with each
    // repeat.
    if (event.isRepeat) return true;
    const auto document = current_ ? current_->document() : nullptr;
    // The compare, keep and use-disk keys act only when there is a disk version to choose. Without
    // one they do nothing, yet still count as handled.
    const bool conflict = document && document->external;
    switch (*matched) {
        case HotkeyAction::editorFindFile: showSearch(); break;
        case HotkeyAction::editorSave: {
            auto alive = tasks_->alive;
            post([this, alive] {
                if (*alive) save();
            });
            break;
        }
        case HotkeyAction::editorCloseFile:
            if (document) requestClose(document);
            break;
        case HotkeyAction::editorSidebar: sidebarVisible.set(!sidebarVisible.get()); break;
        case HotkeyAction::editorFindText:
            if (bridge_->ready()) bridge_->command("find", "");
            break;
        case HotkeyAction::editorFocusTree:
            sidebarVisible.set(true);
            treeFocus.set(UUID::random());
            break;
        case HotkeyAction::editorCompare:
            if (conflict) comparing.set(!comparing.get());
            break;
        case HotkeyAction::editorKeepMine:
            if (conflict) resolve(false);
            break;
        case HotkeyAction::editorUseDisk:
            // Taking the disk version throws away typed text, so this only raises the question.
            // While it is open, handleKey lets all keys pass.
            if (conflict) discardingExternal.set(true);
            break;
        default: break;
    }
    return true;
}

}  // namespace Velmarix
