#pragma once
// Repository text (subjects, authors, refs, branch and file names, git's
// messages) is data: drawn with its hidden characters as visible marks,
// never as markup, never as a mnemonic.
#include <QLabel>
#include <QString>

#include <string_view>

namespace Velmarix {

// The display form: controls and bidirectional formatting as marks.
QString gitDisplayText(std::string_view text);
// A tooltip that Qt shows as the literal text, markup and all.
QString gitToolTip(const QString& plain);
// The glyph that stands for a system symbol of the git views.
QString gitSymbol(const QString& name);
// "&" doubled, for texts Qt reads mnemonics in (buttons, menu entries).
QString withoutMnemonics(QString text);

// One line of text elided in the middle, as plain text.
class GitElidedLabel : public QLabel {
public:
    explicit GitElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();
    QString full_;
};

}  // namespace Velmarix
