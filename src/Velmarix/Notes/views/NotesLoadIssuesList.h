#pragma once

#include <QScrollArea>
#include <QString>

#include <vector>

class QVBoxLayout;

namespace Velmarix {

// The expanded row of the load-issues banner: each skipped file's path above
// its reason, in a vertical scroll view no taller than `maximumHeight`.
class NotesLoadIssuesList final : public QScrollArea {
public:
    struct Entry {
        QString path;
        QString reason;
        bool operator==(const Entry&) const = default;
    };
    static constexpr int maximumHeight = 140;

    explicit NotesLoadIssuesList(QWidget* parent = nullptr);

    void setEntries(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return entries_; }
    QWidget* content() const { return content_; }
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* content_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace Velmarix
