#pragma once
// Whether each workspace area of an overview page holds the cards of its
// workspace's projects, shown and in the workspace's order.
#include <gtest/gtest.h>

#include <QPoint>

#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Overview/views/WorkspaceOrganizationViews.h"

namespace VelmarixTesting {

// `Workspace` is the workspace model, whose header the test has.
template <typename Workspace>
void expectAreasInOrder(Velmarix::OverviewPage& page, Workspace& workspace) {
    const auto& organization = workspace.organization().value();
    for (auto* area : page.areas()) {
        std::vector<VelmarCore::UUID> members;
        for (const auto& p : organization.orderedProjects(workspace.overview().projects(), area->item().id))
            members.push_back(p.id());
        EXPECT_EQ(area->countLabel()->text(), QString::number(members.size()));
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto* card = page.card(members[i]);
            ASSERT_NE(card, nullptr);
            EXPECT_TRUE(area->isAncestorOf(card)) << card->project().name();
            EXPECT_TRUE(card->isVisibleTo(&page));
            if (i == 0) continue;
            const QPoint a = page.card(members[i - 1])->mapTo(area, QPoint()), b = card->mapTo(area, QPoint());
            EXPECT_TRUE(a.y() < b.y() || (a.y() == b.y() && a.x() < b.x())) << "card " << i << " follows its predecessor";
        }
    }
}

}  // namespace VelmarixTesting
