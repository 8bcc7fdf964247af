/*
 * Checks the form of a new project, then creates it in up to two steps: an optional git clone,
 * whose folder becomes the root, and a store call run through the background runner. beginCreation
 * starts a task that goes through create and store. Wherever the model still exists, a path out of
 * them passes through endCreation before it reports done. The saving, cloning and cancelling flags
 * are shared by these steps and decide what cancel may do. Tasks hold the model weakly, so a
 * pending one does not keep it alive.
 */
#include "Velmarix/Sheets/ProjectCreationModel.h"

#include <unicode/unistr.h>

#include <algorithm>

#include "VelmarCore/TextRules.h"

namespace fs = std::filesystem;

namespace Velmarix {

StartCreationTask startCreationTaskDirectly() {
    return [](CreationWork work) {
        // The work runs before the caller receives the stop source, so a synchronous piece of work
        // has already ended when the task is stored.
        auto stop = std::make_shared<std::stop_source>();
        work(stop->get_token(), [] {});
        return stop;
    };
}

// The private constructor is out of reach of std::make_shared, hence the plain new. The model must
// be owned by a shared_ptr, since its tasks rely on weak_from_this().
std::shared_ptr<ProjectCreationModel> ProjectCreationModel::make(Dependencies dependencies) {
    return std::shared_ptr<ProjectCreationModel>(new ProjectCreationModel(std::move(dependencies)));
}

ProjectCreationModel::ProjectCreationModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.startTask) deps_.startTask = startCreationTaskDirectly();
    if (!deps_.cloner) deps_.cloner = std::make_shared<VelmarRuntime::GitCloneService>();
    if (!deps_.branchReader) deps_.branchReader = std::make_shared<VelmarRuntime::GitCloneService>();
    // Comes after the defaults are filled in, because the git source is handed the cloner and
    // branch reader here.
    git_ = ProjectGitSourceModel::make(deps_.cloner, deps_.branchReader, *deps_.main, deps_.background);
    gitChanges_ = git_->changed.connect([this](std::string_view) { changed.emit("git"); });
}

ProjectCreationModel::~ProjectCreationModel() { disappeared(); }

namespace {

std::string upperCased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper();
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Plain ranges instead of std::isalnum, which depends on the C locale and is undefined for
// negative chars such as the bytes of non-ASCII UTF-8.
bool asciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A task's end, told once: when called, or else when the last copy goes
// (the sheet went away with the work still waiting), so the registry never
// waits for work that can no longer end.
std::function<void()> once(std::function<void()> done) {
    struct Guard {
        std::function<void()> done;
        ~Guard() {
            if (done) done();
        }
    };
    auto guard = std::make_shared<Guard>();
    guard->done = std::move(done);
    return [guard] {
        // The exchange empties the guard before calling, so a second call, a call from within
        // done, or the destructor finds nothing left to run.
        if (auto d = std::exchange(guard->done, {})) d();
    };
}

}  // namespace

// Upper-casing comes first because it can lengthen the text: "straße" becomes "STRASSE" and yields
// "STRASS". Other characters are skipped without using up a place, so "my-app 2" gives "MYAPP2".
std::string ProjectCreationModel::abbreviation(std::string_view text) {
    std::string out;
    for (char c : upperCased(text)) {
        if (out.size() == 6) break;
        if (asciiAlnum(c)) out.push_back(c);
    }
    return out;
}

bool ProjectCreationModel::validAbbreviation(std::string_view text) {
    return !text.empty() && text.size() <= 6 && std::all_of(text.begin(), text.end(), asciiAlnum);
}

void ProjectCreationModel::setAbbreviation(std::string_view text) {
    // Cuts by grapheme and filters nothing, unlike abbreviation(): "a-b" is kept as "A-B", and
    // valid() then refuses it.
    assign(abbreviation_, VelmarCore::graphemePrefix(upperCased(text), 6).first, "abbreviation");
}

