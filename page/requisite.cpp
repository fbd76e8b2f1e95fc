/*
 * Maps the requisite kinds and fetch destinations to the lowercase names used when requisites are
 * recorded and a request's Sec-Fetch-Dest is formed; each switch covers every enumerator.
 */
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
    // Reached only by a value outside the enumerators, such as one cast from an integer; it reads
    // as "other" rather than a null pointer.
    return "other";
}

const char* DestinationName(Destination destination)
{
    switch (destination) {
    case Destination::Document:
        return "document";
    case Destination::Frame:
        return "frame";
    case Destination::Iframe:
        return "iframe";
    case Destination::Style:
        return "style";
    case Destination::Script:
        return "script";
    case Destination::Image:
        return "image";
    case Destination::Font:
        return "font";
    case Destination::Manifest:
        return "manifest";
    case Destination::Embed:
        return "embed";
    case Destination::Object:
        return "object";
    case Destination::Video:
        return "video";
    case Destination::Audio:
        return "audio";
    case Destination::Track:
        return "track";
    case Destination::Empty:
        return "empty";
    }
    // As above: a value that names no enumerator gives "empty".
    return "empty";
}

}  // namespace kurvane
