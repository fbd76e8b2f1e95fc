#include "page/requisite.h"

namespace kurvane {

const char* KindName(RequisiteKind kind)
{
    switch (kind) {
    case RequisiteKind::Document:
        return "document";
    case RequisiteKind::Stylesheet:
        return "stylesheet";
    case RequisiteKind::Script:
        return "script";
    case RequisiteKind::Font:
        return "font";
    case RequisiteKind::Image:
        return "image";
    case RequisiteKind::Other:
        return "other";
    }
    return "other";
}

}  // namespace kurvane
