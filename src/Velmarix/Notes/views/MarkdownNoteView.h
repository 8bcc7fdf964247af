#pragma once
// The read-only preview of one Markdown document: renders the text to a
// page away from the main thread, shows it in the preview's web document and
// puts a one-line find bar above it.
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Velmarix/Notes/views/NotesWebDocument.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace Velmarix {

class MarkdownNoteView : public QWidget {
public:
    struct Inputs {
        std::string bodyText;
        std::optional<VelmarCore::UUID> focusToken;
        std::optional<std::filesystem::path> projectRoot;
        std::optional<std::string> documentPath;
        std::optional<std::string> anchor;
        std::optional<VelmarCore::UUID> anchorRequest;
        std::shared_ptr<NotesPreviewPosition> position;
        NotesWebDocument::OpenDocument openDocument;
        std::optional<int> line;
        std::optional<int> column;
        std::optional<VelmarCore::UUID> locationRequest;
        std::optional<VelmarCore::UUID> searchRequest;
        std::string language;
    };
    struct RenderRequest {
        std::string body;
        std::optional<std::filesystem::path> root;
        std::optional<std::string> path;
        bool operator==(const RenderRequest&) const = default;
    };
    // Makes the web view and the widget that shows it.
    using ViewMaker = std::function<std::pair<std::unique_ptr<VelmarWebView::WebView>, QWidget*>(
        VelmarWebView::WebViewConfiguration)>;

    MarkdownNoteView(ViewMaker makeView, QWidget* parent = nullptr);
    ~MarkdownNoteView() override;

    void setInputs(Inputs inputs);
    void find(bool backwards);
    void showSearch();

    // The page Qt WebEngine draws; the real one in the application.
    static ViewMaker qtViews();
    // For tests.
    NotesPreviewSearch& search() const { return *search_; }
    NotesWebDocument& document() const { return *document_; }
    const std::string& html() const;
    int rendersStarted() const { return renders_; }
    QLineEdit* findField() const { return field_; }
    QLabel* noMatches() const { return noMatches_; }
    QToolButton* findButton() const { return openButton_; }
    bool searchPresented() const { return search_->presented; }

    // The page of a request, as the render task computes it (any thread);
    // once `stop` is asked for, whatever comes back is dropped.
    static std::string render(const RenderRequest& request, std::stop_token stop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startRender();
    void applyDocument();
    void refreshBar();
    void closeSearch();
    bool german() const { return inputs_.language == "de"; }

    Inputs inputs_;
    bool shown_ = false;
    std::shared_ptr<NotesPreviewSearch> search_ = std::make_shared<NotesPreviewSearch>();
    std::unique_ptr<NotesWebDocument> document_;
    NotesWebDocument::Page html_;
    // Shared with its render task, so a long body is not copied again.
    std::shared_ptr<const RenderRequest> rendering_;
    std::stop_source renderStop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int renders_ = 0;
    VelmarPlatform::Connection requested_;
    VelmarPlatform::Connection found_;

    QWidget* closedBar_ = nullptr;
    QWidget* openBar_ = nullptr;
    QToolButton* openButton_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* noMatches_ = nullptr;
};

}  // namespace Velmarix
