/*
 * Shows either the read-only terms or the licence notices of other components, switched by two
 * segment buttons. readNotices() collects the notices on a pool thread; showEvent() starts it and
 * queues the result to the main thread, which stores it and calls rebuild(). rebuild() is the one
 * place that creates the visible widgets, from thirdParty_, loading_, notices_ and
 * selectedNotice_, so a change of state means setting those fields and calling it. The visit_
 * token ties a running read to the visit that started it.
 */
#include "Velmarix/Onboarding/views/LicenseInformationView.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringDecoder>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

#include "Velmarix/Onboarding/views/LicenseAgreementView.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarPlatform/FileSystem.h"

namespace Velmarix {

namespace fs = std::filesystem;

// Gives the path without testing that the folder exists; readNotices() skips a folder it cannot
// open.
std::optional<fs::path> LicenseInformationView::installedEditorLicenses() {
    const auto resources = VelmarOnboarding::resourcesDirectory();
    if (!resources) return std::nullopt;
    return *resources / "CodeEditor" / "licenses";
}

// Uses nothing but its arguments, so it can run off the main thread. A failure costs only the file
// or the folder concerned; what has been collected so far is kept.
std::map<QString, QString> LicenseInformationView::readNotices(const fs::path& bundleRoot,
                                                               const std::optional<fs::path>& editorLicenses) {
    std::map<QString, QString> notices;
    // The prefixes keep equal file names apart: "LICENSE" of the application and "tmux / LICENSE"
    // are two entries.
    std::vector<std::pair<QString, fs::path>> sources = {
        {QString(), bundleRoot / "Contents/Resources/Licenses"},
        {QStringLiteral("tmux / "), bundleRoot / "Contents/Helpers/VelmarTmux.bundle/Contents/Resources/licenses"},
    };
    // One file per package the editor page bundles.
    if (editorLicenses && !editorLicenses->empty()) sources.emplace_back(QStringLiteral("code editor / "), *editorLicenses);
    for (const auto& [prefix, folder] : sources) {
        std::error_code error;
        // The calls that take an error code report a fault instead of throwing, which would end
        // the program on a pool thread.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) continue;
        for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            std::error_code itemError;
            if (!it->is_regular_file(itemError) || itemError) continue;
            const auto size = it->file_size(itemError);
            if (itemError || size > maximumNoticeBytes) continue;
            // The limit is passed to the read as well, since the file can change after its size
            // was taken. A file of exactly 524288 bytes is still accepted.
            auto bytes = VelmarPlatform::readFile(it->path(), maximumNoticeBytes);
            if (!bytes) continue;
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // The decoding takes place in this conversion to QString, so hasError() tells
            // something only afterwards. Being stateless, the decoder also counts a sequence cut
            // off at the end as an error.
            QString text = decoder(QByteArray::fromStdString(*bytes));
            if (decoder.hasError()) continue;
            // Always with forward slashes: "a/LICENSE" below the helper's folder becomes "tmux /
            // a/LICENSE".
            const auto relative = it->path().lexically_relative(folder).generic_string();
            notices[prefix + QString::fromStdString(relative)] = text;
        }
    }
    return notices;
}

LicenseInformationView::LicenseInformationView(VelmarOnboarding::OnboardingModel& model,
                                               VelmarOnboarding::LicenseConsent& license, fs::path bundleRoot,
                                               QWidget* parent, std::optional<fs::path> editorLicenses)
    : QWidget(parent),
      model_(model),
      license_(license),
      bundleRoot_(std::move(bundleRoot)),
      editorLicenses_(editorLicenses ? std::move(editorLicenses) : installedEditorLicenses()) {
    applyDarkScheme(this);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(18);
    // The page is built at once, while loading_ is still true; later model changes, such as
    // another language, build it again.
    connection_ = model_.changed.connect([this] { rebuild(); });
    rebuild();
}

LicenseInformationView::~LicenseInformationView() = default;

void LicenseInformationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
}

