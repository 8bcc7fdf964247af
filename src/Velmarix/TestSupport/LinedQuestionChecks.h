#pragma once
// An agent's question of several lines, in two directions, and what a view
// of its answer options must do with it: every line break starts a line,
// every line of the text stands in its own direction, and every laid-out
// line fits the text's width, a word longer than a line broken where it
// must.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "OutsideTextChecks.h"
#include "VelmarQuestions/QuestionRequest.h"

namespace VelmarixTesting {

// A text of the question and the direction each of its lines must take:
// 'L' left to right, 'R' right to left.
struct LinedText {
    std::string text;
    std::string directions;
};

// A question's text, then each option's label and description.
inline std::vector<std::vector<LinedText>> linedTexts() {
    return {
        {{"The nightly batch failed.\nStep 1: fetch ledger\nStep 2: settle\nWhich step should I retry?", "LLLL"},
         {"Retry step 1\nthen step 2", "LL"},
         {"Fetches the ledger again,\n\nthen settles.", "LLL"},
         {std::string(500, 'x'), "L"}},
        {{"\u05D0\u05D9\u05D6\u05D4 \u05E9\u05DC\u05D1 \u05DC\u05E0\u05E1\u05D5\u05EA \u05E9\u05D5\u05D1?\n"
          "Or none?",
          "RL"},
         // A line without a strong character goes with its text.
         {"\u05E9\u05DC\u05D1 1\n1\u20132", "RR"},
         {"\u05DE\u05D5\u05E9\u05DA \u05E9\u05D5\u05D1.\n2 \u05D5\u05D0\u05D6 \u05DE\u05E1\u05D3\u05D9\u05E8.", "RR"},
         {"Both\n\u05E9\u05E0\u05D9\u05D4\u05DD", "LR"}},
    };
}

// Two questions of several choices: the first's options a label with a
// description and a 500-letter label; the second's the same in Hebrew and
// one label of both directions.
inline std::vector<VelmarQuestions::AgentQuestion> linedQuestions() {
    const auto texts = linedTexts();
    std::vector<VelmarQuestions::AgentQuestion> out;
    for (const auto& q : texts)
        out.emplace_back(
            q[0].text, std::nullopt,
            std::vector<VelmarQuestions::QuestionOption>{{q[1].text, q[2].text}, {q[3].text, std::nullopt}}, false,
            std::nullopt, std::nullopt);
    return out;
}

// Each text of `linedTexts` under `host`, as `Wrapped` lays it out at its
// present width: at least a line for each of its lines, all of them shown
// at its height, each within its width and inside `host`, each of its
// lines set at its direction's leading edge.
template <class Wrapped>
void expectLinedTextsKept(const QWidget* host) {
    for (const auto& question : linedTexts()) {
        for (const auto& [text, directions] : question) {
            SCOPED_TRACE(text.substr(0, 40));
            const auto* wrapped = dynamic_cast<const Wrapped*>(labelShowing(host, QString::fromStdString(text)));
            ASSERT_NE(wrapped, nullptr);
            const QRect at(wrapped->mapTo(host, QPoint(0, 0)), wrapped->size());
            EXPECT_GE(at.left(), 0);
            EXPECT_LE(at.right(), host->rect().right());
            const QRect inside = wrapped->contentsRect();
            const qreal width = inside.width();
            const auto& paragraphs = wrapped->laidOut(inside.width());
            ASSERT_EQ(paragraphs.size(), directions.size()) << "a paragraph for each line";
            int lines = 0;
            qreal bottom = 0;
            for (std::size_t p = 0; p < paragraphs.size(); ++p) {
                const QTextLayout& layout = *paragraphs[p];
                const bool rightToLeft = directions[p] == 'R';
                SCOPED_TRACE("line " + std::to_string(p));
                EXPECT_EQ(layout.textOption().textDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
                for (int i = 0; i < layout.lineCount(); ++i) {
                    const QRectF line = layout.lineAt(i).naturalTextRect();
                    EXPECT_GE(line.left(), -0.5) << "laid-out line " << i;
                    EXPECT_LE(line.right(), width + 0.5) << "laid-out line " << i;
                    bottom = std::max(bottom, layout.lineAt(i).rect().bottom());
                    ++lines;
                }
                const QTextLine first = layout.lineAt(0);
                const QString shown = layout.text();
                if (shown.isEmpty()) continue;
                // Set at its leading edge: the right one for a right-to-left line.
                if (rightToLeft)
                    EXPECT_NEAR(first.naturalTextRect().right(), width, 1.0);
                else
                    EXPECT_NEAR(first.naturalTextRect().left(), 0, 1.0);
                // A question mark ends a line at its direction's far end.
                if (shown.endsWith(QLatin1Char('?')) && first.textLength() == shown.size()) {
                    const qreal mark = first.cursorToX(static_cast<int>(shown.size() - 1));
                    const QRectF all = first.naturalTextRect();
                    if (rightToLeft)
                        EXPECT_LT(mark, all.center().x()) << "the mark at the left";
                    else
                        EXPECT_GT(mark, all.center().x()) << "the mark at the right";
                }
            }
            EXPECT_GE(lines, static_cast<int>(directions.size()));
            EXPECT_LE(bottom, inside.height() + 0.5) << "every line shows";
        }
    }
}

}  // namespace VelmarixTesting
