/*
 * Maps each RequisiteKind to its label from texts. Other, and any value the switch does not list,
 * falls through to the Other label after the switch.
 */
#include "cli/kind_labels.h"

#include "resources/texts.h"

namespace kurvane {

const char* KindLabel(RequisiteKind kind)
{
    switch (kind) {
    case RequisiteKind::Document:
        return texts::kKindDocument;
    case RequisiteKind::Stylesheet:
        return texts::kKindStylesheet;
    case RequisiteKind::Script:
        return texts::kKindScript;
    case RequisiteKind::Font:
        return texts::kKindFont;
    case RequisiteKind::Image:
        return texts::kKindImage;
    case RequisiteKind::Other:
        break;
    }
    return texts::kKindOther;
}

}  // namespace kurvane