bool ProjectCreationModel::valid() const {
    if (VelmarCore::trimmingWhitespaceAndNewlines(name_).empty()) return false;
    if (!validAbbreviation(abbreviation_)) return false;
    // A git source is judged by its own model, as root_ is only filled in once the clone has
    // ended.
    if (source_ == Source::git ? !git_->valid() : root_.empty()) return false;
    const auto harnesses = deps_.setup->availableProjectHarnessIDs();
    return std::find(harnesses.begin(), harnesses.end(), harness_) != harnesses.end();
}

void ProjectCreationModel::chooseSource(Source source) {
    assign(source_, source, "source");
    git_->clearErrors();
    deps_.overview->setErrorKey(std::nullopt);
    if (source == Source::git) {
        focusRepository.emit();
    } else if (branchTask_) {
        branchTask_->request_stop();
    }
}

void ProjectCreationModel::setRepository(std::string text) {
    if (text == git_->repository()) return;
    git_->setRepository(std::move(text));
    if (branchTask_) branchTask_->request_stop();
    git_->clearBranches();
    const std::string suggestion = git_->suggestDirectory();
    // Compared with the previous suggestion before that is replaced: with "tool" suggested last, a
    // name still reading "tool" follows the new address, while "My tool" stays.
    if (name_.empty() || name_ == previousSuggestion_) setName(suggestion);
    if (!abbreviation_.empty() && abbreviation_ != abbreviation(previousSuggestion_)) {
        // An edited abbreviation is kept, but the suggestion is still recorded, so the next change
        // of address compares the name with the right text.
        previousSuggestion_ = suggestion;
        return;
    }
    assign(abbreviation_, abbreviation(suggestion), "abbreviation");
    previousSuggestion_ = suggestion;
}

void ProjectCreationModel::loadBranches() {
    if (!VelmarRuntime::GitCloneService::validateRepository(git_->repository()) || git_->loadingBranches()) return;
    if (branchTask_) branchTask_->request_stop();
    std::weak_ptr<ProjectCreationModel> weak = weak_from_this();
    std::shared_ptr<std::stop_source> started;
    started = deps_.startTask([weak](std::stop_token stop, std::function<void()> finished) {
        auto done = once(std::move(finished));
        auto self = weak.lock();
        // With the model gone there is nothing to list, but the starter must still hear that the
        // task ended.
        if (!self) return done();
        self->git_->loadBranches(stop, std::move(done));
    });
    branchTask_ = started;
    changed.emit("branchTask");
}

void ProjectCreationModel::beginCreation() {
    if (!valid() || saving_ || git_->loadingBranches()) return;
    deps_.overview->setErrorKey(std::nullopt);
    git_->clearErrors();
    const std::string trimmedName = VelmarCore::trimmingWhitespaceAndNewlines(name_);
    for (const auto& project : deps_.overview->projects()) {
        // Either match blocks creation. The abbreviation is compared exactly, the trimmed name
        // without regard to case.
        if (project.abbreviation() == abbreviation_ ||
            VelmarCore::localizedCaseInsensitiveEquals(project.name(), trimmedName)) {
            deps_.overview->setErrorKey("projects.duplicate");
            return;
        }
    }
    // Set before the task starts, because a direct starter may run the work, including
    // endCreation, before startTask returns.
    assign(saving_, true, "saving");
    std::weak_ptr<ProjectCreationModel> weak = weak_from_this();
    creationTask_ = deps_.startTask([weak](std::stop_token stop, std::function<void()> finished) {
        auto done = once(std::move(finished));
        if (auto self = weak.lock()) self->create(stop, std::move(done));
        else done();
    });
    changed.emit("creationTask");
}

