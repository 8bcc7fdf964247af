#pragma once
// A wrapping row layout for the option buttons of a question: items keep
// their ideal sizes, rows are left-aligned and their items top-aligned.
#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <vector>

namespace Velmarix {

class AssistantFlowLayout : public QLayout {
public:
    // The width used when none is proposed.
    static constexpr double openWidth = 600;

    struct Arrangement {
        std::vector<QPointF> positions;
        QSizeF size;
    };
    // The placement of items of the given ideal sizes in `width`; an item
    // wider than the width stays alone at the start of its row.
    static Arrangement arrange(const std::vector<QSizeF>& sizes, double width, double spacing);

    explicit AssistantFlowLayout(double spacing, QWidget* parent = nullptr);
    ~AssistantFlowLayout() override;

    double flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes() const;

    double spacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace Velmarix
