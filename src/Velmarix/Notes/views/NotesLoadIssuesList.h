#pragma once

#include <QScrollArea>
#include <QString>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace Velmarix {

class LazyStack;

// The expanded row of the load-issues banner: each skipped file's path above
// its reason, in a vertical scroll view no taller than `maximumHeight`. A
// folder may skip hundreds of files, so an entry's widgets are made only
// when it comes near the view, and none while the list is hidden.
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
    // The stack that holds the entries' widgets.
    QWidget* content() const;
    LazyStack* stack() const { return stack_; }
    // The entries' widgets made so far, in the list's order.
    std::vector<QWidget*> madeEntries() const;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeEntry(const std::string& key);

    LazyStack* stack_ = nullptr;
    std::vector<Entry> entries_;
    std::vector<std::string> keys_;
    std::unordered_map<std::string, std::size_t> indexOf_;
    // An entry of one line of path and one of reason.
    int estimate_ = 0;
};

}  // namespace Velmarix