void ProjectCreationModel::create(std::stop_token stop, std::function<void()> done) {
    if (source_ == Source::directory) {
        if (stop.stop_requested()) {
            endCreation();
            return done();
        }
        return store(stop, std::move(done));
    }
    assign(cloning_, true, "cloning");
    std::weak_ptr<ProjectCreationModel> weak = weak_from_this();
    git_->clone(stop, [weak, stop, done](std::optional<fs::path> folder) {
        auto self = weak.lock();
        if (!self) return done();
        if (!folder) {
            self->endCreation();
            return done();
        }
        // From here cancel() no longer requests a stop: saving_ is still set, so it simply
        // returns.
        self->assign(self->cloning_, false, "cloning");
        self->setRoot(folder->string());
        // With folder and source switched, a retry after a failed store goes straight to the store
        // instead of cloning again.
        self->assign(self->source_, Source::directory, "source");
        // A completed clone stays, shown as the folder source.
        if (stop.stop_requested()) {
            self->endCreation();
            return done();
        }
        self->store(stop, done);
    });
}

// The token is ignored: once begun, the store step runs to its end.
void ProjectCreationModel::store(std::stop_token, std::function<void()> done) {
    struct Outcome {
        VelmarProjects::ProjectResult<> created;
        std::optional<VelmarProjects::ProjectResult<std::vector<VelmarCore::VelmarProject>>> list;
    };
    auto overview = deps_.overview;
    // Copied on the main thread so that the background work never reads the model's fields.
    const std::string name = name_, abbreviation = abbreviation_, color = colorHex_, root = root_, harness = harness_;
    awaitOnMain<ProjectCreationModel, Outcome>(
        deps_.background, *deps_.main, weak_from_this(),
        [=] {
            Outcome outcome{overview->store().create(name, abbreviation, color, root, harness), std::nullopt};
            // The list is loaded only after a successful creation, so the optional is filled
            // exactly when created holds; the callback below relies on this before dereferencing
            // it.
            if (outcome.created) outcome.list = overview->store().load();
            return outcome;
        },
        [done](ProjectCreationModel& m, Outcome outcome) {
            auto& overview = *m.deps_.overview;
            if (!outcome.created) {
                const auto* failure = std::get_if<VelmarProjects::ProjectFailure>(&outcome.created.error());
                // The store can still report a duplicate that the check in beginCreation did not
                // find; both show the same message.
                overview.setErrorKey(failure && *failure == VelmarProjects::ProjectFailure::duplicate
                                         ? "projects.duplicate"
                                         : "projects.create_error");
                m.endCreation();
                return done();
            }
            if (!*outcome.list) {
                // The project is kept already: the sheet closes and the
                // overview shows that its list could not be read.
                if (m.deps_.dismiss) m.deps_.dismiss();
                overview.setErrorKey("projects.load_error");
                overview.refresh();
                m.endCreation();
                return done();
            }
            overview.projectCreated(**outcome.list);
            if (m.deps_.dismiss) m.deps_.dismiss();
            m.endCreation();
            done();
        });
}

void ProjectCreationModel::endCreation() {
    assign(saving_, false, "saving");
    assign(cloning_, false, "cloning");
    assign(cancelling_, false, "cancelling");
    if (creationTask_) {
        creationTask_.reset();
        changed.emit("creationTask");
    }
}

// Has three outcomes: during a clone it requests a stop and leaves the sheet open until
// endCreation clears the flags; during the store it does nothing; otherwise it clears the error
// and closes the sheet.
void ProjectCreationModel::cancel() {
    if (cloning_) {
        assign(cancelling_, true, "cancelling");
        if (creationTask_) creationTask_->request_stop();
        return;
    }
    if (saving_) return;
    deps_.overview->setErrorKey(std::nullopt);
    if (deps_.dismiss) deps_.dismiss();
}

void ProjectCreationModel::appeared() {
    const auto harnesses = deps_.setup->availableProjectHarnessIDs();
    // Replaces any earlier choice with the first available harness. With none available the id is
    // empty and valid() stays false.
    setHarness(harnesses.empty() ? std::string() : harnesses.front());
    deps_.overview->setErrorKey(std::nullopt);
}

// Only requests stops; flags and tasks are left to the work's own ending. Repeated calls are
// harmless, which matters as the destructor calls it too.
void ProjectCreationModel::disappeared() {
    if (creationTask_) creationTask_->request_stop();
    if (branchTask_) branchTask_->request_stop();
}

void ProjectCreationModel::mainWindowClosing() { disappeared(); }

}  // namespace Velmarix
