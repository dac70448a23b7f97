#pragma once

#include <QString>
#include <QTreeWidgetItem>

namespace orvane::ui::test {

// The first node at or below node whose text is text, depth first; null when there is none.
inline QTreeWidgetItem* FindNode(QTreeWidgetItem* node, const QString& text) {
    if (!node) return nullptr;
    if (node->text(0) == text) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (auto* found = FindNode(node->child(i), text)) return found;
    return nullptr;
}

}  // namespace orvane::ui::test
