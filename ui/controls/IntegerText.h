// Text to integer, as the quality edit of the settings dialog reads its text.
//
// Accepted: leading spaces, then an optional "+" or "-", then either decimal digits or a
// hexadecimal number introduced by "$", "x", "X", "0x" or "0X". Nothing may follow the digits,
// not even a space. A decimal value must lie in the 32-bit signed range; a hexadecimal number
// may use all 32 bits and is taken as their two's-complement value ("$FFFFFFFF" is -1), more
// bits are refused. Anything else is refused with "'<text>' is not a valid integer value", the
// text quoted whole and unchanged.
#pragma once

#include <QString>

#include "system/Errors.h"

// A text that is not a valid integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Converts text by the rule above; throws EConvertError when it is not a valid integer.
int StrToInt(const QString& text);