void LicenseInformationView::showEvent(QShowEvent*) {
    // One read per visit; a read that ends after the view went away is dropped.
    visit_ = std::make_shared<int>(0);
    // A new token replaces the former one, so the result of an earlier read expires too. loading_
    // is not set again: on a later visit the known notices stay until the new ones arrive.
    std::weak_ptr<int> visit = visit_;
    QPointer<LicenseInformationView> self = this;
    // The paths are copied into the task, because the worker must not touch the widget, which can
    // go away meanwhile.
    QThreadPool::globalInstance()->start([self, visit, root = bundleRoot_, editor = editorLicenses_] {
        auto notices = readNotices(root, editor);
        // Queued to the application object and so run on the main thread, where the view is also
        // shown, hidden and destroyed; the two tests cannot be overtaken by any of these.
        QMetaObject::invokeMethod(qApp, [self, visit, notices = std::move(notices)] {
            if (!self || !visit.lock()) return;
            self->notices_ = notices;
            // Each finished read selects the first name in map order again.
            self->selectedNotice_ = notices.empty() ? QString() : notices.begin()->first;
            self->loading_ = false;
            self->rebuild();
        }, Qt::QueuedConnection);
    });
}

// Expires the token, so a read still running finds its visit over.
void LicenseInformationView::hideEvent(QHideEvent*) { visit_.reset(); }

void LicenseInformationView::setThirdParty(bool thirdParty) {
    if (thirdParty == thirdParty_) return;
    thirdParty_ = thirdParty;
    rebuild();
}

// Replaces both the segment row and the content. The handlers of the segments and the combo box
// come here from within a signal of a widget that is discarded.
void LicenseInformationView::rebuild() {
    discard(segments_);
    discard(document_);
    // Both lived inside the discarded content; they stay null unless notices are shown.
    choice_ = nullptr;
    text_ = nullptr;

    segments_ = new QWidget;
    auto* row = new QHBoxLayout(segments_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    segments_->setAccessibleName(qs(model_.text("license.documents")));
    for (bool third : {false, true}) {
        auto* segment = new QToolButton(segments_);
        segment->setObjectName(third ? QStringLiteral("thirdPartySegment") : QStringLiteral("termsSegment"));
        segment->setText(qs(model_.text(third ? "license.third_party" : "license.title")));
        segment->setCheckable(true);
        segment->setStyleSheet(segmentStyleSheet());
        segment->setChecked(third == thirdParty_);
        segment->setMinimumWidth(140);
        connect(segment, &QToolButton::clicked, this, [this, third] { setThirdParty(third); });
        row->addWidget(segment);
    }
    row->addStretch(1);
    column_->addWidget(segments_);

    if (!thirdParty_) {
        // Empty actions make this the read-only use: Return and Escape have nothing to run.
        auto* agreement = new LicenseAgreementView(model_, license_, {}, {});
        agreement->setContentsMargins(20, 20, 20, 20);
        document_ = agreement;
    } else if (loading_) {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("noticesLoading"));
        // An empty range makes the bar a busy indicator, as the number of files is not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        document_ = progress;
    } else if (notices_.empty()) {
        auto* missing = plainLabel(qs(model_.text("license.notices_missing")), systemFont(13), Palette::secondaryText());
        missing->setObjectName(QStringLiteral("noticesMissing"));
        document_ = missing;
    } else {
        auto* box = new QWidget;
        auto* parts = new QVBoxLayout(box);
        parts->setContentsMargins(0, 0, 0, 0);
        parts->setSpacing(18);
        auto* choiceRow = new QHBoxLayout;
        choiceRow->addWidget(plainLabel(qs(model_.text("license.component")), systemFont(13), Palette::secondaryText()));
        choice_ = new QComboBox;
        choice_->setObjectName(QStringLiteral("noticeChoice"));
        for (const auto& [name, text] : notices_) choice_->addItem(name);
        // Does not emit activated(), which reports only a choice by the user, so building the box
        // does not start another rebuild.
        choice_->setCurrentText(selectedNotice_);
        connect(choice_, &QComboBox::activated, this, [this](int index) {
            selectedNotice_ = choice_->itemText(index);
            rebuild();
        });
        choiceRow->addWidget(choice_, 1);
        parts->addLayout(choiceRow);
        auto* panel = new RoundedPanel(10, Palette::card());
        auto* inner = new QVBoxLayout(panel);
        inner->setContentsMargins(20, 20, 20, 20);
        text_ = new QPlainTextEdit;
        text_->setObjectName(QStringLiteral("noticeText"));
        text_->setReadOnly(true);
        text_->setFrameShape(QFrame::NoFrame);
        text_->setFont(monospacedFont(12));
        const auto found = notices_.find(selectedNotice_);
        // A plain text widget shows markup in a notice literally.
        text_->setPlainText(found == notices_.end() ? QString() : found->second);
        inner->addWidget(text_);
        parts->addWidget(panel, 1);
        document_ = box;
    }
    column_->addWidget(document_, 1);
}

}  // namespace Velmarix
