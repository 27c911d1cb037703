#include "controls/ApplicationTitle.h"

QString ApplicationTitle()
{
    return QStringLiteral("Quillmere Image convertor");
}
